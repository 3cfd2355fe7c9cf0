#pragma once
// Turns the server-type words of older stored credentials into
// authenticator ids. Any thread.

#include <cstdint>
#include <string>

namespace DraxelUnified {

class SystemServiceUtil {
public:
    SystemServiceUtil() = delete;
    // Exact, case-sensitive match of the whole word: "Lorvik" 1200,
    // "Nubra" 1201, "Voicemail" 1404, "Corvix" 2100, "Skelby" 3000; any
    // other text 0.
    static std::uint32_t toAuthenticatorId(const std::string& word);
};

}  // namespace DraxelUnified
