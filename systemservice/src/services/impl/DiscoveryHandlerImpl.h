#pragma once
// The business object through which the sign-in life cycle, the scheduled
// configuration refetch and the Java side reach service discovery. The
// system service builds one at construction (and owns it through a shared
// pointer); its constructor builds and wires the whole discovery machine.
//
// A discovery runs on a thread of the shared utility pool while
// discoveryMutex_ is held, from the search to the evaluation of its result,
// and ends in exactly one DiscoveryCallback call posted to the services
// dispatcher. While it holds the mutex the pool thread waits on the services
// dispatcher (manual id, priority id, services list): code on the dispatcher
// never takes the mutex, waits for a discovery or for the network, which is
// why a reset asked on the dispatcher is queued to the background task
// dispatcher.
//
// Before each sign-in discovery the handler installs three process-wide
// network policies from configuration (invalid-certificate behaviour, IP
// family preference, system proxy use) and listens to the configuration keys
// they and discovery depend on. Every listener refers to the handler weakly
// and does nothing once it is gone; the destructor drops them all.
//
// Threads: see each method. Configuration notifications and every
// DiscoveryCallback call run on the services dispatcher.
//
// Contract: the dispatcher chain keeps its names: getManualAuthenticatorId()
// runs getManualAuthenticatorIdFromDispatcherThread (an out-parameter, task
// "DiscoveryHandlerImpl::getManualAuthenticatorIdFromDispatcherThread") and
// getPriorityAuthServiceIdFromDispactherThread (spelt so) runs the task
// "DiscoveryHandlerImpl::getPriorityAuthServiceId" on the services dispatcher;
// the task names show in the dispatcher's logs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/DiscoveryHandler.h"
#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/DiscoveryCallback.h"

namespace DraxelUnified {

class AccessGuard;
class AuthenticationService;
class ConfigurationServiceProvider;
class Credentials;
class DiscoverySession;
class DiscoverySessionSSORequestPolicy;
class EdgePolicyConfigurator;
class EdgeSSODetector;
class EdgeSsoExclusivityReactor;
class Kelvo90ConfigProviderWrapper;
class LocatorYeltHostSession;
class NubraHybridFlowNotificationRegistration;
class NubraHybridFlowSession;
class OnPremSSOAwareDirector;
class PropertyNotifierConnection;
class ServiceDiscoveryHandler;
class SingleSignOnAuthenticationInfoStoreImpl;
class UnifiedFactory;
class VoicemailSSOEnabledDiscoveryHandler;
class VoicemailSSORequestPolicy;

class DiscoveryHandlerImpl : public UnifiedBusinessObjectImpl,
                             public virtual DiscoveryHandler,
                             public std::enable_shared_from_this<DiscoveryHandlerImpl> {
public:
    static const std::string _className;
    using ServiceList = std::shared_ptr<std::vector<std::shared_ptr<AuthenticationService>>>;
    using IdList = std::shared_ptr<std::vector<std::uint32_t>>;

    // Services dispatcher thread (the system service's construction). Builds
    // the discovery machine over `session` and `store`.
    DiscoveryHandlerImpl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<DiscoverySession> session,
                         std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store);
    // Drops every configuration listener (on the dispatcher: posted there
    // when the last owner goes elsewhere), the edge credentials' listener
    // included, then the members.
    ~DiscoveryHandlerImpl() override;
    DiscoveryHandlerImpl(const DiscoveryHandlerImpl&) = delete;
    DiscoveryHandlerImpl& operator=(const DiscoveryHandlerImpl&) = delete;

