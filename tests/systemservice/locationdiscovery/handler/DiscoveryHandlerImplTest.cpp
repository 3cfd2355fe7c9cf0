// The discovery handler business object as the real system service builds
// it, over the real configuration service, on the services dispatcher the
// test thread pumps: one callback per discovery for every result code (and
// for the failures the call-control site, the edge gateway and the name
// server give real discoveries), the services list refilled in place, the
// manual and fallback authenticators, the voicemail single sign-on query
// after a success, the reset's status, the refetch entry, the configuration
// listeners and their logout cleanup, the process-wide network policies,
// and a handler that ends.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AdminConfigStore.h"
#include "CallControlTestSupport.h"
#include "CloudLookupServer.h"
#include "DiscoveryHandlerImpl.h"
#include "EdgeGateway.h"
#include "GlobalEdgeStateTestAccess.h"
#include "LoopbackDns.h"
#include "StartupHandlerImpl.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigStore.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"
#include "draxelnetutils/ip/Nat64Prefix.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"
#include "locationdiscovery/ServiceDiscoveryHandler.h"
#include "locationdiscovery/ServiceLocationCache.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/AuthenticationService.h"
#include "systemservice/Credentials.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

using namespace DraxelUnified;
using draxel::common::DefaultPoliciesStore;
using draxel::common::Policy;
using Code = ServiceDiscoveryHandlerResultCode;

// Records each call as text, with the thread it ran on.
class RecordingCallback : public DiscoveryCallback {
public:
    // The dispatcher is kept so that add() can ask, at the moment of a call, whether the calling
    // thread is the one allowed to touch dispatcher state.
    explicit RecordingCallback(std::shared_ptr<ServicesDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
    void OnDiscoveryFinished(unsigned int id) override { add("finished " + std::to_string(id)); }
    void OnDiscoveryFailed(ServiceEventVectorPtr events) override { add("failed" + codes(events)); }
    void OnEmailAddressRequired() override { add("email"); }
    void OnCredentialsRequired(unsigned int id) override { add("credentials " + std::to_string(id)); }
    void OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int id) override {
        add("authentication " + std::to_string(id) + codes(events));
    }
    std::vector<std::string> calls() const { return calls_; }
    bool offDispatcher() const { return offDispatcher_; }

private:
    // Puts a space before each code, so the result can follow a word or an id directly: one event
    // 1005 turns "failed" into "failed 1005", and id 1000 with event 1002 reads "authentication
    // 1000 1002". An empty vector adds nothing; the pointer is dereferenced, so it must not be
    // null.
    static std::string codes(const ServiceEventVectorPtr& events) {
        std::ostringstream out;
        for (const auto& event : *events) out << " " << event->getCode();
        return out.str();
    }
    void add(const std::string& call) {
        // The flag is sticky: one call from a wrong thread marks the whole recording, however many
        // correct calls follow it.
        offDispatcher_ = offDispatcher_ || !dispatcher_->checkForUpdateAccess();
        calls_.push_back(call);
    }
    std::shared_ptr<ServicesDispatcher> dispatcher_;
    std::vector<std::string> calls_;  // dispatcher thread
    bool offDispatcher_ = false;
};

// Counts the notifications about the authentication services and, if asked, fails in them, so a
// test can see whether one observer's exception keeps another from being told.
class CountingObserver : public DiscoveryHandlerObserver {
public:
    explicit CountingObserver(bool throws) : throws_(throws) {}
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnAuthenticationServicesChanged(DiscoveryHandlerImpl::ServiceList,
                                         DiscoveryHandlerImpl::ServiceList) override {
        // Counted before the throw, so a throwing observer still shows how often it was reached.
        ++count;
        if (throws_) throw std::runtime_error("observer fails");
    }
    void OnAlternativeAuthenticatorsChanged(DiscoveryHandlerImpl::IdList, DiscoveryHandlerImpl::IdList) override {}
    int count = 0;

private:
    bool throws_;
};

using AdminStore = zarviktest::AdminConfigStore;

// The real DNS utilities, counting the AAAA lookups. The resolver reports
// every answer with no lifetime, so the name server's 300 s are put back.
class CountingDns : public draxel::dns::DnsUtilsImpl {
public:
    // The lookup fills a local vector first, because the records must be rebuilt with the new
    // lifetime before the caller sees them. They are appended to `records`, and the result code of
    // the real query is passed on as it is.
    draxel::dns::DnsQueryResult::Result executeAAAARecordQuery(const std::string& name,
                                                               std::vector<draxel::dns::AAAARecord>& records) override {
        // Counted before the query, so a lookup that fails counts as well.
        ++aaaa;
        std::vector<draxel::dns::AAAARecord> found;
        const auto result = DnsUtilsImpl::executeAAAARecordQuery(name, found);
        for (const auto& record : found) records.emplace_back(record.getName(), record.getIP6Address(), 300);
        return result;
    }
    // Atomic, so the count holds whichever thread makes the lookup while a test reads it.
    std::atomic<int> aaaa{0};
};

// Builds a discovered service with a single TCP connection. The type and the label together decide
// which authenticator the service is mapped to; host and port serve the tests to tell two services
// apart.
ServiceInformation service(ServiceRecord::Type type, const std::string& label, const std::string& host, unsigned port) {
    return ServiceInformation(type, {ConnectionInformation(port, host, label, "UNKNOWN", "_tcp")});
}

class DiscoveryHandlerImplTest : public calltest::CallControlTest {
protected:
    // The fatal-failure checks are needed because an ASSERT inside a called function leaves that
    // function and not this one. The configuration service must be up before `config` is read, and
    // the system service is registered with the factory before the handler is used, since code
    // under test looks it up there.
    void SetUp() override {
        CallControlTest::SetUp();
        if (HasFatalFailure()) return;
        startConfigService();
        if (HasFatalFailure()) return;
        config = configuration();
        system = std::make_shared<SystemServiceImpl>(factory());
        factory()->setService<SystemService>(SystemServiceImpl::kTypeId, system);
        handler = system->getDiscoveryHandlerImpl();
        ASSERT_TRUE(handler);
        // Ties the name "PresenceServer" to id 1200. The fallback authenticator test relies on it:
        // it configures the name and expects "finished 1200".
        factory()->setAuthenticatorName(1200, "PresenceServer");
    }
    // Pumping comes first, so that work still queued runs while the handler and the system service
    // exist. `cloud` is set by startEnterprise() alone and so doubles as the sign that the
    // process-wide edge state, lookup address and interface setting were changed and have to be
    // put back, or they would leak into the next test of the process.
    void TearDown() override {
        pump();
        if (cloud) {
            draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
            NubraCasLookupSettings::useDefaults();
            draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        }
        // The resources directory is process-wide too; it is put back before the temporary
        // directory it points to goes away with the fixture.
        if (resources) ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
        handler.reset();
        // The factory holds a reference of its own, so its entry is replaced by a null pointer
        // before the fixture lets go of the system service.
        factory()->setService<SystemService>(SystemServiceImpl::kTypeId, std::shared_ptr<SystemService>());
        system.reset();
        CallControlTest::TearDown();
    }

