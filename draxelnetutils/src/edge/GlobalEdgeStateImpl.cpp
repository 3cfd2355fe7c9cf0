/*
 * Obtains an edge configuration from one of its candidate servers, keeps it with its X-Auth
 * cookie, and renews it by timer before the cookie expires. A request passes checkPrecondition(),
 * which answers from the stored configuration or builds candidates, then runServerLoop(), which
 * tries them in order and stores a success through acceptConfiguration(); that arms the timer
 * whose pool task calls refreshEdgeConfiguration(). edgeConfigMutex_ guards the configuration and
 * must be re-entrant, since a refresh holds it across the whole loop. Changes that cannot get it
 * in time are deferred. stop() puts the object on hold until a non-empty domain is set.
 */
#include "draxelnetutils/edge/GlobalEdgeStateImpl.h"
#include "draxel/TimeSource.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <utility>

#include "draxel/ProcessContext.h"
#include "draxel/Task.h"
#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/BackgroundTaskMarker.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/EmailAddressParser.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

namespace {

const char* const kPrefix = "*-----* ";
const char* const kXAuthCookieName = "X-Auth";
const std::set<std::string> kNoServiceNames;

using Impl = GlobalEdgeStateImpl;
using Result = GlobalEdgeState::GetEdgeConfigurationResult;

// The share of a cookie's remaining life after which the refresh runs, common to all instances.
// The atomic lets setTokenRefreshTimeRate() change it while another thread builds a timer; a timer
// already armed keeps its delay.
std::atomic<float>& refreshRate() {
    static std::atomic<float> rate{0.7F};
    return rate;
}

std::string shortUserName(const std::string& name) { return common::EmailAddressParser(name).getUsername(); }

// Folds the letters a to z only, whatever the locale, so that user names can be compared without
// regard to case. Other bytes stay as they are.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return text;
}

time_t now() { return draxel::TimeSource::real()->wallSeconds(); }

// Narrows a request's outcome to what callers are told. The default takes in connection and host
// resolution failures, but also EdgeConfigRequest::SUCCESS, so a success must be handled before
// this is called, as runServerLoop() does.
Result::Result mapRequestResult(EdgeConfigRequest::Result r) {
    switch (r) {
        case EdgeConfigRequest::FAILED_TO_PARSE_RESPONSE:
            return Result::INVALID_EDGE_CONFIGURATION;
        case EdgeConfigRequest::CERTIFICATE_VALIDATION_ERROR:
            return Result::EDGE_SERVER_CERTIFICATE_VALIDATION_ERROR;
        case EdgeConfigRequest::SSL_CONNECTION_ERROR:
            return Result::SSL_CONNECTION_ERROR;
        case EdgeConfigRequest::AUTHENTICATION_FAILED:
            return Result::EDGE_AUTHENTICATION_FAILED;
        case EdgeConfigRequest::TOO_MANY_REQUESTS:
            return Result::TOO_MANY_REQUESTS;
        default:
            return Result::INTERNAL_ERROR;
    }
}

// Failures put down to the host, which runServerLoop() records so that later loops pass over it.
// TOO_MANY_REQUESTS also ends the current loop, so its record matters for the next request.
bool isSkippableFailure(EdgeConfigRequest::Result r) {
    return r == EdgeConfigRequest::CONNECTION_FAILED || r == EdgeConfigRequest::SSL_CONNECTION_ERROR ||
           r == EdgeConfigRequest::FAILED_TO_RESOLVE_HOST || r == EdgeConfigRequest::UNSUCCESSFUL_RESPONSE ||
           r == EdgeConfigRequest::TOO_MANY_REQUESTS;
}

// A token is enough by itself; without one, both user name and password are needed.
// checkPrecondition() is less strict and accepts a user name alone, so a stored configuration can
// be returned even when a new request could not be built.
bool credentialsComplete(const std::shared_ptr<Credentials>& credentials) {
    if (!credentials) {
        DLOG_INFO(kLog, "Credentials are NULL");
        return false;
    }
    if (!credentials->token.empty()) return true;
    if (credentials->username.empty()) DLOG_INFO(kLog, "Credentials username is empty");
    if (credentials->password.empty()) DLOG_INFO(kLog, "Credentials password is empty");
    DLOG_INFO(kLog, "Credentials token is empty");
    return !credentials->username.empty() && !credentials->password.empty();
}

// Releases a mutex that a bounded wait has taken.
class SCOPED_CAPABILITY AdoptedLock {
public:
    // The caller must already hold the mutex, as it does after lockEdgeConfig() has returned true.
    // Declaring this right after that wait makes later returns and exceptions let the mutex go.
    explicit AdoptedLock(Mutex& mutex) REQUIRES(mutex) : mutex_(mutex) {}
    ~AdoptedLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }
    AdoptedLock(const AdoptedLock&) = delete;
    AdoptedLock& operator=(const AdoptedLock&) = delete;

private:
    Mutex& mutex_;
};

