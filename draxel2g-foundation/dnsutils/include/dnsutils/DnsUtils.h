#pragma once
// The DNS facade: single synchronous lookups, parallel requests, the custom
// name server address and the reverse-lookup name builders.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dnsutils/DnsQuery.h"
#include "dnsutils/DnsRecords.h"

namespace draxel {
namespace dns {

class DnsUtils {
public:
    // One lookup on the calling thread; the records found are appended to the
    // caller's vector (the PTR lookup replaces its contents when it has answers).
    static DnsQueryResult::Result executeARecordQuery(const std::string& name, std::vector<ARecord>& records);
    static DnsQueryResult::Result executeAAAARecordQuery(const std::string& name, std::vector<AAAARecord>& records);
    static DnsQueryResult::Result executeSRVRecordQuery(const std::string& name,
                                                        std::vector<ServiceResourceRecord>& records);
    static DnsQueryResult::Result executeTXTRecordQuery(const std::string& name, std::vector<TXTRecord>& records);
    // Takes an IPv4 or IPv6 address text and builds the reverse name itself.
    static DnsQueryResult::Result executePtrRecordQuery(const std::string& ipAddress,
                                                        std::vector<PointerRecord>& records);

    // Runs the request's queries in parallel and waits at most `timeoutMs`.
    static std::shared_ptr<DnsResponse> excuteDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                                   int timeoutMs);

    // The name server every lookup uses instead of the device's servers while
    // it is not empty. An address may carry a port as "address@port".
    // Setting it also drops the contexts that lookups reuse. Any thread.
    static void setCustomNameServerAddress(const std::string& address);
    static std::string getCustomNameServerAddress();

    // Each thread asks the name servers with a libunbound context of its own,
    // made by its first lookup and kept for the next ones. The context keeps
    // nothing in its cache and never answers from it, so every lookup asks
    // the server and every record keeps the TTL the server gave. A context is
    // made for the name servers the thread would choose and this generation. A change of the network
    // (the network event reporter's interface notices) or of the custom
    // server calls dropReusedContexts(), which moves the generation on:
    // contexts made for an earlier one are not used. Both may be called on
    // any thread.
    static void dropReusedContexts();
    static std::uint64_t nameServerGeneration();

    // 2 (AF_INET) or 10 (AF_INET6) for a numeric address text, else 0.
    static int GetIpAddressFamily(const std::string& text);
    // Reverse-lookup names ("10.2.0.192.in-addr.arpa", "...ip6.arpa"); the
    // empty text when none can be built.
    static std::string convertIpToArpaEntry(const std::string& ip);
    // Four dot-separated parts in reverse order; the parts are not checked.
    static std::string convertIpV4ToArpaEntry(const std::string& ip);
    // A text in hex groups only is converted group by group as written
    // (letters keep their case); one whose last 32 bits are written as a
    // dotted IPv4 address (::ffff:192.0.2.1) is read as an address first and
    // named from its bytes in lower case.
    static std::string convertIpV6ToArpaEntry(const std::string& ip);
};

// Injectable form of the facade.
class DnsUtilsInterface {
public:
    virtual DnsQueryResult::Result executePtrRecordQuery(const std::string& ipAddress,
                                                         std::vector<PointerRecord>& records) = 0;
    virtual DnsQueryResult::Result executeARecordQuery(const std::string& name, std::vector<ARecord>& records) = 0;
    virtual DnsQueryResult::Result executeAAAARecordQuery(const std::string& name,
                                                          std::vector<AAAARecord>& records) = 0;
    virtual DnsQueryResult::Result executeSRVRecordQuery(const std::string& name,
                                                         std::vector<ServiceResourceRecord>& records) = 0;
    virtual DnsQueryResult::Result executeTXTRecordQuery(const std::string& name, std::vector<TXTRecord>& records) = 0;
    virtual std::shared_ptr<DnsQuery> createDnsQuery(const std::vector<std::string>& names, DnsQueryType type) = 0;
    virtual std::shared_ptr<DnsRequest> createDnsRequest(const std::vector<std::shared_ptr<DnsQuery>>& queries) = 0;
    virtual std::shared_ptr<DnsResponse> excuteDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                                    int timeoutMs) = 0;

protected:
    // Not deleted through this interface.
    ~DnsUtilsInterface() = default;
};

// Forwards every operation to DnsUtils.
class DnsUtilsImpl : public DnsUtilsInterface {
public:
    DnsQueryResult::Result executePtrRecordQuery(const std::string& ipAddress,
                                                 std::vector<PointerRecord>& records) override;
    DnsQueryResult::Result executeARecordQuery(const std::string& name, std::vector<ARecord>& records) override;
    DnsQueryResult::Result executeAAAARecordQuery(const std::string& name, std::vector<AAAARecord>& records) override;
    DnsQueryResult::Result executeSRVRecordQuery(const std::string& name,
                                                 std::vector<ServiceResourceRecord>& records) override;
    DnsQueryResult::Result executeTXTRecordQuery(const std::string& name, std::vector<TXTRecord>& records) override;
    std::shared_ptr<DnsQuery> createDnsQuery(const std::vector<std::string>& names, DnsQueryType type) override;
    std::shared_ptr<DnsRequest> createDnsRequest(const std::vector<std::shared_ptr<DnsQuery>>& queries) override;
    std::shared_ptr<DnsResponse> excuteDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                            int timeoutMs) override;
    virtual ~DnsUtilsImpl() = default;
};

// Sets the custom name server address for a scope and restores the earlier one.
class DnsUtilsScopedSetCustomServerAddress {
public:
    explicit DnsUtilsScopedSetCustomServerAddress(const std::string& address);
    ~DnsUtilsScopedSetCustomServerAddress();
    DnsUtilsScopedSetCustomServerAddress(const DnsUtilsScopedSetCustomServerAddress&) = delete;
    DnsUtilsScopedSetCustomServerAddress& operator=(const DnsUtilsScopedSetCustomServerAddress&) = delete;

private:
    std::string previous_;
};

}  // namespace dns
}  // namespace draxel
