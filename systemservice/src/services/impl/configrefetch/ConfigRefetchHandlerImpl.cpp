/*
 * Refetches the service configuration when something suggests that it may have changed: a timer, a
 * network change, a verified credential or a client's request. A life cycle change to SIGNINGIN
 * starts the event sources. An event reaches onRefetchConfigEvent as a label, moves to the
 * services dispatcher if needed, and is filtered, recorded and turned into a discovery run. The
 * discovery callbacks then compare the server's sign-in capabilities with those noted before, and
 * either queue a sign-out or let the registered callbacks be told. The last accepted label and its
 * time are shared under mutex_ and link these steps.
 */
#include "configrefetch/ConfigRefetchHandlerImpl.h"

#include <chrono>
#include <exception>
#include <utility>

#include "LifeCycleImpl.h"
#include "ServiceEventImpl.h"
#include "configrefetch/LoggedInRefetchConfigEventProducer.h"
#include "configrefetch/LongRunningTimer.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "systemservice/ConfigRefetchHandlerNotifiersImpl.h"
#include "systemservice/DiscoveryHandler.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStore.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("config-refetch");

constexpr std::uint32_t kSystemServiceId = 1000;
constexpr std::uint32_t kPrimaryChangedCode = 100;
constexpr std::uint32_t kAuthenticationFailureCode = 1002;
constexpr const char kOnRefetchConfigEventTask[] = "ConfigRefetchHandlerImpl::onRefetchConfigEvent";
constexpr const char kSignOutTask[] = "ConfigRefetchHandlerImpl::triggerSignoutAndDisableFastLogin";
constexpr const char kFireTask[] = "ConfigRefetchHandlerImpl::fireConfigRefetchEvent";

// The network event reporter's names of the two network labels.
constexpr const char kReporterIpInterfaceChanged[] = "hintHostOsIpInterfaceChanged";

// Hands the reporter's network events to the handler (weakly held on both
// sides: the reporter's observer holds this relay weakly, the handler holds
// the relay). Called on the reporter's notification thread.
class NetworkEventRelay : public draxel::netutils::NetworkEventCallback {
public:
    // The handler owns this relay, so an owning pointer back would keep both alive for good.
    explicit NetworkEventRelay(std::weak_ptr<ConfigRefetchHandlerImpl> handler) : handler_(std::move(handler)) {}
    void onNetworkEvent(const std::string& eventName) override {
        // Translates the reporter's name into the label used here. One of the two names is the
        // same on both sides, the other differs; an event with any other name is dropped without a
        // log line.
        const char* label = nullptr;
        if (eventName == ConfigRefetchEventLabel::kNetworkInterfaceMightHaveDropped) {
            label = ConfigRefetchEventLabel::kNetworkInterfaceMightHaveDropped;
        } else if (eventName == kReporterIpInterfaceChanged) {
            label = ConfigRefetchEventLabel::kIpInterfaceChanged;
        }
        if (label == nullptr) return;
        // The locked pointer keeps the handler alive for the length of the call, even if its last
        // other owner lets go on another thread.
        if (auto handler = handler_.lock()) handler->onRefetchConfigEvent(label);
    }

private:
    std::weak_ptr<ConfigRefetchHandlerImpl> handler_;
};

}  // namespace

// Creates the timer and the event producer around one shared time source, then leaves the rest to
// the overload below. The time pointer is copied into each helper and moved only in the last call.
std::shared_ptr<ConfigRefetchHandlerImpl> ConfigRefetchHandlerImpl::build(
    const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<DiscoveryHandler> discoveryHandler,
    std::shared_ptr<LifeCycle> lifeCycle, std::shared_ptr<CredentialsProvider> credentialsProvider,
    std::shared_ptr<ServiceEventManager> eventManager, std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
    std::shared_ptr<draxel::TimeSource> time) {
    auto configuration = std::make_shared<ConfigurationServiceProviderImpl>();
    auto longRunningTimer = LongRunningTimer::build(configuration, time);
    auto producer = LoggedInRefetchConfigEventProducer::build(
        factory, std::make_shared<draxel::common::BackgroundTimer>(time), time);
    return build(factory, std::move(discoveryHandler), std::move(lifeCycle), std::move(credentialsProvider),
                 std::move(eventManager), std::move(store), std::move(longRunningTimer), std::move(producer),
                 std::move(time));
}