    // Runs what is queued for the dispatcher on the calling thread, which makes the test thread
    // the dispatcher thread. Nothing reaches a callback while no one pumps; several tests use that
    // to hold a discovery at a known point.
    void pump() { factory()->getServicesDispatcher()->pumpAll(); }
    std::shared_ptr<RecordingCallback> newCallback() {
        return std::make_shared<RecordingCallback>(factory()->getServicesDispatcher());
    }
    // Pumps the dispatcher until `callback` has been called.
    void waitForCall(const std::shared_ptr<RecordingCallback>& callback, std::size_t calls = 1) {
        // The pump sits inside the polled condition because the awaited call is itself delivered
        // by the pump. A timeout is a non-fatal failure: the test goes on, and its comparison then
        // shows the calls that did arrive.
        EXPECT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                return callback->calls().size() >= calls;
            },
            std::chrono::seconds(60)));
    }
    // The evaluation of `result` as a discovery's pool thread runs it; the
    // test thread pumps meanwhile.
    std::vector<std::string> evaluate(const ServiceDiscoveryHandlerResult& result, bool fast = true) {
        // The callback outlives the worker here, so whatever was recorded, including a second
        // unwanted call, is in the returned list.
        auto callback = newCallback();
        std::atomic<bool> done{false};
        // The evaluation gets a thread of its own because it can wait for work on the dispatcher.
        // Called directly on the test thread, or joined without pumping, it could wait for a pump
        // that does not come.
        std::thread worker([&] {
            handler->evaluateServiceDiscoveryResult(result, callback, fast);
            done = true;
        });
        while (!done) pump();
        worker.join();
        // The worker may queue its last work just before it sets `done`, after the loop's last
        // pump; this pump delivers it.
        pump();
        EXPECT_FALSE(callback->offDispatcher());
        return callback->calls();
    }
    // Runs a whole discovery through the public entry, unlike evaluate(), which starts from a
    // finished result. The call returns at once, so the answer has to be pumped for.
    std::vector<std::string> discover() {
        auto callback = newCallback();
        handler->Discover(callback);
        waitForCall(callback);
        return callback->calls();
    }
    // Counts the service events with code 99. The count runs over what the system service holds at
    // that moment, so tests compare totals and not differences.
    std::size_t signOutEvents() {
        std::size_t n = 0;
        for (const auto& event : *system->getServiceEvents()) n += event->getCode() == 99 ? 1 : 0;
        return n;
    }
    // The pump delivers the change to the configuration listeners, so after this call a test can
    // check at once what a listener did on the dispatcher. A failing ASSERT leaves this helper
    // only; the test itself continues.
    void set(const wchar_t* key, const wchar_t* value) {
        ASSERT_TRUE(config->setConfig(key, value));
        pump();
    }

    // What a real discovery of "cc.lan" meets besides the site: the cloud
    // lookup server saying it is no cloud customer, and the device on the
    // internal network or, with edge records, on the edge only.
    void startEnterprise(const std::vector<draxel::edge::EdgeServiceRecordData>& edgeRecords = {}) {
        // Needs a started site, because the name lookups of the discovery go to the site's name
        // server. The lookup server is running with its answer in place before its address is
        // installed, and the domains are set last, when what a discovery will contact is ready.
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        cloud = std::make_unique<zarviktest::CloudLookupServer>(dir().path(), authority().leaf());
        cloud->setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
        NubraCasLookupSettings::setPresenceBaseUrl(cloud->baseUrl());
        // The two flags are opposites drawn from the same list: no edge records gives (false,
        // true), the internal network; one or more records gives (true, false), the edge only.
        installEdgeState(!edgeRecords.empty(), edgeRecords.empty());
        // The records go in before the edge state is installed for the process, so a discovery
        // does not meet the edge without them.
        if (!edgeRecords.empty()) detection()->setRecords(edgeRecords);
        draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
        set(L"servicesDomain", L"cc.lan");
        set(L"VoiceServicesDomain", L"cc.lan");
    }
    // Maps the "_morvane-yelt" service to authenticator `id`.
    void mapYeltServiceTo(unsigned id) {
        // The directory is a member, so the map file stays on disk until TearDown, however late
        // the handler reads it.
        resources = std::make_unique<zarviktest::TempDir>("authmap");
        // The key pairs with the services that tests build from type CORVIX and label
        // "_morvane-yelt". With id 1201, for example, a successful evaluation of such a service
        // ends in "finished 1201".
        zarviktest::writeFile(resources->path() + "/AuthenticatorMap.xml",
                              "<?xml version=\"1.0\"?>\n<authenticators>\n"
                              "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"" +
                                  std::to_string(id) + "\"/>\n</authenticators>\n");
        ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources->path());
    }
    // The voicemail server "vm.cc.lan" of the site, single sign-on enabled,
    // in the configuration; `primary` is single sign-on enabled in the
    // handler's store.
    void voicemailWithSingleSignOn(unsigned primary) {
        // The answer says enabled, with no token and a sign-on page on port 9443. It is served
        // without credentials, so the handler's query succeeds as soon as it is made.
        site().route("vm.cc.lan", "/ssosp/ws/public/singleSignOn",
                     zarviktest::SiteRoute::answer(200,
                                                   "<SSOResult><Response><SingleSignOn><Status enabled=\"true\"/>"
                                                   "<Token enabled=\"false\"/><Uri>https://idp.cc.lan:9443/l</Uri>"
                                                   "</SingleSignOn></Response></SSOResult>"));
        // The entry is written straight into the store, which spares the test a real single
        // sign-on exchange for the primary service. The configuration keys follow, so both
        // conditions for the voicemail query hold before a test evaluates its result.
        handler->getSSOAuthInfoStoreImpl()->addSSOEnabledServicesInfo(primary, true, false, false,
                                                                      {"https://idp.cc.lan/l"});
        set(L"Voicemail_Enabled", L"true");
        set(L"SSO_VVM_Mailstore_Server_0", L"vm.cc.lan");
    }
    // Counts the requests of all kinds that reached the voicemail host, so zero means it was not
    // contacted with a request at all.
    std::size_t voicemailQueries() { return site().received("vm.cc.lan").size(); }

    std::shared_ptr<ConfigFeatureSet> config;
    std::shared_ptr<SystemServiceImpl> system;
    // A strong reference: the test about the handler's end has to drop it before the handler can
    // go.
    std::shared_ptr<DiscoveryHandlerImpl> handler;
    std::unique_ptr<zarviktest::CloudLookupServer> cloud;
    std::unique_ptr<zarviktest::TempDir> resources;
};

using Strings = std::vector<std::string>;

// Each row is compared with a one-element list, so a missing call and a surplus call both fail. In
// "authentication 1001 1002" the first number is the service id and the second the event code;
// "credentials 1000" carries an id only.
TEST_F(DiscoveryHandlerImplTest, EveryResultCodeEndsInExactlyOneCallbackOnTheDispatcher) {
    const struct {
        std::uint32_t code;
        const char* call;
    } rows[] = {
        {Code::FAILED_DISCOVERY, "failed 1001"},
        {Code::FAILED_NO_NETWORK_CONNECTIVITY, "failed 1007"},
        {Code::FAILED_NO_SRV_RECORDS_FOUND, "failed 1005"},
        {Code::FAILED_EDGE_CONNECTION, "failed 1006"},
        {Code::FAILED_EDGE_CREDENTIALS_NOT_SET, "credentials 1001"},
        {Code::FAILED_EDGE_AUTHENTICATION, "authentication 1001 1002"},
        {Code::FAILED_KELVO90_CONNECTION, "failed 1003"},
        {Code::FAILED_KELVO90_NO_CONFIGURATION, "failed 1004"},
        {Code::FAILED_KELVO90_CREDENTIALS_NOT_SET, "credentials 1000"},
        {Code::FAILED_KELVO90_AUTHENTICATION, "authentication 1000 1002"},
        {Code::FAILED_MALFORMED_EMAIL_ADDRESS, "email"},
        {Code::FAILED_KELVO90_USER_LOOKUP, "failed 1001"},
        {Code::FAILED_KELVO90_USER_LOOKUP_DEFAULT_EMAIL, "failed 1010"},
        {Code::FAILED_UNTRUSTED_CERT, "failed 1008"},
        {Code::FAILED_UNKNOWN, "failed 1001"},
        {42, "failed 1001"},
        // A success without a usable first service is a failure.
        {Code::SUCCESS, "failed 1001"},
    };
    // The rows share one handler, so they also show that a failure leaves nothing behind that
    // changes the answer to the next result.
    for (const auto& row : rows) {
        // The table holds plain numbers because 42 is no named result code; the cast lets it
        // through to check that an unknown code still ends in the general failure 1001.
        const ServiceDiscoveryHandlerResult result(static_cast<Code::Code>(row.code), {});
        EXPECT_EQ(evaluate(result), Strings{row.call}) << row.code;
    }
    // This success does carry a service, but its label maps to no authenticator, so there is no id
    // to finish with and the outcome is the same as for an empty list.
    const ServiceDiscoveryHandlerResult unknownFirst(Code::SUCCESS,
                                                     {service(ServiceRecord::LORVIK, "_nosuchlabel", "a.lan", 1)});
    EXPECT_EQ(evaluate(unknownFirst), Strings{"failed 1001"});
}

