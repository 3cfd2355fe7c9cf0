/*
 * Checks the address, gateway, name and reachability queries of the network monitor against a
 * namespace whose interfaces and routes are chosen per test. Each layout switches off what the
 * case does without, such as tun0, eth0 or the default routes, and the monitor is created inside
 * the namespace. Expected values come from the layout's constants and, for MAC addresses and
 * gateways, also from the system's own files and the ip command. Failures have their own forms to
 * keep: an empty string, -1 with the outputs untouched, INADDR_NONE or false.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>

#include "NetworkMonitor.h"
#include "NetworkNamespace.h"
#include "SystemMonitor.h"
#include "TcpListener.h"
#include "draxellogger/DraxelLogger.h"

using LocalDraxelSystemMonitor::NetworkMonitor;
using zarviktest::NetworkNamespaceLayout;

namespace {

// A file that can't be opened gives an empty string, so callers should check the result before
// comparing with it.
std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The word after "via" in `ip route` output.
std::string viaOf(const std::string& route) {
    const auto at = route.find(" via ");
    if (at == std::string::npos) return std::string();
    const auto start = at + 5;
    return route.substr(start, route.find(' ', start) - start);
}

}  // namespace

TEST(NetworkQueries, VpnAddressesComeFromTun0) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        auto monitor = NetworkMonitor::create();
        EXPECT_EQ(monitor->getCurrentVpnAddressToUse("ignored"), zarviktest::kNsTun0Ipv4);
        EXPECT_EQ(monitor->getCurrentVpnIPv6AddressToUse("ignored"), zarviktest::kNsTun0Ipv6);

        // The system monitor answers the VPN address while the VPN flag is set.
        auto system = LocalDraxelSystemMonitor::SystemMonitorFactory::getInstance();
        // Asked before the flag is set, to show that a present tun0 alone doesn't change the
        // answer.
        EXPECT_EQ(system->getLocalAddressToUse(zarviktest::kNsEth0PeerIpv4), zarviktest::kNsEth0Ipv4);
        system->setVpnConnected(true);
        EXPECT_EQ(system->getLocalAddressToUse(zarviktest::kNsEth0PeerIpv4), zarviktest::kNsTun0Ipv4);
        // The flag redirects only the IPv4 query; the IPv6 one still answers with the address of
        // eth0.
        EXPECT_EQ(system->getLocalIPv6AddressToUse(zarviktest::kNsEth0PeerIpv6), zarviktest::kNsEth0Ipv6);
    });
}

TEST(NetworkQueries, VpnAddressIsFoundAfterLoAndWlan0AndEmptyWithoutTun0) {
    struct Case {
        bool tun0;
        std::string ipv4, ipv6;
    };
    // Same interfaces with and without tun0: the search must pass over lo and wlan0, and must not
    // fall back to one of them when tun0 is missing.
    for (const Case& c : {Case{true, zarviktest::kNsTun0Ipv4, zarviktest::kNsTun0Ipv6}, Case{false, "", ""}}) {
        NetworkNamespaceLayout layout;
        layout.eth0 = false;  // lo, wlan0 and (maybe) tun0, in this order
        layout.tun0 = c.tun0;
        ZARVIK_IN_NETWORK_NAMESPACE(layout, [&c] {
            auto monitor = NetworkMonitor::create();
            EXPECT_EQ(monitor->getCurrentVpnAddressToUse(""), c.ipv4) << "tun0 " << c.tun0;
            EXPECT_EQ(monitor->getCurrentVpnIPv6AddressToUse(""), c.ipv6) << "tun0 " << c.tun0;
        });
    }
}

TEST(NetworkQueries, MacAddressAndDefaultGatewaysAreTheSystems) {
    // eth0 the only MAC interface: the first one listed wins, and the
    // directory's order is the file system's.
    NetworkNamespaceLayout layout;
    layout.wlan0 = false;
    ZARVIK_IN_NETWORK_NAMESPACE(layout, [] {
        auto monitor = NetworkMonitor::create();
        const std::string mac = firstLine("/sys/class/net/eth0/address");
        // Six pairs of hex digits and five colons make 17 characters. This stops the test if the
        // file couldn't be read, since an empty text could match an empty answer.
        ASSERT_EQ(mac.size(), 17u);
        EXPECT_EQ(monitor->getLocalMacAddress(), mac);
        EXPECT_EQ(monitor->getUniqueHardwareIdentifier(), mac);

        std::string gateway, gatewayMac;
        EXPECT_EQ(monitor->discoverCurrentGatewayAndMacAddress(gateway, gatewayMac), 0);
        // Compared with the live route table as well as the layout's constant, so a namespace set
        // up differently from the constant is noticed too.
        EXPECT_EQ(gateway, viaOf(zarviktest::commandOutputLine("ip route show default")));
        EXPECT_EQ(gateway, zarviktest::kNsEth0PeerIpv4);
        // The MAC address returned with the gateway is that of the local interface, eth0, not that
        // of the gateway itself.
        EXPECT_EQ(gatewayMac, mac);

        std::string gateway6, gatewayMac6;
        EXPECT_EQ(monitor->discoverCurrentIPv6GatewayAndMacAddress(gateway6, gatewayMac6), 0);
        EXPECT_EQ(gateway6, viaOf(zarviktest::commandOutputLine("ip -6 route show default")));
        EXPECT_EQ(gateway6, zarviktest::kNsEth0PeerIpv6);
        EXPECT_EQ(gatewayMac6, mac);
    });
}

TEST(NetworkQueries, WithoutDefaultRouteTheGatewayQueriesFail) {
    NetworkNamespaceLayout layout;
    layout.defaultRoutes = false;
    ZARVIK_IN_NETWORK_NAMESPACE(layout, [] {
        auto monitor = NetworkMonitor::create();
        // Filled beforehand so that a failing query that cleared or overwrote its outputs would be
        // caught. The same strings serve the IPv6 query, which has to leave them alone too.
        std::string gateway = "kept", mac = "kept";
        EXPECT_EQ(monitor->discoverCurrentGatewayAndMacAddress(gateway, mac), -1);
        EXPECT_EQ(gateway, "kept");
        EXPECT_EQ(mac, "kept");
        EXPECT_EQ(monitor->discoverCurrentIPv6GatewayAndMacAddress(gateway, mac), -1);
        EXPECT_EQ(gateway, "kept");
    });
}

TEST(NetworkQueries, MacAddressIsEmptyWithoutAMatchingInterface) {
    NetworkNamespaceLayout layout;
    layout.eth0 = false;
    layout.wlan0 = false;
    // The loopback and tun0 interfaces that remain must not be taken as a source for the MAC
    // address.
    ZARVIK_IN_NETWORK_NAMESPACE(layout, [] { EXPECT_EQ(NetworkMonitor::create()->getLocalMacAddress(), ""); });
}

TEST(NetworkQueries, LocalAddressTowardsAPeerIsEth0s) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        auto monitor = NetworkMonitor::create();
        // The peer is on the eth0 side, so the answer is the local address used to reach it, not
        // the peer's own.
        EXPECT_EQ(monitor->getLocalAddressToUse(zarviktest::kNsEth0PeerIpv4), zarviktest::kNsEth0Ipv4);
        EXPECT_EQ(monitor->getLocalIPv6AddressToUse(zarviktest::kNsEth0PeerIpv6), zarviktest::kNsEth0Ipv6);
        draxellogger::LogCapture log;
        // The .invalid ending is reserved and never resolves, so this fails whatever the name
        // service is.
        EXPECT_EQ(monitor->getLocalAddressToUse("no-such-host.invalid"), "");
        EXPECT_TRUE(log.contains("Unable to resolve address: [no-such-host.invalid]"));
    });
}

TEST(NetworkQueries, NameAndAddressConversions) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        auto monitor = NetworkMonitor::create();
        // inet_addr gives the address in network byte order, so the conversion has to return that
        // order as well.
        EXPECT_EQ(NetworkMonitor::toIp4Address("10.1.2.3"), ::inet_addr("10.1.2.3"));
        {
            draxellogger::LogCapture log;
            EXPECT_EQ(NetworkMonitor::toIp4Address("no-such-host.invalid"), INADDR_NONE);
            EXPECT_TRUE(log.contains("Unable to get host by name. Error: ["));
        }
        // Numeric IPv6 addresses must come back in the same short form.
        EXPECT_EQ(monitor->toIp6Address("fd77::5"), "fd77::5");
        EXPECT_EQ(monitor->toIp6Address("::1"), "::1");
    });
}

TEST(NetworkQueries, ReachabilityOfListeningRefusingAndSilentDestinations) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        auto monitor = NetworkMonitor::create();
        zarviktest::TcpListener listener;
        EXPECT_TRUE(monitor->isIpAddressReachable(AF_INET, "127.0.0.1", listener.port(), 5));
        // The port number is still used after the stop, now with nobody listening on it, so the
        // connection is refused.
        listener.stop();
        // Refused at once: far below the (long) time-out.
        auto start = std::chrono::steady_clock::now();
        // The limit of 30 seconds lies well below the 60 second time-out, so a result that came
        // only by timing out would fail.
        EXPECT_FALSE(monitor->isIpAddressReachable(AF_INET, "127.0.0.1", listener.port(), 60));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // Nobody answers: false once the time-out has passed.
        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(monitor->isIpAddressReachable(AF_INET, zarviktest::kNsSilentIpv4, 5060, 1));
        // The time-out is one second; 990 ms leaves a little room for timer rounding while still
        // proving that the call waited.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    });
}
