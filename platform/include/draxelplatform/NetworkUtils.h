#pragma once
// The application's network information: the device's DNS servers.
//
// The default source reports the name servers of the resolver configuration
// file (see SystemProperties.h). A host or a test may install its own source.

#include <memory>
#include <string>

namespace draxelplatform {

class NetworkUtils {
public:
    virtual ~NetworkUtils() = default;
    // The device's DNS server addresses as one comma-separated text. Answers
    // false when the device reports no list at all.
    virtual bool getDNSServerIpAddresses(std::string& servers) = 0;
};

// Installs the source; an empty pointer restores the default one.
void setNetworkUtils(std::shared_ptr<NetworkUtils> source);
std::shared_ptr<NetworkUtils> getNetworkUtils();

}  // namespace draxelplatform
