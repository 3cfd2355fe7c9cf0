// The retrieval flows against the call-control site, checked through the
// site's log and the real configuration service: the pre-checks and the flow
// of each network type, the merged service list, the internal flow's cache
// backup, the no-connectivity codes, the edge flow's background refetch and
// SSO-enabled query, the manual flow's once-per-session rule, and the client
// configuration download after every retrieval but the cache-only ones.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RetrievalFixture.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"

namespace {

using namespace retrievaltest;
using DraxelUnified::ConnectionInformation;
using DraxelUnified::CurrentNetworkType;
using DraxelUnified::Kelvo90ConfigRetrievalFlow;
using DraxelUnified::ServiceDiscoveryHandlerResult;
using DraxelUnified::ServiceInformation;
using DraxelUnified::ServiceRecord;
using Discovery = DraxelUnified::ServiceDiscoveryHandlerResultCode;

// The service the store manager answers for the site's configuration: the
// presence server of the home cluster (the user resource's answer).
ServiceInformation presenceService() {
    // The fixture's routeUser() serves that answer, so a change to the presence host there has to
    // be repeated here. EXPECT_RESULT compares printed text, so every field that is printed has to
    // match as well.
    return ServiceInformation(ServiceRecord::LORVIK,
                              {ConnectionInformation(0, "presence1.cc.test", "_lorviklogin", "internal", "tcp")});
}

// Another service as the store manager could answer it.
ServiceInformation phoneService() {
    // It differs from each service the discovery lists below hold, so its place in a merged list
    // cannot be mistaken.
    return ServiceInformation(ServiceRecord::CORVIX_LEGACY,
                              {ConnectionInformation(0, kTftp, "_morvane-phone-tftp", "external", "tcp")});
}

// Stands for a discovery that succeeded and found the given services; an empty list is allowed and
// is one of the cases below.
ServiceDiscoveryHandlerResult discovered(const std::vector<ServiceInformation>& services) {
    return ServiceDiscoveryHandlerResult(Discovery::SUCCESS, services);
}

// The address goes into the XML as it is, so it must not hold characters that need escaping, such
// as an ampersand.
std::string ssoAnswer(const std::string& loginUri) {
    return "<SSOResult><Response><SingleSignOn><Status enabled=\"true\"/><Token enabled=\"true\"/><Uri>" + loginUri +
           "</Uri></SingleSignOn></Response></SSOResult>";
}

// asked() compares the whole request target, so userRequests() does not count the request for the
// user's devices. Each retrieval that gets as far as the home node adds one.
class RetrievalFlowTest : public RetrievalTest {
protected:
    // How many home-node user requests the site logged.
    std::size_t userRequests() { return asked(kNode, "/corvix-yelt/user/jo"); }
};

}  // namespace

