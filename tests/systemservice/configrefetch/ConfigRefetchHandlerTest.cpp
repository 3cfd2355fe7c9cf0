// The configuration refetch handler as the real system service builds it,
// over the real life cycle (signed in through a password test
// authenticator), discovery handler, service event manager, user profile
// manager and single sign-on store, on simulated time, with the loopback
// name server (whose query log shows each refetch's discovery) and the cloud
// lookup server. The test thread pumps the services dispatcher.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AdminConfigStore.h"
#include "CloudLookupServer.h"
#include "GlobalEdgeStateTestAccess.h"
#include "RefetchTestSupport.h"
#include "ServiceEventImpl.h"
#include "TestAuthenticator.h"
#include "TestSupport.h"
#include "configrefetch/ConfigRefetchHandlerImpl.h"
#include "configrefetch/LoggedInRefetchConfigEventProducer.h"
#include "configservice/ConfigStore.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "system/UserProfileManager.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace DraxelUnified;
using Strings = std::vector<std::string>;

constexpr std::uint32_t kPresence = 1200;  // the fallback service the sign-in finishes with
constexpr std::uint32_t kCallControl = 2100;
constexpr std::uint32_t kEdge = 1001;
constexpr std::uint32_t kCloud = 1201;
// signOuts() counts the dispatcher tasks that ran under exactly this text, so it must equal the
// name the handler queues its sign-out with. Were the task renamed, every count would stay 0 and
// the tests that expect no sign-out would still pass.
const char kSignOutTask[] = "ConfigRefetchHandlerImpl::triggerSignoutAndDisableFastLogin";

