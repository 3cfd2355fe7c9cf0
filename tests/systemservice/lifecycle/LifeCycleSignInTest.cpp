// The sign-in life cycle end to end through the real system service: a
// password sign-in through discovery, the start-up handler and the test
// authenticator; the exits of failed attempts from outcomes the loopback
// servers make; Start and Stop rules; the fast-login fallback; the support
// restriction; the start-up authentication setting.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "AppDirFiles.h"
#include "DiscoveryHandlerImpl.h"
#include "EdgeGateway.h"
#include "LifeCycleSiteFixture.h"
#include "LifeCycleTelemetryService.h"
#include "LoopbackDns.h"
#include "ScriptedBrowser.h"
#include "ServiceEventImpl.h"
#include "dnsutils/DnsUtils.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxel/ProcessContext.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace lifecycletest {
namespace {

using DraxelUnified::LifeCycleStateEnum;
using States = std::vector<LifeCycleStateEnum::LifeCycleState>;

TEST_F(LifeCycleSiteTest, PasswordSignInEndToEndGivesOneSignedInAndOneLoginRecord) {
    storeCredentials();
    auto states = std::make_shared<StateRecorder>(lifeCycle);
    lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
    int stateNotified = 0;
    auto connection =
        lifeCycle->getLifeCycleNotifiers()->getStateNotifier()->connect([&stateNotified] { ++stateNotified; });
    const std::int32_t recordsBefore = DraxelUnified::LifeCycleTelemetryRecordId.load();
    auto callback = newCallback();

    EXPECT_EQ(signIn(callback), Strings{"signedIn"});
    EXPECT_EQ(callback->states, States{LifeCycleStateEnum::SIGNEDIN});
    EXPECT_EQ(states->states,
              (States{LifeCycleStateEnum::DISCOVERING, LifeCycleStateEnum::SIGNINGIN, LifeCycleStateEnum::SIGNEDIN}));
    EXPECT_EQ(stateNotified, 3) << "once per change";
    EXPECT_EQ(states->authenticatorChanges, 1);
    EXPECT_EQ(lifeCycle->getLoginAuthenticator(), 1000u);
    EXPECT_EQ(authenticator->succeeded(), 1);
    EXPECT_EQ(authenticator->lastUser(), "jo");
    // The login feature sets start on the feature-set worker.
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return sets->isStarted(kLoginSet);
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(cloud->received().size(), 1u);
    EXPECT_EQ(configValue(L"last_primary_auth"), factory()->getAuthenticatorName(1000));
    EXPECT_TRUE(system->getFastLoginEnabled()) << "the next sign-in is a fast login";

    const auto records = logins();
    ASSERT_EQ(records.size(), 1u);
    const auto& login = records[0];
    EXPECT_EQ(login.at("type"), factory()->getAuthenticatorName(1000));
    EXPECT_EQ(login.count("discovery/duration"), 1u);
    EXPECT_EQ(login.count("primary_auth/duration"), 1u);
    EXPECT_EQ(login.at("fast_login"), "false");
    EXPECT_EQ(login.at("exit_path"), "LOGGED_IN");
    EXPECT_EQ(login.at("support_voice_push"), "true") << "no EnableVoicePush value";
    EXPECT_EQ(DraxelUnified::LifeCycleTelemetryRecordId.load(), recordsBefore + 1);
    lifeCycle->removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
}

}  // namespace
}  // namespace lifecycletest

