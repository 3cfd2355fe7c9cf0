// The start-up handler against the real system service (feature-set
// registry, authentication handler), the real configuration feature set
// 1300 and "StartupHandlerConfig.xml" files written into the resources
// directory; the services dispatcher is pumped by the test thread.

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>

#include "FeatureSetTestSupport.h"
#include "GlobalEdgeStateTestAccess.h"
#include "NullGlobalEdgeState.h"
#include "StartupHandlerImpl.h"
#include "configservice/ConfigAdapter.h"
#include "configservice/ConfigFeatureSet.h"
#include "locationdiscovery/DiscoverySession.h"
#include "servicesframework/Authenticator.h"

using namespace DraxelUnified;
using namespace featuretest;
using Set = TestFeatureSets::Set;

namespace {

// The numbers also appear as literals in the configuration texts below, so a change here has to be
// made there too.
constexpr std::uint32_t kStartSet = 3001, kPhoneSet = 3002, kDefaultSet = 3003;
constexpr std::uint32_t kAuthenticator = 1900;

std::string configPath() { return ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/StartupHandlerConfig.xml"; }

// Replaces the whole file. `body` holds only the children of the root element; an empty one still
// gives a well-formed file.
void writeConfig(const std::string& body) {
    zarviktest::writeFile(configPath(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StartupHandlerConfig>\n" + body +
                                            "</StartupHandlerConfig>\n");
}

// The deployment file of most cases: the configuration feature set and a
// test set start with the system; two product modes.
const char kStandardConfig[] =
    "  <startFeatureSets><featureSet>1300</featureSet><featureSet>0</featureSet>"
    "<featureSet>3001</featureSet></startFeatureSets>\n"
    "  <mode name=\"phone_mode\"><loginFeatureSets><featureSet>3002</featureSet></loginFeatureSets>"
    "<primaryConfigStores><store> TftpConfigStore </store></primaryConfigStores></mode>\n"
    "  <mode name=\"Tablet_Mode\"><loginFeatureSets><featureSet>3003</featureSet></loginFeatureSets></mode>\n";

// Appended to the standard file by cases that need a mode for users without a product mode. The id
// 0 in its list must not stop the login.
const char kDefaultMode[] =
    "  <mode name=\"default\"><loginFeatureSets><featureSet>3003</featureSet><featureSet>0</featureSet>"
    "</loginFeatureSets><primaryConfigStores><store>PresenceConfigStore</store></primaryConfigStores></mode>\n";

// Keeps every answer in order, so that a second answer to one operation can be seen. Only the two
// failure callbacks carry events; the others leave `codes` empty.
class RecordingStartup : public StartupHandlerCallback {
public:
    void OnSystemStarted() override { heard.push_back({"started", {}}); }
    void OnSystemStopped() override { heard.push_back({"stopped", {}}); }
    void OnSystemLoggedIn() override { heard.push_back({"loggedIn", {}}); }
    void OnSystemLoggedOut() override { heard.push_back({"loggedOut", {}}); }
    void OnSystemStartFailed(ServiceEventVectorPtr events) override { heard.push_back({"startFailed", codes(events)}); }
    void OnSystemLoginFailed(ServiceEventVectorPtr events) override { heard.push_back({"loginFailed", codes(events)}); }

    struct Call {
        std::string what;
        std::vector<std::uint32_t> codes;
    };
    std::vector<Call> heard;
};

// Counts its calls (on the background dispatcher); fails on request.
class TestAuthenticator : public Authenticator {
public:
    explicit TestAuthenticator(std::shared_ptr<UnifiedFactory> factory) : factory_(std::move(factory)) {}
    // An empty vector means success. With `fail` set, the result holds one event whose code 1002
    // is expected again in the login's failure answer.
    ServiceEventVectorPtr Authenticate() override {
        ++authenticated;
        auto events = std::make_shared<ServiceEventVector>();
        if (fail) {
            events->push_back(std::make_shared<ServiceEventImpl>(
                factory_, 1002, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true));
        }
        return events;
    }
    ServiceEventVectorPtr AuthenticatorCleanup() override {
        ++cleanedUp;
        return std::make_shared<ServiceEventVector>();
    }
    std::vector<AuthenticatorKeyInfo> GetAuthenticatorKeys() override { return {}; }

    // Atomic because the background dispatcher changes the counters while the test thread reads
    // them and sets `fail`.
    std::atomic<int> authenticated{0};
    std::atomic<int> cleanedUp{0};
    std::atomic<bool> fail{false};

private:
    std::shared_ptr<UnifiedFactory> factory_;
};

// Stands in for the global edge state and records that a logout ended the session, and on which
// thread.
class RecordingEdgeState : public NullGlobalEdgeState {
public:
    TerminateEdgeSessionResult::Result terminateEdgeSession() override {
        // Stored before the counter goes up, so a test that sees `terminated` at 1 can already
        // read the right thread.
        thread = pthread_self();
        ++terminated;
        // Reports that the edge could not be reached; the logout is expected to complete all the
        // same.
        return TerminateEdgeSessionResult::EDGE_CONNECTIVITY_UNAVAILABLE;
    }
    std::atomic<int> terminated{0};
    std::atomic<pthread_t> thread{};
};

class SessionObserver : public DiscoverySessionObserver {
public:
    void onSessionReset() override { ++resets; }
    int resets = 0;
};

class StartupHandlerTest : public FeatureSetFixture {
protected:
    // The base fixture goes first because it provides the factory and the registry used here. The
    // handler is created directly, apart from the one the system service owns, and shares the
    // factory and this session with the test.
    void SetUp() override {
        FeatureSetFixture::SetUp();
        // Three sets with default settings; a test that needs a failing one defines it again
        // before the start.
        defineSets({{kStartSet, Set{}}, {kPhoneSet, Set{}}, {kDefaultSet, Set{}}});
        authenticator = std::make_shared<TestAuthenticator>(factory);
        factory->setAuthenticator(kAuthenticator, "TESTAUTH", "Test", authenticator);
        session = std::make_shared<DiscoverySession>(nullptr);
        sessionObserver = std::make_shared<SessionObserver>();
        session->registerObserver(sessionObserver);
        handler = std::make_shared<StartupHandlerImpl>(factory, session);
    }
    void TearDown() override {
        // The edge state is global to the process, so an installed one would otherwise reach the
        // next test.
        draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
        FeatureSetFixture::TearDown();
    }

    // Runs `operation` with a new callback and waits for its one answer.
    RecordingStartup::Call run(const std::function<void(std::shared_ptr<RecordingStartup>)>& operation) {
        auto callback = std::make_shared<RecordingStartup>();
        operation(callback);
        // Checked before the first pump: an operation has to answer through the dispatcher and not
        // from inside its own call, even when it is refused.
        EXPECT_TRUE(callback->heard.empty()) << "answered before the dispatcher turned";
        EXPECT_TRUE(pumpUntil([&] { return !callback->heard.empty(); }));
        // Lets the remaining tasks run, so that a second answer would be counted below.
        flush();
        EXPECT_EQ(callback->heard.size(), 1u);
        return callback->heard.empty() ? RecordingStartup::Call{} : callback->heard.front();
    }
    RecordingStartup::Call start() {
        return run([&](auto callback) { handler->Start(callback); });
    }
    // Sets the mode through the adapter's in-memory values. A failed assertion leaves only this
    // function and not the calling test, although the test is still marked as failed.
    void setProductMode(const std::wstring& mode) {
        auto config = std::dynamic_pointer_cast<ConfigAdapter>(factory->getFeatureSet<ConfigFeatureSet>());
        ASSERT_TRUE(config);
        ASSERT_TRUE(config->setInMemoryConfig(L"ProductMode", mode));
    }

    std::shared_ptr<TestAuthenticator> authenticator;
    std::shared_ptr<DiscoverySession> session;
    std::shared_ptr<SessionObserver> sessionObserver;
    std::shared_ptr<StartupHandlerImpl> handler;
};

}  // namespace

TEST_F(StartupHandlerTest, StartReadsTheFileAndStartsItsFeatureSets) {
    ASSERT_TRUE(service->getStartupHandler());
    writeConfig(kStandardConfig);
    EXPECT_EQ(start().what, "started");
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STARTED);
    // The id 0 between the two in the file is dropped, and the order of the file is kept.
    EXPECT_EQ(*handler->getStartFeatureSets(), Ids({1300, kStartSet}));
    EXPECT_TRUE(factory->IsFeatureSetStarted(1300));
    EXPECT_TRUE(provider->isStarted(kStartSet));

    // A second start is refused on a later turn, through its own callback.
    auto refused = run([&](auto callback) { handler->Start(callback); });
    EXPECT_EQ(refused.what, "startFailed");
    EXPECT_EQ(refused.codes, std::vector<std::uint32_t>({7}));
    // The refusal must not disturb the running system: the state stays STARTED.
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STARTED);

