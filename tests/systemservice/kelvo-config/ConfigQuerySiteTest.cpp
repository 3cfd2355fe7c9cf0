// The configuration query from end to end against the call-control site and
// the real encrypted cache in the test's APPDIR, with the locator's SRV
// record read from the site's dnsmasq: the locator, servers, home and file
// requests of a full fetch, answers from a complete cache with no request,
// the cached home before the locator, authentication failures that are
// cached or not, host lists and the update (also when its download fails),
// a cluster that supports single sign-on asked through the real discovery
// session policy and SSO store, one attempt at a refused server per fetch,
// and a cancel from another thread during a slow file download.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CallControlTestSupport.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "kelvo-config/CacheData.h"
#include "kelvo-config/KelvoConfigQuery.h"
#include "kelvo-config/dns/DnsServiceResourceRecordProvider.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace {

using draxel::kelvo90::CacheData;
using draxel::kelvo90::DnsServiceResourceRecordProvider;
using draxel::kelvo90::FileType;
using draxel::kelvo90::HttpUtils;
using draxel::kelvo90::KelvoConfigOperation;
using draxel::kelvo90::KelvoConfigQuery;
using draxel::kelvo90::KelvoConfigQueryImpl;
using draxel::kelvo90::KelvoConfigResult;
using draxel::kelvo90::KelvoCredentials;
using draxel::kelvo90::KelvoUserConfiguration;
using draxel::kelvo90::KelvoXmlFileSet;
using draxel::kelvo90::ServerType;
using draxel::kelvo90::ServiceResourceRecord;
using draxel::kelvo90::SSODiscoveryRequestPolicy;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;
using Strings = std::vector<std::string>;

const char kLocator[] = "loc.cc.lan";
// Set up as Down in the fixture, so a connection to it fails and the site has no request to show
// for it. Attempts at this node are therefore counted on the client side.
const char kNode1[] = "node1.cc.lan";
const char kNode2[] = "node2.cc.lan";
const char kTftp[] = "tftp.cc.lan";
const char kVersion[] = "10.4.1";
const char kYeltService[] = "_morvane-yelt._tcp.cc.lan";
const char kSsoPath[] = "/ssosp/ws/public/singleSignOn";
// Routes and received() calls for the file server pass this port; those for the locator and the
// nodes leave the port out and use the site's default.
constexpr std::uint16_t kHttp = CallControlSite::kTftpHttpPort;

std::string nodeUrl(const std::string& node, const std::string& user) {
    return "https://" + node + ":8443/corvix-yelt/user/" + user;
}

// The uri attribute varies, but homeCluster names node2 in each answer. When the uri points at the
// refused node1, this hostname is the only mention of node2 the fetch has seen before it asks for
// the servers list.
std::string clusterUser(const std::string& uri, const std::string& version) {
    return "<clusterUser><result found=\"true\" version=\"" + version + "\" uri=\"" + uri +
           "\"/><homeCluster><hostname>node2.cc.lan</hostname></homeCluster></clusterUser>";
}

