#pragma once
// The result codes of the global settings, home-cluster and service profile
// parsers. Each comes from the XML parser's result of the underlying call:
// SUCCESS and XML_DATA_NOT_SET keep their value, every other result becomes
// PARSING_FAILURE. Plain values.

#include <ostream>

namespace draxel {
namespace kelvo90 {

struct GlobalSettingsResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        XML_DATA_NOT_SET = 1,
        PARSING_FAILURE = 2,
    };
};

struct HomeClusterConfigParserResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        XML_DATA_NOT_SET = 1,
        PARSING_FAILURE = 2,
    };
};

struct ServiceProfileResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        XML_DATA_NOT_SET = 1,
        PARSING_FAILURE = 2,
    };
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, GlobalSettingsResult::Result result);
std::ostream& operator<<(std::ostream& out, HomeClusterConfigParserResult::Result result);
std::ostream& operator<<(std::ostream& out, ServiceProfileResult::Result result);

}  // namespace kelvo90
}  // namespace draxel
