/*
 * Public face of the sign-in life cycle, with the state and the logic held in Impl. Getters for
 * life cycle state first run Impl's access check and then read from it, while start, stop and the
 * discovery, authentication and system events are forwarded as they arrive. Two queries and the
 * browser setting go on to the single sign-on engine, which may be absent. Instances should come
 * from create(), because it links Impl back to its owner after construction.
 */
#include "LifeCycleImpl.h"

#include <sstream>

#include "LifeCycleCapabilitiesImpl.h"
#include "LifeCycleImplImpl.h"
#include "LifeCycleNotifiersImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "sso/SingleSignOn.h"
#include "systemservice/StartupHandler.h"
#include "systemservice_interface/UnsupportedAuthenticatorCallback.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");
}

// The factory is copied, not moved, because both the base class and Impl need it; the other
// services go to Impl alone.
LifeCycleImpl::LifeCycleImpl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SystemService> systemService,
                             std::shared_ptr<ConfigurationServiceProvider> configProvider,
                             std::shared_ptr<TelemetryService> telemetryService,
                             std::shared_ptr<SingleSignOn> singleSignOn,
                             std::shared_ptr<DiscoveryHandler> discoveryHandler,
                             std::shared_ptr<StartupHandler> startupHandler,
                             std::shared_ptr<CredentialsProvider> credentialsProvider,
                             std::shared_ptr<ServiceEventManager> serviceEventManager)
    : UnifiedBusinessObjectImpl(factory, "LifeCycleImpl"),
      impl_(std::make_shared<Impl>(factory, std::move(systemService), std::move(configProvider),
                                   std::move(telemetryService), std::move(singleSignOn), std::move(discoveryHandler),
                                   std::move(startupHandler), std::move(credentialsProvider),
                                   std::move(serviceEventManager))) {}

LifeCycleImpl::~LifeCycleImpl() = default;

std::shared_ptr<LifeCycleImpl> LifeCycleImpl::create(
    std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SystemService> systemService,
    std::shared_ptr<ConfigurationServiceProvider> configProvider, std::shared_ptr<TelemetryService> telemetryService,
    std::shared_ptr<SingleSignOn> singleSignOn, std::shared_ptr<DiscoveryHandler> discoveryHandler,
    std::shared_ptr<StartupHandler> startupHandler, std::shared_ptr<CredentialsProvider> credentialsProvider,
    std::shared_ptr<ServiceEventManager> serviceEventManager) {
    auto lifeCycle = std::make_shared<LifeCycleImpl>(
        std::move(factory), std::move(systemService), std::move(configProvider), std::move(telemetryService),
        std::move(singleSignOn), std::move(discoveryHandler), std::move(startupHandler), std::move(credentialsProvider),
        std::move(serviceEventManager));
    // This cannot be done in the constructor, since no shared pointer to the object exists until
    // make_shared returns. An instance built without create() would leave Impl without its owner,
    // so the link is made before anyone else sees the object.
    lifeCycle->impl_->setOwner(lifeCycle);
    return lifeCycle;
}

