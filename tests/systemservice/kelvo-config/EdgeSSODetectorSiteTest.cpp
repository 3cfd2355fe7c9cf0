// The edge SSO detector against the call-control site's edge gateway (the
// OAuth callback page and the per-domain edge SSO path), with the real SSO
// server discoverer and query, the real SSO store, director, configuration
// service and edge policy configurator, whose process-wide edge capability
// policy the cases read back.

#include <gtest/gtest.h>

#include <atomic>

#include "CallControlTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "system/OnPremSSOAwareDirector.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreObserver.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

using namespace draxel::kelvo90;
using DraxelUnified::EdgeSSODetector;
using DraxelUnified::EdgeSSODetectorResult;
using zarviktest::SiteRoute;
using zarviktest::SiteServerSetup;

// The path belongs to the domain that user() puts into the identity. Whoever changes one must
// change the other, or the routes and edgeQueries() no longer match what the detector asks for.
const char kEdgePath[] = "/ZXhhbXBsZS5jb20/get_edge_sso";  // example.com

// The flags are passed as the text of the attributes. An empty uri leaves the element out
// altogether, and a given one is inserted without XML escaping, so it must not contain an
// ampersand.
std::string ssoAnswer(const std::string& sso, const std::string& token, const std::string& uri) {
    std::string body = "<SSOResult><Response><SingleSignOn>";
    body += "<Status enabled=\"" + sso + "\"/><Token enabled=\"" + token + "\"/>";
    if (!uri.empty()) body += "<Uri>" + uri + "</Uri>";
    return body + "</SingleSignOn></Response></SSOResult>";
}

// The user's identity as discovery hands it to the detector.
class UserIdentity : public DraxelUnified::DiscoveryConfigurationInterface {
public:
    // Getters that are not backed by the two fields below return empty values or false, and the
    // save methods drop what they are given, so nothing is carried from one session to the next
    // through this object.
    DraxelUnified::DomainData getDomain() override { return {}; }
    DraxelUnified::DomainData getVoiceServicesDomain() override { return {}; }
    std::string getPresenceServerUrl() override { return {}; }
    void initCredentials() override {}
    DraxelUnified::DiscoveryCredentials getEdgeCredentials() override { return {}; }
    void saveEdgeCredentials(const DraxelUnified::DiscoveryCredentials&, bool) override {}
    AuthenticationInformation getKelvo90Authenticator() override { return {}; }
    IdentifierInformation getKelvo90Identifier() override { return identifier; }
    void saveKelvo90Credentials(const KelvoCredentials&, bool) override {}
    std::string getUpnName() override { return identifier.upn; }
    std::string getUsername() override { return identifier.username; }
    std::string getEmailAddress() override { return identifier.email; }
    std::string getExcludedServicesList() override { return {}; }
    void saveServiceDiscoveryInfoToConfigStore(const std::vector<DraxelUnified::ServiceInformation>&) override {}
    void saveManualPresenceServerTypeToConfigStore(const std::wstring&) override {}
    bool getServicesDomainSsoEmailPromptEnabled() override { return emailPrompt; }
    bool getTelephonyOnlyDiscoveryEnabled() override { return false; }
    bool getQueltoSDKModeEnabled() override { return false; }
    bool isFastLoginEnabled() override { return false; }

    // Public, so that a case can adjust the identity after user() has made it; the getters read
    // the fields on each call, so a change made before a detection starts is seen by it.
    IdentifierInformation identifier;
    bool emailPrompt = false;
};

// The plain case: a domain and an e-mail address that is not marked as generated, with no user
// name. Tests that need something else change the returned object.
std::shared_ptr<UserIdentity> user() {
    auto identity = std::make_shared<UserIdentity>();
    identity->identifier.domain = "example.com";
    identity->identifier.email = "user@example.com";
    return identity;
}

// Lower-case 8-4-4-4-12 hexadecimal groups.
bool isUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // At the four dash positions only a dash passes, elsewhere only 0-9 and a-f. The length of
        // 36 is 32 digits plus 4 dashes; an upper-case A fails.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The policy lives in a process-wide store and outlasts a test or a session, so a case that reads
// it should first set it to a known value.
bool edgeEnabledPolicy() {
    return draxel::common::DefaultPoliciesStore::getPolicy(draxel::common::Policy::PolicyNature::EDGE_CAPABILITY) ==
           draxel::edge::EdgeCapabilityPolicy::EDGE_ENABLED_POLICY;
}