// A function run on the pool, with the thread body's exception guard.
template <class F>
void runGuarded(const char* what, F&& fn) {
    // An exception is logged and dropped here, so it cannot end a pool thread or cut short a pass
    // over the other observers. The caller sees no failure: an answer it needs must be set
    // beforehand, as AsyncGetEdgeConfigTask does.
    try {
        fn();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, what << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, what << " failed with an unknown exception");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Tasks and the refresh timer

class GlobalEdgeStateImpl::EdgeRefreshTimer : public Timer {
public:
    // The pool task behind a refresh. One instance belongs to the timer and gets the state when
    // the timer fires; onAppEvent() makes others with fromWakeup set.
    class EdgeRefreshTimerTask : public Task {
    public:
        explicit EdgeRefreshTimerTask(bool fromWakeup) : fromBackgroundWakeup_(fromWakeup) {}

        void setState(std::shared_ptr<GlobalEdgeStateImpl> state) {
            ScopedLock lock(mutex_);
            state_ = std::move(state);
        }

        void execute() override {
            // The task drops its hold on the state as it runs, so a queued
            // task never keeps the state (and its timer, which owns this task)
            // alive in a cycle.
            std::shared_ptr<GlobalEdgeStateImpl> state;
            {
                ScopedLock lock(mutex_);
                state = std::move(state_);
            }
            runGuarded("Edge refresh", [&] {
                if (!state) {
                    DLOG_WARNING(kLog,
                                 "No global edge state pointer available! Unexpected condition. Aborting the refresh");
                    return;
                }
                if (fromBackgroundWakeup_) {
                    // A wakeup and the timer's own expiry may both want this refresh. Whichever
                    // clears the killable flag first runs it and the other gives up, so one due
                    // time leads to one refresh.
                    const std::shared_ptr<EdgeRefreshTimer> timer = state->currentTimer();
                    if (!timer || !timer->kill()) {
                        DLOG_INFO(kLog, "ignoring background wakeup event, as existing timer is not killable");
                        return;
                    }
                }
                const netutils::BackgroundTaskMarker marker("GlobalEdgeState.EdgeRefresh");
                if (fromBackgroundWakeup_) {
                    DLOG_INFO(kLog, "Starting the edge refresh triggered by iOSBackground Event");
                } else {
                    DLOG_INFO(kLog, "Starting the edge refresh");
                }
                state->refreshEdgeConfiguration();
            });
        }

        void onDiscarded() override {
            ScopedLock lock(mutex_);
            state_.reset();
        }

    private:
        Mutex mutex_;
        std::shared_ptr<GlobalEdgeStateImpl> state_ GUARDED_BY(mutex_);
        const bool fromBackgroundWakeup_;
    };

    // The state is held weakly because it owns the timer; a strong reference would keep both alive
    // for ever.
    explicit EdgeRefreshTimer(std::weak_ptr<GlobalEdgeStateImpl> state)
        : state_(std::move(state)), task_(std::make_shared<EdgeRefreshTimerTask>(false)) {}

    ~EdgeRefreshTimer() override {
        ScopedLock lock(firingMutex_);
        killTimer();
        DLOG_DEBUG(kLog, "EdgeRefreshTimer killed.");
    }
    EdgeRefreshTimer(const EdgeRefreshTimer&) = delete;
    EdgeRefreshTimer& operator=(const EdgeRefreshTimer&) = delete;

    // Arms the timer once; false when it cannot be armed.
    bool arm(long delaySeconds) {
        const long ms = delaySeconds * 1000;
        if (setOneShotTimer(static_cast<unsigned>(ms)) != 0) return false;
        // Kept as an absolute time: armed at second 1000 with a delay of 2520, it holds 3520.
        // isEdgeConfigValid() and onAppEvent() compare it with now() to see whether the refresh is
        // overdue.
        fireTime_.store(delaySeconds + static_cast<long>(now()));
        return true;
    }

    // Clears `killable`; disarms when it was set. Answers whether it was.
    bool kill() {
        // False means that an earlier kill() or an expiry in onTimer() has already cleared the
        // flag, so disarming through this method happens at most once per timer.
        bool wasKillable = false;
        {
            ScopedLock lock(killableMutex_);
            DLOG_DEBUG(kLog, "Acquired lock (killableMutex_)");
            wasKillable = killable_;
            killable_ = false;
            DLOG_DEBUG(kLog, "Released lock (killableMutex_)");
        }
        // Disarmed outside killableMutex_: killTimer() waits for a running
        // expiry, which takes that mutex.
        if (wasKillable) {
            DLOG_DEBUG(kLog, "Killing timer");
            killTimer();
        }
        return wasKillable;
    }

    long fireTime() const { return fireTime_.load(); }
    void setFireTime(long t) { fireTime_.store(t); }

protected:
    // Claims the refresh by clearing killable_, then leaves the work to the pool. The expiry has
    // to stay short, because kill() waits for a running one and may do so while its caller holds
    // edgeConfigMutex_, as removeEdgeConfigLocked() does.
    void onTimer() override {
        // Declared before the lock so that a last reference dropped here is
        // released after the lock.
        std::shared_ptr<GlobalEdgeStateImpl> state = state_.lock();
        if (!state) {
            DLOG_INFO(kLog, "Unable to lock GlobalEdgeState, will not perform the Edge cookie refresh.");
            return;
        }
        ScopedLock firing(firingMutex_);
        bool wasKillable = false;
        {
            ScopedLock lock(killableMutex_);
            DLOG_DEBUG(kLog, "Acquired lock (killableMutex_)");
            wasKillable = killable_;
            killable_ = false;
            DLOG_DEBUG(kLog, "Released lock (killableMutex_)");
        }
        if (!wasKillable) {
            DLOG_INFO(kLog, "The edgeRefreshTimer_ has been killed. Not refreshing the EDGE credentials");
            return;
        }
        task_->setState(state);
        pool()->enqueue(task_, false, false);
    }

private:
    Mutex killableMutex_;
    // Not set again once cleared: a timer serves one refresh, and acceptConfiguration() builds a
    // new one for the next.
    bool killable_ GUARDED_BY(killableMutex_) = true;
    Mutex firingMutex_;
    std::atomic<long> fireTime_{0};
    const std::weak_ptr<GlobalEdgeStateImpl> state_;
    const std::shared_ptr<EdgeRefreshTimerTask> task_;
};

// Fetches a current configuration behind an answer given from the cache. The result is dropped
// here; what counts is that the call stores the configuration and has observers told of a newly
// fetched one.
class GlobalEdgeStateImpl::GetEdgeConfigurationAsync : public Task {
public:
    explicit GetEdgeConfigurationAsync(std::shared_ptr<GlobalEdgeStateImpl> state) : state_(std::move(state)) {}
    void execute() override {
        std::shared_ptr<GlobalEdgeStateImpl> state = std::move(state_);
        runGuarded("Background edge configuration fetch",
                   [&] { static_cast<void>(state->getEdgeConfiguration(kNoServiceNames)); });
    }
    void onDiscarded() override { state_.reset(); }

private:
    std::shared_ptr<GlobalEdgeStateImpl> state_;
};

// Tells the observers from a pool thread instead of from inside runServerLoop(), which a refresh
// calls while holding edgeConfigMutex_. A slow observer would otherwise prolong that hold.
class GlobalEdgeStateImpl::NotifyObserversEdgeConfigIsAvailable : public Task {
public:
    explicit NotifyObserversEdgeConfigIsAvailable(std::shared_ptr<GlobalEdgeStateImpl> state)
        : state_(std::move(state)) {}
    void execute() override {
        std::shared_ptr<GlobalEdgeStateImpl> state = std::move(state_);
        runGuarded("Edge configuration notification", [&] { state->notifyObservers(NotifyEvent::ConfigAvailable); });
    }
    void onDiscarded() override { state_.reset(); }

private:
    std::shared_ptr<GlobalEdgeStateImpl> state_;
};

// An asynchronous configuration request; its listener is told exactly once.
class AsyncGetEdgeConfigTask : public Task {
public:
    // Unlike the two tasks above, this one holds the state weakly: if the state is gone by the
    // time the task runs, the listener gets INTERNAL_ERROR.
    AsyncGetEdgeConfigTask(std::vector<EdgeConfigParams> candidates,
                           std::shared_ptr<GetEdgeConfigurationListener> listener,
                           std::weak_ptr<GlobalEdgeStateImpl> state)
        : taskId_(nextId()),
          candidates_(std::move(candidates)),
          listener_(std::move(listener)),
          state_(std::move(state)) {}

    unsigned int getTaskId() const { return taskId_; }

    void execute() override {
        DLOG_DEBUG(kLog, "Executing AsyncGetEdgeConfigTask [" << taskId_ << "]");
        // Starts as INTERNAL_ERROR so that a lost state or an exception inside the guard still
        // gives the listener an answer. tell() stands outside the guard for the same reason.
        Result answer(Result::INTERNAL_ERROR);
        runGuarded("AsyncGetEdgeConfigTask", [&] {
            const std::shared_ptr<GlobalEdgeStateImpl> state = state_.lock();
            if (!state) {
                DLOG_ERROR(kLog,
                           "Failed to achieve temporary ownership of GlobalEdgeState. Notify "
                           "GetEdgeConfigurationListener with error: INTERNAL_ERROR");
                return;
            }
            if (state->onHold_.load()) {
                DLOG_DEBUG(kLog,
                           "Current Status of GlobalEdgeState is onHold - will return EDGE_CONNECTIVITY_UNAVAILABLE.");
                answer = Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
                return;
            }
            Result loop = state->runServerLoop(candidates_);
            if (state->onHoldCleanUp()) {
                DLOG_DEBUG(kLog,
                           "Current Status of GlobalEdgeState is onHold - will return EDGE_CONNECTIVITY_UNAVAILABLE.");
                answer = Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
                return;
            }
            answer = std::move(loop);
        });
        tell(answer);
    }

    void onDiscarded() override { tell(Result(Result::INTERNAL_ERROR)); }

private:
    // Ids start at 1. That leaves 0, which getEdgeConfigurationAsync() stores first, for requests
    // answered without a task.
    static unsigned int nextId() {
        static std::atomic<unsigned int> counter{0};
        return ++counter;
    }

    void tell(const Result& answer) {
        // exchange() lets one caller through, so execute() and onDiscarded() between them call the
        // listener at most once.
        if (told_.exchange(true)) return;
        runGuarded("GetEdgeConfigurationListener", [&] { listener_->onEdgeConfigurationRetrieved(taskId_, answer); });
        listener_.reset();
    }

    const unsigned int taskId_;
    const std::vector<EdgeConfigParams> candidates_;
    std::shared_ptr<GetEdgeConfigurationListener> listener_;
    const std::weak_ptr<GlobalEdgeStateImpl> state_;
    std::atomic<bool> told_{false};
};

// ---------------------------------------------------------------------------
// The attempt gate

bool Impl::AttemptGate::acquireFor(std::chrono::milliseconds wait) {
    // With a wait of 10 seconds and a hand-over to another loop after 6, the deadline moves from
    // 10 to 16, so the total can exceed `wait` while the gate keeps changing hands. False means
    // one holder kept it too long; the caller then owns nothing and must not call release().
    auto deadline = draxel::TimeSource::real()->steadyNow() + wait;
    ScopedLock lock(mutex_);
    const pthread_t self = pthread_self();
    // The owning thread passes at once and just the depth grows, so it does not wait for itself.
    // Each successful acquire needs its own release().
    if (owned_ && pthread_equal(owner_, self) != 0) {
        ++depth_;
        return true;
    }
    // The bound is for one attempt held by another loop: each time the gate
    // changes hands while this caller waits, its wait starts again.
    std::uint64_t seen = handOvers_;
    while (owned_) {
        if (handOvers_ != seen) {
            seen = handOvers_;
            deadline = draxel::TimeSource::real()->steadyNow() + wait;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - draxel::TimeSource::real()->steadyNow());
        if (left.count() <= 0) return false;
        if (freed_.timedWait(mutex_, static_cast<long>(left.count())) == ETIMEDOUT && owned_) {
            if (draxel::TimeSource::real()->steadyNow() >= deadline) return false;
        }
    }
    owned_ = true;
    owner_ = self;
    depth_ = 1;
    ++handOvers_;
    return true;
}

// Frees the gate when the outermost hold ends and wakes all waiters, which then race for it in
// acquireFor(). The owner is not checked, so only the holding thread may call this.
void Impl::AttemptGate::release() {
    ScopedLock lock(mutex_);
    if (--depth_ == 0) {
        owned_ = false;
        freed_.broadcast();
    }
}

// ---------------------------------------------------------------------------
// Construction and collaborators

std::shared_ptr<ThreadPool> Impl::pool() {
    return draxel::contextPool(draxel::contextkeys::kGlobalEdgeStatePool, 0, 10, 60);
}

// Does what the constructor cannot: the registrations need a shared_ptr that already owns the
// object. Both are weak, so they do not keep the state alive. With an empty domain the visibility
// is not read here; the first connectivity query or setEdgeDomain() with a real domain does that.
std::shared_ptr<Impl> Impl::build(std::shared_ptr<EdgeConfigRequest> request,
                                  std::shared_ptr<EdgeDetectionController> controller, const std::string& edgeDomain) {
    auto state = std::make_shared<Impl>(Token{}, std::move(request), std::move(controller), edgeDomain);
    common::DefaultPoliciesStore::registerForDefaultPoliciesChanges(
        std::weak_ptr<common::DefaultPoliciesStoreObserver>(std::static_pointer_cast<common::PolicyDriven>(state)));
    {
        ScopedLock lock(state->visibilityMutex_);
        state->edgeVisibility_.setPolicyDriver(std::weak_ptr<common::PolicyDriven>(state));
    }
    if (!edgeDomain.empty()) {
        DLOG_INFO(kLog, "Check visibility");
        state->checkVisibility();
    }
    return state;
}

Impl::GlobalEdgeStateImpl(Token, std::shared_ptr<EdgeConfigRequest> request,
                          std::shared_ptr<EdgeDetectionController> controller, const std::string& edgeDomain)
    : common::PolicyDriven(true),
      edgeDomain_(edgeDomain),
      publishedDomain_(edgeDomain),
      edgeDetectionController_(std::move(controller)),
      edgeConfigRequest_(std::move(request)),
      recentlyUsedServers_(std::make_shared<RecentlyUsedServers>()) {
    recentlyUsedServers_->initiateCachedEdgeConfig();
}

Impl::~GlobalEdgeStateImpl() = default;

// Like the accessors below, returns a copy of the shared_ptr made under pointersMutex_. The caller
// uses the object without the lock, and a setter that swaps it meanwhile does not destroy it under
// the caller. Two calls may give different objects.
std::shared_ptr<EdgeConfigRequest> Impl::configRequest() const {
    ScopedLock lock(pointersMutex_);
    return edgeConfigRequest_;
}

std::shared_ptr<CredentialsManager> Impl::credentialsManager() const {
    ScopedLock lock(pointersMutex_);
    return credentialsManager_;
}

std::shared_ptr<RecentlyUsedServers> Impl::recentlyUsedServers() const {
    ScopedLock lock(pointersMutex_);
    return recentlyUsedServers_;
}

std::shared_ptr<Impl::EdgeRefreshTimer> Impl::currentTimer() const {
    ScopedLock lock(pointersMutex_);
    return edgeRefreshTimer_;
}

std::shared_ptr<EdgeDetectionController> Impl::getEdgeDetectionController() const {
    ScopedLock lock(pointersMutex_);
    return edgeDetectionController_;
}

void Impl::setEdgeConfigRequest(std::shared_ptr<EdgeConfigRequest> request) {
    ScopedLock lock(pointersMutex_);
    edgeConfigRequest_ = std::move(request);
}

void Impl::setEdgeDetectionController(std::shared_ptr<EdgeDetectionController> controller) {
    ScopedLock lock(pointersMutex_);
    edgeDetectionController_ = std::move(controller);
}

void Impl::setCredentialsManager(std::shared_ptr<CredentialsManager> manager) {
    ScopedLock lock(pointersMutex_);
    credentialsManager_ = std::move(manager);
}

void Impl::setRecentlyUsedServers(std::shared_ptr<RecentlyUsedServers> servers) {
    ScopedLock lock(pointersMutex_);
    recentlyUsedServers_ = std::move(servers);
}

void Impl::registerForiOSBackgroundEvent() {
    std::shared_ptr<DraxelSystemMonitor::SystemMonitor> monitor;
    {
        ScopedLock lock(monitorMutex_);
        if (!systemMonitor_) systemMonitor_ = DraxelSystemMonitor::SystemMonitorFactory::getInstance();
        monitor = systemMonitor_;
    }
    monitor->addAppStateObserver(std::weak_ptr<DraxelSystemMonitor::AppEventObserver>(
        std::static_pointer_cast<AppEventObserver>(shared_from_this())));
}

// Reads the published copy instead of edgeDomain_, so the caller is not held up by a refresh that
// keeps edgeConfigMutex_ through an HTTP exchange.
std::string Impl::getEdgeDomain() const {
    FastScopedLock lock(domainMutex_);
    return publishedDomain_;
}

// The caller holds edgeConfigMutex_ for edgeDomain_; both copies must change together here.
void Impl::storeDomain(const std::string& domain) {
    edgeDomain_ = domain;
    FastScopedLock lock(domainMutex_);
    publishedDomain_ = domain;
}

// Without a manager the answer is an empty Credentials object, which the request path turns into
// CREDENTIALS_NOT_SET. The manager's own answer is passed on as it is, so callers still test for
// null.
std::shared_ptr<Credentials> Impl::getEdgeCredentials() {
    const std::shared_ptr<CredentialsManager> manager = credentialsManager();
    if (!manager) {
        DLOG_ERROR(kLog, "Unable to get Edge Configuration. CredentialsManager is NULL");
        return std::make_shared<Credentials>();
    }
    return manager->getCredentials();
}

// The token is left empty in what the manager is told. On success runServerLoop() passes the form
// of the name that worked, on failure the name as first given.
void Impl::notifyEdgeCredentials(const std::string& username, const SecureString& password, bool verified) {
    const std::shared_ptr<CredentialsManager> manager = credentialsManager();
    if (!manager) return;
    auto credentials = std::make_shared<Credentials>(username, password, SecureString());
    if (verified) {
        manager->onCredentialsVerified(credentials);
    } else {
        manager->onCredentialsFailed(credentials);
    }
}

void Impl::dropFailedCredentials() {
    FastScopedLock lock(failedCredentialsMutex_);
    failedCredentials_.reset();
}

void Impl::setTokenRefreshTimeRate(float rate) {
    DLOG_DEBUG(kLog, "GlobalEdgeState: Setting token refresh time rate to: " << rate);
    refreshRate().store(rate);
}

void Impl::setRefreshTimerFireTime(long fireTime) {
    DLOG_DEBUG(kLog, "GlobalEdgeState: Setting refresh timer fire time to: " << fireTime);
    const std::shared_ptr<EdgeRefreshTimer> timer = currentTimer();
    if (timer) timer->setFireTime(fireTime);
}

void Impl::setServerAttemptWait(std::chrono::milliseconds wait) { serverAttemptWaitMs_.store(wait.count()); }

void Impl::setEdgeConfigWait(std::chrono::milliseconds wait) { edgeConfigWaitMs_.store(wait.count()); }

// ---------------------------------------------------------------------------
// Bounded waits for edgeConfigMutex_

bool Impl::lockEdgeConfig(const char* what) {
    // On true edgeConfigMutex_ stays locked, and the caller hands it to an AdoptedLock. On false
    // the caller owns nothing and must defer its change or report failure.
    bool pending = false;
    {
        FastScopedLock lock(deferredMutex_);
        pending = deferred_;
    }
    // Changes already waiting for the holder mean it is still held up: no
    // second wait behind it.
    bool taken = false;
    if (pending) {
        taken = edgeConfigMutex_.tryLock();
    } else {
        taken = edgeConfigMutex_.tryLockFor(std::chrono::milliseconds(edgeConfigWaitMs_.load()));
    }
    if (!taken) {
        DLOG_ERROR(kLog, "Timed out waiting on edgeConfigMutex_ in " << what << ", an edge refresh is still running");
        return false;
    }
    // A new holder first applies what others left behind. During a refresh the same thread comes
    // through here again from acceptConfiguration(); a deferred removal applied then would wipe
    // the configuration in the middle of the loop, so it waits until refreshEdgeConfiguration()
    // ends.
    if (!refreshRunning_) applyDeferredLocked();
    return true;
}

void Impl::deferRemoval() {
    {
        FastScopedLock lock(deferredMutex_);
        deferred_ = true;
        deferredRemoval_ = true;
    }
    applyDeferredIfFree();
}

// Keeps just the latest domain: if B and then C arrive while the mutex is held, C is applied and B
// is not. An empty string is a valid request, used by stop(), which is why deferredDomainSet_
// exists beside the text.
void Impl::deferDomain(const std::string& domain) {
    {
        FastScopedLock lock(deferredMutex_);
        deferred_ = true;
        deferredDomainSet_ = true;
        deferredDomain_ = domain;
    }
    applyDeferredIfFree();
}

void Impl::applyDeferredIfFree() {
    // The holder may have let the lock go between the time-out and the
    // recording; then nobody else would apply the changes.
    if (!edgeConfigMutex_.tryLock()) return;
    applyDeferredLocked();
    edgeConfigMutex_.unlock();
}

// The caller holds edgeConfigMutex_. Pending changes are taken out under deferredMutex_ and
// applied without it, so one recorded meanwhile is kept for the next pass.
void Impl::applyDeferredLocked() {
    bool removal = false;
    bool domainSet = false;
    std::string domain;
    {
        FastScopedLock lock(deferredMutex_);
        if (!deferred_) return;
        removal = deferredRemoval_;
        domainSet = deferredDomainSet_;
        domain = std::move(deferredDomain_);
        deferred_ = false;
        deferredRemoval_ = false;
        deferredDomainSet_ = false;
        deferredDomain_.clear();
    }
    DLOG_INFO(kLog, "Applying the edge configuration changes that waited for the edge refresh");
    // Removal comes first; a domain change after it finds no configuration left to drop and just
    // stores the domain.
    if (removal) removeEdgeConfigLocked();
    if (domainSet) changeDomainLocked(domain);
}

// Seconds from now until the refresh. At a rate of 0.7, 3600 seconds left give 2520, which leaves
// 1080 for fetching a new cookie; 1 second left gives 0.7, cut to 0 by the cast and raised to 1.
long Impl::computeRefreshDelay(long secondsLeft, float rate) {
    const float share = static_cast<float>(secondsLeft) * rate;
    // A delay of zero would fire before the refresh could be of use and, on
    // some timer back-ends, not arm at all: never less than one second.
    return std::max(static_cast<long>(share), 1L);
}

// ---------------------------------------------------------------------------
// Visibility and observers

void Impl::updateVisibilityInformation() {
    // Registration comes before the reading, so a change between the two still brings a notice.
    // checkVisibility() calls this with visibilityMutex_ already held, so that mutex has to be
    // re-entrant.
    const std::shared_ptr<EdgeDetectionController> controller = getEdgeDetectionController();
    // A reading taken on hold (a refresh racing with stop()) must not register
    // again: the controller would then hold the stopped state for ever.
    // Reactivation clears the flag before it reads.
    if (controller && !onHold_.load()) {
        controller->registerVisibilityChangeObserver(shared_from_this());
        registeredForVisibility_.store(true);
    }
    ScopedLock lock(visibilityMutex_);
    DLOG_DEBUG(kLog, "Acquired scoped lock (visibilityMutex_)");
    edgeVisibility_.setVisible(controller && controller->isEdgeAvailable());
    internalVisibility_ = controller && controller->isOnPremServerAvailable();
    DLOG_INFO(kLog,
              kPrefix << "GlobalEdgeState: Visibility Info came from EdgeDetectionController. Internal Visibility: "
                      << (internalVisibility_ ? 1 : 0)
                      << ", Edge Visibility: " << (edgeVisibility_.isVisible() ? 1 : 0));
    edgeServerHosts_.clear();
    if (controller) {
        for (const EdgeServiceRecordData& record : controller->getEdgeServiceRecordData()) {
            edgeServerHosts_.push_back(record.host);
        }
    }
    visibilityInfoLoaded_ = true;
    ++visibilityGeneration_;
}

// Loads the reading once, then does nothing until visibilityInfoLoaded_ is cleared by stop() or
// setEdgeDomain(). Testing and loading under one lock keeps two threads from both loading and both
// notifying.
void Impl::checkVisibility() {
    bool loaded = false;
    {
        ScopedLock lock(visibilityMutex_);
        if (!visibilityInfoLoaded_) {
            updateVisibilityInformation();
            loaded = true;
        }
    }
    // Observers are told after visibilityMutex_ is let go: they take locks of
    // their own (the edge detector's) and, while holding them, ask this object
    // for its visibility again from another thread.
    if (loaded) notifyObservers(NotifyEvent::VisibilityChange);
}

// Stores nothing: the new edge value is set on a copy. Hosts are compared in order, so the same
// servers in a new order count as a change, which matters because candidates are tried in that
// order.
bool Impl::controllerReadingDiffers() {
    const std::shared_ptr<EdgeDetectionController> controller = getEdgeDetectionController();
    const bool internal = controller && controller->isOnPremServerAvailable();
    std::vector<std::string> hosts;
    if (controller) {
        for (const EdgeServiceRecordData& record : controller->getEdgeServiceRecordData()) hosts.push_back(record.host);
    }
    ScopedLock lock(visibilityMutex_);
    PolicyDrivenEdgeVisibility edge = edgeVisibility_;
    edge.setVisible(controller && controller->isEdgeAvailable());
    return !visibilityInfoLoaded_ || internal != internalVisibility_ || edge != edgeVisibility_ ||
           hosts != edgeServerHosts_;
}

void Impl::onVisibilityChange() {
    if (onHold_.load()) {
        DLOG_INFO(kLog, "Current State of GlobalEdgeState is onHold - ignoring onVisibilityChange event.");
        return;
    }
    // The controller sends a notice per change of its own readings, from a
    // task of its own, so a notice can come after this object has already
    // read what it announces. Observers hear of changes only: an observer
    // that cancels what it started under the old reading (a sign-in page)
    // must not do so for a reading it already started under.
    if (!controllerReadingDiffers()) {
        DLOG_INFO(kLog, "Visibility unchanged - observers not notified again.");
        return;
    }
    // Raised while the new reading is stored, so that a pass still reporting the old one stops
    // before its next observer.
    abortObserverNotification_.store(true);
    updateVisibilityInformation();
    abortObserverNotification_.store(false);
    if (onHoldCleanUp()) {
        DLOG_INFO(kLog, "Current State of GlobalEdgeState is onHold - ignoring onVisibilityChange event.");
        return;
    }
    notifyObservers(NotifyEvent::VisibilityChange);
}

void Impl::notifyObservers(NotifyEvent event) {
    const bool visibility = event == NotifyEvent::VisibilityChange;
    // Taken before the observers are copied, so a reading that arrives later makes this visibility
    // pass obsolete.
    const std::uint64_t generation = visibilityGeneration_.load();
    std::vector<std::shared_ptr<GlobalEdgeStateObserver>> copy;
    {
        ScopedLock lock(observersMutex_);
        // The callbacks run without observersMutex_, so an observer may register or unregister
        // from inside one. An observer removed during the pass can still be called, and the copy
        // keeps it alive until then.
        copy = observers_;
    }
    DLOG_DEBUG(kLog, (visibility ? "Notifying Observers for visibility change, count is "
                                 : "Notifying Observers for config available, count is ")
                         << copy.size());
    const auto stopped = [&] {
        const bool abort = abortObserverNotification_.load();
        const bool hold = onHold_.load();
        // A newer reading stops a pass for an older one even when the abort
        // flag was already cleared again.
        const bool superseded = visibility && visibilityGeneration_.load() != generation;
        if (!abort && !hold && !superseded) return false;
        DLOG_DEBUG(
            kLog,
            (visibility ? "Will not notify observers for visibility changes because abortObserverNotification is: "
                        : "Will not notify observers for config available because abortObserverNotification is: ")
                << ((abort || superseded) ? 1 : 0) << ", onHold is: " << (hold ? 1 : 0));
        return true;
    };
    for (const auto& observer : copy) {
        if (stopped()) return;
        runGuarded("GlobalEdgeStateObserver", [&] {
            if (visibility) {
                observer->onGlobalEdgeStateConnectivityChanges();
            } else {
                observer->onGlobalEdgeConfigAvailable();
            }
        });
    }
}

// Hold is tested twice: first to answer without touching the controller, then again because a
// stop() may have come in during the reading, which makes the value stale. The call may load the
// visibility and so notify observers.
bool Impl::isEdgeConnectivityAvailable() {
    if (onHold_.load()) {
        DLOG_DEBUG(kLog, "Current State of GlobalEdgeState is onHold - isEdgeConnectivityAvailable will return false.");
        return false;
    }
    checkVisibility();
    bool value = false;
    {
        ScopedLock lock(visibilityMutex_);
        value = edgeVisibility_.isVisible();
    }
    DLOG_INFO(kLog, "Edge Visibility: " << (value ? 1 : 0));
    if (onHoldCleanUp()) {
        DLOG_DEBUG(kLog, "Current State of GlobalEdgeState is onHold - isEdgeConnectivityAvailable will return false.");
        return false;
    }
    return value;
}

bool Impl::isInternalConnectivityAvailable() {
    if (onHold_.load()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - isInternalConnectivityAvailable will return false.");
        return false;
    }
    checkVisibility();
    bool value = false;
    {
        ScopedLock lock(visibilityMutex_);
        value = internalVisibility_;
    }
    DLOG_INFO(kLog, "Internal Visibility: " << (value ? 1 : 0));
    if (onHoldCleanUp()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - isInternalConnectivityAvailable will return false.");
        return false;
    }
    return value;
}

// The first observer also registers this object with the controller, which a state built with an
// empty domain may not have done yet. A null observer is ignored and a repeated one is not added
// twice, so one unregister() removes it.
void Impl::registerForConnectivityChanges(std::shared_ptr<GlobalEdgeStateObserver> observer) {
    if (!observer) return;
    ScopedLock lock(observersMutex_);
    if (observers_.empty() && !onHold_.load()) {
        const std::shared_ptr<EdgeDetectionController> controller = getEdgeDetectionController();
        if (controller) controller->registerVisibilityChangeObserver(shared_from_this());
    }
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(std::move(observer));
    }
}

