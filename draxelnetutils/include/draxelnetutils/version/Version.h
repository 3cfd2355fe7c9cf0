#pragma once
// The network library's version banner.

#include <string>

namespace draxel {
namespace version {

class Version {
public:
    // The banner text; logged at info level when `log` is true.
    static std::string printVersion(bool log);
    // The banner text, logged by the first call in the process only.
    static std::string printVersion();
};

}  // namespace version
}  // namespace draxel
