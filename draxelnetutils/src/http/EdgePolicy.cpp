/*
 * Decides whether a request has to go through the edge and has an EdgeTransformer rewrite it when
 * it does. Both enforcement paths first ask verifyEnforceability, which reads the global edge
 * state, and then act on the policy value. The request path transforms the request, while the
 * response path removes the cookies that belong to the transformation. The policy object holds
 * nothing but its value, so the shared instances can serve many requests, and connectivity is read
 * afresh on each call.
 */
#include "draxelnetutils/http/EdgePolicy.h"

#include <exception>

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/edge/GlobalEdgeStateAccess.h"

namespace draxel {
namespace http {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

using common::Policy;
using Result = Policy::PolicyEnforcingResult::EnforcingResult;
using TransformResult = EdgeTransformer::TransformRequestResult::Result;

// The shared policies are never destroyed: a pool thread may still use them
// while the process exits.
static const std::shared_ptr<EdgePolicy>& useEdgeIfRequiredPolicy() {
    // Built on the first call, which C++ makes thread-safe for a local static. The reference
    // handed out stays valid because the Immortal wrapper is not destroyed at exit.
    static const draxel::Immortal<std::shared_ptr<EdgePolicy>> value(
        std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED));
    return *value;
}
// The public constant is a reference to the immortal pointer, not a copy, so no shared_ptr with a
// destructor of its own is left to run at exit. The constants below follow the same pattern.
const std::shared_ptr<EdgePolicy>& EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY = useEdgeIfRequiredPolicy();
static const std::shared_ptr<EdgePolicy>& neverUseEdgePolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgePolicy>> value(
        std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::NEVER_USE));
    return *value;
}
const std::shared_ptr<EdgePolicy>& EdgePolicy::NEVER_USE_EDGE_POLICY = neverUseEdgePolicy();
static const std::shared_ptr<EdgePolicy>& alwaysUseEdgePolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgePolicy>> value(
        std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::ALWAYS_USE));
    return *value;
}
const std::shared_ptr<EdgePolicy>& EdgePolicy::ALWAYS_USE_EDGE_POLICY = alwaysUseEdgePolicy();
static const std::shared_ptr<EdgePolicy>& useEdgeIfRequiredAuthenticateWithRequestOauthTokenPolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgePolicy>> value(
        std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN));
    return *value;
}
const std::shared_ptr<EdgePolicy>& EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY =
    useEdgeIfRequiredAuthenticateWithRequestOauthTokenPolicy();
static const std::shared_ptr<EdgePolicy>& useEdgeIfRequiredAuthenticateWithXEdgeAuthPolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgePolicy>> value(
        std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH));
    return *value;
}
const std::shared_ptr<EdgePolicy>& EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH_POLICY =
    useEdgeIfRequiredAuthenticateWithXEdgeAuthPolicy();
static const std::shared_ptr<EdgePolicy>& useEdgeIfRequiredAuthenticateEdgeTokenAndPellanCookiePolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgePolicy>> value(std::make_shared<EdgePolicy>(
        EdgePolicy::PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE));
    return *value;
}
const std::shared_ptr<EdgePolicy>& EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_EDGE_TOKEN_AND_PELLAN_COOKIE_POLICY =
    useEdgeIfRequiredAuthenticateEdgeTokenAndPellanCookiePolicy();

namespace {

// The global edge state, or empty when the controller has none. Never throws:
// the checks run on pool threads, before and after sign-in alike.
std::shared_ptr<edge::GlobalEdgeState> currentGlobalEdgeState() {
    // Tested ahead of get() so that an absent controller is a quiet debug message, while a failure
    // of an initialized one is logged as a warning.
    if (!edge::GlobalEdgeStateAccess::isInitialized()) {
        DLOG_DEBUG(kLog, "GlobalEdgeStateController not initialized, the edge policy is not enforceable");
        return nullptr;
    }
    try {
        return edge::GlobalEdgeStateAccess::get();
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "Global edge state unavailable, the edge policy is not enforceable: " << e.what());
    }
    return nullptr;
}

}  // namespace

std::string EdgePolicy::PolicyValue::toString(Value value) {
    switch (value) {
        case USE_IF_REQUIRED:
            return "USE_IF_REQUIRED";
        case NEVER_USE:
            return "NEVER_USE";
        case ALWAYS_USE:
            return "ALWAYS_USE";
        case USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN:
            return "USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN";
        case USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH:
            return "USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH";
        case USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE:
            return "USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE";
    }
    // Reached by a number outside the enumerators, such as one cast from an integer: 42 gives
    // "42".
    return std::to_string(static_cast<std::int32_t>(value));
}

// The value is not checked here. An unknown one is accepted and makes verifyEnforceability return
// false later.
EdgePolicy::EdgePolicy(PolicyValue::Value value)
    : InputIndependentPolicy(PolicyNature::EDGE_USAGE, PolicyFailureClass::SOFT), value_(value) {}

EdgePolicy::~EdgePolicy() = default;

// The cast gives null for another kind of policy, so the value is compared only between two
// EdgePolicy objects that the base class also finds equal.
bool EdgePolicy::equals(const Policy& other) const {
    const auto* same = dynamic_cast<const EdgePolicy*>(&other);
    return same != nullptr && InputIndependentPolicy::equals(other) && same->value_ == value_;
}

std::string EdgePolicy::getName() const { return PolicyValue::toString(value_); }

