#pragma once
// Whether the failure of another policy may be overlooked.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace common {

class FailureManagementPolicy : public InputIndependentPolicy {
public:
    struct PolicyValue {
        enum Value : std::int32_t {
            IGNORE_SOFT_FAILURE = 0,
            IGNORE_HARD_FAILURE = 1,
            ALWAYS_IGNORE_FAILURE = 2,
            NEVER_IGNORE_FAILURE = 3,
        };
        // The enumerator name; an unknown value as its decimal number.
        static std::string toString(Value value);
        static std::string atString(Value value) { return toString(value); }
    };

    explicit FailureManagementPolicy(PolicyValue::Value value);
    ~FailureManagementPolicy() override;

    bool equals(const Policy& other) const override;
    std::string getName() const override;
    // Always true.
    bool verifyEnforceability() const override;

    PolicyValue::Value getValue() const { return value_; }

    // Tells through `canBeIgnored` whether the failure of `failed` may be
    // ignored; an unknown value leaves it unchanged and answers ENFORCING_FAILURE.
    PolicyEnforcingResult::EnforcingResult enforce(const Policy& failed, bool& canBeIgnored) const;

    static const std::shared_ptr<FailureManagementPolicy>& IGNORE_SOFT_FAILURE_POLICY;
    static const std::shared_ptr<FailureManagementPolicy>& IGNORE_HARD_FAILURE_POLICY;
    static const std::shared_ptr<FailureManagementPolicy>& ALWAYS_IGNORE_FAILURE_POLICY;
    static const std::shared_ptr<FailureManagementPolicy>& NEVER_IGNORE_FAILURE_POLICY;

private:
    PolicyValue::Value value_;
};

// Writes "INGNORE_SOFT_FAILURE" and "INGNORE_HARD_FAILURE" for values 0 and 1
// (texts that stored logs and readers expect), the enumerator names for the others.
std::ostream& operator<<(std::ostream& out, FailureManagementPolicy::PolicyValue::Value value);
std::ostream& operator<<(std::ostream& out, const FailureManagementPolicy& policy);

}  // namespace common
}  // namespace draxel
