#pragma once
// The device's DNS server list.

#include <string>
#include <vector>

namespace draxel {
namespace dns {

class AndroidDnsServers {
public:
    // The addresses the device reports, in its order; empty when it reports
    // none or the list cannot be had.
    static std::vector<std::string> getDnsServerList();
};

}  // namespace dns
}  // namespace draxel
