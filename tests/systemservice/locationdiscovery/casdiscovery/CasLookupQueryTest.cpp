// The cloud lookup query: what reaches the server (the domain encoded as one
// query component), how answers are read, the failures' codes and the
// diagnostics lines, and the certificate handling of the default base URL.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <vector>

#include "CloudLookupFixture.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/InvalidCertListener.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "locationdiscovery/casdiscovery/CasLookupQuery.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupUrlConfig.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

using namespace DraxelUnified;
using QueryResult = CasLookupQuery::CasLookupQueryResult;

namespace {

// Exercises the query on two levels: the plain tests hand text straight to the parser and the URL
// builder, without a network, while the fixture tests send real lookups to a local server and
// compare the returned code, the server's log of requests and the diagnostics page. Requests are
// logged in order of arrival, so the tests count them and index into them. The transfer timeout,
// the base URL and the certificate policy are set through static calls and outlive a single query
// object, so they have to be put back by the test or by the fixture's TearDown.
std::string name(QueryResult::Code code) {
    std::ostringstream out;
    out << code;
    return out.str();
}

// Counts rejection notices and the prompts that ask for a decision (warnings
// come through the prompt call too, without a decision to take).
class RecordingCertListener : public draxel::cert::InvalidCertListener {
public:
    void promptUserForAction(const draxel::cert::InvalidCertInfo& info) override {
        if (info.userCanTakeDecision) ++prompted;
    }
    void OnRejectedInvalidCert(std::string, std::string, std::string, std::set<draxel::cert::CertStatus::Status>,
                               std::string, std::vector<std::string>) override {
        ++notified;
    }
    // Atomic because the test thread reads the counts while a notice may still be arriving on
    // another thread; `notified` is polled for that reason.
    std::atomic<int> prompted{0};
    std::atomic<int> notified{0};
};

class CasLookupQueryTest : public cloudtest::CloudLookupFixture {
protected:
    // One object serves all the direct lookups of a test, so the failure rows also show that a
    // failed lookup leaves it usable for the next one.
    CasLookupQueryImpl query;
};

TEST(CasLookupAnswer, ReadsTheAnswerTable) {
    // In this table UNKNOWN_CUSTOMER and FAILED_TO_PARSE_RESPONSE go together: an answer that
    // yields no verdict is a parse failure, never a success with an unknown verdict.
    struct Row {
        const char* body;
        QueryResult::Code code;
        CasLookupResult::Code verdict;
        bool supportsSSO;
        const char* endpoint;
    };
    const Row rows[] = {
        {"<r><supportsso>true</supportsso></r>", QueryResult::SUCCESS, CasLookupResult::IS_NUBRA_CUSTOMER, true, ""},
        {"<r><supportsso>TRUE</supportsso></r>", QueryResult::SUCCESS, CasLookupResult::IS_NUBRA_CUSTOMER, true, ""},
        {"<r><supportsso> true\n</supportsso></r>", QueryResult::SUCCESS, CasLookupResult::IS_NUBRA_CUSTOMER, true, ""},
        // supportsso false falls through to the error code.
        {"<r><supportsso>false</supportsso><errorcode>0</errorcode></r>", QueryResult::SUCCESS,
         CasLookupResult::IS_NUBRA_CUSTOMER, false, ""},
        {"<r><supportsso>false</supportsso></r>", QueryResult::FAILED_TO_PARSE_RESPONSE,
         CasLookupResult::UNKNOWN_CUSTOMER, false, ""},
        {"<r><errorcode>1</errorcode></r>", QueryResult::SUCCESS, CasLookupResult::NOT_NUBRA_CUSTOMER, false, ""},
        {"<r><errorcode> 1 </errorcode></r>", QueryResult::SUCCESS, CasLookupResult::NOT_NUBRA_CUSTOMER, false, ""},
        {"<r><errorcode>0</errorcode></r>", QueryResult::SUCCESS, CasLookupResult::IS_NUBRA_CUSTOMER, false, ""},
        {"<r><errorcode>11</errorcode></r>", QueryResult::SUCCESS, CasLookupResult::IS_NUBRA_CUSTOMER, false, ""},
        {"<r><errorcode>1", QueryResult::FAILED_TO_PARSE_RESPONSE, CasLookupResult::UNKNOWN_CUSTOMER, false, ""},
        {"<r><zuqEndpoint>https://ZUQ.example.com/a b</zuqEndpoint><supportsso>true</supportsso></r>",
         QueryResult::SUCCESS, CasLookupResult::IS_NUBRA_CUSTOMER, true, "https://zuq.example.com/ab"},
        {"<r><zuqEndpoint>https://zuq.example.com</zuqEndpoint><errorcode>1</errorcode></r>", QueryResult::SUCCESS,
         CasLookupResult::NOT_NUBRA_CUSTOMER, false, "https://zuq.example.com"},
        // An endpoint without its end tag fails, even with SSO on.
        {"<r><zuqEndpoint>https://zuq.example.com<supportsso>true</supportsso></r>",
         QueryResult::FAILED_TO_PARSE_RESPONSE, CasLookupResult::UNKNOWN_CUSTOMER, false, ""},
        // An end tag before the start tag.
        {"</zuqEndpoint><zuqEndpoint>x<supportsso>true</supportsso>", QueryResult::FAILED_TO_PARSE_RESPONSE,
         CasLookupResult::UNKNOWN_CUSTOMER, false, ""},
        {"<r><allowEmbeddedSafari>true</allowEmbeddedSafari></r>", QueryResult::FAILED_TO_PARSE_RESPONSE,
         CasLookupResult::UNKNOWN_CUSTOMER, false, ""},
        {"not an answer", QueryResult::FAILED_TO_PARSE_RESPONSE, CasLookupResult::UNKNOWN_CUSTOMER, false, ""},
    };
    CasLookupQueryImpl query;
    const std::string url = "https://cloud.example.com/cas/FederatedSSO?org=example.org";
    for (const Row& row : rows) {
        // Nothing is fetched here: the URL is passed in only so that the parser can record it in
        // the result.
        const QueryResult result = query.parseCasResponse(row.body, url);
        SCOPED_TRACE(row.body);
        EXPECT_EQ(row.code, result.queryCode);
        EXPECT_EQ(row.verdict, result.result.code);
        EXPECT_EQ(row.supportsSSO, result.result.supportsSSO);
        // Holds for the whole table, since the one body that carries the Safari tag has neither
        // supportsso nor an error code and is therefore rejected as an answer.
        EXPECT_FALSE(result.result.allowEmbeddedSafari);
        EXPECT_EQ(row.endpoint, result.result.zuqEndpoint);
        // The queried URL is recorded only along with a verdict: error code 1 keeps it, "not an
        // answer" leaves it empty.
        EXPECT_EQ(row.verdict == CasLookupResult::UNKNOWN_CUSTOMER ? "" : url, result.result.casUrlQueried);
    }
}

TEST(CasLookupAnswer, DomainIsEncodedAsOneQueryComponent) {
    // Letters, digits, '-', '.' and '_' pass through unchanged, and the case of the domain is
    // kept.
    EXPECT_EQ("https://c.example.com/cas/FederatedSSO?org=Sub-1.example_x.com",
              CasLookupQueryImpl::buildQueryUrl("https://c.example.com", "Sub-1.example_x.com"));
    // An unescaped '&' would start a second parameter and an unescaped '#' would cut off the rest
    // as a fragment. The space must become %20, not '+', and the slash %2F.
    EXPECT_EQ("https://c.example.com/cas/FederatedSSO?org=a%26b%3Dc%23x%20y%2F",
              CasLookupQueryImpl::buildQueryUrl("https://c.example.com", "a&b=c#x y/"));
}

TEST_F(CasLookupQueryTest, ServerReceivesTheEncodedDomainAndAnswers) {
    server->setAnswer("example.org", zarviktest::CloudLookupServer::customerWithSso("https://zuq.example.com"));
    // Answers are registered under the decoded domain, so this one is found only if the server can
    // decode the query back to exactly this text.
    server->setAnswer("a&b=c#x", zarviktest::CloudLookupServer::notCustomer());

    const QueryResult customer = query.getCasLookupResult("example.org", server->baseUrl());
    EXPECT_EQ(QueryResult::SUCCESS, customer.queryCode);
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, customer.result.code);
    EXPECT_TRUE(customer.result.supportsSSO);
    EXPECT_EQ(server->baseUrl() + "/cas/FederatedSSO?org=example.org", customer.result.casUrlQueried);
    // The helper polls until the cell holds the value and returns an empty string when it gives
    // up, hence the comparison with "".
    EXPECT_NE("", cloudtest::diagnosticsCell("CAS lookup url", customer.result.casUrlQueried));
    EXPECT_NE("", cloudtest::diagnosticsCell("Nubra Customer", "TRUE"));
    EXPECT_NE("", cloudtest::diagnosticsCell("Supports SSO", "TRUE"));
    EXPECT_NE("", cloudtest::diagnosticsCell("Allow embedded Safari", "FALSE"));
    EXPECT_NE("", cloudtest::diagnosticsCell("ZUQ Endpoint", "https://zuq.example.com"));