namespace lifecycletest {
namespace {

// One failed attempt per row, each on a fresh life cycle and site, from
// what the real components answer: exactly one outcome, signed out before
// it is called, one Login record with the exit path (and the first event's
// code as its result when the exit has events). Among them: the edge
// gateway that cannot give a configuration (1006), a 10.5 locator that knows
// no such user while the profile's address is generated (1010), and the two
// single sign-on exits of a service that the store lists for single sign-on.
enum class Exit {
    StartupFailed,
    NoDomain,
    AskForCredentials,
    AuthenticationFailed,
    LoginFailed,
    NoRecords,
    Unreachable,
    Untrusted,
    EdgeUnavailable,
    NoUserLookup,
    SingleSignOnAuthenticationFailed,
    SingleSignOnLoginFailed,
    UnreadableVersion,
    UnreadableUserResource,
    NameServersSilent
};
struct ExitRow {
    const char* name;
    Exit exit;
    Strings calls;
    const char* exitPath;
    const char* result;
    // The exit clears the stored secret of 1000 (checked only where set).
    bool clearsSecret = false;
};

void PrintTo(const ExitRow& row, std::ostream* out) { *out << row.name; }

class LifeCycleExitTest : public LifeCycleSiteTest, public ::testing::WithParamInterface<ExitRow> {
protected:
    void arrange(Exit exit) {
        switch (exit) {
            case Exit::StartupFailed:
                writeResources(false);
                break;
            case Exit::NoDomain:
                storeCredentials();
                set(L"servicesDomain", L"");
                set(L"VoiceServicesDomain", L"");
                system->setUserProfileEmailAddress("jo");
                pump();
                break;
            case Exit::AskForCredentials:
                break;
            case Exit::AuthenticationFailed:
                storeCredentials("jo", "wrong");
                break;
            case Exit::LoginFailed:
                storeCredentials();
                authenticator->forceFailure(1002);
                break;
            case Exit::NoRecords:
                storeCredentials();
                set(L"servicesDomain", L"other.cc.lan");
                set(L"VoiceServicesDomain", L"other.cc.lan");
                break;
            case Exit::Unreachable:
                storeCredentials();
                set(L"servicesDomain", L"down.cc.lan");
                set(L"VoiceServicesDomain", L"down.cc.lan");
                break;
            case Exit::Untrusted:
                storeCredentials();
                set(L"InvalidCertificateBehavior", L"RejectAndNotify");
                set(L"servicesDomain", L"bad.cc.lan");
                set(L"VoiceServicesDomain", L"bad.cc.lan");
                break;
            case Exit::EdgeUnavailable:
                onTheEdgeOnly();
                // The gateway takes the connection and the credentials but
                // has no configuration to give.
                gateway->setStatus(503);
                break;
            case Exit::NoUserLookup:
                // A 10.5 cluster whose locator knows no "jo"; the user never
                // gave an e-mail address (the profile's is generated).
                storeCredentials();
                for (const char* locator : {kLocator, kTftp}) {
                    // Replaces the fixture's routes (same server, port and path).
                    site().route(locator, "/corvix-yelt/version",
                                 SiteRoute::answer(200, CallControlSite::yeltVersionAnswer("12.5.1", "false")),
                                 locator == kLocator ? 0 : CallControlSite::kYeltPort);
                    site().route(locator, "/corvix-yelt/clusterUser?username=jo",
                                 SiteRoute::answer(200, "<clusterUser><result found=\"false\"/></clusterUser>"),
                                 CallControlSite::kYeltPort);
                }
                break;
            case Exit::SingleSignOnAuthenticationFailed:
                storeCredentials("jo", "wrong");
                singleSignOnFor1000();
                break;
            case Exit::SingleSignOnLoginFailed:
                storeCredentials();
                singleSignOnFor1000();
                authenticator->forceFailure(1002);
                break;
            case Exit::UnreadableVersion:
                // 200 answers that are no documents: the server's failure,
                // never the e-mail screen.
                storeCredentials();
                site().route(kLocator, "/corvix-yelt/version", SiteRoute::answer(200, "garbage"));
                site().route(kTftp, "/corvix-yelt/version", SiteRoute::answer(200, "garbage"),
                             CallControlSite::kYeltPort);
                break;
            case Exit::NameServersSilent:
                // The library's name server takes every query and never
                // answers, while the network and the servers are up.
                storeCredentials();
                silentDns = zarviktest::bindLoopback(SOCK_DGRAM, 0);
                ASSERT_GE(silentDns, 0);
                draxel::dns::DnsUtils::setCustomNameServerAddress("127.0.0.1@" +
                                                                  std::to_string(zarviktest::boundPort(silentDns)));
                break;
            case Exit::UnreadableUserResource: {
                storeCredentials();
                SiteRoute user = SiteRoute::answer(200, "garbage");
                user.basic = "jo:secret";
                site().route(kNode, "/corvix-yelt/user/jo", user);
                break;
            }
        }
    }

    // Service 1000 is one of single sign-on in the discovery handler's
    // store, and the node signs "jo" on at once: its authorize page
    // redirects with a token that its who-am-I knows. A browser is set.
    void singleSignOnFor1000() {
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        const std::string redirect = "https://app.redirect.lan/cb";
        const std::string access(64, 'c');
        SiteRoute signOn;
        signOn.status = 302;
        signOn.headers.emplace_back("Location",
                                    redirect + "#access_token=" + access + "&token_type=Bearer&expires_in=3600");
        site().route(kNode, "/ssosp/oauth/authorize", signOn);
        site().route(kNode, CallControlSite::kWhoAmIPath, CallControlSite::whoAmIAnswer("jo", access));
        auto store = system->getDiscoveryHandlerImpl()->getSSOAuthInfoStoreImpl();
        ASSERT_TRUE(store);
        store->addSSOEnabledServicesInfo(1000, true, false, false, {site().url(kNode, 8443, "/ssosp/oauth/authorize")});
        browser = std::make_shared<zarviktest::ScriptedBrowser>(factory(), authority().rootCertificate(), redirect);
        lifeCycle->setSSOBrowser(browser);
    }

