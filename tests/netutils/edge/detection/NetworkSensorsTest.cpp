// The SRV record reader and the two network sensors against the loopback DNS,
// with the server's query log showing which lookups were sent.

#include <gtest/gtest.h>

#include <iterator>

#include "DetectionFixture.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxelplatform/InterfaceAvailability.h"

using namespace detectiontest;
using draxel::edge::EdgeDetectionDnsRecordReader;
using draxel::edge::EdgeServiceRecordData;
using draxel::edge::EnterpriseNetworkSensor;
using draxel::edge::EnterpriseNetworkSensorStrategy;
using draxel::edge::PontraEdgeServiceSensor;
using draxel::edge::PontraEdgeServiceSensorStrategy;
using draxel::edge::ServiceRecord;
using draxel::edge::TcpEndpoint;
using DraxelDiagnostics::DiagnosticsWrapper;

namespace {

// Checks the reader and the sensors from two sides: the query counts kept by the loopback DNS show
// what was sent, and the rendered diagnostics page shows what was recorded. Each test gets a new
// listener and a new DNS, so absolute counts are usable as long as a name is not asked twice for
// different reasons. The diagnostics are reached through static calls and filled on another
// thread, so rows are awaited through cell() rather than read once.
class NetworkSensorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The listener comes first because the DNS is built with its port, which the SRV answer
        // for the corp domain then carries.
        listener_ = std::make_unique<zarviktest::TcpListener>(false);
        dns_ = std::make_unique<DetectionDns>(listener_->port());
        DiagnosticsWrapper::Initialise();
    }
    // The "DNS Records" cell of `name` once it shows `value` (records are
    // added on the report's own thread); empty when it never does.
    static std::string cell(const std::string& name, const std::string& value) {
        // Survives from one poll to the next: after a timeout it may still hold a row that never
        // showed the value, which is why the value is looked for once more before returning.
        std::string found;
        zarviktest::waitFor([&] {
            const std::string page = DiagnosticsWrapper::GetDiagnosticsHTML(DraxelDiagnostics::DIAGNOSTICS_HTML);
            // The ">" before and the "</td><td " after make the name fill a whole cell, so a
            // longer name that merely contains this one does not match.
            const auto at = page.find(">" + name + "</td><td ");
            if (at == std::string::npos) return false;
            // Cuts from the name cell to the end of its row, so a value in a later row cannot
            // satisfy the search.
            found = page.substr(at, page.find("</td></tr>", at) - at);
            return found.find(value) != std::string::npos;
        });
        return found.find(value) != std::string::npos ? found : std::string();
    }

    std::unique_ptr<zarviktest::TcpListener> listener_;
    std::unique_ptr<DetectionDns> dns_;
};

}  // namespace

