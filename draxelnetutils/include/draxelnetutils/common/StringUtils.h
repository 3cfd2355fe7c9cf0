#pragma once

#include <string>

namespace draxel {
namespace common {

class StringUtils {
public:
    // The text without leading and trailing blanks, tabs, line feeds,
    // vertical tabs, form feeds and carriage returns.
    static std::string trim(const std::string& text);
};

}  // namespace common
}  // namespace draxel
