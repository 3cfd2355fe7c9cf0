// NAT64 prefix discovery: prefix positions through a fake DNS interface, the
// answer cache, and one lookup against dnsmasq on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServers.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/Nat64Prefix.h"
#include "draxelnetutils/ip/Nat64PrefixParser.h"
#include "draxelplatform/InterfaceAvailability.h"

using draxel::dns::AAAARecord;
using draxel::dns::DnsQueryResult;
using draxel::ip::Ipv4Address;
using draxel::ip::Ipv6Address;
using draxel::ip::Nat64Prefix;
using draxel::ip::Nat64PrefixParser;

namespace {

// DNS utilities that only answer AAAA lookups (left to the subclass); every
// other lookup fails and no parallel query is made.
class AaaaOnlyDns : public draxel::dns::DnsUtilsInterface {
public:
    // The failing lookups leave their output vectors untouched.
    DnsQueryResult::Result executePtrRecordQuery(const std::string&,
                                                 std::vector<draxel::dns::PointerRecord>&) override {
        return DnsQueryResult::QUERY_FAILED;
    }
    DnsQueryResult::Result executeARecordQuery(const std::string&, std::vector<draxel::dns::ARecord>&) override {
        return DnsQueryResult::QUERY_FAILED;
    }
    DnsQueryResult::Result executeSRVRecordQuery(const std::string&,
                                                 std::vector<draxel::dns::ServiceResourceRecord>&) override {
        return DnsQueryResult::QUERY_FAILED;
    }
    DnsQueryResult::Result executeTXTRecordQuery(const std::string&, std::vector<draxel::dns::TXTRecord>&) override {
        return DnsQueryResult::QUERY_FAILED;
    }
    std::shared_ptr<draxel::dns::DnsQuery> createDnsQuery(const std::vector<std::string>&,
                                                          draxel::dns::DnsQueryType) override {
        return nullptr;
    }
    std::shared_ptr<draxel::dns::DnsRequest> createDnsRequest(
        const std::vector<std::shared_ptr<draxel::dns::DnsQuery>>&) override {
        return nullptr;
    }
    std::shared_ptr<draxel::dns::DnsResponse> excuteDnsQueriesInParallel(
        const std::shared_ptr<draxel::dns::DnsRequest>&, int) override {
        return nullptr;
    }
};

// Answers AAAA lookups from a fixed list and remembers the names asked for.
class FakeDns final : public AaaaOnlyDns {
public:
    // Tests may edit these fields between calls; each lookup reads them afresh.
    std::vector<AAAARecord> records;
    DnsQueryResult::Result result = DnsQueryResult::SUCCESS;
    std::vector<std::string> asked;

    // Replaces the previous records and gives all the new ones the same TTL. The result code and
    // the list of names asked for stay as they are.
    void answer(const std::vector<std::string>& addresses, int ttl) {
        records.clear();
        for (const std::string& address : addresses) records.emplace_back("ipv4only.arpa", address, ttl);
    }

    // The name is noted before the result is looked at, so failed lookups count as well. Records
    // are appended to the caller's vector, and only on success.
    DnsQueryResult::Result executeAAAARecordQuery(const std::string& name, std::vector<AAAARecord>& out) override {
        asked.push_back(name);
        if (result == DnsQueryResult::SUCCESS) out.insert(out.end(), records.begin(), records.end());
        return result;
    }
};

// The canonical text of an IPv6 address, for comparing differently written forms.
std::string canonical(const std::string& text) {
    in6_addr addr{};
    if (::inet_pton(AF_INET6, text.c_str(), &addr) != 1) return "invalid:" + text;
    char buffer[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &addr, buffer, sizeof(buffer));
    return buffer;
}

std::vector<std::string> texts(const std::vector<Ipv6Address>& addresses) {
    std::vector<std::string> out;
    for (const Ipv6Address& address : addresses) out.push_back(address.getAddress());
    return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own fake. Passing true
// asks for an instance apart from the process-wide one, which keeps cached answers from leaking
// between tests. The fake is declared first because members are initialised in that order and the
// second one needs it.
class Nat64PrefixTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDns> dns = std::make_shared<FakeDns>();
    std::shared_ptr<Nat64Prefix> nat64 = Nat64Prefix::buildNat64Prefix(dns, true);
};

}  // namespace

