/*
 * Keeps the entries in memory as the authority and mirrors them to the cache file. A change is
 * made under mutex_, which also covers queuing a numbered file job; the lock is then dropped,
 * runFileJobs works the queue off under fileMutex_, and observers, where a change concerns them,
 * are told last. The order of locks is fileMutex_ before mutex_, so no method may call runFileJobs
 * while it holds mutex_. Methods ending in Locked expect mutex_ to be held. Inhibitions refuse new
 * entries and clear matching ones already present.
 */
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SingleSignOnAuthenticationInfoStoreCache.h"
#include "zarvikcoreutils/FileUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

constexpr std::uint32_t kNubraAuthenticatorId = 1201;
constexpr std::uint32_t kCloudIdentityAuthenticatorId = 1800;

bool isCloud(std::uint32_t authenticatorId) {
    return authenticatorId == kNubraAuthenticatorId || authenticatorId == kCloudIdentityAuthenticatorId;
}

bool isOAuthLocalAuthentication(const SSOAuthenticationInfo& info) {
    return !info.getSSOEnabled() && info.getCanBeReused();
}

void writeEntries(SingleSignOnAuthenticationInfoStoreCache& cache, const SSOAuthenticationInfoSet& entries) {
    (void)cache.setCachedInformation(entries);  // a failure is logged; memory stays authoritative
}
// As writeEntries, but no entries where no file is kept stay no file: a
// document without entries and without a state id reads back as no file
// does, so the encrypted, synced write would change nothing (a removal after
// a reset, as every discovery of a domain that is no cloud customer makes).
void writeEntriesUnlessNothingIsKept(SingleSignOnAuthenticationInfoStoreCache& cache,
                                     const SSOAuthenticationInfoSet& entries) {
    using Cache = SingleSignOnAuthenticationInfoStoreCache;
    // Each test stands for something an empty document would still change: an id to be saved, or a
    // file under either name with older content. Only when all are absent is the write left out.
    if (entries.empty() && !Cache::processStateInfo().getStateIdStatus() &&
        !ZarvikCoreUtils::FileUtils::fileExists(Cache::getCacheFile()) &&
        !ZarvikCoreUtils::FileUtils::fileExists(Cache::getEncryptedSsoAuthInfoStoreCacheFilename())) {
        return;
    }
    writeEntries(cache, entries);
}
void clearFile(SingleSignOnAuthenticationInfoStoreCache& cache, const SSOAuthenticationInfoSet&) { cache.clear(); }
void clearOnPremFile(SingleSignOnAuthenticationInfoStoreCache& cache, const SSOAuthenticationInfoSet&) {
    cache.clearOnPrem();
}
void clearOAuthFile(SingleSignOnAuthenticationInfoStoreCache& cache, const SSOAuthenticationInfoSet&) {
    cache.clearOAuthLocalAuthentication();
}
// Whether the job writes the file from its own entries alone (the filtered
// rewrites read the file first).
bool replacesTheFile(void (*job)(SingleSignOnAuthenticationInfoStoreCache&, const SSOAuthenticationInfoSet&)) {
    // A new job counts as a whole-file write unless it is listed here. One that reads the file
    // must be added, or runFileJobs could skip the write it builds on.
    return job != clearOnPremFile && job != clearOAuthFile;
}

}  // namespace

SingleSignOnAuthenticationInfoStoreImpl::SingleSignOnAuthenticationInfoStoreImpl() = default;
SingleSignOnAuthenticationInfoStoreImpl::~SingleSignOnAuthenticationInfoStoreImpl() = default;

// ---- adding and removing ---------------------------------------------------

bool SingleSignOnAuthenticationInfoStoreImpl::isRefusedLocked(const SSOAuthenticationInfo& info) {
    // The two on-premises flags spare 1201 and 1800, but the OAuth test below spares no id: 1201
    // with single sign-on off and reuse on is refused once that inhibition is set.
    const bool cloud = isCloud(info.getAuthenticatorId());
    if (onPremSSOInhibited_ && !cloud) {
        DLOG_DEBUG(kLog, "SSO for on prem services is disabled, not updating the store");
        return true;
    }
    if (onPremAndEdgeSSOInhibited_ && !cloud) {
        DLOG_DEBUG(kLog, "SSO for on prem and edge services is disabled, not updating the store");
        return true;
    }
    if (oauthLocalAuthenticationInhibited_ && isOAuthLocalAuthentication(info)) {
        DLOG_DEBUG(kLog, "OAuth Local Authentication is disabled, not updating the store");
        return true;
    }
    return false;
}