    // Outside the enterprise: the edge state senses only the edge, the
    // domain's one DNS record names the edge gateway, and the user's edge
    // credentials are stored.
    void onTheEdgeOnly() {
        zarviktest::EdgeGatewayOptions options;
        options.names = std::string("DNS:") + kEdge + ",DNS:" + kOutside;
        options.address = site().address(kEdge);
        options.port = CallControlSite::kYeltPort;
        gateway = std::make_unique<zarviktest::EdgeGateway>(dir().path() + "/gateway", authority(), options);
        gateway->setConfiguration(zarviktest::edgeConfigurationAnswer(kEdge, gateway->port()));
        installEdgeState(true, false);
        detection()->loadSrvRecords(std::string("_pontra-edge._tls.") + kOutside);
        draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
        cloud->setAnswer(kOutside, zarviktest::CloudLookupServer::notCustomer());
        system->SecureUpdateCredentials("edgeuser", draxel::SecureString("edge-pass"), 1001, false);
        pump();
        set(L"servicesDomain", L"outside.cc.lan");
        set(L"VoiceServicesDomain", L"outside.cc.lan");
    }

    void TearDown() override {
        LifeCycleSiteTest::TearDown();
        if (silentDns >= 0) ::close(silentDns);
    }

    std::unique_ptr<zarviktest::EdgeGateway> gateway;
    std::shared_ptr<zarviktest::ScriptedBrowser> browser;
    int silentDns = -1;
};

TEST_P(LifeCycleExitTest, EndsInOneOutcomeAndOneRecord) {
    const ExitRow& row = GetParam();
    arrange(row.exit);
    const std::int32_t before = DraxelUnified::LifeCycleTelemetryRecordId.load();
    auto callback = newCallback();
    EXPECT_EQ(signIn(callback), row.calls);
    EXPECT_EQ(callback->states, States{LifeCycleStateEnum::SIGNEDOUT}) << "signed out before the call";
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
    const auto records = logins();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("exit_path"), row.exitPath);
    EXPECT_EQ(records[0].at("result"), row.result);
    EXPECT_EQ(DraxelUnified::LifeCycleTelemetryRecordId.load(), before + 1);
    EXPECT_EQ(authenticator->succeeded(), 0);
    if (row.clearsSecret) {
        const auto credentials = system->GetCredentialsForService(1000);
        ASSERT_TRUE(credentials);
        EXPECT_TRUE(credentials->getSecureAuthorizationValue().empty());
    }
    if (gateway) {
        EXPECT_FALSE(gateway->received().empty()) << "the edge gateway was asked";
    }
}

// Stop ends an attempt in each state before SIGNEDIN, with a server of the
// sign-in road holding its request: the cloud lookup in DISCOVERING, the
// node's who-am-I in SIGNINGIN. The one outcome is OnSignInRequired with
// event 9, at once; the held request's late end (the transfer limit: 30 s
// for who-am-I) reaches nobody; with the server mended the next Start gets
// its own outcome.
class LifeCycleStopTest : public LifeCycleExitTest {
protected:
    void stopWhileHeld(bool singleSignOn, LifeCycleStateEnum::LifeCycleState heldIn) {
        DraxelUnified::NubraCasLookupSettings::setTransferTimeout(std::chrono::milliseconds(1500));
        storeCredentials();
        if (singleSignOn) {
            singleSignOnFor1000();
            SiteRoute held;
            held.stall = true;
            site().route(kNode, CallControlSite::kWhoAmIPath, held);
        } else {
            cloud->setSwitch(zarviktest::ServerSwitch::Stalled);
        }
        auto stopped = newCallback();
        lifeCycle->Start(stopped);
        ASSERT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                bool held = !singleSignOn && !cloud->received().empty();
                for (const auto& request : site().received(kNode)) {
                    held = held || request.target.find(CallControlSite::kWhoAmIPath) != std::string::npos;
                }
                return held && (lifeCycle->getState() == heldIn ||
                                lifeCycle->getState() == LifeCycleStateEnum::BROWSER_DISPLAYED);
            },
            std::chrono::seconds(60)))
            << "the request never reached the server";
        ASSERT_TRUE(stopped->calls.empty());

        lifeCycle->Stop();
        EXPECT_EQ(stopped->calls, Strings{"signIn [9]"}) << "answered at once, with the stop";
        EXPECT_EQ(stopped->states, States{LifeCycleStateEnum::SIGNEDOUT});
        EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);

        // Mended; the held request ends (its limit, or the server's close)
        // and its answer is dropped.
        if (singleSignOn) {
            site().route(kNode, CallControlSite::kWhoAmIPath,
                         CallControlSite::whoAmIAnswer("jo", std::string(64, 'c')));
        } else {
            cloud->setSwitch(zarviktest::ServerSwitch::Up);
        }
        settle();
        auto again = newCallback();
        const Strings next = signIn(again);
        if (singleSignOn) {
            // This site's node takes no bearer token for the user resource:
            // the attempt ends as such a sign-in does, never with the stop.
            ASSERT_EQ(next.size(), 1u);
            EXPECT_NE(next[0], "signIn [9]");
        } else {
            EXPECT_EQ(next, Strings{"signedIn"});
        }
        EXPECT_EQ(stopped->calls.size(), 1u) << "the stopped attempt hears nothing more";
    }
};

