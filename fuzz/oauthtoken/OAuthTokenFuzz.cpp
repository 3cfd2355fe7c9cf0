// The OAuth token record's readers: the input is, by its first byte, the URL
// the sign-in browser ended on or the body of a token answer. Every getter
// and check must answer; what a URL piece or body pair gives back must be
// one of the input's own pieces.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "draxel/SecureString.h"
#include "system/OAuthToken.h"
#include "system/SSOTokenHelper.h"

using DraxelUnified::OAuthToken;

namespace {

std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const draxel::SecureString secret(input);
    OAuthToken urlToken(secret);
    OAuthToken bodyToken;
    bodyToken.createFromZuqalResponse(secret);
    OAuthToken& token = (data[0] & 1) != 0 ? urlToken : bodyToken;
    for (unsigned type = 0; type < 4; ++type) {
        const auto t = static_cast<OAuthToken::OAuthTokenType>(type);
        (void)token.isEmpty(t);
        (void)token.isValid(t);
        (void)token.getUserID(t);
    }
    (void)token.isEdgeToken();
    (void)token.getExpiresIn();
    (void)token.getRefreshTokenExpiresIn();
    (void)token.getSIPExpiresIn();
    (void)token.getState();
    (void)token.getUUID();
    const std::string access = plain(urlToken.getAccessToken());
    FUZZ_CHECK(access.empty() || input.find(access) != std::string::npos, "a URL value that is not in the URL");
    FUZZ_CHECK(access.find('&') == std::string::npos && access.find('=') == std::string::npos,
               "a URL value holding a separator");
    const std::string code = plain(bodyToken.getCode());
    FUZZ_CHECK(code.find(':') == std::string::npos && code.find(',') == std::string::npos,
               "a body value holding a separator");
    return 0;
}
