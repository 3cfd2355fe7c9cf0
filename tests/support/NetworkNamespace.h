#pragma once
// Runs a test body in a child process inside fresh network and mount
// namespaces, with interfaces built by iproute2: lo up, eth0 (one end of a
// veth pair whose other end, eth0peer, has no address), wlan0 (a veth end
// likewise), tun0 (from `ip tuntap`) with IPv4 and IPv6 addresses, IPv4 and
// IPv6 default routes via eth0's peer, and a permanent neighbour entry for a
// silent address on eth0's link, so that a SYN to it leaves and nobody
// answers. sysfs is mounted afresh, so /sys/class/net shows the namespace's
// interfaces; /etc/resolv.conf is replaced by a name server on 127.0.0.1
// where nothing listens, so no lookup leaves the namespace. Everything goes
// away with the child: the host's network is never touched.

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zarviktest {

struct NetworkNamespaceLayout {
    bool eth0 = true;
    bool wlan0 = true;
    bool tun0 = true;
    bool defaultRoutes = true;
};

// The addresses of the full layout.
inline constexpr const char* kNsEth0Ipv4 = "10.77.0.2";
inline constexpr const char* kNsEth0PeerIpv4 = "10.77.0.1";
inline constexpr const char* kNsEth0Ipv6 = "fd77::2";
inline constexpr const char* kNsEth0PeerIpv6 = "fd77::1";
inline constexpr const char* kNsWlan0Ipv4 = "10.78.0.2";
inline constexpr const char* kNsTun0Ipv4 = "10.79.0.2";
inline constexpr const char* kNsTun0Ipv6 = "fd79::2";
inline constexpr const char* kNsSilentIpv4 = "10.77.0.99";

struct NetworkNamespaceRun {
    enum Outcome { Passed, Failed, Unavailable } outcome = Failed;
    std::string message;
};

// Forks; the child builds the namespaces and runs `body` (gtest assertions
// work there and print as usual), then ends. Answers Unavailable, with the
// reason, only when the namespaces cannot be made.
NetworkNamespaceRun runInNetworkNamespace(const NetworkNamespaceLayout& layout, const std::function<void()>& body);

// The first line that `command` prints, run through /bin/sh.
std::string commandOutputLine(const std::string& command);

}  // namespace zarviktest

// Runs `body` in the namespaces; skips the test when they cannot be made.
#define ZARVIK_IN_NETWORK_NAMESPACE(layout, ...)                                                        \
    do {                                                                                                \
        const auto zarvikRun_ = ::zarviktest::runInNetworkNamespace((layout), (__VA_ARGS__));           \
        if (zarvikRun_.outcome == ::zarviktest::NetworkNamespaceRun::Unavailable) {                     \
            GTEST_SKIP() << "network namespaces unavailable: " << zarvikRun_.message;                   \
        }                                                                                               \
        ASSERT_EQ(zarvikRun_.outcome, ::zarviktest::NetworkNamespaceRun::Passed) << zarvikRun_.message; \
    } while (0)
