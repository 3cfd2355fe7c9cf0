// The locator query and the Yelt provider against the call-control site:
// the identifier order on the wire (percent-encoded), found="false" moving
// on, a text-only home cluster, masked identifiers in the log; the provider's
// node loop (a refused node banned by host, the next one answering, an
// authentication failure stopping the loop), its identifier checks, and on
// an 11.5 cluster the e-mail user-part retry and the SSO-enabled question
// through the real discovery session policy and SSO store.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo-config/yelt/LocatorYeltQuery.h"
#include "kelvo-config/yelt/YeltProvider.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace {

using draxel::kelvo90::DnsProvider;
using draxel::kelvo90::HomeYeltUrlParser;
using draxel::kelvo90::HttpUtils;
using draxel::kelvo90::IdentifierInformation;
using draxel::kelvo90::KelvoConfigResult;
using draxel::kelvo90::KelvoCredentials;
using draxel::kelvo90::KelvoUserConfiguration;
using draxel::kelvo90::LocatorYeltPriorityFactory;
using draxel::kelvo90::LocatorYeltQuery;
using draxel::kelvo90::LocatorYeltResult;
using draxel::kelvo90::ServerType;
using draxel::kelvo90::ServiceResourceRecord;
using draxel::kelvo90::SourceToUseForHomeLocation;
using draxel::kelvo90::YeltProvider;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

// Runs the locator query and the provider against a scripted site with a locator, a node that is
// down and a node that answers. The site tests set routes first, make one or more calls, then
// compare the result with the requests the servers recorded and with what entered the blacklist.
// Route answers, request records and switches belong to the fixture's site, so tests that loop
// over rows count requests before a call and look only at what came after. Two plain tests cover
// the URL parser and the identifier checks without any site.
const char kLocator[] = "loc.cc.lan";
const char kNode1[] = "node1.cc.lan";
const char kNode2[] = "node2.cc.lan";

// Builds a positive locator answer by plain concatenation. The home cluster is passed as a
// complete element, which lets a test choose between bare text, a hostname child and a serversUri
// attribute. Nothing is escaped, so the arguments must already be valid inside XML.
std::string clusterUser(const std::string& uri, const std::string& version, const std::string& homeCluster) {
    return "<clusterUser><result found=\"true\" version=\"" + version + "\" uri=\"" + uri + "\"/>" + homeCluster +
           "</clusterUser>";
}

// Served with status 200 in these tests, so moving on to the next identifier depends on the found
// flag in the body and not on an HTTP error.
const std::string kNotFound = "<clusterUser><result found=\"false\"/></clusterUser>";

// Gives the derived provider tests the same three servers and the same view of the locator's
// requests. A googletest fixture is built anew for each test, so recorded requests and routes do
// not carry over from one test to another, only between rows inside one.
class LocatorSiteTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        startConfigService();
        zarviktest::SiteOptions options;
        // The down node keeps a name in the site, so a URL that points to it is well formed and
        // fails only at connection time. That is what the tests on banning by host rely on.
        options.servers = {SiteServerSetup::named(kLocator), SiteServerSetup::named(kNode1, SiteServerKind::Down),
                           SiteServerSetup::named(kNode2)};
        startSite(options);
    }

    // Reads back what the locator was asked, in order of arrival, keeping only the query string:
    // "/corvix-yelt/clusterUser?username=jdoe" gives "username=jdoe". Version and home user
    // requests to the same host are left out. The list covers the whole test so far, so a caller
    // with several runs must cut off the earlier part itself.
    std::vector<std::string> clusterUserQueries() {
        std::vector<std::string> out;
        for (const auto& r : site().received(kLocator)) {
            const std::string prefix = "/corvix-yelt/clusterUser?";
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (r.target.rfind(prefix, 0) == 0) out.push_back(r.target.substr(prefix.size()));
        }
        return out;
    }

    // The user goes into the path as it is, without encoding. Tests use the result both as input,
    // in locator answers and cached configurations, and as the expected value, so a change of port
    // or path here must match the routes, which spell the path out.
    std::string nodeUrl(const std::string& node, const std::string& user) const {
        return "https://" + node + ":8443/corvix-yelt/user/" + user;
    }
};