    // --- the business object (services dispatcher thread) ---------------------
    std::string getClassName() const override { return _className; }
    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<DiscoveryHandlerObserver> observer) override;
    void removeObserver(std::weak_ptr<DiscoveryHandlerObserver> observer) override;
    std::shared_ptr<DiscoveryHandlerNotifiers> getDiscoveryHandlerNotifiers() override;
    // The shared lists themselves: later in-place changes show through.
    ServiceList getAuthenticationServices() const override { return authenticationServices_; }
    // Always empty.
    IdList getAlternativeAuthenticators() const override { return alternativeAuthenticators_; }
    // The first service in list order with that authenticator id, or empty.
    std::shared_ptr<AuthenticationService> GetAuthenticationServiceById(unsigned authenticatorId) override;
    // Access check; replaces the list pointer (notifies nothing).
    void setAuthenticationServices(ServiceList services);

    // --- discovery ---------------------------------------------------------------
    // The caller's thread (the dispatcher for the life cycle): registers the
    // listeners, installs the policies, queues the discovery to the pool and
    // returns at once. Exactly one callback call follows. Without a callback
    // (null) each of the three discoveries logs an error and starts nothing.
    void Discover(std::shared_ptr<DiscoveryCallback> callback) override;
    void FastDiscover(std::shared_ptr<DiscoveryCallback> callback) override;
    // Any thread. On the dispatcher it only queues itself to the background
    // task dispatcher; elsewhere it re-arms the refetch listeners and queues
    // the discovery to the pool, which resets the discovery session under the
    // discovery lock first (an earlier discovery may still be reading it).
    void DiscoverForConfigRefetch(std::shared_ptr<DiscoveryCallback> callback) override;
    // Any thread. Off the dispatcher it runs at once on the caller's thread,
    // waiting for a running discovery. On the dispatcher it is queued to the
    // background task dispatcher (status 1): it may wait on the network (the
    // edge layer's reset) and for a discovery.
    void resetDiscoveryData() override;
    // 0 idle, 1 queued, 2 waiting for the discovery lock, 3 running. Any thread.
    int getResetDiscoveryDataStatus() const { return resetDiscoveryDataStatus_.load(); }

    // Services dispatcher thread: the id of the manually selected
    // authenticator, 0 when none.
    void getManualAuthenticatorIdFromDispatcherThread(unsigned& authenticatorId);

    // Any thread.
    std::shared_ptr<ServiceDiscoveryHandler> getServiceDiscoveryHandler() const EXCLUDES(handlerMutex_);
    void setServiceDiscoveryHandler(std::shared_ptr<ServiceDiscoveryHandler> handler) EXCLUDES(handlerMutex_);
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> getSSOAuthInfoStoreImpl() const { return ssoStore_; }

    // --- configuration listeners (services dispatcher unless said) --------------
    // Drops the VoiceServicesDomain, voicemail server, InvalidCertificateBehavior,
    // RemoteAccess, IP mode and TFTPPrimaryServer listeners. The start-up
    // handler's logout calls it.
    void cleanupConfigListeners();
    // Any thread: these three re-post themselves to the dispatcher.
    void registerForConfigChangeForIpMode(bool refetchMode);
    void registerForConfigChangeForRemoteAccess();
    void registerForConfigChangeForTFTPServer();

    // The policy set-ups; `force` re-installs the invalid-certificate
    // behaviour even when it was set up. Any thread.
    void setupInvalidCertificateBehavior(bool force);
    void setupIpFamilyPreferenceBehaviour();
    void setupSystemProxyUsageBehaviour();

    // The evaluation of one result (the discovery's pool thread, under the
    // discovery lock): exactly one callback call posted to the dispatcher.
    void evaluateServiceDiscoveryResult(const ServiceDiscoveryHandlerResult& result,
                                        std::shared_ptr<DiscoveryCallback> callback, bool fast);