class EdgeSSODetectorTest : public calltest::CallControlTest {
protected:
    // The provider must exist before newSession(), which hands it to both the detector and the
    // policy configurator.
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        startConfigService();
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named("edge.cc.lan")};
        startSite(options);
        provider = std::make_shared<DraxelUnified::ConfigurationServiceProviderImpl>();
        newSession();
    }

    // A new store, director and detector (the configuration is kept).
    void newSession() {
        // The objects are built from the inside out, since each takes the ones before it. The
        // provider is left alone, so a new session acts like a restart with the stored settings
        // intact. The process-wide edge policy is not reset either.
        store = std::make_shared<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl>();
        director = std::make_shared<DraxelUnified::OnPremSSOAwareDirector>();
        auto query = std::make_shared<SSOEnabledQueryImpl>();
        // The query gets its HTTP access by injection and not through its constructor, so this
        // must happen before a detection uses it.
        query->injectHttpUtils(std::make_shared<HttpUtils>(newClient()));
        auto builder =
            std::make_shared<SSOEnabledConfigurationBuilder>(std::make_shared<draxel::dns::DnsHostResolver>());
        discoverer =
            std::make_shared<SSOServerDiscovererImpl>(std::make_shared<SSOEnabledQueryDirector>(query, builder));
        // The store and director given to the detector are the same objects the tests inspect and
        // change afterwards.
        detector = std::make_shared<EdgeSSODetector>(store, discoverer, provider, director,
                                                     std::make_shared<DraxelUnified::EdgePolicyConfigurator>(provider));
    }

    // The default host is the one server the site runs. Tests pass another name to get a gateway
    // that cannot be reached.
    static std::vector<draxel::edge::EdgeServiceRecordData> gateway(const std::string& host = "edge.cc.lan") {
        return {draxel::edge::EdgeServiceRecordData(host, 8443)};
    }

    std::size_t edgeQueries() {
        std::size_t count = 0;
        for (const auto& request : site().received("edge.cc.lan")) {
            // Matching only the start of the target also counts requests that carry a query
            // string. Requests for the callback page are not counted, and tests compare the number
            // with one taken earlier or with zero.
            if (request.target.rfind(kEdgePath, 0) == 0) ++count;
        }
        return count;
    }

    std::shared_ptr<DraxelUnified::ConfigurationServiceProviderImpl> provider;
    std::shared_ptr<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl> store;
    std::shared_ptr<DraxelUnified::OnPremSSOAwareDirector> director;
    std::shared_ptr<SSOServerDiscovererImpl> discoverer;
    std::shared_ptr<EdgeSSODetector> detector;
};

