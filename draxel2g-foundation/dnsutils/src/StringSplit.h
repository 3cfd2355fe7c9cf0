#pragma once
// Splitting at a delimiter text, empty pieces kept (the piece after the last
// delimiter too). An empty delimiter gives the whole text as one piece.

#include <string>
#include <vector>

namespace draxel {
namespace dns {
namespace detail {

inline std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::string::size_type position = 0;
    for (;;) {
        const std::string::size_type hit = text.find(delimiter, position);
        if (hit == std::string::npos) break;
        pieces.push_back(text.substr(position, hit - position));
        position = hit + delimiter.size();
    }
    pieces.push_back(text.substr(position));
    return pieces;
}

}  // namespace detail
}  // namespace dns
}  // namespace draxel