// Makes an ordinary string so that file contents can be compared and printed. It is built from
// pointer and length, so a zero byte inside would not cut it short.
std::string text(const draxel::SecureString& secure) {
    draxel::SecureStringReader reader;
    secure.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Forwards to the real basic client and counts the requests per host.
class CountingClient : public draxel::http::BasicHttpClient {
public:
    explicit CountingClient(std::shared_ptr<draxel::http::BasicHttpClient> inner) : inner_(std::move(inner)) {}

    draxel::http::HttpClientResult::Result execute(std::shared_ptr<draxel::http::Request> request,
                                                   draxel::http::Response& response) override {
        // Counted before forwarding for two reasons: a refused connection must show up as an
        // attempt, and the request pointer is moved away on the next line. The other three entry
        // points do the same, so the count does not depend on which of them the query uses.
        count(*request);
        return inner_->execute(std::move(request), response);
    }
    draxel::http::HttpClientError::Error executeAsync(std::shared_ptr<draxel::http::Request> request,
                                                      std::uint32_t& requestId) override {
        count(*request);
        return inner_->executeAsync(std::move(request), requestId);
    }
    draxel::http::HttpClientError::Error downloadAsync(std::shared_ptr<draxel::http::Request> request,
                                                       std::uint32_t& requestId, const std::string& filePath) override {
        count(*request);
        return inner_->downloadAsync(std::move(request), requestId, filePath);
    }
    draxel::http::HttpClientError::Error uploadAsync(std::shared_ptr<draxel::http::Request> request,
                                                     std::uint32_t& requestId, const std::string& filePath) override {
        count(*request);
        return inner_->uploadAsync(std::move(request), requestId, filePath);
    }

    // Every URL asked so far, in order.
    Strings asked() const {
        // Returns a copy made under the lock, so a caller can walk the list while another thread
        // is still adding to it.
        draxel::ScopedLock lock(mutex_);
        return asked_;
    }
    std::size_t attemptsAt(const std::string& host) const {
        std::size_t n = 0;
        // Goes through asked() and holds no lock itself while it parses. Only the host is
        // compared, so an attempt at node1 on port 8443 and one on 6970 both count towards node1.
        for (const auto& url : asked()) {
            if (draxel::http::HttpUtils::extractFqdnFromStr(url) == host) ++n;
        }
        return n;
    }

private:
    void count(const draxel::http::Request& request) {
        draxel::ScopedLock lock(mutex_);
        asked_.push_back(request.getOptions()->url);
    }

    std::shared_ptr<draxel::http::BasicHttpClient> inner_;
    // Mutable because the const readers have to lock it as well.
    mutable draxel::Mutex mutex_;
    Strings asked_ GUARDED_BY(mutex_);
};

// Sets up one healthy path through the site. The SRV record leads to the locator, whose
// clusterUser answer gives jo's home on node2; node2 lists the servers, the user and the device
// CSFJO; the file server then delivers three files. Tests bend this path by replacing single
// routes, by filling the cache beforehand or by setting a policy. Queries made by newQuery()
// within a test share its cache and records.
class ConfigQuerySiteTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because the site's certificates are only accepted once its
        // authority is trusted.
        calltest::CallControlTest::SetUp();
        startConfigService();
        zarviktest::SiteOptions options;
        // node1 is declared but down. Nothing on the default path names it, so only tests that
        // hand out its URL, in the cache or in an answer, run into it.
        options.servers = {SiteServerSetup::named(kLocator), SiteServerSetup::named(kNode1, SiteServerKind::Down),
                           SiteServerSetup::named(kNode2), SiteServerSetup::named(kTftp)};
        // In dnsmasq's order this reads service name, target, port 8443, priority 10 and weight
        // 10. The checks below confirm target and port as they come back through the resolver.
        options.dnsOptions = {std::string("--srv-host=") + kYeltService + "," + kLocator + ",8443,10,10"};
        startSite(options);
        // The locator's record as service discovery finds it: from the DNS.
        DnsServiceResourceRecordProvider dns;
        ASSERT_EQ(dns.initialize(), 0);
        dns.setFullyQualifiedServiceName(kYeltService);
        // The list stays in the fixture and newQuery() passes it to each query, so the tests start
        // from a record that was really resolved.
        ASSERT_EQ(dns.getSortedResourceRecordList(records), DnsServiceResourceRecordProvider::kSuccess);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(records[0].getTarget(), kLocator);
        ASSERT_EQ(records[0].getPort(), 8443u);
        site().route(kLocator, "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false")));
        // The query string is part of the route, so only a lookup of jo is answered here.
        site().route(kLocator, "/corvix-yelt/clusterUser?username=jo",
                     SiteRoute::answer(200, clusterUser(nodeUrl(kNode2, "jo"), kVersion)));
        site().route(kNode2, "/corvix-yelt/servers",
                     SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode2})));
        SiteRoute user = SiteRoute::answer(
            200, CallControlSite::homeYeltUserAnswer("http://tftp.cc.lan:6970/SPA.cnf.xml", "", false));
        // The same pair as credentials() gives by default. A test that passes another password is
        // turned away by this route.
        user.basic = "jo:secret";
        site().route(kNode2, "/corvix-yelt/user/jo", user);
        // The device name decides the first file: CSFJO in this list becomes the request for
        // /CSFJO.cnf.xml on the file server. The profile's name, SPA.cnf.xml, comes from the URL
        // in the user answer instead.
        SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        devices.basic = "jo:secret";
        site().route(kNode2, "/corvix-yelt/user/jo/devices", devices);
        site().route(kTftp, "/CSFJO.cnf.xml", SiteRoute::answer(200, kDevice), kHttp);
        site().route(kTftp, "/SPA.cnf.xml", SiteRoute::answer(200, "<ServiceProfile><a>1</a></ServiceProfile>"), kHttp);
        site().route(kTftp, "/global-settings.xml", SiteRoute::answer(200, "<globalSettings/>"), kHttp);
        cache = std::make_shared<DraxelUnified::Kelvo90HomeYeltCache>();
    }

    std::shared_ptr<KelvoConfigQuery> newQuery(const HttpUtils& utils) {
        // The policy is read at the time of this call, so a test that wants one must set it before
        // it makes the query.
        return KelvoConfigQueryImpl::createKelvoConfigQueryObject(cache, policy, records, "cc.lan", utils);
    }
    std::shared_ptr<KelvoConfigQuery> newQuery() { return newQuery(HttpUtils(newClient())); }

    static KelvoCredentials credentials(const std::string& password = "secret") {
        KelvoCredentials c;
        // The user to look up and the user who logs in are separate fields; here both are jo.
        c.identifiers.username = "jo";
        c.authentication.username = "jo";
        c.authentication.password = draxel::SecureString(password);
        return c;
    }

    // Requests the whole site received, in order of servers.
    std::size_t requests() {
        // Leaves out node1, which is down and receives nothing, and the file server's HTTPS port,
        // which only the single sign-on test routes. A total of 0 means that no running server of
        // the default path was contacted; it does not rule out an attempt at node1.
        return site().received(kLocator).size() + site().received(kNode2).size() + site().received(kTftp, kHttp).size();
    }

    // A cache with the home Yelt data only (no files): the cached home is
    // the refused node, then the healthy one.
    void cacheYeltDataOnly(bool withHealthyNode = true) {
        // The entry has a version, a current home and server lists but no files. A fetch that may
        // use the cache can therefore take the home from it, yet still has to go out for the
        // files.
        auto config = std::make_shared<KelvoUserConfiguration>(kVersion);
        config->setCurrentHomeYeltUrl(nodeUrl(kNode1, "jo"));
        // With the healthy node the cached lists offer a way past the refusal. Without it node1 is
        // the only choice, and the cached home is a dead end.
        if (withHealthyNode) {
            config->addServerList(ServerType::HOME_YELT_NODES, {nodeUrl(kNode1, "jo"), nodeUrl(kNode2, "jo")});
            config->addServerList(ServerType::YELT_SERVERS, {kNode1, kNode2});
        } else {
            config->addServerList(ServerType::HOME_YELT_NODES, {nodeUrl(kNode1, "jo")});
            config->addServerList(ServerType::YELT_SERVERS, {kNode1});
        }
        CacheData data(cache);
        ASSERT_TRUE(data.writeCacheInformation(config));
    }

    // node1 (refused) is the located home URL, a listed server and the
    // first host of the service profile, on a cluster of `version`.
    void routeRefusedNodeEverywhere(const std::string& version) {
        // Routes the same paths as SetUp, so these answers take the place of the healthy ones. The
        // devices route on node2 is left as it was.
        site().route(kLocator, "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(version, "false")));
        site().route(kLocator, "/corvix-yelt/clusterUser?username=jo",
                     SiteRoute::answer(200, clusterUser(nodeUrl(kNode1, "jo"), version)));
        site().route(kNode2, "/corvix-yelt/servers",
                     SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode1, kNode2})));
        // Two profile URLs are given, node1's before the file server's. That puts the refused node
        // first among the file hosts and leaves a working one behind it.
        SiteRoute user =
            SiteRoute::answer(200, CallControlSite::homeYeltUserAnswer("http://node1.cc.lan:6970/SPA.cnf.xml",
                                                                       "http://tftp.cc.lan:6970/SPA.cnf.xml", false));
        // The new route starts without credentials, so they have to be set again for the request
        // to be checked as before.
        user.basic = "jo:secret";
        site().route(kNode2, "/corvix-yelt/user/jo", user);
    }

    static constexpr const char* kDevice =
        "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol><encrConfig>false</encrConfig>"
        "<loadInformation>zv.1-2</loadInformation></device>";
    std::shared_ptr<DraxelUnified::Kelvo90HomeYeltCache> cache;
    std::vector<ServiceResourceRecord> records;
    // Null unless a test sets it; the single sign-on test is the one that does.
    std::shared_ptr<SSODiscoveryRequestPolicy> policy;
};

