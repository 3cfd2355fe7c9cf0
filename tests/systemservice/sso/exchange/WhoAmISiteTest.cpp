// The legacy who-am-I query: port 8443 on the URL's host whatever the URL
// names, the bearer token of the record or credential, the USERID answer,
// failures that still answer with an empty id, overlapping queries, and the
// user id masked in the log.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallControlSite.h"
#include "CredentialsImpl.h"
#include "ExchangeTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "system/OAuthToken.h"
#include "system/WhoAmI.h"

using DraxelUnified::OAuthToken;
using DraxelUnified::WhoAmI;
using zarviktest::CallControlSite;

namespace {

// Sends WhoAmI queries to one local server and checks the user id that comes back. Answers arrive
// as tasks on the services dispatcher, so a test has to pump it: waitFor does this until the
// answers list, filled by record(), is long enough. The list grows through a whole test, so the
// number given to waitFor is a running total. A failed query adds an entry with an empty id, so
// failures can be waited for in the same way.
const char kServer[] = "sso2.cc.lan";
const std::string kAccess = "QUJD" + std::string(60, 'e');

struct Answer {
    std::shared_ptr<OAuthToken> token;
    std::shared_ptr<DraxelUnified::Credentials> credential;
    std::string userId;
    std::string task;
};

class WhoAmIQuery : public ssoexchange::ExchangeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        ExchangeTest::SetUp();
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kServer)};
        site = std::make_unique<CallControlSite>(siteDir.path(), ssoexchange::authority(), options);
        site->route(kServer, CallControlSite::kWhoAmIPath,
                    CallControlSite::whoAmIAnswer("jane.doe@example.com", kAccess), CallControlSite::kYeltPort);
        whoAmI = std::make_shared<WhoAmI>(factory);
    }
    void TearDown() override {
        whoAmI.reset();
        site.reset();
        ExchangeTest::TearDown();
    }
    // Builds the token through the parser that also reads server answers. The text is pasted into
    // the JSON unescaped, so it must not hold quotes or backslashes.
    std::shared_ptr<OAuthToken> token(const std::string& access) {
        auto t = std::make_shared<OAuthToken>();
        t->createFromZuqalResponse(draxel::SecureString("{\"access_token\":\"" + access + "\",\"expires_in\":60}"));
        return t;
    }
    // The task name is read inside the callback, while the delivering task is still the latest;
    // read later, it could belong to another answer. The callback holds a plain pointer to the
    // fixture, so it must not run after the test has ended.
    WhoAmI::TokenCallback record() {
        return [this](std::shared_ptr<OAuthToken> t, std::string id) {
            answers.push_back({t, nullptr, id, factory->getServicesDispatcher()->getLastTaskName()});
        };
    }
    bool waitFor(std::size_t n) {
        return zarviktest::waitFor(
            [&] {
                factory->getServicesDispatcher()->pumpAll();
                return answers.size() >= n;
            },
            std::chrono::seconds(60));
    }

    zarviktest::TempDir siteDir{"ssosite"};  // fresh records for every test
    std::unique_ptr<CallControlSite> site;
    std::shared_ptr<WhoAmI> whoAmI;
    std::vector<Answer> answers;  // dispatcher thread only
};

}  // namespace

TEST(WhoAmIAnswer, UserIdSitsBetweenTheQuoteAndTheEndMarker) {
    // The id starts after USERID= and one quote of either kind, and ends at the first closing
    // quote followed by slash and bracket. The third row therefore gives "a b" and not the later
    // "c", and the fourth, which lacks the slash, gives nothing. In the seventh row the single
    // quote cannot both open the id and begin the end marker, so the result is empty too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<user USERID='jane'/>", "jane"},
        {"<user USERID=\"jane'/>", "jane"},
        {"<x USERID='a b'/><y USERID='c'/>", "a b"},
        {"<user USERID='jane'>", ""},
        {"<user USERID=", ""},
        {"<user userid='jane'/>", ""},
        {"USERID='/>", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DraxelUnified::getUserNameFromResponse(c.first), c.second) << c.first;
}