// Answers false and leaves the set alone when an equal entry is there; otherwise the new one takes
// the place of the first with its id. Thus 1000 with reuse off, followed by 1000 with reuse on,
// leaves one entry, the later one.
bool SingleSignOnAuthenticationInfoStoreImpl::insertLocked(const std::shared_ptr<SSOAuthenticationInfo>& info) {
    // The whole set is searched for an equal entry before anything is erased, because entries read
    // from the file may share an id.
    for (const auto& entry : entries_) {
        if (*entry == *info) {
            return false;
        }
    }
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->getAuthenticatorId() == info->getAuthenticatorId()) {
            entries_.erase(it);
            break;
        }
    }
    entries_.insert(info);
    return true;
}

void SingleSignOnAuthenticationInfoStoreImpl::addSSOEnabledServicesInfo(std::shared_ptr<SSOAuthenticationInfo> info) {
    if (!info) {
        DLOG_WARNING(kLog, "SSOAuthenticationInfo passed in is NULL! Will NOT be added to the store.");
        return;
    }
    // The store keeps its own copy: the caller's object stays the caller's.
    auto entry = std::make_shared<SSOAuthenticationInfo>(*info);
    const std::uint32_t id = entry->getAuthenticatorId();
    bool added = false;
    std::uint64_t generation = 0;
    {
        draxel::FastScopedLock lock(mutex_);
        // Checked under the same lock as the insertion, so an inhibition set by another thread
        // comes either wholly before or wholly after; in the second case its clearing removes the
        // entry.
        if (isRefusedLocked(*entry)) {
            return;
        }
        added = insertLocked(entry);
        // Queued even when the entry was there already, so the file is written again from the set
        // as it stands now; the job holds its own copy.
        generation = queueFileJobLocked(writeEntries, entries_);
    }
    runFileJobs(generation);
    if (added) {
        DLOG_DEBUG(kLog, "New SSOAuthenticationInfo (" << id << ") is added to store. Notifying observers.");
        // The file job is done by now and mutex_ is free, so an observer may query the store from
        // its callback.
        notify(id);
    } else {
        DLOG_DEBUG(kLog, "SSOAuthenticationInfo (" << id << ") already exists. Observers will not be notified.");
    }
}

void SingleSignOnAuthenticationInfoStoreImpl::addSSOEnabledServicesInfo(std::uint32_t authenticatorId, bool canBeReused,
                                                                        bool allowEmbeddedSafariOnIos,
                                                                        std::vector<std::string> locations) {
    // This form carries no ssoEnabled; the record's shorter constructor sets it to true.
    addSSOEnabledServicesInfo(std::make_shared<SSOAuthenticationInfo>(authenticatorId, canBeReused,
                                                                      allowEmbeddedSafariOnIos, std::move(locations)));
}

void SingleSignOnAuthenticationInfoStoreImpl::addSSOEnabledServicesInfo(std::uint32_t authenticatorId, bool ssoEnabled,
                                                                        bool canBeReused, bool allowEmbeddedSafariOnIos,
                                                                        std::vector<std::string> locations) {
    addSSOEnabledServicesInfo(std::make_shared<SSOAuthenticationInfo>(authenticatorId, ssoEnabled, canBeReused,
                                                                      allowEmbeddedSafariOnIos, std::move(locations)));
}

void SingleSignOnAuthenticationInfoStoreImpl::removeSSOEnabledServiceById(std::uint32_t authenticatorId) {
    bool removed = false;
    std::uint64_t generation = 0;
    {
        draxel::FastScopedLock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->getAuthenticatorId() == authenticatorId) {
                entries_.erase(it);
                removed = true;
                break;
            }
        }
        generation = queueFileJobLocked(writeEntriesUnlessNothingIsKept, entries_);
    }
    runFileJobs(generation);
    if (removed) {
        DLOG_DEBUG(kLog, "SSOAuthenticationInfo  with Id: " << authenticatorId
                                                            << " is removed from store. Notifying observers.");
        notify(authenticatorId);
    } else {
        DLOG_DEBUG(kLog, "SSOAuthenticationInfo with Id: " << authenticatorId
                                                           << " doesn't exist. Observers will not be notified.");
    }
}

// ---- lookups ----------------------------------------------------------------

