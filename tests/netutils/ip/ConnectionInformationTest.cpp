// The connection probe against TCP endpoints on loopback.

#include <gtest/gtest.h>

#include <sstream>

#include "LoopbackServers.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/ip/ConnectionInformation.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

using draxel::common::DefaultPoliciesStore;
using draxel::ip::ConnectionInformation;
using draxel::ip::ConnectionInformationResult;
using draxel::ip::IpFamilyPreferencePolicy;
using iptest::TcpEndpoint;

namespace {

// Runs the connection probe against endpoints the tests open themselves on loopback, so no outside
// network is needed. A builder gives a probe, which takes host, port and timeout and returns a
// result code with the local and destination addresses. Failed probes are expected to leave both
// addresses empty. The default IP family policy is shared by the whole process, so the fixture
// resets it after each test.
constexpr unsigned long kTimeout = 20;

class ConnectionInformationTest : public ::testing::Test {
protected:
    void TearDown() override { DefaultPoliciesStore::reset(); }
};

}  // namespace

TEST_F(ConnectionInformationTest, ReportsLocalAndDestinationAddresses) {
    TcpEndpoint listener("127.0.0.1", true);
    ASSERT_TRUE(listener.valid());
    const auto probe = ConnectionInformation::buildConnectionInformation();
    const ConnectionInformationResult result =
        probe->getConnectionInformationForHost("127.0.0.1", listener.port(), kTimeout);
    EXPECT_EQ(result.getResult(), ConnectionInformationResult::Success);
    EXPECT_EQ(result.getLocalAddress().getAddress(), "127.0.0.1");
    EXPECT_EQ(result.getDestinationAddress().getAddress(), "127.0.0.1");
    std::ostringstream text;
    text << result;
    EXPECT_EQ(text.str(), "Result Success, localAddress 127.0.0.1, destinationAddress 127.0.0.1");
}

TEST_F(ConnectionInformationTest, ClosedPortCannotBeReached) {
    // Keeping the port bound stops another process from listening on it, so the refusal does not
    // depend on what else runs on the machine.
    TcpEndpoint closed("127.0.0.1", false);  // bound, not listening: refused
    ASSERT_TRUE(closed.valid());
    const auto probe = ConnectionInformation::buildConnectionInformation();
    const ConnectionInformationResult result =
        probe->getConnectionInformationForHost("127.0.0.1", closed.port(), kTimeout);
    EXPECT_EQ(result.getResult(), ConnectionInformationResult::ErrorCouldNotConnect);
    EXPECT_TRUE(result.getLocalAddress().isEmpty());
    EXPECT_TRUE(result.getDestinationAddress().isEmpty());
}

TEST_F(ConnectionInformationTest, InvalidParametersAreRejectedBeforeConnecting) {
    // Captures from Debug level up, so that the check for an absent "Curl" message at the end
    // covers debug output as well.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const auto probe = ConnectionInformation::buildConnectionInformation();
    struct Case {
        const char* host;
        unsigned long port;
        unsigned long timeout;
    };
    // The numbers sit just outside their limits: ports run from 1 to 65535, and 2147483648 is one
    // more than the largest signed 32-bit value. The host must be a bare name or address, so a
    // port suffix, brackets, a scheme and an empty text are each refused.
    const Case cases[] = {
        {"127.0.0.1", 0, kTimeout},
        {"127.0.0.1", 65536, kTimeout},
        {"127.0.0.1", 80, 2147483648UL},
        {"127.0.0.1:80", 80, kTimeout},
        {"[::1]", 80, kTimeout},
        {"http://127.0.0.1", 80, kTimeout},
        {"", 80, kTimeout},
    };
    for (const Case& c : cases) {
        const ConnectionInformationResult result = probe->getConnectionInformationForHost(c.host, c.port, c.timeout);
        EXPECT_EQ(result.getResult(), ConnectionInformationResult::ErrorInvalidParameter) << c.host << " " << c.port;
        EXPECT_TRUE(result.getLocalAddress().isEmpty());
        EXPECT_TRUE(result.getDestinationAddress().isEmpty());
    }
    EXPECT_TRUE(capture.contains("An invalid port has been passed in"));
    EXPECT_TRUE(capture.contains("A timeout greater than 2147483647 has been passed in."));
    EXPECT_TRUE(capture.contains("The hostname '127.0.0.1:80' is not valid."));
    EXPECT_FALSE(capture.contains("Curl"));  // no handle was made
}

TEST_F(ConnectionInformationTest, Ipv6OnlyCannotReachIpv4OnlyHost) {
    TcpEndpoint listener("127.0.0.1", true);
    ASSERT_TRUE(listener.valid());
    const auto v6Only =
        ConnectionInformation::buildConnectionInformationWithStaticPolicy(IpFamilyPreferencePolicy::IPV6_ONLY_POLICY);
    EXPECT_EQ(v6Only->getConnectionInformationForHost("127.0.0.1", listener.port(), kTimeout).getResult(),
              ConnectionInformationResult::ErrorCouldNotConnect);
    // The same listener is reached once IPv4 is allowed, which shows that the policy caused the
    // failure above and not the endpoint.
    const auto v4Only =
        ConnectionInformation::buildConnectionInformationWithStaticPolicy(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    EXPECT_EQ(v4Only->getConnectionInformationForHost("127.0.0.1", listener.port(), kTimeout).getResult(),
              ConnectionInformationResult::Success);
}

TEST_F(ConnectionInformationTest, OnlyTheFollowingProbeTakesLaterDefaults) {
    TcpEndpoint listener("127.0.0.1", true);
    ASSERT_TRUE(listener.valid());
    const auto following = ConnectionInformation::buildConnectionInformation();
    const auto fixed =
        ConnectionInformation::buildConnectionInformationWithStaticPolicy(IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    // Changed after both probes were built. The following probe now uses IPv6 only and cannot
    // reach the IPv4 listener; the fixed one keeps the policy it was built with and still
    // connects.
    DefaultPoliciesStore::setPolicy(IpFamilyPreferencePolicy::IPV6_ONLY_POLICY);
    EXPECT_EQ(following->getConnectionInformationForHost("127.0.0.1", listener.port(), kTimeout).getResult(),
              ConnectionInformationResult::ErrorCouldNotConnect);
    EXPECT_EQ(fixed->getConnectionInformationForHost("127.0.0.1", listener.port(), kTimeout).getResult(),
              ConnectionInformationResult::Success);
}

TEST_F(ConnectionInformationTest, Ipv6LoopbackLiteral) {
    TcpEndpoint listener("::1", true);
    // A machine without IPv6 cannot bind ::1, which says nothing about the probe, so the test is
    // skipped instead of failed.
    if (!listener.valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    const auto probe = ConnectionInformation::buildConnectionInformation();
    // The literal is passed without brackets; the bracketed form is among the rejected hosts
    // above.
    const ConnectionInformationResult result = probe->getConnectionInformationForHost("::1", listener.port(), kTimeout);
    EXPECT_EQ(result.getResult(), ConnectionInformationResult::Success);
    EXPECT_EQ(result.getLocalAddress().getAddress(), "::1");
    EXPECT_EQ(result.getDestinationAddress().getAddress(), "::1");
}
