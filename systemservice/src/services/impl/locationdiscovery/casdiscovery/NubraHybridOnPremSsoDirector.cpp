/*
 * Adjusts on-premises and Edge SSO to a cloud lookup verdict. Only a confirmed customer changes
 * anything: without usable cloud SSO both are inhibited, and with it they are allowed or left
 * alone depending on the Edge precedence. It reads the Nubra entry from the SSO store, so the
 * lookup that writes that entry has to run first.
 */
#include "locationdiscovery/casdiscovery/NubraHybridOnPremSsoDirector.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/EdgeSSOPrecedenceEvaluator.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {
// Must equal NubraCasLookupDirectorImpl::kNubraAuthenticatorId, the id under which the entry is
// stored.
constexpr unsigned kNubraAuthenticatorId = 1201;
}

NubraHybridOnPremSsoDirector::NubraHybridOnPremSsoDirector(
    std::shared_ptr<OnPremSSOAwareDirector> onPremSSOAwareDirector,
    std::shared_ptr<SingleSignOnAuthenticationInfoStore> ssoStore,
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider)
    : onPremSSOAwareDirector_(std::move(onPremSSOAwareDirector)),
      ssoStore_(std::move(ssoStore)),
      configurationProvider_(std::move(configurationProvider)) {}

void NubraHybridOnPremSsoDirector::determineSsoFeatureConfiguration(const CasLookupResult& cas) {
    if (cas.code != CasLookupResult::IS_NUBRA_CUSTOMER) {
        DLOG_DEBUG(kLog, "The user is not a Nubra customer, not modifying On Prem SSO.");
        return;
    }
    if (!onPremSSOAwareDirector_) return;
    const auto entry = ssoStore_ ? ssoStore_->getSSOEnabledServiceById(kNubraAuthenticatorId) : nullptr;
    // Both signs are required: a verdict with SSO but no stored entry, or no store at all, still
    // inhibits.
    if (!entry || !cas.supportsSSO) {
        DLOG_DEBUG(kLog,
                   "The user is a Nubra customer without SSO or Nubra integrated ZUQ SSO, inhibiting On Prem SSO.");
        onPremSSOAwareDirector_->inhibitOnPremAndEdgeSSO();
        return;
    }
    const EdgeSSOPrecedenceEvaluator evaluator(configurationProvider_);
    if (evaluator.isFeatureEnabledAndPrecedenceUnknown()) {
        DLOG_DEBUG(kLog,
                   "The user is a Nubra customer with SSO and there is no Edge SSO precedence, allowing On Prem SSO.");
        onPremSSOAwareDirector_->allowOnPremAndEdgeSSO();
    } else {
        DLOG_DEBUG(kLog,
                   "The user is a Nubra customer with SSO and there is a precedence set, not modifying On Prem SSO.");
    }
    // Runs whether or not a precedence is set, but not on the inhibiting path, which has already
    // returned.
    onPremSSOAwareDirector_->inhibitOAuthLocalAuthentication();
}

}  // namespace DraxelUnified
