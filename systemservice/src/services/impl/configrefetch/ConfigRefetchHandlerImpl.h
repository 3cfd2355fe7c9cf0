#pragma once
// The configuration refetch ("ConfigRefetchHandlerImpl"): while the user
// stays signed in, repeats service discovery in the background when an event
// label arrives (the long-running timer, the one-shot timer after sign-in, a
// client request, a credential verified again after an authentication
// failure, network changes), tells the registered application callbacks
// after a full refetch, and signs the user out (the life cycle's reset to the
// first sign-in) when the servers' single sign-on and OAuth capabilities no
// longer match the stored credentials.
//
// Acceptance: an event is processed only when its label is valid, at least
// 60 seconds (steady clock) have passed since the last accepted event, and
// the life cycle is SIGNEDIN; other events are dropped with a log line and
// do not move the window.
//
// Network labels: "hintNetworkInterfaceMightHaveDropped" comes from the
// network event reporter under that event name, "IpInterfaceChanged" from
// the reporter's "hintHostOsIpInterfaceChanged" (the system service's IP
// interface hint); the handler registers with the reporter's process-wide
// observer when it is built.
//
// Threads: RegisterConfigRefetchCallback, UnregisterConfigRefetchCallback,
// TriggerConfigRefetch, start and the life-cycle state notifications run on
// the services dispatcher thread (the commands check it). onRefetchConfigEvent
// may be called on any thread: off the dispatcher it posts itself there
// ("ConfigRefetchHandlerImpl::onRefetchConfigEvent") and returns at once, so
// timer and network threads never wait for the dispatcher, and the
// credentials and the discovery handler are only ever used there. The
// discovery results arrive on the dispatcher thread. Callbacks are always
// called on the dispatcher thread, with no lock held; the sign-out (the life
// cycle's ResetToDay0Login: fast login off, a sign-out event 99) is always
// posted as "ConfigRefetchHandlerImpl::triggerSignoutAndDisableFastLogin",
// never run inline. The last event's time and label are guarded by mutex_;
// every other field belongs to the dispatcher thread (or is fixed at
// construction).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configrefetch/RefetchConfigEventConsumer.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ConfigRefetchHandler.h"
#include "systemservice/records/ConfigRefetchCallback.h"
#include "systemservice/records/DiscoveryCallback.h"

namespace draxel {
namespace netutils {
class NetworkEventCallback;
}  // namespace netutils
}  // namespace draxel

namespace DraxelUnified {

class CredentialsProvider;
class DiscoveryHandler;
class LifeCycle;
class LifeCycleImpl;
class LoggedInRefetchConfigEventProducer;
class LongRunningTimer;
class PropertyNotifierConnection;
class ServiceEventManager;
class SingleSignOnAuthenticationInfoStore;
class UnifiedFactory;

class ConfigRefetchHandlerImpl : public UnifiedBusinessObjectImpl,
                                 public virtual ConfigRefetchHandler,
                                 public RefetchConfigEventConsumer,
                                 public std::enable_shared_from_this<ConfigRefetchHandlerImpl>,
                                 public DiscoveryCallback {
public:
    static constexpr const char className[] = "ConfigRefetchHandlerImpl";
    static constexpr std::uint32_t kCloudServiceId = 1201;
    static constexpr std::uint32_t kCallControlServiceId = 2100;
    static constexpr std::uint32_t kEdgeServiceId = 1001;
    // Events closer than this to the last accepted one are ignored.
    static constexpr std::int64_t kMinimumEventSpacingNs = 60'000'000'000;

    // Dispatcher thread. Builds the long-running timer (over a configuration
    // accessor of its own) and the logged-in producer (with a background
    // timer of its own) on `time` (null: real time), the handler, and
    // registers it for the network labels. Any part but the factory may be
    // empty; what is missing is skipped.
    [[nodiscard]] static std::shared_ptr<ConfigRefetchHandlerImpl> build(
        const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<DiscoveryHandler> discoveryHandler,
        std::shared_ptr<LifeCycle> lifeCycle, std::shared_ptr<CredentialsProvider> credentialsProvider,
        std::shared_ptr<ServiceEventManager> eventManager, std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
        std::shared_ptr<draxel::TimeSource> time = nullptr);
    // The same with the caller's long-running timer and producer; `time`
    // gives the steady clock of the acceptance window.
    [[nodiscard]] static std::shared_ptr<ConfigRefetchHandlerImpl> build(
        const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<DiscoveryHandler> discoveryHandler,
        std::shared_ptr<LifeCycle> lifeCycle, std::shared_ptr<CredentialsProvider> credentialsProvider,
        std::shared_ptr<ServiceEventManager> eventManager, std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
        std::shared_ptr<LongRunningTimer> longRunningTimer,
        std::shared_ptr<LoggedInRefetchConfigEventProducer> producer, std::shared_ptr<draxel::TimeSource> time);

    // Dispatcher thread. build() then connects it to the life cycle's state
    // notifier and to the network labels.
    ConfigRefetchHandlerImpl(const std::shared_ptr<UnifiedFactory>& factory,
                             std::shared_ptr<DiscoveryHandler> discoveryHandler, std::shared_ptr<LifeCycle> lifeCycle,
                             std::shared_ptr<LongRunningTimer> longRunningTimer,
                             std::shared_ptr<LoggedInRefetchConfigEventProducer> producer,
                             std::shared_ptr<CredentialsProvider> credentialsProvider,
                             std::shared_ptr<ServiceEventManager> eventManager,
                             std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
                             std::shared_ptr<draxel::TimeSource> time);
    ~ConfigRefetchHandlerImpl() override;

    std::string getInterfaceName() const override { return ConfigRefetchHandler::getInterfaceName(); }
    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ConfigRefetchHandlerObserver> observer) override;
    void removeObserver(std::weak_ptr<ConfigRefetchHandlerObserver> observer) override;
    std::shared_ptr<ConfigRefetchHandlerNotifiers> getConfigRefetchHandlerNotifiers() override;