// Records the labels and whether each came on the dispatcher thread.
class RecordingCallback : public ConfigRefetchCallback {
public:
    explicit RecordingCallback(std::shared_ptr<ServicesDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
    void OnConfigRefetchEvent(std::string label) override {
        // The flag sticks: one call on another thread leaves it true for good, and clearing labels
        // between rounds does not reset it.
        offDispatcher = offDispatcher || !dispatcher_->checkForUpdateAccess();
        labels.push_back(std::move(label));
    }
    Strings labels;  // dispatcher thread
    bool offDispatcher = false;

private:
    std::shared_ptr<ServicesDispatcher> dispatcher_;
};

// Each outcome the life cycle can report becomes a word in one list. signIn() compares the whole
// list with the single word signedIn, so a prompt that comes before or instead of the sign-in
// fails the comparison and shows up in its message.
class SignInCallback : public LifeCycleCallback {
public:
    void OnSignedIn() override { heard.push_back("signedIn"); }
    void OnSSOBrowserRequired() override { heard.push_back("browser"); }
    void OnUserProfileEmailAddressRequired(ServiceEventVectorPtr) override { heard.push_back("email"); }
    void OnCredentialsRequired(unsigned int id, ServiceEventVectorPtr) override {
        // The id goes into the word, so a failed sign-in says which service asked for credentials.
        heard.push_back("credentials " + std::to_string(id));
    }
    void OnSignInRequired(ServiceEventVectorPtr) override { heard.push_back("signInRequired"); }
    Strings heard;
};

using AdminStore = zarviktest::AdminConfigStore;

class ConfigRefetchHandlerTest : public refetchtest::RefetchTest {
protected:
    void SetUp() override {
        RefetchTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the set-up would go on over a half-built fixture.
        if (HasFatalFailure()) return;
        // This setting, the edge state, the lookup base URL and the resources directory are global
        // rather than members of the fixture. TearDown puts each of them back so that the next
        // test starts from the usual state.
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        // The site's name server knows the domain but holds no service
        // record for it, and the cloud says it is no customer: every
        // discovery fails over to the fallback service, 1200.
        queryLog = dir().path() + "/dns-queries.log";
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named("loc.cc.lan")};
        // The name server writes each query into a file in the test's own directory, and
        // discoveries() reads that file back.
        options.dnsOptions = {"--log-queries", "--log-facility=" + queryLog};
        startSite(options);
        cloud = std::make_unique<zarviktest::CloudLookupServer>(dir().path(), authority().leaf());
        cloud->setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
        NubraCasLookupSettings::setPresenceBaseUrl(cloud->baseUrl());
        installEdgeState(false, true);
        draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
        set(L"servicesDomain", L"cc.lan");
        set(L"VoiceServicesDomain", L"cc.lan");
        // The fallback's name here is the one the injected authenticator below is registered with,
        // which is how a failed-over discovery ends at 1200.
        configuration()->addConfigStore(std::make_shared<AdminStore>(L"fallbackauthenticator", L"PresenceServer"));
        pump();
        resources = std::make_unique<zarviktest::TempDir>("resources");
        // The directory belongs to a member and not a local, so the file exists for as long as the
        // resources directory points at it.
        zarviktest::writeFile(resources->path() + "/StartupHandlerConfig.xml",
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StartupHandlerConfig>\n"
                              "  <startFeatureSets><featureSet>1300</featureSet></startFeatureSets>\n"
                              "  <mode name=\"default\"><loginFeatureSets></loginFeatureSets></mode>\n"
                              "</StartupHandlerConfig>\n");
        ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources->path());
        authenticator =
            zarviktest::injectTestAuthenticator(factory(), kPresence, "alice", secret("pa55"), "PresenceServer");
        // The handler's one-minute window and its timers run on this clock, so they move only when
        // a test calls advance().
        system->setConfigRefetchTimeSource(time);
        handler = system->getConfigRefetchHandlerImpl();
        ASSERT_TRUE(handler);
        lifeCycle = system->getLifeCycle();
        profiles = system->getUserProfileManager();
        events = system->getEventManager();
        store = system->getSingleSignOnAuthenticationInfoStore();
        ASSERT_TRUE(store);
        // The name and password equal those given to the injected authenticator, and they are
        // stored for the same service id, so signIn() completes without a credentials prompt.
        profiles->updateCredentials("alice", secret("pa55"), CredentialsAuthorizationModeEnum::Password, kPresence,
                                    true);
    }
    void TearDown() override {
        // lifeCycle is null when SetUp returned early, hence the first test. The stop needs the
        // dispatcher pumped before SIGNEDOUT is reached, and its result is dropped so that the
        // rest of the teardown runs even if the wait times out.
        if (lifeCycle && lifeCycle->getState() == LifeCycleStateEnum::SIGNEDIN) {
            lifeCycle->Stop();
            (void)pumpUntil([&] { return lifeCycle->getState() == LifeCycleStateEnum::SIGNEDOUT; });
        }
        // The fixture lets go of its shared pointers to the services before the base class tears
        // down, so they no longer keep those objects alive.
        handler.reset();
        lifeCycle.reset();
        profiles.reset();
        events.reset();
        store.reset();
        draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
        NubraCasLookupSettings::useDefaults();
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
        RefetchTest::TearDown();
        // The lookup server goes last, so it still answers at its address while the base teardown
        // runs.
        cloud.reset();
    }

    static draxel::SecureString secret(const std::string& text) { return draxel::SecureString(text); }

    // Signs in through the life cycle and waits for it.
    void signIn() {
        // A new callback for each sign-in starts with an empty list, which matters to the test
        // that signs in several times. The member keeps it alive after this function returns.
        auto callback = std::make_shared<SignInCallback>();
        signInCallback = callback;
        lifeCycle->Start(callback);
        // The wait ends at the first report of whatever kind, so a sign-in that asks for something
        // fails at the comparison below at once rather than by a timeout.
        ASSERT_TRUE(pumpUntil([&] { return !callback->heard.empty(); }));
        ASSERT_EQ(Strings{"signedIn"}, callback->heard);
        ASSERT_EQ(LifeCycleStateEnum::SIGNEDIN, lifeCycle->getState());
    }
    // Queries for the domain's call-control record seen by the name server.
    std::size_t discoveries() const {
        // The file is read afresh on each call, and one that cannot be opened counts as 0. The
        // count runs from the start of the site and is never reset, so tests take it beforehand
        // and look at the growth.
        std::ifstream in(queryLog);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("query[SRV] _morvane-yelt._tcp.cc.lan") != std::string::npos) ++n;
        }
        return n;
    }
    // Waits for the handler's current refetch to end in its callback.
    [[nodiscard]] bool waitForRefetchOutcome(draxellogger::LogCapture& capture, std::size_t outcomes = 1) {
        // The end of a refetch is seen through its log line, so the capture must exist, at Info
        // level, before the refetch begins. The number is a total since the capture was made: with
        // one capture over two refetches, the second wait has to pass 2. A refetch that ends in a
        // sign-out never logs this line, so waiting for it here would time out.
        return pumpUntil([&] { return capture.count("OnDiscoveryFinished: ") >= outcomes; });
    }
    std::size_t eventsWithCode(std::uint32_t code) const {
        // Events pile up until something clears them, so the result covers all those still held
        // and not only the latest step's.
        std::size_t n = 0;
        for (const auto& event : *events->getEvents()) n += event->getCode() == code ? 1 : 0;
        return n;
    }
    std::shared_ptr<RecordingCallback> newCallback() {
        // The caller has to keep the returned pointer. The handler does not keep its callbacks
        // alive, and one that has expired is skipped when the labels are told.
        return std::make_shared<RecordingCallback>(factory()->getServicesDispatcher());
    }

    // The single sign-on entries of 2100 and 1001 with token reuse as given
    // (an entry without token reuse is left out).
    void serverReusesTokens(bool callControl, bool edge) {
        // Both entries go first, so nothing from an earlier row or call is left when only one of
        // them, or neither, is added back.
        store->removeSSOEnabledServiceById(kCallControl);
        store->removeSSOEnabledServiceById(kEdge);
        // The third argument is the token-reuse flag. The credential check test passes false there
        // to get single sign-on without reuse.
        if (callControl) store->addSSOEnabledServicesInfo(kCallControl, true, true, false, {"https://idp.cc.lan"});
        if (edge) store->addSSOEnabledServicesInfo(kEdge, true, true, false, {"https://idp.cc.lan"});
    }
    // The credentials of 2100 in that mode with that token-reuse flag.
    void callControlCredentials(CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode mode, bool tokenReuse) {
        profiles->updateCredentials("alice", secret("token"), mode, kCallControl, true);
        // The reuse flag belongs to the stored credentials of 2100, so it is set after the update
        // that puts those credentials in place.
        profiles->setCredentialsTokenReuse(kCallControl, tokenReuse);
    }
    // Runs one accepted refetch of `label` to its end (the window is moved
    // past first).
    void refetch(const std::string& label = "ClientInitiated") {
        // Events less than 60 seconds after the last accepted one are dropped, so 61 seconds
        // ensure that this one is taken.
        advance(61);
        // The capture is local, so the wait for one outcome cannot be satisfied by an earlier
        // refetch. Use this helper only where the credentials match the server: a mismatch signs
        // out without a discovery and the wait would fail.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        handler->onRefetchConfigEvent(label);
        EXPECT_TRUE(waitForRefetchOutcome(capture)) << label;
    }
    // The count covers the whole test, so tests with several rows subtract the value from before
    // the row.
    std::size_t signOuts() const { return ran(kSignOutTask); }

    std::string queryLog;
    std::unique_ptr<zarviktest::CloudLookupServer> cloud;
    std::unique_ptr<zarviktest::TempDir> resources;
    std::shared_ptr<zarviktest::TestAuthenticator> authenticator;
    std::shared_ptr<ConfigRefetchHandlerImpl> handler;
    std::shared_ptr<LifeCycle> lifeCycle;
    std::shared_ptr<UserProfileManager> profiles;
    std::shared_ptr<ServiceEventManager> events;
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store;
    std::shared_ptr<SignInCallback> signInCallback;
};