std::shared_ptr<ConfigRefetchHandlerImpl> ConfigRefetchHandlerImpl::build(
    const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<DiscoveryHandler> discoveryHandler,
    std::shared_ptr<LifeCycle> lifeCycle, std::shared_ptr<CredentialsProvider> credentialsProvider,
    std::shared_ptr<ServiceEventManager> eventManager, std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
    std::shared_ptr<LongRunningTimer> longRunningTimer, std::shared_ptr<LoggedInRefetchConfigEventProducer> producer,
    std::shared_ptr<draxel::TimeSource> time) {
    // The object must be owned by a shared_ptr before the two connecting calls:
    // registerForNetworkEvents uses weak_from_this, which would still be empty inside the
    // constructor. Code that creates the handler without build has to make both calls itself.
    auto handler = std::make_shared<ConfigRefetchHandlerImpl>(
        factory, std::move(discoveryHandler), std::move(lifeCycle), std::move(longRunningTimer), std::move(producer),
        std::move(credentialsProvider), std::move(eventManager), std::move(store), std::move(time));
    handler->connectToLifeCycle();
    handler->registerForNetworkEvents();
    return handler;
}

// The cast to LifeCycleImpl reads the member lifeCycle_, as the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so lifeCycle_ must stay
// declared before lifeCycleImpl_. The cast gives null for another LifeCycle implementation, which
// triggerSignoutAndDisableFastLogin checks.
ConfigRefetchHandlerImpl::ConfigRefetchHandlerImpl(
    const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<DiscoveryHandler> discoveryHandler,
    std::shared_ptr<LifeCycle> lifeCycle, std::shared_ptr<LongRunningTimer> longRunningTimer,
    std::shared_ptr<LoggedInRefetchConfigEventProducer> producer,
    std::shared_ptr<CredentialsProvider> credentialsProvider, std::shared_ptr<ServiceEventManager> eventManager,
    std::shared_ptr<SingleSignOnAuthenticationInfoStore> store, std::shared_ptr<draxel::TimeSource> time)
    : UnifiedBusinessObjectImpl(factory, className),
      discoveryHandler_(std::move(discoveryHandler)),
      lifeCycle_(std::move(lifeCycle)),
      lifeCycleImpl_(std::dynamic_pointer_cast<LifeCycleImpl>(lifeCycle_)),
      longRunningTimer_(std::move(longRunningTimer)),
      loggedInProducer_(std::move(producer)),
      credentialsProvider_(std::move(credentialsProvider)),
      eventManager_(std::move(eventManager)),
      time_(std::move(time)),
      ssoStore_(std::move(store)) {
    // Done here and not in start, so the producer follows the life cycle from the beginning.
    // ignoreEvent later asks the producer whether the user is signed in.
    if (loggedInProducer_ && lifeCycle_) loggedInProducer_->watchLifeCycle(lifeCycle_);
}

void ConfigRefetchHandlerImpl::connectToLifeCycle() {
    // Each link of this chain may be null. Without a notifier the handler still exists and accepts
    // events, but no life cycle change reaches it.
    auto notifiers = lifeCycle_ ? lifeCycle_->getLifeCycleNotifiers() : nullptr;
    auto notifier = notifiers ? notifiers->getStateNotifier() : nullptr;
    if (!notifier) {
        DLOG_WARNING(kLog, "No LifeCycle state notifier: the refetch is never started");
        return;
    }
    // Reaches the handler weakly: one that is gone is not called.
    stateConnection_ = notifier->connect(
        draxel::safeTask(this, [](ConfigRefetchHandlerImpl& handler) { handler.onLifeCycleStateChanged(); }));
}

ConfigRefetchHandlerImpl::~ConfigRefetchHandlerImpl() = default;

// --- business object ---------------------------------------------------------------

void ConfigRefetchHandlerImpl::addObserver(std::weak_ptr<ConfigRefetchHandlerObserver> observer) {
    // An observer that has already expired is passed on as an empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ConfigRefetchHandlerImpl::removeObserver(std::weak_ptr<ConfigRefetchHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<ConfigRefetchHandlerNotifiers> ConfigRefetchHandlerImpl::getConfigRefetchHandlerNotifiers() {
    // The notifiers must be initialised before they are read. The cast gives null if the object
    // held is of another type.
    initNotifiers();
    return std::dynamic_pointer_cast<ConfigRefetchHandlerNotifiers>(notifiers());
}