// Three identifiers are tried with a different outcome for each: the e-mail gets found="false",
// the UPN a 404 and the user name a home cluster. The query has to pass over both kinds of failure
// to succeed.
TEST_F(LocatorSiteTest, IdentifiersAreTriedInOrderEncodedAndMaskedInTheLog) {
    // The plus sign must travel as %2B, because a bare plus in a query string is commonly read as
    // a space. The at sign stays as it is.
    site().route(kLocator, "/corvix-yelt/clusterUser?email=a%2Bb@x.lan", SiteRoute::answer(200, kNotFound));
    site().route(kLocator, "/corvix-yelt/clusterUser?useridentifier=u%26p%3D1@x.lan", SiteRoute::answer(404, ""));
    site().route(kLocator, "/corvix-yelt/clusterUser?username=jdoe",
                 SiteRoute::answer(
                     200, clusterUser(nodeUrl(kNode2, "jdoe"), "12.5", "<homeCluster>node2.cc.lan</homeCluster>")));
    IdentifierInformation ids;
    ids.email = "a+b@x.lan";
    ids.upn = "u&p=1@x.lan";
    ids.username = "jdoe";
    // The capture has to open before the priority object is built, since one of the expected lines
    // reports the e-mail being added to that object.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const auto priority = LocatorYeltPriorityFactory::createLocatorYeltPriority("12.5", ids);
    HttpUtils utils(newClient());
    DraxelUnified::Blacklist blacklist;
    const LocatorYeltResult result = LocatorYeltQuery(site().hostPort(kLocator)).run(utils, priority, blacklist);
    ASSERT_EQ(result.result, LocatorYeltResult::SUCCESS);
    EXPECT_EQ(clusterUserQueries(),
              (std::vector<std::string>{"email=a%2Bb@x.lan", "useridentifier=u%26p%3D1@x.lan", "username=jdoe"}));
    // Text-only home cluster: that text is the host, the servers URI is made.
    EXPECT_EQ(result.homeClusterHost, "node2.cc.lan");
    // The answer had no serversUri attribute, so this address is put together from the host, port
    // 8443 and the fixed servers path.
    EXPECT_EQ(result.serversUri, "https://node2.cc.lan:8443/corvix-yelt/servers");
    EXPECT_EQ(result.version, "12.5");
    EXPECT_EQ(result.uri, nodeUrl(kNode2, "jdoe"));
    std::string current;
    // The query moves the priority object forward as it runs, so afterwards the object tells which
    // identifier succeeded. Here it stands on the third one.
    EXPECT_EQ(priority->getCurrentIdentifier(current), IdentifierInformation::USERNAME);
    // The 404 banned that URL only; the clear identifiers never reach the log.
    EXPECT_TRUE(blacklist.includedInList("https://" + site().hostPort(kLocator) +
                                         "/corvix-yelt/clusterUser?useridentifier=u%26p%3D1@x.lan"));
    EXPECT_FALSE(capture.contains("a+b@x.lan"));
    EXPECT_FALSE(capture.contains("u&p=1@x.lan"));
    EXPECT_TRUE(capture.contains("Locator YELT Priority:"));
    EXPECT_TRUE(capture.contains("Adding email to enhanced KELVO priority object: a***@x.lan"));
}

// Covers the legacy identifier list, then the early returns that send nothing, then a locator that
// cannot be reached. The first two parts share a blacklist and one request count.
TEST_F(LocatorSiteTest, LegacyListsAndRefusedLocatorsAndNoIdentifiers) {
    site().route(kLocator, "/corvix-yelt/clusterUser?username=jdoe",
                 SiteRoute::answer(200, clusterUser(nodeUrl(kNode2, "jdoe"), "10.4",
                                                    "<homeCluster><hostname serversUri=\"https://s.cc.lan/x\">"
                                                    "node2.cc.lan</hostname></homeCluster>")));
    HttpUtils utils(newClient());
    DraxelUnified::Blacklist blacklist;
    // No user name is set here. For version 10.4 the one request is username=jdoe, taken from the
    // part of the e-mail before the at sign, and the UPN is not sent at all, hence its value.
    IdentifierInformation legacy;
    legacy.email = "jdoe@x.lan";
    legacy.upn = "never@x.lan";
    const auto priority = LocatorYeltPriorityFactory::createLocatorYeltPriority("10.4", legacy);
    const LocatorYeltResult found = LocatorYeltQuery(site().hostPort(kLocator)).run(utils, priority, blacklist);
    ASSERT_EQ(found.result, LocatorYeltResult::SUCCESS);
    // A serversUri attribute in the answer wins over the address that would otherwise be built
    // from the host name.
    EXPECT_EQ(found.serversUri, "https://s.cc.lan/x");
    EXPECT_EQ(clusterUserQueries(), std::vector<std::string>{"username=jdoe"});

    // No identifier: no request at all.
    const auto none = LocatorYeltPriorityFactory::createLocatorYeltPriority("12.5", IdentifierInformation());
    EXPECT_EQ(LocatorYeltQuery(site().hostPort(kLocator)).run(utils, none, blacklist).result,
              LocatorYeltResult::USER_IDENTIFIER_NOT_SET_ERROR);
    // The priority object is still empty here, yet the missing locator is what gets reported, so
    // the host is checked before the identifiers.
    EXPECT_EQ(LocatorYeltQuery("").run(utils, none, blacklist).result, LocatorYeltResult::NO_LOCATOR_YELT_ERROR);
    // The single request is the one from the legacy run above, which shows that neither early
    // return reached the locator.
    EXPECT_EQ(clusterUserQueries().size(), 1u);

    // A refused locator is banned by host: the next identifier sends nothing.
    IdentifierInformation both;
    both.email = "jo@x.lan";
    both.username = "jo";
    // A separate list, so that the count of one below can come only from this run.
    DraxelUnified::Blacklist fresh;
    const auto two = LocatorYeltPriorityFactory::createLocatorYeltPriority("12.5", both);
    EXPECT_EQ(LocatorYeltQuery(site().hostPort(kNode1)).run(utils, two, fresh).result,
              LocatorYeltResult::LOCATOR_YELT_CONNECTION_FAILED);
    // Two identifiers were available but only one entry exists. A ban by URL could have left two,
    // one for the e-mail query and one for the user name query.
    ASSERT_EQ(fresh.getAddresses().size(), 1u);
}

