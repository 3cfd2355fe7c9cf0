/*
 * Reads the configuration afresh on each call and writes two process-wide defaults to
 * DefaultPoliciesStore. configurePolicies() first settles the capability policy, where edge is on
 * unless RemoteAccess or a single sign-on precedence rules it out, then the usage policy from
 * AlwaysUseEdge, whatever the first outcome was. Only the provider is kept between calls, so a
 * changed setting takes effect when the policies are configured again.
 */
#include "locationdiscovery/EdgePolicyConfigurator.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "locationdiscovery/EdgeSSOPrecedenceEvaluator.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

EdgePolicyConfigurator::EdgePolicyConfigurator(std::shared_ptr<ConfigurationServiceProvider> provider)
    : provider_(std::move(provider)) {}

bool EdgePolicyConfigurator::getRemoteAccessKeyResult() const {
    const std::string value = provider_ ? provider_->getConfigValue(L"RemoteAccess") : std::string();
    // Only OFF, in any letter case, turns edge off. An empty value, which is also what a null
    // provider gives, or another word such as "disabled" leaves it on.
    if (ZarvikCoreUtils::caseInsensitiveStringEquals(value, std::string("OFF"))) {
        DLOG_INFO(kLog, "Pontra Edge(RemoteAccess) option is disabled.");
        return false;
    }
    DLOG_INFO(kLog, "Pontra Edge(RemoteAccess) option is enabled.");
    return true;
}

bool EdgePolicyConfigurator::getEdgeSSOFeatureExclusivityResult() const {
    EdgeSSOPrecedenceEvaluator evaluator(provider_);
    // UNKNOWN, which the evaluator also returns while the exclusivity feature is off, keeps edge
    // on.
    if (evaluator.getCurrentPrecedence() == EdgeSSOPrecedence::USE_SSO_ONLY) {
        DLOG_INFO(kLog, "SSO is the current precedence. Disable edge.");
        return false;
    }
    DLOG_INFO(kLog, "Keep edge enabled");
    return true;
}

bool EdgePolicyConfigurator::isEdgeEnabled() const {
    // Stops at the first refusal: with RemoteAccess OFF the precedence is neither read nor logged.
    return getRemoteAccessKeyResult() && getEdgeSSOFeatureExclusivityResult();
}

void EdgePolicyConfigurator::setEdgeEnabledPolicy() {
    if (isEdgeEnabled()) {
        DLOG_INFO(kLog, "Pontra Edge is enabled.");
        draxel::common::DefaultPoliciesStore::setPolicy(draxel::edge::EdgeCapabilityPolicy::EDGE_ENABLED_POLICY);
    } else {
        setEdgeDisablePolicy();
    }
}

void EdgePolicyConfigurator::setEdgeDisablePolicy() {
    DLOG_INFO(kLog, "Pontra Edge is disabled.");
    draxel::common::DefaultPoliciesStore::setPolicy(draxel::edge::EdgeCapabilityPolicy::EDGE_DISABLED_POLICY);
}

void EdgePolicyConfigurator::configureEdgeAlwaysUsedPolicy() const {
    const std::string value = provider_ ? provider_->getConfigValue(L"AlwaysUseEdge") : std::string();
    // The default is the opposite of RemoteAccess: anything but "True", for example "1", selects
    // USE_EDGE_IF_REQUIRED.
    if (ZarvikCoreUtils::caseInsensitiveStringEquals(value, std::string("True"))) {
        DLOG_INFO(kLog, "SetPolicy: ALWAYS_USE_EDGE");
        draxel::common::DefaultPoliciesStore::setPolicy(draxel::http::EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    } else {
        DLOG_INFO(kLog, "SetPolicy: USE_EDGE_IF_REQUIRED");
        draxel::common::DefaultPoliciesStore::setPolicy(draxel::http::EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    }
}

void EdgePolicyConfigurator::configurePolicies() {
    setEdgeEnabledPolicy();
    configureEdgeAlwaysUsedPolicy();
}

}  // namespace DraxelUnified
