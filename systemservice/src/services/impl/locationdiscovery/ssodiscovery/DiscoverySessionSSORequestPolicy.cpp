/*
 * Turns the answer to a call-control SSO query into entries of the SSO information store and
 * decides whether another query may start. The atomic flag is the state behind that decision:
 * saving an answer or disabling requests clears it, and a session reset sets it again. Store
 * changes are separate from the flag, so a reset reopens queries without touching entries saved
 * earlier.
 */
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"

#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

// Saving and removing must use the same ids, or a negative answer would leave entries behind.
constexpr std::uint32_t kCorvixAuthenticatorId = 1000;
constexpr std::uint32_t kCorvixLegacyAuthenticatorId = 2100;
constexpr std::uint32_t kPresenceAuthenticatorId = 1200;

using DraxelDiagnostics::DiagnosticsWrapper;

}  // namespace

DiscoverySessionSSORequestPolicy::DiscoverySessionSSORequestPolicy(
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store, std::shared_ptr<UnifiedFactory> factory)
    : store_(std::move(store)), factory_(std::move(factory)) {}

DiscoverySessionSSORequestPolicy::~DiscoverySessionSSORequestPolicy() = default;

// Reading the flag does not use it up. A query that ends without a saved answer leaves it true, so
// the host can be asked again in the same session.
bool DiscoverySessionSSORequestPolicy::shouldSSOEnabledRequestBeMade(const std::string& /*host*/) {
    return requestAllowed_.load();
}

// A missing factory, a missing service and a service of another type all end in a null cast result
// and read as false, so the presence entry is then added along with the other two.
bool DiscoverySessionSSORequestPolicy::isTelephonyOnlyDiscoveryEnabled() const {
    auto service = factory_ ? factory_->getService<SystemService>() : nullptr;
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(service);
    if (!operations) {
        DLOG_WARNING(kLog, "System service instance is invalid. Telephony only discovery is taken as disabled.");
        return false;
    }
    return operations->isTelephonyOnlyDiscoveryEnabled();
}

// Id 1200 is removed without asking about telephony-only discovery, so an entry added while that
// mode was off cannot outlast the other two.
void DiscoverySessionSSORequestPolicy::removeCallControlEntries() {
    if (!store_) {
        return;
    }
    store_->removeSSOEnabledServiceById(kCorvixAuthenticatorId);
    store_->removeSSOEnabledServiceById(kCorvixLegacyAuthenticatorId);
    store_->removeSSOEnabledServiceById(kPresenceAuthenticatorId);
}

// Either flag is enough to add entries: tokenReuse true with ssoEnabled false still stores them,
// and both flags are passed on unchanged. Only when both are false are the entries removed.
void DiscoverySessionSSORequestPolicy::saveSSOEnabledResult(const draxel::kelvo90::SSOEnabledConfiguration& result,
                                                            const std::string& /*host*/) {
    if (result.tokenReuse || result.ssoEnabled) {
        DLOG_DEBUG(kLog, "Adding SSO enabled services to SSO auth store.");
        if (store_) {
            for (const std::uint32_t id : {kCorvixAuthenticatorId, kCorvixLegacyAuthenticatorId}) {
                store_->addSSOEnabledServicesInfo(id, result.ssoEnabled, result.tokenReuse,
                                                  result.allowEmbeddedSafariOnIos, result.loginUrls);
            }
            if (!isTelephonyOnlyDiscoveryEnabled()) {
                store_->addSSOEnabledServicesInfo(kPresenceAuthenticatorId, result.ssoEnabled, result.tokenReuse,
                                                  result.allowEmbeddedSafariOnIos, result.loginUrls);
            }
        }
        // Each address is followed by a semicolon, the last one too: two addresses a and b give
        // "a;b;", and an empty list gives an empty text.
        std::string urls;
        for (const auto& url : result.loginUrls) {
            urls += url + ";";
        }
        DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL, DraxelDiagnostics::SECTION_KELVO_SUMMARY,
                                      "SSO Login ", urls, 3, "");
        DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL, DraxelDiagnostics::SECTION_KELVO_SUMMARY,
                                      "Supports SSO", "TRUE", 0, "");
    } else {
        DLOG_DEBUG(kLog, "Removing SSO enabled services from SSO auth store.");
        removeCallControlEntries();
        DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL, DraxelDiagnostics::SECTION_KELVO_SUMMARY,
                                      "Supports SSO", "FALSE", 0, "");
    }
    // One successful query per discovery session.
    requestAllowed_.store(false);
}

void DiscoverySessionSSORequestPolicy::disableSSOEnabledRequest() {
    DLOG_INFO(kLog, "SSO has been disabled for this object");
    requestAllowed_.store(false);
}

// The flag is cleared before the entries go, so a caller asking in between is already refused a
// new query.
void DiscoverySessionSSORequestPolicy::inhibitOnPremSSO() {
    DLOG_INFO(kLog, "Inhibiting SSO for this object");
    disableSSOEnabledRequest();
    removeCallControlEntries();
}

void DiscoverySessionSSORequestPolicy::inhibitOnPremAndEdgeSSO() {
    DLOG_INFO(kLog, "Inhibiting OnPrem and Edge SSO for this object");
    disableSSOEnabledRequest();
    removeCallControlEntries();
}

// Only the flag changes here; stored entries stay until the next saved answer or inhibition.
void DiscoverySessionSSORequestPolicy::onSessionReset() {
    DLOG_INFO(kLog, "Resetting make SSO Request back to 'true'.");
    requestAllowed_.store(true);
}

}  // namespace DraxelUnified
