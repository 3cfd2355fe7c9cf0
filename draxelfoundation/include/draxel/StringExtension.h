#pragma once
// Case conversion (ASCII), splitting and prefix and extension tests.

#include <string>
#include <vector>

namespace draxel {

class StringExtension {
public:
    static std::string stringToLower(const std::string& s);
    static std::string stringToUpper(std::string s);
    // True when the text after the path's last "." equals the extension
    // (given without the dot) exactly.
    static bool hasPathExtension(const std::string& path, const std::string& extension);
    // An empty prefix always matches.
    static bool hasPrefix(const std::string& s, const std::string& prefix);
    // The pieces between delimiters, empty ones and the last one included.
    // An empty delimiter gives the whole string as the one piece.
    static std::vector<std::string> split(const std::string& s, const std::string& delimiter);
    // The same pieces ordered by length (stable for equal lengths).
    static std::vector<std::string> splitAndSortByLength(const std::string& s, const std::string& delimiter,
                                                         bool descending);
};

}  // namespace draxel