    // The file is read once: a change waits for ResetConfig().
    writeConfig("<startFeatureSets><featureSet>3003</featureSet></startFeatureSets>");
    EXPECT_EQ(run([&](auto callback) { handler->Stop(callback); }).what, "stopped");
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STOPPED);
    EXPECT_FALSE(provider->isStarted(kStartSet));
    EXPECT_FALSE(factory->IsFeatureSetStarted(1300));
    // Starts from the remembered list: 3001 runs again, while 3003, the only id now in the file,
    // does not.
    EXPECT_EQ(start().what, "started");
    EXPECT_TRUE(provider->isStarted(kStartSet));
    EXPECT_FALSE(provider->isStarted(kDefaultSet));
}

TEST_F(StartupHandlerTest, UnreadableFileRefusesTheStartAndLeavesTheHandlerStopped) {
    // The null entry stands for a missing file and the empty string for a file with no content;
    // both have to give the same answer as broken XML.
    const char* const malformed[] = {
        nullptr,                                                     // no file
        "",                                                          // empty file
        "<StartupHandlerConfig><startFeatureSets><featureSet>3001",  // cut short
        "<a><b></a></b>",                                            // badly nested
        "<?xml version=\"1.0\"?><!-- only a comment -->",            // no root element
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text ? text : "(no file)");
        // Removes the file of the previous row, so the null row really finds none.
        std::remove(configPath().c_str());
        if (text != nullptr) {
            zarviktest::writeFile(configPath(), text);
        }
        auto answer = start();
        EXPECT_EQ(answer.what, "startFailed");
        // Code 6 is the answer for an unreadable file, distinct from the 7 given for an operation
        // in the wrong state.
        EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({6}));
        EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STOPPED);
        // The getters have to cope with the unreadable file too, answering with an empty list and
        // 0.
        EXPECT_TRUE(handler->GetSelectableAuthenticators()->empty());
        EXPECT_EQ(handler->GetCredentialSyncDefault(1800), 0u);
    }
    // None of the refused starts touched a test feature set.
    EXPECT_TRUE(provider->journal().empty());

    // The next start reads the file again; no start feature sets is fine.
    writeConfig("");
    EXPECT_EQ(start().what, "started");
}