// The map gives both services id 1000, so name and id are equal and just host and port can prove
// the order: loc.cc.lan on 8443 must come first, loc2.cc.lan on 8444 second.
TEST_F(DiscoveryHandlerImplTest, SuccessRefillsTheSharedListInRankOrderAndTellsEachObserverOnce) {
    zarviktest::TempDir resources("authmap");
    zarviktest::writeFile(resources.path() + "/AuthenticatorMap.xml",
                          "<?xml version=\"1.0\"?>\n<authenticators>\n"
                          "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
                          "</authenticators>\n");
    ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources.path());
    // Taken before the evaluation, so the later comparison of pointers shows that the handler
    // refills this object and does not swap in a new one. Holders of the old pointer therefore see
    // the new services.
    const auto list = handler->getAuthenticationServices();
    auto throwing = std::make_shared<CountingObserver>(true);
    auto counting = std::make_shared<CountingObserver>(false);
    // The handler receives weak pointers; the two locals keep the observers alive for the length
    // of the test. The throwing observer is added before the counting one.
    handler->addObserver(std::weak_ptr<DiscoveryHandlerObserver>(throwing));
    handler->addObserver(std::weak_ptr<DiscoveryHandlerObserver>(counting));
    const ServiceDiscoveryHandlerResult result(Code::SUCCESS,
                                               {service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443),
                                                service(ServiceRecord::CORVIX, "_morvane-yelt", "loc2.cc.lan", 8444)});
    const Strings calls = evaluate(result);
    // Fatal, like the size check after it, because the lines below index into this list.
    ASSERT_EQ(list, handler->getAuthenticationServices()) << "the same shared list";
    ASSERT_EQ(2u, list->size());
    // Read from the entry itself and then used for the callback and the lookup, so the three must
    // agree on one id.
    const unsigned id = (*list)[0]->getAuthenticatorId();
    EXPECT_EQ(Strings{"finished " + std::to_string(id)}, calls);
    EXPECT_NE(0u, id);
    EXPECT_EQ((*list)[0]->getName(), (*list)[1]->getName());
    EXPECT_EQ("loc.cc.lan", (*(*list)[0]->getLocation())[0]->getHost());
    EXPECT_EQ(8444u, (*(*list)[1]->getLocation())[0]->getPort());
    // Two entries carry this id, so the lookup by id has to settle for one of them; it must be the
    // first in rank.
    EXPECT_EQ((*list)[0], handler->GetAuthenticationServiceById(id)) << "the first, higher-ranked one";
    EXPECT_FALSE(handler->GetAuthenticationServiceById(4242));
    EXPECT_EQ(1, throwing->count);
    EXPECT_EQ(1, counting->count) << "a throwing observer does not stop the others";
    EXPECT_TRUE(handler->getAlternativeAuthenticators()->empty());

    // A failure leaves the list as it was.
    EXPECT_EQ(Strings{"failed 1005"}, evaluate(ServiceDiscoveryHandlerResult(Code::FAILED_NO_SRV_RECORDS_FOUND, {})));
    EXPECT_EQ(2u, list->size());
    // Still one: a failed discovery does not notify the observers either.
    EXPECT_EQ(1, counting->count);
    // The local `resources` hides the fixture's member of that name, which stays empty, so
    // TearDown does not put the directory back. It has to happen here, before the local directory
    // is removed.
    ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
}

// The map would give id 1000 for this service; that the callback says 2100 shows the
// telephony-only setting replacing the mapped id.
TEST_F(DiscoveryHandlerImplTest, TelephonyOnlyAnswersThroughTheSystemServiceAndFinishesWith2100) {
    zarviktest::TempDir resources("authmap");
    zarviktest::writeFile(resources.path() + "/AuthenticatorMap.xml",
                          "<?xml version=\"1.0\"?>\n<authenticators>\n"
                          "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
                          "</authenticators>\n");
    ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources.path());
    EXPECT_FALSE(system->isTelephonyOnlyDiscoveryEnabled());
    set(L"TelephonyOnlyDiscovery", L"true");
    EXPECT_TRUE(system->isTelephonyOnlyDiscoveryEnabled()) << "the system service asks the discovery handler";
    const ServiceDiscoveryHandlerResult result(Code::SUCCESS,
                                               {service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443)});
    EXPECT_EQ(Strings{"finished 2100"}, evaluate(result));
    std::wstring mode;
    // The product mode is not set by the test; it appears in the configuration as a side effect of
    // finishing in telephony-only mode.
    ASSERT_TRUE(config->getConfig(L"ProductMode", mode, false));
    EXPECT_EQ(L"Phone_Mode", mode);
    ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
}

// Covers two users of the setting: the choice of the service from the stored configuration, and
// the entries a single sign-on answer writes.
TEST_F(DiscoveryHandlerImplTest, TelephonyOnlyKeepsThePresenceEntryOutAndGivesTheLegacyService) {
    // The session's SSO policy and the call-control store manager ask the
    // system service, which asks the handler.
    set(L"kelvo90_DiscoveredPresenceServerType", L"Lorvik");
    set(L"kelvo90_PresenceServerAddress", L"imp.cc.lan");
    set(L"kelvo90_TftpServer1", L"tftp.cc.lan");
    Kelvo90ConfigStoreManager manager(factory());
    // The stored presence server wins at first. at(0) throws on an empty list, which the test
    // framework reports as a failure instead of reading past the end.
    EXPECT_EQ(ServiceRecord::LORVIK,
              manager.getPriorityServiceInformationItemFromKelvo90ConfigStore().services.at(0).getServiceRecordType());
    set(L"TelephonyOnlyDiscovery", L"true");
    // The stored keys are the same as for the check above; the telephony-only key alone moves the
    // answer from the presence type to the legacy call-control type.
    EXPECT_EQ(ServiceRecord::CORVIX_LEGACY,
              manager.getPriorityServiceInformationItemFromKelvo90ConfigStore().services.at(0).getServiceRecordType());

    auto store = handler->getSSOAuthInfoStoreImpl();
    DiscoverySessionSSORequestPolicy policy(store, factory());
    // Put in by hand so that there is a presence entry whose removal can be seen; without it the
    // check after the negative answer would pass for no reason.
    store->addSSOEnabledServicesInfo(1200, true, false, {"https://idp.cc.lan"});
    policy.saveSSOEnabledResult(draxel::kelvo90::SSOEnabledConfiguration(false, false, {}, false), "cc.lan");
    EXPECT_FALSE(store->getSSOEnabledServiceById(1200)) << "a negative answer removes the presence entry";
    // A positive answer writes entries for the call-control id 1000 and the telephony id 2100
    // together, but must not bring back 1200.
    policy.saveSSOEnabledResult(draxel::kelvo90::SSOEnabledConfiguration(true, false, {"https://idp.cc.lan"}, false),
                                "cc.lan");
    EXPECT_TRUE(store->getSSOEnabledServiceById(1000));
    EXPECT_TRUE(store->getSSOEnabledServiceById(2100));
    EXPECT_FALSE(store->getSSOEnabledServiceById(1200)) << "no presence entry in telephony-only discovery";
}