// True for the plain value and its three authentication variants, which differ only in the
// transformer method that enforceOnRequest picks. A new variant has to be added here, or
// isKnownValue rejects it and it is never enforceable.
bool EdgePolicy::isUseIfRequired() const {
    return value_ == PolicyValue::USE_IF_REQUIRED ||
           value_ == PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN ||
           value_ == PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH ||
           value_ == PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE;
}

bool EdgePolicy::isKnownValue() const {
    return isUseIfRequired() || value_ == PolicyValue::NEVER_USE || value_ == PolicyValue::ALWAYS_USE;
}

// Answers from the state at this moment, so the result can change from one call to the next as
// connectivity does.
bool EdgePolicy::verifyEnforceability() const {
    // Comes before the state lookup because avoiding the edge needs no connectivity: this policy
    // is enforceable even with no controller.
    if (value_ == PolicyValue::NEVER_USE) return true;
    if (!isKnownValue()) return false;
    const std::shared_ptr<edge::GlobalEdgeState> state = currentGlobalEdgeState();
    if (!state) return false;
    if (value_ == PolicyValue::ALWAYS_USE) return state->isEdgeConnectivityAvailable();
    // Either route will do. With internal connectivity down and edge connectivity up this is true,
    // and enforceOnRequest then goes on to transform the request.
    return state->isInternalConnectivityAvailable() || state->isEdgeConnectivityAvailable();
}

// Writes failedTransformResult only when a transformation was tried and failed. On every other
// outcome the caller's initial value stays, which is how the caller tells a failed transformation
// from an earlier exit.
Result EdgePolicy::enforceOnRequest(const std::shared_ptr<HttpRequestData>& requestData,
                                    const std::function<bool()>& isRequestTransformed, EdgeTransformer& transformer,
                                    TransformResult& failedTransformResult) const {
    if (!verifyEnforceability()) return PolicyEnforcingResult::NOT_ENFORCEABLE;
    // An empty function counts as not transformed. Stopping here keeps a request that passes
    // through twice from being transformed a second time.
    if (isRequestTransformed && isRequestTransformed()) return PolicyEnforcingResult::SUCCESS;
    if (!isKnownValue()) return PolicyEnforcingResult::ENFORCING_FAILURE;
    if (value_ == PolicyValue::NEVER_USE) return PolicyEnforcingResult::SUCCESS;

    TransformResult transformed = EdgeTransformer::TransformRequestResult::UNKNOWN;
    if (value_ == PolicyValue::ALWAYS_USE) {
        transformed = transformer.transformRequest(requestData);
    } else {
        // Read again after the enforceability check, so it may differ from what that check saw. If
        // the state has gone in between, the request is treated as lacking internal connectivity
        // and is transformed.
        const std::shared_ptr<edge::GlobalEdgeState> state = currentGlobalEdgeState();
        if (state && state->isInternalConnectivityAvailable()) return PolicyEnforcingResult::SUCCESS;
        switch (value_) {
            case PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN:
                transformed = transformer.transformRequestUsingRequestOAuthToken(requestData);
                break;
            case PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH:
                transformed = transformer.transformRequestUsingXEdgeAuth(requestData);
                break;
            case PolicyValue::USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE:
                transformed = transformer.transformRequestUsingEdgeTokenAndPellanCookie(requestData);
                break;
            // Plain USE_IF_REQUIRED lands here and uses the same transformation as ALWAYS_USE.
            default:
                transformed = transformer.transformRequest(requestData);
                break;
        }
    }
    if (transformed == EdgeTransformer::TransformRequestResult::SUCCESS) return PolicyEnforcingResult::SUCCESS;
    DLOG_DEBUG(kLog, "Edge transformation of the request failed: " << transformed);
    failedTransformResult = transformed;
    return PolicyEnforcingResult::ENFORCING_FAILURE;
}

// Response side of the policy. It mirrors the decisions of enforceOnRequest, but reads
// connectivity when the response is handled, not when the request was sent.
Result EdgePolicy::enforce(Response& response, const std::string& url,
                           std::shared_ptr<EdgeTransformer> transformer) const {
    if (!verifyEnforceability()) return PolicyEnforcingResult::NOT_ENFORCEABLE;
    if (!isKnownValue()) return PolicyEnforcingResult::ENFORCING_FAILURE;
    if (value_ == PolicyValue::NEVER_USE) return PolicyEnforcingResult::SUCCESS;
    if (isUseIfRequired()) {
        const std::shared_ptr<edge::GlobalEdgeState> state = currentGlobalEdgeState();
        if (state && state->isInternalConnectivityAvailable()) return PolicyEnforcingResult::SUCCESS;
    }
    // Checked this late so that a null transformer is accepted wherever no cookies need removing,
    // as with NEVER_USE or available internal connectivity.
    if (!transformer) {
        DLOG_ERROR(kLog, "No edge transformer to remove the edge cookies with");
        return PolicyEnforcingResult::ENFORCING_FAILURE;
    }
    // Zero from the transformer means success, and any other number is a failure.
    return transformer->removeTransformedCookies(response, url) != 0 ? PolicyEnforcingResult::ENFORCING_FAILURE
                                                                     : PolicyEnforcingResult::SUCCESS;
}

std::ostream& operator<<(std::ostream& out, EdgePolicy::PolicyValue::Value value) {
    return out << EdgePolicy::PolicyValue::toString(value);
}

std::ostream& operator<<(std::ostream& out, const EdgePolicy& policy) { return out << policy.getValue(); }

}  // namespace http
}  // namespace draxel