// The examples of RFC 6052 section 2.4 for 192.0.2.33, with the network's
// answer for ipv4only.arpa (192.0.0.170 at the same position) as input.
TEST_F(Nat64PrefixTest, EveryPrefixLength) {
    struct Case {
        int bits;
        const char* answer;
        const char* synthesised;
    };
    const Case cases[] = {
        {32, "2001:db8:c000:aa::", "2001:db8:c000:221::"},
        {40, "2001:db8:1c0:0:aa::", "2001:db8:1c0:2:21::"},
        {48, "2001:db8:122:c000:0:aa00::", "2001:db8:122:c000:2:2100::"},
        {56, "2001:db8:122:3c0:0:aa::", "2001:db8:122:3c0:0:221::"},
        {64, "2001:db8:122:344:c0:0:aa00:0", "2001:db8:122:344:c0:2:2100:0"},
        {96, "2001:db8:122:344::c000:aa", "2001:db8:122:344::192.0.2.33"},
    };
    for (const Case& c : cases) {
        // The prefix length in bytes is bits / 8, so 40 gives 5 and 96 gives 12. The 64-bit prefix
        // is the exception: its 8 bytes are returned together with the reserved byte after them,
        // which makes 9.
        EXPECT_EQ(Nat64PrefixParser(Ipv6Address(c.answer)).getPrefix().size(),
                  static_cast<std::size_t>(c.bits == 64 ? 9 : c.bits / 8))
            << c.bits;
        dns->answer({c.answer}, 300);
        // The previous row's answer is valid for 300 s and would otherwise be used for this one.
        nat64->clearCache();
        const std::vector<Ipv6Address> result = nat64->getSynthesisedIpv6Address(Ipv4Address("192.0.2.33"));
        // ASSERT ends the test here, because the next line reads the first element.
        ASSERT_EQ(result.size(), 1u) << c.bits;
        EXPECT_EQ(canonical(result[0].getAddress()), canonical(c.synthesised)) << c.bits;
    }
}

TEST_F(Nat64PrefixTest, WrittenAsEightFullGroups) {
    dns->answer({"64:ff9b::c000:aa"}, 300);
    EXPECT_EQ(texts(nat64->getSynthesisedIpv6Address(Ipv4Address("203.0.113.5"))),
              std::vector<std::string>{"0064:ff9b:0000:0000:0000:0000:cb00:7105"});

    // With a 64-bit prefix the IPv4 bytes start after the reserved zero byte, so they straddle the
    // groups as 00cb:0071:0500.
    dns->answer({"2001:db8:122:344:c0:0:aa00:0"}, 300);
    nat64->clearCache();
    EXPECT_EQ(texts(nat64->getSynthesisedIpv6Address(Ipv4Address("203.0.113.5"))),
              std::vector<std::string>{"2001:0db8:0122:0344:00cb:0071:0500:0000"});
}