TEST_F(StartupHandlerTest, WrongStateOperationsAnswerWithCodeSeven) {
    writeConfig(kStandardConfig);
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<RecordingStartup>)> operation;
        const char* answer;
    };
    // There is no callback of their own for a refused stop or logout: both answer through
    // startFailed, and the two logins through loginFailed.
    const Case stopped[] = {
        {"stop", [&](auto callback) { handler->Stop(callback); }, "startFailed"},
        {"login", [&](auto callback) { handler->Login(kAuthenticator, callback); }, "loginFailed"},
        {"fast login", [&](auto callback) { handler->FastLogin(kAuthenticator, callback); }, "loginFailed"},
        {"logout", [&](auto callback) { handler->Logout(callback); }, "startFailed"},
    };
    for (const Case& c : stopped) {
        SCOPED_TRACE(c.name);
        auto answer = run(c.operation);
        EXPECT_EQ(answer.what, c.answer);
        EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({7}));
        EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STOPPED);
    }
    EXPECT_EQ(start().what, "started");
    // Being started is not enough for a logout, as nobody is logged in yet.
    auto logout = run([&](auto callback) { handler->Logout(callback); });
    EXPECT_EQ(logout.codes, std::vector<std::uint32_t>({7}));
    // Both refused logins named this authenticator, yet it was not asked.
    EXPECT_EQ(authenticator->authenticated, 0);
}

