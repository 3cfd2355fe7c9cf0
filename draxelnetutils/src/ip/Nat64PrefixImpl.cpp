/*
 * Turns an IPv4 address into IPv6 addresses that reach it through a NAT64 gateway. A AAAA query
 * for a name known to have only IPv4 addresses brings back answers that embed the network's
 * prefix; the parser extracts it and synthesise puts the IPv4 octets behind it. Answers are cached
 * until shortly before their TTL ends. cacheMutex_ guards the cache and the query name, and is not
 * held during the DNS query.
 */
#include <cstdio>
#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/Nat64Prefix.h"
#include "draxelnetutils/ip/Nat64PrefixParser.h"

namespace draxel {
namespace ip {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.ip");

namespace {

using Clock = std::chrono::steady_clock;

// This name has IPv4 records only, so a AAAA answer for it comes from the network's DNS64. The
// trailing dot marks it as complete, so that no search domain is appended.
constexpr const char* kWellKnownIpv4OnlyName = "ipv4only.arpa.";
// An entry this close to its expiry no longer answers from the cache.
constexpr std::chrono::seconds kExpiryMargin(10);
constexpr std::size_t kReservedOctet = 8;

Nat64PrefixEntry AAAARecordToNat64PrefixEntry(const dns::AAAARecord& record) {
    DLOG_DEBUG(kLog, "AAAA Record: '" << record.getName() << "'' (" << record.getIP6Address()
                                      << "), TTL: " << record.getTtl());
    Nat64PrefixEntry entry;
    // A negative TTL counts as 0. With the margin of 10 seconds, a TTL of 60 serves the cache for
    // just under 50 seconds, and one of 10 or less does not serve it at all.
    entry.expiry = Clock::now() + std::chrono::seconds(record.getTtl() > 0 ? record.getTtl() : 0);
    entry.address = Ipv6Address(record.getIP6Address());
    return entry;
}

// The IPv4-embedded address of `ipv4` under the prefix found in the entry's
// answer; empty when the answer holds no usable prefix.
Ipv6Address synthesise(const Nat64PrefixEntry& entry, const Ipv4Address& ipv4) {
    const std::vector<std::uint8_t> prefix = Nat64PrefixParser(entry.address).getPrefix();
    const std::vector<std::uint8_t> v4 = ipv4.getBytes();
    if (prefix.empty() || v4.size() != 4) return Ipv6Address();
    std::uint8_t bytes[16] = {};
    std::size_t at = 0;
    for (; at < prefix.size() && at < 16; ++at) bytes[at] = prefix[at];
    for (std::uint8_t b : v4) {
        // Octet 8 stays zero in this address format, so the IPv4 octets step over it. An 8-byte
        // prefix puts them at 9 to 12, a 5-byte prefix at 5, 6, 7 and 9, and a 12-byte prefix at
        // 12 to 15.
        if (at == kReservedOctet) ++at;
        // A prefix of more than 12 bytes leaves no room for all four octets.
        if (at >= 16) return Ipv6Address();
        bytes[at++] = b;
    }
    std::string text;
    char group[6];
    for (std::size_t i = 0; i < 16; i += 2) {
        // Two bytes make one group of four hex digits, which with the terminating zero fits in
        // group: 0x00 and 0x64 give "0064".
        std::snprintf(group, sizeof(group), "%02x%02x", bytes[i], bytes[i + 1]);
        if (i != 0) text += ':';
        text += group;
    }
    return Ipv6Address::createIpv6Address(text);
}

void PrintInformation(const Ipv4Address& ipv4, const std::vector<Ipv6Address>& result, const std::string& name) {
    std::ostringstream text;
    text << "Synthesised IPv6 Address information:\nOriginal IPv4 address: " << ipv4 << "\n";
    for (const Ipv6Address& address : result) text << "IPv6 Address: " << address << "\n";
    text << "IPv4 only name used to lookup: " << name;
    DLOG_INFO(kLog, text.str());
}

}  // namespace

std::shared_ptr<Nat64Prefix> Nat64Prefix::buildNat64Prefix(std::shared_ptr<dns::DnsUtilsInterface> dnsUtils,
                                                           bool separateInstance) {
    if (separateInstance) return std::make_shared<Nat64PrefixImpl>(std::move(dnsUtils));
    // Initialised by the first call that asks for the shared instance. Later calls get the same
    // object, and the dnsUtils they pass is not used.
    static const std::shared_ptr<Nat64Prefix> instance = std::make_shared<Nat64PrefixImpl>(std::move(dnsUtils));
    return instance;
}

std::shared_ptr<Nat64Prefix> Nat64Prefix::buildNat64Prefix() {
    return buildNat64Prefix(std::make_shared<dns::DnsUtilsImpl>(), false);
}

Nat64PrefixImpl::Nat64PrefixImpl(std::shared_ptr<dns::DnsUtilsInterface> dnsUtils)
    : dnsUtils_(std::move(dnsUtils)), wellKnownName_(kWellKnownIpv4OnlyName) {}

Nat64PrefixImpl::~Nat64PrefixImpl() = default;

// The result has one element for each cached entry or DNS record. An element is empty when its
// answer held no usable prefix, so callers should check each one.
std::vector<Ipv6Address> Nat64PrefixImpl::getSynthesisedIpv6Address(const Ipv4Address& ipv4) {
    std::vector<Ipv6Address> result;
    if (ipv4.isEmpty()) {
        DLOG_WARNING(kLog, "IPv4 address to lookup is empty, cannot continue.");
        return result;
    }
    std::string name;
    {
        draxel::FastScopedLock lock(cacheMutex_);
        const Clock::time_point fresh = Clock::now() + kExpiryMargin;
        bool usable = !cache_.empty();
        for (const Nat64PrefixEntry& entry : cache_) {
            // One entry at or near its expiry rules out the whole cache.
            if (entry.expiry <= fresh) usable = false;
        }
        if (usable) {
            for (const Nat64PrefixEntry& entry : cache_) result.push_back(synthesise(entry, ipv4));
            return result;
        }
        // Emptied so that the refill below replaces the old answers instead of adding to them.
        cache_.clear();
        // Copied under the lock, as setAlternativeWellKnownIpv4Name may change it while the query
        // runs without the lock.
        name = wellKnownName_;
    }

    if (!dnsUtils_) {
        DLOG_WARNING(kLog, "No DNS utilities to look up the NAT64 prefix with, cannot continue.");
        return result;
    }
    std::vector<dns::AAAARecord> records;
    const dns::DnsQueryResult::Result lookup = dnsUtils_->executeAAAARecordQuery(name, records);
    // The cache is empty at this point, so after a failure, or a success without records, the next
    // call asks DNS again.
    if (lookup != dns::DnsQueryResult::SUCCESS) {
        DLOG_WARNING(kLog, "The DNS utils interface returned an error: " << lookup << ", cannot continue.");
        return result;
    }
    DLOG_DEBUG(kLog, "NAT64 network prefix records found: " << records.size());
    std::vector<Nat64PrefixEntry> entries;
    entries.reserve(records.size());
    for (const dns::AAAARecord& record : records) entries.push_back(AAAARecordToNat64PrefixEntry(record));

    {
        draxel::FastScopedLock lock(cacheMutex_);
        for (Nat64PrefixEntry& entry : entries) {
            // Has to come before the move on the next line, which gives the entry's contents away.
            result.push_back(synthesise(entry, ipv4));
            cache_.push_back(std::move(entry));
        }
    }
    PrintInformation(ipv4, result, name);
    return result;
}

void Nat64PrefixImpl::clearCache() {
    draxel::FastScopedLock lock(cacheMutex_);
    cache_.clear();
}

// Leaves the cache alone: fresh answers for the former name stay in use until they expire. Call
// clearCache as well to have the new name used by the next look-up.
void Nat64PrefixImpl::setAlternativeWellKnownIpv4Name(const std::string& name) {
    DLOG_DEBUG(kLog, "Setting new well known IPv4 name for prefix discovery: " << name);
    draxel::FastScopedLock lock(cacheMutex_);
    wellKnownName_ = name;
}

}  // namespace ip
}  // namespace draxel
