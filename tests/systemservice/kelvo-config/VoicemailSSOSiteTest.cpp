// Voicemail SSO discovery against the call-control site: dnsmasq A and PTR
// records for a DNS-balanced voicemail cluster, SSO-enabled voicemail
// servers, the real configuration service with its dispatcher pumped on the
// test thread, the real SSO store and the real query director.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CallControlTestSupport.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "locationdiscovery/ssodiscovery/VoicemailSSODiscovery.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

using namespace draxel::kelvo90;
using DraxelUnified::VoicemailDNSSplitter;
using DraxelUnified::VoicemailSSOEnabledDiscoveryHandler;
using DraxelUnified::VoicemailSSORequestPolicy;
using zarviktest::SiteRoute;
using zarviktest::SiteServerSetup;

const char kSsoPath[] = "/ssosp/ws/public/singleSignOn";

// Both flags are pasted in as text, so callers pass "true" or "false" just as it shall appear in
// the XML. The sign-in address is the same in each answer.
std::string ssoAnswer(const std::string& sso, const std::string& token) {
    return "<SSOResult><Response><SingleSignOn><Status enabled=\"" + sso + "\"/><Token enabled=\"" + token +
           "\"/><Uri>https://idp.cc.lan:9443/l</Uri></SingleSignOn></Response></SSOResult>";
}

// The handler is driven by the tests and works through the policy and the director, which in turn
// uses the query and the builder. Effects are observed from two sides: the entries in the store
// and the number of requests that reached the site.
class VoicemailSSOTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        startConfigService();
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named("vm1.cc.lan"), SiteServerSetup::named("vm2.cc.lan"),
                           SiteServerSetup::named("vm3.cc.lan")};
        // PTR names hold the address with its parts reversed, so 1.0.99.127.in-addr.arpa belongs
        // to 127.99.0.1. VM3 is in capitals on purpose: the tests expect the member as
        // "vm3.cc.lan".
        options.dnsOptions = {
            // A cluster of three members with their own PTR names.
            "--address=/vmcluster.cc.lan/127.99.0.1", "--address=/vmcluster.cc.lan/127.99.0.2",
            "--address=/vmcluster.cc.lan/127.99.0.3", "--ptr-record=1.0.99.127.in-addr.arpa,vm1.cc.lan",
            "--ptr-record=2.0.99.127.in-addr.arpa,vm2.cc.lan", "--ptr-record=3.0.99.127.in-addr.arpa,VM3.cc.lan",
            // A cluster whose first PTR answer also holds its own name.
            "--address=/pair.cc.lan/127.99.1.1", "--address=/pair.cc.lan/127.99.1.2",
            "--ptr-record=1.1.99.127.in-addr.arpa,Pair.CC.lan", "--ptr-record=1.1.99.127.in-addr.arpa,vm2.cc.lan",
            "--ptr-record=2.1.99.127.in-addr.arpa,vm3.cc.lan"};
        startSite(options);
        store = std::make_shared<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl>();
        // The store is shared with the tests, which seed it and look for changes. The director and
        // the handler get this same policy object, so a session reset or an inhibition set by a
        // test holds for both.
        policy = std::make_shared<VoicemailSSORequestPolicy>(factory(), store);
        auto query = std::make_shared<SSOEnabledQueryImpl>();
        query->injectHttpUtils(std::make_shared<HttpUtils>(newClient()));
        auto builder =
            std::make_shared<SSOEnabledConfigurationBuilder>(std::make_shared<draxel::dns::DnsHostResolver>());
        director = std::make_shared<SSOEnabledQueryDirector>(query, policy, builder);
        handler = std::make_shared<VoicemailSSOEnabledDiscoveryHandler>(factory(), policy, director);
    }

    // The assertion returns from this helper only; a test whose key could not be set is marked as
    // failed but runs on.
    void set(const std::wstring& key, const std::string& value) {
        ASSERT_TRUE(configuration()->setConfig(key, ZarvikCoreUtils::toWideString(value)));
    }
    // The result of getConfig is ignored, so a key without a value reads as an empty string.
    std::string get(const std::wstring& key) {
        std::wstring value;
        configuration()->getConfig(key, value, false);
        return ZarvikCoreUtils::toString(value);
    }
    // Counts all requests for the host since the site was started. It is not reset between steps,
    // so the expected numbers within a test add up.
    std::size_t asked(const std::string& host) { return site().received(host).size(); }

    std::shared_ptr<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl> store;
    std::shared_ptr<VoicemailSSORequestPolicy> policy;
    std::shared_ptr<SSOEnabledQueryDirector> director;
    std::shared_ptr<VoicemailSSOEnabledDiscoveryHandler> handler;
};