void Impl::unregister(std::shared_ptr<GlobalEdgeStateObserver> observer) {
    ScopedLock lock(observersMutex_);
    const auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end()) observers_.erase(it);
}

// ---------------------------------------------------------------------------
// Domain, on hold, application events

void Impl::changeDomainLocked(const std::string& domain) {
    // The caller holds edgeConfigMutex_. This runs even if the domain stays the same; the stored
    // configuration is dropped just for a different domain.
    recentlyUsedServers()->initiateCachedEdgeConfig();
    if (domain != edgeDomain_) {
        DLOG_INFO(kLog, "Setting edge domain from: " << edgeDomain_ << "to: " << domain);
        storeDomain(domain);
        if (edgeConfigAvailable_) removeEdgeConfigLocked();
    } else {
        DLOG_INFO(kLog, "Edge Domain: " << domain << " is not changed.");
    }
}

// Also the way back from hold: a non-empty domain reactivates the object, while an empty one
// leaves the hold flag as it is. If the mutex is not free in time the domain is deferred and the
// other steps still run, so reactivation does not depend on a refresh ending.
void Impl::setEdgeDomain(const std::string& domain) {
    if (lockEdgeConfig("setEdgeDomain")) {
        AdoptedLock lock(edgeConfigMutex_);
        DLOG_DEBUG(kLog, "Acquired lock (edgeConfigMutex_)");
        changeDomainLocked(domain);
    } else {
        deferDomain(domain);
    }
    dropFailedCredentials();
    if (!domain.empty()) {
        bool wasOnHold = false;
        {
            ScopedLock lock(onHoldMutex_);
            DLOG_DEBUG(kLog, "Acquired lock (onHoldMutex_)");
            // onHoldMutex_ makes this wait for a clean-up in onHoldCleanUp(), which would
            // otherwise go on clearing a state that is active again.
            wasOnHold = onHold_.exchange(false);
        }
        // A reading taken while a stop ran leaves the state marked as read
        // but not registered with the detection controller: it is read again
        // and registers, or its connectivity answers would stay frozen.
        const bool unregistered = getEdgeDetectionController() && !registeredForVisibility_.load();
        if (wasOnHold || unregistered) {
            DLOG_INFO(kLog, "GlobalEdgeState status changed from onHold to active. Updating Connectivity info.");
            if (unregistered) {
                ScopedLock lock(visibilityMutex_);
                visibilityInfoLoaded_ = false;
            }
            checkVisibility();
        }
    }
}

