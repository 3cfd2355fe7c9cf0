#pragma once
// NAT64 prefix discovery through the AAAA records of a well-known IPv4-only
// name, and synthesis of IPv4-embedded IPv6 addresses from the prefixes found.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dnsutils/DnsUtils.h"
#include "draxel/FastMutex.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/ip/IpAddress.h"

namespace draxel {
namespace ip {

class Nat64Prefix {
public:
    virtual ~Nat64Prefix() = default;
    // One synthesised address per cached answer (an empty address for an
    // answer without a usable prefix); empty when `ipv4` is empty or the
    // lookup fails.
    virtual std::vector<Ipv6Address> getSynthesisedIpv6Address(const Ipv4Address& ipv4) = 0;
    virtual void clearCache() = 0;
    // Replaces the name asked for by later lookups; the cache is kept.
    virtual void setAlternativeWellKnownIpv4Name(const std::string& name) = 0;

    // With `separateInstance` a new discovery over `dnsUtils`; otherwise the
    // process-wide one, created over the DNS utilities of the first such call.
    static std::shared_ptr<Nat64Prefix> buildNat64Prefix(std::shared_ptr<dns::DnsUtilsInterface> dnsUtils,
                                                         bool separateInstance);
    // The process-wide discovery.
    static std::shared_ptr<Nat64Prefix> buildNat64Prefix();
};

struct Nat64PrefixEntry {
    std::chrono::steady_clock::time_point expiry = draxel::TimeSource::real()->steadyNow();
    Ipv6Address address;
};

class Nat64PrefixImpl : public Nat64Prefix {
public:
    explicit Nat64PrefixImpl(std::shared_ptr<dns::DnsUtilsInterface> dnsUtils);
    ~Nat64PrefixImpl() override;

    std::vector<Ipv6Address> getSynthesisedIpv6Address(const Ipv4Address& ipv4) override;
    void clearCache() override;
    void setAlternativeWellKnownIpv4Name(const std::string& name) override;

private:
    std::shared_ptr<dns::DnsUtilsInterface> dnsUtils_;
    std::string wellKnownName_;
    draxel::FastMutex cacheMutex_;
    std::vector<Nat64PrefixEntry> cache_ GUARDED_BY(cacheMutex_);
};

}  // namespace ip
}  // namespace draxel
