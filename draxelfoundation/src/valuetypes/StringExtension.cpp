// String helpers: ASCII case conversion, splitting, prefix and extension tests.
#include "draxel/StringExtension.h"

namespace draxel {

namespace {

// Offers ASCII-only case conversion, splitting, and prefix and extension tests on strings. Both
// split functions share one scanner that passes on the pieces from left to right and differ only
// in where they store each piece. Empty pieces are kept, so "a,,b" gives "a", "" and "b", and an
// empty delimiter gives the whole string as one piece.
template <typename Add>
void forEachPiece(const std::string& s, const std::string& delimiter, Add add) {
    if (delimiter.empty()) {
        add(s);
        return;
    }
    std::size_t position = 0;
    for (std::size_t hit = s.find(delimiter); hit != std::string::npos; hit = s.find(delimiter, position)) {
        add(s.substr(position, hit - position));
        position = hit + delimiter.size();
    }
    add(s.substr(position));
}

}  // namespace

std::string StringExtension::stringToLower(const std::string& s) {
    std::string result(s);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string StringExtension::stringToUpper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// Compares what follows the last dot, with case, so `extension` comes without its dot: "a.tar.gz"
// matches "gz" but not "tar.gz".
bool StringExtension::hasPathExtension(const std::string& path, const std::string& extension) {
    const std::size_t dot = path.rfind('.');
    return dot != std::string::npos && path.compare(dot + 1, std::string::npos, extension) == 0;
}

// A string shorter than the prefix is compared as it is and so does not match; an empty prefix
// always matches.
bool StringExtension::hasPrefix(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> StringExtension::split(const std::string& s, const std::string& delimiter) {
    std::vector<std::string> pieces;
    forEachPiece(s, delimiter, [&](std::string piece) { pieces.push_back(std::move(piece)); });
    return pieces;
}

std::vector<std::string> StringExtension::splitAndSortByLength(const std::string& s, const std::string& delimiter,
                                                               bool descending) {
    std::vector<std::string> pieces;
    forEachPiece(s, delimiter, [&](std::string piece) {
        auto it = pieces.begin();
        for (; it != pieces.end(); ++it) {
            // The strict comparison places a piece after those of equal length, keeping their
            // order: ascending, "bb,a,cc" becomes "a", "bb", "cc".
            if (descending ? it->size() < piece.size() : it->size() > piece.size()) {
                break;
            }
        }
        pieces.insert(it, std::move(piece));
    });
    return pieces;
}

}  // namespace draxel