TEST_F(ConfigQuerySiteTest, AFullFetchAsksEveryServiceOnceAndACompleteCacheAnswersWithoutARequest) {
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    // Must exist before the query runs, since the timing and version lines checked below are
    // written during the calls that follow.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const auto query = newQuery();
    const KelvoConfigResult fetched = query->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL);
    ASSERT_EQ(fetched.result, KelvoConfigResult::SUCCESS);
    EXPECT_FALSE(KelvoConfigResult::isResultFromCache(fetched));
    EXPECT_TRUE(files.contains(FileType::DEVICE_CONFIGURATION));
    EXPECT_TRUE(files.contains(FileType::SERVICE_PROFILE));
    EXPECT_TRUE(capture.contains("Time taken to complete the kelvo-config library fetchXmlFileSet(): "));
    EXPECT_TRUE(capture.contains("Kelvo 90 Config Version: 0.10.(0.1-snapshot)"));
    Strings tftp;
    for (const auto& r : site().received(kTftp, kHttp)) tftp.push_back(r.target);
    // The order matters as well as the names: the device file comes first, then the profile, then
    // the global settings.
    EXPECT_EQ(tftp, (Strings{"/CSFJO.cnf.xml", "/SPA.cnf.xml", "/global-settings.xml"}));
    EXPECT_EQ(query->getCorvixVersion(), kVersion);
    // The leading part of "10.4.1" as a number.
    EXPECT_EQ(query->getHomeYeltMajorVersion(), 10u);
    EXPECT_EQ(query->getDeviceModel(), "Morvane Unified Draxelworks");
    // The old entry shows that the list is replaced and not added to: the expected result is the
    // one file host alone. The next call reuses the vector and checks the same for the Yelt hosts.
    Strings hosts{"stale"};
    EXPECT_EQ(query->getTftpHosts(hosts), KelvoConfigResult::SUCCESS);
    EXPECT_EQ(hosts, Strings{"tftp.cc.lan"});
    EXPECT_EQ(query->getYeltHosts(hosts), KelvoConfigResult::SUCCESS);
    EXPECT_EQ(hosts, Strings{"node2.cc.lan"});
    KelvoXmlFileSet refreshed = files;
    EXPECT_EQ(query->updateXmlFileSet(refreshed), KelvoConfigResult::SUCCESS);

    // A new query object over the same cache: nothing is asked.
    const std::size_t before = requests();
    // Both operations must be satisfied by what the first fetch stored. The request count was
    // taken after the update above, so the update's own downloads do not blur the comparison.
    for (const auto operation : {KelvoConfigOperation::USE_CACHE_IF_POSSIBLE, KelvoConfigOperation::ONLY_USE_CACHE}) {
        KelvoXmlFileSet cached;
        KelvoCredentials again = credentials();
        const KelvoConfigResult r = newQuery()->fetchXmlFileSet(again, cached, operation);
        EXPECT_EQ(r.result, KelvoConfigResult::SUCCESS) << operation;
        EXPECT_TRUE(KelvoConfigResult::isResultFromCache(r));
        EXPECT_TRUE(cached.contains(FileType::DEVICE_CONFIGURATION));
    }
    EXPECT_EQ(requests(), before);
}