// The user id is what follows the user path, with slashes removed, so "a/b" becomes "ab". A query
// string is not split off: "jo?x=1" comes back whole. A URL without that path, or an empty one,
// gives an empty id and not an error.
TEST(HomeYeltUrlParserTest, UserIdsComeFromThePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h:8443/corvix-yelt/user/jdoe", "jdoe"},
        {"https://h:8443/corvix-yelt/user/a/b", "ab"},
        {"https://h:8443/corvix-yelt/user/jo?x=1", "jo?x=1"},
        {"https://h:8443/other/jdoe", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HomeYeltUrlParser::getCorvixUserId(c.first), c.second) << c.first;
}

// Checks the decisions made before and after the locator query as a table. The provider gets no
// HTTP client and no director, so the expected results have to come from the version, the
// identifiers and their flags alone.
TEST(YeltProviderChecks, PreAndPostChecksFollowTheVersionAndFlags) {
    DnsProvider dns("cc.lan", {});
    YeltProvider provider(dns, HttpUtils(std::shared_ptr<draxel::http::BasicHttpClient>()), nullptr);
    // The locator field is an input, the outcome handed to the post-check. The pre and post fields
    // are the expected results of the two checks.
    struct Case {
        const char* name;
        std::string version;
        IdentifierInformation ids;
        KelvoConfigResult::Result pre;
        LocatorYeltResult::Result locator;
        KelvoConfigResult::Result post;
    };
    IdentifierInformation user;
    user.username = "jo";
    IdentifierInformation email;
    email.email = "jo@x.lan";
    // The variants are copies that differ by one flag, so a different result between two rows can
    // be put down to that flag.
    IdentifierInformation generated = email;
    generated.isDefaultGeneratedEmail = true;
    IdentifierInformation generatedNoPrompt = generated;
    generatedNoPrompt.servicesDomainSsoEmailPromptEnabled = false;
    // A UPN marked as generated passes the pre-check, unlike a generated e-mail. The flag shows
    // only afterwards, when no home was found.
    IdentifierInformation upnGenerated;
    upnGenerated.upn = "jo@x.lan";
    upnGenerated.isUpnGeneratedEmail = true;
    IdentifierInformation upnDefault = upnGenerated;
    upnDefault.isUpnGeneratedEmail = false;
    upnDefault.isDefaultGeneratedEmail = true;
    // Version 10.4 needs a user name, so an e-mail alone fails there but passes on 12.5. The
    // prompt flag separates the two generated e-mail rows: with it the result asks for user input,
    // without it the check simply fails. For the post-check, the same NO_HOME_YELT_FOUND gives
    // four different results depending on version and flags, while a successful locator outcome
    // gives SUCCESS in the rows that use it.
    const std::vector<Case> cases = {
        {"legacy user", "10.4", user, KelvoConfigResult::SUCCESS, LocatorYeltResult::NO_HOME_YELT_FOUND,
         KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL},
        // No director: FAILED in place of INVALID_CREDENTIALS_ERROR.
        {"legacy no user", "10.4", email, KelvoConfigResult::FAILED, LocatorYeltResult::SUCCESS,
         KelvoConfigResult::SUCCESS},
        {"email", "12.5", email, KelvoConfigResult::SUCCESS, LocatorYeltResult::NO_HOME_YELT_FOUND,
         KelvoConfigResult::SUCCESS},
        {"nothing", "12.5", IdentifierInformation(), KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR,
         LocatorYeltResult::SUCCESS, KelvoConfigResult::SUCCESS},
        {"generated", "12.5", generated, KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR, LocatorYeltResult::SUCCESS,
         KelvoConfigResult::SUCCESS},
        {"generated no prompt", "12.5", generatedNoPrompt, KelvoConfigResult::FAILED, LocatorYeltResult::SUCCESS,
         KelvoConfigResult::SUCCESS},
        {"upn generated", "12.5", upnGenerated, KelvoConfigResult::SUCCESS, LocatorYeltResult::NO_HOME_YELT_FOUND,
         KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR},
        {"upn default", "12.5", upnDefault, KelvoConfigResult::SUCCESS, LocatorYeltResult::NO_HOME_YELT_FOUND,
         KelvoConfigResult::FAILED_HOME_NOT_FOUND},
        {"upn found", "12.5", upnDefault, KelvoConfigResult::SUCCESS, LocatorYeltResult::SUCCESS,
         KelvoConfigResult::SUCCESS},
        // An empty version is not legacy.
        {"empty version", "", IdentifierInformation(), KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR,
         LocatorYeltResult::SUCCESS, KelvoConfigResult::SUCCESS},
    };
    // Both checks run for each row, even where the pre-check is expected to fail, because the
    // post-check takes its own input and does not depend on the earlier result.
    for (const Case& c : cases) {
        EXPECT_EQ(provider.identifierPreCheck(c.version, c.ids), c.pre) << c.name;
        EXPECT_EQ(provider.identifierPostCheck(c.version, c.ids, c.locator), c.post) << c.name;
    }
    // No director and a version that supports single sign-on: FAILED.
    EXPECT_EQ(provider.makeSSOEnabledRequest("12.5", {"a.cc.lan"}), KelvoConfigResult::FAILED);
    // Version 10.4 has no single sign-on question to ask, so the missing director does not matter
    // and the step counts as passed.
    EXPECT_EQ(provider.makeSSOEnabledRequest("10.4", {"a.cc.lan"}), KelvoConfigResult::SUCCESS);
}

