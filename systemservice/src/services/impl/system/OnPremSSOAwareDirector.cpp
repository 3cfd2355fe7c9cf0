/*
 * Remembers three inhibit-or-allow decisions and passes each one on to a set of components. The
 * six switch methods share one path: take the lock, then let apply store the flag and call the
 * matching operation on the components. Registration works the other way round, replaying the
 * three stored flags into the newcomer before it joins the set. Both paths run under the same
 * mutex, so the flags and what the components were last told change together.
 */
#include "system/OnPremSSOAwareDirector.h"

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

using draxel::kelvo90::OnPremSSOAware;

void OnPremSSOAwareDirector::addOnPremSSOAwareComponent(std::shared_ptr<OnPremSSOAware> component) {
    if (!component) {
        DLOG_WARNING(kLog, "Received an empty SSOAware pointer. Nothing to add");
        return;
    }
    // Held across replay and insert. Were it released in between, an inhibit call could run after
    // the replay but before the insert, and the newcomer would stay allowed.
    draxel::ScopedLock lock(mutex_);
    if (onPremSSOInhibited_) {
        component->inhibitOnPremSSO();
    } else {
        component->allowOnPremSSO();
    }
    if (onPremAndEdgeSSOInhibited_) {
        component->inhibitOnPremAndEdgeSSO();
    } else {
        component->allowOnPremAndEdgeSSO();
    }
    if (oauthLocalAuthenticationInhibited_) {
        component->inhibitOAuthLocalAuthentication();
    } else {
        component->allowOAuthLocalAuthentication();
    }
    // Adding the same pointer again repeats the three calls above but leaves the set unchanged.
    components_.insert(std::move(component));
    DLOG_DEBUG(kLog, "SSOAware component added");
}

void OnPremSSOAwareDirector::apply(bool& flag, bool value, Operation operation) {
    // Stored before the loop, so a component that queries the director from its call reads the new
    // value. One registered from inside such a call is missing from the copy below, yet gets the
    // new value through the replay.
    flag = value;
    // A copy: a component may register further components from its call.
    const auto components = components_;
    for (const auto& component : components) {
        ((*component).*operation)();
    }
}

void OnPremSSOAwareDirector::inhibitOnPremSSO() {
    draxel::ScopedLock lock(mutex_);
    apply(onPremSSOInhibited_, true, &OnPremSSOAware::inhibitOnPremSSO);
    DLOG_INFO(kLog, "SSO inhibition completed");
}

void OnPremSSOAwareDirector::allowOnPremSSO() {
    draxel::ScopedLock lock(mutex_);
    apply(onPremSSOInhibited_, false, &OnPremSSOAware::allowOnPremSSO);
    DLOG_INFO(kLog, "SSO allowing completed");
}

void OnPremSSOAwareDirector::inhibitOnPremAndEdgeSSO() {
    draxel::ScopedLock lock(mutex_);
    apply(onPremAndEdgeSSOInhibited_, true, &OnPremSSOAware::inhibitOnPremAndEdgeSSO);
    DLOG_INFO(kLog, "OnPrem and Edge SSO inhibition completed");
}

void OnPremSSOAwareDirector::allowOnPremAndEdgeSSO() {
    draxel::ScopedLock lock(mutex_);
    apply(onPremAndEdgeSSOInhibited_, false, &OnPremSSOAware::allowOnPremAndEdgeSSO);
    DLOG_INFO(kLog, "OnPrem and Edge SSO allowing completed");
}

void OnPremSSOAwareDirector::inhibitOAuthLocalAuthentication() {
    draxel::ScopedLock lock(mutex_);
    apply(oauthLocalAuthenticationInhibited_, true, &OnPremSSOAware::inhibitOAuthLocalAuthentication);
    DLOG_INFO(kLog, "OAuth Local Authentication inhibition completed");
}

void OnPremSSOAwareDirector::allowOAuthLocalAuthentication() {
    draxel::ScopedLock lock(mutex_);
    apply(oauthLocalAuthenticationInhibited_, false, &OnPremSSOAware::allowOAuthLocalAuthentication);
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