TEST_F(DiscoveryHandlerImplTest, ATftpServerChangeAfterASuccessStartsADownload) {
    zarviktest::TempDir resources("authmap");
    zarviktest::writeFile(resources.path() + "/AuthenticatorMap.xml",
                          "<?xml version=\"1.0\"?>\n<authenticators>\n"
                          "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
                          "</authenticators>\n");
    ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources.path());
    // Started before the evaluation, so that the absence of the download line after the success
    // means something.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const ServiceDiscoveryHandlerResult result(Code::SUCCESS,
                                               {service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443)});
    // A full discovery, not a fast one. The success by itself must not download; the change of the
    // server key afterwards does.
    EXPECT_EQ(Strings{"finished 1000"}, evaluate(result, false));
    EXPECT_FALSE(capture.contains("Commence TFTP download."));
    // A closed loopback port: the download starts and gives up.
    set(L"TFTPPrimaryServer", L"127.0.0.1:1");
    // Checked without waiting, because the listener runs in the pump inside set().
    EXPECT_TRUE(capture.contains("download config due to TFTPPrimaryServer key change"));
    // This wait does not pump: once the listener has run, the download must start without further
    // help from the dispatcher.
    EXPECT_TRUE(
        zarviktest::waitFor([&] { return capture.contains("Commence TFTP download."); }, std::chrono::seconds(30)));
    // Waits for the end of the download, so that it does not run on into the clean-up. Which of
    // the three lines ends it depends on how the attempt goes, so one of them is enough; this wait
    // pumps because the end may need the dispatcher.
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return capture.contains("No TFTP server address available in server queue.") ||
                   capture.contains("No attempt will be made to download TFTP config.") ||
                   capture.contains("Config updated with TFTP server information");
        },
        std::chrono::seconds(60)));
    ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
}

// The result is a failure both times, yet the callback is "finished 1200": the configured name
// "PresenceServer" is resolved to the id that SetUp registered for it.
TEST_F(DiscoveryHandlerImplTest, FallbackAuthenticatorFinishesAFailedDiscoveryAndNamesThePresenceServer) {
    // A store of its own, holding this one key, is added to the configuration in place of a call
    // to setConfig().
    config->addConfigStore(std::make_shared<AdminStore>(L"fallbackauthenticator", L"PresenceServer"));
    pump();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EXPECT_EQ(Strings{"finished 1200"}, evaluate(ServiceDiscoveryHandlerResult(Code::FAILED_NO_SRV_RECORDS_FOUND, {})));
    std::wstring type;
    // The fallback also writes the server type into the configuration; the test has not set this
    // key.
    ASSERT_TRUE(config->getConfig(L"DiscoveredPresenceServerType", type, false));
    EXPECT_EQ(L"PresenceServer", type);
    // The capture keeps its lines, so this check has to come before the full discovery below,
    // whose line would stay in it.
    EXPECT_FALSE(capture.contains("Commence TFTP download.")) << "no download after a fast discovery";
    EXPECT_EQ(Strings{"finished 1200"},
              evaluate(ServiceDiscoveryHandlerResult(Code::FAILED_NO_SRV_RECORDS_FOUND, {}), false));
    EXPECT_TRUE(capture.contains("Commence TFTP download.")) << "the client file after a full one";
}

// The discovered service is mapped to 1200 on purpose, an id unlike both manual ones, so the
// callback shows where its id came from. Manual 1000 steps back: success gives 1200 and failure
// stays 1005. Manual 1400 replaces both outcomes with "finished 1400".
TEST_F(DiscoveryHandlerImplTest, TheCallControlManualAuthenticatorGivesWhatDiscoveryFoundAnyOtherItself) {
    mapYeltServiceTo(1200);
    const ServiceDiscoveryHandlerResult success(Code::SUCCESS,
                                                {service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443)});
    const ServiceDiscoveryHandlerResult failure(Code::FAILED_NO_SRV_RECORDS_FOUND, {});
    const struct {
        const wchar_t* manual;
        const char* afterSuccess;
        const char* afterFailure;
    } rows[] = {
        {L"1000", "finished 1200", "failed 1005"},
        {L"1400", "finished 1400", "finished 1400"},
    };
    // The second row overwrites the manual id of the first in the same configuration, so each
    // evaluation must read the key afresh.
    for (const auto& row : rows) {
        SCOPED_TRACE(ZarvikCoreUtils::toString(row.manual));
        set(L"ManuallySelectedAuthenticator", row.manual);
        EXPECT_EQ(Strings{row.afterSuccess}, evaluate(success));
        EXPECT_EQ(Strings{row.afterFailure}, evaluate(failure));
    }
}

TEST_F(DiscoveryHandlerImplTest, AFailureForgetsTheCertificateDecisionsOfTheSession) {
    using draxel::cert::CertificateValidityCache;
    // The decision memory is static and shared by the process; keys of one repeated letter keep
    // these two entries apart from each other.
    const std::string accepted(60, 'a');
    const std::string rejected(60, 'b');
    CertificateValidityCache::addAcceptedInvalidCertificate(accepted, draxel::cert::CertStatus::CN_NO_MATCH);
    CertificateValidityCache::addRejectedInvalidCertificate(rejected, draxel::cert::CertStatus::CN_NO_MATCH);
    // Both kinds of decision go after such a failure. The set-up for RejectAndNotify, tested
    // further down, drops the accepted ones alone.
    EXPECT_EQ(Strings{"failed 1005"}, evaluate(ServiceDiscoveryHandlerResult(Code::FAILED_NO_SRV_RECORDS_FOUND, {})));
    EXPECT_TRUE(CertificateValidityCache::getAcceptedInvalidCacheValue(accepted).empty());
    EXPECT_TRUE(CertificateValidityCache::getRejectedInvalidCacheValue(rejected).empty());
}

TEST_F(DiscoveryHandlerImplTest, ADomainWithoutRecordsEndsInEvent1005FromARealDiscovery) {
    // The site's name server knows the domain but has no SRV record for it;
    // the cloud lookup server says it is no cloud customer.
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    // No SRV option is passed to the name server, so the lookup of the domain is answered, but
    // without a record. That is what separates event 1005 from the unanswered lookup of event
    // 1007.
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("loc.cc.lan")};
    startSite(options);
    // A local that hides the fixture's member, so TearDown sees no cloud server and skips its
    // clean-up; the test undoes the process-wide settings itself at its end.
    zarviktest::CloudLookupServer cloud(dir().path(), authority().leaf());
    cloud.setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
    NubraCasLookupSettings::setPresenceBaseUrl(cloud.baseUrl());
    installEdgeState(false, true);
    draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    set(L"servicesDomain", L"cc.lan");
    set(L"VoiceServicesDomain", L"cc.lan");

    EXPECT_EQ(Strings{"failed 1005"}, discover());
    // The cloud question was asked, and asked once: "no customer" leaves the failed record lookup
    // as the result.
    EXPECT_EQ(1u, cloud.received().size());

    // Undone while the local lookup server still runs, so the process does not keep the address of
    // a server that is gone.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
    NubraCasLookupSettings::useDefaults();
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
}

TEST_F(DiscoveryHandlerImplTest, ANameServerThatNeverAnswersEndsInEvent1007FromARealDiscovery) {
    // The site's name server forwards the domain to a socket that takes the
    // queries and never answers: no network, and no lookup is asked.
    const int silent = zarviktest::bindLoopback(SOCK_DGRAM, 0);
    // Fatal, because the port of this socket goes into the name server's options below.
    ASSERT_GE(silent, 0);
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("loc.cc.lan")};
    // The option forwards this one domain to the silent socket; other names are still answered by
    // the site's own name server. Port 0 at the bind let the system pick a free port, which is
    // read back here.
    options.dnsOptions = {"--server=/unreachable.cc.lan/127.0.0.1#" + std::to_string(zarviktest::boundPort(silent))};
    startSite(options);
    zarviktest::CloudLookupServer cloud(dir().path(), authority().leaf());
    // No answer is prepared, because the discovery should give up before it asks the cloud.
    NubraCasLookupSettings::setPresenceBaseUrl(cloud.baseUrl());
    installEdgeState(false, true);
    draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    set(L"servicesDomain", L"unreachable.cc.lan");
    set(L"VoiceServicesDomain", L"unreachable.cc.lan");

    EXPECT_EQ(Strings{"failed 1007"}, discover());
    // Without an answer from the name server the discovery counts as having no network, so the
    // cloud lookup is skipped; compare the single request in the test for event 1005.
    EXPECT_TRUE(cloud.received().empty());

    draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
    NubraCasLookupSettings::useDefaults();
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    ::close(silent);
}