TEST_F(ConfigRefetchHandlerTest, AClientRequestWhileSignedInRunsARealDiscoveryAndTellsTheCallbacks) {
    EXPECT_EQ(handler, system->getConfigRefetchHandler()) << "built once";
    signIn();
    auto callback = newCallback();
    handler->RegisterConfigRefetchCallback(callback);
    // Signing in may already have caused queries for the same record, so the count is taken after
    // it and only the growth is checked.
    const std::size_t before = discoveries();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    handler->TriggerConfigRefetch();
    ASSERT_TRUE(waitForRefetchOutcome(capture));
    EXPECT_GT(discoveries(), before) << "the refetch asked the name server";
    EXPECT_EQ(Strings{"ClientInitiated"}, callback->labels);
    EXPECT_FALSE(callback->offDispatcher);
}

TEST_F(ConfigRefetchHandlerTest, OnlyValidLabelsWhileSignedInAndAMinuteApartAreProcessed) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    handler->TriggerConfigRefetch();
    pump();
    EXPECT_TRUE(capture.contains("IgnoreEvent 'ClientInitiated'. User is not logged in"));
    EXPECT_EQ("", handler->getLastEventLabel()) << "a dropped event is not recorded";

    signIn();
    const std::size_t before = discoveries();
    // Labels are matched with regard to case: the second one differs from the valid
    // LongRunningTimer in its capitals alone and is still refused.
    for (const char* label : {"Bogus", "longrunningtimer", ""}) {
        handler->onRefetchConfigEvent(label);
        // No pump is needed before this check. The test thread is the dispatcher thread, so the
        // handler judges the event inside the call.
        EXPECT_TRUE(capture.contains(std::string("IgnoreEvent '") + label + "'. Invalid event label")) << label;
    }
    pump();
    EXPECT_EQ("", handler->getLastEventLabel());

    // Accepted at 0 s, dropped at 59 s, accepted at 60 s: the dropped event
    // did not move the window.
    const struct {
        // Summed up, the steps fall at 0, 59, 60 and 119 seconds. The last one comes 119 seconds
        // after the first accepted event but only 59 after the second, so its drop shows that the
        // window restarts at each accepted event.
        std::int64_t after;  // seconds since the step before
        const char* label;
        bool processed;
    } steps[] = {{0, "ClientInitiated", true},
                 {59, "LoggedIn", false},
                 {1, "CredentialVerified", true},
                 {59, "ClientInitiated", false}};
    std::size_t outcomes = 0;
    for (const auto& step : steps) {
        advance(step.after);
        handler->onRefetchConfigEvent(step.label);
        if (step.processed) {
            // One capture serves all the steps, so the wait needs the running total: 1 for the
            // first accepted event and 2 for the second.
            ++outcomes;
            ASSERT_TRUE(waitForRefetchOutcome(capture, outcomes)) << step.label;
            EXPECT_EQ(step.label, handler->getLastEventLabel());
        } else {
            pump();
            EXPECT_TRUE(capture.contains(std::string("IgnoreEvent '") + step.label +
                                         "'. Too Soon since last event : last event '"))
                << step.label;
        }
    }
    EXPECT_EQ(2u, capture.count("OnDiscoveryFinished: "));
    // The comparison is exact, so a dropped event that still reached the name server would fail
    // it, as would an accepted one that asked twice.
    EXPECT_EQ(before + 2, discoveries()) << "one real discovery per accepted event";
}

