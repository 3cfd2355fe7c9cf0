#pragma once
// The one global edge state of the process: the last visibility reading of
// the detection controller, the observers that hear about it, the edge
// gateway configuration with its "X-Auth" session cookie, the refresh timer
// that renews the cookie, and the end of the edge session.
//
// Threads: every public operation may be called on any thread. Work that is
// not done on the caller's thread (asynchronous requests, the background
// fetch, refreshes, the configuration-available notification) runs on the
// "GlobEdgeState" pool of the process context (joined by its shut-down).
//
// Locks, in the only order in which they nest: visibilityMutex_ before
// edgeConfigMutex_ before the server-attempt gate; onHoldMutex_ before all
// three (the on-hold clean-up re-runs stop()). pointersMutex_,
// domainMutex_, failedCredentialsMutex_, monitorMutex_, deferredMutex_ and
// the observer lock are leaves. Killing a refresh timer (which waits for a running expiry) is
// safe under any of them: an expiry only queues a task.
//
// Certificate prompts: the HTTP exchange of one server attempt may block
// while the user is asked about an invalid certificate. During that time the
// prompt holds the server-attempt gate, and, when the exchange is a refresh,
// also edgeConfigMutex_ (a refresh holds it throughout). Other loops wait for
// the gate at most kServerAttemptWait (tunable) and then answer INTERNAL_ERROR instead
// of queueing behind the prompt forever. Every other taker of
// edgeConfigMutex_ waits for it at most kEdgeConfigWait (tunable), never
// while holding visibilityMutex_: a configuration request then answers
// INTERNAL_ERROR, isEdgeConfigAvailable() false, terminateEdgeSession()
// UNKNOWN_ERROR (nothing sent); what stop(), setEdgeDomain() and the
// removals would have changed under the lock (the held configuration
// dropped, the domain stored) is left to the holder, which applies it
// before it lets the lock go, or to the next taker of the lock.
//
// No notification runs under a lock of this object, and the credentials
// manager is never asked while visibilityMutex_ is held: the edge detector
// behind both holds a lock of its own while it asks this object for its
// visibility from another thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/ThreadPool.h"
#include "draxelnetutils/common/Cookie.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/edge/EdgeConfig.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/edge/RecentlyUsedServers.h"
#include "systemmonitor/SystemMonitor.h"

