#pragma once
// Which IP family name resolution uses.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace ip {

class IpFamilyPreferencePolicy : public common::InputIndependentPolicy {
public:
    struct PolicyValue {
        enum Value : std::int32_t {
            IPV4_ONLY = 0,
            IPV6_ONLY = 1,
            DUAL_STACK = 2,
        };
        // The enumerator name; an unknown value as its decimal number.
        static std::string toString(Value value);
        static std::string atString(Value value) { return toString(value); }
    };

    explicit IpFamilyPreferencePolicy(PolicyValue::Value value);
    ~IpFamilyPreferencePolicy() override;

    bool equals(const common::Policy& other) const override;
    std::string getName() const override;
    // Always true.
    bool verifyEnforceability() const override;

    PolicyValue::Value getValue() const { return value_; }

    // Sets CURLOPT_IPRESOLVE on the given libcurl easy handle.
    PolicyEnforcingResult::EnforcingResult enforce(void* curlHandle) const;

    static const std::shared_ptr<IpFamilyPreferencePolicy>& IPV4_ONLY_POLICY;
    static const std::shared_ptr<IpFamilyPreferencePolicy>& IPV6_ONLY_POLICY;
    static const std::shared_ptr<IpFamilyPreferencePolicy>& DUAL_STACK_POLICY;

private:
    PolicyValue::Value value_;
};

std::ostream& operator<<(std::ostream& out, IpFamilyPreferencePolicy::PolicyValue::Value value);

}  // namespace ip
}  // namespace draxel