TEST_F(StartupHandlerTest, ProductModeChoosesTheLoginFeatureSetsAndStores) {
    struct Case {
        const char* name;
        const wchar_t* productMode;  // null: not set
        bool defaultMode;
        std::string expectedMode;
        std::uint32_t startedSet;  // 0: none
        std::vector<std::string> stores;
    };
    // "Phone_Mode" is lower-cased and finds phone_mode, whose store name arrives without its
    // surrounding blanks. "Tablet_Mode" becomes tablet_mode, but the name in the file keeps its
    // capitals, so nothing matches: no login set starts and the stores stay as they were. With no
    // product mode, "default" is looked up, which finds something only if the file has that mode.
    const Case cases[] = {
        {"lower-cased", L"Phone_Mode", false, "phone_mode", kPhoneSet, {"TftpConfigStore"}},
        {"written in capitals in the file", L"Tablet_Mode", false, "tablet_mode", 0, {"before"}},
        {"none, default mode", nullptr, true, "default", kDefaultSet, {"PresenceConfigStore"}},
        {"none, no default mode", nullptr, false, "default", 0, {"before"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each row a fresh handler, registry and authenticator inside one test; the count of
        // exactly one authentication below depends on it. SetUp() comes second because GoogleTest
        // runs TearDown() once more at the end.
        TearDown();
        SetUp();
        writeConfig(std::string(kStandardConfig) + (c.defaultMode ? kDefaultMode : ""));
        ASSERT_EQ(start().what, "started");
        if (c.productMode != nullptr) {
            setProductMode(c.productMode);
        }
        // A marker set before the login: if it is still there afterwards, the login left the
        // stores alone.
        service->setPrimaryConfigStores(std::make_shared<std::vector<std::string>>(1, "before"));

        EXPECT_EQ(run([&](auto callback) { handler->Login(kAuthenticator, callback); }).what, "loggedIn");
        EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::LOGGED_IN);
        EXPECT_EQ(handler->GetProductMode(), c.expectedMode);
        EXPECT_EQ(handler->GetLoginAuthenticator(), kAuthenticator);
        EXPECT_EQ(authenticator->authenticated, 1);
        EXPECT_EQ(provider->isStarted(kPhoneSet), c.startedSet == kPhoneSet);
        EXPECT_EQ(provider->isStarted(kDefaultSet), c.startedSet == kDefaultSet);
        EXPECT_EQ(*service->getPrimaryConfigStores(), c.stores);
    }
}

TEST_F(StartupHandlerTest, FastLoginSkipsTheAuthenticationHandler) {
    writeConfig(kStandardConfig);
    ASSERT_EQ(start().what, "started");
    setProductMode(L"phone_mode");
    // The login skips authentication but does the rest: the authenticator's id is remembered and
    // the feature sets of the mode are started.
    EXPECT_EQ(run([&](auto callback) { handler->FastLogin(kAuthenticator, callback); }).what, "loggedIn");
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::LOGGED_IN);
    EXPECT_EQ(handler->GetLoginAuthenticator(), kAuthenticator);
    EXPECT_EQ(authenticator->authenticated, 0);
    EXPECT_TRUE(provider->isStarted(kPhoneSet));
}