TEST_F(ConfigQuerySiteTest, AFreshQueryAnswersNoHostsAndNoUpdate) {
    const auto query = newQuery();
    Strings hosts;
    EXPECT_EQ(query->getTftpHosts(hosts), KelvoConfigResult::FAILED);
    EXPECT_EQ(query->getYeltHosts(hosts), KelvoConfigResult::FAILED);
    KelvoXmlFileSet files;
    // Fails for an empty set and, below, for a set that holds a device file: what is lacking is an
    // earlier fetch by this query object, not a file.
    EXPECT_EQ(query->updateXmlFileSet(files), KelvoConfigResult::FAILED);
    files[FileType::DEVICE_CONFIGURATION].setXml(draxel::SecureString(std::string("<device/>")));
    EXPECT_EQ(query->updateXmlFileSet(files), KelvoConfigResult::FAILED);
    KelvoCredentials c = credentials();
    KelvoXmlFileSet none;
    const KelvoConfigResult r = query->fetchXmlFileSet(c, none, KelvoConfigOperation::ONLY_USE_CACHE);
    EXPECT_EQ(r.result, KelvoConfigResult::FAILED_CONFIGURATION_ERROR);
    // Both flags are true although nothing was sent, so they cannot be read as a sign that a
    // server was contacted.
    EXPECT_TRUE(r.yeltQueried);
    EXPECT_TRUE(r.configFilesFetched);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(ConfigQuerySiteTest, CachedYeltDataRunsTheHomeQueryFromTheCacheThenDownloadsTheFiles) {
    cacheYeltDataOnly();
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    const auto query = newQuery();
    const KelvoConfigResult r = query->fetchXmlFileSet(c, files, KelvoConfigOperation::USE_CACHE_IF_POSSIBLE);
    // The cached list begins with the refused node1, so success also shows that the query moved on
    // to node2.
    ASSERT_EQ(r.result, KelvoConfigResult::SUCCESS);
    EXPECT_TRUE(files.contains(FileType::DEVICE_CONFIGURATION));
    // The home came from the cache: the locator was never asked.
    EXPECT_TRUE(site().received(kLocator).empty());
    // The two requests are the user and the device list. The servers list is not asked for, as it
    // was in the cache.
    EXPECT_EQ(site().received(kNode2).size(), 2u);
}

TEST_F(ConfigQuerySiteTest, AnUnreachableCachedHomeIsFollowedByTheLocator) {
    cacheYeltDataOnly(false);
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // The same operation as in the test before, but now no cached node answers. The query has to
    // fall back to the locator by itself, within this one call.
    const KelvoConfigResult r = newQuery()->fetchXmlFileSet(c, files, KelvoConfigOperation::USE_CACHE_IF_POSSIBLE);
    ASSERT_EQ(r.result, KelvoConfigResult::SUCCESS);
    EXPECT_TRUE(capture.contains("this time ignoring the existing cache."));
    Strings asked;
    for (const auto& request : site().received(kLocator)) asked.push_back(request.target);
    // Exactly the two questions that open a full fetch, each asked once.
    EXPECT_EQ(asked, (Strings{"/corvix-yelt/version", "/corvix-yelt/clusterUser?username=jo"}));
    EXPECT_TRUE(files.contains(FileType::DEVICE_CONFIGURATION));
}

TEST_F(ConfigQuerySiteTest, InvalidCredentialsFromTheCachedHomeAreNotRetriedButCached) {
    cacheYeltDataOnly();
    // An empty password is refused before any request is sent, hence the count of 0 below. This
    // differs from a wrong password, which a server has to turn down.
    KelvoCredentials c = credentials("");
    KelvoXmlFileSet files;
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const KelvoConfigResult r = newQuery()->fetchXmlFileSet(c, files, KelvoConfigOperation::USE_CACHE_IF_POSSIBLE);
    EXPECT_EQ(r.result, KelvoConfigResult::INVALID_CREDENTIALS_ERROR);
    EXPECT_EQ(requests(), 0u);
    // An unreachable cached home leads to a second discovery round; bad credentials must not,
    // since the locator could not make them right.
    EXPECT_FALSE(capture.contains("Issuing another discovery request"));
    // Still written back to the cache.
    EXPECT_TRUE(capture.contains("caching the information."));
    EXPECT_FALSE(capture.contains("No information available after doing a fetch."));
}

TEST_F(ConfigQuerySiteTest, ACancelDuringASlowDownloadEndsTheFetchWithoutCacheOrFurtherRequests) {
    SiteRoute slow = SiteRoute::answer(200, kDevice);
    // Holds the answer back for 1.5 s, so that the polling below, every 5 ms, can see the request
    // and cancel while the download is still under way.
    slow.delayMs = 1500;
    site().route(kTftp, "/CSFJO.cnf.xml", slow, kHttp);
    const auto query = newQuery();
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    std::atomic<bool> done{false};
    KelvoConfigResult result;
    std::thread fetch([&] {
        // Written on this thread and read by the test only after join(), so the result needs no
        // lock. The atomic flag just lets the wait end early if the fetch finishes first.
        result = query->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL);
        done = true;
    });
    // Wait until the device file is being served, then cancel.
    for (int i = 0; i < 6000 && site().received(kTftp, kHttp).empty() && !done; ++i) {
        // At most 6000 rounds of 5 ms, about 30 seconds, so a fetch that never reaches the file
        // server cannot hang the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(query->cancelAllRequests(), KelvoConfigResult::SUCCESS);
    fetch.join();
    EXPECT_EQ(result.result, KelvoConfigResult::CANCELLED);
    Strings tftp;
    for (const auto& r : site().received(kTftp, kHttp)) tftp.push_back(r.target);
    // The profile and the global settings would have followed; their absence shows that the cancel
    // stopped the later steps too.
    EXPECT_EQ(tftp, Strings{"/CSFJO.cnf.xml"});
    // No cache was written.
    KelvoXmlFileSet cached;
    KelvoCredentials again = credentials();
    // The same answer as with a cache that was never filled.
    EXPECT_EQ(newQuery()->fetchXmlFileSet(again, cached, KelvoConfigOperation::ONLY_USE_CACHE).result,
              KelvoConfigResult::FAILED_CONFIGURATION_ERROR);
    Strings hosts;
    // The cancelled query also offers no hosts, just like one that never fetched.
    EXPECT_EQ(query->getTftpHosts(hosts), KelvoConfigResult::FAILED);
}

TEST_F(ConfigQuerySiteTest, TheHybridFlowUsesTheRecordTargetsAndLeavesFilesAndCacheOnAuthenticationFailure) {
    // A bare host in the servers answer: the SRV record targets are used.
    site().route(kLocator, "/corvix-yelt/servers",
                 SiteRoute::answer(200, CallControlSite::yeltServersAnswer({"bare"})));
    // The user route is placed on the locator itself: with "bare" unusable as a server name, the
    // record's target, loc.cc.lan, serves as the home node.
    SiteRoute user =
        SiteRoute::answer(200, CallControlSite::homeYeltUserAnswer("http://tftp.cc.lan:6970/SPA.cnf.xml", "", false));
    user.basic = "jo:secret";
    site().route(kLocator, "/corvix-yelt/user/jo", user);
    // The route wants "jo:secret", so the server rejects this password, unlike the empty one that
    // never leaves the client.
    KelvoCredentials c = credentials("wrong");
    KelvoXmlFileSet files;
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const KelvoConfigResult r = newQuery()->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_FOR_HYBRID_FLOW);
    EXPECT_EQ(r.result, KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL);
    Strings asked;
    for (const auto& request : site().received(kLocator)) asked.push_back(request.target);
    // No clusterUser lookup appears: this operation goes from the version straight to the servers
    // list. The device list is missing as well, because the user request before it failed.
    EXPECT_EQ(asked, (Strings{"/corvix-yelt/version", "/corvix-yelt/servers", "/corvix-yelt/user/jo"}));
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(site().received(kTftp, kHttp).empty());
    // The opposite of the invalid-credentials test above: a failed login in this flow must not
    // reach the cache.
    EXPECT_FALSE(capture.contains("caching the information."));
    EXPECT_TRUE(capture.contains("No information available after doing a fetch."));
}

