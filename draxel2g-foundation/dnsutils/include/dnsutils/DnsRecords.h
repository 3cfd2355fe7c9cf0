#pragma once
// DNS query types, result codes and the records a lookup answers.

#include <cstdint>
#include <ostream>
#include <string>

namespace draxel {
namespace dns {

enum class DnsQueryType : int {
    A = 0,
    AAAA = 1,
    PTR = 2,
    TXT = 3,
    SRV = 4,
};

std::ostream& operator<<(std::ostream& os, DnsQueryType type);

struct DnsQueryResult {
    enum Result : int {
        SUCCESS = 0,
        NO_ANSWER = 1,
        QUERY_FAILED = 2,
        PARSE_FAILED = 3,
        TIMED_OUT = 4,
        NAME_ERROR = 5,
        SERVER_FAIL = 6,
        INTERFACE_UNAVAILABLE = 7,
    };
};

// Prints the enumerator's name; a value without a name prints as its number
// (8 is what DnsResponse answers for a query it holds no result for).
std::ostream& operator<<(std::ostream& os, DnsQueryResult::Result result);

// Common base of every record; carries the query type it answers.
class QueryResponse {
public:
    explicit QueryResponse(DnsQueryType type) : recordType_(type) {}
    virtual ~QueryResponse() = default;
    QueryResponse(const QueryResponse&) = default;
    QueryResponse& operator=(const QueryResponse&) = default;

    DnsQueryType getRecordType() const { return recordType_; }

private:
    DnsQueryType recordType_;
};

// The TTL of A and AAAA records is the answer's unsigned 32-bit value in
// seconds.
class ARecord : public QueryResponse {
public:
    ARecord(std::string name, std::string ip4Address, std::uint32_t ttl)
        : QueryResponse(DnsQueryType::A), name_(std::move(name)), ip4Address_(std::move(ip4Address)), ttl_(ttl) {}

    const std::string& getName() const { return name_; }
    const std::string& getIP4Address() const { return ip4Address_; }
    std::uint32_t getTtl() const { return ttl_; }

private:
    std::string name_;
    std::string ip4Address_;
    std::uint32_t ttl_;
};

class AAAARecord : public QueryResponse {
public:
    AAAARecord(std::string name, std::string ip6Address, std::uint32_t ttl)
        : QueryResponse(DnsQueryType::AAAA), name_(std::move(name)), ip6Address_(std::move(ip6Address)), ttl_(ttl) {}

    const std::string& getName() const { return name_; }
    const std::string& getIP6Address() const { return ip6Address_; }
    std::uint32_t getTtl() const { return ttl_; }

private:
    std::string name_;
    std::string ip6Address_;
    std::uint32_t ttl_;
};

class PointerRecord : public QueryResponse {
public:
    PointerRecord(std::string hostName, std::string ipArpaEntry)
        : QueryResponse(DnsQueryType::PTR), hostName_(std::move(hostName)), ipArpaEntry_(std::move(ipArpaEntry)) {}

    // Host name without its trailing dot.
    const std::string& getHostName() const { return hostName_; }
    // The reverse name that was queried.
    const std::string& getIpArpaEntry() const { return ipArpaEntry_; }

private:
    std::string hostName_;
    std::string ipArpaEntry_;
};

class TXTRecord : public QueryResponse {
public:
    explicit TXTRecord(std::string text) : QueryResponse(DnsQueryType::TXT), text_(std::move(text)) {}

    // The record's text without its enclosing quotes.
    const std::string& getText() const { return text_; }

private:
    std::string text_;
};

std::ostream& operator<<(std::ostream& os, const TXTRecord& record);

class ServiceResourceRecord : public QueryResponse {
public:
    ServiceResourceRecord(std::uint32_t priority, std::uint32_t weight, std::uint32_t port, std::string target)
        : QueryResponse(DnsQueryType::SRV),
          priority_(priority),
          weight_(weight),
          port_(port),
          target_(std::move(target)) {}

    std::uint32_t getPriority() const { return priority_; }
    std::uint32_t getWeight() const { return weight_; }
    std::uint32_t getPort() const { return port_; }
    // Target host name without its trailing dot.
    const std::string& getTarget() const { return target_; }

    // All four fields equal.
    bool operator==(const ServiceResourceRecord& other) const;
    bool operator!=(const ServiceResourceRecord& other) const { return !(*this == other); }
    // Compares the priority alone.
    bool operator<(const ServiceResourceRecord& other) const { return priority_ < other.priority_; }
    // Neither < nor == the other record.
    bool operator>(const ServiceResourceRecord& other) const { return !(*this < other) && !(*this == other); }

private:
    std::uint32_t priority_;
    std::uint32_t weight_;
    std::uint32_t port_;
    std::string target_;
};

std::ostream& operator<<(std::ostream& os, const ServiceResourceRecord& record);

}  // namespace dns
}  // namespace draxel
