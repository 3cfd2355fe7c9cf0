// The Yelt version query against the call-control site, with the real
// configuration service (1300) holding its four keys: the stored version,
// ports and attempts, the certificate precedence, the answers that end a
// run, and a stalled server that fails over once the transfer limit is hit.

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "CallControlTestSupport.h"
#include "configservice/ConfigFeatureSet.h"
#include "yelt/YeltVersionQuery.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

using draxel::http::HttpClientResult;
using DraxelUnified::Blacklist;
using DraxelUnified::Yelt;
using DraxelUnified::YeltVersionQuery;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

// Runs the version query against a site with two answering servers, two with a wrong certificate
// and one that is down, and checks the result, the stored keys, the bans and the requests that
// arrived. query() ties a new query to the fixture's configuration object; run() then takes the
// servers in order, skips banned ones and adds failing ones to the caller's Blacklist. Stored
// keys, bans and request counts carry over from run to run within a test, so the order of the runs
// matters. The last test checks the conversion of client results and needs no site.
const char kVersionPath[] = "/corvix-yelt/version";

class YeltVersionTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        startConfigService();
        config_ = configuration();
        // The helpers below use this pointer unchecked. A fatal failure in SetUp makes gtest skip
        // the test body.
        ASSERT_TRUE(config_);

        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named("cucm1.cc.lan"), SiteServerSetup::named("cucm2.cc.lan"),
                           SiteServerSetup::named("wrong1.cc.lan", SiteServerKind::WrongHost),
                           SiteServerSetup::named("wrong2.cc.lan", SiteServerKind::WrongHost),
                           SiteServerSetup::named("down.cc.lan", SiteServerKind::Down)};
        // Index 1 is cucm2. Listening on 9443 besides 8443 lets a test tell which of the two ports
        // a query used.
        options.servers[1].extraHttpsPorts = {9443};
        startSite(options);
        answer("cucm1.cc.lan", CallControlSite::yeltVersionAnswer("11.5.1.10000-1", "true"));
        answer("cucm2.cc.lan", CallControlSite::yeltVersionAnswer("12.5.1", "false"));
    }

    void answer(const std::string& server, const std::string& body, int status = 200) {
        site().route(server, kVersionPath, SiteRoute::answer(status, body));
    }
    // A missing key comes back as <absent>, so that it can be told apart from a key stored with an
    // empty value.
    std::string key(const std::string& name) {
        std::wstring value;
        if (!config_->getConfig(ZarvikCoreUtils::toWideString(name), value, false)) return "<absent>";
        return ZarvikCoreUtils::toString(value);
    }
    YeltVersionQuery query(std::vector<std::string> servers) {
        YeltVersionQuery q(config_, std::move(servers));
        q.setHttpClient(newClient());
        return q;
    }
    // Counts since the site was started and not per run, so expected values grow through a test.
    std::size_t asked(const std::string& server, std::uint16_t port = 8443) {
        return site().received(server, port).size();
    }

    std::shared_ptr<DraxelUnified::ConfigFeatureSet> config_;
};

TEST_F(YeltVersionTest, AStoredVersionSendsNothingUnlessForced) {
    // Three of the four keys are set by hand. The fourth, UsersResourceAuthEnabled, is left out,
    // which is why its getter returns an empty string below.
    ASSERT_TRUE(config_->setInMemoryConfig(L"HomeYeltVersion", L"10.5.2"));
    ASSERT_TRUE(config_->setInMemoryConfig(L"HomeYeltServer", L"old.cc.lan"));
    ASSERT_TRUE(config_->setInMemoryConfig(L"HomeYeltServerWithPort", L"old.cc.lan:8443"));
    Blacklist blacklist;
    YeltVersionQuery stored = query({"cucm1.cc.lan"});
    EXPECT_EQ(stored.run(blacklist, false, UINT_MAX), Yelt::SUCCESS);
    EXPECT_EQ(stored.getYeltVersion(), "10.5.2");
    EXPECT_EQ(stored.getYeltServerName(), "old.cc.lan");
    EXPECT_EQ(stored.getYeltServerNameWithPort(), "old.cc.lan:8443");
    EXPECT_EQ(stored.getUsersResourceAuthEnabled(), "");
    // Checks connections and not just requests: with a stored version the server is not even
    // contacted.
    EXPECT_EQ(site().connections("cucm1.cc.lan"), 0u);

    // Same configuration, but the force flag makes run() ask the server although a version is
    // stored, and the answer overwrites the old keys.
    YeltVersionQuery forced = query({"cucm1.cc.lan"});
    EXPECT_EQ(forced.run(blacklist, true, UINT_MAX), Yelt::SUCCESS);
    EXPECT_EQ(asked("cucm1.cc.lan"), 1u);
    EXPECT_EQ(forced.getYeltVersion(), "11.5.1.10000-1");
    EXPECT_EQ(forced.getUsersResourceAuthEnabled(), "true");
    // The four keys read back through the configuration service.
    EXPECT_EQ(key("HomeYeltVersion"), "11.5.1.10000-1");
    EXPECT_EQ(key("UsersResourceAuthEnabled"), "true");
    EXPECT_EQ(key("HomeYeltServer"), "cucm1.cc.lan");
    EXPECT_EQ(key("HomeYeltServerWithPort"), "cucm1.cc.lan:8443");
}

