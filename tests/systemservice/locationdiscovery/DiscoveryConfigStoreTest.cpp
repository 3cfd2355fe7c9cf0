/*
 * Checks how discovered services become read-only configuration keys, and when a nameserver counts
 * as reachable. The store test builds services in memory, reads back the listed keys and compares
 * the whole map, so an extra key fails as surely as a missing one. The connectivity test sends
 * queries to loopback servers, first one that answers and then one that stays silent, and reads
 * both the return value and the log.
 */
#include "locationdiscovery/configuration/ServiceDiscoveryConfigStore.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "LoopbackDns.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"

namespace {

using namespace DraxelUnified;
using ServiceDiscovery::ServiceDiscoveryConfigStore;

// The order of hosts matters, because the numbered keys follow it.
ServiceInformation service(ServiceRecord::Type type, const std::string& label, std::vector<std::string> hosts) {
    std::vector<ConnectionInformation> connections;
    for (const auto& host : hosts) connections.emplace_back(5222, host, label, "INTERNAL", "_tcp");
    return ServiceInformation(type, connections);
}

// Reads through getKeys and getValue together, so a key that is listed but cannot be read fails
// here.
std::map<std::wstring, std::wstring> contents(ServiceDiscoveryConfigStore& store) {
    std::map<std::wstring, std::wstring> values;
    for (const auto& key : store.getKeys()) {
        std::wstring value;
        EXPECT_TRUE(store.getValue(key, value));
        values[key] = value;
    }
    return values;
}

TEST(DiscoveryConfigStore, KeysFromDiscoveredServices) {
    const auto cloud = service(ServiceRecord::NUBRA, "_xmpp-client", {"cloud"});
    const auto presence = service(ServiceRecord::LORVIK, "_lorviklogin", {"a", "b"});
    const auto tftp = service(ServiceRecord::CORVIX_LEGACY, "_morvane-phone-tftp", {"t1", "t2", "t3"});
    const auto http = service(ServiceRecord::CORVIX_LEGACY, "_morvane-phone-http", {"h1"});
    using Map = std::map<std::wstring, std::wstring>;
    // TFTP hosts that come alone get centraltftpserver keys, but tftpserver keys once an HTTP
    // service is present too. Numbering starts at 1, and the presence address without a number
    // repeats the first host. Of two presence services the last replaces the first whole, so host
    // b leaves no presenceserveraddress2 behind. A cloud service changes the type to Nubra, while
    // the addresses still come from the presence service.
    const struct {
        std::vector<ServiceInformation> services;
        Map expected;
    } cases[] = {
        {{cloud, presence},
         {{L"discoveredpresenceservertype", L"Nubra"},
          {L"presenceserveraddress", L"a"},
          {L"presenceserveraddress1", L"a"},
          {L"presenceserveraddress2", L"b"}}},
        {{presence},
         {{L"discoveredpresenceservertype", L"LORVIK"},
          {L"presenceserveraddress", L"a"},
          {L"presenceserveraddress1", L"a"},
          {L"presenceserveraddress2", L"b"}}},
        {{cloud}, {{L"discoveredpresenceservertype", L"Nubra"}}},
        {{tftp}, {{L"centraltftpserver1", L"t1"}, {L"centraltftpserver2", L"t2"}, {L"centraltftpserver3", L"t3"}}},
        {{http, tftp},
         {{L"tftpserver1", L"t1"}, {L"tftpserver2", L"t2"}, {L"tftpserver3", L"t3"}, {L"tarnicserver1", L"h1"}}},
        {{http}, {{L"tarnicserver1", L"h1"}}},
        {{presence, service(ServiceRecord::LORVIK, "_lorviklogin", {"last"})},
         {{L"discoveredpresenceservertype", L"LORVIK"},
          {L"presenceserveraddress", L"last"},
          {L"presenceserveraddress1", L"last"}}},
        {{}, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ServiceDiscoveryConfigStore store(cases[i].services);
        EXPECT_EQ(contents(store), cases[i].expected) << "case " << i;
    }

    ServiceDiscoveryConfigStore store({cloud, presence});
    std::wstring value = L"stale";
    // Keys are listed in lower case, yet lookup accepts other letter cases.
    EXPECT_TRUE(store.getValue(L"PRESENCESERVERADDRESS", value));
    EXPECT_EQ(value, L"a");
    // A missing key returns false and also empties the output, which still held the value read
    // above.
    EXPECT_FALSE(store.getValue(L"TftpServer1", value));
    EXPECT_EQ(value, L"");
    EXPECT_FALSE(store.storeValue(L"PresenceServerAddress", L"x"));
    EXPECT_FALSE(store.removeValue(L"PresenceServerAddress"));
    store.removeAllValues();
    // Clearing the store had no effect: all four keys are still listed.
    EXPECT_EQ(store.getKeys().size(), 4u);
    EXPECT_TRUE(store.isReadOnly());
    EXPECT_EQ(store.getName(), "ServiceDiscoveryConfigStore");
    EXPECT_EQ(store.getPriority(), 29);
    EXPECT_EQ(store.getCachedPriority(), 0);
    EXPECT_FALSE(store.isLocal());
    EXPECT_FALSE(store.shouldCacheConfigStore());
    EXPECT_TRUE(store.waitForStoreReady());
}

TEST(NameserverConnectivitySensor, AnyAnswerMeansReachableAndSilenceMeansNot) {
    zarviktest::Dnsmasq dns({"--host-record=known.test.lan,192.0.2.10", "--local=/test.lan/"}, "known.test.lan");
    {
        draxel::dns::DnsUtilsScopedSetCustomServerAddress scoped(dns.address());
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        EXPECT_TRUE(NameserverConnectivitySensor("known.test.lan.").canReachConfiguredDnsNameserver());
        EXPECT_TRUE(capture.contains("Nameserver connectivity check, querying DNS A record for 'known.test.lan.'"));
        EXPECT_TRUE(capture.contains("*-----* Nameserver available: yes."));
        capture.clear();
        // A reply that the name does not exist is still a reply, so the result is true even though
        // the log line says no.
        EXPECT_TRUE(NameserverConnectivitySensor("absent.test.lan.").canReachConfiguredDnsNameserver());
        EXPECT_TRUE(capture.contains("*-----* Nameserver available: no."));
    }

    // A server that never answers: the check gives up at the DNS layer's
    // time-out of the discovery's lookups, not after the resolver's retries.
    const int silent = zarviktest::bindLoopback(SOCK_DGRAM, 0);
    // The socket is bound but never read, so queries get no reply and no refusal, and the lookup
    // has to run into its time-out.
    ASSERT_GE(silent, 0);
    draxel::dns::DnsUtilsScopedSetCustomServerAddress scoped("127.0.0.1@" +
                                                             std::to_string(zarviktest::boundPort(silent)));
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EXPECT_FALSE(NameserverConnectivitySensor("known.test.lan.").canReachConfiguredDnsNameserver());
    EXPECT_TRUE(capture.contains("Timeout has been reached"));
    ::close(silent);
}

}  // namespace
