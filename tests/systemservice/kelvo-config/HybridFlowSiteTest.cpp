// The hybrid cloud flow against the call-control site, with the cloud's
// presence configuration as a store the test adds, the real configuration
// and system services on the dispatcher the test pumps while triggers
// arrive, the real discovery session and the background timer on a manual
// clock: the three triggers, one successful request per session, the
// conditions on the presence configuration, the self-care URL, and the
// listeners registered once.

#include <gtest/gtest.h>

#include <map>

#include "DispatcherDrain.h"
#include "RetrievalFixture.h"
#include "configservice/InMemoryConfigStore.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "kelvo90configretriever/kelvo90configflows/NubraHybridFlow.h"

namespace {

using namespace retrievaltest;
using DraxelUnified::NubraHybridFlow;
using DraxelUnified::NubraHybridFlowNotificationRegistration;

// Counts the stores added under each name (told on the background dispatcher).
class StoreAddedCounter : public DraxelUnified::ConfigStoreAddedObserver {
public:
    void OnConfigStoreAdded(const std::string& storeName) override {
        draxel::ScopedLock lock(mutex_);
        ++added_[storeName];
    }
    std::size_t count(const std::string& name) {
        draxel::ScopedLock lock(mutex_);
        return added_[name];
    }

private:
    draxel::Mutex mutex_;
    std::map<std::string, std::size_t> added_ GUARDED_BY(mutex_);
};

class HybridFlowTest : public RetrievalTest {
protected:
    void SetUp() override {
        RetrievalTest::SetUp();
        if (HasFatalFailure()) return;
        // The hybrid request goes through the presence configuration's
        // server, which also serves the user.
        site().route(kLocator, "/corvix-yelt/servers",
                     SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kLocator})));
        routeUser(kLocator);
        system->store(2100)->setCredentials("jo", draxel::SecureString("secret"),
                                            DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
        pump();
        hybridSession = std::make_shared<DraxelUnified::NubraHybridFlowSession>();
        session->registerObserver(hybridSession);
        flow = std::make_shared<NubraHybridFlow>(retriever, storeManager, hybridSession,
                                                 std::make_shared<DraxelUnified::NubraHybridFlowConfigImpl>(factory()),
                                                 factory());
        time = std::make_shared<draxel::ManualTimeSource>();
        registration = NubraHybridFlowNotificationRegistration::build(factory(), flow, time);
        added = std::make_shared<StoreAddedCounter>();
        config->registerConfigStoreAddedObserver(added);
    }
    void TearDown() override {
        waitForRuns(runsQueued);
        registration.reset();
        flow.reset();
        RetrievalTest::TearDown();
    }

    // The cloud's presence configuration as another subsystem adds it.
    void addPresenceStore(const std::string& server1, const std::string& server2, const std::string& type,
                          const std::string& name = "PresenceConfigStore") {
        // Ranked above the call-control stores (see the closing note).
        auto store = std::make_shared<DraxelUnified::InMemoryConfigStore>(name, 20);
        if (!server1.empty()) store->storeValue(L"TarnicServer1", ZarvikCoreUtils::toWideString(server1));
        if (!server2.empty()) store->storeValue(L"TarnicServer2", ZarvikCoreUtils::toWideString(server2));
        store->storeValue(L"PresenceServerType", ZarvikCoreUtils::toWideString(type));
        config->addConfigStore(store);
    }
    // Pumps the services dispatcher until `runs` pool runs of the flow have
    // ended (their configuration reads wait for the dispatcher).
    void waitForRuns(std::uint64_t runs) {
        EXPECT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                return flow->completedRuns() >= runs;
            },
            std::chrono::seconds(60)))
            << flow->completedRuns() << " of " << runs << " runs ended";
        pump();
    }
    // Runs the flow `times` times through the presence-store trigger.
    void trigger(int times = 1) {
        for (int i = 0; i < times; ++i) flow->runFlowWhenPresenceConfigStoreAdded();
        runsQueued += static_cast<std::uint64_t>(times);
        waitForRuns(runsQueued);
    }
    std::size_t hybridRequests() { return asked(kLocator, "/corvix-yelt/user/jo"); }

    std::shared_ptr<DraxelUnified::NubraHybridFlowSession> hybridSession;
    std::shared_ptr<NubraHybridFlow> flow;
    std::shared_ptr<draxel::ManualTimeSource> time;
    std::shared_ptr<NubraHybridFlowNotificationRegistration> registration;
    // Hybrid stores added so far (the self-care store shares the name).
    std::size_t hybridStoresAdded() {
        zarviktest::drainBackground(*factory()->getBackgroundDispatcher());
        return added->count("KelvoHybridConfigStore");
    }

    std::shared_ptr<StoreAddedCounter> added;
    std::uint64_t runsQueued = 0;
};

}  // namespace

