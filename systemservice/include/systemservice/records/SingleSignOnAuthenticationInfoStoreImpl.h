#pragma once
// The single sign-on information store (see SingleSignOnAuthenticationInfoStore.h).
//
// Adding keeps at most one entry per authenticator id (a set read from the
// cache file is taken over unchanged). Every change rewrites the cache file
// from a snapshot taken under the store lock; snapshots carry a generation
// number and the file jobs run under a lock of its own in generation order,
// so a snapshot taken earlier never overwrites one taken later and a filtered
// rewrite (which reads the file) always sees every earlier state. The on-premises inhibitions never
// refuse the cloud entries 1201 and 1800; the OAuth local authentication
// inhibition refuses entries with single sign-on off and token reuse on.
// Allowing again restores nothing: dropped entries come back when discovery
// adds them again.
//
// Threads: every member may be called on any thread. The store lock is
// recursive; lookups and changes of the set hold it, writing the file and
// notifying happen after it is released. Observers run on the calling thread
// outside every lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "draxel/ThreadAnnotations.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStore.h"

namespace DraxelUnified {

class SingleSignOnAuthenticationInfoStoreCache;

class SingleSignOnAuthenticationInfoStoreImpl : public SingleSignOnAuthenticationInfoStore {
public:
    SingleSignOnAuthenticationInfoStoreImpl();
    ~SingleSignOnAuthenticationInfoStoreImpl() override;
    SingleSignOnAuthenticationInfoStoreImpl(const SingleSignOnAuthenticationInfoStoreImpl&) = delete;
    SingleSignOnAuthenticationInfoStoreImpl& operator=(const SingleSignOnAuthenticationInfoStoreImpl&) = delete;

    // Sets the flag, then drops the on-premises entries (all but the
    // SSO-enabled entries of 1201 and 1800) from memory and from the file
    // (which keeps every entry of 1201 and 1800).
    void inhibitOnPremSSO() override;
    void allowOnPremSSO() override;
    // As inhibitOnPremSSO(), for its own flag.
    void inhibitOnPremAndEdgeSSO() override;
    void allowOnPremAndEdgeSSO() override;
    // Sets the flag, then drops the entries with single sign-on off and
    // token reuse on from memory and from the file.
    void inhibitOAuthLocalAuthentication() override;
    void allowOAuthLocalAuthentication() override;

    SSOAuthenticationInfoSet getSSOEnabledServicesInfo() override;
    std::shared_ptr<SSOAuthenticationInfo> getSSOEnabledServiceById(std::uint32_t authenticatorId) override;
    std::shared_ptr<SSOAuthenticationInfo> getTokenReuseEnabledServiceById(std::uint32_t authenticatorId) override;
    std::uint32_t getSsoStateInfo() override;
    void addObserver(std::weak_ptr<SingleSignOnAuthenticationInfoStoreObserver> observer) override;
    void removeObserver(std::weak_ptr<SingleSignOnAuthenticationInfoStoreObserver> observer) override;
    // Does nothing once a non-empty file was loaded (until clear() or a
    // clearing). An empty or missing file leaves the store as it is, so a
    // later call reads again. A store that already holds entries keeps them
    // and tells nobody; otherwise the file's entries are taken over, the
    // inhibitions applied, and every observer is told once per entry.
    void readFromCache() override;
    void clear() override;

    // Stores a copy of `info` unless an inhibition refuses it. An entry equal
    // to a stored one changes nothing and tells nobody; otherwise it replaces
    // the entry of its id and the observers are told the id. The file is
    // rewritten in both cases. An empty pointer is refused with a warning.
    virtual void addSSOEnabledServicesInfo(std::shared_ptr<SSOAuthenticationInfo> info);
    // The same for a new entry with single sign-on on.
    virtual void addSSOEnabledServicesInfo(std::uint32_t authenticatorId, bool canBeReused,
                                           bool allowEmbeddedSafariOnIos, std::vector<std::string> locations);
    virtual void addSSOEnabledServicesInfo(std::uint32_t authenticatorId, bool ssoEnabled, bool canBeReused,
                                           bool allowEmbeddedSafariOnIos, std::vector<std::string> locations);
    // Removes the entry of that id and tells the observers when there was
    // one; rewrites the file in both cases, except that a store left empty,
    // with no state id drawn, writes no file where none is kept (none reads
    // back as that empty file would).
    virtual void removeSSOEnabledServiceById(std::uint32_t authenticatorId);
    // Whether some entry has exactly these two flags.
    virtual bool findMatchedSSOAuthInfo(bool ssoEnabled, bool canBeReused);
    virtual bool isEmpty();
    virtual bool isPopulatedFromCache();

    // Tells every observer once per entry of a snapshot of the set, in set
    // order. Outside every lock, on the calling thread.
    void notifyObservers();

private:
    // A file operation and the generation of the store state it belongs to.
    using FileJob = void (*)(SingleSignOnAuthenticationInfoStoreCache& cache, const SSOAuthenticationInfoSet& entries);

    bool isRefusedLocked(const SSOAuthenticationInfo& info) REQUIRES(mutex_);
    // Step shared by adding, the clearings and re-insertion: false (nothing
    // changed) when an equal entry is stored, else the entry of that id is
    // replaced.
    bool insertLocked(const std::shared_ptr<SSOAuthenticationInfo>& info) REQUIRES(mutex_);
    // A copy of the first entry of that id with single sign-on (or token
    // reuse) on.
    std::shared_ptr<SSOAuthenticationInfo> lookupLocked(std::uint32_t authenticatorId, bool tokenReuse)
        REQUIRES(mutex_);
    // Queues the file job of the state just made, with its generation, in
    // the order the states were made.
    std::uint64_t queueFileJobLocked(FileJob job, SSOAuthenticationInfoSet entries) REQUIRES(mutex_);
    // Under the file lock, runs the queued jobs up to `generation` in
    // generation order (those of other threads too). A whole-file write
    // followed by another whole-file job is skipped; a filtered rewrite,
    // which reads the file, always runs after every job before it.
    void runFileJobs(std::uint64_t generation) EXCLUDES(fileMutex_, mutex_);
    // Both answer whether the store changed (and then told the observers).
    bool clearOnPremises();
    bool clearOAuthLocalAuthentication();
    void notify(std::uint32_t authenticatorId);
    void notifyEach(const SSOAuthenticationInfoSet& entries);

    draxel::FastMutex mutex_;
    SSOAuthenticationInfoSet entries_ GUARDED_BY(mutex_);
    bool populatedFromCache_ GUARDED_BY(mutex_) = false;
    bool onPremSSOInhibited_ GUARDED_BY(mutex_) = false;
    bool onPremAndEdgeSSOInhibited_ GUARDED_BY(mutex_) = false;
    bool oauthLocalAuthenticationInhibited_ GUARDED_BY(mutex_) = false;
    // Generation of the newest store state handed to the file.
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
    struct PendingFileJob {
        std::uint64_t generation = 0;
        FileJob job = nullptr;
        SSOAuthenticationInfoSet entries;
    };
    // The file jobs not run yet, in generation order.
    std::deque<PendingFileJob> fileJobs_ GUARDED_BY(mutex_);

    // Never taken while mutex_ is held; mutex_ is taken briefly under it.
    draxel::FastMutex fileMutex_ ACQUIRED_BEFORE(mutex_);

    draxel::WeakObserverList<SingleSignOnAuthenticationInfoStoreObserver> observers_;
};

}  // namespace DraxelUnified