TEST_F(Nat64PrefixTest, SecondWellKnownAddressAndRejectedAnswers) {
    EXPECT_EQ(Nat64PrefixParser(Ipv6Address("64:ff9b::c000:ab")).getPrefix(),
              (std::vector<std::uint8_t>{0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Nat64PrefixParser(Ipv6Address("2001:db8:c000:ab::")).getPrefix().size(), 4u);

    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // 192.0.0.170 both at offset 4 and at offset 12.
    EXPECT_TRUE(Nat64PrefixParser(Ipv6Address("2001:db8:c000:aa::c000:aa")).getPrefix().empty());
    // Index 4 is reported as the second match, so the one at 12 was met before it.
    EXPECT_TRUE(capture.contains("found a second instance of the WKA at index: 4"));
    // Only at offset 10, where no prefix may end.
    EXPECT_TRUE(Nat64PrefixParser(Ipv6Address("2001:db8::c000:aa:0")).getPrefix().empty());
    // In "2001:db8::c000:aa:0" the pattern takes up bytes 10 to 13, while the permitted starts are
    // 4, 5, 6, 7, 9 and 12.
    EXPECT_TRUE(capture.contains("found an instance of the WKA at an invalid index: 10"));
    // No well-known address at all; and no IPv6 address.
    EXPECT_TRUE(Nat64PrefixParser(Ipv6Address("2001:db8::1")).getPrefix().empty());
    EXPECT_TRUE(Nat64PrefixParser(Ipv6Address("192.0.0.170")).getPrefix().empty());
    // The parser needs 16 bytes; an IPv4 text supplies 4 and is turned away before any search.
    EXPECT_TRUE(capture.contains("Unexpected input of 4 bytes"));

    // Every answer gives one result, in order; an unusable one an empty address.
    dns->answer({"64:ff9b::c000:aa", "2001:db8::1", "2001:db8:c000:ab::"}, 300);
    const std::vector<Ipv6Address> result = nat64->getSynthesisedIpv6Address(Ipv4Address("192.0.2.1"));
    // The result lines up with the DNS answer by position, so callers have to check each element
    // with isEmpty().
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].getAddress(), "0064:ff9b:0000:0000:0000:0000:c000:0201");
    EXPECT_TRUE(result[1].isEmpty());
    EXPECT_EQ(result[2].getAddress(), "2001:0db8:c000:0201:0000:0000:0000:0000");
    // The unusable answer stays cached with the others.
    EXPECT_EQ(nat64->getSynthesisedIpv6Address(Ipv4Address("192.0.2.1")).size(), 3u);
    // Two syntheses led to a single lookup, so an unusable answer does not force another query.
    EXPECT_EQ(dns->asked.size(), 1u);
}

// The cache holds the DNS answers, not the synthesised addresses, so one lookup serves any IPv4
// address until the answers near expiry or clearCache() is called. The running total of names
// asked for shows which calls went to DNS.
TEST_F(Nat64PrefixTest, AnswersAreCachedForTheirTimeToLive) {
    const Ipv4Address ipv4("192.0.2.1");
    dns->answer({"64:ff9b::c000:aa"}, 300);
    const auto first = texts(nat64->getSynthesisedIpv6Address(ipv4));
    EXPECT_EQ(texts(nat64->getSynthesisedIpv6Address(ipv4)), first);
    EXPECT_EQ(dns->asked.size(), 1u);

    // A different IPv4 address is synthesised from the cached answer.
    EXPECT_EQ(texts(nat64->getSynthesisedIpv6Address(Ipv4Address("203.0.113.5"))),
              std::vector<std::string>{"0064:ff9b:0000:0000:0000:0000:cb00:7105"});
    EXPECT_EQ(dns->asked.size(), 1u);

    nat64->clearCache();
    // The same result as before, but from a new lookup, which brings the total to 2.
    EXPECT_EQ(texts(nat64->getSynthesisedIpv6Address(ipv4)), first);
    EXPECT_EQ(dns->asked.size(), 2u);

    // Answers within 10 s of expiry are looked up again, every time.
    dns->answer({"64:ff9b::c000:aa"}, 10);
    nat64->clearCache();
    nat64->getSynthesisedIpv6Address(ipv4);
    nat64->getSynthesisedIpv6Address(ipv4);
    // A TTL of 10 s is already inside the margin when it arrives, so both calls asked: 2 + 2 = 4.
    EXPECT_EQ(dns->asked.size(), 4u);

    // One short-lived answer among long-lived ones makes the whole cache stale;
    // the stale entries are replaced, not added to.
    dns->answer({"64:ff9b::c000:aa", "2001:db8:c000:aa::"}, 300);
    // answer() sets one TTL for all records, so the second is swapped for a copy that lives only 5
    // s.
    dns->records[1] = AAAARecord("ipv4only.arpa", "2001:db8:c000:aa::", 5);
    nat64->clearCache();
    EXPECT_EQ(nat64->getSynthesisedIpv6Address(ipv4).size(), 2u);
    // Two addresses, not four: the refresh dropped the 300 s entry along with the short-lived one
    // before storing the new answers.
    EXPECT_EQ(nat64->getSynthesisedIpv6Address(ipv4).size(), 2u);
    // Both calls asked, taking the total from 4 to 6.
    EXPECT_EQ(dns->asked.size(), 6u);
}