TEST_F(StartupHandlerTest, FailedAuthenticationReturnsToStartedWithItsEvents) {
    writeConfig(kStandardConfig);
    ASSERT_EQ(start().what, "started");
    authenticator->fail = true;
    auto answer = run([&](auto callback) { handler->Login(kAuthenticator, callback); });
    EXPECT_EQ(answer.what, "loginFailed");
    // The code of the authenticator's own event reaches the callback, not a general login code.
    EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({1002}));
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STARTED);
    // The mode is not kept after a failed login, so the handler looks the same as before the
    // attempt.
    EXPECT_TRUE(handler->GetProductMode().empty());
    EXPECT_FALSE(provider->isStarted(kPhoneSet));
}

TEST_F(StartupHandlerTest, LogoutCleansUpAndEndsTheEdgeSessionOnThePool) {
    auto edge = std::make_shared<RecordingEdgeState>();
    // Installed before the logout, which is the operation that ends the edge session.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(edge);
    writeConfig(kStandardConfig);
    ASSERT_EQ(start().what, "started");
    setProductMode(L"phone_mode");
    ASSERT_EQ(run([&](auto callback) { handler->Login(kAuthenticator, callback); }).what, "loggedIn");
    ASSERT_TRUE(provider->isStarted(kPhoneSet));

    EXPECT_EQ(run([&](auto callback) { handler->Logout(callback); }).what, "loggedOut");
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STARTED);
    // Only the set started by the login is stopped; the one started with the system keeps running.
    // The checks below show that the mode, the authenticator and the stores are cleared as well.
    EXPECT_FALSE(provider->isStarted(kPhoneSet));
    EXPECT_TRUE(provider->isStarted(kStartSet));
    EXPECT_EQ(authenticator->cleanedUp, 1);
    EXPECT_EQ(sessionObserver->resets, 1);
    EXPECT_TRUE(service->getPrimaryConfigStores()->empty());
    EXPECT_TRUE(handler->GetProductMode().empty());
    EXPECT_EQ(handler->GetLoginAuthenticator(), 0u);
    // The session is ended on a background thread, so this may still be pending when "loggedOut"
    // has already arrived.
    ASSERT_TRUE(zarviktest::waitFor([&] { return edge->terminated == 1; }));
    EXPECT_FALSE(pthread_equal(edge->thread.load(), pthread_self()));

    // Without an edge subsystem the logout still completes.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
    // Also shows that the handler can log in again after a logout.
    ASSERT_EQ(run([&](auto callback) { handler->FastLogin(kAuthenticator, callback); }).what, "loggedIn");
    EXPECT_EQ(run([&](auto callback) { handler->Logout(callback); }).what, "loggedOut");
    EXPECT_EQ(sessionObserver->resets, 2);
    // Still 1, as the recording state was removed before the second logout, whereas the discovery
    // session was reset both times.
    EXPECT_EQ(edge->terminated, 1);
}

// Nothing is started here: the first getter has to read the file by itself.
TEST_F(StartupHandlerTest, SelectableAuthenticatorsAndSyncDefaults) {
    writeConfig(
        "  <selectableAuthenticators><authenticator> 1000 </authenticator><authenticator>quandel</authenticator>"
        "<authenticator>nosuch</authenticator><authenticator/><authenticator><![CDATA[TESTAUTH]]></authenticator>"
        "</selectableAuthenticators>\n"
        "  <credentialSyncDefaults><default auth=\"1800\" sync=\"1000\"/><default auth=\"QUANDEL\" sync=\"1001\"/>"
        "<default auth=\"EDGE\" sync=\" KELVO90 \"/><default auth=\"TESTAUTH\" sync=\"\"/>"
        "<default auth=\"1801\" sync=\"nosuch\"/></credentialSyncDefaults>\n");
    // " 1000 " is trimmed and used as an id, "quandel" matches its name in any case and gives
    // 1800, and the CDATA text resolves to 1900. The unknown name and the empty element are
    // dropped.
    EXPECT_EQ(*handler->GetSelectableAuthenticators(), Ids({1000, 1800, kAuthenticator}));
    struct Case {
        std::uint32_t authenticator;
        std::uint32_t expected;
    };
    // For 1800 there are two entries, one under the number giving 1000 and one under the name
    // giving 1001, and the number is preferred. For 1001 only the entry under the name exists, and
    // its value is trimmed and resolved to 1000.
    for (const Case& c : {Case{1800, 1000},         // the entry under the id wins
                          Case{1001, 1000},         // by name, resolved by name
                          Case{kAuthenticator, 0},  // empty value
                          Case{1801, 0},            // unknown name
                          Case{1000, 0}}) {         // no entry
        EXPECT_EQ(handler->GetCredentialSyncDefault(c.authenticator), c.expected) << c.authenticator;
    }
}

