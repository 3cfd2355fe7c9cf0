// The DNS provider's domain table and host-name completion, and the
// service-record home location against the call-control site: the URLs of
// the answering server (the user name path-encoded and decoded by the
// server as typed), all servers refused, no user, an untrusted certificate.

#include <gtest/gtest.h>

#include <sstream>

#include "CallControlTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/dns/DnsProvider.h"

namespace {

using draxel::kelvo90::DnsProvider;
using draxel::kelvo90::DomainPriority;
using draxel::kelvo90::HomeYeltLocation;
using draxel::kelvo90::HttpUtils;
using draxel::kelvo90::HttpUtilsResult;
using draxel::kelvo90::KelvoConfigResult;
using draxel::kelvo90::KelvoCredentials;
using draxel::kelvo90::ServiceRecordHomeLocation;
using draxel::kelvo90::ServiceResourceRecord;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

// One provider is carried through the whole table below, so it shows how a later domain displaces
// or fails to displace an earlier one. Each rank comes from the source of the domain, and the
// highest-ranked one is what completes bare host names.
TEST(DnsProviderDomains, PriorityDecidesWhichDomainCompletesNames) {
    // Bare record targets and no discovery domain: no domain at all.
    DnsProvider bare("", {ServiceResourceRecord(10, 10, 8443, "cucm1"), ServiceResourceRecord(20, 10, 8443, "cucm2")});
    EXPECT_EQ(bare.getHighestPriorityDomain(), "");

    // Only the first record with a domain counts.
    DnsProvider provider("disc.lan", {ServiceResourceRecord(10, 10, 8443, "cucm1"),
                                      ServiceResourceRecord(10, 10, 8443, "cucm2.first.lan"),
                                      ServiceResourceRecord(20, 10, 8443, "cucm3.second.lan")});
    // The domain is the record's host without its first label: cucm2.first.lan gives first.lan.
    // The bare cucm1 ahead of it is passed over, and second.lan comes too late to count.
    EXPECT_EQ(provider.getHighestPriorityDomain(), "first.lan");
    EXPECT_EQ(provider.getDnsRecords().size(), 3u);
    struct Step {
        std::string text;
        DomainPriority::Priority priority;
        bool added;
        std::string best;
    };
    // The rows build on each other, so their order matters. An empty text or a bare host such as
    // cucm adds nothing. The home URL yields home.lan, which the lower-ranked disc2.lan does not
    // displace, but again.lan does, since at equal rank the later one wins.
    const std::vector<Step> steps = {
        {"", DomainPriority::HOME_YELT_DOMAIN, false, "first.lan"},
        {"https://cucm/corvix-yelt/user/jo", DomainPriority::HOME_YELT_DOMAIN, false, "first.lan"},
        {"https://home.home.lan:8443/corvix-yelt/user/jo", DomainPriority::HOME_YELT_DOMAIN, true, "home.lan"},
        {"other.disc2.lan", DomainPriority::LOCATOR_YELT_DOMAIN, true, "home.lan"},
        {"h.again.lan", DomainPriority::HOME_YELT_DOMAIN, true, "again.lan"},
        {"whole.text", DomainPriority::SERVICE_DISCOVERY_DOMAIN, true, "again.lan"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(provider.addPotentialDomain(step.text, step.priority), step.added) << step.text;
        EXPECT_EQ(provider.getHighestPriorityDomain(), step.best) << step.text;
    }
    const std::string text = provider.toString();
    // The source decides how the text is read: other.disc2.lan loses its first label as a locator
    // host, while whole.text was given as a discovery domain and is kept whole.
    EXPECT_NE(text.find("|\t\tDomain Source: disc2.lan : LOCATOR_YELT_DOMAIN\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|\t\tDomain Source: whole.text : SERVICE_DISCOVERY_DOMAIN\n"), std::string::npos);
    EXPECT_NE(text.find("|\t\tHighest Priority Domain: again.lan\n"), std::string::npos);
    std::ostringstream printed;
    // The value 3 is streamed as its number and not as a name.
    printed << static_cast<DomainPriority::Priority>(3);
    EXPECT_EQ(printed.str(), "3");
}

TEST(DnsProviderDomains, OnlyBareHostNamesAreCompleted) {
    // Each pair is the input and the result with the domain d.lan. Hosts that already have a dot,
    // IPv4 addresses and bracketed IPv6 addresses come back unchanged; a port, a user part and a
    // missing scheme do not stop a bare name from being completed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cucm:8443/cucm/x", "https://cucm.d.lan:8443/cucm/x"},
        {"cucm", "cucm.d.lan"},
        {"https://cucm.other.lan:8443/x", "https://cucm.other.lan:8443/x"},
        {"https://10.0.0.1:8443/x", "https://10.0.0.1:8443/x"},
        {"https://[fd00::1]:8443/x", "https://[fd00::1]:8443/x"},
        // Only the authority's host changes, never the same text in the
        // scheme, a user part or the path before or after it.
        {"https://s:6972/SPA.cnf.xml", "https://s.d.lan:6972/SPA.cnf.xml"},
        {"http://h:6970/h", "http://h.d.lan:6970/h"},
        {"https://tt@t:8443/t", "https://tt@t.d.lan:8443/t"},
        {"ps:8443/corvix-yelt/servers", "ps.d.lan:8443/corvix-yelt/servers"},
    };
    for (const auto& c : cases) EXPECT_EQ(DnsProvider::convertHostnametoFQDNForAndroid(c.first, "d.lan"), c.second);
    // With nothing to append, the URL stays as it is and does not gain a trailing dot; an empty
    // input does not turn into a bare domain.
    EXPECT_EQ(DnsProvider::convertHostnametoFQDNForAndroid("https://cucm:8443/x", ""), "https://cucm:8443/x");
    EXPECT_EQ(DnsProvider::convertHostnametoFQDNForAndroid("", "d.lan"), "");
    // A later occurrence of the name stays; the user never reaches the log.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    EXPECT_EQ(DnsProvider::convertHostnametoFQDNForAndroid("https://jo:8443/corvix-yelt/user/jo", "d.lan"),
              "https://jo.d.lan:8443/corvix-yelt/user/jo");
    // Here the host is an address, so nothing is completed, yet the user name in the path must
    // still be masked in the log.
    EXPECT_EQ(DnsProvider::convertHostnametoFQDNForAndroid("https://10.0.0.1/corvix-yelt/user/jo.smith", "d.lan"),
              "https://10.0.0.1/corvix-yelt/user/jo.smith");
    // On failure only the number of messages is printed, not their text. The check for the mask
    // that follows proves the URLs were logged at all, as an empty log would also pass this line.
    EXPECT_FALSE(capture.contains("user/jo")) << capture.messages().size();
    EXPECT_TRUE(capture.contains("MASKED_USERNAME"));
}