void ConfigRefetchHandlerImpl::RegisterConfigRefetchCallback(std::shared_ptr<ConfigRefetchCallback> callback) {
    EnsureUpdateAccess(true);
    if (!callback) {
        DLOG_WARNING(kLog, "Requested the registration of an empty ConfigRefetchCallback pointer");
        return;
    }
    // Drops every earlier entry of this callback before it is appended, so registering twice still
    // leads to one call per event.
    while (callbacks_.remove(callback)) {
    }
    callbacks_.append(callback);
    DLOG_DEBUG(kLog, "Registered a new ConfigRefetchCallback");
}

void ConfigRefetchHandlerImpl::UnregisterConfigRefetchCallback(std::shared_ptr<ConfigRefetchCallback> callback) {
    EnsureUpdateAccess(true);
    DLOG_DEBUG(kLog, "Removing registration of a ConfigRefetchCallback");
    if (!callback) return;
    while (callbacks_.remove(callback)) {
    }
}

void ConfigRefetchHandlerImpl::TriggerConfigRefetch() {
    EnsureUpdateAccess(true);
    // A client's request gets no priority: it passes the same filters as other events and may be
    // dropped as too soon or because nobody is signed in.
    onRefetchConfigEvent(ConfigRefetchEventLabel::kClientInitiated);
}

std::string ConfigRefetchHandlerImpl::getLastEventLabel() const {
    // Returns a copy made under the lock, so the caller's text cannot change when a new event is
    // accepted.
    draxel::ScopedLock lock(mutex_);
    return lastEventLabel_;
}

// --- life cycle ------------------------------------------------------------------------

void ConfigRefetchHandlerImpl::onLifeCycleStateChanged() {
    // The state is read when the notification is handled, so quick changes are judged by the state
    // current at that moment. States other than the two below change nothing.
    const auto state = lifeCycle_->getState();
    if (state == LifeCycleStateEnum::SIGNINGIN) {
        // Sign-out events are held back from here until a discovery outcome calls
        // unsuppressSignOutEvent.
        if (eventManager_) eventManager_->suppressSignOutEvent();
        start();
    } else if (state == LifeCycleStateEnum::SIGNEDOUT) {
        // Clearing the flag lets the next SIGNINGIN pass the check at the top of start. The
        // long-running timer is not stopped here; an event it raises while signed out is refused
        // by the sign-in check in ignoreEvent.
        started_ = false;
        // The next sign-in starts it again only if fast login is on then.
        if (loggedInProducer_) loggedInProducer_->stop();
        stopListeningToCredentialVerifiedChange();
    }
}

bool ConfigRefetchHandlerImpl::start() {
    if (started_) {
        DLOG_INFO(kLog, "ConfigRefetchHandlerImpl already started: ignoring call to start.");
        return true;
    }
    auto self = shared_from_this();
    // A missing timer counts as a failed start, but the producer below still gets its turn.
    bool result = longRunningTimer_ && longRunningTimer_->start(self);
    if (credentialsProvider_ && credentialsProvider_->getFastLoginEnabled()) {
        // The producer's start stands on the left of && on purpose: with the operands swapped, a
        // failed timer would keep the producer from being started at all.
        result = (loggedInProducer_ && loggedInProducer_->start(self)) && result;
    }
    // Set even when a source failed. A further call then returns true without a new attempt, until
    // SIGNEDOUT clears the flag.
    started_ = true;
    if (!result) DLOG_WARNING(kLog, "Not all Event Providers started successfully.");
    return result;
}

// --- events ----------------------------------------------------------------------------

void ConfigRefetchHandlerImpl::onRefetchConfigEvent(const std::string& label) {
    // Entry point for all event sources, which may call from different threads. A caller without
    // update access has its event queued, a caller with it is served at once, so processEvent runs
    // under the dispatcher's update access either way.
    auto dispatcher = getFactory() ? getFactory()->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_WARNING(kLog, "IgnoreEvent '" << label << "'. No services dispatcher");
        return;
    }
    if (!dispatcher->checkForUpdateAccess()) {
        // The label is captured by value because the caller's string may be gone when the task
        // runs.
        dispatcher->enqueue(
            draxel::safeTask(this, [label](ConfigRefetchHandlerImpl& handler) { handler.processEvent(label); }),
            kOnRefetchConfigEventTask);
        return;
    }
    processEvent(label);
}