TEST_F(LifeCycleStopTest, StopEndsAnAttemptHeldInDiscoveryByTheCloudLookup) {
    stopWhileHeld(false, LifeCycleStateEnum::DISCOVERING);
}

TEST_F(LifeCycleStopTest, StopEndsAnAttemptHeldInSigningInByWhoAmI) {
    stopWhileHeld(true, LifeCycleStateEnum::SIGNINGIN);
}

TEST_F(LifeCycleExitTest, SilentNameServersKeepTheAddressAndEndWithinTheDnsTimeOut) {
    // The name-server check waits as long as the discovery's own lookups
    // (the DNS layer's time-out), not for the resolver's whole retry
    // sequence, and the outcome reports the name servers, not the address.
    system->setUserProfileEmailAddress("jo@cc.lan");
    pump();
    arrange(Exit::NameServersSilent);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto callback = newCallback();
    EXPECT_EQ(signIn(callback), Strings{"signIn [1007]"});
    EXPECT_TRUE(capture.contains("Nameserver available: no."));
    EXPECT_TRUE(capture.contains("Timeout has been reached")) << "the check was not bounded by the DNS time-out";
    EXPECT_EQ(system->getUserProfileEmailAddress(), "jo@cc.lan");
}

// The edge objects as discovery builds them (no test double), their
// detection machines on a simulated clock that never moves: every sign-in of
// a case happens within the machines' quiet periods, and their retry timers
// never fire. The domain's DNS answers change from the inside set (the
// "_morvane-yelt" record) to the outside one (only the edge gateway's
// record) as a user's device does when it leaves the enterprise network.
class LifeCycleMoveTest : public LifeCycleSiteTest {
protected:
    void SetUp() override {
        draxel::setProcessTimeSource(time);
        LifeCycleSiteTest::SetUp();
        if (HasFatalFailure()) return;
        draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
        zarviktest::EdgeGatewayOptions options;
        options.names = std::string("DNS:") + kEdge + ",DNS:cc.lan";
        options.address = site().address(kEdge);
        options.port = CallControlSite::kYeltPort;
        // The gateway takes the user's own account, as the enterprise's does.
        options.user = "jo";
        options.password = "secret";
        gateway = std::make_unique<zarviktest::EdgeGateway>(dir().path() + "/gateway", authority(), options);
        gateway->setConfiguration(zarviktest::edgeConfigurationAnswer(kEdge, gateway->port()));
        system->SecureUpdateCredentials("jo", draxel::SecureString("secret"), 1001, false);
        pump();
    }
    void TearDown() override {
        if (factory()) settle();
        draxel::netutils::GlobalEdgeStateController::resetForTesting();
        LifeCycleSiteTest::TearDown();
        gateway.reset();
        draxel::setProcessTimeSource(nullptr);
    }
    void moveOutside() {
        site().replaceDnsOptions({std::string("--srv-host=_pontra-edge._tls.cc.lan,") + kEdge + ",8443,10,10"});
    }

    std::shared_ptr<draxel::ManualTimeSource> time = std::make_shared<draxel::ManualTimeSource>();
    std::unique_ptr<zarviktest::EdgeGateway> gateway;
};