TEST_F(DiscoveryHandlerImplTest, AYeltServerWithTheCertificateOfAnotherHostEndsInEvent1008) {
    // The domain's record names a server whose certificate is for another
    // host; the invalid certificate behaviour rejects without asking.
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("wrong.cc.lan", zarviktest::SiteServerKind::WrongHost)};
    // The fields after the record name are target, port, priority and weight, so the discovery is
    // sent to wrong.cc.lan on 8443 and meets the certificate there.
    options.dnsOptions = {"--srv-host=_morvane-yelt._tcp.cc.lan,wrong.cc.lan,8443,0,10"};
    startSite(options);
    zarviktest::CloudLookupServer cloud(dir().path(), authority().leaf());
    cloud.setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
    NubraCasLookupSettings::setPresenceBaseUrl(cloud.baseUrl());
    installEdgeState(false, true);
    draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    set(L"InvalidCertificateBehavior", L"RejectAndNotify");
    set(L"servicesDomain", L"cc.lan");
    set(L"VoiceServicesDomain", L"cc.lan");

    EXPECT_EQ(Strings{"failed 1008"}, discover());
    // Without this check the next one would also pass for a client that never connected. A lower
    // bound is used because the client may connect more than once.
    EXPECT_LE(1u, site().connections("wrong.cc.lan")) << "the client met the server";
    EXPECT_TRUE(site().received("wrong.cc.lan").empty()) << "no request over the untrusted connection";

    draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
    NubraCasLookupSettings::useDefaults();
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
}

// The rows fail at successive points of one path: the SRV record leads to loc.cc.lan, whose
// clusterUser answer names node2.cc.lan, which wants the password for the user document. The first
// two rows stop at the locator, the last two at the credentials.
TEST_F(DiscoveryHandlerImplTest, CallControlFailuresOfRealDiscoveriesEndInTheirCallbacks) {
    // The domain's record names the locator; the user's home node asks for
    // "jo"/"secret". No retrieval succeeds, so there is no cache to fall
    // back on.
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("loc.cc.lan"),
                       zarviktest::SiteServerSetup::named("node2.cc.lan")};
    options.dnsOptions = {"--srv-host=_morvane-yelt._tcp.cc.lan,loc.cc.lan,8443,0,10"};
    startSite(options);
    startEnterprise();
    zarviktest::SiteRoute user = zarviktest::SiteRoute::answer(
        200, zarviktest::CallControlSite::homeYeltUserAnswer("http://tftp.cc.lan:6970/SPA.cnf.xml", "", false));
    // The route gives its answer only to a request with this user and password, so the password
    // "wrong" is refused by the home node and not by the locator.
    user.basic = "jo:secret";
    site().route("node2.cc.lan", "/corvix-yelt/user/jo", user);
    site().route("loc.cc.lan", "/corvix-yelt/version",
                 zarviktest::SiteRoute::answer(200, zarviktest::CallControlSite::yeltVersionAnswer("10.4.1", "false")));
    // Sums both servers, since the rows end at different ones; a row without a password still has
    // to reach the site.
    const auto requests = [&] { return site().received("loc.cc.lan").size() + site().received("node2.cc.lan").size(); };
    site().route("node2.cc.lan", "/corvix-yelt/servers",
                 zarviktest::SiteRoute::answer(200, zarviktest::CallControlSite::yeltServersAnswer({"node2.cc.lan"})));

    // ANSWERS leaves the locator's reply intact; the other two each damage it in one way before it
    // is installed.
    enum Locator { ANSWERS, DROPS, GARBLES };
    const struct {
        const char* name;
        Locator locator;
        const char* password;
        const char* call;
    } rows[] = {
        {"the locator drops the connection", DROPS, "secret", "failed 1003"},
        {"the locator's answer is no document", GARBLES, "secret", "failed 1004"},
        {"no password", ANSWERS, "", "credentials 1000"},
        {"a wrong password", ANSWERS, "wrong", "authentication 1000 1002"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, because the damage of one row must not carry over into the
        // next; installing it replaces the route of the row before.
        zarviktest::SiteRoute locator =
            zarviktest::SiteRoute::answer(200,
                                          "<clusterUser><result found=\"true\" version=\"10.4.1\" "
                                          "uri=\"https://node2.cc.lan:8443/corvix-yelt/user/jo\"/>"
                                          "<homeCluster><hostname>node2.cc.lan</hostname></homeCluster></clusterUser>");
        if (row.locator == DROPS) locator.close = true;
        // The status stays 200, so the exchange itself works and just the content is useless. That
        // yields 1004, no configuration, while the dropped connection yields 1003.
        if (row.locator == GARBLES) locator.body = "no document";
        site().route("loc.cc.lan", "/corvix-yelt/clusterUser?username=jo", locator);
        // Stored under 1000, the id that the credential callbacks of the last two rows report. The
        // empty password of the third row counts as no credentials.
        system->SecureUpdateCredentials("jo", draxel::SecureString(row.password), 1000, false);
        // The site keeps its requests across the rows, so a count from just before the discovery
        // is needed to show that this row asked anything.
        const std::size_t asked = requests();
        EXPECT_EQ(Strings{row.call}, discover());
        EXPECT_LT(asked, requests()) << "the site was asked";
    }
}

TEST_F(DiscoveryHandlerImplTest, EdgeCredentialFailuresOfRealDiscoveriesAskForCredentialsOrReportTheRefusal) {
    // On the edge only. The edge gateway takes "edgeuser"/"edge-pass"; it
    // listens where the site has a name for it, on the port the client asks
    // first, and has no single sign-on.
    zarviktest::SiteOptions options;
    // The site gives the name an address but runs no server of its own there, which leaves the
    // address and the port free for the gateway.
    options.servers = {zarviktest::SiteServerSetup::named("edge.cc.lan", zarviktest::SiteServerKind::Down)};
    startSite(options);
    zarviktest::EdgeGatewayOptions gatewayOptions;
    // The certificate has to cover the name the client connects to; otherwise the discovery would
    // fail on trust before it got to the credentials.
    gatewayOptions.names = "DNS:edge.cc.lan,DNS:cc.lan";
    gatewayOptions.address = site().address("edge.cc.lan");
    gatewayOptions.port = zarviktest::CallControlSite::kYeltPort;
    zarviktest::EdgeGateway gateway(dir().path() + "/gateway", authority(), gatewayOptions);
    gateway.setConfiguration(zarviktest::edgeConfigurationAnswer("edge.cc.lan", gateway.port()));
    // A non-empty list selects the edge-only setup. The record carries the gateway's own port, so
    // the gateway must be running before this call.
    startEnterprise({draxel::edge::EdgeServiceRecordData("edge.cc.lan", gateway.port())});

    // Counts configuration requests alone. The gateway may be asked other things, such as whether
    // it has single sign-on, before credentials matter.
    const auto configurationRequests = [&] {
        std::size_t n = 0;
        for (const auto& request : gateway.received()) {
            n += request.target.find("/get_edge_config") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    // Id 1001 is the edge service, so this is the edge asking; the call-control service would
    // report 1000.
    EXPECT_EQ(Strings{"credentials 1001"}, discover()) << "no edge credentials";
    EXPECT_EQ(0u, configurationRequests()) << "no configuration is asked without credentials";

    // The last argument is true here, so the value false read back at the end can come from the
    // refusal alone.
    system->SecureUpdateCredentials("edgeuser", draxel::SecureString("wrong"), 1001, true);
    EXPECT_EQ(Strings{"authentication 1001 1002"}, discover());
    EXPECT_LE(1u, configurationRequests()) << "the gateway refused them";
    EXPECT_FALSE(system->GetCredentialsForService(1001)->getVerified()) << "kept as refused";
}

// Two conditions lead to the query: the finished service, here 1000, is single sign-on enabled in
// the store, and the configuration names an enabled voicemail server.
TEST_F(DiscoveryHandlerImplTest, ASuccessAsksWhetherVoicemailUsesSingleSignOn) {
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("vm.cc.lan")};
    startSite(options);
    mapYeltServiceTo(1000);
    voicemailWithSingleSignOn(1000);
    const ServiceDiscoveryHandlerResult result(Code::SUCCESS,
                                               {service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443)});
    EXPECT_EQ(Strings{"finished 1000"}, evaluate(result, false));
    // The query runs after the callback and on its own time, so its result is polled for. Nothing
    // but the server's answer can create the entry 1404 in this test.
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return handler->getSSOAuthInfoStoreImpl()->getSSOEnabledServiceById(1404) != nullptr;
        },
        std::chrono::seconds(60)))
        << "the voicemail entry from the server's answer";
    // One request for one success: the answer is not asked for again while the test pumps.
    EXPECT_EQ(1u, voicemailQueries());
}