TEST_F(ConfigQuerySiteTest, SdkModeNeitherReadsNorWritesTheCache) {
    cacheYeltDataOnly();
    // Switched on after the cache was filled, so there is a cached home for the fetch to ignore.
    ASSERT_TRUE(configuration()->setInMemoryConfig(L"Quelto_SDK_Mode", L"true"));
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    // USE_CACHE_IF_POSSIBLE does not see the cached home: the locator is asked.
    ASSERT_EQ(newQuery()->fetchXmlFileSet(c, files, KelvoConfigOperation::USE_CACHE_IF_POSSIBLE).result,
              KelvoConfigResult::SUCCESS);
    // With the mode off, the same cache and operation leave the locator unasked, as an earlier
    // test shows. A request here means that the cache was not read.
    EXPECT_FALSE(site().received(kLocator).empty());
    EXPECT_TRUE(files.contains(FileType::DEVICE_CONFIGURATION));
    // Nothing was written: with the mode off the cache still lacks the files.
    ASSERT_TRUE(configuration()->setInMemoryConfig(L"Quelto_SDK_Mode", L"false"));
    KelvoXmlFileSet cached;
    KelvoCredentials again = credentials();
    // Had the fetch above stored its files, this would succeed from the cache.
    EXPECT_EQ(newQuery()->fetchXmlFileSet(again, cached, KelvoConfigOperation::ONLY_USE_CACHE).result,
              KelvoConfigResult::FAILED_CONFIGURATION_ERROR);
}