// Called after work that may have overlapped a stop(). Whatever that work stored afterwards, such
// as a configuration, a timer or a registration, is cleared by running stop() again. True tells
// the caller to withhold its result.
bool Impl::onHoldCleanUp() {
    ScopedLock lock(onHoldMutex_);
    if (onHold_.load()) {
        DLOG_INFO(kLog, "Current State of GlobalEdgeState is onHold - cleaning up any changed state.");
        stop();
    }
    return onHold_.load();
}

// The hold flag goes up first, so that new requests and queries are turned away while the rest is
// cleared. shared_from_this() below requires the object to be owned by a shared_ptr.
void Impl::stop() {
    DLOG_INFO(kLog, "Stopping GlobalEdgeState -putting status to onHold.");
    onHold_.store(true);
    bool loaded = false;
    {
        ScopedLock lock(visibilityMutex_);
        loaded = visibilityInfoLoaded_;
    }
    if (loaded) static_cast<void>(terminateEdgeSession());
    const std::shared_ptr<EdgeDetectionController> controller = getEdgeDetectionController();
    if (controller) controller->unregisterVisibilityChangeObserver(shared_from_this());
    registeredForVisibility_.store(false);
    dropFailedCredentials();
    {
        ScopedLock lock(visibilityMutex_);
        DLOG_DEBUG(kLog, "Acquired scoped lock (visibilityMutex_)");
        visibilityInfoLoaded_ = false;
        internalVisibility_ = false;
        edgeVisibility_.setVisible(false);
        edgeServerHosts_.clear();
    }
    if (!lockEdgeConfig("stop")) {
        deferDomain(std::string());
        return;
    }
    AdoptedLock lock(edgeConfigMutex_);
    DLOG_DEBUG(kLog, "Acquired lock (edgeConfigMutex_)");
    storeDomain(std::string());
}