// A sign-in that fails inside (the home node is down: its refused requests
// make the inside machine look, and it still sees the enterprise network)
// leaves the detector believing the user is inside, and that machine's
// quiet period refuses its next hints. Once the user has left (the inside
// servers are out of reach), the next sign-in the user starts looks at the
// network afresh and fetches the edge gateway's configuration, instead of
// trying the inside servers and telling the user that they cannot be
// reached (1003) while the gateway is up. Past the configuration this
// gateway relays nothing, so the outcome itself is not the point here.
TEST_F(LifeCycleMoveTest, ASignInStartedAfterLeavingTheNetworkGoesToTheEdgeGatewayAtOnce) {
    storeCredentials();
    site().setSwitch(kNode, zarviktest::ServerSwitch::Stopped);
    auto inside = newCallback();
    ASSERT_EQ(signIn(inside), Strings{"signIn [1003]"}) << "the inside sign-in fails at the home node";
    ASSERT_TRUE(gateway->received().empty());

    moveOutside();
    site().setSwitch(kLocator, zarviktest::ServerSwitch::Stopped);
    auto outside = newCallback();
    const Strings calls = signIn(outside);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].find("1005"), std::string::npos) << calls[0];
    std::size_t configurations = 0;
    for (const auto& request : gateway->received()) {
        if (request.target.find("/get_edge_config") != std::string::npos) ++configurations;
    }
    EXPECT_EQ(configurations, 1u) << "the sign-in did not go to the edge gateway; it ended with " << calls[0];
}

TEST_F(LifeCycleSiteTest, AHeldCloudLookupEndsWithinItsTransferLimit) {
    // The lookup server accepts and never answers: the attempt still gets
    // its outcome (the lookup fails and discovery goes on without it).
    DraxelUnified::NubraCasLookupSettings::setTransferTimeout(std::chrono::milliseconds(1500));
    cloud->setSwitch(zarviktest::ServerSwitch::Stalled);
    storeCredentials();
    auto callback = newCallback();
    lifeCycle->Start(callback);
    EXPECT_TRUE(waitForOutcome(callback))
        << "no outcome: the attempt hangs in " << static_cast<int>(lifeCycle->getState());
    EXPECT_EQ(callback->calls.size(), 1u);
    EXPECT_FALSE(cloud->received().empty());
}

