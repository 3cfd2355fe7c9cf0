#pragma once
// Helpers shared by the libunbound and ldns lookups.

#include <string>

namespace draxel {
namespace dns {
namespace detail {

// Splits "address@port" (or "address#port") into its parts; `port` is 0
// when the text carries none.
inline void splitServerAddress(const std::string& text, std::string& address, unsigned& port) {
    address = text;
    port = 0;
    const std::string::size_type mark = text.find_first_of("@#");
    if (mark == std::string::npos) return;
    address = text.substr(0, mark);
    const std::string digits = text.substr(mark + 1);
    if (digits.empty() || digits.size() > 5) return;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0 && value <= 65535) port = value;
}

}  // namespace detail
}  // namespace dns
}  // namespace draxel