// Adds the two things a provider run needs beyond the locator: a configuration as if kept from an
// earlier run, and the home resources of one user on a chosen node.
class ProviderSiteTest : public LocatorSiteTest {
protected:
    // The down node is both the current home and the first entry, so a run from the cache meets it
    // before the working node. Home nodes are stored as full user URLs, while the server list
    // holds bare host names. Version 10.4.1 keeps the run on the legacy path, where a null
    // director is enough.
    std::shared_ptr<KelvoUserConfiguration> cachedConfiguration(const std::string& user) {
        auto config = std::make_shared<KelvoUserConfiguration>("10.4.1");
        config->setCurrentHomeYeltUrl(nodeUrl(kNode1, user));
        config->addServerList(ServerType::HOME_YELT_NODES, {nodeUrl(kNode1, user), nodeUrl(kNode2, user)});
        config->addServerList(ServerType::YELT_SERVERS, {kNode1, kNode2});
        return config;
    }
    // A successful home query takes two requests, the user resource and then its devices, so both
    // are routed with the same credentials. The basic argument has the form "user:password" and
    // must match what the provider sends, or the node answers with an authentication failure.
    void routeHome(const std::string& node, const std::string& user, const std::string& basic) {
        SiteRoute answer = SiteRoute::answer(
            200, CallControlSite::homeYeltUserAnswer("http://tftp.cc.lan:6970/SPA.cnf.xml", "", false));
        answer.basic = basic;
        site().route(node, "/corvix-yelt/user/" + user, answer);
        SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        devices.basic = basic;
        site().route(node, "/corvix-yelt/user/" + user + "/devices", devices);
    }
};

