// libunbound and libldns are loaded by the first lookup, not with the
// library: what a process has mapped before and after, and what a missing
// library or function does. The program links neither library itself.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DnsFixture.h"
#include "MappedFiles.h"
#include "dnsutils/DnsLibraries.h"
#include "dnsutils/android/androidDnsParser.h"
#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"

using namespace draxel::dns;

namespace {

const std::vector<std::string> kDnsLibraries = {"/libunbound.so", "/libldns.so"};

using DnsLibraryLoad = DnsServerTest;

TEST_F(DnsLibraryLoad, TheFirstLookupMapsBothLibrariesAndAnswers) {
    ASSERT_EQ(zarviktest::mappedOf(kDnsLibraries), std::vector<std::string>())
        << "the test program links a DNS library";
    std::vector<ARecord> a;
    ASSERT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].getIP4Address(), "192.0.2.10");
    EXPECT_EQ(zarviktest::mappedOf(kDnsLibraries), kDnsLibraries);
    // The answer reader (libldns) works too.
    std::vector<ServiceResourceRecord> srv;
    ASSERT_EQ(DnsUtils::executeSRVRecordQuery("_sip._tcp.test.lan", srv), DnsQueryResult::SUCCESS);
    EXPECT_EQ(srv.size(), 2u);
}

// A library that cannot be loaded, or that lacks a function: lookups and the
// answer reader fail as failed queries, the reason is logged once.
struct MissingCase {
    const char* name;
    const draxel::ContextValueKey<std::string>* library;  // the library's setting
    const char* file;                                     // loaded instead
    const char* reason;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class DnsLibraryMissing : public DnsServerTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(DnsLibraryMissing, LookupsFailCleanlyAndTheReasonIsLoggedOnce) {
    const MissingCase& c = GetParam();
    draxel::setContextValue(*c.library, std::string(c.file));
    draxellogger::LogCapture capture;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<ARecord> a;
        EXPECT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::QUERY_FAILED);
        EXPECT_TRUE(a.empty());
    }
    std::vector<PointerRecord> ptr;
    EXPECT_EQ(DnsUtils::executePtrRecordQuery("192.0.2.10", ptr), DnsQueryResult::QUERY_FAILED);
    // An answer handed in from elsewhere is refused, not read.
    const std::uint8_t answer[12] = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    std::vector<ARecord> parsed;
    EXPECT_NE(AndroidDnsRecordParser::parseDnsARecordResults(answer, sizeof answer, "a.test.lan", parsed),
              DnsQueryResult::SUCCESS);
    std::string error;
    EXPECT_FALSE(dnsLibrariesAvailable(&error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(capture.count("DNS lookups: DNS libraries (libunbound, libldns) not loaded: "), 1u);
    EXPECT_EQ(zarviktest::mappedOf(kDnsLibraries), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Cases, DnsLibraryMissing,
                         ::testing::Values(MissingCase{"UnboundAbsent", &draxel::contextkeys::kUnboundLibraryFile,
                                                       "libzarvik-absent.so.1", "cannot load libzarvik-absent.so.1"},
                                           MissingCase{"LdnsFunctionAbsent", &draxel::contextkeys::kLdnsLibraryFile,
                                                       "libz.so.1", "libz.so.1 has no function ldns_"}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
