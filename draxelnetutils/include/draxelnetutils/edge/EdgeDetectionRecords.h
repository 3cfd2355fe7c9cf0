#pragma once
// The endpoint and record types of edge detection: a TCP endpoint of an
// internal server, one target of the edge gateway's SRV record, and the
// internal service record that proves the enterprise network is visible.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace draxel {
namespace edge {

struct TcpEndpoint {
    TcpEndpoint() = default;
    TcpEndpoint(std::string h, std::uint16_t p) : host(std::move(h)), port(p) {}

    std::string host;  // a host name or an address
    std::uint16_t port = 0;
};

// The host with its port appended (an IPv6 literal in brackets); nothing
// when the host is not a valid host name or the port is 0.
std::ostream& operator<<(std::ostream& out, const TcpEndpoint& endpoint);

struct EdgeServiceRecordData {
    EdgeServiceRecordData() = default;
    EdgeServiceRecordData(std::string h, std::uint32_t p) : host(std::move(h)), port(p) {}

    std::string host;
    std::uint32_t port = 0;
};

bool operator==(const EdgeServiceRecordData& a, const EdgeServiceRecordData& b);
inline bool operator!=(const EdgeServiceRecordData& a, const EdgeServiceRecordData& b) { return !(a == b); }
// "Host: " host " Port: " port
std::ostream& operator<<(std::ostream& out, const EdgeServiceRecordData& record);

// The result of an internal SRV lookup: the label that answered
// ("_morvane-yelt" or "_lorviklogin"; empty until a lookup succeeds) and one
// endpoint per SRV record, in sorted order.
struct ServiceRecord {
    std::string label;
    std::vector<TcpEndpoint> endpoints;
};

}  // namespace edge
}  // namespace draxel