// The cached list holds node1, which is down, and then node2. The loop must get past the first
// without giving up and report the second as home.
TEST_F(ProviderSiteTest, ARefusedNodeIsBannedByHostAndTheNextOneAnswers) {
    routeHome(kNode2, "jo", "jo:secret");
    DnsProvider dns("cc.lan", {ServiceResourceRecord(10, 10, 8443, kLocator)});
    YeltProvider provider(dns, HttpUtils(newClient()), nullptr);
    KelvoCredentials credentials;
    credentials.identifiers.username = "jo";
    credentials.authentication.username = "jo";
    credentials.authentication.password = draxel::SecureString(std::string("secret"));
    // The provider may replace this pointer, so the checks after the call read the variable again
    // and do not hold on to the object made here.
    auto config = cachedConfiguration("jo");
    DraxelUnified::Blacklist blacklist;
    ASSERT_EQ(provider.getYeltInformation(credentials, config, blacklist, SourceToUseForHomeLocation::HOME_YELT_CACHE),
              KelvoConfigResult::SUCCESS);
    EXPECT_EQ(provider.getData().homeYeltUrl, nodeUrl(kNode2, "jo"));
    ASSERT_EQ(blacklist.getAddresses().size(), 1u);
    EXPECT_EQ(blacklist.getAddresses()[0].getMatchType(), DraxelUnified::BlacklistMatchType::HOST);
    // A different user's URL on the same node is covered too, which a ban on the single URL that
    // failed would not do.
    EXPECT_TRUE(blacklist.includedInList(nodeUrl(kNode1, "other")));
    ASSERT_TRUE(config);
    // The cached current home was on node1, so this shows that the node which answered was written
    // back for the next run.
    EXPECT_EQ(config->getCurrentHomeYeltUrl(), nodeUrl(kNode2, "jo"));
    EXPECT_EQ(site().received(kNode2).size(), 2u);  // the user and its devices
}

// Wrong credentials would fail on the other nodes as well, so the loop ends at the first such
// answer, unlike for a node that is down.
TEST_F(ProviderSiteTest, AnAuthenticationFailureStopsTheLoopAndStillReplacesTheConfiguration) {
    site().clearRoutes(kNode2);
    // The route wants the password "other" while the credentials below carry "secret", so the node
    // is reachable but refuses the user.
    routeHome(kNode2, "jo", "jo:other");
    DnsProvider dns("cc.lan", {ServiceResourceRecord(10, 10, 8443, kLocator)});
    YeltProvider provider(dns, HttpUtils(newClient()), nullptr);
    KelvoCredentials credentials;
    credentials.identifiers.username = "jo";
    credentials.authentication.username = "jo";
    credentials.authentication.password = draxel::SecureString(std::string("secret"));
    auto config = std::make_shared<KelvoUserConfiguration>("10.4.1");
    config->setCurrentHomeYeltUrl(nodeUrl(kNode2, "jo"));
    // The order is the reverse of the cached configuration above. Had the loop gone on, it would
    // have met the down node1 and banned it by host, so the empty blacklist at the end proves that
    // it stopped.
    config->addServerList(ServerType::HOME_YELT_NODES, {nodeUrl(kNode2, "jo"), nodeUrl(kNode1, "jo")});
    // Holding the old object keeps it alive, so a new configuration cannot reuse its address and
    // the pointer comparison below is sound.
    const auto before = config;
    DraxelUnified::Blacklist blacklist;
    EXPECT_EQ(provider.getYeltInformation(credentials, config, blacklist, SourceToUseForHomeLocation::HOME_YELT_CACHE),
              KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL);
    EXPECT_NE(config, before);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->getKelvoVersion(), "10.4.1");
    EXPECT_TRUE(blacklist.getAddresses().empty());  // node1 never tried
}

TEST_F(ProviderSiteTest, TheLocatorPathShortensALegacyEmailUserNameAndTakesTheUserId) {
    // With no configuration to start from, the version comes from this answer, and 10.0.1 selects
    // the legacy identifier order.
    site().route(kLocator, "/corvix-yelt/version",
                 SiteRoute::answer(200, CallControlSite::yeltVersionAnswer("10.0.1", "false")));
    site().route(kLocator, "/corvix-yelt/clusterUser?username=Jo", SiteRoute::answer(200, kNotFound));
    site().route(kLocator, "/corvix-yelt/clusterUser?username=Jo@x.lan",
                 SiteRoute::answer(200, clusterUser(nodeUrl(kNode2, "uid7"), "10.0.1",
                                                    "<homeCluster><hostname>node2.cc.lan</hostname></homeCluster>")));
    site().route(kNode2, "/corvix-yelt/servers", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode2})));
    routeHome(kNode2, "uid7", "uid7:secret");
    DnsProvider dns("cc.lan", {ServiceResourceRecord(10, 10, 8443, kLocator)});
    YeltProvider provider(dns, HttpUtils(newClient()), nullptr);
    KelvoCredentials credentials;
    credentials.identifiers.username = "Jo@x.lan";
    credentials.identifiers.email = "Jo@x.lan";
    credentials.authentication.username = "jo@x.lan";
    credentials.authentication.password = draxel::SecureString(std::string("secret"));
    // The pointer starts out null, so the provider has to create the configuration itself.
    std::shared_ptr<KelvoUserConfiguration> config;
    DraxelUnified::Blacklist blacklist;
    ASSERT_EQ(provider.getYeltInformation(credentials, config, blacklist, SourceToUseForHomeLocation::LOCATOR_YELT),
              KelvoConfigResult::SUCCESS);
    EXPECT_EQ(clusterUserQueries(), (std::vector<std::string>{"username=Jo", "username=Jo@x.lan"}));
    // The credentials are changed in place: the caller sees the new login name and which kind of
    // identifier the locator accepted.
    EXPECT_EQ(credentials.authentication.username, "uid7");
    EXPECT_EQ(credentials.identifiers.verifiedIdentifier, IdentifierInformation::USERNAME);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->getCurrentHomeYeltUrl(), nodeUrl(kNode2, "uid7"));
}