TEST_F(ConfigRefetchHandlerTest, AnEventFromAnotherThreadIsProcessedOnTheDispatcher) {
    signIn();
    auto callback = newCallback();
    handler->RegisterConfigRefetchCallback(callback);
    advance(61);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    std::thread sender([&] { handler->onRefetchConfigEvent("ClientInitiated"); });
    // The test thread is the one that pumps, so a sender that waited for its event to be processed
    // would never return and this join would hang.
    sender.join();  // returns without the dispatcher turning
    EXPECT_EQ(0u, capture.count("Processing event: 'ClientInitiated'"));
    ASSERT_TRUE(waitForRefetchOutcome(capture));
    // The count of 1 shows that the call from the other thread was queued as a task of its own
    // under this name.
    EXPECT_EQ(1u, ran("ConfigRefetchHandlerImpl::onRefetchConfigEvent"));
    EXPECT_EQ(Strings{"ClientInitiated"}, callback->labels);
    EXPECT_FALSE(callback->offDispatcher);
}

TEST_F(ConfigRefetchHandlerTest, PasswordCredentialsWhileTheServerReusesTokensSignOutWithoutADiscovery) {
    signIn();
    callControlCredentials(CredentialsAuthorizationModeEnum::Password, false);
    // Together with the line above this makes the mismatch: password credentials for 2100 while
    // the server offers token reuse for it.
    serverReusesTokens(true, false);
    const std::size_t before = discoveries();
    advance(61);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    handler->TriggerConfigRefetch();
    EXPECT_EQ(0u, signOuts()) << "queued, not run inline";
    // Without this check the expectation below that fast login is off would also hold if it had
    // never been on.
    ASSERT_TRUE(system->getFastLoginEnabled()) << "the sign-in turned it on";
    pump();
    EXPECT_EQ(1u, signOuts());
    // The life cycle resets to the first sign-in: fast login off and a
    // sign-out event for the changed configuration.
    EXPECT_FALSE(system->getFastLoginEnabled());
    bool signOutEvent = false;
    for (const auto& event : *events->getEvents()) {
        signOutEvent = signOutEvent || (event->getCode() == 99 && event->getEventAction() == ActionTypeEnum::SignOut);
    }
    EXPECT_TRUE(signOutEvent);
    EXPECT_TRUE(capture.contains("The authenticator is password mode, but OAuth 2 authentication mode is detected"));
    // The credential check comes before the discovery and ends the refetch, so there is no outcome
    // to wait for, and a plain pump is enough to see everything.
    EXPECT_EQ(0u, capture.count("OnDiscoveryFinished: "));
    EXPECT_EQ(before, discoveries()) << "no query reached the name server";
    // The label is recorded on acceptance, before the credential check, so a refetch that ends in
    // a sign-out still counts as the last event.
    EXPECT_EQ("ClientInitiated", handler->getLastEventLabel()) << "the event was accepted";
}

// The credential check at each accepted event: mode and token reuse of the
// credentials of 2100 against the servers' capabilities.
TEST_F(ConfigRefetchHandlerTest, TheCredentialCheckSignsOutOnEveryMismatch) {
    using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;
    // Password credentials are signed out only when the server offers token reuse. OAuth_SSO
    // credentials are signed out when 2100 has no entry at all or when their reuse flag differs
    // from the server's. The Nubra_SSO row stays signed in although reuse is offered.
    const struct {
        Mode mode;
        bool credentialReuse;
        bool sso2100;    // single sign-on without token reuse
        bool reuse2100;  // token reuse
        bool signOut;
    } rows[] = {
        {CredentialsAuthorizationModeEnum::Password, false, false, false, false},
        {CredentialsAuthorizationModeEnum::Password, false, true, false, false},
        {CredentialsAuthorizationModeEnum::Password, false, false, true, true},
        {CredentialsAuthorizationModeEnum::OAuth_SSO, false, false, false, true},  // no server support
        {CredentialsAuthorizationModeEnum::OAuth_SSO, false, true, false, false},
        {CredentialsAuthorizationModeEnum::OAuth_SSO, true, true, false, true},  // reuse not offered
        {CredentialsAuthorizationModeEnum::OAuth_SSO, true, false, true, false},
        {CredentialsAuthorizationModeEnum::OAuth_SSO, false, false, true, true},  // reuse offered, not used
        {CredentialsAuthorizationModeEnum::Nubra_SSO, false, false, true, false},
    };
    // One sign-in serves all the rows. A row that triggers the sign-out task does not end the
    // signed-in state by itself, since the rows after it still need their events accepted.
    signIn();
    for (const auto& row : rows) {
        const int index = static_cast<int>(&row - rows);
        callControlCredentials(row.mode, row.credentialReuse);
        store->removeSSOEnabledServiceById(kCallControl);
        store->removeSSOEnabledServiceById(kEdge);
        // One entry covers both columns: either flag creates it and reuse2100 alone sets its reuse
        // flag. With both false 2100 has no entry, which is the row without server support.
        if (row.sso2100 || row.reuse2100) {
            store->addSSOEnabledServicesInfo(kCallControl, true, row.reuse2100, false, {"https://idp.cc.lan"});
        }
        const std::size_t before = signOuts();
        advance(61);
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        handler->TriggerConfigRefetch();
        pump();
        EXPECT_EQ(row.signOut ? 1u : 0u, signOuts() - before) << "row " << index;
        // Only these rows reach a discovery. Waiting in a sign-out row would time out, while
        // leaving this discovery unfinished would let its outcome fall into the next row.
        if (!row.signOut) {
            // The refetch went on to a discovery: let it end.
            EXPECT_TRUE(waitForRefetchOutcome(capture)) << "row " << index;
            // This second look comes after the discovery, when the capabilities are compared
            // again. The store was not touched in between, so that comparison must not sign out
            // either.
            EXPECT_EQ(0u, signOuts() - before) << "row " << index << ": nothing changed at the server";
        }
    }
}

