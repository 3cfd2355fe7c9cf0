#pragma once
// Whether configuration allows the edge gateway to be used at all.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace edge {

class EdgeCapabilityPolicy : public common::InputIndependentPolicy {
public:
    struct PolicyValue {
        enum Value : std::int32_t { EDGE_ENABLED = 0, EDGE_DISABLED = 1 };
        // "EDGE_ENABLED", "EDGE_DISABLED", or the value in decimal.
        static std::string atString(Value value);
    };

    explicit EdgeCapabilityPolicy(PolicyValue::Value value);
    ~EdgeCapabilityPolicy() override;

    bool equals(const common::Policy& other) const override;
    std::string getName() const override;
    bool verifyEnforceability() const override { return true; }

    PolicyValue::Value getValue() const { return value_; }
    // EDGE_DISABLED clears `visible`; EDGE_ENABLED leaves it.
    PolicyEnforcingResult::EnforcingResult enforce(bool& visible) const;

    static const std::shared_ptr<EdgeCapabilityPolicy>& EDGE_ENABLED_POLICY;
    static const std::shared_ptr<EdgeCapabilityPolicy>& EDGE_DISABLED_POLICY;

private:
    PolicyValue::Value value_;
};

// "ENABLED", "DISABLED", or the number.
std::ostream& operator<<(std::ostream& out, const EdgeCapabilityPolicy& policy);

}  // namespace edge
}  // namespace draxel