// Covers the two early exits. An empty IPv4 address is refused before DNS is asked, and a failed
// lookup gives an empty list, unlike an unusable answer, which gives an empty address within the
// list.
TEST_F(Nat64PrefixTest, FailuresGiveEmptyResults) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    EXPECT_TRUE(nat64->getSynthesisedIpv6Address(Ipv4Address()).empty());
    EXPECT_TRUE(capture.contains("IPv4 address to lookup is empty, cannot continue."));
    EXPECT_TRUE(dns->asked.empty());

    dns->answer({"64:ff9b::c000:aa"}, 300);
    // The records are in place, so the empty result below comes from the error code alone.
    dns->result = DnsQueryResult::NAME_ERROR;
    EXPECT_TRUE(nat64->getSynthesisedIpv6Address(Ipv4Address("192.0.2.1")).empty());
    EXPECT_TRUE(capture.contains("The DNS utils interface returned an error: NAME_ERROR, cannot continue."));

    // Nothing was cached: the next call asks again.
    dns->result = DnsQueryResult::SUCCESS;
    EXPECT_EQ(nat64->getSynthesisedIpv6Address(Ipv4Address("192.0.2.1")).size(), 1u);
    // The failed lookup counts as the first and the successful one as the second.
    EXPECT_EQ(dns->asked.size(), 2u);
}

// Changing the name affects the next lookup but does not drop cached answers. Three syntheses
// therefore ask only twice: the default name first, and the new one only after clearCache().
TEST_F(Nat64PrefixTest, AlternativeWellKnownName) {
    const Ipv4Address ipv4("192.0.2.1");
    dns->answer({"64:ff9b::c000:aa"}, 300);
    nat64->getSynthesisedIpv6Address(ipv4);
    nat64->setAlternativeWellKnownIpv4Name("ipv4only.test.lan.");
    nat64->getSynthesisedIpv6Address(ipv4);  // cache kept
    nat64->clearCache();
    nat64->getSynthesisedIpv6Address(ipv4);
    EXPECT_EQ(dns->asked, (std::vector<std::string>{"ipv4only.arpa.", "ipv4only.test.lan."}));
}

// With false, or with no arguments, the call returns one shared instance, and DNS utilities passed
// after the first time are ignored. The lookup counts hold only if no earlier code in the process
// has built or used that instance.
TEST(Nat64PrefixInstanceTest, ProcessWideInstanceKeepsItsFirstDnsUtilities) {
    auto first = std::make_shared<FakeDns>();
    auto second = std::make_shared<FakeDns>();
    first->answer({"64:ff9b::c000:aa"}, 300);
    const auto shared = Nat64Prefix::buildNat64Prefix(first, false);
    EXPECT_EQ(Nat64Prefix::buildNat64Prefix(second, false), shared);
    EXPECT_EQ(Nat64Prefix::buildNat64Prefix(), shared);
    // Passing true gives a separate instance even for the same DNS utilities.
    EXPECT_NE(Nat64Prefix::buildNat64Prefix(first, true), shared);
    EXPECT_EQ(shared->getSynthesisedIpv6Address(Ipv4Address("192.0.2.1")).size(), 1u);
    EXPECT_EQ(first->asked.size(), 1u);
    // The second fake was offered to the shared instance but never consulted.
    EXPECT_TRUE(second->asked.empty());
}

namespace {

// Thread-safe: answers one record with a short TTL, so callers keep going
// back to DNS while others read and clear the cache.
class SharedFakeDns final : public AaaaOnlyDns {
public:
    DnsQueryResult::Result executeAAAARecordQuery(const std::string&, std::vector<AAAARecord>& out) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Counting comes before the TTL is chosen, so odd lookups answer with 5 s, which is stale
        // at once, and even ones with 300 s, which stays cached until it is cleared. The lock
        // covers both uses of the counter.
        ++lookups_;
        out.emplace_back("ipv4only.arpa", "64:ff9b::c000:aa", lookups_ % 2 == 0 ? 300 : 5);
        return DnsQueryResult::SUCCESS;
    }

private:
    std::mutex lock_;
    int lookups_ = 0;
};

}  // namespace

