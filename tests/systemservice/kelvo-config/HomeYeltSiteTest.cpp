// The home Yelt 9.x and 10.x queries against the call-control site: home
// Yelt servers on 8443 with Basic authentication, a server whose
// certificate names another host and one that refuses connections. The
// site's log shows what each request asked for and with which credentials.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/yelt/HomeYelt100Query.h"
#include "kelvo-config/yelt/HomeYelt90Query.h"
#include "kelvo-config/yelt/HomeYeltQuery.h"

namespace {

using namespace draxel::kelvo90;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using Strings = std::vector<std::string>;

// The fixture names its servers with these constants, and routes, URLs and the request log are
// looked up by the same names. Only kCucm is given routes in the tests that use start(); the other
// two exist to make the connection itself fail.
const char kCucm[] = "cucm1.cc.test";
const char kWrong[] = "wrong.cc.test";
const char kDown[] = "down.cc.test";
const char kCredentials[] = "alice:secret";
// Has to stay in step with kCredentials and with the defaults of basic(), because the tests
// compare it with the header the server received.
const char kAuthorization[] = "Basic YWxpY2U6c2VjcmV0";  // base64 of alice:secret
const char kUserPath[] = "/corvix-yelt/user/alice";

// The defaults are the pair that xml() routes ask for, so a plain basic() gets through and a test
// only spells out credentials that should fail.
AuthenticationInformation basic(const std::string& user = "alice", const std::string& password = "secret") {
    AuthenticationInformation authentication;
    authentication.username = user;
    authentication.password = draxel::SecureString(password);
    return authentication;
}

// Builds a 200 answer that is tied to kCredentials; the wrong password and missing credentials
// cases depend on this to end in an authentication failure instead of receiving the body.
SiteRoute xml(const std::string& body) {
    SiteRoute route = SiteRoute::answer(200, body);
    route.basic = kCredentials;
    return route;
}

// The return value is dropped on purpose: a list that is not there shows up as a mismatch in the
// caller's comparison with the expected hosts.
Strings list(const KelvoUserConfiguration& configuration, ServerType::Type type) {
    Strings out;
    (void)configuration.getServerList(type, out);
    return out;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a miss the
// test carries on with whatever is in out, and the type in the message tells which entry was
// absent.
XmlConfiguration entry(const KelvoUserConfiguration& configuration, ConfigurationType::Type type) {
    XmlConfiguration out;
    EXPECT_TRUE(configuration.getConfiguration(type, out)) << type;
    return out;
}

// Copies by explicit length, so the comparison with the served answer covers the whole text and
// does not stop at a zero byte.
std::string text(const draxel::SecureString& secure) {
    draxel::SecureStringReader reader;
    secure.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Shared setup for both query generations. A test starts the site first, then adds routes, runs a
// query and compares the resulting configuration with the site's request log; userUrl() and
// requests() both work on that started site.
class HomeYeltSiteTest : public calltest::CallControlTest {
protected:
    // Returns the site so that the test can add its routes. No server has a route at this point,
    // so each test states the answers it relies on.
    CallControlSite& start() {
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kCucm),
                           zarviktest::SiteServerSetup::named(kWrong, SiteServerKind::WrongHost),
                           zarviktest::SiteServerSetup::named(kDown, SiteServerKind::Down)};
        return startSite(options);
    }
    // Gives the address of the user resource without "/devices"; the queries add that suffix
    // themselves.
    std::string userUrl(const std::string& path = kUserPath) { return site().url(kCucm, 8443, path); }

    // Takes the base class, so the same helper drives a query built directly and one made by the
    // factory. Each call wraps a client of its own from newClient().
    HomeYeltResult::Result run(HomeYeltQuery& query, AuthenticationInformation authentication = basic()) {
        return query.run(HttpUtils(newClient()), authentication);
    }

    // Every request the home server received: decoded path and Authorization.
    std::vector<std::pair<std::string, std::string>> requests() {
        // Covers kCucm alone, in order of arrival; attempts on kWrong or kDown never show up here.
        // Requests of successive queries in one test add up, so such tests look at the end of the
        // list or expect the full sequence.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& request : site().received(kCucm)) {
            out.emplace_back(request.target, request.header("Authorization"));
        }
        return out;
    }
};

