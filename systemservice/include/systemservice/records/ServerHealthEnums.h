#pragma once
// Value types of the server health records. The values carry no names:
// connection and health status are set by the reporting module (health
// status 2 on any record makes the combined status 2, otherwise it is 1);
// the address family is 0 IPv4, 1 IPv6, 2 neither.

#include <cstdint>

namespace DraxelUnified {

struct ServerConnectionStatusEnum {
    enum ServerConnectionStatus : std::int32_t {};
};

struct ServerHealthStatusEnum {
    enum ServerHealthStatus : std::int32_t {};
};

struct IPAddressFamilyEnum {
    enum IPAddressFamily : std::int32_t {};
};

}  // namespace DraxelUnified