TEST_F(RetrievalFlowTest, PreChecksAndTheFlowOfEachNetworkType) {
    struct Case {
        const char* name;
        ServiceDiscoveryHandlerResult input;
        Discovery::Code code;
    };
    // Only the first service decides: in the second case a Yelt service is in the list, yet behind
    // another one it is not used.
    const Case cases[] = {
        {"no services", discovered({}), Discovery::FAILED_NO_SRV_RECORDS_FOUND},
        {"first service not the Yelt record", discovered({otherService("_lorviklogin", "imp.cc.lan"), yeltService()}),
         Discovery::FAILED_KELVO90_NO_CONFIGURATION},
    };
    // run() goes through retrieveConfiguration(), where the pre-checks answer before the flow of
    // the network type has a say. That is why the no-connectivity flow also returns its code
    // unrewritten here, unlike in the direct calls below.
    for (const CurrentNetworkType::Type type : {CurrentNetworkType::EDGE_NETWORK, CurrentNetworkType::INTERNAL_NETWORK,
                                                CurrentNetworkType::NO_CONNECTIVITY}) {
        for (const auto& c : cases) {
            EXPECT_RESULT(run(flows->createRetrievalFlow(type), c.input), ServiceDiscoveryHandlerResult(c.code, {}))
                << c.name << " " << type;
        }
    }
    // Called without the pre-checks, no flow reads past an empty list or a
    // service without servers.
    DraxelUnified::ManualKelvo90ConfigRetrievalFlow manual(retriever, storeManager, locatorSession, factory());
    // (The no-connectivity flow rewrites 3 as 2.)
    const std::pair<std::shared_ptr<Kelvo90ConfigRetrievalFlow>, Discovery::Code> each[] = {
        {flows->createRetrievalFlow(CurrentNetworkType::EDGE_NETWORK), Discovery::FAILED_NO_SRV_RECORDS_FOUND},
        {flows->createRetrievalFlow(CurrentNetworkType::INTERNAL_NETWORK), Discovery::FAILED_NO_SRV_RECORDS_FOUND},
        {flows->createRetrievalFlow(CurrentNetworkType::NO_CONNECTIVITY), Discovery::FAILED_NO_NETWORK_CONNECTIVITY},
        {flows->createFastLoginRetrievalFlow(), Discovery::FAILED_NO_SRV_RECORDS_FOUND}};
    // getConfiguration() is called directly to get past the pre-checks, still on a worker thread
    // so that the test thread can pump the dispatcher meanwhile.
    for (const auto& flow : each) {
        DraxelUnified::ServiceDiscoveryHandlerResult r;
        onWorker([&] { r = flow.first->getConfiguration(discovered({})); });
        EXPECT_RESULT(r, ServiceDiscoveryHandlerResult(flow.second, {}));
    }
    // The second input has the right record type but no connection, so there is no host to ask;
    // the manual flow answers it like an empty list.
    for (const auto& input : {discovered({}), discovered({ServiceInformation(ServiceRecord::CORVIX, {})})}) {
        DraxelUnified::ServiceDiscoveryHandlerResult r;
        onWorker([&] { r = manual.getConfiguration(input); });
        EXPECT_RESULT(r, ServiceDiscoveryHandlerResult(Discovery::FAILED_NO_SRV_RECORDS_FOUND, {}));
    }
    // None of the runs above may have reached the site or started a client file download.
    EXPECT_TRUE(site().received(kLocator).empty());
    EXPECT_EQ(downloadsStarted(), 0u);

    draxellogger::LogCapture capture;
    // Names the flow by its class, since the factory answers each type through the common base.
    // The casts are tried in turn and the first that fits gives the name.
    const auto kind = [&](CurrentNetworkType::Type type) -> std::string {
        const auto flow = flows->createRetrievalFlow(type);
        if (std::dynamic_pointer_cast<DraxelUnified::EdgeNetworkKelvo90ConfigRetrievalFlow>(flow)) return "edge";
        if (std::dynamic_pointer_cast<DraxelUnified::InternalNetworkKelvo90ConfigRetrievalFlow>(flow))
            return "internal";
        if (std::dynamic_pointer_cast<DraxelUnified::NoConnectivityKelvo90ConfigRetrievalFlow>(flow)) {
            return "no connectivity";
        }
        return "other";
    };
    EXPECT_EQ(kind(CurrentNetworkType::EDGE_NETWORK), "edge");
    EXPECT_EQ(kind(CurrentNetworkType::INTERNAL_NETWORK), "internal");
    EXPECT_EQ(kind(CurrentNetworkType::NO_CONNECTIVITY), "no connectivity");
    // This has to come before the unknown type is tried, because both checks read the same capture
    // and the line must come from that call alone.
    EXPECT_FALSE(capture.contains("Default path because no Current Network type is set."));
    // The value 7 names no network type; the factory logs the default path and answers with the
    // internal flow.
    EXPECT_EQ(kind(static_cast<CurrentNetworkType::Type>(7)), "internal");
    EXPECT_TRUE(capture.contains(
        "Default path because no Current Network type is set. Creating InternalNetworkKelvo90ConfigRetrievalFlow."));
    // The fast login flow is not chosen by network type and has its own factory method.
    EXPECT_TRUE(
        std::dynamic_pointer_cast<DraxelUnified::FastLoginConfigRetrievalFlow>(flows->createFastLoginRetrievalFlow()));
}