TEST_F(LifeCycleSiteTest, StopWithNoAttemptChangesNothing) {
    // Signed out and idle: logged, no outcome anywhere.
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    lifeCycle->Stop();
    EXPECT_TRUE(capture.contains("Error: The current lifecycle state is not ready to stop"));
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, LifeCycleExitTest,
    ::testing::Values(
        ExitRow{"StartupFailed", Exit::StartupFailed, {"email [6]"}, "EMAIL_ADDRESS_REQUIRED", "6"},
        ExitRow{"NoDomain", Exit::NoDomain, {"email []"}, "EMAIL_ADDRESS_REQUIRED", "-1"},
        ExitRow{"AskForCredentials", Exit::AskForCredentials, {"credentials 1000 []"}, "CREDENTIALS_REQUIRED", "-1"},
        ExitRow{"AuthenticationFailed",
                Exit::AuthenticationFailed,
                {"credentials 1000 [1002]"},
                "CREDENTIALS_REQUIRED",
                "-1"},
        ExitRow{"LoginFailed", Exit::LoginFailed, {"credentials 1000 [1002]"}, "CREDENTIALS_REQUIRED", "1002"},
        ExitRow{"NoRecords", Exit::NoRecords, {"email [1005]"}, "EMAIL_ADDRESS_REQUIRED", "1005"},
        ExitRow{"Unreachable", Exit::Unreachable, {"signIn [1003]"}, "SSO_SIGN_IN_REQUIRED", "1003"},
        ExitRow{"Untrusted", Exit::Untrusted, {"signIn [1008]"}, "SSO_SIGN_IN_REQUIRED", "1008"},
        ExitRow{"EdgeUnavailable", Exit::EdgeUnavailable, {"signIn [1006]"}, "SSO_SIGN_IN_REQUIRED", "1006"},
        ExitRow{"NoUserLookup", Exit::NoUserLookup, {"credentials 1000 [1010]"}, "UNSUPPORTED_AUTHENTICATOR", "1010"},
        ExitRow{"SingleSignOnAuthenticationFailed",
                Exit::SingleSignOnAuthenticationFailed,
                {"signIn [1002]"},
                "SSO_SIGN_IN_REQUIRED",
                "1002",
                true},
        ExitRow{"NameServersSilent", Exit::NameServersSilent, {"signIn [1007]"}, "SSO_SIGN_IN_REQUIRED", "1007"},
        ExitRow{"UnreadableVersion", Exit::UnreadableVersion, {"signIn [1003]"}, "SSO_SIGN_IN_REQUIRED", "1003"},
        ExitRow{
            "UnreadableUserResource", Exit::UnreadableUserResource, {"signIn [1003]"}, "SSO_SIGN_IN_REQUIRED", "1003"},
        ExitRow{"SingleSignOnLoginFailed",
                Exit::SingleSignOnLoginFailed,
                {"signIn [1002]"},
                "SSO_SIGN_IN_REQUIRED",
                "1002",
                true}),
    [](const ::testing::TestParamInfo<ExitRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lifecycletest

namespace lifecycletest {
namespace {

using draxellogger::Level;
using draxellogger::LogCapture;

TEST_F(LifeCycleSiteTest, StartIsRefusedWhileACallbackIsStoredAndAcceptedAgainAfterSignOut) {
    storeCredentials();
    auto states = std::make_shared<StateRecorder>(lifeCycle);
    lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
    auto first = newCallback();
    auto refused = newCallback();
    {
        LogCapture capture(Level::Error);
        lifeCycle->Start(first);
        lifeCycle->Start(refused);  // the first attempt's callback is stored
        EXPECT_TRUE(capture.contains("Error: The current lifecycle state is not ready to start"));
    }
    ASSERT_TRUE(waitForOutcome(first));
    EXPECT_EQ(first->calls, Strings{"signedIn"});
    {
        LogCapture capture(Level::Error);
        lifeCycle->Start(refused);  // signed in: the callback is still stored
        EXPECT_TRUE(capture.contains("Error: The current lifecycle state is not ready to start"));
    }
    settle();
    EXPECT_EQ(refused->calls, (Strings{"signIn [8]", "signIn [8]"})) << "each refusal answers once, with its reason";

    lifeCycle->Stop();
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNINGOUT);
    ASSERT_TRUE(waitForOutcome(first, 2));
    EXPECT_EQ(first->calls, (Strings{"signedIn", "signIn []"}));
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
    EXPECT_EQ(states->states.back(), LifeCycleStateEnum::SIGNEDOUT);
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return !sets->isStarted(kLoginSet);
        },
        std::chrono::seconds(60)))
        << "the logout stops the login feature sets";
    {
        LogCapture capture(Level::Error);
        lifeCycle->Stop();
        EXPECT_TRUE(capture.contains("Error: The current lifecycle state is not ready to stop"));
    }

    // Accepted again: a fast login now, from the cached discovery.
    auto again = newCallback();
    EXPECT_EQ(signIn(again), Strings{"signedIn"});
    const auto records = logins();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].at("fast_login"), "true");
    EXPECT_EQ(first->calls.size(), 2u) << "the earlier callback hears nothing more";
    lifeCycle->removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
}

TEST_F(LifeCycleSiteTest, AStartMadeInsideAnExitOutcomeIsAccepted) {
    auto first = newCallback();
    auto second = newCallback();
    first->then = [&] {
        // No pumping here: this runs on the dispatcher.
        system->SecureUpdateCredentials("jo", draxel::SecureString("secret"), 1000, false);
        lifeCycle->Start(second);
    };
    EXPECT_EQ(signIn(first), Strings{"credentials 1000 []"});
    ASSERT_TRUE(waitForOutcome(second));
    EXPECT_EQ(second->calls, Strings{"signedIn"});
    EXPECT_EQ(first->calls.size(), 1u);
}

TEST_F(LifeCycleSiteTest, AFailedFastDiscoveryUsesThePrimaryCredentials) {
    storeCredentials();
    auto first = newCallback();
    ASSERT_EQ(signIn(first), Strings{"signedIn"});
    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(first, 2));
    // The fast discovery finds nothing cached.
    system->getDiscoveryHandlerImpl()->resetDiscoveryData();
    settle();
    LogCapture capture(Level::Info);
    auto fast = newCallback();
    EXPECT_EQ(signIn(fast), Strings{"signedIn"});
    EXPECT_TRUE(
        capture.contains("Discovery Failed During Fast Login so using last known authid with discovery finished flow"));
    EXPECT_EQ(lifeCycle->getLoginAuthenticator(), 1000u);
    EXPECT_EQ(capture.count("Discovery has started"), 1u) << "no second discovery";
}

