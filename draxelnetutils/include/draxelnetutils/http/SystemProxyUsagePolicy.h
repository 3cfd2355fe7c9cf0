#pragma once
// Whether the platform's proxy may be used.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace http {

class Proxy;

class SystemProxyUsagePolicy : public common::InputIndependentPolicy {
public:
    struct PolicyValue {
        enum Value : std::int32_t {
            USE_SYSTEM_PROXY_WHEN_REQUESTED = 0,
            NEVER_USE_SYSTEM_PROXY = 1,
        };
        // The enumerator name; an unknown value as its decimal number.
        static std::string toString(Value value);
        static std::string atString(Value value) { return toString(value); }
    };

    explicit SystemProxyUsagePolicy(PolicyValue::Value value);
    ~SystemProxyUsagePolicy() override;

    bool equals(const common::Policy& other) const override;
    std::string getName() const override;
    // Always true.
    bool verifyEnforceability() const override;

    PolicyValue::Value getValue() const { return value_; }

    // NEVER_USE_SYSTEM_PROXY empties the candidate proxy.
    PolicyEnforcingResult::EnforcingResult enforce(std::shared_ptr<Proxy>& proxy) const;

    static const std::shared_ptr<SystemProxyUsagePolicy>& USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY;
    static const std::shared_ptr<SystemProxyUsagePolicy>& NEVER_USE_SYSTEM_PROXY_POLICY;

private:
    PolicyValue::Value value_;
};

std::ostream& operator<<(std::ostream& out, SystemProxyUsagePolicy::PolicyValue::Value value);

}  // namespace http
}  // namespace draxel