SSOAuthenticationInfoSet SingleSignOnAuthenticationInfoStoreImpl::getSSOEnabledServicesInfo() {
    draxel::FastScopedLock lock(mutex_);
    // A copy of the set, so the caller can walk it without the lock; the records in it are shared
    // with the store, and all are returned whatever their flags.
    return entries_;
}

std::shared_ptr<SSOAuthenticationInfo> SingleSignOnAuthenticationInfoStoreImpl::lookupLocked(
    std::uint32_t authenticatorId, bool tokenReuse) {
    for (const auto& entry : entries_) {
        // The flag asked for decides: with tokenReuse canBeReused counts, otherwise ssoEnabled. An
        // entry of that id with the flag off is passed over and the search goes on.
        if (entry->getAuthenticatorId() == authenticatorId &&
            (tokenReuse ? entry->getCanBeReused() : entry->getSSOEnabled())) {
            DLOG_INFO(kLog, (tokenReuse ? "TokenReuse" : "SSO") << " is Enabled for Auth Id: " << authenticatorId);
            return std::make_shared<SSOAuthenticationInfo>(*entry);
        }
    }
    DLOG_INFO(kLog, (tokenReuse ? "TokenReuseEnabledService" : "SSOEnabledService")
                        << " not found for Auth Id: " << authenticatorId
                        << ". Returning NULL SSOAuthenticationInfo Smart Pointer.");
    return nullptr;
}

std::shared_ptr<SSOAuthenticationInfo> SingleSignOnAuthenticationInfoStoreImpl::getSSOEnabledServiceById(
    std::uint32_t authenticatorId) {
    draxel::FastScopedLock lock(mutex_);
    return lookupLocked(authenticatorId, false);
}

std::shared_ptr<SSOAuthenticationInfo> SingleSignOnAuthenticationInfoStoreImpl::getTokenReuseEnabledServiceById(
    std::uint32_t authenticatorId) {
    draxel::FastScopedLock lock(mutex_);
    return lookupLocked(authenticatorId, true);
}

bool SingleSignOnAuthenticationInfoStoreImpl::findMatchedSSOAuthInfo(bool ssoEnabled, bool canBeReused) {
    draxel::FastScopedLock lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry->getSSOEnabled() == ssoEnabled && entry->getCanBeReused() == canBeReused) {
            return true;
        }
    }
    return false;
}

bool SingleSignOnAuthenticationInfoStoreImpl::isEmpty() {
    draxel::FastScopedLock lock(mutex_);
    return entries_.empty();
}

bool SingleSignOnAuthenticationInfoStoreImpl::isPopulatedFromCache() {
    draxel::FastScopedLock lock(mutex_);
    return populatedFromCache_;
}

std::uint32_t SingleSignOnAuthenticationInfoStoreImpl::getSsoStateInfo() {
    return SingleSignOnAuthenticationInfoStoreCache().getSsoStateInfo();
}

// ---- observers --------------------------------------------------------------

void SingleSignOnAuthenticationInfoStoreImpl::addObserver(
    std::weak_ptr<SingleSignOnAuthenticationInfoStoreObserver> observer) {
    (void)observers_.add(observer.lock());
}

void SingleSignOnAuthenticationInfoStoreImpl::removeObserver(
    std::weak_ptr<SingleSignOnAuthenticationInfoStoreObserver> observer) {
    (void)observers_.remove(observer);
}

void SingleSignOnAuthenticationInfoStoreImpl::notify(std::uint32_t authenticatorId) {
    observers_.notify([authenticatorId](SingleSignOnAuthenticationInfoStoreObserver& observer) {
        observer.onSSOAuthenticationInfoUpdated(authenticatorId);
    });
}

void SingleSignOnAuthenticationInfoStoreImpl::notifyEach(const SSOAuthenticationInfoSet& entries) {
    for (const auto& entry : entries) {
        notify(entry->getAuthenticatorId());
    }
}

void SingleSignOnAuthenticationInfoStoreImpl::notifyObservers() { notifyEach(getSSOEnabledServicesInfo()); }

// ---- the cache file ---------------------------------------------------------

std::uint64_t SingleSignOnAuthenticationInfoStoreImpl::queueFileJobLocked(FileJob job,
                                                                          SSOAuthenticationInfoSet entries) {
    // Numbered and appended under mutex_, so the queue is in rising order and matches the order of
    // the changes in memory; runFileJobs relies on that when it looks only at the front.
    const std::uint64_t generation = ++generation_;
    fileJobs_.push_back(PendingFileJob{generation, job, std::move(entries)});
    return generation;
}

