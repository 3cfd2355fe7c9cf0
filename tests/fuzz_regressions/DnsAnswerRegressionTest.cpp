// DNS answers whose address records carry no well-formed address.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dnsutils/android/androidDnsParser.h"

namespace {

using draxel::dns::AndroidDnsRecordParser;
using draxel::dns::DnsQueryResult;

// An answer to "host.example.com" with one record of `type` holding
// 192.0.2.1 (or 2001:db8::1) and a second one of the same type without data
// (ldns reads that packet; data of any other wrong size fails the packet).
std::vector<std::uint8_t> answer(std::uint16_t type) {
    std::vector<std::uint8_t> p = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0};
    for (const char* label : {"host", "example", "com"}) {
        p.push_back(static_cast<std::uint8_t>(std::char_traits<char>::length(label)));
        for (const char* c = label; *c != 0; ++c) p.push_back(static_cast<std::uint8_t>(*c));
    }
    p.insert(p.end(), {0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
    auto record = [&](const std::vector<std::uint8_t>& data) {
        p.insert(p.end(),
                 {0xc0, 0x0c, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1, 0, 0, 1,
                  0x2c, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())});
        p.insert(p.end(), data.begin(), data.end());
    };
    if (type == 1) {
        record({192, 0, 2, 1});
    } else {
        record({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    }
    record({});
    return p;
}

TEST(DnsAnswerRegressionTest, AddressRecordWithoutAWellFormedAddressIsSkipped) {
    const std::vector<std::uint8_t> a = answer(1);
    std::vector<draxel::dns::ARecord> v4;
    ASSERT_EQ(AndroidDnsRecordParser::parseDnsARecordResults(a.data(), a.size(), "host.example.com", v4),
              DnsQueryResult::SUCCESS);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].getIP4Address(), "192.0.2.1");

    const std::vector<std::uint8_t> aaaa = answer(28);
    std::vector<draxel::dns::AAAARecord> v6;
    ASSERT_EQ(AndroidDnsRecordParser::parseDnsAAAARecordResults(aaaa.data(), aaaa.size(), "host.example.com", v6),
              DnsQueryResult::SUCCESS);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].getIP6Address(), "2001:db8::1");
}

}  // namespace
