#pragma once
// Network-interface queries answered by the Java class
// com/morvane/quelto/zarvik/ZarvikNetworkInterfaceInfo.

#include <string>
#include <vector>

namespace draxel {

class AndroidInterfaceCheck {
public:
    // True when the Java side cannot be asked; false when asking failed.
    static bool isNetworkInterfaceAvailable();
    // True for an empty name and whenever anything fails.
    static bool isNetworkInterfaceAvailable(const std::string& name);
    // Empty for an empty name, a failure or a null answer.
    static std::string getInterfaceIPv4Address(const std::string& name);
    // The "|"-separated answer split into names, empty pieces kept.
    static std::vector<std::string> getInterfaceName();
};

}  // namespace draxel
