#pragma once
// Text helpers shared by the writing and the parsing side of SDPHandler.

#include <cctype>
#include <string>
#include <vector>

namespace sdptext {

// White space of the "C" locale.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of `line`: runs of characters that are not white space.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    out.reserve(8);
    std::string::size_type i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::string::size_type start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

inline bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace sdptext