TEST_F(HomeYeltSiteTest, NineTakesOnlyTheFirstDevicesProvisioningUrisAndKeepsDuplicateHosts) {
    CallControlSite& s = start();
    // The first device has two URIs on one host and the second device points to another host, so a
    // query that merged all devices would bring tftp9 into the results.
    const std::string answer = CallControlSite::homeYelt90DevicesAnswer(
        {{"", {"http://tftp1.cc.test:6970/SEPAAA.cnf.xml", "https://tftp1.cc.test:6972/SEPAAA.cnf.xml"}},
         {"", {"http://tftp9.cc.test:6970/SEPBBB.cnf.xml"}}});
    s.route(kCucm, std::string(kUserPath) + "/devices", xml(answer));
    HomeYelt90Query query(userUrl(), "cc.test", "9.1.2");
    ASSERT_EQ(run(query), HomeYeltResult::SUCCESS);

    const auto configuration = query.getKelvoUserConfiguration();
    const auto device = entry(*configuration, ConfigurationType::DEVICE_XML);
    EXPECT_EQ(device.urls,
              (Strings{"http://tftp1.cc.test:6970/SEPAAA.cnf.xml", "https://tftp1.cc.test:6972/SEPAAA.cnf.xml"}));
    // There is one entry per URI, in URI order: the http one on 6970 and the https one on 6972
    // both yield tftp1.cc.test, and the repeat is kept.
    EXPECT_EQ(list(*configuration, ServerType::TFTP_SERVERS), (Strings{"tftp1.cc.test", "tftp1.cc.test"}));
    // The answer never mentions cucm1; this server and the publisher below can only come from the
    // host of the URL given to the query.
    EXPECT_EQ(list(*configuration, ServerType::YELT_SERVERS), Strings{kCucm});
    EXPECT_EQ(configuration->getKelvoPublisher(), kCucm);
    EXPECT_EQ(configuration->getKelvoDomain(), "cc.test");
    // This entry is filled by the search with the model filter, which is not needed when the list
    // already has URIs.
    EXPECT_FALSE(configuration->hasConfiguration(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML));
    const auto home = entry(*configuration, ConfigurationType::HOME_CLUSTER_XML);
    // The body is stored unchanged, next to the address it was really fetched from, including
    // "/devices".
    EXPECT_EQ(text(home.xml), answer);
    EXPECT_EQ(home.urls, Strings{userUrl() + "/devices"});
    // Comparing the whole log proves that a single request was enough: neither a device resource
    // nor the filtered list was asked for.
    EXPECT_EQ(
        requests(),
        (std::vector<std::pair<std::string, std::string>>{{std::string(kUserPath) + "/devices", kAuthorization}}));
}

