/*
 * Ties edge connectivity and on-premises single sign-on together through two observer callbacks,
 * each able to restrict the opposite side. A connectivity change can make the director inhibit
 * on-premises SSO, while an update of the authentication info can lead the configurator to apply
 * its edge policies. Both callbacks put their question to one shared evaluator, after checks of
 * their own. The reset clears the evaluator's key before it lifts the director's blocks.
 */
#include "EdgeSsoExclusivityReactor.h"

#include <stdexcept>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {
// The earlier cloud messenger: its single sign-on never excludes edge.
const unsigned int kNubraAuthenticatorId = 1201;
}  // namespace

// The evaluator is built from the member because the parameter has been moved from by then, so
// provider_ must stay declared before evaluator_.
EdgeSsoExclusivityReactor::EdgeSsoExclusivityReactor(std::shared_ptr<ConfigurationServiceProvider> provider,
                                                     std::shared_ptr<OnPremSSOAwareDirector> director,
                                                     std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator)
    : provider_(std::move(provider)),
      director_(std::move(director)),
      edgePolicyConfigurator_(std::move(edgePolicyConfigurator)),
      evaluator_(std::make_shared<EdgeSSOPrecedenceEvaluator>(provider_)) {}

EdgeSsoExclusivityReactor::~EdgeSsoExclusivityReactor() = default;

bool EdgeSsoExclusivityReactor::isFeatureEnabled() const { return evaluator_->isFeatureEnabled(); }

bool EdgeSsoExclusivityReactor::isEdgeConnectivityAvailable() const {
    if (!draxel::netutils::GlobalEdgeStateController::isInitialized()) {
        return false;
    }
    // A std::logic_error raised here reads as no connectivity, so the connectivity callback takes
    // its "not available" branch instead of throwing into its notifier.
    try {
        return draxel::netutils::GlobalEdgeStateController::getGlobalEdgeState()->isEdgeConnectivityAvailable();
    } catch (const std::logic_error&) {
        return false;
    }
}

bool EdgeSsoExclusivityReactor::isSSOEnabled() const {
    // Only the text FALSE, in any letter case, turns SSO off: "false" gives false, while "0" or a
    // missing provider gives true.
    const std::string value = provider_ ? provider_->getConfigValue(L"SSO_ENABLED") : std::string();
    return !ZarvikCoreUtils::caseInsensitiveStringEquals(value, std::string("FALSE"));
}

void EdgeSsoExclusivityReactor::onGlobalEdgeStateConnectivityChanges() {
    // An edge that has already won is enforced again without a look at connectivity, so losing the
    // connection does not bring on-premises SSO back. Only the reset lifts the block in this
    // class.
    if (evaluator_->getCurrentPrecedence() == EdgeSSOPrecedence::USE_EDGE_ONLY) {
        DLOG_INFO(kLog, "Edge is already the exclusive feature. Disabling SSO.");
        director_->inhibitOnPremSSO();
        return;
    }
    const bool edge = isEdgeConnectivityAvailable();
    if (edge && evaluator_->shouldEdgeExclusivityBeEnforced()) {
        DLOG_INFO(kLog,
                  "Edge connectivity is available and we have determined that sso is not already the exclusive "
                  "feature. Disabling SSO.");
        director_->inhibitOnPremSSO();
    } else if (!edge) {
        DLOG_INFO(kLog, "Edge is not available. Not disabling SSO.");
    } else {
        DLOG_INFO(kLog, "The evaluator is not allowing edge exclusivity to be enforced.");
    }
}

void EdgeSsoExclusivityReactor::onSSOAuthenticationInfoUpdated(unsigned int authenticatorId) {
    if (authenticatorId == kNubraAuthenticatorId) {
        DLOG_INFO(kLog, "The authenticator is Nubra. Not disabling Edge.");
        return;
    }
    const bool ssoEnabled = isSSOEnabled();
    if (ssoEnabled && evaluator_->shouldSSOExclusivityBeEnforced()) {
        DLOG_INFO(kLog, "Disabling edge.");
        edgePolicyConfigurator_->configurePolicies();
    } else if (ssoEnabled) {
        DLOG_WARNING(kLog, "The evaluator did not set SSO as the exclusive feature.");
    } else {
        DLOG_INFO(kLog, "SSO is not enabled. Not disabling Edge.");
    }
}

void EdgeSsoExclusivityReactor::resetEdgeSsoExclusivity() {
    evaluator_->resetExclusivityKey();
    director_->allowOnPremSSO();
    director_->allowOnPremAndEdgeSSO();
    director_->allowOAuthLocalAuthentication();
    edgePolicyConfigurator_->configurePolicies();
}

}  // namespace DraxelUnified
