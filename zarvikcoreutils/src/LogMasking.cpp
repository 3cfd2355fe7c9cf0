#include "zarvikcoreutils/LogMasking.h"

namespace ZarvikCoreUtils {

std::string maskUserIdentifier(const std::string& identifier) {
    if (identifier.empty()) {
        return identifier;
    }
    const std::string::size_type at = identifier.rfind('@');
    // With "@" in front the user part is empty, so "@host" becomes "***@host".
    const std::string user = at == std::string::npos ? identifier : identifier.substr(0, at);
    // The whole first character, also when it takes several UTF-8 bytes.
    std::string::size_type first = user.empty() ? 0 : 1;
    while (first < user.size() && (static_cast<unsigned char>(user[first]) & 0xC0U) == 0x80U) {
        ++first;
    }
    std::string masked = user.substr(0, first);
    masked += "***";
    if (at != std::string::npos) {
        masked += identifier.substr(at);
    }
    return masked;
}

}  // namespace ZarvikCoreUtils
