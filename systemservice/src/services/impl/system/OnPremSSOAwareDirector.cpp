#include "systemservice/OnPremSSOAwareDirector.h"

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

void OnPremSSOAwareDirector::inhibitOnPremSSO() {
    draxel::ScopedLock lock(mutex_);
    onPremSSOInhibited_ = true;
    DLOG_INFO(kLog, "SSO inhibition completed");
}

void OnPremSSOAwareDirector::allowOnPremSSO() {
    draxel::ScopedLock lock(mutex_);
    onPremSSOInhibited_ = false;
    DLOG_INFO(kLog, "SSO allowing completed");
}

void OnPremSSOAwareDirector::inhibitOnPremAndEdgeSSO() {
    draxel::ScopedLock lock(mutex_);
    onPremAndEdgeSSOInhibited_ = true;
    DLOG_INFO(kLog, "OnPrem and Edge SSO inhibition completed");
}

void OnPremSSOAwareDirector::allowOnPremAndEdgeSSO() {
    draxel::ScopedLock lock(mutex_);
    onPremAndEdgeSSOInhibited_ = false;
    DLOG_INFO(kLog, "OnPrem and Edge SSO allowing completed");
}

void OnPremSSOAwareDirector::inhibitOAuthLocalAuthentication() {
    draxel::ScopedLock lock(mutex_);
    oauthLocalAuthenticationInhibited_ = true;
    DLOG_INFO(kLog, "OAuth Local Authentication inhibition completed");
}

void OnPremSSOAwareDirector::allowOAuthLocalAuthentication() {
    draxel::ScopedLock lock(mutex_);
    oauthLocalAuthenticationInhibited_ = false;
    DLOG_INFO(kLog, "OAuth Local Authentication allowing completed");
}

bool OnPremSSOAwareDirector::isOnPremSSOInhibited() {
    draxel::ScopedLock lock(mutex_);
    return onPremSSOInhibited_;
}

bool OnPremSSOAwareDirector::isOnPremAndEdgeSSOInhibited() {
    draxel::ScopedLock lock(mutex_);
    return onPremAndEdgeSSOInhibited_;
}

bool OnPremSSOAwareDirector::isOAuthLocalAuthenticationInhibited() {
    draxel::ScopedLock lock(mutex_);
    return oauthLocalAuthenticationInhibited_;
}

}  // namespace DraxelUnified