// Covers a timer whose due time has passed without a refresh, as can happen while the application
// is suspended. The queued task tests the killable flag itself, so a timer that did fire is not
// doubled.
void Impl::onAppEvent(DraxelSystemMonitor::AppStateEventTypeEnum::AppEventType type) {
    if (type != DraxelSystemMonitor::AppStateEventTypeEnum::WAKEUP_IN_BACKGROUND) return;
    const std::shared_ptr<EdgeRefreshTimer> timer = currentTimer();
    if (!timer) {
        DLOG_DEBUG(kLog, "No EdgeRefreshTimer, ignoring WakeupInBackground event");
        return;
    }
    if (timer->fireTime() < static_cast<long>(now())) {
        DLOG_DEBUG(kLog, "It is expired");
        DLOG_INFO(kLog, "WakeupInBackground Event, edgeRefreshTimer expired");
        auto task = std::make_shared<EdgeRefreshTimer::EdgeRefreshTimerTask>(true);
        task->setState(shared_from_this());
        pool()->enqueue(task, false, false);
    } else {
        DLOG_DEBUG(kLog, "It is not expired");
        DLOG_INFO(kLog, "WakeupInBackground Event, edgeRefreshTimer not expired, ignoring");
    }
}

// ---------------------------------------------------------------------------
// Configuration requests

Result Impl::getEdgeConfiguration(bool useCache) {
    // With the cache allowed, the caller gets the remembered configuration at once while a pool
    // task fetches a current one. Without a cached one the answer is
    // EDGE_CONNECTIVITY_UNAVAILABLE, although the fetch is queued and may still succeed.
    if (!useCache) {
        DLOG_DEBUG(kLog, "Don't use cached edge config, get edge config from server");
        return getEdgeConfiguration(kNoServiceNames);
    }
    pool()->enqueue(std::make_shared<GetEdgeConfigurationAsync>(shared_from_this()), false, false);
    EdgeConfig cached;
    if (recentlyUsedServers()->getCachedEdgeConfig(cached)) {
        DLOG_DEBUG(kLog, "Use cached edge config, get edge config from cached file");
        return Result(cached, Result::SUCCESS);
    }
    DLOG_DEBUG(kLog, "No cached edge config, get edge config from server");
    return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
}

Result Impl::getEdgeConfigurationAsync(unsigned int& requestId,
                                       std::shared_ptr<GetEdgeConfigurationListener> listener) {
    return getEdgeConfigurationAsync(kNoServiceNames, requestId, std::move(listener));
}

Result Impl::getEdgeConfiguration(const std::set<std::string>& serviceNames) {
    if (onHold_.load()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - getEdgeConfiguration will return "
                   "EDGE_CONNECTIVITY_UNAVAILABLE.");
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    Precondition pre = checkPrecondition(serviceNames);
    if (!pre.requestNeeded) return pre.answer;
    Result loop = runServerLoop(std::move(pre.candidates));
    if (onHoldCleanUp()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - getEdgeConfiguration will return "
                   "EDGE_CONNECTIVITY_UNAVAILABLE.");
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    return loop;
}

// REQUEST_SUBMITTED means the answer goes to the listener. A request that checkPrecondition()
// settles returns its answer directly, SUCCESS included, with requestId 0 and no call to the
// listener. If a hold is found after queueing, the caller gets EDGE_CONNECTIVITY_UNAVAILABLE and
// the queued task still tells its listener.
Result Impl::getEdgeConfigurationAsync(const std::set<std::string>& serviceNames, unsigned int& requestId,
                                       std::shared_ptr<GetEdgeConfigurationListener> listener) {
    requestId = 0;
    if (!listener) {
        DLOG_ERROR(kLog, "Invalid listener passed into the getEdgeConfigurationAsync.");
        return Result(Result::INVALID_ARGUMENT);
    }
    if (onHold_.load()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - getEdgeConfiguration will return "
                   "EDGE_CONNECTIVITY_UNAVAILABLE.");
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    Precondition pre = checkPrecondition(serviceNames);
    if (!pre.requestNeeded) return pre.answer;
    auto task =
        std::make_shared<AsyncGetEdgeConfigTask>(std::move(pre.candidates), std::move(listener), weak_from_this());
    const unsigned int id = task->getTaskId();
    DLOG_DEBUG(kLog, "Creating AsyncGetEdgeConfigTask [" << id << "]");
    // Set before the task is queued, because a pool thread may call the listener with this id
    // before this method returns.
    requestId = id;
    DLOG_DEBUG(kLog, "Enqueue an AsyncGetEdgeConfigTask to threadPool with ID: " << id);
    pool()->enqueue(task, false, false);
    if (onHoldCleanUp()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - getEdgeConfiguration will return "
                   "EDGE_CONNECTIVITY_UNAVAILABLE.");
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    return Result(Result::REQUEST_SUBMITTED);
}

// Decides whether the stored configuration will do. If it will, or if something is missing,
// pre.answer holds the reply; otherwise requestNeeded is true and the candidates are ready for
// runServerLoop(). edgeConfigMutex_ is released on return, so the loop starts without it.
Impl::Precondition Impl::checkPrecondition(const std::set<std::string>& serviceNames) {
    Precondition pre;
    checkVisibility();
    bool visible = false;
    {
        ScopedLock visibility(visibilityMutex_);
        visible = edgeVisibility_.isVisible();
    }
    // A discovery that has just made the controller look again (its forced
    // refresh) asks before the controller's change notice has arrived: read
    // the controller itself rather than answer from the older reading.
    if (!visible) onVisibilityChange();
    std::vector<std::string> hosts;
    {
        ScopedLock visibility(visibilityMutex_);
        if (!edgeVisibility_.isVisible()) {
            DLOG_WARNING(kLog, "Edge Connectivity Unavailable");
            pre.answer = Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
            return pre;
        }
        hosts = edgeServerHosts_;
    }
    // The credentials manager is asked without visibilityMutex_: its edge
    // detector holds a lock of its own while it asks this object for its
    // visibility (an edge transition), so asking it under visibilityMutex_
    // could leave both threads waiting on each other.
    const std::shared_ptr<CredentialsManager> manager = credentialsManager();
    if (manager && !manager->hasEdgeInitCompleted()) DLOG_WARNING(kLog, "Edge is not fully initialized");
    const std::shared_ptr<Credentials> credentials = getEdgeCredentials();
    if (!credentials || (credentials->username.empty() && credentials->token.empty())) {
        DLOG_WARNING(kLog, "Edge Username not available!");
        pre.answer = Result(Result::CREDENTIALS_NOT_SET);
        return pre;
    }
    // Taken after visibilityMutex_ is let go: a refresh may hold it across a
    // certificate prompt, and the visibility queries must not wait for that.
    if (!lockEdgeConfig("getEdgeConfiguration")) {
        pre.answer = Result(Result::INTERNAL_ERROR);
        return pre;
    }
    AdoptedLock config(edgeConfigMutex_);
    if (isEdgeConfigValid(serviceNames, shortUserName(credentials->username), hosts)) {
        pre.answer = Result(edgeConfig_, Result::SUCCESS);
        return pre;
    }
    DLOG_INFO(kLog, "No valid edge configuration can be returned. A new request have to be executed");
    // From here on the old configuration is not offered, and its timer must not start a refresh
    // beside the new request. The names are kept because a later timer refresh has no caller to
    // ask and uses them again.
    edgeConfigAvailable_ = false;
    requestedServices_ = serviceNames;
    killCurrentTimer();
    Result::Result code = Result::EDGE_CONNECTIVITY_UNAVAILABLE;
    if (!buildCandidates(serviceNames, false, false, pre.candidates, code)) {
        DLOG_WARNING(kLog, "Failed to configure EdgeConfigRequest parameters.");
        pre.answer = Result(code);
        return pre;
    }
    pre.requestNeeded = true;
    return pre;
}