bool ConfigRefetchHandlerImpl::ignoreEvent(const std::string& label) {
    // The filters are the label, the spacing and the sign-in state. None of them records the
    // event, so a refused one does not lengthen the wait: with a spacing S and an event accepted
    // at 0, one at S/2 is refused and one at exactly S passes this check.
    if (!ConfigRefetchEventLabel::isValid(label)) {
        DLOG_WARNING(kLog, "IgnoreEvent '" << label << "'. Invalid event label");
        return true;
    }
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(draxel::steadyNow(time_.get()).time_since_epoch()).count();
    {
        draxel::ScopedLock lock(mutex_);
        // No accepted event yet (empty label): nothing is too soon.
        if (!lastEventLabel_.empty() && now - lastEventTimeNs_ < kMinimumEventSpacingNs) {
            // The stored time is in nanoseconds and is divided down to milliseconds for the log,
            // so 2500000000 is shown as 2500.
            DLOG_INFO(kLog, "IgnoreEvent '" << label << "'. Too Soon since last event : last event '" << lastEventLabel_
                                            << "' at timestamp " << lastEventTimeNs_ / 1000000);
            return true;
        }
    }
    // Without a producer the sign-in state is unknown and counts as not signed in.
    if (!loggedInProducer_ || !loggedInProducer_->isSignedInLifeCycleState()) {
        DLOG_INFO(kLog, "IgnoreEvent '" << label << "'. User is not logged in");
        return true;
    }
    return false;
}

void ConfigRefetchHandlerImpl::processEvent(const std::string& label) {
    DLOG_INFO(kLog, "Processing event: '" << label << "'");
    if (ignoreEvent(label)) return;
    {
        draxel::ScopedLock lock(mutex_);
        // Recorded before the work starts, so the event counts for the spacing even if it ends in
        // a sign-out or finds no discovery handler. OnDiscoveryFinished reads this label back to
        // decide whom to tell.
        lastEventLabel_ = label;
        lastEventTimeNs_ =
            std::chrono::duration_cast<std::chrono::nanoseconds>(draxel::steadyNow(time_.get()).time_since_epoch())
                .count();
    }
    if (credentialsProvider_) {
        if (auto primary = credentialsProvider_->getPrimaryCredentials()) {
            // Remembers the primary service as it was before discovery; OnDiscoveryFinished
            // compares the returned ID with it. Without primary credentials the earlier value
            // stays.
            primaryServiceId_ = primary->getAuthenticatorId();
        }
    }
    // A credential that already contradicts the known capabilities leads to a sign-out, so no
    // discovery is started for it.
    if (detectOAuthMatchCredential()) return;
    if (!discoveryHandler_) {
        DLOG_WARNING(kLog, "No DiscoveryHandler: nothing is refetched");
        return;
    }
    // The handler passes itself as the receiver of the outcome, which arrives in one of the On...
    // methods below.
    discoveryHandler_->DiscoverForConfigRefetch(shared_from_this());
}

// --- capability checks -----------------------------------------------------------------

