/*
 * Stores the settings of a single sign-on answer as a plain value, and gives them equality and a
 * multi-line printed form.
 */
#include "systemservice/records/SSOEnabledConfiguration.h"

#include <utility>

namespace draxel {
namespace kelvo90 {

SSOEnabledConfiguration::SSOEnabledConfiguration(bool ssoEnabledValue, bool tokenReuseValue,
                                                 std::vector<std::string> loginUrlList, bool allowEmbedded)
    : ssoEnabled(ssoEnabledValue),
      tokenReuse(tokenReuseValue),
      allowEmbeddedSafariOnIos(allowEmbedded),
      loginUrls(std::move(loginUrlList)) {}

bool SSOEnabledConfiguration::operator==(const SSOEnabledConfiguration& other) const {
    // The login URLs are compared as a vector, so the same URLs in another order make two
    // configurations unequal.
    return ssoEnabled == other.ssoEnabled && tokenReuse == other.tokenReuse &&
           allowEmbeddedSafariOnIos == other.allowEmbeddedSafariOnIos && loginUrls == other.loginUrls;
}

std::ostream& operator<<(std::ostream& out, const SSOEnabledConfiguration& configuration) {
    // The flags print as 1 or 0 unless the caller's stream has boolalpha set. Each login URL then
    // follows on a line of its own, written in full.
    out << "isSSOEnabled: " << configuration.ssoEnabled << "\n"
        << "tokenReuse: " << configuration.tokenReuse << "\n"
        << "allowEmbeddedSafariOnIos: " << configuration.allowEmbeddedSafariOnIos << "\n"
        << "loginUrls: \n";
    for (const auto& url : configuration.loginUrls) {
        out << url << "\n";
    }
    return out;
}

}  // namespace kelvo90
}  // namespace draxel