TEST_F(RetrievalFlowTest, TheMergedListStartsWithTheStoreServiceAndDropsOnlyALeadingYeltRecord) {
    const ServiceDiscoveryHandlerResult store(Discovery::SUCCESS, {phoneService()});
    const ServiceInformation imp = otherService("_lorviklogin", "imp.cc.lan");
    struct Case {
        const char* name;
        std::vector<ServiceInformation> discovery;
        std::vector<ServiceInformation> merged;
    };
    // With the Yelt record first, {yelt, imp} becomes {phone, imp}: the store's service takes its
    // place. With it second, {imp, yelt} becomes {phone, imp, yelt}, so nothing is dropped.
    // Services listed twice stay listed twice, as the merge removes no duplicates.
    const Case cases[] = {
        {"Yelt record first", {yeltService(), imp}, {phoneService(), imp}},
        {"other services first", {imp, yeltService()}, {phoneService(), imp, yeltService()}},
        {"a service listed twice", {yeltService(), imp, imp}, {phoneService(), imp, imp}},
        {"nothing else", {yeltService()}, {phoneService()}},
    };
    for (const auto& c : cases) {
        // The merge is static and works on the two results alone, so no retrieval is run here.
        EXPECT_RESULT(Kelvo90ConfigRetrievalFlow::mergeKelvo90AndDnsResults(store, discovered(c.discovery)),
                      ServiceDiscoveryHandlerResult(Discovery::SUCCESS, c.merged))
            << c.name;
    }
}

// From the server or, after a failure other than missing or wrong
// credentials, from the cache; the server's code when both fail.
TEST_F(RetrievalFlowTest, TheInternalFlowFallsBackToTheCacheExceptForCredentialFailures) {
    // Makes a new flow for each run, so what carries over between runs lives in the shared
    // objects: the credentials, the cache and the stores.
    const auto internal = [&] { return flows->createRetrievalFlow(CurrentNetworkType::INTERNAL_NETWORK); };
    const auto input = discovered({yeltService(), otherService("_lorviklogin", "imp.cc.lan")});
    ASSERT_EQ(run(internal(), input).code, Discovery::SUCCESS);  // fills the cache
    // The client file may still be on its way when the flow returns, so its request is awaited
    // before the credentials change.
    ASSERT_TRUE(waitAsked(kTftp, kClientFile, 1, kHttp));

    struct Case {
        const char* name;
        const char* password;
        Discovery::Code code;
    };
    // The cache is filled at this point and could answer, so an empty list with the failure's own
    // code shows that it was not asked. An empty password has a code of its own, apart from a
    // refused one.
    const Case cases[] = {
        {"wrong password", "wrong", Discovery::FAILED_KELVO90_AUTHENTICATION},
        {"no password", "", Discovery::FAILED_KELVO90_CREDENTIALS_NOT_SET},
    };
    for (const auto& c : cases) {
        system->store(1000)->setCredentials("jo", draxel::SecureString(c.password),
                                            DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
        // A new capture for each case, so that the missing fallback line is judged for this run
        // only.
        draxellogger::LogCapture capture;
        EXPECT_RESULT(run(internal(), input), ServiceDiscoveryHandlerResult(c.code, {})) << c.name;
        EXPECT_FALSE(capture.contains("Trying from cache as backup.")) << c.name;
    }
    // The good password has to be back before the site stops. Otherwise the next run would fail on
    // credentials, which never leads to the cache.
    system->store(1000)->setCredentials("jo", draxel::SecureString("secret"),
                                        DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
    // A download still running would lose its server when the site stops.
    waitForDownloads();

    // The call-control servers are gone: the cache answers.
    stopSite();
    {
        draxellogger::LogCapture capture;
        // A cached answer is merged like one from the server: success, the store's service first
        // and the leading Yelt record gone.
        EXPECT_RESULT(run(internal(), input),
                      ServiceDiscoveryHandlerResult(Discovery::SUCCESS,
                                                    {presenceService(), otherService("_lorviklogin", "imp.cc.lan")}));
        EXPECT_TRUE(capture.contains("Retrieval from the server has failed. Trying from cache as backup."));
    }
    // Without a cache the server's code is returned.
    DraxelUnified::Kelvo90HomeYeltCache().clear();
    draxellogger::LogCapture capture;
    // Both sources fail now. The code is the server's connection failure, not the one an empty
    // cache gives, which the fast login test below shows.
    EXPECT_RESULT(run(internal(), input), ServiceDiscoveryHandlerResult(Discovery::FAILED_KELVO90_CONNECTION, {}));
    EXPECT_TRUE(capture.contains("Retrieval from cache was not successful. Returning result from server."));
}

// A cancelled retrieval (a discovery reset) is no server failure: the
// internal flow answers it as it is and never from the cache, so no store of
// the previous user comes back.
TEST_F(RetrievalFlowTest, ACancelledRetrievalIsAnsweredAsSuchAndNeverFromTheCache) {
    const auto input = discovered({yeltService(), otherService("_lorviklogin", "imp.cc.lan")});
    ASSERT_EQ(run(flows->createRetrievalFlow(CurrentNetworkType::INTERNAL_NETWORK), input).code,
              Discovery::SUCCESS);  // fills the cache
    ASSERT_TRUE(waitAsked(kTftp, kClientFile, 1, kHttp));
    // The store is removed while the cache stays filled, so a store present at the end could only
    // have been put back by the cancelled run.
    ASSERT_TRUE(config->removeConfigStore("Kelvo90ConfigStore"));

    // The two-second delay on the device file holds the retrieval at a known point, which leaves
    // time to cancel it while the request is open.
    SiteRoute slow = SiteRoute::answer(200, kDevice);
    slow.delayMs = 2000;
    site().route(kTftp, "/CSFJO.cnf.xml", slow, kHttp);
    // The first run already asked for this file, so only a count above this one proves that the
    // second run has got there.
    const std::size_t before = asked(kTftp, "/CSFJO.cnf.xml", kHttp);
    draxellogger::LogCapture capture;
    std::atomic<bool> done{false};
    ServiceDiscoveryHandlerResult result;
    // onWorker() returns only when the work has ended, but the cancel has to come in the middle,
    // so the thread is run by hand. The result is written before the atomic flag is set and read
    // only after the join.
    std::thread worker([&] {
        result = flows->createRetrievalFlow(CurrentNetworkType::INTERNAL_NETWORK)->retrieveConfiguration(input);
        done = true;
    });
    // The condition itself pumps the dispatcher, because the retrieval may depend on work posted
    // to the test thread and might otherwise never reach the device file.
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return asked(kTftp, "/CSFJO.cnf.xml", kHttp) > before;
        },
        std::chrono::seconds(30)));
    // The cancel goes through the wrapper that the retriever was built on; the flow itself is not
    // told.
    wrapper->cancelAllKelvoRequests();
    // Pumping goes on until the worker has finished. Joining at once could block for ever if the
    // worker waits for something posted to this thread.
    while (!done) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    pump();
    // The cancel has its own outcome: the general discovery failure with no services, not a
    // connection failure that would lead to the cache.
    EXPECT_RESULT(result, ServiceDiscoveryHandlerResult(Discovery::FAILED_DISCOVERY, {}));
    EXPECT_TRUE(capture.contains("CORVIX Result : Failed - the retrieval was cancelled."));
    EXPECT_FALSE(capture.contains("Trying from cache as backup."));
    EXPECT_FALSE(config->isConfigStorePresent("Kelvo90ConfigStore"));
}