bool ConfigRefetchHandlerImpl::detectOAuthMatchCredential() {
    // Leaves the stored token reuse flags untouched when the primary service is the cloud one.
    // detectOAuth2ChangeAfterConfigRefetch leaves early in the same case and does not read them.
    if (primaryServiceId_ == kCloudServiceId) return false;
    bool ssoEnabled = false;
    if (ssoStore_) {
        ssoEnabled = ssoStore_->getSSOEnabledServiceById(kCallControlServiceId) != nullptr ||
                     ssoStore_->getSSOEnabledServiceById(kEdgeServiceId) != nullptr;
        // These flags are the baseline for the comparison after discovery. They are stored before
        // the credentials are looked up, so they are refreshed even if there are none.
        // tokenReuse2100_ belongs to the call control service and tokenReuse1001_ to the edge
        // service.
        tokenReuse2100_ = ssoStore_->getTokenReuseEnabledServiceById(kCallControlServiceId) != nullptr;
        tokenReuse1001_ = ssoStore_->getTokenReuseEnabledServiceById(kEdgeServiceId) != nullptr;
    } else {
        tokenReuse2100_ = false;
        tokenReuse1001_ = false;
    }
    const bool oauthDetected = tokenReuse2100_ || tokenReuse1001_;
    auto credentials =
        credentialsProvider_ ? credentialsProvider_->getCredentialsForAuthenticator(kCallControlServiceId) : nullptr;
    if (!credentials) return false;
    // The tests below only set this flag, so two mismatches still queue a single sign-out. Modes
    // other than Password and OAuth_SSO do not count as a mismatch.
    bool mismatch = false;
    const auto mode = credentials->getAuthorizationMode();
    if (mode == CredentialsAuthorizationModeEnum::Password && oauthDetected) {
        DLOG_INFO(kLog, "The authenticator is password mode, but OAuth 2 authentication mode is detected");
        mismatch = true;
    } else if (mode == CredentialsAuthorizationModeEnum::OAuth_SSO) {
        if (!ssoEnabled && !oauthDetected) {
            DLOG_INFO(kLog, "The authenticator is token authentication, but seems server support is not detected");
            mismatch = true;
        }
        // Covers both directions: a token reuse credential when neither service offers it, and an
        // ordinary token credential when one does. With SSO enabled, no token reuse on the server
        // and a token reuse credential, the test above passes and this one reports the mismatch.
        if (credentials->getIsTokenReuse() != oauthDetected) {
            DLOG_INFO(kLog, "OAuth authentication don't match the server capability");
            mismatch = true;
        }
    }
    if (!mismatch) return false;
    queueSignOut();
    return true;
}

void ConfigRefetchHandlerImpl::detectOAuth2ChangeAfterConfigRefetch() {
    if (primaryServiceId_ == kCloudServiceId) {
        DLOG_INFO(kLog, "Primary service is Nubra cloud, don't detect the OAuth change.");
        return;
    }
    // Read into locals because the stored flags still hold the state from before discovery, which
    // the comparison needs.
    const bool new2100 = ssoStore_ && ssoStore_->getTokenReuseEnabledServiceById(kCallControlServiceId) != nullptr;
    const bool new1001 = ssoStore_ && ssoStore_->getTokenReuseEnabledServiceById(kEdgeServiceId) != nullptr;
    bool changed = false;
    // Without token reuse before, gaining it on either service is a change. Otherwise only losing
    // one that was there counts: with call control before and both services now, nothing has
    // changed, while having only the edge service now is a change.
    if (!tokenReuse2100_ && !tokenReuse1001_) {
        changed = new2100 || new1001;
    } else if (!tokenReuse2100_) {
        changed = !new1001;
    } else if (!tokenReuse1001_) {
        changed = !new2100;
    } else {
        changed = !new2100 || !new1001;
    }
    if (!changed) {
        // May only run after the comparison, as it overwrites the old flags. It makes the new
        // state the baseline and checks the credential against it.
        detectOAuthMatchCredential();
        return;
    }
    DLOG_INFO(kLog, "OAuth or SSO capability change at server side is detected, trigger a sign out");
    queueSignOut();
}

void ConfigRefetchHandlerImpl::queueSignOut() {
    auto dispatcher = getFactory() ? getFactory()->getServicesDispatcher() : nullptr;
    if (!dispatcher) return;
    // Queued even when the caller has update access, unlike the callbacks in
    // fireConfigRefetchEvent. The reset is thus not called directly from the event or discovery
    // handling that asked for it.
    dispatcher->enqueue(
        draxel::safeTask(this, [](ConfigRefetchHandlerImpl& handler) { handler.triggerSignoutAndDisableFastLogin(); }),
        kSignOutTask);
}

void ConfigRefetchHandlerImpl::triggerSignoutAndDisableFastLogin() {
    if (!lifeCycleImpl_) {
        DLOG_WARNING(kLog,
                     "The LifeCycle cannot reset to the first sign-in: no sign-out for the changed authentication");
        return;
    }
    // The whole effect is this reset of the life cycle; nothing else is switched off here.
    lifeCycleImpl_->ResetToDay0Login();
}