class HomeLocationTest : public calltest::CallControlTest {
protected:
    // The routes can only be set once the site runs, so they come last. Of the four servers only
    // cucm1 answers properly; two are down and one is of the wrong-host kind.
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        startConfigService();
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named("cucm1.cc.lan"),
                           SiteServerSetup::named("down1.cc.lan", SiteServerKind::Down),
                           SiteServerSetup::named("down2.cc.lan", SiteServerKind::Down),
                           SiteServerSetup::named("wrong.cc.lan", SiteServerKind::WrongHost)};
        // The second port lets a test see that the URLs take their port from the service record
        // and not from a fixed 8443.
        options.servers[0].extraHttpsPorts = {9443};
        startSite(options);
        site().route("cucm1.cc.lan", "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer("14.0.1", "true")));
        site().route("cucm1.cc.lan", "/corvix-yelt/user/*", SiteRoute::answer(200, "<user/>"));
    }
    // Every call builds its own client and blacklist, so a server refused in one lookup is not
    // skipped in the next because of them. The configuration service is shared by the calls of a
    // test, which is how a stored version carries over.
    HomeYeltLocation locate(const std::vector<ServiceResourceRecord>& records, const std::string& user) {
        KelvoCredentials credentials;
        credentials.authentication.username = user;
        DraxelUnified::Blacklist blacklist;
        return ServiceRecordHomeLocation(HttpUtils(newClient()), credentials, blacklist).getHomeLocation(records);
    }
};