TEST_F(RetrievalFlowTest, TheNoConnectivityFlowAnswersFromTheCacheWithRewrittenCodes) {
    using Flow = DraxelUnified::NoConnectivityKelvo90ConfigRetrievalFlow;
    // Pairs of a code and what the flow answers for it. For example 3 becomes 2, 5 and 6 become 4,
    // and 8 becomes 7, while 0, 1, 2, 4, 7, 11 and 15 stay as they are. A number without a rule of
    // its own, such as 99, becomes 2.
    const std::pair<unsigned, unsigned> table[] = {{0, 0},  {1, 1},  {2, 2},  {3, 2},   {4, 4},  {5, 4},
                                                   {6, 4},  {7, 7},  {8, 7},  {9, 7},   {10, 7}, {11, 11},
                                                   {12, 7}, {13, 7}, {14, 2}, {15, 15}, {16, 2}, {99, 2}};
    for (const auto& row : table) {
        const auto code = static_cast<Discovery::Code>(row.first);
        // changeReturnCode() is asked only about codes that are to be changed, so what it answers
        // for the others is not checked here.
        EXPECT_EQ(Flow::returnCodeIsToBeChanged(code) ? Flow::changeReturnCode(code) : code,
                  static_cast<Discovery::Code>(row.second))
            << row.first;
        // The predicate has to be true exactly where the pair differs; a code that is already 2 or
        // 7 must not be reported as changed.
        EXPECT_EQ(Flow::returnCodeIsToBeChanged(code), row.first != row.second) << row.first;
    }

    // No cache: the query's configuration error (8) reads as a connection
    // failure (7); no request and no client file download.
    const auto input = discovered({yeltService()});
    const auto none = flows->createRetrievalFlow(CurrentNetworkType::NO_CONNECTIVITY);
    EXPECT_RESULT(run(none, input), ServiceDiscoveryHandlerResult(Discovery::FAILED_KELVO90_CONNECTION, {}));
    EXPECT_TRUE(site().received(kLocator).empty());
    EXPECT_EQ(downloadsStarted(), 0u);
    // A failed retrieval adds no store, so the key stays undefined.
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "<undefined>");
}