TEST_F(ConfigRefetchHandlerTest, PrimaryCloudServiceIsNeverCheckedAndNeverSignedOut) {
    signIn();
    // These credentials and entries are a mismatch that signs out under another primary service,
    // so the zero counts below are due to the cloud service being primary.
    callControlCredentials(CredentialsAuthorizationModeEnum::Password, false);
    serverReusesTokens(true, true);
    profiles->setPrimaryCredentials(profiles->getCredentialsForAuthenticator(kCloud));
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    refetch();
    // This is the primary service as it was when the refetch began, although the site's discovery
    // itself answers 1200.
    EXPECT_EQ(kCloud, handler->getPrimaryServiceId());
    EXPECT_EQ(0u, signOuts()) << "no credential check";
    // The capability check after a refetch that answers the cloud service.
    handler->OnDiscoveryFinished(kCloud);
    pump();
    EXPECT_TRUE(capture.contains("Primary service is Nubra cloud, don't detect the OAuth change."));
    EXPECT_EQ(0u, signOuts());
}

// The capabilities remembered at the last check against those the store
// reports after the refetch.
TEST_F(ConfigRefetchHandlerTest, ACapabilityChangeAtTheServerSignsOutAfterTheRefetch) {
    // A sign-out is due when a service loses token reuse or when reuse appears where neither had
    // it. Gaining the second service while keeping the first is tolerated: 1001 alone to both
    // stays signed in, but 1001 alone to 2100 alone signs out, because 1001 lost it.
    const struct {
        bool old2100, old1001, new2100, new1001, signOut;
    } rows[] = {
        {false, false, false, false, false}, {false, false, true, false, true}, {false, false, false, true, true},
        {false, true, true, true, false},    {false, true, true, false, true},  {true, false, true, true, false},
        {true, false, false, true, true},    {true, true, true, true, false},   {true, true, true, false, true},
        {true, true, false, true, true},
    };
    signIn();
    for (const auto& row : rows) {
        const int index = static_cast<int>(&row - rows);
        // Credentials that match the old capabilities: the refetch goes on.
        const bool oldReuse = row.old2100 || row.old1001;
        callControlCredentials(
            oldReuse ? CredentialsAuthorizationModeEnum::OAuth_SSO : CredentialsAuthorizationModeEnum::Password,
            oldReuse);
        serverReusesTokens(row.old2100, row.old1001);
        const std::size_t before = signOuts();
        // This refetch makes the handler remember the old capabilities. The store also changed
        // since the previous row ended, yet no sign-out may come of that, so each row is judged
        // against its own old state.
        refetch();
        ASSERT_EQ(0u, signOuts() - before) << "row " << index << ": the old state matches";
        // The servers change; the next refetch's discovery reports the same
        // primary service.
        serverReusesTokens(row.new2100, row.new1001);
        // Calling the outcome directly leaves out a new event, whose credential check would meet
        // the changed store first and could sign out for another reason.
        handler->OnDiscoveryFinished(kPresence);
        pump();
        EXPECT_EQ(row.signOut ? 1u : 0u, signOuts() - before) << "row " << index;
    }
}

TEST_F(ConfigRefetchHandlerTest, TheSamePrimaryServiceReleasesTheSignOutEventsHeldSinceSigningIn) {
    signIn();
    // The handler held them back when the sign-in began.
    events->suppressSignOutEvent();
    refetch();
    EXPECT_EQ(kPresence, handler->getPrimaryServiceId());
    EXPECT_FALSE(events->isSignOutSuppressed());
    EXPECT_EQ(0u, eventsWithCode(100));
}

