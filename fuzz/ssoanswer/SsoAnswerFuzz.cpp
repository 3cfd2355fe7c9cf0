// The answer of an SSO-enabled query: the response parser, then the login
// URL builder over what it read (the login URI comes from the server too),
// with name look-ups answered without DNS so the run stays off the network.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dnsutils/DnsHostResolver.h"
#include "kelvo-config/sso/SSOEnabledResults.h"

namespace {

// A completed name "resolves" when its first label has an even length.
class OfflineResolver : public draxel::dns::DnsHostResolver {
public:
    bool isResolvable(const std::string& host) override { return host.find('.') % 2 == 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    using draxel::kelvo90::SSOEnabledQueryResultCode;
    const std::string text(reinterpret_cast<const char*>(data), length);

    draxel::kelvo90::SSOEnabledQueryResponseParser parser;
    draxel::kelvo90::SSOEnabledQueryResult result = parser.parseSSOResponse(text);
    FUZZ_CHECK(result.code == SSOEnabledQueryResultCode::SUCCESS ||
                   result.code == SSOEnabledQueryResultCode::CONFIGURATION_ERROR,
               "parse result out of range");
    FUZZ_CHECK(
        result.code == SSOEnabledQueryResultCode::SUCCESS || result.httpData == draxel::kelvo90::SSOEnabledHttpData(),
        "data without success");
    FUZZ_CHECK(!result.httpData.allowEmbeddedSafariOnIos, "embedded browser flag read from the answer");

    result.httpData.hostUsed = "cucm2.cc.lan";
    draxel::kelvo90::SSOEnabledConfigurationBuilder builder(std::make_shared<OfflineResolver>());
    const auto configuration = builder.buildSSOEnabledConfiguration(
        result.httpData, {"cucm1", "cucm2.cc.lan", "10.0.0.3", "[::1]", "cucm4.cc.lan:9443"});
    const bool expectUrls =
        (result.httpData.ssoEnabled || result.httpData.tokenReuse) && !result.httpData.loginUri.empty();
    FUZZ_CHECK(configuration.loginUrls.size() == (expectUrls ? 5u : 0u), "login URL count");
    FUZZ_CHECK(configuration.ssoEnabled == result.httpData.ssoEnabled &&
                   configuration.tokenReuse == result.httpData.tokenReuse,
               "flags changed by the builder");
    return 0;
}