private:
    void useDefaultServiceDiscoveryHandler();
    void resetEdgeSsoExclusivityReactor();
    void buildAndRegisterDiscoverySessionListeners();
    void registerSsoExclusivityReactorObservers();

    void RunDiscoveryOnBackgroundThread(std::shared_ptr<DiscoveryCallback> callback, bool fast);
    // Pool thread: one discovery under the discovery lock; with
    // `resetSessionFirst` the discovery session and the hybrid flow's session
    // are reset once the lock is held.
    void DiscoverImpl(const std::shared_ptr<DiscoveryCallback>& callback, bool fast, bool resetSessionFirst = false)
        EXCLUDES(discoveryMutex_);
    void resetDiscoveryDataImpl() EXCLUDES(discoveryMutex_);
    void clearDiscoveryData() REQUIRES(discoveryMutex_);
    unsigned getManualAuthenticatorId();
    unsigned getPriorityAuthServiceIdFromDispactherThread();
    unsigned priorityAuthServiceId() const;
    unsigned getFallbackAuthenticatorId();

    // Evaluation steps (pool thread).
    void handleSuccessfulDiscoveryResult(const std::shared_ptr<DiscoveryCallback>& callback, bool fast);
    void handleFailedDiscoveryResult(const std::shared_ptr<DiscoveryCallback>& callback,
                                     const ServiceEventVectorPtr& events, bool fast);
    void updateAuthenticationServicesOnDispatcherThread(const ServiceDiscoveryHandlerResult& result);
    void updateAuthenticationServices(const ServiceDiscoveryHandlerResult& result);
    void fireOnAuthenticationServicesChanged();
    std::shared_ptr<AuthenticationService> mapServiceLocatorNetworkService(const ServiceInformation& service);
    void migrateManualConfigurationSettings(bool reset);
    ServiceEventVectorPtr makeEvents(std::uint32_t code) const;
    void post(std::function<void()> task, const std::string& name);
    void postFinished(const std::shared_ptr<DiscoveryCallback>& callback, unsigned id, const std::string& name);
    void callOnSuccessfulDiscoveryResultOnDispatcherThread(const std::shared_ptr<DiscoveryCallback>& callback);
    void callOnFailedDiscoveryResultOnDispatcherThread(const std::shared_ptr<DiscoveryCallback>& callback,
                                                       const ServiceEventVectorPtr& events);

    // Side tasks.
    void attemptTFTPServerFileDownload();
    void DiscoverIsVoicemailSSOEnabled();
    void DiscoverIsVoicemailSSOEnabledImpl();
    void registerForEdgeCredentialsVerifiedChangeIfNubra(unsigned authenticatorId);
    void registerForEdgeCredentialVerifiedChange();
    void onEdgeCredentialVerified(const std::shared_ptr<Credentials>& credentials);

    // Listeners.
    void registerListeners(bool fast);
    void registerForConfigChangeForVoiceServicesDomain();
    void registerForConfigChangeForSystemProxyUsage();
    void registerForConfigChangeForInvalidCertificateBehavior();
    void unregisterForConfigChangeForVoiceServicesDomain();
    void unregisterForConfigChangeForRemoteAccess();
    // Drops the stored connection of `slot` and stores a new one to `key`
    // that runs `onChange` on this handler while it lives.
    void listen(std::weak_ptr<PropertyNotifierConnection>& slot, const std::wstring& key,
                void (DiscoveryHandlerImpl::*onChange)()) REQUIRES(listenersMutex_);
    static void drop(std::weak_ptr<PropertyNotifierConnection>& slot);
    void onIpModeChanged(bool refetchMode);
    void onIpModeChangedSignIn() { onIpModeChanged(false); }
    void onIpModeChangedRefetch() { onIpModeChanged(true); }
    void onRemoteAccessChanged();
    void onSystemProxyUsageChanged();
    void onInvalidCertificateBehaviorChanged() { setupInvalidCertificateBehavior(true); }
    void onTFTPServerChanged();
    void onVoiceServicesDomainChanged();
    void raiseSignOutEvent();
    std::wstring configValue(const std::wstring& key) const;
    bool isOnDispatcher() const;

    const std::shared_ptr<DiscoverySession> discoverySession_;
    std::shared_ptr<NubraHybridFlowNotificationRegistration> hybridFlowRegistration_;
    std::shared_ptr<VoicemailSSOEnabledDiscoveryHandler> voicemailDiscoveryHandler_;
    // Changed in place on the dispatcher only; read there.
    const ServiceList authenticationServices_;
    const IdList alternativeAuthenticators_;
    const std::shared_ptr<AccessGuard> accessGuard_;
    const std::shared_ptr<ConfigurationServiceProvider> configurationProvider_;
    // Held for a whole discovery (search and evaluation) and a whole reset.
    // Recursive: the session, the cache and the handlers are called under it.
    draxel::Mutex discoveryMutex_;
    mutable draxel::FastMutex handlerMutex_;
    std::shared_ptr<ServiceDiscoveryHandler> serviceDiscoveryHandler_ GUARDED_BY(handlerMutex_);

    // The weak connections to the configuration notifiers and the edge
    // credentials' Verified notifier; made and dropped on the dispatcher.
    // Recursive: connecting and dropping under it call into the notifiers.
    draxel::Mutex listenersMutex_;
    std::weak_ptr<PropertyNotifierConnection> voiceServicesDomainConnection_ GUARDED_BY(listenersMutex_);
    std::weak_ptr<PropertyNotifierConnection> invalidCertificateBehaviorConnection_ GUARDED_BY(listenersMutex_);
    std::weak_ptr<PropertyNotifierConnection> ipModeConnection_ GUARDED_BY(listenersMutex_);
    std::weak_ptr<PropertyNotifierConnection> systemProxyUsageConnection_ GUARDED_BY(listenersMutex_);
    std::weak_ptr<PropertyNotifierConnection> remoteAccessConnection_ GUARDED_BY(listenersMutex_);
    std::weak_ptr<PropertyNotifierConnection> tftpServerConnection_ GUARDED_BY(listenersMutex_);
    std::weak_ptr<PropertyNotifierConnection> edgeCredentialsVerifiedConnection_ GUARDED_BY(listenersMutex_);
    // The last values seen by the refetch listeners (dispatcher thread).
    std::wstring lastRemoteAccessValue_ GUARDED_BY(listenersMutex_);
    std::wstring lastIpModeValue_ GUARDED_BY(listenersMutex_);

    const std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore_;
    const std::shared_ptr<OnPremSSOAwareDirector> onPremSSOAwareDirector_;
    // Built by the constructor's wiring and fixed from then on.
    std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator_;
    std::shared_ptr<EdgeSsoExclusivityReactor> edgeSsoExclusivityReactor_;
    std::shared_ptr<Kelvo90ConfigProviderWrapper> providerWrapper_;
    std::shared_ptr<EdgeSSODetector> edgeSSODetector_;
    std::shared_ptr<DiscoverySessionSSORequestPolicy> sessionSSORequestPolicy_;
    std::shared_ptr<VoicemailSSORequestPolicy> voicemailSSORequestPolicy_;
    std::shared_ptr<LocatorYeltHostSession> locatorYeltHostSession_;
    std::shared_ptr<NubraHybridFlowSession> hybridFlowSession_;

    std::atomic<bool> invalidCertificateBehaviorSetUp_{false};
    std::atomic<bool> ipFamilyPreferenceSetUp_{false};
    std::atomic<bool> systemProxyUsageSetUp_{false};
    std::atomic<int> resetDiscoveryDataStatus_{0};
};

}  // namespace DraxelUnified