void Impl::killCurrentTimer() {
    const std::shared_ptr<EdgeRefreshTimer> timer = currentTimer();
    if (timer) {
        DLOG_INFO(kLog, "Killing the actual EdgeRefreshTimer");
        timer->kill();
    }
}

// The caller holds edgeConfigMutex_. An overdue refresh, a missing service or another user also
// clears the remembered successful servers; otherwise runServerLoop() could answer from them with
// the very configuration rejected here.
bool Impl::isEdgeConfigValid(const std::set<std::string>& serviceNames, const std::string& shortUser,
                             const std::vector<std::string>& hosts) {
    if (!edgeConfigAvailable_) {
        DLOG_WARNING(kLog, "Edge config is unavailable.");
        return false;
    }
    if (std::find(hosts.begin(), hosts.end(), edgeServerHost_) == hosts.end()) {
        DLOG_WARNING(kLog, "Host queried is not in available hosts.");
        return false;
    }
    const std::shared_ptr<EdgeRefreshTimer> timer = currentTimer();
    // Without a timer, as after a token request, there is no due time to test. With a fire time of
    // 3520 the configuration is refused from second 3521 on.
    if (timer && timer->fireTime() < static_cast<long>(now())) {
        DLOG_WARNING(kLog, "Refresh timer expired.");
        recentlyUsedServers()->clearSuccessfulServers();
        return false;
    }
    // std::includes needs both ranges sorted, which std::set guarantees. With A and B retrieved, a
    // request for A passes and one for A and C does not; an empty request accepts whatever was
    // retrieved.
    if (!serviceNames.empty() && !std::includes(retrievedServiceNames_.begin(), retrievedServiceNames_.end(),
                                                serviceNames.begin(), serviceNames.end())) {
        DLOG_INFO(kLog, "Retrieved services does not satisfy requested services.");
        DLOG_WARNING(kLog, "Edge config does not satisfy requests.");
        recentlyUsedServers()->clearSuccessfulServers();
        return false;
    }
    if (upper(edgeUsername_) != upper(shortUser)) {
        DLOG_WARNING(kLog, "Edge username, " << upper(edgeUsername_)
                                             << ", does not match email address parsed username, " << upper(shortUser));
        recentlyUsedServers()->clearSuccessfulServers();
        return false;
    }
    DLOG_INFO(kLog, "Valid Edge Configuration.");
    return true;
}

// Lists the requests to try, in order. On a refresh the locations of the current configuration
// come first, with cookie and refresh flag, and the controller's records follow as plain requests:
// two locations and three records give five candidates. Duplicates are kept, so a host can be
// tried as a refresh and then without the cookie. False leaves `out` empty and the reason in
// `code`.
bool Impl::buildCandidates(const std::set<std::string>& serviceNames, bool refresh, bool fromRefreshTask,
                           std::vector<EdgeConfigParams>& out, Result::Result& code) {
    out.clear();
    if (onHold_.load()) {
        DLOG_DEBUG(kLog,
                   "Current State of GlobalEdgeState is onHold - checkEdgeConfigRequestParams will return false.");
        code = Result::EDGE_CONNECTIVITY_UNAVAILABLE;
        return false;
    }
    const std::shared_ptr<Credentials> credentials = getEdgeCredentials();
    if (!credentialsComplete(credentials)) {
        DLOG_WARNING(kLog, "Credentials are not available!");
        code = Result::CREDENTIALS_NOT_SET;
        return false;
    }
    struct Location {
        std::string host;
        unsigned int port;
        bool refresh;
    };
    std::vector<Location> locations;
    std::string domain;
    common::Cookie cookie;
    {
        // Domain, cookie and locations are copied under one lock so that they belong together.
        // Both callers already hold this mutex, so the code relies on its being re-entrant.
        ScopedLock lock(edgeConfigMutex_);
        domain = edgeDomain_;
        cookie = xAuthCookie_;
        if (refresh && edgeConfigAvailable_) {
            for (const EdgeServiceLocation& l : edgeConfig_.getHttpEdgeService().locations) {
                locations.push_back({l.address, l.tlsPort, true});
            }
        }
    }
    const std::shared_ptr<EdgeDetectionController> controller = getEdgeDetectionController();
    if (controller) {
        for (const EdgeServiceRecordData& record : controller->getEdgeServiceRecordData()) {
            locations.push_back({record.host, record.port, false});
        }
    }
    const std::vector<std::string> names(serviceNames.begin(), serviceNames.end());
    for (const Location& l : locations) {
        // A bad record is passed over instead of failing the request; the caller gets an error
        // when no candidate is left.
        if (l.host.empty() || l.port == 0) {
            DLOG_WARNING(kLog, "Invalid EdgeServiceLocation, host: " << l.host << ", port: " << l.port);
            continue;
        }
        EdgeConfigParams p;
        p.host = l.host;
        p.port = l.port;
        p.username = credentials->username;
        p.password = credentials->password;
        p.token = credentials->token;
        p.domain = domain;
        p.serviceNames = names;
        p.refresh = l.refresh;
        if (l.refresh) p.cookie = cookie;
        p.fromRefreshTask = fromRefreshTask;
        DLOG_DEBUG(kLog, "get_edge_" << (l.refresh ? "refresh" : "config") << " request queued with host:" << l.host
                                     << " and domain:" << domain);
        out.push_back(std::move(p));
    }
    if (out.empty()) {
        DLOG_INFO(kLog, "The edge configuration request parameters are invalid");
        code = Result::EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE;
        return false;
    }
    return true;
}

// Results are judged at the top of the next turn, success before the end of the list, so an
// accepted last candidate still counts. Take three hosts: the first is marked failed, the second
// refuses the connection, the third answers. The first is skipped, the second sets INTERNAL_ERROR
// and is recorded, and the third is returned as SUCCESS on the fourth turn. If all are skipped,
// the initial INTERNAL_ERROR stands.
Result Impl::runServerLoop(std::vector<EdgeConfigParams> candidates) {
    Result::Result overall = Result::INTERNAL_ERROR;
    EdgeConfig working;
    std::string answer;
    bool fresh = false;
    for (std::size_t i = 0;; ++i) {
        if (overall == Result::SUCCESS) {
            // Still has the value from the accepted candidate: true if its server was asked, false
            // if a remembered configuration was used, which is returned without a notification.
            if (fresh)
                pool()->enqueue(std::make_shared<NotifyObserversEdgeConfigIsAvailable>(shared_from_this()), false,
                                false);
            return Result(working, Result::SUCCESS);
        }
        // Refused credentials and a rate limit are taken to apply to the other servers too, so
        // both end the loop. Other errors, SERVICE_NAME_UNAVAILABLE among them, move on to the
        // next candidate.
        if (overall == Result::EDGE_AUTHENTICATION_FAILED || overall == Result::TOO_MANY_REQUESTS ||
            i >= candidates.size()) {
            DLOG_WARNING(kLog, "Failed to retrieve EdgeConfig with error:" << overall);
            return Result(overall);
        }
        EdgeConfigParams p = candidates[i];
        const bool last = i + 1 == candidates.size();
        // A refresh starts from the current configuration and a plain request from an empty one,
        // so nothing from a previous candidate is left in `working`.
        const auto resetWorking = [&] {
            if (p.refresh) {
                ScopedLock lock(edgeConfigMutex_);
                DLOG_DEBUG(kLog, "Acquired lock (edgeConfigMutex_)");
                working = edgeConfig_;
                DLOG_DEBUG(kLog, "Released lock (edgeConfigMutex_)");
            } else {
                working = EdgeConfig();
            }
            answer.clear();
        };
        resetWorking();

        DLOG_DEBUG(kLog, "waiting on serverAttemptMutex");
        // The gate may be held by another loop whose request waits on a
        // certificate prompt; give up after a bound instead of waiting for it.
        if (!serverAttemptGate_.acquireFor(std::chrono::milliseconds(serverAttemptWaitMs_.load()))) {
            DLOG_ERROR(kLog, "Timed out waiting on serverAttemptMutex, another edge server attempt is still running");
            DLOG_WARNING(kLog, "Failed to retrieve EdgeConfig with error:" << Result::INTERNAL_ERROR);
            return Result(Result::INTERNAL_ERROR);
        }
        EdgeConfigRequest::Result r = EdgeConfigRequest::INTERNAL_ERROR;
        bool skipped = false;
        {
            // Releases the gate at the end of this block, before acceptConfiguration(). A refresh
            // waits for the gate while holding edgeConfigMutex_; a loop that kept the gate while
            // waiting for that mutex would leave the two waiting on each other until one timed
            // out.
            struct GateRelease {
                AttemptGate& gate;
                ~GateRelease() { gate.release(); }
                GateRelease(const GateRelease&) = delete;
                GateRelease& operator=(const GateRelease&) = delete;
            } release{serverAttemptGate_};

            const std::shared_ptr<RecentlyUsedServers> servers = recentlyUsedServers();
            // Built before attemptServer() shortens p.username, so that it can match the full name
            // stored in failedCredentials_ below.
            const Credentials candidateCredentials(p.username, p.password, p.token);
            bool blocked = false;
            if (servers->isRecentlyFailed(p.host)) {
                DLOG_INFO(kLog, "skipping recently failed host : " << p.host);
                skipped = true;
            } else {
                FastScopedLock lock(failedCredentialsMutex_);
                blocked = failedCredentials_ && failedCredentials_->isSameCredentials(candidateCredentials);
            }
            if (skipped) {
                // falls through to the next candidate, the overall result unchanged
            } else if (blocked) {
                DLOG_INFO(kLog,
                          "Credentials have failed to authenticate with Edge Server previously. get_edge_config "
                          "request will not be sent.");
                r = EdgeConfigRequest::AUTHENTICATION_FAILED;
                fresh = false;
            } else if (!p.fromRefreshTask && servers->isRecentlySucceeded(p.host)) {
                // A refresh exists to obtain a new cookie: the remembered
                // configuration carries the old one, and answering with it
                // would let a short-lived session lapse without a new timer.
                working = servers->getEdgeConfig(p.host);
                r = EdgeConfigRequest::SUCCESS;
                fresh = false;
            } else {
                r = attemptServer(p, working, answer);
                fresh = true;
            }

            if (skipped) {
                fresh = false;
            } else if (isSkippableFailure(r)) {
                // Were the last host recorded too, the next request could find the whole list
                // blocked and fail without trying anything.
                if (last) {
                    DLOG_INFO(kLog, "server " << p.host
                                              << " failed, but is the last server on the list, so will not be added "
                                                 "to the failed list");
                } else {
                    servers->addFailedServer(p.host, r);
                }
            } else if (r == EdgeConfigRequest::AUTHENTICATION_FAILED && !p.refresh) {
                FastScopedLock lock(failedCredentialsMutex_);
                // Takes the name from candidates[i], since attemptServer() may have changed
                // p.username. A refusal during a refresh request does not block the credentials.
                failedCredentials_ = std::make_shared<Credentials>(candidates[i].username, p.password, p.token);
            } else if (r == EdgeConfigRequest::SUCCESS) {
                dropFailedCredentials();
                if (fresh && !servers->addSuccessfulServer(p.host, working, answer)) {
                    DLOG_DEBUG(kLog, "The edge configuration cache file was not replaced");
                }
            }
        }
        // Leaves `overall` alone, so the error of an earlier candidate is what the caller sees if
        // no later one is tried.
        if (skipped) continue;

        if (r == EdgeConfigRequest::SUCCESS) {
            if (fresh) notifyEdgeCredentials(p.username, p.password, true);
            // A successful request is not yet the end of the loop: a configuration that lacks a
            // requested service or a usable cookie sends it on to the next candidate.
            overall = acceptConfiguration(working, p);
            continue;
        }
        overall = mapRequestResult(r);
        if (overall == Result::EDGE_AUTHENTICATION_FAILED) {
            notifyEdgeCredentials(candidates[i].username, p.password, false);
            DLOG_ERROR(kLog, "Edge Authentication has failed, will not attempt to failover to other servers");
        } else if (overall == Result::TOO_MANY_REQUESTS) {
            DLOG_ERROR(kLog, "Edge Rate Limit hit, will not attempt to failover to other servers");
        } else {
            DLOG_WARNING(kLog, "Warning, request failed with error: [" << overall << "]. Attempting to failover.");
        }
    }
}