TEST_F(ConfigRefetchHandlerTest, ANewPrimaryServiceBecomesPrimaryWithAResetEventAndOnlyFullLabelsTellTheCallbacks) {
    signIn();
    auto callback = newCallback();
    handler->RegisterConfigRefetchCallback(callback);
    // Both labels run a discovery that changes the primary service, but only the first is told to
    // the callbacks. The empty list stands for a discovery-only label.
    const struct {
        const char* label;
        Strings told;
    } rows[] = {{"ClientInitiated", {"ClientInitiated"}}, {"IpInterfaceChanged", {}}};
    std::size_t resets = 0;
    for (const auto& row : rows) {
        callback->labels.clear();
        // The primary credentials are another service's when the refetch begins.
        profiles->setPrimaryCredentials(profiles->getCredentialsForAuthenticator(1000));
        refetch(row.label);
        // The handler reports the service that was primary when the refetch began, 1000, while the
        // stored primary credentials below have already moved on to 1200.
        EXPECT_EQ(1000u, handler->getPrimaryServiceId()) << row.label;
        auto primary = profiles->getPrimaryCredentials();
        ASSERT_TRUE(primary);
        EXPECT_EQ(kPresence, primary->getAuthenticatorId()) << row.label;
        ++resets;
        // Nothing clears the events between the rows, so the second row expects two of them, and
        // the loop below checks both.
        ASSERT_EQ(resets, eventsWithCode(100)) << row.label;
        for (const auto& event : *events->getEvents()) {
            if (event->getCode() != 100) continue;
            // The reset event names the service that was replaced and not the new one.
            EXPECT_EQ(1000u, event->getServiceId());
            EXPECT_EQ(4, static_cast<int>(event->getSeverity()));
            EXPECT_EQ(ActionTypeEnum::Reset, event->getEventAction());
            EXPECT_TRUE(event->getConnectionFailure());
        }
        EXPECT_EQ(row.told, callback->labels) << row.label;
    }
}

TEST_F(ConfigRefetchHandlerTest, FailedOutcomesAddTheirEventsAndReleaseHeldSignOutEvents) {
    signIn();
    auto failure = std::make_shared<ServiceEventVector>();
    // The code is 1005 and the service 1000, so the first row can recognise this event once the
    // handler has passed it on.
    failure->push_back(std::make_shared<ServiceEventImpl>(factory(), 1005, 1000,
                                                          static_cast<ServiceEventImpl::Severity>(3), true, true));
    const struct {
        const char* outcome;
        std::function<void()> call;
        std::uint32_t code;  // the event added, 0 for none
        bool releases;
    } rows[] = {
        {"failed", [&] { handler->OnDiscoveryFailed(failure); }, 1005, true},
        {"credentials", [&] { handler->OnCredentialsRequired(kCallControl); }, 1002, true},
        {"authentication", [&] { handler->OnAuthenticationFailed(failure, kCallControl); }, 0, true},
        {"email", [&] { handler->OnEmailAddressRequired(); }, 0, false},
    };
    for (const auto& row : rows) {
        events->clearEvents();
        // The suppression is set again for each row, because the row before may have released it.
        events->suppressSignOutEvent();
        row.call();
        pump();
        EXPECT_EQ(row.releases, !events->isSignOutSuppressed()) << row.outcome;
        if (row.code == 0) {
            // The authentication row is given the failure event as well, so an empty list shows
            // that the handler did not pass it on.
            EXPECT_TRUE(events->getEvents()->empty()) << row.outcome << ": nothing forwarded";
            continue;
        }
        ASSERT_EQ(1u, eventsWithCode(row.code)) << row.outcome;
        if (row.code == 1002) {
            const auto& event = events->getEvents()->front();
            EXPECT_EQ(1000u, event->getServiceId());
            EXPECT_EQ(3, static_cast<int>(event->getSeverity()));
            EXPECT_TRUE(event->getConnectionFailure());
        }
    }
    // The last row keeps the suppression in place, so it is lifted here before TearDown signs out.
    events->unsuppressSignOutEvent();
}

TEST_F(ConfigRefetchHandlerTest, AnAuthenticationFailureRefetchesOnceThatCredentialIsVerifiedAgain) {
    signIn();
    auto callback = newCallback();
    handler->RegisterConfigRefetchCallback(callback);
    // The id names the credential to listen for. The empty vector carries no events, as the
    // handler adds none for this outcome.
    handler->OnAuthenticationFailed(std::make_shared<ServiceEventVector>(), kPresence);
    pump();
    // The time is moved before the credential changes, so a missing refetch cannot be put down to
    // the one-minute window.
    advance(61);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    profiles->verifyCredentials(kPresence, false);
    pump();
    EXPECT_EQ(0u, capture.count("Processing event: 'CredentialVerified'")) << "not verified yet";
    profiles->verifyCredentials(kPresence, true);
    ASSERT_TRUE(waitForRefetchOutcome(capture));
    EXPECT_EQ(Strings{"CredentialVerified"}, callback->labels);
    // The full refetch stopped the listening.
    advance(61);
    // Going to false and back to true gives a fresh verification outside the window. It would be
    // processed if the handler were still listening, so the count staying at 1 shows that it is
    // not.
    profiles->verifyCredentials(kPresence, false);
    profiles->verifyCredentials(kPresence, true);
    pump();
    EXPECT_EQ(1u, capture.count("Processing event: 'CredentialVerified'"));
}