TEST_F(EdgeSSODetectorTest, TheGatewaysAnswerSteersTheDirectorAndTheEdgePolicy) {
    const int kUnreachable = 0;
    // Each row is one complete detection. The inhibited and edgeEnabled columns are compared only
    // when the code is Success; for a failure the loop expects both to be false whatever the row
    // says.
    const struct {
        const char* what;
        int support;  // HTTP status of the callback page; 0: no such gateway
        std::string answer;
        bool transition;
        std::vector<std::uint32_t> entries;
        const char* ssoEnabledKey;
        EdgeSSODetectorResult::Code code;
        bool completed;
        bool inhibited;
        bool edgeEnabled;
        const char* responseType;  // of the 1001 entry's URLs; nullptr: no entry
    } cases[] = {
        {"not supported", 302, "", false, {1000}, "", EdgeSSODetectorResult::Success, true, true, true, nullptr},
        {"not supported, transition, on-premises SSO in use",
         302,
         "",
         true,
         {1000},
         "",
         EdgeSSODetectorResult::Success,
         true,
         false,
         false,
         nullptr},
        {"not supported, transition, SSO_ENABLED false",
         302,
         "",
         true,
         {1000, 2100},
         "fAlSe",
         EdgeSSODetectorResult::Success,
         true,
         true,
         true,
         nullptr},
        {"not supported, transition, only cloud entries",
         302,
         "",
         true,
         {1201, 1800},
         "",
         EdgeSSODetectorResult::Success,
         true,
         true,
         true,
         nullptr},
        {"supported, SSO and token reuse",
         200,
         ssoAnswer("true", "true", "https://idp.cc.lan:9443/l"),
         false,
         {},
         "",
         EdgeSSODetectorResult::Success,
         true,
         false,
         true,
         "code"},
        {"supported, SSO only",
         200,
         ssoAnswer("true", "false", "https://idp.cc.lan:9443/l"),
         false,
         {},
         "",
         EdgeSSODetectorResult::Success,
         true,
         false,
         true,
         "token"},
        {"supported, no SSO",
         200,
         ssoAnswer("false", "false", ""),
         false,
         {1000},
         "",
         EdgeSSODetectorResult::Success,
         true,
         true,
         true,
         nullptr},
        {"supported, edge query fails",
         200,
         "",
         false,
         {},
         "",
         EdgeSSODetectorResult::ConnectionFailure,
         false,
         false,
         false,
         nullptr},
        {"unknown, no previous session",
         kUnreachable,
         "",
         false,
         {},
         "",
         EdgeSSODetectorResult::ConnectionFailure,
         false,
         false,
         false,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The configuration outlives newSession(), so the key is written for every row, even as an
        // empty text. Otherwise the fAlSe of the third row would still apply to the rows after it.
        configuration()->setConfig(L"SSO_ENABLED", ZarvikCoreUtils::toWideString(c.ssoEnabledKey));
        // This drops the 1001 entry and the detector's memory of the previous row. The row without
        // a previous session depends on it, as a remembered answer would turn its failure into a
        // success.
        newSession();
        // These entries stand for services already using SSO. In a transition they decide whether
        // on-premises SSO stays allowed: with 1000 alone it does and the edge policy is off, with
        // only 1201 and 1800 it is inhibited and the edge policy is on.
        for (auto id : c.entries) store->addSSOEnabledServicesInfo(id, true, false, false, {"https://x.cc.lan/l"});
        // The policy starts out as neither table row sets it.
        draxel::common::DefaultPoliciesStore::setPolicy(draxel::edge::EdgeCapabilityPolicy::EDGE_DISABLED_POLICY);
        // Without this the answer of an earlier row would still be served, and the row whose edge
        // query fails would find a valid one.
        site().clearRoutes("edge.cc.lan");
        // The status of this page alone tells whether the gateway supports edge SSO: 200 means
        // yes, and a 302 redirect means no, which is a valid answer and not an error.
        if (c.support != 0) site().route("edge.cc.lan", "/oauthcb", SiteRoute::answer(c.support, "", "text/html"));
        if (!c.answer.empty()) site().route("edge.cc.lan", kEdgePath, SiteRoute::answer(200, c.answer));
        const std::size_t before = edgeQueries();

        const auto records = c.support != 0 ? gateway() : gateway("missing.cc.lan");
        // Both entry points take the same arguments and differ in the not-supported case:
        // initialize inhibits on-premises SSO even with entry 1000 in the store, while the
        // transition first looks at what is in use.
        const auto code = c.transition ? detector->transitionIntoEdgeDetected(records, user())
                                       : detector->initialize(records, user());
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(detector->hasDetectionCompleted(), c.completed);
        if (c.code == EdgeSSODetectorResult::Success) {
            EXPECT_EQ(director->isOnPremSSOInhibited(), c.inhibited);
            EXPECT_EQ(edgeEnabledPolicy(), c.edgeEnabled);
        } else {
            // The director is new and the policy was set to disabled above, so both still hold
            // their starting values if the failed detection touched neither.
            EXPECT_FALSE(director->isOnPremSSOInhibited());
            EXPECT_FALSE(edgeEnabledPolicy()) << "a failed detection sets no policy";
        }
        // The edge path is asked only after the callback page answered 200. A redirect or an
        // unreachable gateway must end the detection before that second request.
        if (c.support != 200) {
            EXPECT_EQ(edgeQueries(), before) << "no edge SSO query";
        }
        const auto entry = store->getSSOEnabledServiceById(1001);
        // The mode has to agree with the presence of entry 1001, under which the detector stores
        // the edge's URLs.
        EXPECT_EQ(detector->isEdgeInSSOMode(), c.responseType != nullptr);
        if (c.responseType == nullptr) {
            EXPECT_FALSE(entry);
            continue;
        }
        // The entry is dereferenced below, so a missing one must stop the test here.
        ASSERT_TRUE(entry);
        // The id is read back from the configuration, where the detection left it, because it is
        // generated and cannot be written into the table. The lambda turns the out parameter into
        // a value.
        const std::string deviceId = ZarvikCoreUtils::toString([&] {
            std::wstring v;
            configuration()->getConfig(L"EdgeSSODeviceID", v, false);
            return v;
        }());
        EXPECT_TRUE(isUuid(deviceId)) << deviceId;
        EXPECT_EQ(entry->getLocations(),
                  (std::vector<std::string>{
                      "https://idp.cc.lan:9443/l?response_type=" + std::string(c.responseType) +
                      "&realm=local&client_id=" + DraxelUnified::SingleSignOnClientSettings::onPremClientId() +
                      "&device_id=" + deviceId}));
    }
}

// A single detector goes through several sessions here, so each step relies on the state the
// previous one left behind.
TEST_F(EdgeSSODetectorTest, OneDetectionPerSessionAndThePreviousAnswerOnceAfterAReset) {
    site().route("edge.cc.lan", "/oauthcb", SiteRoute::answer(200, "", "text/html"));
    site().route("edge.cc.lan", kEdgePath, SiteRoute::answer(200, ssoAnswer("true", "true", "https://idp:9443/l")));
    ASSERT_EQ(detector->initialize(gateway(), user()), EdgeSSODetectorResult::Success);
    const auto first = store->getSSOEnabledServiceById(1001);
    ASSERT_TRUE(first);
    // The count taken after the first detection is the mark for the later steps: as long as it
    // stays the same, the gateway was not contacted.
    const std::size_t asked = site().received("edge.cc.lan").size();

    // The same session: nothing asked, nothing changed.
    director->inhibitOnPremSSO();
    EXPECT_EQ(detector->initialize(gateway(), user()), EdgeSSODetectorResult::Success);
    EXPECT_EQ(detector->transitionIntoEdgeDetected(gateway(), user()), EdgeSSODetectorResult::Success);
    EXPECT_EQ(site().received("edge.cc.lan").size(), asked);
    EXPECT_TRUE(director->isOnPremSSOInhibited());

    // A new session where the gateway cannot be asked: the previous answer.
    detector->onSessionReset();
    EXPECT_FALSE(detector->hasDetectionCompleted());
    EXPECT_EQ(detector->initialize(gateway("missing.cc.lan"), user()), EdgeSSODetectorResult::Success);
    // The remembered answer is applied and not just returned: it lifts the inhibition set by hand
    // above.
    EXPECT_FALSE(director->isOnPremSSOInhibited());
    EXPECT_TRUE(edgeEnabledPolicy());
    EXPECT_EQ(site().received("edge.cc.lan").size(), asked);

    // A session without any answer ends the memory.
    detector->onSessionReset();
    detector->onSessionReset();
    EXPECT_EQ(detector->initialize(gateway("missing.cc.lan"), user()), EdgeSSODetectorResult::ConnectionFailure);

    // A restarted detector builds the same URLs: the device id is kept.
    store->removeSSOEnabledServiceById(1001);
    // The new store is empty and the new detector remembers nothing, so the entry has to be built
    // again. Equal URLs are only possible if the device id came from the configuration.
    newSession();
    ASSERT_EQ(detector->initialize(gateway(), user()), EdgeSSODetectorResult::Success);
    const auto again = store->getSSOEnabledServiceById(1001);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getLocations(), first->getLocations());
}

