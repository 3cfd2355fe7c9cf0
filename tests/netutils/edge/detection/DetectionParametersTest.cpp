// Detection parameters, time stamps, the two network testers and the edge
// capability policy.

#include <gtest/gtest.h>

#include <sstream>

#include "DetectionFixture.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"
#include "draxelnetutils/edge/NetworkTesters.h"

using namespace detectiontest;
using draxel::common::Policy;
using draxel::edge::DetectionParameters;
using draxel::edge::DirectConnectivityTester;
using draxel::edge::EdgeCapabilityPolicy;
using draxel::edge::EnterpriseNetworkSensor;
using draxel::edge::EnterpriseNetworkSensorStrategy;
using draxel::edge::InternalNetworkVisibilityTester;
using draxel::edge::TcpEndpoint;
using draxel::edge::Timestamp;

// The whole text is compared, so the order of the fields, their labels and the missing line break
// after the endpoint list are all fixed here.
TEST(DetectionParameters, DefaultsAndTheirPrintedForm) {
    DetectionParameters p;
    std::ostringstream text;
    text << p;
    EXPECT_EQ(text.str(),
              "DomainName: example.com\n"
              "Polling State quiet period (sec): 60\n"
              "Confirming State required test count: 3\n"
              "Confirming State delay between tests (msec): 1000\n"
              "Monitoring State quiet period (sec): 10\n"
              "Server endpoints: { }");
    EXPECT_FALSE(p.internalNetworkSensor);

    // A copy shares the sensor; endpoints print with their ports, an
    // endpoint without a valid text prints nothing.
    p.internalNetworkSensor =
        std::make_shared<EnterpriseNetworkSensor>(EnterpriseNetworkSensorStrategy::NEVER_VISIBLE, "corp.test.lan");
    // The three endpoints cover a host name, an IPv6 literal, which is printed in brackets so that
    // its colons stay apart from the port, and port 0, which makes the endpoint invalid. The
    // separator is written even for the empty text, hence the two commas in a row in the expected
    // list.
    p.serverEndpoints = {TcpEndpoint("a.test.lan", 443), TcpEndpoint("::1", 8443), TcpEndpoint("b.test.lan", 0)};
    const DetectionParameters copy = p;
    // Comparing shared pointers compares addresses, so this holds because the copy points to the
    // same sensor, not to an equal one.
    EXPECT_EQ(copy.internalNetworkSensor, p.internalNetworkSensor);
    std::ostringstream endpoints;
    endpoints << copy;
    EXPECT_NE(endpoints.str().find("Server endpoints: { a.test.lan:443, [::1]:8443, , }"), std::string::npos)
        << endpoints.str();
}

TEST(DetectionParameters, TimestampPrintsSecondsAndMicroseconds) {
    struct Case {
        std::int64_t value;
        const char* text;
    };
    // The point appears from one full second on. 999999 is printed as it is, while 1000000 splits
    // into 1 second and a remainder of 0, padded to six digits as "1.000000".
    for (const Case c : {Case{0, "0"}, Case{999999, "999999"}, Case{1000000, "1.000000"}, Case{1500000, "1.500000"},
                         Case{1766800000123456, "1766800000.123456"}}) {
        std::ostringstream text;
        text << Timestamp(c.value);
        EXPECT_EQ(text.str(), c.text);
    }
    // Zero stands for "never", so a real time stamp must not be zero.
    EXPECT_EQ(Timestamp::never().valueInMicroseconds(), 0);
    // The local form differs from UTC by the zone offset only.
    const std::int64_t offset = draxel::edge::LocalNowInMicroseconds() - draxel::edge::UTCNowInMicroseconds();
    // Zone offsets reach 14 hours, and the fifteenth leaves room for the time between the two
    // clock reads. The LL suffix matters: the product is 54000000000, too large for a 32-bit
    // integer.
    EXPECT_LT(std::llabs(offset), 15LL * 3600 * 1000000);
}