TEST_F(YeltVersionTest, ServersAreAskedOnTheirPortsWithinTheAttemptLimit) {
    // A 404 bans the exact URL; the next server, given with its port, answers.
    answer("cucm1.cc.lan", "gone", 404);
    // Port 8443 of cucm2 answers 404, so a query that ignored the given 9443 would fail here
    // instead of passing unnoticed.
    site().route("cucm2.cc.lan", kVersionPath, SiteRoute::answer(404, "not here"), 8443);
    Blacklist blacklist;
    YeltVersionQuery q = query({"cucm1.cc.lan", "cucm2.cc.lan:9443"});
    ASSERT_EQ(q.run(blacklist, true, UINT_MAX), Yelt::SUCCESS);
    const auto first = site().received("cucm1.cc.lan");
    const auto second = site().received("cucm2.cc.lan", 9443);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].target, kVersionPath);
    EXPECT_EQ(second[0].target, kVersionPath);
    EXPECT_EQ(asked("cucm2.cc.lan"), 0u);
    EXPECT_EQ(q.getYeltServerName(), "cucm2.cc.lan");
    EXPECT_EQ(q.getYeltServerNameWithPort(), "cucm2.cc.lan:9443");
    ASSERT_EQ(blacklist.getAddresses().size(), 1u);
    EXPECT_EQ(blacklist.getAddresses()[0].getRequest(), "https://cucm1.cc.lan:8443/corvix-yelt/version");
    EXPECT_EQ(blacklist.getAddresses()[0].getMatchType(), DraxelUnified::BlacklistMatchType::URL);

    // The 404 of the last server tried is the answer.
    Blacklist fresh;
    // A new Blacklist is needed, since the one above already bans this URL and the server would be
    // skipped.
    EXPECT_EQ(query({"cucm1.cc.lan"}).run(fresh, true, UINT_MAX), Yelt::HTTP_SERVER_ERROR);

    // One attempt: the refused first server uses it up and bans its host ...
    Blacklist limited;
    answer("cucm1.cc.lan", CallControlSite::yeltVersionAnswer("11.5", "true"));
    EXPECT_EQ(query({"down.cc.lan", "cucm1.cc.lan"}).run(limited, true, 1), Yelt::NO_SERVERS_REACHABLE_ERROR);
    // One request came from the first run and one from the run with the fresh list; the limited
    // run stopped before reaching cucm1.
    EXPECT_EQ(asked("cucm1.cc.lan"), 2u);
    ASSERT_EQ(limited.getAddresses().size(), 1u);
    // A refused connection bans the whole host, whereas the 404 above banned a single URL.
    EXPECT_EQ(limited.getAddresses()[0].getMatchType(), DraxelUnified::BlacklistMatchType::HOST);
    // ... and once banned it is skipped without counting.
    YeltVersionQuery again = query({"down.cc.lan", "cucm1.cc.lan"});
    // Same servers and the same limit of 1, but the ban kept in limited takes down.cc.lan out, so
    // the one attempt goes to cucm1.
    EXPECT_EQ(again.run(limited, true, 1), Yelt::SUCCESS);
    EXPECT_EQ(again.getYeltServerName(), "cucm1.cc.lan");
    EXPECT_EQ(asked("cucm1.cc.lan"), 3u);
}

TEST_F(YeltVersionTest, CertificateFailuresYieldToConnectionFailures) {
    struct Case {
        std::vector<std::string> servers;
        Yelt::Result result;
    };
    // The certificate error is the result when each server tried failed that way. One unreachable
    // server in the list, before or after, changes it to NO_SERVERS_REACHABLE_ERROR.
    // unknown.cc.lan is not among the site's servers and counts as unreachable.
    const std::vector<Case> cases = {
        {{"wrong1.cc.lan", "down.cc.lan"}, Yelt::NO_SERVERS_REACHABLE_ERROR},
        {{"down.cc.lan", "wrong1.cc.lan"}, Yelt::NO_SERVERS_REACHABLE_ERROR},
        {{"wrong1.cc.lan", "wrong2.cc.lan"}, Yelt::CERTIFICATE_VALIDATION_ERROR},
        {{"wrong1.cc.lan"}, Yelt::CERTIFICATE_VALIDATION_ERROR},
        {{"unknown.cc.lan"}, Yelt::NO_SERVERS_REACHABLE_ERROR},
    };
    for (const Case& c : cases) {
        Blacklist blacklist;
        EXPECT_EQ(query(c.servers).run(blacklist, true, UINT_MAX), c.result) << c.servers.front();
        // One entry for each server shows that none of these failures ends the run early.
        EXPECT_EQ(blacklist.getAddresses().size(), c.servers.size());
    }
    EXPECT_EQ(key("HomeYeltVersion"), "<absent>");
}