// A servers resource that lists nothing leaves the located home node: its
// user URL is asked, with the user's credentials, and answers.
TEST_F(ProviderSiteTest, AServersQueryThatListsNothingTriesTheLocatedHomeUserUrl) {
    site().route(kLocator, "/corvix-yelt/version",
                 SiteRoute::answer(200, CallControlSite::yeltVersionAnswer("10.0.1", "false")));
    site().route(kLocator, "/corvix-yelt/clusterUser?username=jo",
                 SiteRoute::answer(200, clusterUser(nodeUrl(kNode2, "jo"), "10.0.1",
                                                    "<homeCluster><hostname>node2.cc.lan</hostname></homeCluster>")));
    routeHome(kNode2, "jo", "jo:secret");
    // Error statuses, a body that breaks off and a valid but empty list must all lead to the same
    // fallback.
    const struct {
        const char* what;
        SiteRoute servers;
    } rows[] = {
        {"404", SiteRoute::answer(404, "")},
        {"401", SiteRoute::answer(401, "")},
        {"503", SiteRoute::answer(503, "")},
        {"unreadable 200", SiteRoute::answer(200, "<yeltServers><yeltServer>")},
        {"empty list", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({}))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The site stays up across the rows. Only this route is set again, so the servers answer
        // is the one thing that differs between them.
        site().route(kNode2, "/corvix-yelt/servers", row.servers);
        const std::size_t before = site().received(kNode2).size();
        DnsProvider dns("cc.lan", {ServiceResourceRecord(10, 10, 8443, kLocator)});
        YeltProvider provider(dns, HttpUtils(newClient()), nullptr);
        KelvoCredentials credentials;
        credentials.identifiers.username = "jo";
        credentials.authentication.username = "jo";
        credentials.authentication.password = draxel::SecureString(std::string("secret"));
        std::shared_ptr<KelvoUserConfiguration> config;
        DraxelUnified::Blacklist blacklist;
        ASSERT_EQ(provider.getYeltInformation(credentials, config, blacklist, SourceToUseForHomeLocation::LOCATOR_YELT),
                  KelvoConfigResult::SUCCESS);
        EXPECT_EQ(provider.getData().homeYeltUrl, nodeUrl(kNode2, "jo"));
        // A failed servers query must not ban the node, since the user URL asked next is on the
        // same host and would then be skipped.
        EXPECT_TRUE(blacklist.getAddresses().empty());
        ASSERT_TRUE(config);
        EXPECT_EQ(config->getCurrentHomeYeltUrl(), nodeUrl(kNode2, "jo"));
        std::vector<std::string> yelt;
        (void)config->getServerList(ServerType::YELT_SERVERS, yelt);
        // With nothing listed, the located host alone stands in for the server list that is
        // stored.
        EXPECT_EQ(yelt, std::vector<std::string>{kNode2});
        // The servers resource, then the user and its devices.
        const auto received = site().received(kNode2);
        // Exactly three requests since the count was taken, so the servers resource is asked once
        // and not retried.
        ASSERT_EQ(received.size() - before, 3u);
        EXPECT_EQ(received[before].target, "/corvix-yelt/servers");
        EXPECT_EQ(received[before + 1].target, "/corvix-yelt/user/jo");
    }
}