TEST_F(HybridFlowTest, EachTriggerRunsTheFlowAndASessionHasOneSuccessfulRequest) {
    draxellogger::LogCapture capture;
    registration->registerListeners();
    registration->registerListeners();

    // The presence store added: one run (registered once), one request.
    addPresenceStore(kLocator, "", "Nubra");
    ++runsQueued;
    waitForRuns(runsQueued);
    EXPECT_EQ(capture.count("running flow due to presence config store add"), 1u);
    EXPECT_TRUE(waitAsked(kLocator, "/corvix-yelt/user/jo", 1));
    EXPECT_TRUE(hybridSession->hasSuccessfulRequestBeenMade());
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm.cc.lan from KelvoHybridConfigStore");
    EXPECT_TRUE(waitAsked(kTftp, kClientFile, 1, kHttp));
    // The self-care store added first shares the hybrid store's name, so the
    // hybrid store replaces it; this configuration gives it no portal URL.
    const std::string afterSuccess = lookup(L"selfcareurl");
    RecordProperty("selfcareurl after a successful request", afterSuccess);
    EXPECT_EQ(afterSuccess, "<undefined>");
    EXPECT_EQ(hybridStoresAdded(), 2u) << "the self-care store, then the hybrid store";

    // The user name of 2100 changes: a run, but no request in this session.
    system->store(2100)->setCredentials("jo.new", draxel::SecureString("secret"),
                                        DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
    ++runsQueued;
    waitForRuns(runsQueued);
    EXPECT_EQ(capture.count("running flow due to credentials change"), 1u);

    // The fallback timer fires at 120 s of the manual clock.
    registration->scheduleFallbackTimer();
    time->advance(std::chrono::seconds(119));
    EXPECT_EQ(capture.count("running flow due due to fallback timer"), 0u);
    time->advance(std::chrono::seconds(1));
    ++runsQueued;
    waitForRuns(runsQueued);
    EXPECT_EQ(capture.count("running flow due due to fallback timer"), 1u);
    EXPECT_EQ(hybridRequests(), 1u);

    // A new discovery session: the next trigger asks again; two quick
    // triggers make one request.
    session->resetSession();
    EXPECT_FALSE(hybridSession->hasSuccessfulRequestBeenMade());
    trigger(2);
    EXPECT_TRUE(waitAsked(kLocator, "/corvix-yelt/user/jo", 2));
    EXPECT_EQ(hybridRequests(), 2u);
    EXPECT_EQ(lookup(L"selfcareurl"), afterSuccess);
}

TEST_F(HybridFlowTest, OnlyTheCloudPresenceConfigurationStartsARequest) {
    struct Case {
        const char* name;
        const char* server1;
        const char* type;
        const char* store;
    };
    const Case cases[] = {
        {"servers of another store", kLocator, "Nubra", "OtherPresenceStore"},
        {"another presence type", kLocator, "Lorvik", "PresenceConfigStore"},
        {"no TarnicServer1", "", "Nubra", "PresenceConfigStore"},
    };
    for (const auto& c : cases) {
        addPresenceStore(c.server1, "", c.type, c.store);
        trigger();
        EXPECT_EQ(hybridRequests(), 0u) << c.name;
        EXPECT_FALSE(hybridSession->hasSuccessfulRequestBeenMade()) << c.name;
        ASSERT_TRUE(config->removeConfigStore(c.store)) << c.name;
    }
    EXPECT_EQ(downloadsStarted(), 0u);

    // TarnicServer2 equal to TarnicServer1 but for case: one connection.
    addPresenceStore(kLocator, "LOC.cc.lan", "Nubra");
    DraxelUnified::NubraHybridFlowConfigImpl reader(factory());
    EXPECT_EQ(reader.getTarnicServers(), Strings{kLocator});
    EXPECT_EQ(reader.getTarnicServer1ConfigStoreName(), "PresenceConfigStore");
    EXPECT_EQ(reader.getPresenceServerType(), "Nubra");
    EXPECT_EQ(flow->getTarnicServerInfo(),
              DraxelUnified::ServiceInformation(
                  DraxelUnified::ServiceRecord::CORVIX,
                  {DraxelUnified::ConnectionInformation(8443, kLocator, "_morvane-yelt", "INTERNAL", "_tcp")}));
    ASSERT_TRUE(config->removeConfigStore("PresenceConfigStore"));
    addPresenceStore(kLocator, "node2.cc.lan", "Nubra");
    EXPECT_EQ(reader.getTarnicServers(), (Strings{kLocator, "node2.cc.lan"}));
}

// A failed request still adds the self-care URL of a version 10 server and
// starts the client file download; the session stays open for the next one.
TEST_F(HybridFlowTest, TheSelfCareUrlComesFromVersionTenAlsoAfterAFailure) {
    addPresenceStore(kLocator, "", "Nubra");
    routeUser(kLocator, "jo:another-password");
    trigger();
    EXPECT_EQ(hybridRequests(), 1u);
    EXPECT_FALSE(hybridSession->hasSuccessfulRequestBeenMade());
    const std::string afterFailure = lookup(L"selfcareurl");
    RecordProperty("selfcareurl after a failed request", afterFailure);
    EXPECT_EQ(afterFailure, "https://loc.cc.lan/kelvouser from KelvoHybridConfigStore");
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "<undefined>");
    EXPECT_EQ(downloadsStarted(), 1u);

    routeUser(kLocator);
    trigger();
    EXPECT_TRUE(waitAsked(kLocator, "/corvix-yelt/user/jo", 2));
    EXPECT_TRUE(hybridSession->hasSuccessfulRequestBeenMade());
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm.cc.lan from KelvoHybridConfigStore");
    RecordProperty("selfcareurl after a successful request", lookup(L"selfcareurl"));
    EXPECT_EQ(lookup(L"selfcareurl"), "<undefined>");
}

// Below version 10 a request adds no self-care URL.
TEST_F(HybridFlowTest, AVersionNineServerGetsNoSelfCareUrl) {
    site().route(kLocator, "/corvix-yelt/version",
                 SiteRoute::answer(200, CallControlSite::yeltVersionAnswer("9.1.2", "false")));
    SiteRoute devices = SiteRoute::answer(
        200, CallControlSite::homeYelt90DevicesAnswer({{"", {"http://tftp.cc.lan:6970/CSFJO.cnf.xml"}}}));
    devices.basic = "jo:secret";
    site().route(kLocator, "/corvix-yelt/user/jo/devices", devices);
    addPresenceStore(kLocator, "", "Nubra");
    trigger();
    EXPECT_TRUE(hybridSession->hasSuccessfulRequestBeenMade());
    EXPECT_EQ(lookup(L"selfcareurl"), "<undefined>");
    EXPECT_EQ(downloadsStarted(), 1u);
    EXPECT_EQ(hybridStoresAdded(), 1u) << "the hybrid store only, no self-care store";
}