TEST_F(HomeLocationTest, TheAnsweringServerGivesTheUrlsWithTheUserNameAsTyped) {
    // The refused server has the lower priority value and is listed first, so the lookup has to
    // get past it before cucm1 answers.
    const std::vector<ServiceResourceRecord> records = {ServiceResourceRecord(10, 10, 8443, "down1.cc.lan"),
                                                        ServiceResourceRecord(20, 10, 9443, "cucm1.cc.lan")};
    // Put into a URL unencoded, most of these would change its meaning: a/b would add a path
    // segment, a?b would start a query, and 50% would end in a broken escape.
    const std::vector<std::string> users = {"a+b@x", "a/b", "a?b", "plain", "with space", "50%"};
    HttpUtils utils(newClient());
    std::size_t index = 0;
    for (const std::string& user : users) {
        const HomeYeltLocation location = locate(records, user);
        ASSERT_EQ(location.result, KelvoConfigResult::SUCCESS) << user;
        EXPECT_EQ(location.serverName, "cucm1.cc.lan");
        EXPECT_EQ(location.version, "14.0.1");
        EXPECT_EQ(location.serversUrl, "https://cucm1.cc.lan:9443/corvix-yelt/servers");
        // A search from the end limited to position 0 is a prefix test. The encoded name itself is
        // left open here; the request that follows checks it by its effect.
        ASSERT_EQ(location.homeUserUrl.rfind("https://cucm1.cc.lan:9443/corvix-yelt/user/", 0), 0u);
        unsigned int status = 0;
        std::string body;
        ASSERT_EQ(utils.doGet(location.homeUserUrl, status, body), HttpUtilsResult::SUCCESS) << user;
        EXPECT_EQ(status, 200u) << location.homeUserUrl;
        const auto received = site().received("cucm1.cc.lan", 9443);
        // The index holds the request count after the previous user, so a larger count shows that
        // the last entry belongs to this round. That entry is the request just made, since the
        // lookup's own requests came before it.
        ASSERT_GT(received.size(), index);
        EXPECT_EQ(received.back().decodedPath, "/corvix-yelt/user/" + user) << location.homeUserUrl;
        index = received.size();
    }
    // The first run stored the version; the others asked no server.
    std::size_t versionRequests = 0;
    for (const auto& r : site().received("cucm1.cc.lan", 9443)) {
        if (r.target == "/corvix-yelt/version") ++versionRequests;
    }
    EXPECT_EQ(versionRequests, 1u);
    // With no records there is no server to try, which is reported as a home not found and not as
    // a failed connection.
    EXPECT_EQ(locate({}, "a").result, KelvoConfigResult::FAILED_HOME_NOT_FOUND);
}

TEST_F(HomeLocationTest, AllServersRefusedGiveAConnectionFailureAndNoUrls) {
    const HomeYeltLocation location = locate(
        {ServiceResourceRecord(10, 10, 8443, "down1.cc.lan"), ServiceResourceRecord(10, 10, 8443, "down2.cc.lan")},
        "jo");
    // Each refused server moves the lookup on to the next. Once none is left the connection
    // failure is returned, with the other fields still empty so that no caller can pick up a
    // half-built URL.
    EXPECT_EQ(location.result, KelvoConfigResult::FAILED_CONNECTION);
    EXPECT_EQ(location.version, "");
    EXPECT_EQ(location.homeUserUrl, "");
    EXPECT_EQ(location.serversUrl, "");
    EXPECT_EQ(location.serverName, "");
}

TEST_F(HomeLocationTest, AnUntrustedCertificateIsReportedAsSuch) {
    const HomeYeltLocation location = locate({ServiceResourceRecord(10, 10, 8443, "wrong.cc.lan")}, "jo");
    EXPECT_EQ(location.result, KelvoConfigResult::FAILED_UNTRUSTED_CERT);
    EXPECT_EQ(location.homeUserUrl, "");
    // The connection ends at the certificate check, before any HTTP request, so the server never
    // sees a path or a user name.
    EXPECT_EQ(site().received("wrong.cc.lan").size(), 0u);
}

TEST_F(HomeLocationTest, WithoutAUserNameThereIsNoHomeUrl) {
    // The lookup needs only the version answer, so it succeeds without a user. The home URL is
    // left empty instead of ending in a bare user path, while the servers URL is still built, here
    // with the record's port 8443.
    const HomeYeltLocation location = locate({ServiceResourceRecord(10, 10, 8443, "cucm1.cc.lan")}, "");
    EXPECT_EQ(location.result, KelvoConfigResult::SUCCESS);
    EXPECT_EQ(location.homeUserUrl, "");
    EXPECT_EQ(location.serversUrl, "https://cucm1.cc.lan:8443/corvix-yelt/servers");
}

}  // namespace
