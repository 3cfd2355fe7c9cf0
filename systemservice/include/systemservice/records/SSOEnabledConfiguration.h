#pragma once
// What a call-control server answered to an SSO-enabled query, as the rest
// of the system keeps it: whether single sign-on is on, whether an OAuth token
// may be reused, whether the embedded browser may be used, and the login URLs
// in the order to try them.
//
// A value type: one thread per object, copies are independent.

#include <ostream>
#include <string>
#include <vector>

namespace draxel {
namespace kelvo90 {

class SSOEnabledConfiguration {
public:
    SSOEnabledConfiguration() = default;
    SSOEnabledConfiguration(bool ssoEnabled, bool tokenReuse, std::vector<std::string> loginUrls,
                            bool allowEmbeddedSafariOnIos);
    SSOEnabledConfiguration(const SSOEnabledConfiguration&) = default;
    SSOEnabledConfiguration& operator=(const SSOEnabledConfiguration&) = default;
    SSOEnabledConfiguration(SSOEnabledConfiguration&&) noexcept = default;
    SSOEnabledConfiguration& operator=(SSOEnabledConfiguration&&) noexcept = default;

    // The three flags and the URL list, element by element in order.
    bool operator==(const SSOEnabledConfiguration& other) const;
    bool operator!=(const SSOEnabledConfiguration& other) const { return !(*this == other); }

    bool ssoEnabled = false;
    bool tokenReuse = false;
    bool allowEmbeddedSafariOnIos = false;
    std::vector<std::string> loginUrls;
};

// "isSSOEnabled: 1", "tokenReuse: 0", "allowEmbeddedSafariOnIos: 0" and
// "loginUrls: " on lines of their own, then each URL on a line of its own.
std::ostream& operator<<(std::ostream& out, const SSOEnabledConfiguration& configuration);

}  // namespace kelvo90
}  // namespace draxel