void SingleSignOnAuthenticationInfoStoreImpl::runFileJobs(std::uint64_t generation) {
    // Held for the whole loop, so queued jobs are run by one thread at a time. On return every job
    // up to `generation` has been run or overtaken, by this call or another thread's.
    draxel::FastScopedLock fileLock(fileMutex_);
    for (;;) {
        PendingFileJob next;
        bool overtaken = false;
        {
            draxel::FastScopedLock lock(mutex_);
            // With 5, 6 and 7 queued, a caller with 6 deals with 5 and 6 and leaves 7 to its own
            // caller. If the caller with 7 came first, the one with 6 finds nothing to do.
            if (fileJobs_.empty() || fileJobs_.front().generation > generation) {
                return;
            }
            next = std::move(fileJobs_.front());
            fileJobs_.pop_front();
            // A whole-file write that another whole-file job follows changes
            // nothing that stays; a job that reads the file is never skipped.
            overtaken = replacesTheFile(next.job) && !fileJobs_.empty() && fileJobs_.front().generation <= generation &&
                        replacesTheFile(fileJobs_.front().job);
        }
        // If 3 and 4 are both whole writes, 3 is dropped and 4 written. If 4 is a filtered
        // rewrite, 3 must run first, because 4 reads what it wrote. A successor above `generation`
        // does not count, as this call will not run it.
        if (overtaken) {
            DLOG_DEBUG(kLog, "A later state of the SSOAuthInfo store is written to the cache instead");
            continue;
        }
        SingleSignOnAuthenticationInfoStoreCache cache;
        next.job(cache, next.entries);
    }
}

void SingleSignOnAuthenticationInfoStoreImpl::readFromCache() {
    bool notifyAll = false;
    bool onPremInhibited = false;
    bool oauthInhibited = false;
    {
        draxel::FastScopedLock lock(mutex_);
        if (populatedFromCache_) {
            DLOG_DEBUG(kLog, "The SSOAuthInfo store was populated from cache already");
            return;
        }
        SSOAuthenticationInfoSet cached = SingleSignOnAuthenticationInfoStoreCache().getCachedInformation();
        if (cached.empty()) {
            // populatedFromCache_ stays false on this path, so a later call tries the file again.
            DLOG_DEBUG(kLog, "SSOAuthInfo store not populated from cache because it contains no values");
            return;
        }
        // What is already in memory wins over the file; the cached set is then dropped, yet the
        // store still counts as populated below.
        if (entries_.empty()) {
            entries_ = std::move(cached);
            notifyAll = true;
        }
        // Copied out because the clearings take mutex_ themselves. They are needed as the cached
        // set went in without isRefusedLocked.
        onPremInhibited = onPremSSOInhibited_ || onPremAndEdgeSSOInhibited_;
        oauthInhibited = oauthLocalAuthenticationInhibited_;
    }
    // A clearing that changed the store has told the observers already.
    if (onPremInhibited && clearOnPremises()) {
        notifyAll = false;
    }
    if (oauthInhibited && clearOAuthLocalAuthentication()) {
        notifyAll = false;
    }
    {
        draxel::FastScopedLock lock(mutex_);
        // Has to come last: both clearings set this flag back to false, and the next call would
        // read the file again.
        populatedFromCache_ = true;
    }
    if (notifyAll) {
        notifyObservers();
    }
}

void SingleSignOnAuthenticationInfoStoreImpl::clear() {
    std::uint64_t generation = 0;
    {
        draxel::FastScopedLock lock(mutex_);
        entries_.clear();
        populatedFromCache_ = false;
        generation = queueFileJobLocked(clearFile, {});
        // Forgotten now, whatever becomes of the file.
        SingleSignOnAuthenticationInfoStoreCache::processStateInfo().clear();
    }
    runFileJobs(generation);
}

// ---- inhibitions ------------------------------------------------------------