// The home node the locator names is down (stopped or refusing): its servers
// resource cannot answer either, so the cluster's other nodes, those the
// service records name, are asked for the user after it, and one answers.
TEST_F(ProviderSiteTest, AHomeNodeThatIsDownLeavesTheOtherNodesOfTheCluster) {
    site().route(kLocator, "/corvix-yelt/version",
                 SiteRoute::answer(200, CallControlSite::yeltVersionAnswer("10.0.1", "false")));
    site().route(kLocator, "/corvix-yelt/clusterUser?username=jo",
                 SiteRoute::answer(200, clusterUser(nodeUrl(kNode2, "jo"), "10.0.1",
                                                    "<homeCluster><hostname>node2.cc.lan</hostname></homeCluster>")));
    // This route would answer if the node were up. The switch below keeps it from being reached,
    // so the cluster's other nodes have to come from the service records.
    site().route(kNode2, "/corvix-yelt/servers", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode2})));
    routeHome(kNode2, "jo", "jo:secret");
    // The locator host also serves the user's home here, which makes it the other node that can
    // answer.
    routeHome(kLocator, "jo", "jo:secret");
    const struct {
        const char* what;
        zarviktest::ServerSwitch state;
    } rows[] = {
        {"stopped", zarviktest::ServerSwitch::Stopped},
        {"refusing", zarviktest::ServerSwitch::Refusing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        site().setSwitch(kNode2, row.state);
        const std::size_t before = site().received(kLocator).size();
        // Both hosts are in the service records, so the list of other nodes includes the located
        // one that has just failed.
        DnsProvider dns("cc.lan",
                        {ServiceResourceRecord(10, 10, 8443, kLocator), ServiceResourceRecord(20, 10, 8443, kNode2)});
        YeltProvider provider(dns, HttpUtils(newClient()), nullptr);
        KelvoCredentials credentials;
        credentials.identifiers.username = "jo";
        credentials.authentication.username = "jo";
        credentials.authentication.password = draxel::SecureString(std::string("secret"));
        std::shared_ptr<KelvoUserConfiguration> config;
        DraxelUnified::Blacklist blacklist;
        ASSERT_EQ(provider.getYeltInformation(credentials, config, blacklist, SourceToUseForHomeLocation::LOCATOR_YELT),
                  KelvoConfigResult::SUCCESS);
        EXPECT_EQ(provider.getData().homeYeltUrl, nodeUrl(kLocator, "jo"));
        // The located node first (now banned by host), then the other one.
        EXPECT_TRUE(blacklist.includedInList(nodeUrl(kNode2, "jo")));
        // The ban must stay with the node that is down. The locator is asked again for the home
        // user, so a ban on it would end the run without an answer.
        EXPECT_FALSE(blacklist.includedInList(nodeUrl(kLocator, "jo")));
        ASSERT_TRUE(config);
        EXPECT_EQ(config->getCurrentHomeYeltUrl(), nodeUrl(kLocator, "jo"));
        std::vector<std::string> targets;
        for (std::size_t i = before; i < site().received(kLocator).size(); ++i) {
            targets.push_back(site().received(kLocator)[i].target);
        }
        // The version may come from the configuration on the second row.
        ASSERT_GE(targets.size(), 3u);
        // Comparing only the last three leaves room for a version request in front, and the size
        // check above keeps the iterator arithmetic inside the vector.
        EXPECT_EQ(std::vector<std::string>(targets.end() - 3, targets.end()),
                  (std::vector<std::string>{"/corvix-yelt/clusterUser?username=jo", "/corvix-yelt/user/jo",
                                            "/corvix-yelt/user/jo/devices"}));
    }
    site().setSwitch(kNode2, zarviktest::ServerSwitch::Up);
}