TEST_F(DiscoveryHandlerImplTest, ACloudSuccessOnTheEdgeAsksAboutVoicemailOnceTheEdgeCredentialsAreVerified) {
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("vm.cc.lan")};
    startSite(options);
    // The edge is available and the internal network is not, the one difference in surroundings
    // that makes the edge credentials matter for voicemail.
    installEdgeState(true, false);
    mapYeltServiceTo(1201);
    voicemailWithSingleSignOn(1201);
    // Stored unverified, so the handler has credentials for the edge but may not rely on them yet.
    system->SecureUpdateCredentials("edgeuser", draxel::SecureString("edge-pass"), 1001, false);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const ServiceDiscoveryHandlerResult result(Code::SUCCESS,
                                               {service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443)});
    EXPECT_EQ(Strings{"finished 1201"}, evaluate(result, false));
    // The decision comes after the callback, so a count of zero right after evaluate() would prove
    // nothing. The log line shows that the decision was made; fatal, because the rest builds on
    // it.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return capture.contains("is SSO enabled but Edge Credentials are unverified. Do not check Voicemail yet.");
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(0u, voicemailQueries());

    // No new discovery is started: the change of the credentials' state alone has to set off the
    // query that was put off.
    system->VerifyCredentials(1001, true);
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            // Equality and not a lower bound, so a second query within the same pump would keep
            // the wait from succeeding.
            return voicemailQueries() == 1;
        },
        std::chrono::seconds(60)))
        << "the verified edge credentials start the voicemail query";
    EXPECT_TRUE(capture.contains("Edge Credential is verified, attempting to determine if voicemail is SSO Enabled"));
}

TEST_F(DiscoveryHandlerImplTest, DiscoverReturnsAtOnceAndTwoDiscoveriesAnswerOnceEach) {
    // No services domain: the real machine asks for the e-mail address.
    auto first = newCallback();
    auto second = newCallback();
    // Both are started before the first pump, so the second is asked while the first has not
    // answered. The callbacks are separate objects, which lets the test see an answer sent to the
    // wrong one.
    handler->Discover(first);
    handler->Discover(second);
    EXPECT_TRUE(first->calls().empty()) << "no call before the dispatcher runs it";
    waitForCall(first);
    // The wait for the first may already have delivered the second answer; in that case this
    // returns after one pump.
    waitForCall(second);
    EXPECT_EQ(Strings{"email"}, first->calls());
    EXPECT_EQ(Strings{"email"}, second->calls());
}

// Three status values are seen here: 1 for a reset that is queued, 2 for one that waits for the
// running discovery, and 0 when it is done.
TEST_F(DiscoveryHandlerImplTest, ResetOnTheDispatcherWaitsForTheRunningDiscovery) {
    auto callback = newCallback();
    // The discovery blocks on the dispatcher (the manual id) while it holds
    // its lock: the test does not pump yet. The service discovery handler's
    // first line is written under that lock.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Clears what SetUp left queued, so the next thing the dispatcher owes is the discovery's own
    // request.
    pump();
    handler->Discover(callback);
    // Deliberately waits without pumping. A pump here would serve the discovery's request and let
    // it finish before the reset is asked.
    ASSERT_TRUE(
        zarviktest::waitFor([&] { return capture.contains("Initialising Credentials."); }, std::chrono::seconds(30)));
    // Called on the dispatcher thread, where waiting for the discovery would block both for good:
    // the discovery needs this thread to go on. So the call returns and the waiting is done in the
    // background.
    handler->resetDiscoveryData();
    // Queued (1); the background thread may already be waiting (2).
    const int queued = handler->getResetDiscoveryDataStatus();
    EXPECT_TRUE(queued == 1 || queued == 2) << queued;
    EXPECT_TRUE(
        zarviktest::waitFor([&] { return handler->getResetDiscoveryDataStatus() == 2; }, std::chrono::seconds(30)));
    // Still no answer, so the discovery was in progress all the time the reset was waiting.
    EXPECT_TRUE(callback->calls().empty());
    // Pumping serves the blocked discovery, which answers as usual: the waiting reset does not cut
    // it short.
    waitForCall(callback);
    EXPECT_EQ(Strings{"email"}, callback->calls());
    // This wait does not pump, so the reset must be able to finish once the lock is free.
    EXPECT_TRUE(
        zarviktest::waitFor([&] { return handler->getResetDiscoveryDataStatus() == 0; }, std::chrono::seconds(30)));
}

// Fills three separate stores, checks that the location cache was saved and the call-control store
// is present, and then resets once. Those checks matter because the end of the test looks for
// absence.
TEST_F(DiscoveryHandlerImplTest, DataResetClearsTheLocationCacheTheSsoEntriesAndTheCallControlStore) {
    draxel::DiscoveryCacheData data;
    data.servicesDomain = "cc.lan";
    data.voiceServicesDomain = "cc.lan";
    draxel::CacheService cached;
    cached.serviceInformation = service(ServiceRecord::CORVIX, "_morvane-yelt", "loc.cc.lan", 8443);
    data.services.push_back(cached);
    ASSERT_TRUE(draxel::ServiceLocationCache().saveCache(data));
    auto store = handler->getSSOAuthInfoStoreImpl();
    store->addSSOEnabledServicesInfo(1000, true, false, {"https://idp.cc.lan"});
    // The call-control store a retrieval adds.
    Kelvo90ConfigProviderResult fetched;
    // The result is made by hand to look like a successful retrieval, so no server is needed to
    // get the store into the configuration.
    fetched.code = Kelvo90ConfigProviderResultCode::SUCCESS_FROM_SERVER;
    fetched.configStoreMap.tftpHost1 = L"tftp.cc.lan";
    Kelvo90ConfigStoreManager(factory()).addKelvoConfigMapToConfigStore(
        draxel::kelvo90::KelvoConfigStoreType::KELVO90CONFIGSTORE, fetched);
    pump();
    ASSERT_TRUE(config->isConfigStorePresent("Kelvo90ConfigStore"));

    // Off the dispatcher the reset runs at once, on the caller's thread.
    std::atomic<bool> done{false};
    // The test thread is the dispatcher thread, so a worker is needed to take the direct path. The
    // test pumps meanwhile, because the reset may need the dispatcher to take stores out of the
    // configuration.
    std::thread worker([&] {
        handler->resetDiscoveryData();
        done = true;
    });
    while (!done) pump();
    worker.join();
    // Zero as soon as the call has returned: off the dispatcher nothing is left in the queue.
    EXPECT_EQ(0, handler->getResetDiscoveryDataStatus());
    draxel::DiscoveryCacheData read;
    EXPECT_FALSE(draxel::ServiceLocationCache().readCache(read)) << "no service location cache";
    EXPECT_FALSE(store->getSSOEnabledServiceById(1000)) << "no SSO store entries";
    EXPECT_FALSE(config->isConfigStorePresent("Kelvo90ConfigStore")) << "no call-control store";
}