bool SingleSignOnAuthenticationInfoStoreImpl::clearOnPremises() {
    SSOAuthenticationInfoSet remaining;
    bool changed = false;
    std::uint64_t generation = 0;
    {
        draxel::FastScopedLock lock(mutex_);
        const std::size_t before = entries_.size();
        // Both survivors are fetched before the set is emptied. lookupLocked with false finds only
        // entries that have single sign-on on, so one of these ids with it off is not kept in
        // memory.
        const auto nubra = lookupLocked(kNubraAuthenticatorId, false);
        const auto cloudIdentity = lookupLocked(kCloudIdentityAuthenticatorId, false);
        entries_.clear();
        populatedFromCache_ = false;
        for (const auto& kept : {nubra, cloudIdentity}) {
            if (kept) {
                (void)insertLocked(kept);
            }
        }
        generation = queueFileJobLocked(clearOnPremFile, {});
        // Entries can only leave here, so comparing sizes is enough. From 1000, 1201 and 1800 with
        // single sign-on on, two of three stay: `changed` is true and observers hear 1201 and
        // 1800, the ids that remain.
        changed = entries_.size() != before;
        remaining = entries_;
    }
    runFileJobs(generation);
    if (changed) {
        notifyEach(remaining);
    }
    return changed;
}

bool SingleSignOnAuthenticationInfoStoreImpl::clearOAuthLocalAuthentication() {
    SSOAuthenticationInfoSet remaining;
    bool changed = false;
    std::uint64_t generation = 0;
    {
        draxel::FastScopedLock lock(mutex_);
        const std::size_t before = entries_.size();
        SSOAuthenticationInfoSet kept;
        for (const auto& entry : entries_) {
            if (isOAuthLocalAuthentication(*entry)) {
                DLOG_DEBUG(kLog, "Clearing the SSO Auth Info for Auth Id: " << entry->getAuthenticatorId());
            } else {
                kept.insert(entry);
            }
        }
        entries_.clear();
        populatedFromCache_ = false;
        // Going through insertLocked also reduces entries that share an id to one. Two kept
        // entries of 1000 end as one, so the size drops from 2 to 1 and the observers are told
        // although nothing matched the filter.
        for (const auto& entry : kept) {
            (void)insertLocked(entry);
        }
        generation = queueFileJobLocked(clearOAuthFile, {});
        changed = entries_.size() != before;
        remaining = entries_;
    }
    runFileJobs(generation);
    if (changed) {
        notifyEach(remaining);
    }
    return changed;
}

void SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremSSO() {
    DLOG_INFO(kLog, "Inhibiting SSO for this object");
    {
        draxel::FastScopedLock lock(mutex_);
        // Set before the clearing, so that an entry added between the two steps is refused instead
        // of slipping in after the set was emptied.
        onPremSSOInhibited_ = true;
    }
    (void)clearOnPremises();
}

void SingleSignOnAuthenticationInfoStoreImpl::allowOnPremSSO() {
    DLOG_INFO(kLog, "Allowing SSO for this object");
    draxel::FastScopedLock lock(mutex_);
    // Only admits entries from now on; those dropped by the inhibition are not brought back.
    // On-premises entries also stay refused while the other on-premises flag is set.
    onPremSSOInhibited_ = false;
}

void SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremAndEdgeSSO() {
    DLOG_INFO(kLog, "Inhibiting OnPrem and Edge SSO for this object");
    {
        draxel::FastScopedLock lock(mutex_);
        onPremAndEdgeSSOInhibited_ = true;
    }
    (void)clearOnPremises();
}

void SingleSignOnAuthenticationInfoStoreImpl::allowOnPremAndEdgeSSO() {
    DLOG_INFO(kLog, "Allowing OnPrem and Edge SSO for this object");
    draxel::FastScopedLock lock(mutex_);
    onPremAndEdgeSSOInhibited_ = false;
}

void SingleSignOnAuthenticationInfoStoreImpl::inhibitOAuthLocalAuthentication() {
    DLOG_INFO(kLog, "Inhibiting OAuth Local Authentication for this object");
    {
        draxel::FastScopedLock lock(mutex_);
        // Same order as for the on-premises flags: first refuse new ones, then drop those in
        // memory and in the file. readFromCache() looks at this flag too.
        oauthLocalAuthenticationInhibited_ = true;
    }
    (void)clearOAuthLocalAuthentication();
}

void SingleSignOnAuthenticationInfoStoreImpl::allowOAuthLocalAuthentication() {
    DLOG_INFO(kLog, "Allowing OAuth Local Authentication for this object");
    draxel::FastScopedLock lock(mutex_);
    oauthLocalAuthenticationInhibited_ = false;
}

}  // namespace DraxelUnified