// --- discovery results -----------------------------------------------------------------

void ConfigRefetchHandlerImpl::afterDiscoveryOutcome() {
    // The capability check comes first, so a needed sign-out is already queued when the held
    // sign-out events are released.
    detectOAuth2ChangeAfterConfigRefetch();
    if (eventManager_) eventManager_->unsuppressSignOutEvent();
}

void ConfigRefetchHandlerImpl::OnDiscoveryFinished(unsigned int authenticatorId) {
    const std::string label = getLastEventLabel();
    DLOG_INFO(kLog, "OnDiscoveryFinished: " << label);
    // The same ID means that the known primary service answered, and its capabilities are
    // compared. A different ID skips that comparison: the primary credentials are replaced and a
    // service event asks for a reset. primaryServiceId_ itself is refreshed by the next accepted
    // event.
    if (authenticatorId == primaryServiceId_) {
        afterDiscoveryOutcome();
    } else {
        DLOG_INFO(kLog, "Changing the primary credential as the refetched discovery returned a new ID. Old ID: "
                            << primaryServiceId_ << " new ID: " << authenticatorId);
        if (credentialsProvider_) {
            credentialsProvider_->setPrimaryCredentials(
                credentialsProvider_->getCredentialsForAuthenticator(authenticatorId));
        }
        addServiceEvent(kPrimaryChangedCode, 4, ActionTypeEnum::Reset);
        // Every outcome releases the sign-out events held since SIGNINGIN.
        if (eventManager_) eventManager_->unsuppressSignOutEvent();
    }
    // A discovery-only event ends here: the long timer is not restarted, the callbacks are not
    // told, and a wait for a verified credential stays in place.
    if (ConfigRefetchEventLabel::isDiscoveryOnly(label)) {
        DLOG_INFO(kLog, "isDiscoveryOnlyEvent, not notifying external consumers");
        return;
    }
    extendLongRunningTimer(label);
    fireConfigRefetchEvent(label);
    // The refetch has succeeded, so a wait left by an earlier authentication failure is no longer
    // needed.
    stopListeningToCredentialVerifiedChange();
}

void ConfigRefetchHandlerImpl::OnDiscoveryFailed(ServiceEventVectorPtr events) {
    DLOG_ERROR(kLog, "Refetched Discovery has failed");
    // The discovery's own events are added before the held sign-out events are released.
    if (eventManager_) eventManager_->addEvents(std::move(events));
    afterDiscoveryOutcome();
}

void ConfigRefetchHandlerImpl::OnEmailAddressRequired() {
    DLOG_ERROR(kLog, "Refetched Discovery has failed due to lack of email address. This condition should never occur");
}

void ConfigRefetchHandlerImpl::OnCredentialsRequired(unsigned int authenticatorId) {
    DLOG_ERROR(kLog, "Refetched Discovery has due to lack of credentials for " << authenticatorId);
    addServiceEvent(kAuthenticationFailureCode, 3, ActionTypeEnum::None);
    afterDiscoveryOutcome();
}

void ConfigRefetchHandlerImpl::OnAuthenticationFailed(ServiceEventVectorPtr /*events*/, unsigned int authenticatorId) {
    DLOG_ERROR(kLog, "Refetched Discovery has failed due to authentication failure for " << authenticatorId);
    afterDiscoveryOutcome();
    // Instead of repeating the attempt, the handler waits until this credential is verified and
    // then raises a new event. The events passed in are not used.
    startListeningToCredentialVerifiedChange(authenticatorId);
}

void ConfigRefetchHandlerImpl::addServiceEvent(std::uint32_t code, int severity, int action) {
    if (!eventManager_) return;
    // Severity and action arrive as plain integers and are cast unchecked, so callers must pass
    // values that exist in the ServiceEventImpl enumerations.
    auto event = std::make_shared<ServiceEventImpl>(getFactory(), code, kSystemServiceId,
                                                    static_cast<ServiceEventImpl::Severity>(severity),
                                                    static_cast<ServiceEventImpl::Action>(action), true, true);
    eventManager_->addEvent(event);
}