TEST_F(HomeYeltSiteTest, NineFallsBackToTheDeviceResourceThenToTheSearchFilter) {
    CallControlSite& s = start();
    // The list below gives this resource's full URL for its device but no URIs, which is what
    // sends the query on to a second request.
    const std::string devicePath = std::string(kUserPath) + "/devices/SEPAAA";
    const std::string deviceAnswer = CallControlSite::homeYelt90DeviceAnswer({"http://tftp2:6970/SEPAAA.cnf.xml"});
    s.route(kCucm, std::string(kUserPath) + "/devices",
            xml(CallControlSite::homeYelt90DevicesAnswer({{userUrl(devicePath), {}}})));
    s.route(kCucm, devicePath, xml(deviceAnswer));
    HomeYelt90Query query(userUrl(), "cc.test", "9.1.2");
    ASSERT_EQ(run(query), HomeYeltResult::SUCCESS);
    auto configuration = query.getKelvoUserConfiguration();
    // The bare host is completed with the domain.
    EXPECT_EQ(entry(*configuration, ConfigurationType::DEVICE_XML).urls,
              Strings{"http://tftp2.cc.test:6970/SEPAAA.cnf.xml"});
    EXPECT_EQ(list(*configuration, ServerType::TFTP_SERVERS), Strings{"tftp2.cc.test"});
    // The stored home cluster document is the one that supplied the URIs, here the device resource
    // and not the list fetched before it.
    EXPECT_EQ(text(entry(*configuration, ConfigurationType::HOME_CLUSTER_XML).xml), deviceAnswer);
    EXPECT_EQ(requests().size(), 2U);
    EXPECT_EQ(requests().back(), std::make_pair(devicePath, std::string(kAuthorization)));

    // Neither the list nor the device resource names provisioning URIs: the
    // list is searched for the desktop model.
    s.clearRoutes(kCucm);
    // The space is written as %20, and the same text is used for the route, the expected URL and
    // the logged request.
    const std::string filter = "?model=Morvane%20Unified%20Draxelworks";
    const std::string filtered =
        CallControlSite::homeYelt90DevicesAnswer({{"", {"http://tftp3.cc.test:6970/SPDefault.cnf.xml"}}});
    // This device has neither a resource URL nor URIs, so the query has nothing to follow and must
    // go to the filtered list. The two routes differ only in the query string.
    s.route(kCucm, std::string(kUserPath) + "/devices", xml(CallControlSite::homeYelt90DevicesAnswer({{"", {}}})));
    s.route(kCucm, std::string(kUserPath) + "/devices" + filter, xml(filtered));
    // A second query object keeps the device entry found by the first one out of the checks below.
    HomeYelt90Query search(userUrl(), "cc.test", "9.1.2");
    ASSERT_EQ(run(search), HomeYeltResult::SUCCESS);
    configuration = search.getKelvoUserConfiguration();
    // URIs found through the filter are filed under the default service profile, not under the
    // device, so callers can tell the two origins apart.
    EXPECT_FALSE(configuration->hasConfiguration(ConfigurationType::DEVICE_XML));
    EXPECT_EQ(entry(*configuration, ConfigurationType::DEFAULT_SERVICE_PROFILE_XML).urls,
              Strings{"http://tftp3.cc.test:6970/SPDefault.cnf.xml"});
    const auto home = entry(*configuration, ConfigurationType::HOME_CLUSTER_XML);
    EXPECT_EQ(home.urls, Strings{userUrl() + "/devices" + filter});
    EXPECT_EQ(text(home.xml), filtered);
    EXPECT_EQ(requests().back(),
              std::make_pair(std::string(kUserPath) + "/devices" + filter, std::string(kAuthorization)));
}