// Sends the short user name first and, if that is refused and differs from the name given, the
// whole name, so one candidate can cost two exchanges. `params` is changed in place: on return its
// username is the form last tried, which the caller reports as verified on success.
EdgeConfigRequest::Result Impl::attemptServer(EdgeConfigParams& params, EdgeConfig& config, std::string& answer) {
    DLOG_INFO(kLog, "Attempting request with host name:" << params.host << ", port:" << params.port);
    const std::string whole = params.username;
    params.username = shortUserName(whole);
    const std::shared_ptr<EdgeConfigRequest> request = configRequest();
    if (!request) return EdgeConfigRequest::INTERNAL_ERROR;
    EdgeConfigRequest::Result r = request->execute(params, config, answer);
    if (r == EdgeConfigRequest::AUTHENTICATION_FAILED && whole != params.username) {
        DLOG_INFO(kLog, "Authentication Failed, trying longer form of credentials");
        params.username = whole;
        if (params.refresh) {
            ScopedLock lock(edgeConfigMutex_);
            config = edgeConfig_;
        } else {
            config = EdgeConfig();
        }
        answer.clear();
        r = request->execute(params, config, answer);
    }
    return r;
}

// Makes a received configuration the current one and arms its refresh. INTERNAL_ERROR means it
// cannot be used. SERVICE_NAME_UNAVAILABLE is different: the configuration stays stored and
// available while the loop tries further servers, and the next one accepted replaces it.
Result::Result Impl::acceptConfiguration(const EdgeConfig& config, const EdgeConfigParams& params) {
    if (!lockEdgeConfig("acceptConfiguration")) return Result::INTERNAL_ERROR;
    AdoptedLock lock(edgeConfigMutex_);
    DLOG_DEBUG(kLog, "Acquired scoped lock (edgeConfigMutex_)");
    if (edgeConfigAvailable_ && edgeConfig_ == config) {
        DLOG_DEBUG(kLog, "EdgeConfig already handled");
        return Result::SUCCESS;
    }
    edgeConfig_ = config;
    edgeConfigAvailable_ = true;
    edgeServerHost_ = params.host;
    edgeServerPort_ = params.port;
    edgeUsername_ = shortUserName(params.username);
    retrievedServiceNames_.clear();
    for (const OnPremService& service : config.getOnPremServices()) retrievedServiceNames_.insert(service.name);

    Result::Result result = Result::SUCCESS;
    for (const std::string& name : params.serviceNames) {
        if (retrievedServiceNames_.count(name) == 0) {
            DLOG_WARNING(kLog, "Edge configuration Service Name unavailable. Attempting to Failover.");
            result = Result::SERVICE_NAME_UNAVAILABLE;
            break;
        }
    }
    // A token request does not look for the X-Auth cookie. A timer left from an earlier cookie
    // session is retired and no new one is armed.
    if (!params.token.empty()) {
        if (currentTimer()) refreshTimerCleanUp(params.fromRefreshTask);
        return result;
    }
    // Cleared first so that a configuration without an X-Auth cookie does not go on with the
    // previous one. If several cookies match, the last is kept.
    xAuthCookie_ = common::Cookie();
    for (const common::Cookie& cookie : config.getCookies()) {
        if (cookie.getName() == kXAuthCookieName) {
            DLOG_DEBUG(kLog, "X-Auth Cookie found. Expiration : " << cookie.getExpirationDate()
                                                                  << " Domain: " << cookie.getDomain());
            xAuthCookie_ = cookie;
        }
    }
    if (xAuthCookie_.getExpirationDate() < 1) {
        DLOG_WARNING(kLog, "XAuth Cookie expiration time is invalid or not available. Attempting to Failover.");
        edgeConfigAvailable_ = false;
        return Result::INTERNAL_ERROR;
    }
    // The old timer is dealt with before the new one is armed, so that two timers do not both
    // start a refresh.
    refreshTimerCleanUp(params.fromRefreshTask);
    std::shared_ptr<EdgeRefreshTimer> timer = buildRefreshTimer(xAuthCookie_.getExpirationDate());
    if (!timer) {
        DLOG_ERROR(kLog, "Internal Error: Failed to set EdgeRefreshTimer. Attempting to Failover.");
        edgeConfigAvailable_ = false;
        return Result::INTERNAL_ERROR;
    }
    std::shared_ptr<EdgeRefreshTimer> replaced;
    {
        ScopedLock pointers(pointersMutex_);
        replaced = std::move(edgeRefreshTimer_);
        edgeRefreshTimer_ = std::move(timer);
    }
    // `replaced` (killed above, or kept as the old timer) is released here,
    // outside pointersMutex_.
    return result;
}

// Retires the current timer. Without force it is killed. With force the call comes from a refresh
// task, which runs after the killable flag was cleared, so the timer is parked in
// oldEdgeRefreshTimer_ to outlive the running task, and the one parked before it is released.
// edgeRefreshTimer_ itself is unchanged here.
void Impl::refreshTimerCleanUp(bool force) {
    std::shared_ptr<EdgeRefreshTimer> previous;
    std::shared_ptr<EdgeRefreshTimer> toKill;
    {
        ScopedLock lock(pointersMutex_);
        if (!edgeRefreshTimer_ || force) {
            DLOG_DEBUG(kLog, "Overwriting the oldEdgeRefreshTimer_. It will be destroyed");
            // A timer whose own task is running is kept alive here.
            previous = std::move(oldEdgeRefreshTimer_);
            oldEdgeRefreshTimer_ = edgeRefreshTimer_;
        } else {
            DLOG_DEBUG(kLog, "Killing the refresh timer. A new one will be created");
            toKill = edgeRefreshTimer_;
        }
    }
    if (toKill) toKill->kill();
}