TEST_F(StartupHandlerTest, FailingStartFeatureSetReturnsToStoppedWithTheRegistryEvents) {
    Set failing;
    failing.startFailure = TestFeatureSets::Failure::Throws;
    // Replaces the definition from SetUp() before the start, so that 3001 throws when its turn
    // comes.
    defineSets({{kStartSet, failing}});
    writeConfig(kStandardConfig);
    auto answer = start();
    EXPECT_EQ(answer.what, "startFailed");
    EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({2}));
    EXPECT_EQ(handler->getCurrentState(), StartupStateEnum::STOPPED);
    // Feature set 1300 stands before the failing one in the file, so it must not be left running
    // when the start fails.
    EXPECT_FALSE(factory->IsFeatureSetStarted(1300));
}

TEST_F(StartupHandlerTest, DeploymentFileReaderRules) {
    // The name of the root does not matter, and an unknown element is skipped with its content, so
    // 9 is missing. " 12abc" reads as 12 and "x" is dropped. A second startFeatureSets adds to the
    // first, whereas a second mode "m" replaces the first and leaves only 6. Mode names keep their
    // blanks, and `Mode` with a capital is ignored, which leaves two modes.
    ASSERT_TRUE(handler->loadTestConfigFromXML(
        "<anyRoot><!-- note --><unknown><featureSet>9</featureSet></unknown>"
        "<startFeatureSets><featureSet> 12abc</featureSet><featureSet>x</featureSet></startFeatureSets>"
        "<startFeatureSets><featureSet>13</featureSet></startFeatureSets>"
        "<mode name=\"m\"><loginFeatureSets><featureSet>0</featureSet><featureSet>5</featureSet></loginFeatureSets>"
        "</mode><mode name=\"m\"><loginFeatureSets><featureSet>6</featureSet></loginFeatureSets></mode>"
        "<mode name=\" Spaced \"/><Mode name=\"other\"/></anyRoot>"));
    EXPECT_EQ(*handler->getStartFeatureSets(), Ids({12, 13}));
    const auto& modes = handler->getProductModes();
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(*modes.at("m").loginFeatureSets, Ids({6}));
    EXPECT_TRUE(modes.at(" Spaced ").loginFeatureSets->empty());

    // A malformed text leaves what was read.
    EXPECT_FALSE(handler->loadTestConfigFromXML("<anyRoot>"));
    EXPECT_EQ(*handler->getStartFeatureSets(), Ids({12, 13}));
    handler->ResetConfig();
    EXPECT_TRUE(handler->getStartFeatureSets()->empty());

    // A sign or too many digits read as 0 and are dropped, never wrapped.
    ASSERT_TRUE(handler->loadTestConfigFromXML(
        "<anyRoot><startFeatureSets><featureSet>-5</featureSet><featureSet>99999999999</featureSet>"
        "<featureSet>4294967295</featureSet><featureSet>\n 7</featureSet></startFeatureSets></anyRoot>"));
    EXPECT_EQ(*handler->getStartFeatureSets(), Ids({4294967295u, 7}));
}