TEST_F(DiscoveryHandlerImplTest, DataResetForgetsTheNat64PrefixAndPutsTheEdgeOnHold) {
    using draxel::ip::Nat64Prefix;
    zarviktest::SiteOptions options;
    options.servers = {zarviktest::SiteServerSetup::named("loc.cc.lan")};
    // A lasting answer (dnsmasq gives its own records no lifetime by default).
    options.dnsOptions = {"--host-record=ipv4only.arpa,64:ff9b::c000:aa,300"};
    startSite(options);
    // The process-wide prefix discovery, over the site's name server.
    auto dns = std::make_shared<CountingDns>();
    // Whoever builds the process-wide object first decides which DNS utilities it uses, so the
    // counting ones have to be handed in before anything else asks for it.
    const auto nat64 = Nat64Prefix::buildNat64Prefix(dns, false);
    // Fails when the object existed already. The lookups would then bypass the counter, and the
    // numbers below would mean nothing.
    ASSERT_EQ(nat64, Nat64Prefix::buildNat64Prefix()) << "the prefix discovery was made before the test";
    const draxel::ip::Ipv4Address ipv4("192.0.2.1");
    EXPECT_EQ(1u, nat64->getSynthesisedIpv6Address(ipv4).size());
    EXPECT_EQ(1u, nat64->getSynthesisedIpv6Address(ipv4).size());
    EXPECT_EQ(1, dns->aaaa.load()) << "the prefix is kept";
    installEdgeState(false, true);
    draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    // The edge state has to observe the detection first, or the zero after the reset would say
    // nothing.
    ASSERT_LT(0u, detection()->observerCount());

    std::atomic<bool> done{false};
    std::thread worker([&] {
        handler->resetDiscoveryData();
        done = true;
    });
    while (!done) pump();
    worker.join();

    EXPECT_EQ(0u, detection()->observerCount()) << "the edge state is on hold";
    EXPECT_EQ(1u, nat64->getSynthesisedIpv6Address(ipv4).size());
    // One lookup from before the reset and one after it. The 300 second lifetime has not run out,
    // so only the reset can have caused the second.
    EXPECT_EQ(2, dns->aaaa.load()) << "the prefix is asked again";
    // The fixture's `cloud` is empty in this test, so TearDown does not clear the installed edge
    // state.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
}

TEST_F(DiscoveryHandlerImplTest, RefetchCalledOnTheDispatcherRunsElsewhere) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto callback = newCallback();
    // Made from the test thread, which is the dispatcher thread, to take the path that hands the
    // work on.
    handler->DiscoverForConfigRefetch(callback);
    // Checked before any pump: the choice to hand over is made within the call itself.
    EXPECT_TRUE(capture.contains(
        "Enqueue DiscoverForConfigRefetch on BackgroundDispatcher. We are on the ServiceDispatcher Thread."));
    waitForCall(callback);
    EXPECT_EQ(Strings{"email"}, callback->calls());
    // The discovery itself ran once, and not on this (the dispatcher's) thread.
    const auto dispatcherThread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    std::vector<std::uint64_t> threads;
    // Looks for the exact message, so that the line about handing the work over, which also names
    // the method, is not counted as a run.
    for (const auto& record : capture.records()) {
        if (record.message == "DiscoverForConfigRefetch called") threads.push_back(record.threadId);
    }
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(1u, threads.size());
    EXPECT_NE(dispatcherThread, threads.front()) << "no discovery work on the dispatcher";
}

// A refetch asked while a discovery runs resets the discovery session only
// once that discovery has let go of the discovery lock: the running one
// reads the session's DNS answers, on its pool thread.
TEST_F(DiscoveryHandlerImplTest, ARefetchDuringADiscoveryResetsTheSessionOnlyAfterThatDiscovery) {
    // The edge locator logs this line when a session reset reaches it.
    const char* const kReset = "Unregistering for connectivity change events.";
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto first = newCallback();
    handler->Discover(first);
    // The discovery holds the lock from here and then waits for this
    // thread, which does not pump yet.
    ASSERT_TRUE(
        zarviktest::waitFor([&] { return capture.contains("Initialising Credentials."); }, std::chrono::seconds(60)));
    // A baseline is needed because earlier steps may already have logged the line; the checks
    // below compare with it and not with zero.
    const std::size_t resetsBefore = capture.count(kReset);
    auto second = newCallback();
    std::atomic<bool> queued{false};
    // A thread other than the dispatcher's, so the call takes the direct path and could run into
    // the held lock. `queued` is set once the call has returned.
    std::thread refetcher([&] {
        handler->DiscoverForConfigRefetch(second);
        queued = true;
    });
    // Does not pump, so the first discovery is still blocked. That the call returns all the same
    // shows that it does not wait for the lock on the caller's thread.
    EXPECT_TRUE(zarviktest::waitFor([&] { return queued.load(); }, std::chrono::seconds(60)));
    refetcher.join();
    EXPECT_EQ(resetsBefore, capture.count(kReset)) << "the session was reset under the running discovery";
    // The pump releases the first discovery and with it the lock, so the reset and the second
    // discovery can follow.
    waitForCall(first);
    waitForCall(second);
    EXPECT_EQ(Strings{"email"}, first->calls());
    EXPECT_EQ(Strings{"email"}, second->calls());
    // Exactly one more: the refetch resets the session once, and the first discovery adds no reset
    // of its own.
    EXPECT_EQ(resetsBefore + 1, capture.count(kReset));
}

TEST_F(DiscoveryHandlerImplTest, RejectAndNotifyInstallsTheFailingPolicyAndALaterValuePromptsWithPersistence) {
    using draxel::cert::PersistInvalidCertDecisionPolicy;
    using draxel::cert::UserInteractingInvalidCertManagementPolicy;
    // The expected policies are built with the same builders and compared with equals(), since the
    // installed object is a different instance.
    const auto notifying = UserInteractingInvalidCertManagementPolicy::
                               NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                   .build();
    const auto prompting = UserInteractingInvalidCertManagementPolicy::
                               PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                   .build();
    set(L"InvalidCertificateBehavior", L"RejectAndNotify");
    // The answer does not matter here; the discovery is run because it installs the policies and
    // begins to listen to the key.
    discover();
    auto management = DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    ASSERT_TRUE(management);
    EXPECT_TRUE(management->equals(*notifying));
    EXPECT_EQ(Policy::UNKNOWN_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION))
        << "the persist policy is removed";

    set(L"InvalidCertificateBehavior", L"Anything");
    // Read again without another discovery in between, so the listener must have replaced the
    // policy. A value that is none of the known ones counts as prompting.
    management = DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    EXPECT_TRUE(management->equals(*prompting));
    // The persist policy, which RejectAndNotify had taken out, is back along with the prompting
    // one.
    EXPECT_EQ(PersistInvalidCertDecisionPolicy::PERSIST_DECISION_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION));
}

TEST_F(DiscoveryHandlerImplTest, RejectAndNotifyForgetsAcceptedCertificatesAndKeepsRejectedOnes) {
    // A discovery that meets no server (no domain): only the set-up touches
    // the certificate memory.
    using draxel::cert::CertificateValidityCache;
    std::string accepted;
    std::string rejected;
    // Twenty repeats of three characters give keys of 60 characters that differ between the two
    // memories.
    for (int i = 0; i < 20; ++i) {
        accepted += "ab ";
        rejected += "cd ";
    }
    CertificateValidityCache::addAcceptedInvalidCertificate(accepted, draxel::cert::CertStatus::CN_NO_MATCH);
    CertificateValidityCache::addRejectedInvalidCertificate(rejected, draxel::cert::CertStatus::CN_NO_MATCH);
    set(L"InvalidCertificateBehavior", L"RejectAndNotify");
    // The e-mail answer matters: a failure such as event 1005 clears both memories, which would
    // hide that the set-up clears just the accepted ones.
    EXPECT_EQ(Strings{"email"}, discover());
    EXPECT_TRUE(CertificateValidityCache::getAcceptedInvalidCacheValue(accepted).empty());
    EXPECT_FALSE(CertificateValidityCache::getRejectedInvalidCacheValue(rejected).empty());
}