TEST_F(WhoAmIQuery, AsksPort8443OnTheUrlsHostWithTheBearerToken) {
    draxellogger::LogCapture capture;
    const auto t = token(kAccess);
    // Path, port and scheme of the URL are not used.
    whoAmI->whoAmI(t, "http://" + site->hostPort(kServer, 6970) + "/some/path?x=1", record());
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(answers.at(0).token, t);
    EXPECT_EQ(answers.at(0).userId, "jane.doe@example.com");
    EXPECT_EQ(answers.at(0).task, "WhoAmI::callOnDoneWithToken");
    const auto requests = site->received(kServer, CallControlSite::kYeltPort);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/ssosp/user/whoami");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kAccess);

    auto credential = std::make_shared<DraxelUnified::CredentialsImpl>(factory, 1000);
    // The access token takes the password's place. The id expected below differs from the name
    // given here, which shows that it came from the server and not from the credential.
    credential->setCredentials("jane", draxel::SecureString(kAccess),
                               DraxelUnified::CredentialsAuthorizationModeEnum::OAuth_SSO, false);
    std::string credentialId;
    std::string credentialTask;
    whoAmI->whoAmICredential(credential, "https://" + site->hostPort(kServer, 443) + "/",
                             [&](std::shared_ptr<DraxelUnified::Credentials> c, std::string id) {
                                 EXPECT_EQ(c, credential);
                                 credentialId = id;
                                 credentialTask = factory->getServicesDispatcher()->getLastTaskName();
                             });
    // waitFor watches the answers list, which this callback does not fill, so the query needs its
    // own wait. An empty id would run into the time limit.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            factory->getServicesDispatcher()->pumpAll();
            return !credentialId.empty();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(credentialId, "jane.doe@example.com");
    EXPECT_EQ(credentialTask, "WhoAmI::callOnDoneWithCredential");
    EXPECT_TRUE(capture.contains("Username = j***@example.com"));
    // The search is for jane.doe, so the shorter name given to the credential does not count as a
    // leak.
    for (const auto& message : capture.messages()) EXPECT_EQ(message.find("jane.doe"), std::string::npos) << message;
}

TEST_F(WhoAmIQuery, FailuresAnswerAnEmptyId) {
    draxellogger::LogCapture capture;
    // A refused bearer (401 answer without the marker), an empty URL, a
    // URL without a host, and ::1 where nothing listens on 8443.
    whoAmI->whoAmI(token(std::string(64, 'f')), site->url(kServer, 8443, "/"), record());
    whoAmI->whoAmI(token(kAccess), "", record());
    whoAmI->whoAmI(token(kAccess), "https:///path", record());
    whoAmI->whoAmI(token(kAccess), "https://[::1]:9000/x", record());
    ASSERT_TRUE(waitFor(4));
    for (const auto& answer : answers) EXPECT_EQ(answer.userId, "");
    EXPECT_TRUE(capture.contains("Url is empty"));
    EXPECT_TRUE(capture.contains("Unable to build the whoami server address"));
    // The IPv6 brackets are kept, port 9000 gives way to 8443, and the fixed path replaces /x.
    EXPECT_TRUE(capture.contains("https://[::1]:8443/ssosp/user/whoami"));
    EXPECT_TRUE(capture.contains("Failed: Http request finished with response code: 0 or an empty response body."));
}

TEST_F(WhoAmIQuery, AServerThatHoldsTheQueryEndsItWithinTheTransferLimit) {
    // Accepted, read and never answered: the query fails (an empty id) once
    // its transfer limit has passed, and the server, mended, answers the next.
    site->setSwitch(kServer, zarviktest::ServerSwitch::Stalled);
    // The 1500 ms limit must stay well below the 60 seconds waitFor allows, or the wait would give
    // up before the query does.
    whoAmI->setTimeouts(std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
    whoAmI->whoAmI(token(kAccess), site->url(kServer, 8443, "/"), record());
    ASSERT_TRUE(waitFor(1)) << "the held query never ended";
    EXPECT_EQ(answers[0].userId, "");
    // Tells a held answer from a failed connection: the query got through and then ran out of
    // time.
    EXPECT_EQ(site->received(kServer, CallControlSite::kYeltPort).size(), 1u) << "the request reached the server";

    site->setSwitch(kServer, zarviktest::ServerSwitch::Up);
    whoAmI->whoAmI(token(kAccess), site->url(kServer, 8443, "/"), record());
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(answers[1].userId, "jane.doe@example.com");
}

TEST_F(WhoAmIQuery, OverlappingQueriesAnswerTheLaterCallback) {
    // The first answer is held back until the second query was made (the
    // second starts once the first reached the server: the site's name
    // lookups through nss_wrapper are not safe to run at the same time).
    zarviktest::SiteRoute slow = CallControlSite::whoAmIAnswer("jane.doe@example.com", kAccess);
    // The delay leaves room to start the second query while the first is still unanswered. It
    // belongs to the route, so the second answer is held back as well.
    slow.delayMs = 1500;
    site->route(kServer, CallControlSite::kWhoAmIPath, slow, CallControlSite::kYeltPort);
    std::vector<std::string> first;
    whoAmI->whoAmI(token(kAccess), site->url(kServer, 8443, "/"),
                   [&](std::shared_ptr<OAuthToken>, std::string id) { first.push_back(id); });
    ASSERT_TRUE(zarviktest::waitFor([&] { return !site->received(kServer, CallControlSite::kYeltPort).empty(); },
                                    std::chrono::seconds(30)));
    whoAmI->whoAmI(token(kAccess), site->url(kServer, 8443, "/"), record());
    ASSERT_TRUE(waitFor(2));
    // The later callback also takes over the answer still on its way. Two queries thus give two
    // entries through record() and none in first.
    EXPECT_TRUE(first.empty());
    for (const auto& answer : answers) EXPECT_EQ(answer.userId, "jane.doe@example.com");
}