TEST_F(NetworkSensorsTest, DomainIsMadeFullyQualifiedOnce) {
    struct Case {
        const char* domain;
        const char* queried;  // as the server logs it
        const char* diagnosticsName;
    };
    // The first two rows differ only in the trailing dot and must give the same name, so a dot is
    // added when absent and not doubled when present. The server logs names without that dot,
    // while the diagnostics keep it.
    const Case cases[] = {
        {"corp.test.lan", "_morvane-yelt._tcp.corp.test.lan", "_morvane-yelt._tcp.corp.test.lan."},
        {"corp.test.lan.", "_morvane-yelt._tcp.corp.test.lan", "_morvane-yelt._tcp.corp.test.lan."},
        {"", "_morvane-yelt._tcp", "_morvane-yelt._tcp."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        // Two rows share one queried name, so an absolute count would depend on the row order.
        // Measured against this value, each lookup must add exactly one query.
        const std::size_t before = dns_->srvQueries(c.queried);
        EdgeDetectionDnsRecordReader reader;
        reader.setInternalDomainName(c.domain);
        ServiceRecord record;
        EXPECT_TRUE(reader.queryMorvaneYeltSrvRecord(record));
        EXPECT_EQ(dns_->srvQueries(c.queried), before + 1);
        // The matched text of a found row already contains "<td ", so this asks only that a row
        // with the name exists.
        EXPECT_FALSE(cell(c.diagnosticsName, "<td ").empty());
    }
}

TEST_F(NetworkSensorsTest, InternalLookupAppendsEndpointsAndFailureLeavesRecord) {
    EdgeDetectionDnsRecordReader reader;
    reader.setInternalDomainName(kCorp);
    ServiceRecord record;
    // An endpoint present before the call shows that the lookup appends: one kept plus one
    // answered makes the two expected below.
    record.endpoints.emplace_back("earlier.test.lan", 1);
    ASSERT_TRUE(reader.queryMorvaneYeltSrvRecord(record));
    EXPECT_EQ(record.label, "_morvane-yelt");
    ASSERT_EQ(record.endpoints.size(), 2u);
    EXPECT_EQ(record.endpoints[0].host, "earlier.test.lan");
    EXPECT_EQ(record.endpoints[1].host, "127.0.0.1");
    EXPECT_EQ(record.endpoints[1].port, listener_->port());
    EXPECT_FALSE(cell("_morvane-yelt._tcp.corp.test.lan.", "127.0.0.1").empty());

    // NXDOMAIN, no SRV answer and a refused name: false, record untouched.
    for (const char* domain : {kOutside, kNoEdge, "refused.example"}) {
        SCOPED_TRACE(domain);
        reader.setInternalDomainName(domain);
        // The preset label would show a lookup that writes its own label before it knows there is
        // an answer.
        ServiceRecord untouched;
        untouched.label = "kept";
        EXPECT_FALSE(reader.queryLorvikloginSrvRecord(untouched));
        EXPECT_EQ(untouched.label, "kept");
        EXPECT_TRUE(untouched.endpoints.empty());
    }
}

TEST_F(NetworkSensorsTest, StrategiesThatSendNoQuerySendNone) {
    // Counts queries under any name, so a lookup with an unexpected label or domain would show as
    // well.
    const std::size_t before = dns_->srvQueriesTotal();
    struct Case {
        int strategy;
        bool expected;
    };
    for (const Case c : {Case{0, true}, Case{1, false}, Case{6, true}, Case{-1, true}}) {
        SCOPED_TRACE(c.strategy);
        // The cast lets the table pass plain numbers; of these only 1 reports false. Lookups in
        // the outside domain fail in the other tests, so a true result here cannot come from the
        // DNS.
        EnterpriseNetworkSensor sensor(static_cast<EnterpriseNetworkSensorStrategy::Strategy>(c.strategy), kOutside);
        ServiceRecord record;
        EXPECT_EQ(sensor.evaluate(record), c.expected);
        EXPECT_TRUE(record.label.empty());
    }
    for (const Case c : {Case{0, true}, Case{1, false}, Case{3, true}}) {
        SCOPED_TRACE(c.strategy);
        PontraEdgeServiceSensor sensor(static_cast<PontraEdgeServiceSensorStrategy::Strategy>(c.strategy), kOutside);
        std::vector<EdgeServiceRecordData> out;
        EXPECT_EQ(sensor.evaluate(std::back_inserter(out)), c.expected);
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(dns_->srvQueriesTotal(), before);
}

TEST_F(NetworkSensorsTest, LatchingStrategyFixesTheLabelThatAnswered) {
    const std::string yelt = std::string("_morvane-yelt._tcp.") + kLorvik;
    const std::string lorvik = std::string("_lorviklogin._tcp.") + kLorvik;

    // Only "_lorviklogin" is published: the first evaluation asks both, the
    // latched sensor asks "_lorviklogin" only from then on.
    EnterpriseNetworkSensor latching(EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, kLorvik);
    // A new record for each evaluation, so that a label left by an earlier one cannot pass for a
    // new answer.
    ServiceRecord first;
    EXPECT_TRUE(latching.evaluate(first));
    EXPECT_EQ(first.label, "_lorviklogin");
    EXPECT_EQ(dns_->srvQueries(yelt), 1u);
    EXPECT_EQ(dns_->srvQueries(lorvik), 1u);
    ServiceRecord second;
    EXPECT_TRUE(latching.evaluate(second));
    // The unchanged count proves the latch: the second evaluation adds one query for the label
    // that answered and none for the other.
    EXPECT_EQ(dns_->srvQueries(yelt), 1u);
    EXPECT_EQ(dns_->srvQueries(lorvik), 2u);

    // Without latching both are asked again every time.
    EnterpriseNetworkSensor any(EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD, kLorvik);
    ServiceRecord third;
    ServiceRecord fourth;
    EXPECT_TRUE(any.evaluate(third));
    EXPECT_TRUE(any.evaluate(fourth));
    // The counts run on from the latching sensor: 1 + 2 = 3 for the label without a record and 2 +
    // 2 = 4 for the published one.
    EXPECT_EQ(dns_->srvQueries(yelt), 3u);
    EXPECT_EQ(dns_->srvQueries(lorvik), 4u);

    // A failed latching evaluation keeps trying both.
    EnterpriseNetworkSensor nothing(EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, kOutside);
    ServiceRecord none;
    EXPECT_FALSE(nothing.evaluate(none));
    EXPECT_FALSE(nothing.evaluate(none));
    // Two failed evaluations, both labels asked in each. Had a failure latched a label, one of
    // these counts would stay at 1.
    EXPECT_EQ(dns_->srvQueries("_morvane-yelt._tcp.outside.test.lan"), 2u);
    EXPECT_EQ(dns_->srvQueries("_lorviklogin._tcp.outside.test.lan"), 2u);
}

TEST_F(NetworkSensorsTest, EdgeRecordTargetsInPriorityOrder) {
    PontraEdgeServiceSensor sensor(PontraEdgeServiceSensorStrategy::FIND_PONTRA_EDGE_RECORD, kEdge);
    // The entry already in the vector must stay first, since the sensor writes through a back
    // inserter; two targets follow it.
    std::vector<EdgeServiceRecordData> out{EdgeServiceRecordData("kept.test.lan", 1)};
    ASSERT_TRUE(sensor.evaluate(std::back_inserter(out)));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], EdgeServiceRecordData("edge1.edge.test.lan", 443));
    EXPECT_EQ(out[2], EdgeServiceRecordData("edge2.edge.test.lan", 8443));
    EXPECT_EQ(sensor.getDomainName(), kEdge);
    const std::string row = cell("_pontra-edge._tls.edge.test.lan.", "edge2.edge.test.lan");
    ASSERT_FALSE(row.empty());
    // The row must list the targets in the same order as the output. A missing first target fails
    // too, because find then returns npos, the largest value.
    EXPECT_LT(row.find("edge1.edge.test.lan"), row.find("edge2.edge.test.lan"));
}