TEST_F(ConfigQuerySiteTest, ARefusingServerCostsOneAttemptPerFetch) {
    // The refused node is the located home URL, a listed server and the
    // first file host; after its first refusal no later step asks it again.
    routeRefusedNodeEverywhere(kVersion);
    // The site cannot report attempts at a node that is down, so they are counted as they leave
    // the query.
    const auto counting = std::make_shared<CountingClient>(newClient());
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    const KelvoConfigResult r =
        newQuery(HttpUtils(counting))->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL);
    ASSERT_EQ(r.result, KelvoConfigResult::SUCCESS);
    EXPECT_TRUE(files.contains(FileType::SERVICE_PROFILE));
    const Strings asked = counting->asked();
    // All URLs in order, printed with a failed check so that the extra or missing request can be
    // found.
    std::string all;
    for (const auto& url : asked) all += url + "\n";
    // Its one refusal is the device file; the service profile and global
    // settings list it first too and go straight to the healthy host.
    EXPECT_EQ(counting->attemptsAt(kNode1), 1u) << all;
    // The home nodes and every file were still reached on the others.
    EXPECT_EQ(site().received(kNode2).size(), 3u) << all;
    // Three each: node2 answers the servers list, the user and the devices, and the file server
    // answers the device file, the profile and the global settings.
    EXPECT_EQ(site().received(kTftp, kHttp).size(), 3u) << all;
}

TEST_F(ConfigQuerySiteTest, FetchUserDataRunsTheCachedHomeAndDownloadsTheFilesAgain) {
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    ASSERT_EQ(newQuery()->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL).result,
              KelvoConfigResult::SUCCESS);
    // Counts are taken after the first fetch, because received() keeps growing over the whole test
    // and only the difference belongs to the second fetch.
    const std::size_t locatorBefore = site().received(kLocator).size();
    const std::size_t homeBefore = site().received(kNode2).size();
    const std::size_t filesBefore = site().received(kTftp, kHttp).size();
    KelvoXmlFileSet fresh;
    KelvoCredentials again = credentials();
    const KelvoConfigResult r = newQuery()->fetchXmlFileSet(again, fresh, KelvoConfigOperation::FETCH_USER_DATA);
    ASSERT_EQ(r.result, KelvoConfigResult::SUCCESS);
    EXPECT_FALSE(KelvoConfigResult::isResultFromCache(r));
    EXPECT_TRUE(fresh.contains(FileType::DEVICE_CONFIGURATION));
    // The home came from the cache; the home query and the files ran again.
    EXPECT_EQ(site().received(kLocator).size(), locatorBefore);
    // Two more for the user and the devices. The servers list is not asked again, but all three
    // files are, although the cache already holds them.
    EXPECT_EQ(site().received(kNode2).size(), homeBefore + 2);
    EXPECT_EQ(site().received(kTftp, kHttp).size(), filesBefore + 3);
}

