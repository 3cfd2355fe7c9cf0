/*
 * Keeps one on/off flag for each of three kinds of sign-in, with a method to set it, one to clear
 * it and one to query it. All three start false, so nothing is inhibited at first. A flag is a
 * plain bool, so it cannot count how many callers asked for an inhibit.
 */
#pragma once
// Switches on-premises single sign-on, edge single sign-on and local OAuth
// authentication off or on.

#include "draxel/Mutex.h"

namespace DraxelUnified {

class OnPremSSOAwareDirector {
public:
    OnPremSSOAwareDirector() = default;
    virtual ~OnPremSSOAwareDirector() = default;
    OnPremSSOAwareDirector(const OnPremSSOAwareDirector&) = delete;
    OnPremSSOAwareDirector& operator=(const OnPremSSOAwareDirector&) = delete;

    virtual void inhibitOnPremSSO();
    virtual void allowOnPremSSO();
    virtual void inhibitOnPremAndEdgeSSO();
    virtual void allowOnPremAndEdgeSSO();
    virtual void inhibitOAuthLocalAuthentication();
    virtual void allowOAuthLocalAuthentication();

    // Not virtual, unlike the switches above.
    bool isOnPremSSOInhibited();
    bool isOnPremAndEdgeSSOInhibited();
    bool isOAuthLocalAuthenticationInhibited();

private:
    draxel::Mutex mutex_;
    bool onPremSSOInhibited_ = false;
    bool onPremAndEdgeSSOInhibited_ = false;
    bool oauthLocalAuthenticationInhibited_ = false;
};

}  // namespace DraxelUnified