TEST_F(ConfigRefetchHandlerTest, CallbacksAreHeldOnceInOrderAndExpiredOnesGoAfterAFire) {
    signIn();
    Strings journal;
    struct Named : ConfigRefetchCallback {
        Named(std::string n, Strings& j) : name(std::move(n)), journal(j) {}
        void OnConfigRefetchEvent(std::string) override { journal.push_back(name); }
        std::string name;
        // All the callbacks write into one shared list, which is what makes their order visible.
        Strings& journal;
    };
    auto a = std::make_shared<Named>("a", journal);
    auto b = std::make_shared<Named>("b", journal);
    auto gone = std::make_shared<Named>("gone", journal);
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    handler->RegisterConfigRefetchCallback(nullptr);
    EXPECT_TRUE(capture.contains("Requested the registration of an empty ConfigRefetchCallback pointer"));
    handler->RegisterConfigRefetchCallback(a);
    handler->RegisterConfigRefetchCallback(gone);
    handler->RegisterConfigRefetchCallback(b);
    handler->RegisterConfigRefetchCallback(a);
    // The entries go from a, gone, b to gone, b, a: registering a again moves it instead of adding
    // a fourth.
    EXPECT_EQ(3u, handler->callbackEntryCount());
    gone.reset();
    refetch();
    EXPECT_EQ((Strings{"b", "a"}), journal) << "a moved to the end; the expired one is skipped";
    // Expiry alone removes nothing. The entry of gone is still held until a fire walks over the
    // list and drops it, leaving 2.
    EXPECT_EQ(2u, handler->callbackEntryCount()) << "and removed after the fire";
    handler->UnregisterConfigRefetchCallback(b);
    journal.clear();
    refetch();
    EXPECT_EQ(Strings{"a"}, journal);

    // The commands belong to the dispatcher thread.
    std::thread other([&] { EXPECT_ANY_THROW(handler->RegisterConfigRefetchCallback(b)); });
    other.join();
}

TEST_F(ConfigRefetchHandlerTest, ALongRunningTimerRefetchDoesNotReArmItAgainButAClientRequestDoes) {
    signIn();
    // The capture begins after the sign-in, so the line for the timer armed there is not in it and
    // the zero below counts the refetch alone.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // The timer armed at the sign-in fires within 9 hours.
    advance(9 * 3600 + 1);
    ASSERT_TRUE(waitForRefetchOutcome(capture));
    EXPECT_EQ("LongRunningTimer", handler->getLastEventLabel());
    // The timer's own re-arm logs a different text from a start by the handler, so the two counts
    // do not overlap.
    EXPECT_EQ(1u, capture.count("timer fired, setting another LongRunningTimer for ")) << "its own re-arm only";
    EXPECT_EQ(0u, capture.count("Setting LongRunningTimer for "));
    // The outer capture goes on recording while the helper's own capture is alive, so the
    // handler's new start is counted in it.
    refetch("ClientInitiated");
    EXPECT_EQ(1u, capture.count("Setting LongRunningTimer for ")) << "started again after a full refetch";
}

TEST_F(ConfigRefetchHandlerTest, TheLoggedInProducerFiresOneToFiveMinutesAfterSigningInOnlyWithFastLogin) {
    // In both orders: the sign-out stops the producer, so a sign-in without
    // fast login after one with it arms nothing.
    const std::vector<bool> rounds = {false, true, true, false, false};
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        const bool fastLogin = rounds[round];
        SCOPED_TRACE("round " + std::to_string(round) + (fastLogin ? ": fast login" : ": no fast login"));
        // This must come before each sign-in and cannot be left to the round before, because
        // signing in turns fast login on.
        system->setFastLoginEnabled(fastLogin);
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        signIn();
        EXPECT_EQ(fastLogin ? 1u : 0u, capture.count("LoggedInRefetchConfigEventProducer started"));
        // Armed at SIGNEDIN by a started producer only (no expiry needed to see it).
        EXPECT_EQ(fastLogin ? 1u : 0u, capture.count("setting a background timer firing in"));
        // This stops one second short of the earliest moment the producer may fire.
        advance(59);
        pump();
        EXPECT_EQ(0u, capture.count("Processing event: 'LoggedIn'")) << "not before a minute";
        // This adds 242 seconds to the 59, which makes 301 since the sign-in, one second past the
        // latest moment the timer may fire.
        advance(5 * 60 - 59 + 1);
        if (fastLogin) {
            ASSERT_TRUE(waitForRefetchOutcome(capture));
            EXPECT_EQ("LoggedIn", handler->getLastEventLabel());
        } else {
            pump();
            EXPECT_EQ(0u, capture.count("Processing event: 'LoggedIn'"));
        }
        lifeCycle->Stop();
        ASSERT_TRUE(pumpUntil([&] { return lifeCycle->getState() == LifeCycleStateEnum::SIGNEDOUT; }));
        EXPECT_FALSE(handler->isStarted());
        // An hour between the rounds would bring out a timer left armed by the stopped producer,
        // and it keeps the next round's event clear of the one-minute window.
        advance(3600);
    }
}

