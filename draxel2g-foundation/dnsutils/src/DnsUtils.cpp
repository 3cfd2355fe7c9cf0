/*
 * Offers the DNS lookups as static calls that hand over to the Android query classes, and builds
 * the reverse-lookup names for IP addresses. It also keeps one custom name server address for the
 * whole process, with a generation number that rises whenever contexts built for earlier settings
 * should no longer be reused. A scoped helper swaps that address and puts the old one back, so it
 * shares this state with every other user of the setting.
 */
#include "dnsutils/DnsUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstring>

#include "StringSplit.h"
#include "dnsutils/android/androidDnsPtrQuery.h"
#include "dnsutils/android/androidDnsQuery.h"
#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

namespace {

// The custom name server address, read and written under its own lock so a
// lookup always copies a whole value.
struct CustomNameServer {
    // Guards address only; generation is atomic and is read without this lock.
    FastMutex lock;
    std::string address GUARDED_BY(lock);
    std::atomic<std::uint64_t> generation{0};  // of the reused lookup contexts
};

CustomNameServer& customNameServer() {
    static draxel::Immortal<CustomNameServer> instance;  // lives until exit
    return *instance;
}

}  // namespace

DnsQueryResult::Result DnsUtils::executeARecordQuery(const std::string& name, std::vector<ARecord>& records) {
    return AndroidDnsARecordQuery::makeDnsARecordQuery(name, records);
}

DnsQueryResult::Result DnsUtils::executeAAAARecordQuery(const std::string& name, std::vector<AAAARecord>& records) {
    return AndroidDnsAAAARecordQuery::makeDnsAAAARecordQuery(name, records);
}

DnsQueryResult::Result DnsUtils::executeSRVRecordQuery(const std::string& name,
                                                       std::vector<ServiceResourceRecord>& records) {
    return AndroidDnsSrvRecordQuery::makeDnsSrvRecordQuery(name, records);
}

DnsQueryResult::Result DnsUtils::executeTXTRecordQuery(const std::string& name, std::vector<TXTRecord>& records) {
    return AndroidDnsTXTRecordQuery::makeDnsTXTRecordQuery(name, records);
}

DnsQueryResult::Result DnsUtils::executePtrRecordQuery(const std::string& ipAddress,
                                                       std::vector<PointerRecord>& records) {
    return AndroidDnsPTRRecordQuery::makeDnsPTRRecordQuery(ipAddress, records);
}

std::shared_ptr<DnsResponse> DnsUtils::excuteDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                                  int timeoutMs) {
    // A resolver runs one request only, so each call makes a fresh one.
    std::shared_ptr<DnsQueryResolverImpl> resolver = DnsQueryResolverImpl::create();
    return resolver->executeDnsQueriesInParallel(request, timeoutMs);
}

void DnsUtils::setCustomNameServerAddress(const std::string& address) {
    CustomNameServer& server = customNameServer();
    {
        FastScopedLock guard(server.lock);
        server.address = address;
    }
    // The number rises after the address is stored. A thread that sees the new number and then
    // reads the address gets the new address or a later one; in the other order it could pair the
    // new number with the old address.
    dropReusedContexts();
}

