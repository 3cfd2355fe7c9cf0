/*
 * Forwards the public single sign-on operations to Impl, which holds the state and does the work.
 * The constructors funnel into the longest one, which creates the Impl; shorter ones fill in null
 * collaborators or default throttle limits. Calls run on the caller's thread, with no lock or
 * dispatch added here, so threading rules are those of Impl. Objects and callbacks are mostly
 * moved through, leaving no copy behind in this class. Setting the browser needs the object to be
 * owned by a shared_ptr already.
 */
#include "sso/SingleSignOn.h"

#include <utility>

#include "sso/SingleSignOnImpl.h"

namespace DraxelUnified {

SingleSignOn::SingleSignOn() = default;

// The two nulls stand for the configuration provider and the system service, the last one for the
// edge state. Arguments are positional and all are shared pointers, so keep the order when adding
// a collaborator.
SingleSignOn::SingleSignOn(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SSODiscoverySource> source,
                           std::shared_ptr<CredentialsProvider> credentials)
    : SingleSignOn(std::move(factory), nullptr, nullptr, std::move(source), std::move(credentials), nullptr) {}

SingleSignOn::SingleSignOn(std::shared_ptr<UnifiedFactory> factory,
                           std::shared_ptr<ConfigurationServiceProvider> config,
                           std::shared_ptr<SSODiscoverySource> source, std::shared_ptr<CredentialsProvider> credentials)
    : SingleSignOn(std::move(factory), std::move(config), nullptr, std::move(source), std::move(credentials), nullptr) {
}

SingleSignOn::SingleSignOn(std::shared_ptr<UnifiedFactory> factory,
                           std::shared_ptr<ConfigurationServiceProvider> config,
                           std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                           std::shared_ptr<CredentialsProvider> credentials)
    : SingleSignOn(std::move(factory), std::move(config), std::move(systemService), std::move(source),
                   std::move(credentials), nullptr) {}

// The shorter constructors meet here. This is the one place that supplies the default throttle
// limits, so a change to them reaches each caller that does not pass its own.
SingleSignOn::SingleSignOn(std::shared_ptr<UnifiedFactory> factory,
                           std::shared_ptr<ConfigurationServiceProvider> config,
                           std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                           std::shared_ptr<CredentialsProvider> credentials,
                           std::shared_ptr<EdgeStateWrapper> edgeState)
    : SingleSignOn(std::move(factory), std::move(config), std::move(systemService), std::move(source),
                   std::move(credentials), std::move(edgeState), kDefaultThrottleMaximum, kDefaultThrottleWindowMs) {}

// The only constructor that creates the Impl. The throttle window is in milliseconds and signed,
// the maximum is an unsigned count; both go on unchecked, so a zero or negative value reaches Impl
// as given.
SingleSignOn::SingleSignOn(std::shared_ptr<UnifiedFactory> factory,
                           std::shared_ptr<ConfigurationServiceProvider> config,
                           std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                           std::shared_ptr<CredentialsProvider> credentials,
                           std::shared_ptr<EdgeStateWrapper> edgeState, std::uint32_t throttleMaximum,
                           std::int32_t throttleWindowMs)
    : impl_(std::make_shared<Impl>(std::move(factory), std::move(config), std::move(systemService), std::move(source),
                                   std::move(credentials), std::move(edgeState), throttleMaximum, throttleWindowMs)) {}

// Releases this object's reference to Impl. Because Impl is held by shared_ptr, it lives on for as
// long as something else still holds a reference to it.
SingleSignOn::~SingleSignOn() = default;

bool SingleSignOn::isSSOEnabled() { return impl_->isSSOEnabled(); }
bool SingleSignOn::getIsSSOEnabledFromConfig() { return impl_->getIsSSOEnabledFromConfig(); }
bool SingleSignOn::getAllowEmbeddedSafariOnIos() { return impl_->getAllowEmbeddedSafariOnIos(); }
bool SingleSignOn::isAuthenticatorSSOEnabled(unsigned int id) { return impl_->isAuthenticatorSSOEnabled(id); }
bool SingleSignOn::isAuthenticatorTokenReuseEnabled(unsigned int id) {
    return impl_->isAuthenticatorTokenReuseEnabled(id);
}
// This and the two list queries below return vectors by value, so callers may change or keep the
// result without affecting single sign-on; it is a snapshot and does not follow later changes.
std::vector<unsigned int> SingleSignOn::getSSOEnabledAuthenticatorIds() {
    return impl_->getSSOEnabledAuthenticatorIds();
}
std::vector<unsigned int> SingleSignOn::getAuthenticatorIdsNeedRefresh() {
    return impl_->getAuthenticatorIdsNeedRefresh();
}
std::vector<unsigned int> SingleSignOn::getUnverifiedAuthenticatorIdsNeedRefresh() {
    return impl_->getUnverifiedAuthenticatorIdsNeedRefresh();
}
bool SingleSignOn::isSSOBrowserAvailable() { return impl_->isSSOBrowserAvailable(); }

// Both callbacks are moved on, so a caller that passes its own with std::move must not expect to
// use them afterwards.
void SingleSignOn::authenticatePrimaryCredential(unsigned int id, SsoDoneCallback done,
                                                 BrowserDisplayedCallback displayed) {
    impl_->authenticatePrimaryCredential(id, std::move(done), std::move(displayed));
}
// Fixes the request type to REESTABLISH. Impl takes the type as a parameter, but callers of this
// class cannot choose another reason through this method.
void SingleSignOn::reAuthenticateCredentials(std::vector<unsigned int> ids, SsoDoneCallback done, bool byClient) {
    impl_->reAuthenticateCredentials(std::move(ids), std::move(done), byClient, SsoRequestTypeEnum::REESTABLISH);
}
void SingleSignOn::earlyRenewRefreshToken() { impl_->earlyRenewRefreshToken(); }
// Takes no callback, unlike the two credential calls above, so the caller learns nothing about the
// outcome from this call itself.
void SingleSignOn::authenticateSecondaryCredentials(std::vector<unsigned int> ids) {
    impl_->authenticateSecondaryCredentials(std::move(ids));
}
// Passes a shared_ptr to this object along with the browser. shared_from_this works only once a
// shared_ptr owns the object, so this must not be called from a constructor or on a stack
// instance; since C++17 it throws std::bad_weak_ptr in that case.
void SingleSignOn::setSSOBrowser(std::shared_ptr<SSOBrowser> browser) {
    impl_->setSSOBrowser(std::move(browser), shared_from_this());
}
std::shared_ptr<SSOBrowser> SingleSignOn::getSSOBrowser() { return impl_->getSSOBrowser(); }

void SingleSignOn::gotOAuthTokenInResult(std::shared_ptr<OAuthToken> token) {
    impl_->gotOAuthTokenInResult(std::move(token));
}
void SingleSignOn::gotNubraTokenInResult(std::shared_ptr<NubraToken> token) {
    impl_->gotNubraTokenInResult(std::move(token));
}
// The codes are passed on by reference, so no additional copy of the secret is made here. The
// reference is good for the duration of the call; whatever must outlast it has to be copied.
void SingleSignOn::gotZuqalCodeInResult(const draxel::SecureString& code) { impl_->gotZuqalCodeInResult(code); }
void SingleSignOn::gotUnifiedCommunicationCodeInResult(const draxel::SecureString& code) {
    impl_->gotUnifiedCommunicationCodeInResult(code);
}
// The counterpart of the four result methods above, for a sign-in that ended without a token or
// code. The list is shared, not cloned, so a caller that keeps its pointer sees the same events.
void SingleSignOn::noTokenInResult(std::shared_ptr<ServiceEventList> errors) {
    impl_->noTokenInResult(std::move(errors));
}
void SingleSignOn::keepRefreshed(unsigned int id, long expiresIn) { impl_->keepRefreshed(id, expiresIn); }

void SingleSignOn::setOAuthTimer(std::shared_ptr<OAuthTimer> timer) { impl_->setOAuthTimer(std::move(timer)); }
void SingleSignOn::setWhoAmI(std::shared_ptr<WhoAmI> whoAmI) { impl_->setWhoAmI(std::move(whoAmI)); }
void SingleSignOn::setPostman(std::shared_ptr<Postman> postman) { impl_->setPostman(std::move(postman)); }
// The parameter is taken by value and moved, so a temporary is not copied. Anything the callback
// captures lives as long as the stored callback does; capturing a shared_ptr to this object could
// form a cycle that keeps it alive.
void SingleSignOn::setOnSSOSessionExpiredCallback(std::function<void()> callback) {
    impl_->setOnSSOSessionExpiredCallback(std::move(callback));
}
void SingleSignOn::setOnSSOSessionEstablishedCallback(std::function<void(std::shared_ptr<ServiceEventList>)> callback) {
    impl_->setOnSSOSessionEstablishedCallback(std::move(callback));
}
// The spelling differs from the Impl method it calls. Callers depend on the public spelling, so
// renaming it means changing them too.
double SingleSignOn::getTTLRefresehPercentage() { return impl_->getTTLRefreshPercentage(); }
void SingleSignOn::registerDiscoverySourceObserver() { impl_->registerDiscoverySourceObserver(); }
void SingleSignOn::removeDiscoverySourceObserver() { impl_->removeDiscoverySourceObserver(); }
void SingleSignOn::unregisterSSOBrowserListener() { impl_->unregisterSSOBrowserListener(); }
// The number is fixed here because the public method takes no argument; Impl accepts other values
// from its own callers.
void SingleSignOn::cancelSingleSignOn() { impl_->cancelSingleSignOn(601); }
void SingleSignOn::clearAuthQueueAndTimers() { impl_->clearAuthQueueAndTimers(); }
unsigned int SingleSignOn::getCurrentService() { return impl_->getCurrentService(); }
bool SingleSignOn::getCurrentServerTokenCanBeReused() { return impl_->getCurrentServerTokenCanBeReused(); }
void SingleSignOn::registerForSSOCredentialVerifiedChanges() { impl_->registerForSSOCredentialVerifiedChanges(); }
bool SingleSignOn::isSSOAuthenticatorCredentialUnverified() { return impl_->isSSOAuthenticatorCredentialUnverified(); }
void SingleSignOn::initiateSingleSignOnParameters() { impl_->initiateSingleSignOnParameters(); }
void SingleSignOn::recreateTimersFromCachedCredentials() { impl_->recreateTimersFromCachedCredentials(); }
void SingleSignOn::addSystemServiceEvent(std::uint32_t code) { impl_->addSystemServiceEvent(code); }
long SingleSignOn::getRefreshTokenRemainingTime() { return impl_->getRefreshTokenRemainingTime(); }
void SingleSignOn::setOnRefreshTokenAboutToExpirePromptCallback(std::function<void()> callback) {
    impl_->setOnRefreshTokenAboutToExpirePromptCallback(std::move(callback));
}
void SingleSignOn::clearSSOInfoStore() { impl_->clearSSOInfoStore(); }
// This class keeps no provider of its own, so handing the new one to Impl is all that is needed to
// change it after construction.
void SingleSignOn::setCredentialsProvider(std::shared_ptr<CredentialsProvider> credentials) {
    impl_->setCredentialsProvider(std::move(credentials));
}

}  // namespace DraxelUnified