TEST_F(ConfigQuerySiteTest, AnSsoClusterIsAskedThroughTheSessionPolicyAndARefusedNodeStillCostsOneAttempt) {
    // An 11.5 cluster: between the servers query and the home nodes the
    // fetch asks the cluster's servers whether single sign-on is enabled,
    // through the real discovery session policy, which fills the real store.
    const char kSso11[] = "11.5.1";
    routeRefusedNodeEverywhere(kSso11);
    // Only node2 can answer the question. If node1 is asked first, its refusal must lead on to
    // node2 rather than end the fetch.
    site().route(kNode2, kSsoPath,
                 SiteRoute::answer(200,
                                   "<SSOResult><Response><SingleSignOn><Status enabled=\"true\"/>"
                                   "<Token enabled=\"true\"/><Uri>https://node2.cc.lan:8443/ssosp/oauth/login"
                                   "</Uri></SingleSignOn></Response></SSOResult>"));
    // Its files come over HTTPS.
    site().route(kTftp, "/CSFJO.cnf.xml", SiteRoute::answer(200, kDevice), CallControlSite::kTftpHttpsPort);
    // SetUp routed the files on the HTTP port only, so each of them needs a second route on the
    // HTTPS port.
    site().route(kTftp, "/SPA.cnf.xml", SiteRoute::answer(200, "<ServiceProfile><a>1</a></ServiceProfile>"),
                 CallControlSite::kTftpHttpsPort);
    site().route(kTftp, "/global-settings.xml", SiteRoute::answer(200, "<globalSettings/>"),
                 CallControlSite::kTftpHttpsPort);
    // node1 first among the servers: its one refusal is the SSO question and
    // the home nodes and files skip it; second: node2 answers the question
    // and node1's one attempt comes in a later step.
    // The servers are shuffled from the project's random source: fetch until
    // both orders have been seen (one in two per fetch).
    std::set<bool> seen;
    // The first fetch settles one order; with even odds the chance that the next 63 all repeat it
    // is 1 in 2 to the power of 63, so the limit is there to end the loop if the shuffle stops
    // working. FETCH_ALL goes to the servers each time, even though earlier rounds have filled the
    // cache.
    for (int attempt = 0; attempt < 64 && seen.size() < 2; ++attempt) {
        // A new store for each round, so that the entry checked at the end was written by this
        // round's fetch.
        auto store = std::make_shared<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl>();
        auto sessionPolicy = std::make_shared<DraxelUnified::DiscoverySessionSSORequestPolicy>(store, nullptr);
        auto session = std::make_shared<DraxelUnified::DiscoverySession>(store);
        // Policy and session share the store, and the policy is registered before the query can
        // call on it.
        session->registerObserver(sessionPolicy);
        policy = sessionPolicy;
        // Marks where this round starts in node2's growing list; the loop further down copies only
        // what came after it.
        const std::size_t node2Before = site().received(kNode2).size();
        const auto counting = std::make_shared<CountingClient>(newClient());
        KelvoCredentials c = credentials();
        KelvoXmlFileSet files;
        const KelvoConfigResult r =
            newQuery(HttpUtils(counting))->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL);
        ASSERT_EQ(r.result, KelvoConfigResult::SUCCESS);
        EXPECT_TRUE(files.contains(FileType::DEVICE_CONFIGURATION));
        std::string all;
        Strings atNode1;
        // node1 is first when its request comes before node2's SSO question.
        bool node1First = false;
        bool node2Asked = false;
        // Walks the URLs in the order they were asked. Node1's question followed by node2's gives
        // node1First true; node2's question followed by a node1 file request gives false, because
        // node2Asked is set by then.
        for (const auto& url : counting->asked()) {
            all += url + "\n";
            if (draxel::http::HttpUtils::extractFqdnFromStr(url) == kNode1) {
                atNode1.push_back(url);
                if (!node2Asked) node1First = true;
            }
            if (url == "https://node2.cc.lan:8443" + std::string(kSsoPath)) node2Asked = true;
        }
        seen.insert(node1First);
        SCOPED_TRACE(node1First ? "node1 first" : "node1 second");
        // An ASSERT, because the next line reads element 0.
        ASSERT_EQ(atNode1.size(), 1u) << all;
        // Compares two booleans and so checks both directions: when node1 came first its one
        // request must be the single sign-on question, and when it came second it must be
        // something else.
        EXPECT_EQ(atNode1[0] == "https://node1.cc.lan:8443" + std::string(kSsoPath), node1First) << all;
        Strings node2;
        const auto received = site().received(kNode2);
        for (std::size_t i = node2Before; i < received.size(); ++i) node2.push_back(received[i].target);
        // The same four requests in either order of servers, with the question between the servers
        // list and the user.
        EXPECT_EQ(node2,
                  (Strings{"/corvix-yelt/servers", kSsoPath, "/corvix-yelt/user/jo", "/corvix-yelt/user/jo/devices"}))
            << all;
        const auto entry = store->getTokenReuseEnabledServiceById(1000);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->getSSOEnabled());
        ASSERT_FALSE(entry->getLocations().empty());
        // Exactly the Uri text of node2's answer, which shows that the answer went through the
        // policy into the store.
        EXPECT_EQ(entry->getLocations()[0], "https://node2.cc.lan:8443/ssosp/oauth/login");
    }
    // The loop also ends at its limit of 64 rounds, and this check tells the two endings apart.
    EXPECT_EQ(seen.size(), 2u) << "both server orders";
}

