#pragma once
// The gate and the result sink of the SSO-enabled queries: before a query is
// sent to a host, discovery asks the policy whether to send it; after a
// successful answer it hands the answer to the same policy.

#include <string>

#include "systemservice/records/OnPremSSOAware.h"
#include "systemservice/records/SSOEnabledConfiguration.h"

namespace draxel {
namespace kelvo90 {

// Implementations say on which threads they may be called; discovery calls
// them from its worker threads.
class SSODiscoveryRequestPolicy : public OnPremSSOAware {
public:
    virtual ~SSODiscoveryRequestPolicy() = default;

    // Whether an SSO-enabled query may be sent to `host` now.
    [[nodiscard]] virtual bool shouldSSOEnabledRequestBeMade(const std::string& host) = 0;
    // Records the answer of a successful query to `host`.
    virtual void saveSSOEnabledResult(const SSOEnabledConfiguration& result, const std::string& host) = 0;
    // No further queries.
    virtual void disableSSOEnabledRequest() = 0;
};

}  // namespace kelvo90
}  // namespace draxel