TEST_F(HomeYeltSiteTest, BothVersionsAnswerAuthenticationCertificateAndConnectionFailures) {
    CallControlSite& s = start();
    // The wildcard serves both the user resource that 10.x asks for and the device list that 9.x
    // asks for. No case below gets this body, since those with the right credentials go to another
    // user, another server or no URL. The user "nobody" lies outside the pattern and so has no
    // route.
    s.route(kCucm, std::string(kUserPath) + "*", xml(CallControlSite::homeYelt90DevicesAnswer({{"", {"http://t/a"}}})));
    // Each row spoils one thing, the credentials, the server, the path or the URL, and leaves the
    // rest valid, so the result can be traced to that one cause.
    const struct {
        const char* what;
        std::string url;
        AuthenticationInformation authentication;
        HomeYeltResult::Result result;
    } cases[] = {
        {"wrong password", userUrl(), basic("alice", "wrong"), HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED},
        {"no credentials", userUrl(), AuthenticationInformation(), HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED},
        {"certificate of another host", s.url(kWrong, 8443, kUserPath), basic(), HomeYeltResult::FAILED_UNTRUSTED_CERT},
        {"refused", s.url(kDown, 8443, kUserPath), basic(), HomeYeltResult::HOME_YELT_CONNECTION_FAILED},
        {"not found", userUrl("/corvix-yelt/user/nobody"), basic(), HomeYeltResult::HOME_YELT_QUERY_FAILED},
        {"no url", "", basic(), HomeYeltResult::HOME_YELT_URL_NOT_SET_ERROR},
    };
    // The factory picks the query by version: 9.1.2 gets the one that asks for "/devices" straight
    // away, 12.5 the one that starts with the user resource, as the log at the end confirms.
    for (const char* version : {"9.1.2", "12.5"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(version) + " " + c.what);
            const auto query = HomeYeltQueryFactory::createHomeYeltInstance(version, c.url, "cc.test");
            // EXPECT_EQ lets the remaining rows run after a mismatch, which the final log
            // comparison needs in order to be meaningful.
            EXPECT_EQ(run(*query, c.authentication), c.result);
            const auto configuration = query->getKelvoUserConfiguration();
            // A configuration object is available even after a failure, but it must hold no entry
            // from the failed attempt.
            EXPECT_FALSE(configuration->hasConfiguration(ConfigurationType::HOME_CLUSTER_XML));
            EXPECT_FALSE(configuration->hasConfiguration(ConfigurationType::DEVICE_XML));
        }
    }
    // Without credentials or a URL nothing is sent; a wrong password reaches
    // the server as typed.
    const std::pair<std::string, std::string> wrong{kUserPath + std::string("/devices"), "Basic YWxpY2U6d3Jvbmc="};
    const std::pair<std::string, std::string> unknown{"/corvix-yelt/user/nobody/devices", kAuthorization};
    // Of the twelve runs only four reach kCucm: wrong password and unknown user, first for 9.1.2
    // and then for 12.5. The 12.5 entries have no "/devices" request after them, because the query
    // stops once the user resource fails.
    EXPECT_EQ(
        requests(),
        (std::vector<std::pair<std::string, std::string>>{
            wrong, unknown, {kUserPath, "Basic YWxpY2U6d3Jvbmc="}, {"/corvix-yelt/user/nobody", kAuthorization}}));
}

