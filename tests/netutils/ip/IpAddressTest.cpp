// Address values, address text tests, port appending and host-name validation.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "draxelnetutils/ip/IpAddress.h"
#include "draxelnetutils/ip/IpUtils.h"

using draxel::ip::HostnameValidator;
using draxel::ip::IpAddress;
using draxel::ip::IpUtils;
using draxel::ip::Ipv4Address;
using draxel::ip::Ipv6Address;

TEST(IpUtilsTest, AddressFamilyOfText) {
    struct Case {
        const char* text;
        bool v4;
        bool v6;
    };
    const Case cases[] = {
        {"10.1.2.3", true, false},        {"255.255.255.255", true, false},
        {"2001:db8::1", false, true},     {"::1", false, true},
        {"::ffff:10.1.2.3", false, true}, {"localhost", false, false},
        {"host.example", false, false},   {"", false, false},
        {"[::1]", false, false},          {"10.1.2.3:80", false, false},
        {"300.1.2.3", false, false},      {"2001:db8::1::2", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IpUtils::isIpv4Address(c.text), c.v4) << c.text;
        EXPECT_EQ(IpUtils::isIpv6Address(c.text), c.v6) << c.text;
        // The general test must agree with the two specific ones on every row.
        EXPECT_EQ(IpUtils::isIpAddress(c.text), c.v4 || c.v6) << c.text;
    }
}

// The create functions check the text and return an empty address when it does not fit, whereas
// the constructor accepts arbitrary text and the lack of bytes shows that it is no address.
TEST(IpAddressTest, CreationBytesAndComparison) {
    EXPECT_TRUE(IpAddress::createIpAddress("localhost").isEmpty());
    const IpAddress v4 = IpAddress::createIpAddress("10.1.2.3");
    EXPECT_TRUE(v4.isIpv4Address());
    EXPECT_EQ(v4.getBytes(), (std::vector<std::uint8_t>{10, 1, 2, 3}));
    EXPECT_EQ(v4.getBytes(), (std::vector<std::uint8_t>{10, 1, 2, 3}));  // from the cache

    const IpAddress v6 = IpAddress::createIpAddress("2001:db8::1");
    EXPECT_TRUE(v6.isIpv6Address());
    // Bytes are in network order, so the group 2001 becomes 0x20, 0x01, and "::" is filled out
    // with zeros to 16 bytes.
    const std::vector<std::uint8_t> v6Bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(v6.getBytes(), v6Bytes);
    // Copied after the bytes were read, so the copy must still deliver the same ones.
    const IpAddress copy = v6;
    EXPECT_EQ(copy.getBytes(), v6Bytes);

    EXPECT_TRUE(IpAddress("not an address").getBytes().empty());
    EXPECT_TRUE(IpAddress().getBytes().empty());

    // Each family's own create function also refuses a valid address of the other family.
    EXPECT_TRUE(Ipv4Address::createIpv4Address("2001:db8::1").isEmpty());
    EXPECT_EQ(Ipv4Address::createIpv4Address("10.1.2.3").getAddress(), "10.1.2.3");
    EXPECT_TRUE(Ipv6Address::createIpv6Address("10.1.2.3").isEmpty());
    EXPECT_EQ(Ipv6Address::createIpv6Address("::1").getAddress(), "::1");

    // Texts are compared as they stand.
    EXPECT_NE(IpAddress("2001:db8::1"), IpAddress("2001:DB8::1"));
    EXPECT_EQ(IpAddress("2001:db8::1"), v6);

    std::ostringstream out;
    out << IpAddress() << " " << v4;
    EXPECT_EQ(out.str(), "(empty) 10.1.2.3");
}

// IPv6 addresses gain brackets so that the port's colon stays distinct. Port 0, an empty address,
// and one that already carries a port or brackets all give an empty string.
TEST(IpUtilsTest, AppendPortToAddress) {
    EXPECT_EQ(IpUtils::appendPortToAddress("2001:db8::5", std::uint16_t{5060}), "[2001:db8::5]:5060");
    EXPECT_EQ(IpUtils::appendPortToAddress("host.example", std::uint16_t{5060}), "host.example:5060");
    EXPECT_EQ(IpUtils::appendPortToAddress("10.0.0.1", std::uint16_t{80}), "10.0.0.1:80");
    EXPECT_EQ(IpUtils::appendPortToAddress("host.example", std::uint16_t{0}), "");
    EXPECT_EQ(IpUtils::appendPortToAddress("host.example:80", std::uint16_t{5060}), "");
    EXPECT_EQ(IpUtils::appendPortToAddress("[2001:db8::5]", std::uint16_t{5060}), "");
    EXPECT_EQ(IpUtils::appendPortToAddress("", std::uint16_t{5060}), "");

    // The 32-bit overload has to check the range before narrowing: cut to 16 bits, 70000 would
    // turn into the plausible port 4464. The largest accepted value is 65535.
    EXPECT_EQ(IpUtils::appendPortToAddress("host.example", std::uint32_t{70000}), "");
    EXPECT_EQ(IpUtils::appendPortToAddress("host.example", std::uint32_t{65536}), "");
    EXPECT_EQ(IpUtils::appendPortToAddress("host.example", std::uint32_t{65535}), "host.example:65535");
    EXPECT_EQ(IpUtils::appendPortToAddress("::1", std::uint32_t{8443}), "[::1]:8443");
}

// Unlike a URL host, an IPv6 literal is valid here only without brackets. Ports, schemes and paths
// are refused too.
TEST(HostnameValidatorTest, AcceptsHostsAndLiteralsOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"host.example.com", true},
        {"localhost", true},
        {"10.1.2.3", true},
        {"2001:db8::1", true},
        {"", false},
        {"host.example.com:8080", false},
        {"10.1.2.3:80", false},
        {"http://host.example.com", false},
        {"host.example.com/path", false},
        {"[2001:db8::1]", false},
        {"[2001:db8::1]:443", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostnameValidator::isValidHostname(c.text), c.valid) << c.text;
    }
}

// Both strings start out non-empty, which shows that a failed call clears them instead of leaving
// old addresses behind.
TEST(IpUtilsTest, AddressesOfNullCurlHandle) {
    std::string local = "stale";
    std::string remote = "stale";
    EXPECT_FALSE(IpUtils::getIpAddressesFromCurl(nullptr, local, remote));
    EXPECT_EQ(local, "");
    EXPECT_EQ(remote, "");
}
