#pragma once
// Character scans over URL and header texts (private to the HTTP code). The
// set of characters is known at compile time, so each character of the text
// costs a few compares instead of a search of the set.

#include <cstddef>
#include <string>

namespace draxel {
namespace http {
namespace scan {

// The first position at or after `from` holding one of `set` (a literal:
// its terminating zero is not part of the set), or npos. Same answer as
// text.find_first_of(set, from).
template <std::size_t N>
std::size_t findAny(const std::string& text, const char (&set)[N], std::size_t from = 0) {
    const std::size_t size = text.size();
    for (std::size_t i = from; i < size; ++i) {
        const char c = text[i];
        for (std::size_t k = 0; k + 1 < N; ++k) {
            if (c == set[k]) return i;
        }
    }
    return std::string::npos;
}

// The first position at or after `from` holding none of `set`, or npos. Same
// answer as text.find_first_not_of(set, from).
template <std::size_t N>
std::size_t findNotAny(const std::string& text, const char (&set)[N], std::size_t from = 0) {
    const std::size_t size = text.size();
    for (std::size_t i = from; i < size; ++i) {
        const char c = text[i];
        bool inSet = false;
        for (std::size_t k = 0; k + 1 < N; ++k) {
            inSet = inSet || c == set[k];
        }
        if (!inSet) return i;
    }
    return std::string::npos;
}

}  // namespace scan
}  // namespace http
}  // namespace draxel