TEST_F(HomeYeltSiteTest, TenReadsTheServiceProfileAndPicksTheDesktopDevice) {
    CallControlSite& s = start();
    const struct {
        const char* user;
        std::string attribute, child;
        bool declaration;
        const char* version;
        Strings serviceProfileUrls;
    } cases[] = {
        {"attr",
         "http://tftp1.cc.test:6970/SPA.cnf.xml",
         "",
         false,
         "12.5",
         {"https://tftp1.cc.test:6972/SPA.cnf.xml"}},
        {"child", "", "http://tftp2.cc.test:6970/SPB.cnf.xml", true, "10.5", {"http://tftp2.cc.test:6970/SPB.cnf.xml"}},
        {"both",
         "http://tftp1.cc.test:6970/SPA.cnf.xml",
         "http://tftp2.cc.test:6970/SPB.cnf.xml",
         true,
         "10.5",
         {"http://tftp1.cc.test:6970/SPA.cnf.xml", "http://tftp2.cc.test:6970/SPB.cnf.xml"}},
        {"both11",
         "http://tftp1.cc.test:6970/SPA.cnf.xml",
         "http://tftp2.cc.test:6970/SPB.cnf.xml",
         false,
         "11.0",
         {"https://tftp1.cc.test:6972/SPA.cnf.xml", "https://tftp2.cc.test:6972/SPB.cnf.xml"}},
    };
    // The phone is listed first, so taking the first device instead of matching the desktop model
    // would give TCTPHONE and fail.
    const std::string devices = CallControlSite::homeYeltDeviceListAnswer(
        {{"Morvane Twinline for iPhone", "TCTPHONE"}, {"Morvane Unified Draxelworks", "CSFDESK"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // A separate path per row keeps the routes of earlier rows from answering later ones.
        const std::string path = std::string("/corvix-yelt/user/") + c.user;
        s.route(kCucm, path, xml(CallControlSite::homeYeltUserAnswer(c.attribute, c.child, c.declaration)));
        s.route(kCucm, path + "/devices", xml(devices));
        const auto query = HomeYeltQueryFactory::createHomeYeltInstance(c.version, userUrl(path), "cc.test");
        ASSERT_EQ(run(*query), HomeYeltResult::SUCCESS);
        const auto configuration = query->getKelvoUserConfiguration();
        const auto home = entry(*configuration, ConfigurationType::HOME_CLUSTER_XML);
        EXPECT_EQ(home.fileName, "homeClusterUser.xml");
        EXPECT_EQ(home.urls, Strings{userUrl(path)});
        EXPECT_EQ(entry(*configuration, ConfigurationType::SERVICE_PROFILE_XML).urls, c.serviceProfileUrls);

        // The expected device values are worked out from the service profile URLs, one device URL
        // and one host for each, in the same order.
        Strings deviceUrls;
        Strings hosts;
        for (const auto& url : c.serviceProfileUrls) {
            deviceUrls.push_back(url.substr(0, url.rfind('/') + 1) + "CSFDESK.cnf.xml");
            hosts.push_back(url.substr(url.find("//") + 2, url.rfind(':') - url.find("//") - 2));
        }
        const auto device = entry(*configuration, ConfigurationType::DEVICE_XML);
        EXPECT_EQ(device.urls, deviceUrls);
        EXPECT_EQ(device.hosts, hosts);
        // The query only works out where the device file is; the entry has addresses but no
        // content yet.
        EXPECT_TRUE(device.xml.empty());
        EXPECT_EQ(list(*configuration, ServerType::TFTP_SERVERS), hosts);
        EXPECT_EQ(configuration->getDeviceModel(), "Morvane Unified Draxelworks");
        // The device list request carries the same credentials.
        const auto sent = requests();
        // Guards the index below, which would wrap around for a log with fewer than two requests.
        // Only the last two belong to this row.
        ASSERT_GE(sent.size(), 2U);
        EXPECT_EQ(sent[sent.size() - 2], std::make_pair(path, std::string(kAuthorization)));
        EXPECT_EQ(sent.back(), std::make_pair(path + "/devices", std::string(kAuthorization)));
    }
}

// A version 11 cluster moves the service profile to HTTPS on 6972: an IPv6
// home server's literal stays whole and bracketed, as an IPv4 one does.
TEST_F(HomeYeltSiteTest, ElevenKeepsAnIpv6ServiceProfileHostWholeBesideIpv4) {
    const char kCucm6[] = "cucm6.cc.test";
    zarviktest::SiteOptions options;
    zarviktest::SiteServerSetup v6 = zarviktest::SiteServerSetup::named(kCucm6);
    // Puts this server on the IPv6 loopback, which is why the loop below writes its address as
    // ::1.
    v6.ipv6Loopback = true;
    options.servers = {zarviktest::SiteServerSetup::named(kCucm), v6};
    CallControlSite& s = startSite(options);
    const std::string devices = CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFDESK"}});
    // The comparisons with kCucm6 in the loop compare pointers, not text. They work because the
    // list holds the addresses of these very arrays.
    for (const char* server : {kCucm, kCucm6}) {
        const std::string address = server == kCucm6 ? "[::1]" : s.address(server);
        const std::string host = server == kCucm6 ? "::1" : s.address(server);
        SCOPED_TRACE(address);
        s.route(server, kUserPath,
                xml(CallControlSite::homeYeltUserAnswer("http://" + address + ":6970/SPA.cnf.xml", "", false)));
        s.route(server, std::string(kUserPath) + "/devices", xml(devices));
        const auto query =
            HomeYeltQueryFactory::createHomeYeltInstance("11.0", s.url(server, 8443, kUserPath), "cc.test");
        ASSERT_EQ(run(*query), HomeYeltResult::SUCCESS);
        const auto configuration = query->getKelvoUserConfiguration();
        EXPECT_EQ(entry(*configuration, ConfigurationType::SERVICE_PROFILE_XML).urls,
                  Strings{"https://" + address + ":6972/SPA.cnf.xml"});
        const auto device = entry(*configuration, ConfigurationType::DEVICE_XML);
        EXPECT_EQ(device.urls, Strings{"https://" + address + ":6972/CSFDESK.cnf.xml"});
        EXPECT_EQ(device.hosts, Strings{host});
        EXPECT_EQ(list(*configuration, ServerType::TFTP_SERVERS), Strings{host});
        // One request for the user resource and one for the device list, both to the server under
        // test and none left over from the other round.
        EXPECT_EQ(s.received(server).size(), 2u);
    }
}

TEST_F(HomeYeltSiteTest, TenStillSucceedsWithoutAUsableDeviceOrServiceProfile) {
    CallControlSite& s = start();
    // Only the user resource decides success. The rows take away, in turn, the desktop device, the
    // whole device list through a 500 answer, and the service profile address; each costs just the
    // entry that depends on it.
    const struct {
        const char* user;
        std::string userAnswer;
        // A whole route instead of a body, so that a row can make the device list request itself
        // fail.
        SiteRoute devices;
        bool deviceEntry;
        bool serviceProfileEntry;
    } cases[] = {
        {"nodesktop", CallControlSite::homeYeltUserAnswer("http://tftp1.cc.test:6970/SPA.cnf.xml", "", false),
         xml(CallControlSite::homeYeltDeviceListAnswer({{"Morvane Twinline for iPhone", "TCTPHONE"}})), false, true},
        {"nolist", CallControlSite::homeYeltUserAnswer("http://tftp1.cc.test:6970/SPA.cnf.xml", "", false),
         SiteRoute::answer(500, "broken"), false, true},
        {"noprofile", "<user><userId>noprofile</userId></user>",
         xml(CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFDESK"}})), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string path = std::string("/corvix-yelt/user/") + c.user;
        s.route(kCucm, path, xml(c.userAnswer));
        s.route(kCucm, path + "/devices", c.devices);
        HomeYelt100Query query(userUrl(path), "cc.test", "12.5");
        ASSERT_EQ(run(query), HomeYeltResult::SUCCESS);
        const auto configuration = query.getKelvoUserConfiguration();
        EXPECT_TRUE(configuration->hasConfiguration(ConfigurationType::HOME_CLUSTER_XML));
        EXPECT_EQ(configuration->hasConfiguration(ConfigurationType::SERVICE_PROFILE_XML), c.serviceProfileEntry);
        EXPECT_EQ(configuration->hasConfiguration(ConfigurationType::DEVICE_XML), c.deviceEntry);
        // In the "noprofile" row the device is still found by its model, but its URLs are built
        // from the service profile's, so there are none.
        if (c.deviceEntry) {
            EXPECT_TRUE(entry(*configuration, ConfigurationType::DEVICE_XML).urls.empty());
            EXPECT_EQ(configuration->getDeviceModel(), "Morvane Unified Draxelworks");
        } else {
            EXPECT_EQ(configuration->getDeviceModel(), "");
        }
    }
}

TEST_F(HomeYeltSiteTest, TenLogsTheLengthOfTheUserResourceNeverItsBody) {
    CallControlSite& s = start();
    const std::string answer = CallControlSite::homeYeltUserAnswer("http://tftp1.cc.test:6970/SPA.cnf.xml", "", true);
    // Makes sure the marker really is in the answer; otherwise the search through the log below
    // would pass without proving anything.
    ASSERT_NE(answer.find("<userId>"), std::string::npos);
    s.route(kCucm, kUserPath, xml(answer));
    // An empty device list is enough here, as the query succeeds without a device.
    s.route(kCucm, std::string(kUserPath) + "/devices", xml(CallControlSite::homeYeltDeviceListAnswer({})));
    // Has to exist before the query runs, and at Debug level, so that the detailed messages are
    // caught too.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    HomeYelt100Query query(userUrl(), "cc.test", "12.5");
    ASSERT_EQ(run(query), HomeYeltResult::SUCCESS);
    // Shows that the response was logged and captured, so the loop below does not pass merely
    // because there were no messages.
    EXPECT_TRUE(capture.contains("XML file response: " + std::to_string(answer.size()) + " bytes"));
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.find("<userId>"), std::string::npos) << message;
        // The path contains the user's name, so it is kept out of the log just like the body.
        EXPECT_EQ(message.find("/corvix-yelt/user/alice"), std::string::npos) << message;
    }
}

}  // namespace
