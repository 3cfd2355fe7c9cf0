#pragma once
// Whether a request goes through the edge gateway, and how it authenticates there.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/http/EdgeTransformer.h"

namespace draxel {
namespace http {

class HttpRequestData;
class Response;

class EdgePolicy : public common::InputIndependentPolicy {
public:
    struct PolicyValue {
        enum Value : std::int32_t {
            USE_IF_REQUIRED = 0,
            NEVER_USE = 1,
            ALWAYS_USE = 2,
            USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN = 3,
            USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH = 4,
            USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE = 5,
        };
        // The enumerator name; an unknown value as its decimal number.
        static std::string toString(Value value);
        static std::string atString(Value value) { return toString(value); }
    };

    explicit EdgePolicy(PolicyValue::Value value);
    ~EdgePolicy() override;

    bool equals(const common::Policy& other) const override;
    std::string getName() const override;
    // Asks the global edge state; not enforceable while it is not initialised.
    bool verifyEnforceability() const override;

    PolicyValue::Value getValue() const { return value_; }

    // Before a request is sent: rewrites it for the edge when the value and
    // the connectivity ask for it. A failed rewrite's result is stored in the
    // request data.
    PolicyEnforcingResult::EnforcingResult enforce(std::shared_ptr<HttpRequestData> requestData,
                                                   std::shared_ptr<EdgeTransformer> transformer) const;
    // On the response: removes the cookies the rewrite added.
    PolicyEnforcingResult::EnforcingResult enforce(Response& response, const std::string& url,
                                                   std::shared_ptr<EdgeTransformer> transformer) const;

    // The steps of the request-side enforce(): `isRequestTransformed` answers
    // whether the request was already rewritten; the result of a failed
    // rewrite is written to `failedTransformResult` (left alone otherwise).
    PolicyEnforcingResult::EnforcingResult enforceOnRequest(
        const std::shared_ptr<HttpRequestData>& requestData, const std::function<bool()>& isRequestTransformed,
        EdgeTransformer& transformer, EdgeTransformer::TransformRequestResult::Result& failedTransformResult) const;

    static const std::shared_ptr<EdgePolicy>& USE_EDGE_IF_REQUIRED_POLICY;
    static const std::shared_ptr<EdgePolicy>& NEVER_USE_EDGE_POLICY;
    static const std::shared_ptr<EdgePolicy>& ALWAYS_USE_EDGE_POLICY;
    static const std::shared_ptr<EdgePolicy>& USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY;
    static const std::shared_ptr<EdgePolicy>& USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH_POLICY;
    static const std::shared_ptr<EdgePolicy>& USE_EDGE_IF_REQUIRED_AUTHENTICATE_EDGE_TOKEN_AND_PELLAN_COOKIE_POLICY;

private:
    bool isUseIfRequired() const;
    bool isKnownValue() const;

    PolicyValue::Value value_;
};

std::ostream& operator<<(std::ostream& out, EdgePolicy::PolicyValue::Value value);
std::ostream& operator<<(std::ostream& out, const EdgePolicy& policy);

}  // namespace http
}  // namespace draxel