// The loop covers both kinds of generated address with the prompt on and off. With the prompt on,
// the caller is told to get an e-mail address; with it off, the call succeeds without having
// detected anything.
TEST_F(EdgeSSODetectorTest, AGeneratedAddressAsksForTheEmailOnlyWithThePromptOn) {
    site().route("edge.cc.lan", "/oauthcb", SiteRoute::answer(200, "", "text/html"));
    site().route("edge.cc.lan", kEdgePath, SiteRoute::answer(200, ssoAnswer("true", "true", "https://idp:9443/l")));
    for (const bool upnGenerated : {false, true}) {
        for (const bool prompt : {true, false}) {
            SCOPED_TRACE(std::string(upnGenerated ? "UPN" : "default") + (prompt ? ", prompt" : ", no prompt"));
            newSession();
            auto identity = user();
            identity->identifier.isDefaultGeneratedEmail = !upnGenerated;
            identity->identifier.isUpnGeneratedEmail = upnGenerated;
            identity->emailPrompt = prompt;
            EXPECT_EQ(detector->initialize(gateway(), identity),
                      prompt ? EdgeSSODetectorResult::EmailRequired : EdgeSSODetectorResult::Success);
            // Success alone does not mean that a detection took place, so a caller that needs to
            // know has to ask for completion as well.
            EXPECT_FALSE(detector->hasDetectionCompleted());
            // The count runs over the whole test, so zero in each round shows that no combination
            // has sent an edge query so far.
            EXPECT_EQ(edgeQueries(), 0u);
        }
    }
    // With a user name the generated address does not matter.
    newSession();
    // The same flags that led to EmailRequired in the loop now lead to a full detection, the only
    // difference being the user name.
    auto named = user();
    named->identifier.isDefaultGeneratedEmail = true;
    named->identifier.username = "jo";
    named->emailPrompt = true;
    EXPECT_EQ(detector->initialize(gateway(), named), EdgeSSODetectorResult::Success);
    EXPECT_TRUE(detector->hasDetectionCompleted());
    EXPECT_GT(edgeQueries(), 0u);
}