    // Dispatcher thread (checked). An empty callback is refused with a
    // warning; a callback registered again moves to the end of the list.
    void RegisterConfigRefetchCallback(std::shared_ptr<ConfigRefetchCallback> callback) override;
    void UnregisterConfigRefetchCallback(std::shared_ptr<ConfigRefetchCallback> callback) override;
    // Dispatcher thread (checked): the event "ClientInitiated".
    void TriggerConfigRefetch() override;

    // Dispatcher thread: starts the long-running timer and, with fast login
    // on, the logged-in producer; true when every start made succeeded. A
    // second call while started only logs and answers true. SIGNINGIN calls
    // it; SIGNEDOUT clears the started state and stops the producer.
    bool start();
    // Any thread (see above).
    void onRefetchConfigEvent(const std::string& label) override;

    // Discovery results of a refetch; dispatcher thread.
    void OnDiscoveryFinished(unsigned int authenticatorId) override;
    void OnDiscoveryFailed(ServiceEventVectorPtr events) override;
    void OnEmailAddressRequired() override;
    void OnCredentialsRequired(unsigned int authenticatorId) override;
    void OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) override;

    // For tests and the binding. Dispatcher thread.
    bool isStarted() const { return started_; }
    std::size_t callbackEntryCount() const { return callbacks_.entryCount(); }
    std::uint32_t getPrimaryServiceId() const { return primaryServiceId_; }
    // Any thread.
    std::string getLastEventLabel() const;

private:
    void onLifeCycleStateChanged();
    // True when the event is dropped (logged).
    bool ignoreEvent(const std::string& label);
    void processEvent(const std::string& label);
    // True when a sign-out was queued. Refreshes the remembered capability flags.
    bool detectOAuthMatchCredential();
    void detectOAuth2ChangeAfterConfigRefetch();
    void queueSignOut();
    void triggerSignoutAndDisableFastLogin();
    void afterDiscoveryOutcome();
    void extendLongRunningTimer(const std::string& label);
    void fireConfigRefetchEvent(const std::string& label);
    void notifyCallbacks(const std::string& label);
    void startListeningToCredentialVerifiedChange(std::uint32_t authenticatorId);
    void stopListeningToCredentialVerifiedChange();
    void addServiceEvent(std::uint32_t code, int severity, int action);
    void connectToLifeCycle();
    void registerForNetworkEvents();

    // In registration order; expired entries go at the next fire.
    draxel::WeakObserverList<ConfigRefetchCallback> callbacks_;
    const std::shared_ptr<DiscoveryHandler> discoveryHandler_;
    const std::shared_ptr<LifeCycle> lifeCycle_;
    const std::shared_ptr<LifeCycleImpl> lifeCycleImpl_;  // lifeCycle_ as that class, or empty
    const std::shared_ptr<LongRunningTimer> longRunningTimer_;
    const std::shared_ptr<LoggedInRefetchConfigEventProducer> loggedInProducer_;
    const std::shared_ptr<CredentialsProvider> credentialsProvider_;
    const std::shared_ptr<ServiceEventManager> eventManager_;
    const std::shared_ptr<draxel::TimeSource> time_;

    mutable draxel::Mutex mutex_;
    std::int64_t lastEventTimeNs_ GUARDED_BY(mutex_) = 0;
    std::string lastEventLabel_ GUARDED_BY(mutex_);

    bool started_ = false;
    std::uint32_t primaryServiceId_ = 0;
    std::weak_ptr<PropertyNotifierConnection> credentialVerifiedConnection_;
    std::weak_ptr<PropertyNotifierConnection> stateConnection_;
    const std::shared_ptr<SingleSignOnAuthenticationInfoStore> ssoStore_;
    bool tokenReuse2100_ = false;
    bool tokenReuse1001_ = false;
    std::shared_ptr<draxel::netutils::NetworkEventCallback> networkEvents_;
};

}  // namespace DraxelUnified
