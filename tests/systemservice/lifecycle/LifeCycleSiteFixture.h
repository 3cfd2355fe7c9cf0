/*
 * Gives each test derived from LifeCycleSiteTest a life cycle ready to sign in, and records what
 * that life cycle reports. SetUp starts the servers first, then puts the telemetry service,
 * feature sets, authenticator and system service into the factory, and asks for the life cycle
 * last, so anything it must find earlier belongs in beforeLifeCycle. A test passes a callback from
 * newCallback to signIn, which pumps the services dispatcher until an outcome is recorded and then
 * lets queued and background work finish. The recorders hold the life cycle weakly, so they do not
 * keep it alive when TearDown releases it. TearDown also puts back the process-wide settings that
 * SetUp changed, after the remaining work has run.
 */
#pragma once
// The sign-in life cycle as the real system service builds it, over real
// peers: the call-control site's dnsmasq with the domain's "_morvane-yelt"
// record and a 10.x cluster (locator, home node, TFTP), the cloud lookup
// server (the domain is no cloud customer), the real discovery handler, the
// real start-up handler with a "StartupHandlerConfig.xml" written here
// (feature set 1300 beside test feature sets), the authentication handler
// with the test authenticator under 1000, and the recording telemetry
// service. The test thread pumps the services dispatcher; the background
// dispatcher and the feature-set worker run on their own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "CloudLookupServer.h"
#include "DispatcherDrain.h"
#include "FeatureSetTestSupport.h"
#include "GlobalEdgeStateTestAccess.h"
#include "LifeCycleImpl.h"
#include "RecordingTelemetryService.h"
#include "TestAuthenticator.h"
#include "TestSupport.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "systemservice_interface/UnsupportedAuthenticatorCallback.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace lifecycletest {

using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerSetup;
using Strings = std::vector<std::string>;

// SetUp's DNS options and routeSite spell some of these hosts out as literals, for example
// loc.cc.lan in the first record and tftp.cc.lan in the service profile URI. Changing a constant
// means changing those texts too.
inline const char* const kLocator = "loc.cc.lan";
inline const char* const kNode = "node2.cc.lan";
inline const char* const kTftp = "tftp.cc.lan";
inline const char* const kVersion = "10.4.1";
// The edge gateway's name, and a domain whose only record is the gateway's.
inline const char* const kEdge = "edge.cc.lan";
inline const char* const kOutside = "outside.cc.lan";
// Both ids stand as literals in the start-up file that writeResources writes: 3001 under
// startFeatureSets and 3002 under loginFeatureSets. SetUp registers a test feature set for each.
constexpr std::uint32_t kStartSet = 3001;
constexpr std::uint32_t kLoginSet = 3002;

// A null vector and an empty one both give "[]". Codes 1000 and 1002 give "[1000 1002]": the
// separator is written before each entry but the first.
inline std::string codesOf(const DraxelUnified::ServiceEventVectorPtr& events) {
    std::ostringstream out;
    out << "[";
    if (events) {
        for (std::size_t i = 0; i < events->size(); ++i) out << (i ? " " : "") << (*events)[i]->getCode();
    }
    out << "]";
    return out.str();
}

// Each outcome as text ("signedIn", "credentials 1000 [1002]", "signIn []",
// "email [1005]", "browser", "unsupported 1000"), with the life cycle's
// state at the call. `then` runs inside the first outcome.
class RecordingLifeCycleCallback : public DraxelUnified::LifeCycleCallback,
                                   public DraxelUnified::UnsupportedAuthenticatorCallback {
public:
    // Weak, so that a callback which the life cycle keeps cannot in turn keep the life cycle
    // alive.
    explicit RecordingLifeCycleCallback(std::weak_ptr<DraxelUnified::LifeCycleImpl> lifeCycle)
        : lifeCycle_(std::move(lifeCycle)) {}
    std::string getInterfaceName() const override { return "RecordingLifeCycleCallback"; }
    void OnSignedIn() override { add("signedIn"); }
    void OnSSOBrowserRequired() override { add("browser"); }
    void OnUserProfileEmailAddressRequired(DraxelUnified::ServiceEventVectorPtr events) override {
        add("email " + codesOf(events));
    }
    void OnCredentialsRequired(unsigned int id, DraxelUnified::ServiceEventVectorPtr events) override {
        add("credentials " + std::to_string(id) + " " + codesOf(events));
    }
    void OnSignInRequired(DraxelUnified::ServiceEventVectorPtr events) override { add("signIn " + codesOf(events)); }
    void OnUnsupportedAuthenticator(unsigned int id) override { add("unsupported " + std::to_string(id)); }

    Strings calls;  // dispatcher thread
    // Runs parallel to calls while the life cycle exists. An outcome delivered after its release
    // adds to calls alone, so from then on the indexes no longer match.
    std::vector<DraxelUnified::LifeCycleStateEnum::LifeCycleState> states;
    std::function<void()> then;

private:
    // Every outcome ends here. Text and state are stored before `then` runs, so a hook that starts
    // another attempt already finds this outcome in calls, and outcomes caused by the hook come
    // after it.
    void add(const std::string& call) {
        calls.push_back(call);
        if (auto lifeCycle = lifeCycle_.lock()) states.push_back(lifeCycle->getState());
        if (then) {
            // Moved out and cleared before the call: an outcome arriving inside the hook must not
            // run it a second time, and the hook may set a new `then` for the next outcome. The
            // explicit null is needed because a moved-from std::function has an unspecified value.
            auto once = std::move(then);
            then = nullptr;
            once();
        }
    }
    std::weak_ptr<DraxelUnified::LifeCycleImpl> lifeCycle_;
};