TEST_F(RetrievalFlowTest, TheEdgeFlowFromTheCacheRefetchesAndAsksForSSOFromTheServerNeither) {
    // This entry is in the store before the first run. The checks below look for other ids, which
    // only the SSO query adds.
    ssoStore->addSSOEnabledServicesInfo(1001, true, false, false, {"https://edge.cc.lan/sso"});
    // The home node needs this answer before the run from the cache, because that run sends the
    // SSO query.
    site().route(kNode, kSsoPath, SiteRoute::answer(200, ssoAnswer("https://node2.cc.lan:8443/ssosp/oauth/login?x=1")));
    const auto input = discovered({yeltService()});
    draxellogger::LogCapture capture;

    // A failure: no client file download.
    system->store(1000)->setCredentials("jo", draxel::SecureString("wrong"),
                                        DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
    // This has to run before the cache is filled. The edge flow answers from the cache when it
    // can, as the last run shows with the site still up, and would then not notice the wrong
    // password.
    EXPECT_RESULT(run(flows->createRetrievalFlow(CurrentNetworkType::EDGE_NETWORK), input),
                  ServiceDiscoveryHandlerResult(Discovery::FAILED_KELVO90_AUTHENTICATION, {}));
    EXPECT_EQ(downloadsStarted(), 0u);
    system->store(1000)->setCredentials("jo", draxel::SecureString("secret"),
                                        DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
    // Drops the failed run's lines, so the "resultCode " counts below start at zero.
    capture.clear();

    // From the server: the client file, no refetch and no SSO query.
    const auto first = run(flows->createRetrievalFlow(CurrentNetworkType::EDGE_NETWORK), input);
    EXPECT_RESULT(first, ServiceDiscoveryHandlerResult(Discovery::SUCCESS, {presenceService()}));
    EXPECT_TRUE(capture.contains("Success retrieving Kelvo90 Configuration from server while in Edge Mode."));
    EXPECT_TRUE(waitAsked(kTftp, kClientFile, 1, kHttp));
    waitForDownloads();
    // Checked only after the client file download has ended, and still no SSO query was sent.
    EXPECT_EQ(asked(kNode, kSsoPath), 0u);
    EXPECT_EQ(userRequests(), 2u) << "the failed and the successful retrieval only";
    EXPECT_EQ(capture.count("resultCode "), 1u) << "no background retrieval";
    // Entry 2100 is absent now, so finding it after the next run shows that the SSO query wrote
    // it.
    EXPECT_EQ(ssoStore->getSSOEnabledServiceById(2100), nullptr);

    // From the cache: the SSO query writes the call-control entries, the
    // server is asked again in the background, the client file is fetched.
    const auto second = run(flows->createRetrievalFlow(CurrentNetworkType::EDGE_NETWORK), input);
    // Source and follow-up work differ, but the caller gets the same code and services as from the
    // server.
    EXPECT_RESULT(second, first);
    EXPECT_TRUE(capture.contains("Success retrieving Kelvo90 Configuration from cache while in Edge Mode."));
    EXPECT_TRUE(waitAsked(kNode, kSsoPath, 1));
    for (const std::uint32_t id : {1000u, 2100u, 1200u}) {
        EXPECT_NE(ssoStore->getSSOEnabledServiceById(id), nullptr) << id;
    }
    // Two user requests were counted before. The cached answer needs none, so the third one is the
    // background refetch.
    EXPECT_TRUE(waitAsked(kNode, "/corvix-yelt/user/jo", 3));
    // One line came from the server run; the cached answer and the refetch add one each. Waiting
    // for the third keeps the refetch from running on into the teardown.
    EXPECT_TRUE(zarviktest::waitFor([&] { return capture.count("resultCode ") == 3; }, std::chrono::seconds(30)))
        << "the refetch ran to its end";
    EXPECT_TRUE(waitAsked(kTftp, kClientFile, 2, kHttp));
}

TEST_F(RetrievalFlowTest, AManualRetrievalAsksAServerOncePerDiscoverySession) {
    // Built directly and not by the factory. It is given the fixture's locatorSession, which the
    // discovery session's reset reaches further down.
    DraxelUnified::ManualKelvo90ConfigRetrievalFlow manual(retriever, storeManager, locatorSession, factory());
    const auto input = discovered({yeltService()});
    DraxelUnified::ServiceDiscoveryHandlerResult result;
    onWorker([&] { result = manual.retrieveConfiguration(input); });
    EXPECT_RESULT(result, ServiceDiscoveryHandlerResult(Discovery::SUCCESS, {presenceService()}));
    EXPECT_EQ(downloadsStarted(), 1u);
    // Version and user look-up; the site's log may lag a little.
    ASSERT_TRUE(zarviktest::waitFor([&] { return site().received(kLocator).size() >= 2; }));
    // The counts are taken only once the log has caught up; a late entry would otherwise look like
    // a request of the second run.
    const std::size_t locatorRequests = site().received(kLocator).size();

    const std::size_t users = userRequests();
    draxellogger::LogCapture capture;
    onWorker([&] { result = manual.retrieveConfiguration(input); });
    // The refusal is a failure with no services, not a repeat of the first answer, so a caller
    // must not take it for lost configuration.
    EXPECT_RESULT(result, ServiceDiscoveryHandlerResult(Discovery::FAILED_DISCOVERY, {}));
    EXPECT_EQ(userRequests(), users);
    EXPECT_TRUE(capture.contains("About to do full kelvo 90 config retrieval with ( host: loc.cc.lan , port: 8443)"));
    // Host and port are logged before the check, so the line about a full retrieval also appears
    // for a run that is refused.
    EXPECT_TRUE(capture.contains(
        "The server has already been used for a successful kelvo 90 retrieval. Not making another request."));
    EXPECT_EQ(downloadsStarted(), 1u);
    EXPECT_EQ(site().received(kLocator).size(), locatorRequests);

    // Another port is another server; a new discovery session forgets.
    const auto otherPort = discovered({yeltService(kLocator, 9443)});
    onWorker([&] { result = manual.retrieveConfiguration(otherPort); });
    // Only the refusal is ruled out here; whether the retrieval from this port succeeds is left
    // open.
    EXPECT_NE(result.code, Discovery::FAILED_DISCOVERY);
    // A download that the run on the other port may have started has to end before the session is
    // reset.
    waitForDownloads();
    // The fixture registered locatorSession as an observer of this session, so the reset reaches
    // it and the server may be asked again.
    session->resetSession();
    // Counted anew, because the run on the other port may have added user requests.
    const std::size_t before = userRequests();
    onWorker([&] { result = manual.retrieveConfiguration(input); });
    EXPECT_EQ(result.code, Discovery::SUCCESS);
    EXPECT_TRUE(waitAsked(kNode, "/corvix-yelt/user/jo", before + 1));
}

TEST_F(RetrievalFlowTest, TheFastLoginFlowReadsOnlyTheCache) {
    const auto input = discovered({yeltService()});
    // One flow object serves both calls below. It finds the cache filled the second time, so it
    // does not hold on to its first answer.
    const auto fast = flows->createFastLoginRetrievalFlow();
    DraxelUnified::ServiceDiscoveryHandlerResult result;
    // getConfiguration without the pre-checks, as discovery calls it.
    onWorker([&] { result = fast->getConfiguration(input); });
    // With an empty cache the flow says that there is no configuration and does not turn to the
    // server, though the site is up.
    EXPECT_RESULT(result, ServiceDiscoveryHandlerResult(Discovery::FAILED_KELVO90_NO_CONFIGURATION, {}));
    // The internal flow asks the server and fills the cache that the fast login flow then reads.
    ASSERT_EQ(run(flows->createRetrievalFlow(CurrentNetworkType::INTERNAL_NETWORK), input).code, Discovery::SUCCESS);
    waitForDownloads();
    // The locator and the home node are the servers a full look-up would ask, so an unchanged sum
    // shows that the second answer came from the cache alone.
    const std::size_t requests = site().received(kLocator).size() + site().received(kNode).size();
    onWorker([&] { result = fast->getConfiguration(input); });
    EXPECT_RESULT(result, ServiceDiscoveryHandlerResult(Discovery::SUCCESS, {presenceService()}));
    EXPECT_EQ(site().received(kLocator).size() + site().received(kNode).size(), requests);
    // The one download belongs to the internal run; the successful fast login adds none.
    EXPECT_EQ(downloadsStarted(), 1u);
}