TEST(DetectionParameters, EdgeCapabilityPolicyEnforcing) {
    struct Case {
        const std::shared_ptr<EdgeCapabilityPolicy>& policy;
        bool before;
        bool after;
    };
    // A policy can take visibility away but cannot grant it: the enabled policy leaves false as
    // false.
    const Case cases[] = {
        {EdgeCapabilityPolicy::EDGE_DISABLED_POLICY, true, false},
        {EdgeCapabilityPolicy::EDGE_DISABLED_POLICY, false, false},
        {EdgeCapabilityPolicy::EDGE_ENABLED_POLICY, true, true},
        {EdgeCapabilityPolicy::EDGE_ENABLED_POLICY, false, false},
    };
    for (const Case& c : cases) {
        // enforce() changes its argument in place, so it gets a copy and the case keeps its
        // starting value.
        bool visible = c.before;
        EXPECT_EQ(c.policy->enforce(visible), Policy::PolicyEnforcingResult::SUCCESS);
        EXPECT_EQ(visible, c.after);
    }
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // The cast makes a value that is neither of the two policies above. Enforcing it reports
    // failure and leaves the flag as it was, and its name falls back to the number.
    const EdgeCapabilityPolicy unknown(static_cast<EdgeCapabilityPolicy::PolicyValue::Value>(7));
    bool visible = true;
    EXPECT_EQ(unknown.enforce(visible), Policy::PolicyEnforcingResult::ENFORCING_FAILURE);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(capture.contains("Policy not managed! Enforcing failed"));
    EXPECT_EQ(unknown.getName(), "7");
}

// Adds nothing to the base fixture. It gives these tests a suite name of their own while they use
// its listener and DNS server.
class NetworkTestersTest : public DetectionTest {};

TEST_F(NetworkTestersTest, InternalVisibilityTesterWithoutSensorBuildsALatchingOne) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    InternalNetworkVisibilityTester tester(kCorp, {TcpEndpoint("configured.test.lan", 1)}, nullptr);
    EXPECT_TRUE(
        capture.contains("EnterpriseNetworkSensor is NULL! Create a new one with strategy: "
                         "FIND_ANY_INTERNAL_RECORD_WITH_LATCHING."));
    // Until the first test() the record holds the configured endpoint; test() then replaces it
    // with what the sensor found.
    EXPECT_EQ(tester.getInternalServiceRecord().endpoints.at(0).host, "configured.test.lan");
    ASSERT_TRUE(tester.test());
    const auto record = tester.getInternalServiceRecord();
    EXPECT_EQ(record.label, "_morvane-yelt");
    ASSERT_EQ(record.endpoints.size(), 1u);
    EXPECT_EQ(record.endpoints[0].port, listener_->port());
    // The search ended with the first label that gave a record, so the second name was not asked
    // for.
    EXPECT_EQ(dns_->srvQueries("_lorviklogin._tcp.corp.test.lan"), 0u);

    // A failed test leaves what the sensor left: an empty record.
    InternalNetworkVisibilityTester outside(kOutside, {TcpEndpoint("configured.test.lan", 1)}, nullptr);
    EXPECT_FALSE(outside.test());
    EXPECT_TRUE(outside.getInternalServiceRecord().label.empty());
    EXPECT_TRUE(outside.getInternalServiceRecord().endpoints.empty());
}

TEST_F(NetworkTestersTest, DirectConnectivityFollowsTheListener) {
    // The port is fixed when the tester is built, so the last check of the three needs the
    // listener to come back on the same port. The changing answers show that each call connects
    // anew and no result is kept.
    DirectConnectivityTester tester(TcpEndpoint("127.0.0.1", listener_->port()), 5);
    EXPECT_TRUE(tester.test());
    listener_->stop();
    EXPECT_FALSE(tester.test());
    listener_->start();
    EXPECT_TRUE(tester.test());
    // Invalid parameters fail the test as a refused connection does.
    EXPECT_FALSE(DirectConnectivityTester(TcpEndpoint("127.0.0.1", 0), 5).test());
    EXPECT_FALSE(DirectConnectivityTester(TcpEndpoint("not a host", 80), 5).test());
}