// Calls back into the detector from the director's and the store's calls.
class CallingBack : public OnPremSSOAware, public DraxelUnified::SingleSignOnAuthenticationInfoStoreObserver {
public:
    explicit CallingBack(const std::shared_ptr<EdgeSSODetector>& detector) : detector_(detector) {}
    void inhibitOnPremSSO() override { ask(); }
    void allowOnPremSSO() override { ask(); }
    void inhibitOnPremAndEdgeSSO() override {}
    void allowOnPremAndEdgeSSO() override {}
    void inhibitOAuthLocalAuthentication() override {}
    void allowOAuthLocalAuthentication() override {}
    void onSSOAuthenticationInfoUpdated(unsigned int) override { ask(); }
    // Counts finished callbacks. It is atomic so that a callback arriving on another thread could
    // be counted too.
    std::atomic<int> calls{0};

private:
    // If the detector held a non-recursive lock while notifying, these two queries would block on
    // it. The count goes up only after both have returned, so it proves that they came through.
    // The locked pointer keeps the detector alive meanwhile, and once it is gone the callback does
    // nothing.
    void ask() {
        auto detector = detector_.lock();
        if (!detector) return;
        (void)detector->hasDetectionCompleted();
        (void)detector->isEdgeInSSOMode();
        ++calls;
    }
    // Weak: the director keeps the component and the detector the director.
    std::weak_ptr<EdgeSSODetector> detector_;
};

TEST_F(EdgeSSODetectorTest, AComponentCallingBackOnTheSameThreadDoesNotDeadlock) {
    site().route("edge.cc.lan", "/oauthcb", SiteRoute::answer(200, "", "text/html"));
    site().route("edge.cc.lan", kEdgePath, SiteRoute::answer(200, ssoAnswer("true", "false", "https://idp:9443/l")));
    auto component = std::make_shared<CallingBack>(detector);
    // The same component listens to both sources, so a single detection reaches it along two
    // paths: the store when the entry is written and the director when on-premises SSO is allowed.
    director->addOnPremSSOAwareComponent(component);
    store->addObserver(component);
    // Read after both registrations, so that a call made while registering does not count towards
    // the two expected below.
    const int atStart = component->calls.load();
    EXPECT_EQ(detector->initialize(gateway(), user()), EdgeSSODetectorResult::Success);
    // A lower bound, since either source may notify more than once.
    EXPECT_GE(component->calls.load(), atStart + 2) << "the store's observer and the director's component";
    EXPECT_TRUE(detector->isEdgeInSSOMode());

    // A token-reuse-only entry is SSO mode too.
    store->addSSOEnabledServicesInfo(1001, false, true, false, {"https://idp/l"});
    EXPECT_TRUE(detector->isEdgeInSSOMode());
    // The mode follows the store's current content: removing the entry from outside is enough to
    // end it, with no reset of the detector.
    store->removeSSOEnabledServiceById(1001);
    EXPECT_FALSE(detector->isEdgeInSSOMode());
}

TEST(EdgeSSODetectorResultTest, CodesPrintTheirNames) {
    // The last row casts a number that has no enumerator, which must print as 7 and not as an
    // empty text or a wrong name.
    const struct {
        EdgeSSODetectorResult::Code code;
        const char* text;
    } cases[] = {{EdgeSSODetectorResult::Success, "Success"},
                 {EdgeSSODetectorResult::EmailRequired, "EmailRequired"},
                 {EdgeSSODetectorResult::ConnectionFailure, "ConnectionFailure"},
                 {static_cast<EdgeSSODetectorResult::Code>(7), "7"}};
    for (const auto& c : cases) {
        std::ostringstream out;
        out << c.code;
        EXPECT_EQ(out.str(), c.text);
    }
}

}  // namespace