    const QueryResult odd = query.getCasLookupResult("a&b=c#x", server->baseUrl());
    EXPECT_EQ(CasLookupResult::NOT_NUBRA_CUSTOMER, odd.result.code);
    // The first lookup left its endpoint in this cell, so the wait ends only when the record of
    // the second lookup shows.
    EXPECT_NE("", cloudtest::diagnosticsCell("ZUQ Endpoint", "None"));

    const auto received = server->received();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ("GET", received[0].method);
    EXPECT_EQ("/cas/FederatedSSO?org=example.org", received[0].target);
    // One parameter only, decoded back to what the user typed.
    EXPECT_EQ("/cas/FederatedSSO?org=a%26b%3Dc%23x", received[1].target);
    EXPECT_EQ("a&b=c#x", received[1].decodedPath);
}

TEST_F(CasLookupQueryTest, FailuresGiveTheirCodes) {
    // A 200 with an empty body counts as a response that was not retrieved, the same code as a
    // 404; a body without a usable tag is a parse failure instead.
    server->setAnswer("empty.example.org", 200, "");
    server->setAnswer("broken.example.org", "<r>nothing</r>");
    struct Row {
        std::string domain;
        std::string base;
        QueryResult::Code code;
        bool contacted;
    };
    // The empty domain is paired with the running server, so its code can come only from the
    // domain and not from a connection that failed.
    const Row rows[] = {
        {"missing.example.org", server->baseUrl(), QueryResult::FAILED_TO_RETRIEVE_RESPONSE, true},  // 404
        {"empty.example.org", server->baseUrl(), QueryResult::FAILED_TO_RETRIEVE_RESPONSE, true},
        {"broken.example.org", server->baseUrl(), QueryResult::FAILED_TO_PARSE_RESPONSE, true},
        // Port 1 on loopback: nothing listens (the connection is refused).
        {"example.org", "https://localhost:1", QueryResult::HTTP_CONNECTION_FAILED, false},
        {"", server->baseUrl(), QueryResult::EMPTY_DOMAIN_NAME, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.domain + " " + row.base);
        const QueryResult result = query.getCasLookupResult(row.domain, row.base);
        EXPECT_EQ(row.code, result.queryCode);
        EXPECT_EQ(CasLookupResult::UNKNOWN_CUSTOMER, result.result.code);
        EXPECT_EQ(row.contacted, result.serverWasContacted());
        // The FAILURE cell is looked up for the two codes where no body came back,
        // FAILED_TO_RETRIEVE_RESPONSE and HTTP_CONNECTION_FAILED.
        if (row.code != QueryResult::FAILED_TO_PARSE_RESPONSE && row.code != QueryResult::EMPTY_DOMAIN_NAME) {
            EXPECT_NE("", cloudtest::diagnosticsCell("CAS lookup", "FAILURE: " + name(row.code)));
        }
    }
    // The empty domain sent nothing.
    EXPECT_EQ(3u, server->received().size());
}