TEST_F(YeltVersionTest, AReplyWithStatus200EndsTheRun) {
    struct Case {
        std::string body;
        Yelt::Result result;
        std::string version;
    };
    // In this order: a run reads a version stored by an earlier one first.
    const std::vector<Case> cases = {
        {"<v><capabilities><usersResourceAuthEnabled>false</usersResourceAuthEnabled></capabilities></v>",
         Yelt::SUCCESS, ""},
        {"<versionInformation/>", Yelt::XML_DOCUMENT_DOESNT_CONTAIN_REQUIRED_NODES_ERROR, ""},
        {"", Yelt::XML_DOCUMENT_EMPTY_ERROR, ""},
        {"plain words", Yelt::XML_DOCUMENT_HAS_NO_ROOT_NODE_ERROR, ""},
        {"<v><version>11.0</version><version>12.0</version></v>", Yelt::SUCCESS, "11.0"},
    };
    std::size_t requests = 0;
    for (const Case& c : cases) {
        answer("cucm1.cc.lan", c.body);
        Blacklist blacklist;
        YeltVersionQuery q = query({"cucm1.cc.lan", "cucm2.cc.lan"});
        EXPECT_EQ(q.run(blacklist, true, UINT_MAX), c.result) << c.body;
        EXPECT_EQ(q.getYeltVersion(), c.version) << c.body;
        // Exactly one more request per row, so a reply that cannot be parsed is neither asked for
        // again nor answered from the stored values.
        EXPECT_EQ(asked("cucm1.cc.lan"), ++requests);
        EXPECT_TRUE(blacklist.getAddresses().empty());
    }
    // The answer without a version still names the server.
    EXPECT_EQ(key("HomeYeltServer"), "cucm1.cc.lan");
    // Stored by the first row and still there after the last, whose answer has a version but no
    // such element.
    EXPECT_EQ(key("UsersResourceAuthEnabled"), "false");
    EXPECT_EQ(key("HomeYeltVersion"), "11.0");
    EXPECT_EQ(asked("cucm2.cc.lan"), 0u);
}

TEST_F(YeltVersionTest, AStalledServerFailsOverOnceTheTransferLimitIsReached) {
    SiteRoute stall;
    stall.stall = true;
    site().route("cucm1.cc.lan", kVersionPath, stall);
    Blacklist blacklist;
    YeltVersionQuery q = query({"cucm1.cc.lan", "cucm2.cc.lan"});
    // Keeps the wait for the stalled server at about one and a half seconds; the run then moves on
    // to cucm2.
    q.setTransferTimeout(std::chrono::milliseconds(1500));
    EXPECT_EQ(q.run(blacklist, true, UINT_MAX), Yelt::SUCCESS);
    EXPECT_EQ(q.getYeltServerName(), "cucm2.cc.lan");
    // The request did arrive, so the failure came while waiting for the reply and not while
    // connecting.
    EXPECT_EQ(asked("cucm1.cc.lan"), 1u);
    ASSERT_EQ(blacklist.getAddresses().size(), 1u);
    EXPECT_TRUE(blacklist.includedInList("cucm1.cc.lan:8443"));
}

TEST(YeltVersionResults, ClientResultsConvertAndPrint) {
    // Several client results fold into one: 3, 4, 5 and 14 mean unreachable, and 6, 7 and 18 mean
    // a certificate problem. 2, 8 and 21 become UNKNOWN_ERROR, while 22 does not touch the target.
    const std::vector<std::pair<int, Yelt::Result>> cases = {
        {0, Yelt::SUCCESS},
        {1, Yelt::NO_SERVERS_CONFIGURED_ERROR},
        {2, Yelt::UNKNOWN_ERROR},
        {3, Yelt::NO_SERVERS_REACHABLE_ERROR},
        {4, Yelt::NO_SERVERS_REACHABLE_ERROR},
        {5, Yelt::NO_SERVERS_REACHABLE_ERROR},
        {14, Yelt::NO_SERVERS_REACHABLE_ERROR},
        {6, Yelt::CERTIFICATE_VALIDATION_ERROR},
        {7, Yelt::CERTIFICATE_VALIDATION_ERROR},
        {18, Yelt::CERTIFICATE_VALIDATION_ERROR},
        {17, Yelt::EDGE_AUTHENTICATION_FAILED_ERROR},
        {8, Yelt::UNKNOWN_ERROR},
        {21, Yelt::UNKNOWN_ERROR},
        {22, Yelt::HTTP_SERVER_ERROR},  // left unchanged
    };
    for (const auto& c : cases) {
        // Starts from the value that just the row for 22 expects, so every other row fails unless
        // the operator really writes its result.
        Yelt::Result target = Yelt::HTTP_SERVER_ERROR;
        target << static_cast<HttpClientResult::Result>(c.first);
        EXPECT_EQ(target, c.second) << c.first;
    }
    std::ostringstream printed;
    printed << Yelt::XML_DOCUMENT_UNABLE_TO_PARSE_ERROR << " " << static_cast<Yelt::Result>(12);
    EXPECT_EQ(printed.str(), "XML_DOCUMENT_UNABLE_TO_PARSE_ERROR 12");
}

}  // namespace