TEST_F(DiscoveryHandlerImplTest, FipsModeInstallsNoInvalidCertificatePolicy) {
    set(L"InvalidCertificateBehavior", L"RejectAndNotify");
    // Taken after the key was set and right before the call, so a difference could come from the
    // set-up alone.
    const auto before = DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    // Switches the default property query of OpenSSL's default library context, which the whole
    // process shares. It is therefore switched back straight after the call and before the
    // expectations.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    // Called directly, because a whole discovery would do much more than this under FIPS mode.
    handler->setupInvalidCertificateBehavior(true);
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
    EXPECT_EQ(before, DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT));
    // RejectAndNotify would remove this policy outside FIPS mode, so its presence shows that the
    // set-up left both natures alone.
    EXPECT_EQ(draxel::cert::PersistInvalidCertDecisionPolicy::PERSIST_DECISION_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION));
}

TEST_F(DiscoveryHandlerImplTest, IpModeAndProxyPoliciesFollowTheirKeysAndAResetInstallsThemAgain) {
    using draxel::http::SystemProxyUsagePolicy;
    using draxel::ip::IpFamilyPreferencePolicy;
    set(L"IP_Mode", L"IPV6_Only");
    set(L"SystemProxyUsage", L"never_use_system_proxy");
    set(L"InvalidCertificateBehavior", L"PromptPerSession");
    // The keys were set before this point; the discovery is what turns them into process-wide
    // policies and starts to follow them.
    discover();
    EXPECT_EQ(IpFamilyPreferencePolicy::IPV6_ONLY_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::IP_FAMILY_PREFERENCE));
    EXPECT_EQ(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::SYSTEM_PROXY_USAGE));
    set(L"IP_Mode", L"IPV4_Only");
    set(L"SystemProxyUsage", L"other");
    // No discovery has run since the keys changed, so the listeners installed these. The proxy
    // value "other" is not a known one and falls back to use on request.
    EXPECT_EQ(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::IP_FAMILY_PREFERENCE));
    EXPECT_EQ(SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::SYSTEM_PROXY_USAGE));

    // After a data reset the next discovery sets all three up again.
    handler->resetDiscoveryData();
    // The reset was asked on the dispatcher thread and runs in the background, so the next
    // discovery has to wait for status 0.
    EXPECT_TRUE(
        zarviktest::waitFor([&] { return handler->getResetDiscoveryDataStatus() == 0; }, std::chrono::seconds(30)));
    // Begun after the reset, so the lines checked below cannot stem from the first set-up. The
    // keys have not changed since, which rules out the listeners as their source.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    discover();
    EXPECT_TRUE(capture.contains("Setting IP family preference behavior to be 'IPV4_Only'."));
    EXPECT_TRUE(capture.contains("Setting to use System Proxy when requested."));
    EXPECT_TRUE(capture.contains("Setting invalid certificate behavior to be 'PromptPerSession'."));
}

// The event counts in the table are running totals. Traced: off to on gives 1, "ON", "maybe" and
// the first dual-stack value keep it at 1, and the change from dual stack to IPV4_Only makes it 2.
TEST_F(DiscoveryHandlerImplTest, RefetchModeRaisesSignOutOnlyForRealChanges) {
    set(L"RemoteAccess", L"off");
    auto callback = newCallback();
    // The sign-out events belong to refetch mode, so a refetch has to run before the steps. Remote
    // access is "off" by then, which gives the first step a known value to change from.
    handler->DiscoverForConfigRefetch(callback);
    waitForCall(callback);
    ASSERT_EQ(0u, signOutEvents());
    const struct {
        const wchar_t* key;
        const wchar_t* value;
        std::size_t events;
    } steps[] = {
        {L"RemoteAccess", L"on", 1},     // off -> on
        {L"RemoteAccess", L"ON", 1},     // case is ignored
        {L"RemoteAccess", L"maybe", 1},  // neither
        {L"IP_Mode", L"Dual_Stack", 1},  // unset -> dual stack is ignored
        {L"IP_Mode", L"IPV4_Only", 2},
    };
    for (const auto& step : steps) {
        set(step.key, step.value);
        // set() has pumped once already; this second pump runs work that the listeners queued
        // during the first.
        pump();
        EXPECT_EQ(step.events, signOutEvents())
            << ZarvikCoreUtils::toString(step.key) << " " << ZarvikCoreUtils::toString(step.value);
    }
}

TEST_F(DiscoveryHandlerImplTest, TheLogoutCleanupStopsTheConfigurationListeners) {
    set(L"RemoteAccess", L"off");
    set(L"InvalidCertificateBehavior", L"RejectAndNotify");
    // Both entries are used, so that the listeners of the ordinary discovery and those of refetch
    // mode are in place before the clean-up.
    discover();
    auto callback = newCallback();
    handler->DiscoverForConfigRefetch(callback);
    waitForCall(callback);
    // What the start-up handler runs when the logout has stopped the
    // login's feature sets.
    auto startup = system->getStartupHandlerImpl();
    ASSERT_TRUE(startup);
    // Called directly with an empty event list, which stands for a logout without errors, and
    // pumped afterwards in case the clean-up is queued.
    startup->OnAuthenticatorCleanedup(std::make_shared<ServiceEventVector>());
    pump();
    // Read after the clean-up, so the comparison below covers only what the key changes do. It is
    // still the rejecting policy, while PromptPerSession would install another one.
    const auto management = DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    set(L"RemoteAccess", L"on");
    set(L"IP_Mode", L"IPV4_Only");
    set(L"InvalidCertificateBehavior", L"PromptPerSession");
    set(L"TFTPPrimaryServer", L"127.0.0.1:1");
    // Turning remote access on and changing the IP mode would each be candidates for a sign-out
    // event if the refetch listeners were still there.
    EXPECT_EQ(0u, signOutEvents());
    EXPECT_EQ(management, DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT));
    EXPECT_FALSE(capture.contains("IP_Mode Config Changed"));
    EXPECT_FALSE(capture.contains("download config due to TFTPPrimaryServer key change"));
}

TEST_F(DiscoveryHandlerImplTest, TheHandlerEndsAndItsListenersDoNothingAfterwards) {
    set(L"IP_Mode", L"IPV6_Only");
    discover();
    // The discovery before this has registered the configuration listeners. If one of them held a
    // strong reference, this pointer would not expire.
    std::weak_ptr<DiscoveryHandlerImpl> weak = handler;
    // The strong references of the fixture and the factory go one after the other. TearDown
    // repeats these releases later on pointers that are then empty.
    handler.reset();
    factory()->setService<SystemService>(SystemServiceImpl::kTypeId, std::shared_ptr<SystemService>());
    system.reset();
    pump();
    // Background work may hold the handler a little longer, and its last steps may need the
    // dispatcher, so the wait pumps.
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return weak.expired();
        },
        std::chrono::seconds(30)))
        << "nothing keeps the handler alive";
    // Begun after the handler has gone, so a line in it could come only from a listener that
    // outlived it.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    set(L"IP_Mode", L"IPV4_Only");
    set(L"InvalidCertificateBehavior", L"PromptPerSession");
    EXPECT_FALSE(capture.contains("IP_Mode Config Changed"));
    EXPECT_FALSE(capture.contains("Setting invalid certificate behavior"));
    // The key now says IPV4_Only, but the policy stays as the handler left it: it belongs to the
    // process, and its end does not undo it.
    EXPECT_EQ(draxel::ip::IpFamilyPreferencePolicy::IPV6_ONLY_POLICY,
              DefaultPoliciesStore::getPolicy(Policy::PolicyNature::IP_FAMILY_PREFERENCE));
}

}  // namespace