TEST_F(VoicemailSSOTest, AClusterNameSplitsIntoItsMembers) {
    VoicemailDNSSplitter splitter(std::make_shared<draxel::dns::DnsUtilsImpl>());
    // Members are compared as sets because the order of DNS answers is not fixed.
    const struct {
        const char* host;
        std::set<std::string> members;
    } cases[] = {
        {"vmcluster.cc.lan", {"vm1.cc.lan", "vm2.cc.lan", "vm3.cc.lan"}},
        {"Pair.cc.lan", {"vm2.cc.lan", "vm3.cc.lan"}},  // its own name left out
        {"vm1.cc.lan", {"vm1.cc.lan"}},                 // one A record
        {"NotThere.cc.lan", {"NotThere.cc.lan"}},       // NXDOMAIN: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // For "Pair.cc.lan" the first address gives Pair.CC.lan and vm2, the second vm3. The
        // cluster's own name is dropped although its case differs, leaving vm2 and vm3.
        EXPECT_EQ(splitter.splitDNSRecord(c.host), c.members);
    }
}

TEST_F(VoicemailSSOTest, TheChosenMemberIsKeptInTheCoordinatedKey) {
    set(L"VVM_Mailstore_Server_0", "vmcluster.cc.lan");
    set(L"VVM_Mailstore_Server_1", "NotThere.cc.lan");
    // One server is returned for each configured key, in the order of the key numbers. Which
    // member stands for the cluster is left open, so any of the three is accepted; a name that
    // cannot be resolved is passed through.
    std::vector<std::string> servers = handler->getVoicemailServersFromConfig();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_TRUE(servers[0] == "vm1.cc.lan" || servers[0] == "vm2.cc.lan" || servers[0] == "vm3.cc.lan") << servers[0];
    EXPECT_EQ(servers[1], "NotThere.cc.lan");
    EXPECT_EQ(get(L"SSO_VVM_Mailstore_Server_0"), servers[0]);
    EXPECT_EQ(get(L"SSO_VVM_Mailstore_Server_1"), "NotThere.cc.lan");
    EXPECT_EQ(get(L"SSO_VVM_Mailstore_Server_2"), "");

    // The second call must give the same servers without a look-up. Choosing afresh could pick
    // another member of the cluster, so the stored key is what keeps the choice stable.
    draxellogger::LogCapture capture;
    EXPECT_EQ(handler->getVoicemailServersFromConfig(), servers);
    EXPECT_EQ(capture.count("DNS Look-up for:"), 0u) << "the coordinated keys stop further look-ups";
}

TEST_F(VoicemailSSOTest, OneQueryPerHostPerSessionAndOnlyTheStoresWayOfSigningIn) {
    // This answer agrees with the way of signing in that the next line records for the primary
    // service 1000, so voicemail is entered in the store as 1404.
    site().route("vm1.cc.lan", kSsoPath, SiteRoute::answer(200, ssoAnswer("true", "false")));
    store->addSSOEnabledServicesInfo(1000, true, false, false, {"https://x.cc.lan/l"});
    set(L"Voicemail_Enabled", "TRUE");
    set(L"SSO_VVM_Mailstore_Server_0", "vm1.cc.lan");

    handler->voicemailSSOEnabledDiscovery(1000);
    EXPECT_EQ(asked("vm1.cc.lan"), 1u);
    ASSERT_TRUE(store->getSSOEnabledServiceById(1404));

    // The same session: no query, the recorded answer re-applied.
    store->removeSSOEnabledServiceById(1404);
    // The entry was taken out by hand just before. As the request count stays at 1, its return can
    // only come from the answer recorded in this session.
    handler->voicemailSSOEnabledDiscovery(1000);
    EXPECT_EQ(asked("vm1.cc.lan"), 1u);
    EXPECT_TRUE(store->getSSOEnabledServiceById(1404));

    // A new session asks again; an answer unlike the store's removes 1404.
    site().route("vm1.cc.lan", kSsoPath, SiteRoute::answer(200, ssoAnswer("true", "true")));
    // Needed for the new route to matter: within the old session the recorded answer would be used
    // again and the host not asked.
    policy->onSessionReset();
    handler->voicemailSSOEnabledDiscovery(1000);
    EXPECT_EQ(asked("vm1.cc.lan"), 2u);
    EXPECT_FALSE(store->getSSOEnabledServiceById(1404));
    // The disagreeing answer must not be kept as a token reuse entry either.
    EXPECT_FALSE(store->getTokenReuseEnabledServiceById(1404));

    // An empty host removes 1404 without a query.
    store->addSSOEnabledServicesInfo(1404, true, false, false, {"https://x.cc.lan/l"});
    // Not a mere question: for an empty host the policy also removes 1404 from the store before it
    // says no.
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade(""));
    EXPECT_FALSE(store->getSSOEnabledServiceById(1404));

    // No query without voicemail, for a primary service without SSO, and
    // while SSO is inhibited.
    policy->onSessionReset();
    {
        // The session was just reset, so a recorded answer cannot be what holds the query back;
        // the log line shows that the empty key did.
        draxellogger::LogCapture capture;
        (void)configuration()->resetConfig(L"Voicemail_Enabled");
        handler->voicemailSSOEnabledDiscovery(1000);
        EXPECT_GE(capture.count("Voicemail_Enabled config key is empty."), 1u);
    }
    set(L"Voicemail_Enabled", "true");
    // This test enters neither 0 nor 2100 in the store, so neither passes as a primary service
    // with SSO.
    handler->voicemailSSOEnabledDiscovery(0);
    handler->voicemailSSOEnabledDiscovery(2100);
    policy->inhibitOnPremSSO();
    handler->voicemailSSOEnabledDiscovery(1000);
    // One check covers the four calls since the reset: a query from any of them would have raised
    // the count above 2.
    EXPECT_EQ(asked("vm1.cc.lan"), 2u);
    policy->allowOnPremSSO();
    // No session reset is needed here. The calls that were held back did not use up the session's
    // one query, so it goes out now and the count becomes 3.
    handler->voicemailSSOEnabledDiscovery(1000);
    EXPECT_EQ(asked("vm1.cc.lan"), 3u);
}