TEST_F(NetworkSensorsTest, EdgeLookupFailuresLeaveTheirDiagnostics) {
    struct Case {
        const char* domain;
        bool noInterface;
        const char* value;  // nullptr: no record
        const char* style;  // record type 1 is a warning, 2 an error
    };
    // A name server that refuses (SERVFAIL) is there and failed: no record.
    // The records are added in order, so once the last row shows, a record
    // for it would show too.
    const Case cases[] = {
        {kNoEdge, false, "No Records", "color: orange"},
        {kOutside, false, "Domain does not exist", "color: red"},
        {"refused.example", false, nullptr, nullptr},
        {"down.test.lan", true, "No Network", "color: red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        // Set anew for each case, since only the last one simulates a machine without a network.
        draxelplatform::setInterfaceAvailability(c.noInterface ? draxelplatform::InterfaceAvailability::ForceUnavailable
                                                               : draxelplatform::InterfaceAvailability::ForceAvailable);
        EdgeDetectionDnsRecordReader reader;
        reader.setExternalDomainName(c.domain);
        std::vector<EdgeServiceRecordData> out;
        EXPECT_FALSE(reader.queryPontraEdgeSrvRecord(out));
        EXPECT_TRUE(out.empty());
        // Absence cannot be awaited, and a null value cannot be turned into the string that cell()
        // takes. The refused name is checked after the loop instead, which works only while a case
        // with a row follows it.
        if (c.value == nullptr) continue;
        const std::string row = cell(std::string("_pontra-edge._tls.") + c.domain + ".", c.value);
        // A row that never appeared comes back empty and fails here as well, as the style is not
        // found in it.
        EXPECT_NE(row.find(c.style), std::string::npos) << row;
    }
    const std::string page = DiagnosticsWrapper::GetDiagnosticsHTML(DraxelDiagnostics::DIAGNOSTICS_HTML);
    EXPECT_EQ(page.find(">_pontra-edge._tls.refused.example.</td>"), std::string::npos);
    // The override outlives the reader. This test uses only EXPECT checks, which do not return
    // early, so a failed one still leads here and later tests find the network available.
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
}