TEST_F(LifeCycleSiteTest, AFailedFastDiscoveryWithoutPrimaryCredentialsRunsOneFullDiscoveryOnly) {
    storeCredentials();
    system->setFastLoginEnabled(true);
    set(L"servicesDomain", L"other.cc.lan");
    set(L"VoiceServicesDomain", L"other.cc.lan");
    LogCapture capture(Level::Info);
    auto callback = newCallback();
    EXPECT_EQ(signIn(callback), Strings{"email [1005]"});
    EXPECT_EQ(capture.count("Try the service discovery at the second time with Fast Login disabled"), 1u);
    EXPECT_EQ(capture.count("Discovery has started"), 2u) << "the fast one and one full retry";
    EXPECT_FALSE(system->getFastLoginEnabled());
    EXPECT_EQ(logins().size(), 1u);
}

TEST_F(LifeCycleSiteTest, ARestrictionEndsTheAttemptWithOnUnsupportedAuthenticatorAndIsGoneAfterwards) {
    storeCredentials();
    auto callback = newCallback();
    lifeCycle->limitSupport(callback, std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{1800}));
    EXPECT_EQ(signIn(callback), Strings{"unsupported 1000"}) << "the life-cycle callback is not called";
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0].at("exit_path"), "UNSUPPORTED_AUTHENTICATOR");
    EXPECT_TRUE(lifeCycle->isAuthenticatorSupported(1000));

    auto next = newCallback();
    EXPECT_EQ(signIn(next), Strings{"signedIn"});
}

TEST_F(LifeCycleSiteTest, StartupAuthenticationRequiredKeepsFastLoginOffAndSignOutClearsTheSecrets) {
    storeCredentials();
    set(L"STARTUP_AUTHENTICATION_REQUIRED", L"TRUE");
    set(L"EnableVoicePush", L"FALSE");
    auto callback = newCallback();
    ASSERT_EQ(signIn(callback), Strings{"signedIn"});
    EXPECT_FALSE(system->getFastLoginEnabled());
    const auto records = logins();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("startup_authentication_required"), "true");
    EXPECT_EQ(records[0].at("support_voice_push"), "false");
    EXPECT_FALSE(system->GetCredentialsForService(1000)->getSecurePassword().empty());

    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(callback, 2));
    EXPECT_EQ(callback->calls.back(), "signIn []");
    EXPECT_TRUE(system->GetCredentialsForService(1000)->getSecurePassword().empty());
    EXPECT_EQ(system->GetCredentialsForService(1000)->getUsername(), "jo") << "only the secrets are cleared";
    EXPECT_FALSE(system->getFastLoginEnabled());
}

TEST_F(LifeCycleSiteTest, TheBrowserIsPassedOnOnlyWhileSignedOut) {
    storeCredentials();
    auto browser = std::make_shared<zarviktest::ScriptedBrowser>(factory(), authority().rootCertificate(),
                                                                 "https://localhost/redirect");
    {
        LogCapture capture(Level::Info);
        lifeCycle->setSSOBrowser(browser);
        EXPECT_FALSE(capture.contains("Unable to set browser as life cycle state is not signed out"));
    }
    auto callback = newCallback();
    ASSERT_EQ(signIn(callback), Strings{"signedIn"});
    LogCapture capture(Level::Info);
    lifeCycle->setSSOBrowser(browser);
    EXPECT_TRUE(capture.contains("Unable to set browser as life cycle state is not signed out"));
    EXPECT_EQ(lifeCycle->getSSOSessionTimeRemaining(), 0);
    EXPECT_EQ(lifeCycle->getProductMode(), "default");
    ASSERT_TRUE(lifeCycle->getLifeCycleCapabilities());
}

}  // namespace
}  // namespace lifecycletest

namespace lifecycletest {
namespace {

// The state machine holds its owner weakly: an attempt in flight when the
// system service lets go of the object still ends with its one outcome and
// touches nothing of the object that is gone.
TEST_F(LifeCycleSiteTest, AnAttemptOutlivingItsObjectStillEndsWithOneOutcome) {
    storeCredentials();
    auto states = std::make_shared<StateRecorder>(std::weak_ptr<DraxelUnified::LifeCycleImpl>());
    lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
    auto callback = std::make_shared<RecordingLifeCycleCallback>(std::weak_ptr<DraxelUnified::LifeCycleImpl>());
    lifeCycle->Start(callback);
    system->setTestLifeCycle(nullptr);
    std::weak_ptr<DraxelUnified::LifeCycleImpl> gone = lifeCycle;
    lifeCycle.reset();
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(waitForOutcome(callback));
    EXPECT_EQ(callback->calls, Strings{"signedIn"});
    EXPECT_TRUE(states->states.empty()) << "no observer of the gone object is told";
}

}  // namespace
}  // namespace lifecycletest

