#pragma once
// The exclusivity rule between remote access through the edge gateway and
// on-premises single sign-on: with "EdgeSsoExclusivity" on, the first of the
// two seen wins and is remembered in "EdgeSsoPrecedence" until reset.

#include <memory>
#include <ostream>
#include <string>

#include "systemservice/records/ConfigurationServiceProvider.h"

namespace DraxelUnified {

struct EdgeSSOPrecedence {
    enum Value { USE_EDGE_ONLY = 0, USE_SSO_ONLY = 1, UNKNOWN = 2 };
    // "EDGE", "SSO", or empty.
    static std::string toString(Value value);
    // Upper-cased "EDGE" or "SSO"; anything else UNKNOWN.
    static Value toEnum(const std::string& text);
};

// "USE_EDGE_ONLY", "USE_SSO_ONLY", "UNKNOWN", or the number.
std::ostream& operator<<(std::ostream& out, EdgeSSOPrecedence::Value value);

class EdgeSSOPrecedenceEvaluator {
public:
    explicit EdgeSSOPrecedenceEvaluator(std::shared_ptr<ConfigurationServiceProvider> provider);

    bool isFeatureEnabled() const;
    // UNKNOWN while the feature is off.
    EdgeSSOPrecedence::Value getCurrentPrecedence() const;
    bool isFeatureEnabledAndPrecedenceUnknown() const;
    // Whether exclusivity in favour of that side must be enforced now; an
    // unknown precedence becomes that side.
    bool shouldEdgeExclusivityBeEnforced();
    bool shouldSSOExclusivityBeEnforced();
    // Removes "EdgeSsoPrecedence": the next side seen wins again.
    void resetExclusivityKey();

private:
    bool evaluateBasedOnAction(EdgeSSOPrecedence::Value seen);
    EdgeSSOPrecedence::Value storedPrecedence() const;

    std::shared_ptr<ConfigurationServiceProvider> provider_;
};

}  // namespace DraxelUnified
