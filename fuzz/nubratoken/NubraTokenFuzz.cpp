// The cloud messenger token: the input is, by its first byte, the page the
// sign-in browser ended on (or the exchange's XML answer) or that URL. Every
// reader answers; a token without text is empty.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "draxel/SecureString.h"
#include "system/NubraToken.h"

using DraxelUnified::NubraToken;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const draxel::SecureString input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const auto token = (data[0] & 1) != 0 ? NubraToken::createFromURL(input) : NubraToken::createFromHTML(input);
    (void)token->isValid();
    (void)token->getUserName();
    (void)token->getTimeToLiveSec();
    const std::string cleaned = token->getServiceUrl() + token->getQueltoCluster() + token->getBoshUrl();
    if ((data[0] & 1) == 0) {
        FUZZ_CHECK(cleaned.find('\n') == std::string::npos && cleaned.find('\r') == std::string::npos,
                   "a line break left in a cleaned value");
    }
    FUZZ_CHECK(token->isEmpty() == token->getToken().empty(), "isEmpty disagrees with the token");
    return 0;
}