namespace lifecycletest {
namespace {

// The failure rows by event code, first match wins. No real discovery
// reports two codes at once, so the events are handed to the discovery
// callback while an attempt waits for its start-up handler (which then
// fails to start: its answer finds the callback already released).
TEST_F(LifeCycleSiteTest, DiscoveryFailureCodesChooseTheirRowFirstMatchFirst) {
    writeResources(false);
    struct Row {
        std::vector<std::uint32_t> codes;
        Strings calls;
        const char* log;
    };
    const std::vector<Row> rows = {
        {{1006, 1002}, {"signIn [1006 1002]"}, "OnDiscoveryFailed for Kelvo90Authenticator - Calling OnSignInRequired"},
        {{1006}, {"signIn [1006]"}, "OnDiscoveryFailed for EdgeAuthenticator - Calling OnSignInRequired"},
        {{1004, 1006}, {"signIn [1004 1006]"}, "OnDiscoveryFailed for Kelvo90Authenticator - Calling OnSignInRequired"},
        {{1010}, {"credentials 1000 [1010]"}, "Lifecyleimpl's unsupportedAuthenticatorCallback is reset"},
        {{1007}, {"signIn [1007]"}, "OnDiscoveryFailed: the name servers cannot be reached - Calling OnSignInRequired"},
    };
    for (const auto& row : rows) {
        auto events = std::make_shared<DraxelUnified::ServiceEventVector>();
        std::string name;
        for (const std::uint32_t code : row.codes) {
            events->push_back(std::make_shared<DraxelUnified::ServiceEventImpl>(
                factory(), code, 1000, static_cast<DraxelUnified::ServiceEventSeverityEnum::ServiceEventSeverity>(3),
                true, true));
            name += std::to_string(code) + " ";
        }
        SCOPED_TRACE(name);
        LogCapture capture(Level::Debug);
        auto callback = newCallback();
        lifeCycle->Start(callback);
        lifeCycle->OnDiscoveryFailed(events);
        EXPECT_EQ(callback->calls, row.calls);
        EXPECT_TRUE(capture.contains(row.log));
        EXPECT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                return capture.contains("OnSystemStartFailed - Callback received");
            },
            std::chrono::seconds(60)));
        settle();
        EXPECT_EQ(callback->calls.size(), 1u) << "the late start-up answer calls nothing";
        EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
    }
}

}  // namespace
}  // namespace lifecycletest

namespace lifecycletest {
namespace {

using zarviktest::changedFiles;
using zarviktest::filesBelowAppDir;

// A password sign-in and its sign-out put each file whose content changed in
// place at most once per step, with one fsync of its content: the writes of
// one file in a step are coalesced and a write of unchanged content writes
// nothing. Each step ends with the pending writes flushed, as the process
// context's stop does.
TEST_F(LifeCycleSiteTest, PasswordSignInAndSignOutReplaceOnlyChangedFilesOnceEach) {
    storeCredentials();
    settle();
    draxel::flushPendingFileWrites();
    auto files = filesBelowAppDir();
    auto counts = draxel::atomicWriteCounts();
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    auto callback = newCallback();
    const std::vector<Step> steps = {
        {"sign-in",
         [&] {
             ASSERT_EQ(signIn(callback), Strings{"signedIn"});
             ASSERT_TRUE(zarviktest::waitFor(
                 [&] {
                     pump();
                     return sets->isStarted(kLoginSet);
                 },
                 std::chrono::seconds(60)));
             settle();
         }},
        {"sign-out",
         [&] {
             lifeCycle->Stop();
             ASSERT_TRUE(waitForOutcome(callback, 2));
         }},
    };
    for (const Step& step : steps) {
        step.run();
        if (HasFatalFailure()) return;
        draxel::flushPendingFileWrites();
        const auto now = filesBelowAppDir();
        const auto after = draxel::atomicWriteCounts();
        const std::size_t changed = changedFiles(files, now);
        const std::size_t replaced = after.replacements - counts.replacements;
        const std::size_t synced = after.fileSyncs - counts.fileSyncs;
        std::printf("%s: %zu files changed, %zu replaced, fsyncs %zu of files and %zu of directories\n", step.name,
                    changed, replaced, synced, after.directorySyncs - counts.directorySyncs);
        if (std::string(step.name) == "sign-in") {
            EXPECT_GT(changed, 0u);
        }
        EXPECT_LE(replaced, changed) << step.name << ": files put in place";
        EXPECT_LE(synced, changed) << step.name << ": fsyncs of file contents";
        EXPECT_LE(after.directorySyncs - counts.directorySyncs, replaced) << step.name << ": directory fsyncs";
        files = now;
        counts = after;
    }
}

}  // namespace
}  // namespace lifecycletest