// On 11.5 the e-mail is asked first and its user part serves as a second attempt. Once a home is
// found, the single sign-on question goes out before the home user is queried, and its answer ends
// up in the store.
TEST_F(ProviderSiteTest, AnSsoClusterRetriesTheEmailUserPartAndAsksTheSessionPolicy) {
    const std::string version = "11.5.1";
    site().route(kLocator, "/corvix-yelt/version",
                 SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(version, "false")));
    site().route(kLocator, "/corvix-yelt/clusterUser?email=jo.b@x.lan", SiteRoute::answer(200, kNotFound));
    site().route(kNode2, "/corvix-yelt/servers", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode2})));
    site().route(kNode2, "/ssosp/ws/public/singleSignOn",
                 SiteRoute::answer(200,
                                   "<SSOResult><Response><SingleSignOn><Status enabled=\"true\"/>"
                                   "<Token enabled=\"true\"/><Uri>https://node2.cc.lan:8443/ssosp/oauth/login"
                                   "</Uri></SingleSignOn></Response></SSOResult>"));
    routeHome(kNode2, "jo.b", "jo.b:secret");
    const struct {
        const char* name;
        std::string username;  // typed by the user
        bool userPartFound;    // the locator knows "jo.b"
        std::vector<std::string> queries;
        KelvoConfigResult::Result result;
    } rows[] = {
        // Only the address: its user part is tried once the address is not found.
        {"address only", "", true, {"email=jo.b@x.lan", "username=jo.b"}, KelvoConfigResult::SUCCESS},
        // The user name is the user part already: no further attempt.
        {"same user name",
         "jo.b",
         false,
         {"email=jo.b@x.lan", "username=jo.b"},
         KelvoConfigResult::FAILED_HOME_NOT_FOUND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        site().route(kLocator, "/corvix-yelt/clusterUser?username=jo.b",
                     row.userPartFound
                         ? SiteRoute::answer(200, clusterUser(nodeUrl(kNode2, "jo.b"), version,
                                                              "<homeCluster><hostname>node2.cc.lan</hostname>"
                                                              "</homeCluster>"))
                         : SiteRoute::answer(200, kNotFound));
        // Both counts must be taken before the run, because the first row's requests are still on
        // record when the second row is checked.
        const std::size_t queriesBefore = clusterUserQueries().size();
        const std::size_t node2Before = site().received(kNode2).size();
        // The policy and the session share this store, so what the policy records during the run
        // can be read back from it at the end.
        auto store = std::make_shared<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl>();
        auto policy = std::make_shared<DraxelUnified::DiscoverySessionSSORequestPolicy>(store, nullptr);
        auto session = std::make_shared<DraxelUnified::DiscoverySession>(store);
        session->registerObserver(policy);
        // The query keeps a pointer to this list, so the list is declared first and outlives it.
        // The same list is passed to the provider, so both see the same bans.
        DraxelUnified::Blacklist blacklist;
        HttpUtils utils(newClient());
        auto query = std::make_shared<draxel::kelvo90::SSOEnabledQueryImpl>(&blacklist);
        query->injectHttpUtils(std::make_shared<HttpUtils>(utils));
        auto director = std::make_shared<draxel::kelvo90::SSOEnabledQueryDirector>(
            query, policy,
            std::make_shared<draxel::kelvo90::SSOEnabledConfigurationBuilder>(
                std::make_shared<draxel::dns::DnsHostResolver>()));
        DnsProvider dns("cc.lan", {ServiceResourceRecord(10, 10, 8443, kLocator)});
        YeltProvider provider(dns, utils, director);
        KelvoCredentials credentials;
        credentials.identifiers.email = "jo.b@x.lan";
        credentials.identifiers.username = row.username;
        credentials.authentication.username = "jo.b";
        credentials.authentication.password = draxel::SecureString(std::string("secret"));
        std::shared_ptr<KelvoUserConfiguration> config;
        // No observer or callback result is awaited here: the call returns the final outcome, and
        // the checks below read requests, credentials and store directly.
        EXPECT_EQ(provider.getYeltInformation(credentials, config, blacklist, SourceToUseForHomeLocation::LOCATOR_YELT),
                  row.result);
        const auto queries = clusterUserQueries();
        EXPECT_EQ(std::vector<std::string>(queries.begin() + static_cast<std::ptrdiff_t>(queriesBefore), queries.end()),
                  row.queries);
        // In the first row the user name was empty, so the provider has filled in the user part
        // that it tried. In the second it is unchanged.
        EXPECT_EQ(credentials.identifiers.username, "jo.b");
        if (row.result != KelvoConfigResult::SUCCESS) {
            // Without a located home there is no node to ask, so node2 must have seen no request
            // in this row.
            EXPECT_EQ(site().received(kNode2).size(), node2Before) << "no SSO or home request";
            continue;
        }
        // The SSO question came between the servers and the home query.
        std::vector<std::string> node2;
        const auto received = site().received(kNode2);
        for (std::size_t i = node2Before; i < received.size(); ++i) node2.push_back(received[i].target);
        EXPECT_EQ(node2, (std::vector<std::string>{"/corvix-yelt/servers", "/ssosp/ws/public/singleSignOn",
                                                   "/corvix-yelt/user/jo.b", "/corvix-yelt/user/jo.b/devices"}));
        // Only a run that really passed through the policy leaves an entry here, since the test
        // itself puts nothing into the store.
        const auto entry = store->getTokenReuseEnabledServiceById(1000);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->getSSOEnabled());
        ASSERT_TRUE(config);
        // The configuration started out null, so this version can only have come from the version
        // answer during the run.
        EXPECT_EQ(config->getKelvoVersion(), version);
        EXPECT_EQ(config->getCurrentHomeYeltUrl(), nodeUrl(kNode2, "jo.b"));
    }
}

}  // namespace
