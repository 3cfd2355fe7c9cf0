#pragma once
// The request policy of the call-control servers' SSO-enabled queries for
// one discovery session: at most one successful query per session. A saved
// answer fills the SSO information store (1000, 2100 and, unless discovery is
// telephony-only, 1200) or clears those entries; an on-premises inhibition
// also ends the session's queries. Queries become possible again only when a
// new discovery session starts.
//
// Threads: every member may be called on any thread (discovery threads, the
// director's caller); the request flag is atomic.

#include <atomic>
#include <memory>
#include <string>

#include "locationdiscovery/DiscoverySession.h"
#include "systemservice/records/SSODiscoveryRequestPolicy.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace DraxelUnified {

class UnifiedFactory;

class DiscoverySessionSSORequestPolicy : public draxel::kelvo90::SSODiscoveryRequestPolicy,
                                         public DiscoverySessionObserver {
public:
    // `factory` reaches the system service (telephony-only discovery).
    DiscoverySessionSSORequestPolicy(std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store,
                                     std::shared_ptr<UnifiedFactory> factory);
    ~DiscoverySessionSSORequestPolicy() override;

    // Ends the session's queries and removes 1000, 2100 and 1200 from the store.
    void inhibitOnPremSSO() override;
    // Do nothing: queries come back with the next session.
    void allowOnPremSSO() override {}
    // As inhibitOnPremSSO().
    void inhibitOnPremAndEdgeSSO() override;
    void allowOnPremAndEdgeSSO() override {}
    void inhibitOAuthLocalAuthentication() override {}
    void allowOAuthLocalAuthentication() override {}

    // The request flag; the host does not matter.
    [[nodiscard]] bool shouldSSOEnabledRequestBeMade(const std::string& host) override;
    // Adds or removes the call-control entries, adds the diagnostics records
    // and ends the session's queries.
    void saveSSOEnabledResult(const draxel::kelvo90::SSOEnabledConfiguration& result, const std::string& host) override;
    void disableSSOEnabledRequest() override;
    // A new discovery session: queries are allowed again.
    void onSessionReset() override;

private:
    bool isTelephonyOnlyDiscoveryEnabled() const;
    void removeCallControlEntries();

    std::atomic<bool> requestAllowed_{true};
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store_;
    std::shared_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