// Closes nothing itself: it only raises the number, and a holder of a context notices by comparing
// nameServerGeneration() with the value it kept.
void DnsUtils::dropReusedContexts() { customNameServer().generation.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t DnsUtils::nameServerGeneration() { return customNameServer().generation.load(std::memory_order_acquire); }

std::string DnsUtils::getCustomNameServerAddress() {
    CustomNameServer& server = customNameServer();
    FastScopedLock guard(server.lock);
    return server.address;
}

// Returns AF_INET or AF_INET6 for a numeric address and 0 for a text that is none.
int DnsUtils::GetIpAddressFamily(const std::string& text) {
    struct addrinfo hints;
    // Zeroed hints leave the family open (AF_UNSPEC), so both IPv4 and IPv6 texts are accepted.
    std::memset(&hints, 0, sizeof(hints));
    // With this flag getaddrinfo only parses the text; a host name fails instead of starting a
    // network lookup.
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo* result = nullptr;
    const int rc = getaddrinfo(text.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        DLOG_WARNING(kLog, "getaddrinfo() returned an error " << rc << " - " << gai_strerror(rc));
        return 0;
    }
    const int family = result != nullptr ? result->ai_family : 0;
    freeaddrinfo(result);
    return family;
}

// The family picks the converter; a text that is no numeric address gives an empty string, which
// callers must treat as no name.
std::string DnsUtils::convertIpToArpaEntry(const std::string& ip) {
    switch (GetIpAddressFamily(ip)) {
        case AF_INET:
            return convertIpV4ToArpaEntry(ip);
        case AF_INET6:
            return convertIpV6ToArpaEntry(ip);
        default:
            return std::string();
    }
}

std::string DnsUtils::convertIpV4ToArpaEntry(const std::string& ip) {
    const std::vector<std::string> parts = detail::split(ip, ".");
    if (parts.size() != 4) return std::string();
    return parts[3] + "." + parts[2] + "." + parts[1] + "." + parts[0] + "." + "in-addr.arpa";
}

std::string DnsUtils::convertIpV6ToArpaEntry(const std::string& ip) {
    if (ip.empty()) return std::string();
    if (ip.find('.') != std::string::npos) {
        // The last 32 bits written as a dotted IPv4 address (::ffff:192.0.2.1):
        // the name is built from the address's sixteen bytes, one nibble a
        // label, lowest first; a text that is no address gives no name.
        unsigned char bytes[16];
        if (inet_pton(AF_INET6, ip.c_str(), bytes) != 1) return std::string();
        static const char kHex[] = "0123456789abcdef";
        std::string result;
        // 32 nibbles with a dot each take 64 characters, and ip6.arpa takes 8.
        result.reserve(64 + 8);
        // From the last byte to the first, low nibble before high: a final byte of 0x01 gives
        // "1.0.".
        for (int i = 15; i >= 0; --i) {
            result += kHex[bytes[i] & 0x0f];
            result += '.';
            result += kHex[bytes[i] >> 4];
            result += '.';
        }
        result += "ip6.arpa";
        return result;
    }
    std::string text = ip;
    // A leading or trailing "::" would split into two empty groups and be filled with zeros twice.
    // Dropping one outer colon leaves a single empty group: "::1" becomes ":1", split into "" and
    // "1".
    if (!text.empty() && text.back() == ':') text.pop_back();
    if (!text.empty() && text.front() == ':') text.erase(0, 1);
    const std::vector<std::string> groups = detail::split(text, ":");
    // Eight groups at most. If one of them is the empty group, no more than seven are filled, so
    // the zero count below stays at 4 or above.
    if (groups.empty() || groups.size() > 8) return std::string();

    std::size_t nonEmpty = 0;
    for (const auto& group : groups) {
        if (!group.empty()) ++nonEmpty;
    }
    std::string result;
    // Groups and the digits in them are walked backwards, so the lowest nibble comes first.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        const std::string& group = *it;
        if (!group.empty()) {
            for (auto c = group.rbegin(); c != group.rend(); ++c) {
                result += *c;
                result += '.';
            }
            // Restores the leading zeros a group may omit; in reverse order they follow its
            // digits, so "db8" gives "8.b.d.0.".
            for (std::size_t i = group.size(); i < 4; ++i) result += "0.";
        } else {
            // The empty group stands for all nibbles the others do not cover. For 2001:db8::1
            // three groups are filled, so 32 - 12 = 20 zeros go in between "1.0.0.0." and
            // "8.b.d.0.".
            const std::size_t zeros = 32 - 4 * nonEmpty;
            for (std::size_t i = 0; i < zeros; ++i) result += "0.";
        }
    }
    result += "ip6.arpa";
    return result;
}

// The old address is saved in the initialiser, before the body replaces it. The change is
// process-wide, so lookups on other threads see it too, and nested scopes must end in reverse
// order.
DnsUtilsScopedSetCustomServerAddress::DnsUtilsScopedSetCustomServerAddress(const std::string& address)
    : previous_(DnsUtils::getCustomNameServerAddress()) {
    DnsUtils::setCustomNameServerAddress(address);
}

DnsUtilsScopedSetCustomServerAddress::~DnsUtilsScopedSetCustomServerAddress() {
    // Restoring goes through the setter, so the generation rises again and contexts made inside
    // the scope count as outdated.
    DnsUtils::setCustomNameServerAddress(previous_);
}

// The DnsUtilsImpl members keep no state here and add no checks; arguments and results pass
// through unchanged.
DnsQueryResult::Result DnsUtilsImpl::executePtrRecordQuery(const std::string& ipAddress,
                                                           std::vector<PointerRecord>& records) {
    return DnsUtils::executePtrRecordQuery(ipAddress, records);
}

DnsQueryResult::Result DnsUtilsImpl::executeARecordQuery(const std::string& name, std::vector<ARecord>& records) {
    return DnsUtils::executeARecordQuery(name, records);
}

DnsQueryResult::Result DnsUtilsImpl::executeAAAARecordQuery(const std::string& name, std::vector<AAAARecord>& records) {
    return DnsUtils::executeAAAARecordQuery(name, records);
}

DnsQueryResult::Result DnsUtilsImpl::executeSRVRecordQuery(const std::string& name,
                                                           std::vector<ServiceResourceRecord>& records) {
    return DnsUtils::executeSRVRecordQuery(name, records);
}

DnsQueryResult::Result DnsUtilsImpl::executeTXTRecordQuery(const std::string& name, std::vector<TXTRecord>& records) {
    return DnsUtils::executeTXTRecordQuery(name, records);
}

std::shared_ptr<DnsQuery> DnsUtilsImpl::createDnsQuery(const std::vector<std::string>& names, DnsQueryType type) {
    return DnsQuery::createDnsQuery(names, type);
}

std::shared_ptr<DnsRequest> DnsUtilsImpl::createDnsRequest(const std::vector<std::shared_ptr<DnsQuery>>& queries) {
    return DnsRequest::createDnsRequest(queries);
}

// Goes through the static call, so every request gets its own resolver here as well.
std::shared_ptr<DnsResponse> DnsUtilsImpl::excuteDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                                      int timeoutMs) {
    return DnsUtils::excuteDnsQueriesInParallel(request, timeoutMs);
}

}  // namespace dns
}  // namespace draxel
