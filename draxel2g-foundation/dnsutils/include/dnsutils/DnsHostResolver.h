#pragma once
// Tells whether a host name resolves to at least one IPv4 or IPv6 address.

#include <string>

namespace draxel {
namespace dns {

class DnsHostResolver {
public:
    // An A lookup, then, when it gives no address, an AAAA lookup.
    virtual bool isResolvable(const std::string& host);
    virtual ~DnsHostResolver() = default;
};

}  // namespace dns
}  // namespace draxel