// `expiry` is in wall-clock seconds, and one equal to the current second counts as expired. Null
// means that no timer is running, because the cookie has lapsed or arming failed; the caller then
// gives the configuration up.
std::shared_ptr<Impl::EdgeRefreshTimer> Impl::buildRefreshTimer(std::int32_t expiry) {
    const time_t current = now();
    if (static_cast<time_t>(expiry) <= current) {
        DLOG_ERROR(kLog,
                   "Cookie expiration date: " << expiry << " <= current date: " << current << ", no timer will be set");
        return nullptr;
    }
    const long delay = computeRefreshDelay(static_cast<long>(expiry - current), refreshRate().load());
    auto timer = std::make_shared<EdgeRefreshTimer>(weak_from_this());
    DLOG_INFO(kLog, "About to set the EdgeRefreshTimer to be " << delay << " seconds");
    if (!timer->arm(delay)) return nullptr;
    return timer;
}

// Runs on the pool after the timer fires or on a background wakeup. Nobody waits for a result:
// success arms the next timer through acceptConfiguration(), and failure marks the configuration
// unavailable so that the next caller asks anew.
void Impl::refreshEdgeConfiguration() {
    checkVisibility();
    {
        ScopedLock lock(visibilityMutex_);
        DLOG_DEBUG(kLog, "Acquired scoped lock (visibilityMutex_)");
        // Leaving here arms no new timer. A later request finds the fire time passed in
        // isEdgeConfigValid() and fetches a new configuration.
        if (internalVisibility_) {
            DLOG_INFO(kLog, "internal visibility available, will not do an edge refresh");
            return;
        }
        if (!edgeVisibility_.isVisible()) {
            DLOG_INFO(kLog, "no edge visibility, will not do an edge refresh");
            return;
        }
    }
    // Held for the whole refresh, HTTP exchange included (see the header on
    // certificate prompts).
    ScopedLock lock(edgeConfigMutex_);
    DLOG_DEBUG(kLog, "Acquired scoped lock (edgeConfigMutex_)");
    bool refresh = true;
    // An expired cookie cannot be refreshed, so the candidates become plain requests without it.
    // This happens when the refresh runs late.
    if (static_cast<time_t>(xAuthCookie_.getExpirationDate()) <= now()) {
        DLOG_INFO(kLog, "XAuth Cookie has already expired, will do a get_edge_config instead of a refresh");
        refresh = false;
    }
    std::vector<EdgeConfigParams> candidates;
    Result::Result code = Result::EDGE_CONNECTIVITY_UNAVAILABLE;
    Result::Result outcome = Result::INTERNAL_ERROR;
    if (!buildCandidates(requestedServices_, refresh, true, candidates, code)) {
        DLOG_WARNING(kLog, "The edge configuration request parameters are invalid");
        outcome = code;
    } else {
        // The loop takes edgeConfigMutex_ again to accept what it gets;
        // changes left for this refresh wait until it ends.
        refreshRunning_ = true;
        // The flag must not stay up after an exception: lockEdgeConfig() would then go on leaving
        // deferred changes unapplied.
        try {
            outcome = runServerLoop(std::move(candidates)).result;
        } catch (...) {
            refreshRunning_ = false;
            throw;
        }
        refreshRunning_ = false;
    }
    // removeEdgeConfigLocked() raises abortRefresh_ when it finds no timer to kill. A
    // configuration stored after that is removed again, and the flag is cleared below so that it
    // counts for one refresh.
    if (outcome == Result::SUCCESS && abortRefresh_.load()) {
        DLOG_INFO(kLog, "Abort flag set on timer before configuration refreshed, removing Edge Config");
        removeEdgeConfigLocked();
    }
    abortRefresh_.store(false);
    // This configuration was stored and just lacks a requested service, so it is kept; other
    // failures withdraw it.
    if (outcome == Result::SERVICE_NAME_UNAVAILABLE) {
        DLOG_WARNING(kLog, "Edge Cookie refreshed with result: SERVICE_NAME_UNAVAILABLE.");
    } else if (outcome != Result::SUCCESS) {
        edgeConfigAvailable_ = false;
        edgeServerHost_.clear();
        retrievedServiceNames_.clear();
        DLOG_WARNING(kLog, "Edge Cookie refresh failed with error: " << outcome);
    }
    // What the callers that could not wait for this refresh left to it.
    applyDeferredLocked();
}

void Impl::removeEdgeConfig() {
    if (!lockEdgeConfig("removeEdgeConfig")) {
        deferRemoval();
        return;
    }
    AdoptedLock lock(edgeConfigMutex_);
    DLOG_DEBUG(kLog, "Acquired lock (edgeConfigMutex_)");
    removeEdgeConfigLocked();
}

// The caller holds edgeConfigMutex_. Remembered successful servers go as well, or the next request
// could be answered with the configuration removed here. The timer is killed so that it does not
// fetch a new one; without a timer, abortRefresh_ carries that message to a refresh.
void Impl::removeEdgeConfigLocked() {
    edgeConfigAvailable_ = false;
    edgeServerHost_.clear();
    edgeServerPort_ = 0;
    retrievedServiceNames_.clear();
    requestedServices_.clear();
    recentlyUsedServers()->clearSuccessfulServers();
    edgeConfig_ = EdgeConfig();
    xAuthCookie_ = common::Cookie();
    const std::shared_ptr<EdgeRefreshTimer> timer = currentTimer();
    if (timer) {
        DLOG_INFO(kLog, "Killing the actual EdgeRefreshTimer");
        timer->kill();
    } else {
        DLOG_INFO(kLog, "Abort flag set on timer");
        abortRefresh_.store(true);
    }
}

// Ends the session locally first and then tells the server. What the request needs is copied
// before the configuration is dropped, and the exchange runs without edgeConfigMutex_, so it does
// not hold up other callers. A failure after the removal does not bring the configuration back.
GlobalEdgeState::TerminateEdgeSessionResult::Result Impl::terminateEdgeSession() {
    using T = TerminateEdgeSessionResult;
    DLOG_DEBUG(kLog, "resetting any previously failed credentials.");
    dropFailedCredentials();
    recentlyUsedServers()->clearAll();
    common::Cookie cookie;
    std::string host;
    unsigned int port = 0;
    std::string domain;
    {
        if (!lockEdgeConfig("terminateEdgeSession")) {
            // Nothing is sent; the configuration is dropped once the lock
            // comes free.
            deferRemoval();
            return T::UNKNOWN_ERROR;
        }
        AdoptedLock lock(edgeConfigMutex_);
        if (!edgeConfigAvailable_) {
            DLOG_INFO(kLog, "EdgeConfig Unavailable.");
            return static_cast<T::Result>(3);
        }
        cookie = xAuthCookie_;
        host = edgeServerHost_;
        port = edgeServerPort_;
        domain = edgeDomain_;
        removeEdgeConfigLocked();
    }
    if (!isEdgeConnectivityAvailable()) {
        DLOG_WARNING(kLog, "Edge Connectivity Unavailable");
        return T::EDGE_CONNECTIVITY_UNAVAILABLE;
    }
    if (cookie.getExpirationDate() < 1) return T::EDGE_CONNECTIVITY_UNAVAILABLE;
    const std::shared_ptr<Credentials> credentials = getEdgeCredentials();
    if (!credentials) {
        DLOG_ERROR(kLog, "Credentials Error");
        return T::UNKNOWN_ERROR;
    }
    if (credentials->token.empty() && (credentials->username.empty() || credentials->password.empty())) {
        DLOG_ERROR(kLog, "Empty credentials");
        return T::INVALID_CREDENTIALS;
    }
    EdgeConfigParams params;
    params.host = host;
    params.port = port;
    params.domain = domain;
    params.cookie = cookie;
    params.username = credentials->username;
    params.password = credentials->password;
    params.token = credentials->token;
    // Sent as a refresh of the copied session; ttlZero, which no other method here sets, tells it
    // from an ordinary refresh.
    params.refresh = true;
    params.ttlZero = true;
    EdgeConfig config;
    std::string answer;
    const std::shared_ptr<EdgeConfigRequest> request = configRequest();
    const EdgeConfigRequest::Result r =
        request ? request->execute(params, config, answer) : EdgeConfigRequest::INTERNAL_ERROR;
    if (r == EdgeConfigRequest::SUCCESS) return T::SUCCESS;
    DLOG_ERROR(kLog, "Error in terminating edge session. Result: " << r);
    return T::UNKNOWN_ERROR;
}

// Follows the rule of runServerLoop(): the last server in the controller's list is not marked, so
// one stays available to try. With records A, B and C, a failure of B is recorded and one of C is
// just logged.
void Impl::addRecentlyFailedServer(const std::string& host, EdgeConfigRequest::Result code) {
    const std::shared_ptr<EdgeDetectionController> controller = getEdgeDetectionController();
    const std::vector<EdgeServiceRecordData> records =
        controller ? controller->getEdgeServiceRecordData() : std::vector<EdgeServiceRecordData>();
    if (records.empty()) {
        DLOG_ERROR(kLog, "unexpected condition, the existing list of edge servers is empty");
        return;
    }
    if (records.back().host == host) {
        DLOG_INFO(kLog,
                  "server has failed but is the last server on the list so will not be added to the list of recently "
                  "failed servers");
        return;
    }
    recentlyUsedServers()->addFailedServer(host, code);
}

// False also when edgeConfigMutex_ could not be had in time, for instance during a long refresh,
// so it does not prove that nothing is stored. Taking the lock may apply deferred changes before
// the flag is read.
bool Impl::isEdgeConfigAvailable() {
    if (!lockEdgeConfig("isEdgeConfigAvailable")) return false;
    AdoptedLock lock(edgeConfigMutex_);
    return edgeConfigAvailable_;
}

void Impl::setCachedEdgeConfig(const EdgeConfig& config) { recentlyUsedServers()->setCachedEdgeConfig(config); }

}  // namespace edge
}  // namespace draxel
