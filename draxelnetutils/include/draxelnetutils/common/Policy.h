#pragma once
// Policies: rules of a fixed nature that policy-driven components obey. Every
// policy is held through a shared pointer; a lookup that finds nothing answers
// the shared Policy::UNKNOWN_POLICY, never an empty pointer.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace draxel {
namespace common {

class Policy {
public:
    struct PolicyNature {
        enum Nature : std::int32_t {
            EDGE_USAGE = 0,
            FAILURE_MANAGEMENT = 1,
            INVALID_CERT_MANAGEMENT = 2,
            IGNORE_INVALID_CERT_CONDITION = 3,
            EDGE_CAPABILITY = 4,
            PERSIST_INVALID_CERT_DECISION = 5,
            IP_FAMILY_PREFERENCE = 6,
            SYSTEM_PROXY_USAGE = 7,
            UNKNOWN = 8,
        };
    };

    // How grave it is when the policy cannot be honoured.
    struct PolicyFailureClass {
        enum FailureClass : std::int32_t {
            HARD = 0,
            SOFT = 1,
        };
    };

    struct PolicyEnforcingResult {
        enum EnforcingResult : std::int32_t {
            SUCCESS = 0,
            NOT_ENFORCEABLE = 1,
            ENFORCING_FAILURE = 2,
        };
    };

    Policy(PolicyNature::Nature nature, PolicyFailureClass::FailureClass failureClass, bool inputIndependent);
    // Failure class HARD.
    Policy(PolicyNature::Nature nature, bool inputIndependent);

    // Same nature, input-independent flag and failure class.
    virtual bool equals(const Policy& other) const;
    // "UNKNOWN" for the base.
    virtual std::string getName() const;
    virtual ~Policy();

    PolicyNature::Nature getNature() const { return nature_; }
    PolicyFailureClass::FailureClass getFailureClass() const { return failureClass_; }
    // The verdict does not depend on the request the policy is applied to.
    bool isInputIndependent() const { return inputIndependent_; }

    // Nature UNKNOWN, input-independent, class HARD.
    static const std::shared_ptr<Policy>& UNKNOWN_POLICY;

private:
    PolicyNature::Nature nature_;
    PolicyFailureClass::FailureClass failureClass_;
    bool inputIndependent_;
};

// The enumerator name; any other value as its decimal number.
std::ostream& operator<<(std::ostream& out, Policy::PolicyNature::Nature nature);
std::ostream& operator<<(std::ostream& out, Policy::PolicyEnforcingResult::EnforcingResult result);

// Base of every concrete policy: its verdict never depends on the request.
class InputIndependentPolicy : public Policy {
public:
    explicit InputIndependentPolicy(PolicyNature::Nature nature);
    InputIndependentPolicy(PolicyNature::Nature nature, PolicyFailureClass::FailureClass failureClass);

    bool equals(const Policy& other) const override { return Policy::equals(other); }
    std::string getName() const override { return Policy::getName(); }
    ~InputIndependentPolicy() override;
    // Whether the policy can be honoured now.
    virtual bool verifyEnforceability() const = 0;
};

}  // namespace common
}  // namespace draxel