TEST_F(ConfigQuerySiteTest, AnUpdateAnswersSuccessAndKeepsTheFilesWhenItsDownloadFails) {
    const auto query = newQuery();
    KelvoCredentials c = credentials();
    KelvoXmlFileSet files;
    ASSERT_EQ(query->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL).result, KelvoConfigResult::SUCCESS);
    // Copies of the texts as first fetched. The updates below work on the same file set in place,
    // so it could not serve as its own reference.
    const std::string fetched = text(files[FileType::SERVICE_PROFILE].getXml());
    const std::string device = text(files[FileType::DEVICE_CONFIGURATION].getXml());
    ASSERT_EQ(fetched, "<ServiceProfile><a>1</a></ServiceProfile>");
    SiteRoute closed = SiteRoute::answer(200, "");
    // The server closes the connection instead of answering, which gives a failure in transport
    // beside the 404 of the first row.
    closed.close = true;
    const std::string changed = "<ServiceProfile><a>2</a></ServiceProfile>";
    const struct {
        const char* name;
        SiteRoute route;
        std::string profile;
    } rows[] = {
        {"not found", SiteRoute::answer(404, "gone"), fetched},
        {"connection closed", closed, fetched},
        {"changed", SiteRoute::answer(200, changed), changed},
    };
    // The order of the rows matters, since each update starts from the files the last one left. If
    // "changed" ran first, the set would hold a value of 2, and the failing rows would keep that
    // instead of the text they expect.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        site().route(kTftp, "/SPA.cnf.xml", row.route, kHttp);
        const std::size_t before = site().received(kTftp, kHttp).size();
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        EXPECT_EQ(query->updateXmlFileSet(files), KelvoConfigResult::SUCCESS);
        // Without this check the failing rows would also pass if the update did nothing at all.
        EXPECT_GT(site().received(kTftp, kHttp).size(), before) << "the update asked for the file";
        EXPECT_TRUE(capture.contains("Time taken to complete the kelvo-config library updateXmlFileSet(): "));
        // A failed download loses nothing: the files are the ones it had.
        EXPECT_EQ(text(files[FileType::SERVICE_PROFILE].getXml()), row.profile);
        // The device route is never changed, so its text has to stay the same in each row,
        // including the one that brings a new profile.
        EXPECT_EQ(text(files[FileType::DEVICE_CONFIGURATION].getXml()), device);
    }
}

TEST(ConfigFilesResults, DownloadResultsMapToQueryResults) {
    using draxel::kelvo90::ConfigFilesProvider;
    using draxel::kelvo90::TftpFileSetResult;
    // Several download results share one query result, so the way back is not unique.
    // SUCCESS_DOWNLOADED_DEVICE_AND_SP maps to FAILED in spite of its name: only a complete set
    // counts as success. The last row uses 42, which is none of the listed values, to check that
    // an unknown result ends as FAILED.
    const std::vector<std::pair<TftpFileSetResult::Result, KelvoConfigResult::Result>> cases = {
        {TftpFileSetResult::SUCCESS, KelvoConfigResult::SUCCESS},
        {TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP, KelvoConfigResult::FAILED},
        {TftpFileSetResult::FILE_URLS_NOT_SET, KelvoConfigResult::FAILED},
        {TftpFileSetResult::TFTP_CONNECTION_FAILED, KelvoConfigResult::FAILED_CONNECTION},
        {TftpFileSetResult::TFTP_REQUEST_FAILED, KelvoConfigResult::FAILED_CONNECTION},
        {TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION, KelvoConfigResult::FAILED_CONFIGURATION_ERROR},
        {TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING, KelvoConfigResult::FAILED_CONFIGURATION_ERROR},
        {TftpFileSetResult::NO_FILES_TO_UPDATE, KelvoConfigResult::FAILED},
        {TftpFileSetResult::ILLEGAL_STATE, KelvoConfigResult::FAILED},
        {TftpFileSetResult::FAILED_UNTRUSTED_CERT, KelvoConfigResult::FAILED_UNTRUSTED_CERT},
        {static_cast<TftpFileSetResult::Result>(42), KelvoConfigResult::FAILED},
    };
    // The download result is printed on failure, since the loop alone would not show which row was
    // wrong.
    for (const auto& c : cases) EXPECT_EQ(ConfigFilesProvider::convertTftpFileSetResult(c.first), c.second) << c.first;
}

TEST(ConfigLibraryEntryPoints, InitAndCleanupAnswer) {
    // Calls the functions as linked symbols, whereas the library load test looks up the same names
    // through dlsym.
    EXPECT_EQ(KELVO90ConfigGlobalInit(), 0);
    KELVO90ConfigGlobalCleanup();
}

}  // namespace