TEST_F(ConfigRefetchHandlerTest, EachNetworkLabelRunsADiscoveryOnlyRefetch) {
    signIn();
    auto callback = newCallback();
    handler->RegisterConfigRefetchCallback(callback);
    // The reporter is created on its own and never handed to the system, so its hint has to reach
    // the handler through the network utilities.
    auto reporter = draxel::netutils::NetUtilsFactory().createNetworkEventReporter();
    const struct {
        const char* label;
        std::function<void()> report;
    } rows[] = {
        {"IpInterfaceChanged", [&] { system->NotifyIpInterfaceChangedEvent(); }},
        {"hintNetworkInterfaceMightHaveDropped", [&] { reporter->hintNetworkInterfaceMightHaveDropped("test"); }},
    };
    for (const auto& row : rows) {
        advance(61);
        const std::size_t before = discoveries();
        // Each row has its own capture, so the messages checked below come from that row's
        // refetch.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        row.report();
        ASSERT_TRUE(waitForRefetchOutcome(capture)) << row.label;
        EXPECT_EQ(row.label, handler->getLastEventLabel());
        EXPECT_GT(discoveries(), before) << row.label;
        EXPECT_TRUE(capture.contains("isDiscoveryOnlyEvent, not notifying external consumers")) << row.label;
        // A discovery-only refetch leaves the long-running timer as it is, unlike a full one,
        // which starts it again.
        EXPECT_EQ(0u, capture.count("Setting LongRunningTimer for ")) << row.label;
    }
    EXPECT_TRUE(callback->labels.empty());
}

// A consumer that asks the producer, from the timer's thread, whether the
// user is signed in, as the handler's checks do.
class AskingConsumer : public DraxelUnified::RefetchConfigEventConsumer {
public:
    void onRefetchConfigEvent(const std::string& label) override {
        // The producer is asked before the mutex is taken, so the lock is never held during a call
        // into it.
        const bool signedIn = producer.lock() && producer.lock()->isSignedInLifeCycleState();
        draxel::ScopedLock lock(mutex);
        heard.push_back(label + (signedIn ? " signed in" : " not signed in"));
    }
    Strings snapshot() {
        // The timer's thread adds to the list while the test thread polls it, so the poll gets a
        // copy made under the lock.
        draxel::ScopedLock lock(mutex);
        return heard;
    }
    // The pointer is weak because the consumer outlives the test's own reference to the producer.
    // A shared one would keep the producer alive and the wait for its end could never succeed.
    std::weak_ptr<LoggedInRefetchConfigEventProducer> producer;
    draxel::Mutex mutex;
    Strings heard;
};

TEST_F(ConfigRefetchHandlerTest, AProducerFiringAfterTheDispatcherStoppedNeitherHangsNorBlocksItsEnd) {
    signIn();
    auto producer = LoggedInRefetchConfigEventProducer::build(
        factory(), std::make_shared<draxel::common::BackgroundTimer>(time), time);
    ASSERT_TRUE(producer);
    auto consumer = std::make_shared<AskingConsumer>();
    consumer->producer = producer;
    ASSERT_TRUE(producer->start(consumer));
    ASSERT_TRUE(producer->isTimerSet()) << "signed in: armed at once";
    // The host stops pumping; the timer fires on the shared pool.
    advance(5 * 60 + 1);
    // This wait does not pump, unlike pumpUntil, so an answer that needed the dispatcher would
    // never come and the wait would run out.
    EXPECT_TRUE(zarviktest::waitFor([&] { return !consumer->snapshot().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(Strings{"LoggedIn signed in"}, consumer->snapshot()) << "answered from the state heard";
    // Off the dispatcher, with no life cycle known, the answer is no.
    auto stranger = LoggedInRefetchConfigEventProducer::build(
        factory(), std::make_shared<draxel::common::BackgroundTimer>(time), time);
    // It starts as true, so the false expected below can only have been written by the other
    // thread.
    bool strangerSignedIn = true;
    // This producer was never started, so it has heard of no life cycle state, and the question
    // comes from a thread other than the dispatcher's.
    std::thread asker([&] { strangerSignedIn = stranger->isSignedInLifeCycleState(); });
    asker.join();
    EXPECT_FALSE(strangerSignedIn);
    std::weak_ptr<LoggedInRefetchConfigEventProducer> weak = producer;
    producer.reset();
    stranger.reset();
    // The pool thread may still hold a reference for a moment after the fire, since the consumer
    // locks its weak pointer there, so the end is awaited and not checked at once.
    EXPECT_TRUE(zarviktest::waitFor([&] { return weak.expired(); }, std::chrono::seconds(30)));
}

}  // namespace