void ConfigRefetchHandlerImpl::extendLongRunningTimer(const std::string& label) {
    // An event that came from the timer itself does not restart it; after other events it is
    // started again.
    if (label == ConfigRefetchEventLabel::kLongRunningTimer || !longRunningTimer_) return;
    if (!longRunningTimer_->start(shared_from_this())) {
        DLOG_WARNING(kLog, "Restarting the LongRunningTimer failed");
    }
}

// --- callbacks -------------------------------------------------------------------------

void ConfigRefetchHandlerImpl::fireConfigRefetchEvent(const std::string& label) {
    auto dispatcher = getFactory() ? getFactory()->getServicesDispatcher() : nullptr;
    if (!dispatcher) return;
    // With update access the callbacks run before this method returns; otherwise a task with its
    // own copy of the label calls them later.
    if (dispatcher->checkForUpdateAccess()) {
        notifyCallbacks(label);
        return;
    }
    dispatcher->enqueue(
        draxel::safeTask(this, [label](ConfigRefetchHandlerImpl& handler) { handler.notifyCallbacks(label); }),
        kFireTask);
}

void ConfigRefetchHandlerImpl::notifyCallbacks(const std::string& label) {
    DLOG_DEBUG(kLog, "Firing ConfigRefetchEvent : '" << label << "' Listeners: " << callbacks_.entryCount());
    // The snapshot drops the expired entries; a callback may register or
    // unregister while the others are called.
    for (const auto& callback : callbacks_.snapshot()) {
        DLOG_DEBUG(kLog, "Firing a ConfigRefetchEvent");
        // The try block sits inside the loop, so a callback that throws does not keep the
        // following ones from being called.
        try {
            callback->OnConfigRefetchEvent(label);
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "A ConfigRefetchCallback threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "A ConfigRefetchCallback threw");
        }
    }
}

// --- verified credentials --------------------------------------------------------------

void ConfigRefetchHandlerImpl::startListeningToCredentialVerifiedChange(std::uint32_t authenticatorId) {
    DLOG_INFO(kLog, "Registering for credential verified change for " << authenticatorId);
    auto credentials =
        credentialsProvider_ ? credentialsProvider_->getCredentialsForAuthenticator(authenticatorId) : nullptr;
    // Without credentials the method leaves before the disconnect below, so an earlier connection
    // stays active.
    if (!credentials) return;
    // At most one credential is watched; connecting without this step would leave the previous one
    // raising events as well.
    if (auto previous = credentialVerifiedConnection_.lock()) previous->disconnect();
    auto notifiers = credentials->getCredentialsNotifiers();
    auto notifier = notifiers ? notifiers->getVerifiedNotifier() : nullptr;
    if (!notifier) return;
    // The connected task holds the credentials weakly, because an owning pointer stored in their
    // own notifier could keep them alive.
    std::weak_ptr<Credentials> weakCredentials = credentials;
    credentialVerifiedConnection_ =
        notifier->connect(draxel::safeTask(this, [weakCredentials](ConfigRefetchHandlerImpl& handler) {
            auto held = weakCredentials.lock();
            // The notification alone does not say that the credential was verified, so the value
            // is read. The event raised here passes the normal filters and may still be refused as
            // too soon.
            if (held && held->getVerified()) {
                DLOG_INFO(kLog, "Credential is verified, attempting to refetch config");
                handler.onRefetchConfigEvent(ConfigRefetchEventLabel::kCredentialVerified);
            }
        }));
}

void ConfigRefetchHandlerImpl::stopListeningToCredentialVerifiedChange() {
    DLOG_INFO(kLog, "Unregistering for credential verified change");
    auto connection = credentialVerifiedConnection_.lock();
    // May be called when nothing is being watched: the weak connection then gives null and nothing
    // happens.
    if (connection && connection->connected()) connection->disconnect();
}

// --- network labels --------------------------------------------------------------------

void ConfigRefetchHandlerImpl::registerForNetworkEvents() {
    // The relay is stored in a member because the reporter holds it weakly; kept only in a local
    // variable, it would vanish when this method returns and no network event would arrive.
    networkEvents_ = std::make_shared<NetworkEventRelay>(weak_from_this());
    draxel::netutils::NetworkEventReporterObserver::getInstance()->registerForNetworkEvents(networkEvents_);
}

}  // namespace DraxelUnified