TEST_F(VoicemailSSOTest, ACloudPrimaryInEdgeModeWaitsForVerifiedEdgeCredentials) {
    site().route("vm1.cc.lan", kSsoPath, SiteRoute::answer(200, ssoAnswer("true", "false")));
    store->addSSOEnabledServicesInfo(1201, true, false, false, {"https://x.cc.lan/l"});
    set(L"Voicemail_Enabled", "true");
    set(L"SSO_VVM_Mailstore_Server_0", "vm1.cc.lan");
    // The two states in this test differ in the second argument only; it is true for the internal
    // network case further down.
    installEdgeState(true, false);
    {
        draxellogger::LogCapture capture;
        handler->voicemailSSOEnabledDiscovery(1201);
        // The log line ties the missing request to the unverified credentials and not to some
        // other condition that also stops the query.
        EXPECT_EQ(capture.count("is SSO enabled but Edge Credentials are unverified. Do not check Voicemail yet."), 1u);
    }
    EXPECT_EQ(asked("vm1.cc.lan"), 0u);
    // On the internal network the edge credentials do not matter.
    installEdgeState(true, true);
    // Runs in the same session as the call that waited, which shows that waiting leaves no record
    // that would block a later query.
    handler->voicemailSSOEnabledDiscovery(1201);
    EXPECT_EQ(asked("vm1.cc.lan"), 1u);
}

TEST_F(VoicemailSSOTest, ServerKeyChangesRunTheCallbackUntilUnregistered) {
    auto dispatcher = factory()->getServicesDispatcher();
    std::atomic<int> calls{0};
    std::atomic<bool> onDispatcher{true};
    // Asked from a worker: the connection is made on the dispatcher thread.
    auto fromWorker = [&](std::function<void()> work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        // The test thread plays the dispatcher, so it has to pump while the worker runs. Joining
        // at once could hang, as work waiting for the dispatcher would never finish.
        EXPECT_TRUE(zarviktest::waitFor([&] {
            dispatcher->pumpAll();
            return done.load();
        }));
        worker.join();
    };
    const auto callback = [&] {
        // A call on the wrong thread is only noted here and checked after pumping.
        if (!dispatcher->checkForUpdateAccess()) onDispatcher = false;
        ++calls;
    };
    // The first registration comes from a worker, the second from the test thread itself, so both
    // ways in are used.
    fromWorker([&] { handler->registerForConfigChangeForVoicemailServer(callback); });
    handler->registerForConfigChangeForVoicemailServer(callback);  // already connected: kept once
    set(L"VVM_Mailstore_Server_1", "vm2.cc.lan");
    dispatcher->pumpAll();
    // One key change gives one call; a second connection from the repeated registration would have
    // made it two.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onDispatcher.load());

    fromWorker([&] { handler->unregisterForConfigChangeForVoicemailServer(); });
    set(L"VVM_Mailstore_Server_1", "vm3.cc.lan");
    // Pumped once more before counting, so that a call still queued after unregistering would not
    // go unnoticed.
    dispatcher->pumpAll();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