void LifeCycleImpl::addObserver(std::weak_ptr<LifeCycleObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void LifeCycleImpl::removeObserver(std::weak_ptr<LifeCycleObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void LifeCycleImpl::initNotifiers() {
    // Makes repeated calls harmless. Without this test each getLifeCycleNotifiers() call would
    // install a new notifiers object and register one more observer.
    if (hasNotifiers()) {
        return;
    }
    auto notifiers = std::make_shared<LifeCycleNotifiersImpl>();
    setNotifiers(notifiers);
    // The notifiers object is itself an observer of this life cycle, which is how changes reach
    // it. It is registered through a weak pointer, so the registration alone does not keep it
    // alive.
    addObserver(std::weak_ptr<LifeCycleObserver>(notifiers));
}

std::shared_ptr<LifeCycleNotifiers> LifeCycleImpl::getLifeCycleNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<LifeCycleNotifiers>(notifiers());
}

// The access check comes before the read here and in the state getters below, so a call from the
// wrong context is caught before it touches Impl's state.
std::uint32_t LifeCycleImpl::getLoginAuthenticator() const {
    impl_->EnsureUpdateAccess();
    return impl_->loginAuthenticator();
}

LifeCycleStateEnum::LifeCycleState LifeCycleImpl::getState() const {
    impl_->EnsureUpdateAccess();
    return impl_->lifeCycleState();
}

SingleSignOnSessionStateEnum::SingleSignOnSessionState LifeCycleImpl::getSSOSessionState() const {
    impl_->EnsureUpdateAccess();
    return impl_->singleSignOnSessionState();
}

std::string LifeCycleImpl::getProductMode() const {
    impl_->EnsureUpdateAccess();
    const auto& startupHandler = impl_->startupHandler();
    // Without a startup handler the mode is an empty string, so callers must be ready for that
    // value.
    return startupHandler ? startupHandler->GetProductMode() : std::string();
}

std::shared_ptr<LifeCycleCapabilities> LifeCycleImpl::getLifeCycleCapabilities() const {
    impl_->EnsureUpdateAccess();
    return impl_->capabilities();
}

// Asks the engine directly, without the access check used by the state getters. With no engine the
// answer is false.
bool LifeCycleImpl::getAllowEmbeddedSafariOnIos() const {
    const auto& engine = impl_->singleSignOn();
    return engine && engine->getAllowEmbeddedSafariOnIos();
}

std::int32_t LifeCycleImpl::GetRefreshTokenRemainingTime() const {
    const auto& engine = impl_->singleSignOn();
    // Zero is also the answer when there is no engine, so a caller cannot tell that case from a
    // remaining time of zero.
    return engine ? static_cast<std::int32_t>(engine->getRefreshTokenRemainingTime()) : 0;
}

void LifeCycleImpl::setSSOBrowser(std::shared_ptr<SSOBrowser> browser) {
    impl_->EnsureUpdateAccess();
    // The browser can be changed only while signed out, so a sign-in under way or completed keeps
    // the one it began with. In any other state the request is logged and ignored, and the caller
    // gets no error.
    if (impl_->lifeCycleState() != LifeCycleStateEnum::SIGNEDOUT) {
        DLOG_INFO(kLog, "Unable to set browser as life cycle state is not signed out");
        return;
    }
    // Without an engine the browser is dropped, not remembered for later.
    if (const auto& engine = impl_->singleSignOn()) {
        engine->setSSOBrowser(std::move(browser));
    }
}

// No access check is made at this level for starting, stopping or the events below; any such rule
// is up to Impl.
void LifeCycleImpl::Start(std::shared_ptr<LifeCycleCallback> callback) { impl_->Start(std::move(callback)); }

void LifeCycleImpl::Stop() { impl_->Stop(); }

// From here on the events are passed to Impl in the order they arrive, with no filtering or state
// change in this class. Event lists are moved along, so this layer keeps no reference to them.
void LifeCycleImpl::OnDiscoveryFinished(unsigned int authenticatorId) { impl_->OnDiscoveryFinished(authenticatorId); }
void LifeCycleImpl::OnDiscoveryFailed(ServiceEventVectorPtr events) { impl_->OnDiscoveryFailed(std::move(events)); }
void LifeCycleImpl::OnEmailAddressRequired() { impl_->OnEmailAddressRequired(); }
void LifeCycleImpl::OnCredentialsRequired(unsigned int authenticatorId) {
    impl_->OnCredentialsRequired(authenticatorId);
}
void LifeCycleImpl::OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) {
    impl_->OnAuthenticationFailed(std::move(events), authenticatorId);
}
void LifeCycleImpl::OnSystemStarted() { impl_->OnSystemStarted(); }
void LifeCycleImpl::OnSystemStopped() { impl_->OnSystemStopped(); }
void LifeCycleImpl::OnSystemLoggedIn() { impl_->OnSystemLoggedIn(); }
void LifeCycleImpl::OnSystemLoggedOut() { impl_->OnSystemLoggedOut(); }
void LifeCycleImpl::OnSystemStartFailed(ServiceEventVectorPtr events) { impl_->OnSystemStartFailed(std::move(events)); }
void LifeCycleImpl::OnSystemLoginFailed(ServiceEventVectorPtr events) { impl_->OnSystemLoginFailed(std::move(events)); }

// Both arguments are handed over to Impl, which isAuthenticatorSupported() and
// releaseSupportRestriction() also consult, so the restriction has no second copy here that could
// get out of step.
void LifeCycleImpl::limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback,
                                 AuthenticatorIds authenticatorIds) {
    impl_->limitSupport(std::move(callback), std::move(authenticatorIds));
}

bool LifeCycleImpl::isAuthenticatorSupported(std::uint32_t authenticatorId) const {
    return impl_->isAuthenticatorSupported(authenticatorId);
}

// The callback that Impl returns is passed straight to the caller, and this class keeps no
// reference to it.
std::shared_ptr<UnsupportedAuthenticatorCallback> LifeCycleImpl::releaseSupportRestriction() {
    return impl_->releaseSupportRestriction();
}

}  // namespace DraxelUnified