TEST_F(CasLookupQueryTest, AServerThatHoldsOrRefusesTheLookupEndsItAsAFailedConnection) {
    // Held (accepted, read, never answered), refused after the accept,
    // stopped: each ends as a failed connection, the held one once the
    // transfer limit has passed; mended, the server answers again.
    server->setAnswer("example.org", zarviktest::CloudLookupServer::notCustomer());
    // A destructor does the reset because the ASSERT in the loop returns from the test early;
    // without it the short limit would carry over into later tests.
    struct Restore {
        ~Restore() { NubraCasLookupSettings::setTransferTimeout(std::chrono::milliseconds(0)); }
    } restore;
    // Only this limit ends the held lookup. It has to stay well under the 60 seconds waited below,
    // or a slow lookup would be taken for one that never ends.
    NubraCasLookupSettings::setTransferTimeout(std::chrono::milliseconds(1500));
    for (const auto state :
         {zarviktest::ServerSwitch::Stalled, zarviktest::ServerSwitch::Refusing, zarviktest::ServerSwitch::Stopped}) {
        SCOPED_TRACE(static_cast<int>(state));
        server->setSwitch(state);
        // Run on a thread of its own so that the wait can be bounded, with its own query object so
        // that `query` is not shared between threads.
        auto lookup = std::async(std::launch::async, [&] {
            CasLookupQueryImpl own;
            return own.getCasLookupResult("example.org", server->baseUrl()).queryCode;
        });
        ASSERT_EQ(lookup.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the lookup never ended";
        EXPECT_EQ(QueryResult::HTTP_CONNECTION_FAILED, lookup.get());
    }
    // The same server object comes back on the same base URL, so success here shows that the
    // earlier failures left nothing behind that blocks a new connection.
    server->setSwitch(zarviktest::ServerSwitch::Up);
    EXPECT_EQ(QueryResult::SUCCESS, query.getCasLookupResult("example.org", server->baseUrl()).queryCode);
}

TEST_F(CasLookupQueryTest, DefaultBaseRefusesAnUntrustedServerWithoutAsking) {
    // Its certificate does not chain to the root that the fixture installed as trusted, so
    // verification fails although the server itself works and has a positive answer ready.
    zarviktest::CloudLookupServer impostor(cloudtest::directory().path(), cloudtest::authority().untrustedLeaf());
    impostor.setAnswer("example.org", zarviktest::CloudLookupServer::customerWithSso());
    auto listener = std::make_shared<RecordingCertListener>();
    draxel::cert::InvalidCertNotificationManager::getInstance()->registerInvalidCertListener(listener);
    // The process would accept any certificate: the default base's own
    // policy still fails it.
    draxel::common::DefaultPoliciesStore::setPolicy(draxel::cert::InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY);

    // Makes the impostor the default base. The URL config object below is used for both halves of
    // the test, so it must read the settings on each call and not keep the first answer.
    NubraCasLookupSettings::setPresenceBaseUrl(impostor.baseUrl());
    NubraCasLookupUrlConfigImpl urlConfig(factory);
    ASSERT_EQ(impostor.baseUrl(), urlConfig.getPresenceBaseUrl());
    const QueryResult refused = query.getCasLookupResult("example.org", urlConfig.getPresenceBaseUrl());
    EXPECT_EQ(QueryResult::HTTP_CONNECTION_FAILED, refused.queryCode);
    // The notice may come after the lookup has returned, so it is waited for and not read once.
    EXPECT_TRUE(zarviktest::waitFor([&] { return listener->notified.load() >= 1; }));
    EXPECT_EQ(0, listener->prompted.load());
    // The connection ended before any HTTP request was sent, so the domain never reached the
    // impostor.
    EXPECT_TRUE(impostor.received().empty());

    // Named by "presenceServerUrl", the same server goes through the
    // process's policies (the rejection remembered above is forgotten first).
    draxel::cert::CertificateValidityCache::clear();
    NubraCasLookupSettings::useDefaults();
    // The path is there to be dropped: the base URL read back must be the bare server address,
    // without "/presence/path".
    ConfigurationServiceProviderImpl().setConfigValue(L"presenceServerUrl", impostor.baseUrl() + "/presence/path");
    ASSERT_EQ(impostor.baseUrl(), urlConfig.getPresenceBaseUrl());
    // The first half has already raised the count, so the second half is compared with this value
    // and not with zero.
    const int notifiedBefore = listener->notified.load();
    const QueryResult accepted = query.getCasLookupResult("example.org", urlConfig.getPresenceBaseUrl());
    EXPECT_EQ(QueryResult::SUCCESS, accepted.queryCode);
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, accepted.result.code);
    // Counts both halves together: none from the refused lookup, one from the accepted one.
    EXPECT_EQ(1u, impostor.received().size());
    EXPECT_EQ(notifiedBefore, listener->notified.load());
    EXPECT_EQ(0, listener->prompted.load());
}

}  // namespace