// Counts state changes and keeps the states seen.
class StateRecorder : public DraxelUnified::LifeCycleObserver {
public:
    explicit StateRecorder(std::weak_ptr<DraxelUnified::LifeCycleImpl> lifeCycle) : lifeCycle_(std::move(lifeCycle)) {}
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnLoginAuthenticatorChanged() override { ++authenticatorChanges; }
    // The notification carries no state, so this stores the state at delivery. That is the new
    // state as long as no further change happened in between.
    void OnStateChanged() override {
        if (auto lifeCycle = lifeCycle_.lock()) states.push_back(lifeCycle->getState());
    }
    void OnSSOSessionStateChanged() override {}
    void OnProductModeChanged() override {}
    void OnLifeCycleCapabilitiesChanged() override {}
    void OnAllowEmbeddedSafariOnIosChanged() override {}
    std::vector<DraxelUnified::LifeCycleStateEnum::LifeCycleState> states;
    int authenticatorChanges = 0;

private:
    std::weak_ptr<DraxelUnified::LifeCycleImpl> lifeCycle_;
};

// SetUp configures the domain cc.lan but stores no credentials; a test that wants them in place
// calls storeCredentials before signIn.
class LifeCycleSiteTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        CallControlTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the code below would go on with a factory or server that was never made. The same holds
        // after startConfigService.
        if (HasFatalFailure()) return;
        startConfigService();
        if (HasFatalFailure()) return;
        config = configuration();
        ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources.path());
        // Written before any service is built, so whatever reads the resources directory later
        // finds both files. A test can call writeResources(false) to take the start-up file away.
        writeResources(true);
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        zarviktest::SiteOptions options;
        // Two more domains: one whose server is down, one whose server has
        // the certificate of another host.
        // And a name for an edge gateway (started by the tests that need
        // it), which the domain kOutside lists as its only record.
        options.servers = {SiteServerSetup::named(kLocator),
                           SiteServerSetup::named(kNode),
                           SiteServerSetup::named(kTftp),
                           SiteServerSetup::named("down.cc.lan", zarviktest::SiteServerKind::Down),
                           SiteServerSetup::named("wrong.cc.lan", zarviktest::SiteServerKind::WrongHost),
                           SiteServerSetup::named(kEdge, zarviktest::SiteServerKind::Down)};
        // The fields are service name, target host, port, priority and weight. The domain for the
        // certificate case is bad.cc.lan, whose record leads to the server wrong.cc.lan;
        // configuring wrong.cc.lan itself would find no record.
        options.dnsOptions = {"--srv-host=_morvane-yelt._tcp.cc.lan,loc.cc.lan,8443,10,10",
                              "--srv-host=_morvane-yelt._tcp.down.cc.lan,down.cc.lan,8443,10,10",
                              "--srv-host=_morvane-yelt._tcp.bad.cc.lan,wrong.cc.lan,8443,10,10",
                              std::string("--srv-host=_pontra-edge._tls.") + kOutside + "," + kEdge + ",8443,10,10"};
        startSite(options);
        routeSite();
        cloud = std::make_unique<zarviktest::CloudLookupServer>(dir().path(), authority().leaf());
        cloud->setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
        // This setting is process-wide. It sends lookups to the local server, and TearDown
        // restores the defaults before that server is destroyed, so no later test is left with the
        // URL of a stopped one.
        DraxelUnified::NubraCasLookupSettings::setPresenceBaseUrl(cloud->baseUrl());
        installEdgeState(false, true);
        // The controller is shared by the whole process, so the state installed here has to be
        // taken out by clearBuilt in TearDown or it would reach the next test.
        draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());

        telemetry = std::make_shared<zarviktest::RecordingTelemetryService>(factory());
        // Registered before the system service is constructed, so a lookup under 9117 finds the
        // recorder from the start.
        factory()->setService<DraxelUnified::TelemetryService>(9117, telemetry);
        sets = std::make_shared<featuretest::TestFeatureSets>();
        sets->factory = factory();
        // One object serves both ids, so a test controls the start set and the login set through
        // the single member `sets`.
        for (const std::uint32_t id : {kStartSet, kLoginSet}) {
            sets->define(id, featuretest::TestFeatureSets::Set{});
            factory()->setFeatureSet<featuretest::TestFeatureSets>(id, sets);
        }
        // Id 1000 and jo with this password recur in AuthenticatorMap.xml, in the Basic
        // credentials of routeSite and in the defaults of storeCredentials. They have to change
        // together, or a sign-in with the default values fails.
        authenticator = zarviktest::injectTestAuthenticator(factory(), 1000, "jo", draxel::SecureString("secret"));
        system = std::make_shared<DraxelUnified::SystemServiceImpl>(factory());
        factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId, system);
        beforeLifeCycle();
        // The tests need the implementation class, not just the interface. If the cast gives null,
        // the assertion below ends SetUp before the domain is configured.
        lifeCycle = std::dynamic_pointer_cast<DraxelUnified::LifeCycleImpl>(system->getLifeCycle());
        ASSERT_TRUE(lifeCycle);
        set(L"servicesDomain", L"cc.lan");
        set(L"VoiceServicesDomain", L"cc.lan");
    }

    // Runs once the system service exists, before its life cycle is built.
    virtual void beforeLifeCycle() {}

    // The order matters: outstanding work runs while the life cycle and its service still exist,
    // then the references go, then the process-wide settings, and the base class with its site
    // last. The factory checks cover a SetUp that stopped early.
    void TearDown() override {
        if (factory()) {
            // The first pump runs tasks that may hand jobs to the background, the drain waits for
            // those jobs, and the second pump runs what they posted back. settle uses the same
            // sequence during a test.
            pump();
            zarviktest::drainBackground(*factory()->getBackgroundDispatcher());
            pump();
        }
        lifeCycle.reset();
        if (factory()) {
            // The factory has its own reference to the system service. Storing a null pointer
            // under the same id drops it; resetting the member alone would leave the service
            // alive.
            factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId,
                                                                std::shared_ptr<DraxelUnified::SystemService>());
        }
        system.reset();
        draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
        DraxelUnified::NubraCasLookupSettings::useDefaults();
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        // Destroyed before the base TearDown, because it was built from the base class's directory
        // and certificate authority.
        cloud.reset();
        CallControlTest::TearDown();
        ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
    }

    // The authenticator map and the start-up handler's deployment file (or
    // none, which refuses the start-up handler's start).
    void writeResources(bool withStartupConfig) {
        // All three service names lead to id 1000, so the test authenticator is chosen whichever
        // of them discovery reports.
        zarviktest::writeFile(resources.path() + "/AuthenticatorMap.xml",
                              "<?xml version=\"1.0\"?>\n<authenticators>\n"
                              "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
                              "  <authenticator networkservice=\"CORVIX_LEGACY_TARNIC\" id=\"1000\"/>\n"
                              "  <authenticator networkservice=\"CORVIX_LEGACY_TFTP\" id=\"1000\"/>\n"
                              "</authenticators>\n");
        const std::string startup = resources.path() + "/StartupHandlerConfig.xml";
        if (!withStartupConfig) {
            // Removing a file that does not exist merely fails and the result is ignored, so this
            // may be called whether or not the file was written before.
            std::remove(startup.c_str());
            return;
        }
        zarviktest::writeFile(startup,
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StartupHandlerConfig>\n"
                              "  <startFeatureSets><featureSet>1300</featureSet><featureSet>3001</featureSet>"
                              "</startFeatureSets>\n"
                              "  <mode name=\"default\"><loginFeatureSets><featureSet>3002</featureSet>"
                              "</loginFeatureSets></mode>\n"
                              "</StartupHandlerConfig>\n");
    }

    // The site's answers of a 10.x cluster for user "jo" (Basic jo:secret).
    void routeSite() {
        site().route(kLocator, "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false")));
        // The locator and the TFTP host give the same answer, naming kNode as jo's home, so a
        // lookup through either one ends at the same node.
        for (const char* locator : {kLocator, kTftp}) {
            site().route(locator, "/corvix-yelt/clusterUser?username=jo",
                         SiteRoute::answer(200, "<clusterUser><result found=\"true\" version=\"" +
                                                    std::string(kVersion) + "\" uri=\"https://" + kNode +
                                                    ":8443/corvix-yelt/user/jo\"/><homeCluster><hostname>" + kNode +
                                                    "</hostname></homeCluster></clusterUser>"),
                         CallControlSite::kYeltPort);
        }
        site().route(kNode, "/corvix-yelt/servers",
                     SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode})));
        // No presence servers: the telephony service comes first.
        SiteRoute user = SiteRoute::answer(
            200, "<user><userId>jo</userId><serviceProfile uri=\"http://tftp.cc.lan:6970/SPA.cnf.xml\"/></user>");
        // The user and device routes ask for this login, while the version and clusterUser routes
        // do not. Finding the home node therefore works before any credentials are known.
        user.basic = "jo:secret";
        site().route(kNode, "/corvix-yelt/user/jo", user);
        // The device name CSFJO is also the file name in the /CSFJO.cnf.xml route below; renaming
        // one without the other leaves the device without a configuration file.
        SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        devices.basic = "jo:secret";
        site().route(kNode, "/corvix-yelt/user/jo/devices", devices);
        // The service profile URI above has port 6970 written out, so it has to agree with this
        // constant for /SPA.cnf.xml to be reached.
        const std::uint16_t http = CallControlSite::kTftpHttpPort;
        site().route(kTftp, "/SPA.cnf.xml", SiteRoute::answer(200, "<serviceProfile></serviceProfile>"), http);
        site().route(kTftp, "/CSFJO.cnf.xml",
                     SiteRoute::answer(200,
                                       "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol>"
                                       "</device>"),
                     http);
        site().route(kTftp, "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false")),
                     CallControlSite::kYeltPort);
    }

    void pump() { factory()->getServicesDispatcher()->pumpAll(); }
    void set(const wchar_t* key, const wchar_t* value) {
        // The assertion returns from this helper alone: after a refused value the caller goes on,
        // with the test marked as failed. The pump delivers the change before the next statement
        // of the caller.
        ASSERT_TRUE(config->setConfig(key, value));
        pump();
    }
    std::string configValue(const wchar_t* key) {
        std::wstring value;
        // A missing key and a stored empty value both come back as empty text.
        return config->getConfig(key, value, false) ? ZarvikCoreUtils::toString(value) : std::string();
    }
    // The defaults match the login that the routes expect; pass another user or password for a
    // sign-in that the home node refuses.
    void storeCredentials(const std::string& user = "jo", const std::string& password = "secret") {
        system->SecureUpdateCredentials(user, draxel::SecureString(password), 1000, false);
        pump();
    }
    std::shared_ptr<RecordingLifeCycleCallback> newCallback() {
        return std::make_shared<RecordingLifeCycleCallback>(lifeCycle);
    }
    // Pumps until `callback` has `calls` outcomes, then until every queued
    // task and background job has run.
    bool waitForOutcome(const std::shared_ptr<RecordingLifeCycleCallback>& callback, std::size_t calls = 1) {
        // The pump inside the condition is what lets the outcome arrive, as waiting alone would
        // not run the dispatcher. `calls` counts over the callback's whole life, so a second
        // attempt with the same callback needs 2, not 1.
        const bool arrived = zarviktest::waitFor(
            [&] {
                pump();
                return callback->calls.size() >= calls;
            },
            std::chrono::seconds(90));
        // Also done after a timeout. An outcome that turns up during this step is recorded in the
        // callback but does not change the result, which was fixed above.
        settle();
        return arrived;
    }
    void settle() {
        pump();
        zarviktest::drainBackground(*factory()->getBackgroundDispatcher());
        pump();
    }
    // Starts an attempt and waits for its outcome.
    Strings signIn(const std::shared_ptr<RecordingLifeCycleCallback>& callback) {
        // Needs a callback with no outcomes yet: with a used one the wait for a single outcome is
        // satisfied at once by the old entry. The check is an EXPECT because a fatal assertion
        // cannot be used in a function that returns a value.
        lifeCycle->Start(callback);
        EXPECT_TRUE(waitForOutcome(callback)) << "no outcome";
        return callback->calls;
    }
    // The submitted "Login" records.
    std::vector<zarviktest::RecordingTelemetryService::Fields> logins() {
        std::vector<zarviktest::RecordingTelemetryService::Fields> out;
        // Other record types are submitted to the same service, hence the filter. The submission
        // order is kept, so back() is the latest sign-in.
        for (const auto& record : telemetry->submitted()) {
            if (record.first == "Login") out.push_back(record.second);
        }
        return out;
    }

    zarviktest::TempDir resources{"lifecycle-resources"};
    std::shared_ptr<DraxelUnified::ConfigFeatureSet> config;
    std::unique_ptr<zarviktest::CloudLookupServer> cloud;
    std::shared_ptr<zarviktest::RecordingTelemetryService> telemetry;
    std::shared_ptr<featuretest::TestFeatureSets> sets;
    std::shared_ptr<zarviktest::TestAuthenticator> authenticator;
    std::shared_ptr<DraxelUnified::SystemServiceImpl> system;
    std::shared_ptr<DraxelUnified::LifeCycleImpl> lifeCycle;
};

}  // namespace lifecycletest