namespace draxel {
namespace edge {

class AsyncGetEdgeConfigTask;

class GlobalEdgeStateImpl : public GlobalEdgeState,
                            public DraxelSystemMonitor::AppEventObserver,
                            public common::PolicyDriven,
                            public std::enable_shared_from_this<GlobalEdgeStateImpl> {
    struct Token {};

public:
    class EdgeRefreshTimer;
    class GetEdgeConfigurationAsync;
    class NotifyObserversEdgeConfigIsAvailable;

    // How long a server loop waits, by default, for another loop's server
    // attempt (which may be held up by a certificate prompt) before it gives up.
    static constexpr std::chrono::seconds kServerAttemptWait{90};
    // How long, by default, any other caller waits for edgeConfigMutex_,
    // which a refresh holds across its HTTP exchange.
    static constexpr std::chrono::seconds kEdgeConfigWait{90};

    // Builds the state; with a non-empty domain reads the visibility at once.
    // Registers with the default policies store (weakly) and, when it reads
    // the visibility, with the controller, which then holds it until stop().
    static std::shared_ptr<GlobalEdgeStateImpl> build(std::shared_ptr<EdgeConfigRequest> request,
                                                      std::shared_ptr<EdgeDetectionController> controller,
                                                      const std::string& edgeDomain);

    GlobalEdgeStateImpl(Token, std::shared_ptr<EdgeConfigRequest> request,
                        std::shared_ptr<EdgeDetectionController> controller, const std::string& edgeDomain);
    ~GlobalEdgeStateImpl() override;
    GlobalEdgeStateImpl(const GlobalEdgeStateImpl&) = delete;
    GlobalEdgeStateImpl& operator=(const GlobalEdgeStateImpl&) = delete;

    // Subscribes (weakly) to application-state events of the system monitor.
    void registerForiOSBackgroundEvent();
    // Puts the state on hold: ends the session without sending anything,
    // forgets the visibility and the domain, and unregisters from the
    // controller (which breaks the controller's hold on this object). Only
    // setEdgeDomain with a non-empty domain makes it active again.
    void stop();

    // GlobalEdgeState. On hold, queries answer false and configuration
    // requests EDGE_CONNECTIVITY_UNAVAILABLE.
    void onVisibilityChange() override;
    bool isEdgeConnectivityAvailable() override;
    bool isInternalConnectivityAvailable() override;
    void registerForConnectivityChanges(std::shared_ptr<GlobalEdgeStateObserver> observer) override;
    void unregister(std::shared_ptr<GlobalEdgeStateObserver> observer) override;
    // Empty credentials when no credentials manager is set.
    std::shared_ptr<Credentials> getEdgeCredentials() override;
    GetEdgeConfigurationResult getEdgeConfiguration(bool useCache) override;
    GetEdgeConfigurationResult getEdgeConfigurationAsync(
        unsigned int& requestId, std::shared_ptr<GetEdgeConfigurationListener> listener) override;
    // Blocks the caller for the whole server loop (HTTP requests included).
    GetEdgeConfigurationResult getEdgeConfiguration(const std::set<std::string>& serviceNames) override;
    // REQUEST_SUBMITTED, or EDGE_CONNECTIVITY_UNAVAILABLE when a stop raced
    // with the queueing, means the listener is told exactly once, on a pool
    // thread, with requestId; any other answer means it is never told.
    GetEdgeConfigurationResult getEdgeConfigurationAsync(
        const std::set<std::string>& serviceNames, unsigned int& requestId,
        std::shared_ptr<GetEdgeConfigurationListener> listener) override;
    std::string getEdgeDomain() const override;
    void setEdgeDomain(const std::string& domain) override;
    void removeEdgeConfig() override;
    // Sends one "get_edge_refresh?ttl=0" to the server that supplied the held
    // configuration; 3 when none is held.
    TerminateEdgeSessionResult::Result terminateEdgeSession() override;
    std::shared_ptr<EdgeDetectionController> getEdgeDetectionController() const override;
    void setEdgeConfigRequest(std::shared_ptr<EdgeConfigRequest> request) override;
    void setEdgeDetectionController(std::shared_ptr<EdgeDetectionController> controller) override;
    void setCredentialsManager(std::shared_ptr<CredentialsManager> manager) override;
    void addRecentlyFailedServer(const std::string& host, EdgeConfigRequest::Result code) override;
    bool isEdgeConfigAvailable() override;
    void setCachedEdgeConfig(const EdgeConfig& config) override;
    void notifyEdgeCredentials(const std::string& username, const SecureString& password, bool verified) override;

    // Only WAKEUP_IN_BACKGROUND is handled: refreshes at once when the
    // refresh timer is overdue.
    void onAppEvent(DraxelSystemMonitor::AppStateEventTypeEnum::AppEventType type) override;

    void setRecentlyUsedServers(std::shared_ptr<RecentlyUsedServers> servers);
    // Tuning: the process-wide refresh rate, and the current timer's fire time
    // (seconds since the epoch).
    static void setTokenRefreshTimeRate(float rate);
    void setRefreshTimerFireTime(long fireTime);
    // Tuning: the bound of a server loop's wait for another loop's attempt.
    void setServerAttemptWait(std::chrono::milliseconds wait);
    // Tuning: the bound of a wait for edgeConfigMutex_.
    void setEdgeConfigWait(std::chrono::milliseconds wait);

    // The refresh delay for a cookie with `secondsLeft` of life: the rate's
    // share, truncated to whole seconds, never below one second.
    static long computeRefreshDelay(long secondsLeft, float rate);

private:
    friend class AsyncGetEdgeConfigTask;
    using Result = GetEdgeConfigurationResult;

    // A recursive lock whose acquisition can be bounded in time: `wait` bounds
    // the wait for one holder's attempt, and starts again when another
    // waiter takes the gate first.
    class AttemptGate {
    public:
        bool acquireFor(std::chrono::milliseconds wait);
        void release();

    private:
        Mutex mutex_;
        Condition freed_;
        bool owned_ GUARDED_BY(mutex_) = false;
        pthread_t owner_ GUARDED_BY(mutex_){};
        int depth_ GUARDED_BY(mutex_) = 0;
        // Counts acquisitions by a new owner.
        std::uint64_t handOvers_ GUARDED_BY(mutex_) = 0;
    };

    struct Precondition {
        bool requestNeeded = false;
        Result answer;
        std::vector<EdgeConfigParams> candidates;
    };

    void updateVisibilityInformation();
    // Whether the controller's readings differ from the ones held (true
    // before the first reading). Takes visibilityMutex_.
    bool controllerReadingDiffers();
    void checkVisibility();
    enum class NotifyEvent { VisibilityChange, ConfigAvailable };
    void notifyObservers(NotifyEvent event);
    bool onHoldCleanUp();

    Precondition checkPrecondition(const std::set<std::string>& serviceNames);
    // `hosts`: a copy of edgeServerHosts_.
    bool isEdgeConfigValid(const std::set<std::string>& serviceNames, const std::string& shortUser,
                           const std::vector<std::string>& hosts) REQUIRES(edgeConfigMutex_);
    // False (code unset) when on hold; false with a code on other failures.
    bool buildCandidates(const std::set<std::string>& serviceNames, bool refresh, bool fromRefreshTask,
                         std::vector<EdgeConfigParams>& out, Result::Result& code);
    Result runServerLoop(std::vector<EdgeConfigParams> candidates);
    EdgeConfigRequest::Result attemptServer(EdgeConfigParams& params, EdgeConfig& config, std::string& answer);
    Result::Result acceptConfiguration(const EdgeConfig& config, const EdgeConfigParams& params);
    void refreshTimerCleanUp(bool force) REQUIRES(edgeConfigMutex_);
    std::shared_ptr<EdgeRefreshTimer> buildRefreshTimer(std::int32_t expiry);
    void refreshEdgeConfiguration();
    void removeEdgeConfigLocked() REQUIRES(edgeConfigMutex_);
    void killCurrentTimer() REQUIRES(edgeConfigMutex_);
    void dropFailedCredentials();
    void storeDomain(const std::string& domain) REQUIRES(edgeConfigMutex_);
    // Steps 2 and 3 of setEdgeDomain: the cached configuration loaded, the
    // domain stored and, when it changed, the held configuration dropped.
    void changeDomainLocked(const std::string& domain) REQUIRES(edgeConfigMutex_);

    // Takes edgeConfigMutex_ within the bound, then applies the deferred
    // changes unless a refresh of this thread holds it; false (logged with
    // `what`) when the wait ran out. While
    // changes wait for the holder, it does not wait again.
    bool lockEdgeConfig(const char* what) TRY_ACQUIRE(true, edgeConfigMutex_);
    // Records changes that could not wait for edgeConfigMutex_ and applies
    // them at once if the lock has come free meanwhile.
    void deferRemoval();
    void deferDomain(const std::string& domain);
    void applyDeferredLocked() REQUIRES(edgeConfigMutex_);
    void applyDeferredIfFree();

    std::shared_ptr<EdgeConfigRequest> configRequest() const;
    std::shared_ptr<CredentialsManager> credentialsManager() const;
    std::shared_ptr<RecentlyUsedServers> recentlyUsedServers() const;
    std::shared_ptr<EdgeRefreshTimer> currentTimer() const;

    // The current process context's "GlobEdgeState" pool.
    static std::shared_ptr<ThreadPool> pool();

    Mutex visibilityMutex_;
    bool visibilityInfoLoaded_ GUARDED_BY(visibilityMutex_) = false;
    // Registered with the detection controller as its visibility observer
    // (set by a reading, cleared by stop()).
    std::atomic<bool> registeredForVisibility_{false};
    PolicyDrivenEdgeVisibility edgeVisibility_ GUARDED_BY(visibilityMutex_);
    bool internalVisibility_ GUARDED_BY(visibilityMutex_) = false;
    std::vector<std::string> edgeServerHosts_ GUARDED_BY(visibilityMutex_);

    // Guards the configuration fields and the domain.
    mutable Mutex edgeConfigMutex_;
    bool edgeConfigAvailable_ GUARDED_BY(edgeConfigMutex_) = false;
    EdgeConfig edgeConfig_ GUARDED_BY(edgeConfigMutex_);
    common::Cookie xAuthCookie_ GUARDED_BY(edgeConfigMutex_);
    std::string edgeServerHost_ GUARDED_BY(edgeConfigMutex_);
    unsigned int edgeServerPort_ GUARDED_BY(edgeConfigMutex_) = 0;
    std::set<std::string> requestedServices_ GUARDED_BY(edgeConfigMutex_);
    std::set<std::string> retrievedServiceNames_ GUARDED_BY(edgeConfigMutex_);
    std::string edgeUsername_ GUARDED_BY(edgeConfigMutex_);
    std::string edgeDomain_ GUARDED_BY(edgeConfigMutex_);
    // Set while a refresh runs its server loop (holding edgeConfigMutex_).
    bool refreshRunning_ GUARDED_BY(edgeConfigMutex_) = false;
    // A copy of edgeDomain_ for getEdgeDomain(), which every rewritten HTTP
    // request asks and which must not wait for a running refresh.
    mutable FastMutex domainMutex_;
    std::string publishedDomain_ GUARDED_BY(domainMutex_);
    std::atomic<std::int64_t> edgeConfigWaitMs_{
        std::chrono::duration_cast<std::chrono::milliseconds>(kEdgeConfigWait).count()};
    // Changes left to the holder of edgeConfigMutex_ (a leaf lock), in the
    // order they act: the configuration dropped, then the domain stored.
    FastMutex deferredMutex_;
    bool deferred_ GUARDED_BY(deferredMutex_) = false;
    bool deferredRemoval_ GUARDED_BY(deferredMutex_) = false;
    bool deferredDomainSet_ GUARDED_BY(deferredMutex_) = false;
    std::string deferredDomain_ GUARDED_BY(deferredMutex_);

    Mutex observersMutex_;
    std::vector<std::shared_ptr<GlobalEdgeStateObserver>> observers_ GUARDED_BY(observersMutex_);
    std::atomic<bool> abortObserverNotification_{false};
    // Counts visibility readings; a notification pass stops once a newer
    // reading has been taken.
    std::atomic<std::uint64_t> visibilityGeneration_{0};

    // Guards the replaceable collaborators and the refresh timers.
    mutable Mutex pointersMutex_;
    std::shared_ptr<EdgeDetectionController> edgeDetectionController_ GUARDED_BY(pointersMutex_);
    std::shared_ptr<CredentialsManager> credentialsManager_ GUARDED_BY(pointersMutex_);
    std::shared_ptr<EdgeConfigRequest> edgeConfigRequest_ GUARDED_BY(pointersMutex_);
    std::shared_ptr<EdgeRefreshTimer> edgeRefreshTimer_ GUARDED_BY(pointersMutex_);
    std::shared_ptr<EdgeRefreshTimer> oldEdgeRefreshTimer_ GUARDED_BY(pointersMutex_);
    std::shared_ptr<RecentlyUsedServers> recentlyUsedServers_ GUARDED_BY(pointersMutex_);
    std::atomic<bool> abortRefresh_{false};

    // Held for each server attempt, HTTP exchange included.
    AttemptGate serverAttemptGate_;
    std::atomic<std::int64_t> serverAttemptWaitMs_{
        std::chrono::duration_cast<std::chrono::milliseconds>(kServerAttemptWait).count()};
    FastMutex failedCredentialsMutex_;
    std::shared_ptr<Credentials> failedCredentials_ GUARDED_BY(failedCredentialsMutex_);

    Mutex onHoldMutex_;
    std::atomic<bool> onHold_{false};

    Mutex monitorMutex_;
    std::shared_ptr<DraxelSystemMonitor::SystemMonitor> systemMonitor_ GUARDED_BY(monitorMutex_);
};

}  // namespace edge
}  // namespace draxel