// Four threads make 200 syntheses each on one instance while the last of them also clears the
// cache 20 times and sets the name 4 times. Each address returned must be correct, but the number
// of addresses is not checked, since it depends on timing.
TEST(Nat64PrefixConcurrencyTest, SynthesisClearAndRenameFromSeveralThreads) {
    const auto nat64 = Nat64Prefix::buildNat64Prefix(std::make_shared<SharedFakeDns>(), true);
    std::vector<std::thread> threads;
    std::mutex failuresLock;
    std::vector<std::string> failures;
    for (int t = 0; t < 4; ++t) {
        // The thread index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t == 3 && i % 10 == 0) nat64->clearCache();
                // Sets the name in use from the start, and the fake ignores names anyway, so the
                // expected address does not change.
                if (t == 3 && i % 50 == 0) nat64->setAlternativeWellKnownIpv4Name("ipv4only.arpa.");
                // Threads that find the cache stale together may both append.
                for (const Ipv6Address& address : nat64->getSynthesisedIpv6Address(Ipv4Address("203.0.113.5"))) {
                    if (address.getAddress() != "0064:ff9b:0000:0000:0000:0000:cb00:7105") {
                        // Failures are collected under a lock of their own, as several threads may
                        // append at the same time.
                        std::lock_guard<std::mutex> guard(failuresLock);
                        failures.push_back(address.getAddress());
                    }
                }
            }
        });
    }
    // After the joins no thread can still write, so the list is read without the lock.
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " wrong addresses";
}

// Runs the whole path, from the DNS packet to the synthesised text, with one 96-bit and one 32-bit
// prefix. The server is declared first, so it outlives the objects that query it.
TEST(Nat64PrefixDnsTest, DiscoversPrefixesFromLoopbackDnsServer) {
    iptest::Dnsmasq server(
        {"--host-record=ipv4only.arpa,64:ff9b::c000:aa", "--host-record=ipv4only.arpa,2001:db8:c000:ab::"}, 600);
    // This setting is global to the process. It is put back to Detect at the end, and the checks
    // in between are EXPECTs, which do not leave the test early.
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    // Sends lookups to the loopback server for as long as this object is in scope.
    draxel::dns::DnsUtilsScopedSetCustomServerAddress nameServer(server.address());

    // The library's lookups, counted.
    struct CountingDns final : draxel::dns::DnsUtilsImpl {
        std::atomic<int> lookups{0};
        DnsQueryResult::Result executeAAAARecordQuery(const std::string& name,
                                                      std::vector<AAAARecord>& records) override {
            ++lookups;
            // Delegates to the real implementation, so counting does not alter the answer.
            return DnsUtilsImpl::executeAAAARecordQuery(name, records);
        }
    };
    const auto dns = std::make_shared<CountingDns>();
    const auto nat64 = Nat64Prefix::buildNat64Prefix(dns, true);
    std::vector<std::string> result = texts(nat64->getSynthesisedIpv6Address(Ipv4Address("203.0.113.5")));
    // The order of records in a DNS answer is not guaranteed, so the texts are sorted before
    // comparing.
    std::sort(result.begin(), result.end());
    EXPECT_EQ(result, (std::vector<std::string>{"0064:ff9b:0000:0000:0000:0000:cb00:7105",
                                                "2001:0db8:cb00:7105:0000:0000:0000:0000"}));
    // The answer's 600 s keep it in the prefix cache for the next synthesis.
    const int asked = dns->lookups.load();
    // A different IPv4 address gives new results, yet both prefixes come from the cache.
    EXPECT_EQ(nat64->getSynthesisedIpv6Address(Ipv4Address("198.51.100.7")).size(), 2u);
    // Compared with the count taken after the first synthesis, not with 1, so the test does not
    // depend on how many lookups discovery needs.
    EXPECT_EQ(dns->lookups.load(), asked) << "answered from the prefix cache";
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
}
