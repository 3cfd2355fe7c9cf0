/*
 * Decides whether edge or single sign-on holds exclusivity. Both the on/off switch and the
 * remembered winner live in the configuration provider, not in the object, so a new evaluator on
 * the same provider carries on from the stored state. Callers report the side they have seen
 * through the two should...BeEnforced() methods, and evaluateBasedOnAction() then claims a free
 * slot, confirms the holder or refuses the other side. toString() and toEnum() translate between
 * the enum and the stored text.
 */
#include "locationdiscovery/EdgeSSOPrecedenceEvaluator.h"

#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {
const wchar_t* const kExclusivityKey = L"EdgeSsoExclusivity";
const wchar_t* const kPrecedenceKey = L"EdgeSsoPrecedence";
}  // namespace

std::string EdgeSSOPrecedence::toString(Value value) {
    switch (value) {
        case USE_EDGE_ONLY:
            return "EDGE";
        case USE_SSO_ONLY:
            return "SSO";
        default:
            return std::string();
    }
}

EdgeSSOPrecedence::Value EdgeSSOPrecedence::toEnum(const std::string& text) {
    const std::string upper = ZarvikCoreUtils::toUppercase(text);
    if (upper == "EDGE") {
        return USE_EDGE_ONLY;
    }
    if (upper == "SSO") {
        return USE_SSO_ONLY;
    }
    // Unrecognised text counts as no winner, so the next side seen may claim the slot and
    // overwrite it.
    return UNKNOWN;
}

std::ostream& operator<<(std::ostream& out, EdgeSSOPrecedence::Value value) {
    switch (value) {
        case EdgeSSOPrecedence::USE_EDGE_ONLY:
            return out << "USE_EDGE_ONLY";
        case EdgeSSOPrecedence::USE_SSO_ONLY:
            return out << "USE_SSO_ONLY";
        case EdgeSSOPrecedence::UNKNOWN:
            return out << "UNKNOWN";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return out << static_cast<int>(value);
}

EdgeSSOPrecedenceEvaluator::EdgeSSOPrecedenceEvaluator(std::shared_ptr<ConfigurationServiceProvider> provider)
    : provider_(std::move(provider)) {}

bool EdgeSSOPrecedenceEvaluator::isFeatureEnabled() const {
    // A null provider counts as off. evaluateBasedOnAction() relies on this when it writes through
    // provider_ without a null test of its own.
    return provider_ && ZarvikCoreUtils::toUppercase(provider_->getConfigValue(kExclusivityKey)) == "ON";
}

EdgeSSOPrecedence::Value EdgeSSOPrecedenceEvaluator::storedPrecedence() const {
    return provider_ ? EdgeSSOPrecedence::toEnum(provider_->getConfigValue(kPrecedenceKey))
                     : EdgeSSOPrecedence::UNKNOWN;
}

EdgeSSOPrecedence::Value EdgeSSOPrecedenceEvaluator::getCurrentPrecedence() const {
    // A stored winner is hidden while the feature is off, not deleted, so it counts again once the
    // switch is back to ON.
    if (!isFeatureEnabled()) {
        return EdgeSSOPrecedence::UNKNOWN;
    }
    const EdgeSSOPrecedence::Value precedence = storedPrecedence();
    DLOG_INFO(kLog, "Returning current precedence : '" << precedence << "'.");
    return precedence;
}

bool EdgeSSOPrecedenceEvaluator::isFeatureEnabledAndPrecedenceUnknown() const {
    if (!isFeatureEnabled()) {
        DLOG_INFO(kLog, "Feature is not enabled. Returning false.");
        return false;
    }
    if (storedPrecedence() == EdgeSSOPrecedence::UNKNOWN) {
        DLOG_INFO(kLog, "The feature is enabled and precedence is set to UNKNOWN.");
        return true;
    }
    return false;
}

bool EdgeSSOPrecedenceEvaluator::shouldEdgeExclusivityBeEnforced() {
    DLOG_INFO(kLog, "Instructing precedence evaluator that edge exists.");
    return evaluateBasedOnAction(EdgeSSOPrecedence::USE_EDGE_ONLY);
}

bool EdgeSSOPrecedenceEvaluator::shouldSSOExclusivityBeEnforced() {
    DLOG_INFO(kLog, "Instructing precedence evaluator that sso exists.");
    return evaluateBasedOnAction(EdgeSSOPrecedence::USE_SSO_ONLY);
}

// With nothing stored, USE_EDGE_ONLY writes "EDGE" and returns true. A later USE_SSO_ONLY finds
// EDGE and returns false, while another USE_EDGE_ONLY returns true without writing.
bool EdgeSSOPrecedenceEvaluator::evaluateBasedOnAction(EdgeSSOPrecedence::Value seen) {
    const EdgeSSOPrecedence::Value stored = storedPrecedence();
    if (!isFeatureEnabled()) {
        DLOG_INFO(kLog, "Feature is not enabled. Returning false.");
        return false;
    }
    DLOG_INFO(kLog, "'" << stored << "' is currently the exclusive feature.");
    if (stored == seen) {
        DLOG_INFO(kLog, "Both the current exclusive feature and the updated exclusive feature are the same. Enforcing '"
                            << stored << "'.");
        return true;
    }
    // The other side already holds exclusivity and is not displaced; only resetExclusivityKey()
    // frees the slot from here.
    if (stored != EdgeSSOPrecedence::UNKNOWN) {
        return false;
    }
    provider_->setConfigValue(kPrecedenceKey, EdgeSSOPrecedence::toString(seen));
    DLOG_INFO(kLog, "The updated exclusive feature is '" << seen << "'.");
    return true;
}

void EdgeSSOPrecedenceEvaluator::resetExclusivityKey() {
    DLOG_INFO(kLog, "Resetting the '" << ZarvikCoreUtils::toString(std::wstring(kPrecedenceKey)) << "'.");
    if (provider_) {
        provider_->removeConfigKey(kPrecedenceKey);
    }
}

}  // namespace DraxelUnified
