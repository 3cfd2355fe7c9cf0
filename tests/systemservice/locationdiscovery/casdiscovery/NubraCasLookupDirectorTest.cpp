// The cloud lookup director over the real service location cache, the real
// configuration service and SSO information store, against the loopback
// cloud lookup server: when the server is asked, the fall-backs to the
// cached verdict, the SSO store entries and configuration side effects; and
// the hybrid on-premises SSO director's three outcomes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CloudLookupFixture.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupDirector.h"
#include "locationdiscovery/casdiscovery/NubraHybridOnPremSsoDirector.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

using namespace DraxelUnified;
using zarviktest::CloudLookupServer;

namespace {

// Follows a lookup from the cached verdict through the director to the server, and on to what it
// leaves in the SSO store and the configuration. A test prepares the server's answer and often a
// cached verdict, calls the director, then reads the effects through the small helpers of the
// fixture. The director remembers that it has asked in this session, so a test that changes the
// server's answer calls onSessionReset before the next lookup. The last test bypasses the lookup
// and hands ready-made results to the hybrid director.
const std::string kDomain = "example.org";
const std::wstring kLastUrl = L"last_cas_lookup_url";

class NubraCasLookupDirectorTest : public cloudtest::CloudLookupFixture {
protected:
    void SetUp() override {
        cloudtest::CloudLookupFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function; without this check
        // the next line would use a server that was never created.
        if (HasFatalFailure()) return;
        NubraCasLookupSettings::setPresenceBaseUrl(server->baseUrl());
        cacheManager = std::make_shared<DiscoveryCacheManager>();
        // Shared with the director, so the tests read the very entries it writes. It starts empty
        // for each test.
        store = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
        director =
            NubraCasLookupDirectorImpl::build(std::make_shared<CasLookupQueryImpl>(), cacheManager,
                                              std::make_shared<NubraCasLookupUrlConfigImpl>(factory), store, factory);
    }

    // The service location cache holds this verdict of the server for kDomain.
    void cache(CasLookupResult::Code verdict, bool supportsSSO = false, bool allowEmbeddedSafari = false) {
        // The entry carries the URL that a live answer for the domain would have, so the store
        // entries derived from it look the same whether the verdict came from the cache or from
        // the server.
        cacheManager->writeToCache(
            kDomain, kDomain, {},
            CasLookupResult::buildCasLookupResult(verdict, lookupUrl(), supportsSSO, allowEmbeddedSafari, ""));
        cacheManager->readCacheData();
    }

    // Plain concatenation matches the query's own URL only because kDomain has no character that
    // needs encoding.
    std::string lookupUrl() const { return server->baseUrl() + "/cas/FederatedSSO?org=" + kDomain; }

    // A missing entry and an entry without locations both give an empty list; the tests read an
    // empty list as "entry removed".
    std::vector<std::string> locations(unsigned id) {
        const auto entry = store->getSSOEnabledServiceById(id);
        return entry ? entry->getLocations() : std::vector<std::string>{};
    }

    // The store that answers the peer-to-peer key (empty when none does).
    std::wstring p2pStore() {
        std::wstring value;
        std::wstring storeName;
        bool legacy = false;
        // Only the name of the answering store matters here. It stays empty when no store has the
        // key, which tells an absent migration store from one that answers "false".
        featureSet()->getConfig(L"Telephony_P2P_Enabled", value, storeName, legacy, false);
        return storeName;
    }

    std::shared_ptr<DiscoveryCacheManager> cacheManager;
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store;
    std::shared_ptr<NubraCasLookupDirectorImpl> director;
};

TEST_F(NubraCasLookupDirectorTest, CachedNoSendsNoRequestEvenFirstInASession) {
    // The server would say yes, so a request sent by mistake would show in the verdict as well as
    // in the request count.
    server->setAnswer(kDomain, CloudLookupServer::customerWithSso());
    cache(CasLookupResult::NOT_NUBRA_CUSTOMER);
    EXPECT_EQ(CasLookupResult::NOT_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    director->onSessionReset();
    EXPECT_EQ(CasLookupResult::NOT_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    EXPECT_EQ(CasLookupResult::NOT_NUBRA_CUSTOMER, director->determineIsNubraCustomerForFastLogin(kDomain).code);
    EXPECT_TRUE(server->received().empty());
    // The key is written from a server answer; a verdict taken from the cache leaves it empty.
    EXPECT_EQ(L"", config(kLastUrl));
}

TEST_F(NubraCasLookupDirectorTest, ServerAskedOncePerSessionAndAgainAfterAReset) {
    server->setAnswer(kDomain, CloudLookupServer::customerWithSso());
    // Unlike a cached no, a cached yes does not spare the first request of a session: it is
    // confirmed once, then reused until the reset.
    cache(CasLookupResult::IS_NUBRA_CUSTOMER, true);

    const CasLookupResult first = director->determineIsNubraCustomer(kDomain, true);
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, first.code);
    EXPECT_EQ(1u, server->received().size());
    EXPECT_EQ(ZarvikCoreUtils::toWideString(lookupUrl()), config(kLastUrl));

    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    EXPECT_EQ(1u, server->received().size());

    director->onSessionReset();
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    EXPECT_EQ(2u, server->received().size());

    // Without a cached verdict for this domain every lookup asks.
    EXPECT_EQ(CasLookupResult::UNKNOWN_CUSTOMER, director->determineIsNubraCustomer("other.example.org", true).code);
    // No answer is registered for this domain, so both lookups fail and leave nothing to reuse:
    // two requests on top of the two before make four.
    EXPECT_EQ(CasLookupResult::UNKNOWN_CUSTOMER, director->determineIsNubraCustomer("other.example.org", true).code);
    EXPECT_EQ(4u, server->received().size());
}

TEST_F(NubraCasLookupDirectorTest, NetworkUnavailableAnswersTheCacheOrUnknown) {
    server->setAnswer(kDomain, CloudLookupServer::notCustomer());
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // The second argument says whether the network is operational. With false and nothing cached,
    // the verdict is unknown, not no.
    EXPECT_EQ(CasLookupResult::UNKNOWN_CUSTOMER, director->determineIsNubraCustomer(kDomain, false).code);
    EXPECT_EQ(1u, capture.count("Will not attempt a server request because network is not operational."));

    // The cached yes contradicts the no prepared on the server, so the verdict below can only have
    // come from the cache, SSO flag included.
    cache(CasLookupResult::IS_NUBRA_CUSTOMER, true);
    director->onSessionReset();
    const CasLookupResult cached = director->determineIsNubraCustomer(kDomain, false);
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, cached.code);
    EXPECT_TRUE(cached.supportsSSO);
    EXPECT_TRUE(server->received().empty());
}

TEST_F(NubraCasLookupDirectorTest, ServerFailureKeepsTheCachedYesAndWritesNoLastUrl) {
    // A 500 is a failed lookup and not a verdict, so it must not overwrite what the cache holds.
    server->setAnswer(kDomain, 500, "down");
    cache(CasLookupResult::IS_NUBRA_CUSTOMER);
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    EXPECT_EQ(1u, server->received().size());
    EXPECT_EQ(L"", config(kLastUrl));

    // Capturing starts after the first lookup, so the count covers only the domain that has no
    // cached result to fall back on.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EXPECT_EQ(CasLookupResult::UNKNOWN_CUSTOMER, director->determineIsNubraCustomer("none.example.org", true).code);
    EXPECT_EQ(1u, capture.count("The server lookup has failed and there is no previous cached result, the failed "
                                "server result will be returned"));
}

TEST_F(NubraCasLookupDirectorTest, AnEndpointAnswerAddsBothCloudEntries) {
    server->setAnswer(kDomain, CloudLookupServer::customerWithSso("https://zuq.example.com/login"));
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    // Entry 1800 takes the endpoint from the answer unchanged, while 1201 is built from the lookup
    // URL with a type parameter appended.
    EXPECT_EQ(std::vector<std::string>{"https://zuq.example.com/login"}, locations(1800));
    EXPECT_EQ(std::vector<std::string>{lookupUrl() + "&type=connect2"}, locations(1201));
    EXPECT_EQ(L"true", config(L"Is_Nubra_SSO_IDP"));
    const auto entry = store->getSSOEnabledServiceById(1201);
    // Fatal, because the entry is dereferenced on the next line.
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->getCanBeReused());
    // The endpoint step stops before the peer-to-peer switch.
    EXPECT_EQ(L"", p2pStore());
}

TEST_F(NubraCasLookupDirectorTest, CachedAnswerGivesTheClientIdFormWithTheEncodedPartner) {
    ConfigurationServiceProviderImpl provider;
    // The partner contains '&' and '=' on purpose: "p&q=r" must arrive as "p%26q%3Dr", otherwise
    // "q=r" would read as a separate parameter of the login URL.
    provider.setConfigValue(L"SsoPartner", "p&q=r");
    NubraCasLookupSettings::setCloudClientId("0123456789abcdef0123456789abcdef");
    // The last flag is the embedded Safari permission, which has to travel from the cached result
    // into the 1201 entry checked below.
    cache(CasLookupResult::IS_NUBRA_CUSTOMER, true, true);
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, director->determineIsNubraCustomerForFastLogin(kDomain).code);
    EXPECT_EQ(std::vector<std::string>{lookupUrl() + "&clientid=0123456789abcdef0123456789abcdef&Partner=p%26q%3Dr"},
              locations(1201));
    EXPECT_TRUE(store->getSSOEnabledServiceById(1201)->getAllowEmbeddedSafariOnIos());
    // Fast login is content with a cached yes, whereas determineIsNubraCustomer would have asked
    // the server once in this session.
    EXPECT_TRUE(server->received().empty());
}

TEST_F(NubraCasLookupDirectorTest, PeerToPeerSwitchAddsAndRemovesTheMigrationStore) {
    ConfigurationServiceProviderImpl provider;
    server->setAnswer(kDomain, CloudLookupServer::customerWithSso("https://zuq.example.com"));
    // With this set, the endpoint in the answer no longer ends the processing early, so the lookup
    // gets as far as the peer-to-peer step that this test is about.
    provider.setConfigValue(L"disable_ZUQ_Login", "TRUE");
    provider.setConfigValue(L"alphap2penabled", "True");
    EXPECT_EQ(CasLookupResult::IS_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    // The endpoint is ignored; 1800 names the identity broker.
    EXPECT_EQ(std::vector<std::string>{NubraCasLookupSettings::identityBrokerAuthorizeUrl()}, locations(1800));
    // Repeats the check with the literal address: the line above compares with the setting and
    // would follow any change to it, this one would not.
    EXPECT_EQ(std::vector<std::string>{"https://idbroker.example.com/oxv/oauth2/v1/authorize"}, locations(1800));
    EXPECT_EQ(std::vector<std::string>{lookupUrl() + "&type=connect2"}, locations(1201));
    EXPECT_EQ(L"", p2pStore());

    // Not a customer any more, calling between users forbidden: 1201 goes,
    // the migration store answers the peer-to-peer key.
    provider.setConfigValue(L"alphap2penabled", "no");
    server->setAnswer(kDomain, CloudLookupServer::notCustomer());
    // Needed for the new answer to be seen at all; without the reset the verdict from the first
    // lookup would be reused.
    director->onSessionReset();
    EXPECT_EQ(CasLookupResult::NOT_NUBRA_CUSTOMER, director->determineIsNubraCustomer(kDomain, true).code);
    // A clear no from the server removes the entry, in contrast to the failed lookup at the end of
    // the test.
    EXPECT_TRUE(locations(1201).empty());
    EXPECT_EQ(L"ZuqMigrationConfigStore", p2pStore());
    EXPECT_EQ(L"false", config(L"Telephony_P2P_Enabled"));

    // The server still says no, so the migration store disappears because of this key alone and
    // not because of a new verdict.
    provider.setConfigValue(L"alphap2penabled", "true");
    director->onSessionReset();
    (void)director->determineIsNubraCustomer(kDomain, true);
    EXPECT_EQ(L"", p2pStore());

    // A failed server answer removes nothing.
    server->setAnswer(kDomain, CloudLookupServer::customerWithSso());
    director->onSessionReset();
    (void)director->determineIsNubraCustomer(kDomain, true);
    // Makes sure that there is an entry to lose; the last check would otherwise prove nothing,
    // since the no above had removed it.
    ASSERT_FALSE(locations(1201).empty());
    server->setAnswer(kDomain, 404, "");
    director->onSessionReset();
    (void)director->determineIsNubraCustomer(kDomain, true);
    EXPECT_FALSE(locations(1201).empty());
}

// Records the decisions it is handed.
class RecordingComponent : public draxel::kelvo90::OnPremSSOAware {
public:
    void inhibitOnPremSSO() override { calls.push_back("inhibitOnPrem"); }
    void allowOnPremSSO() override { calls.push_back("allowOnPrem"); }
    void inhibitOnPremAndEdgeSSO() override { calls.push_back("inhibitOnPremAndEdge"); }
    void allowOnPremAndEdgeSSO() override { calls.push_back("allowOnPremAndEdge"); }
    void inhibitOAuthLocalAuthentication() override { calls.push_back("inhibitOAuthLocal"); }
    void allowOAuthLocalAuthentication() override { calls.push_back("allowOAuthLocal"); }
    // Kept in call order, so the comparisons below check the sequence as well as the set of
    // decisions.
    std::vector<std::string> calls;
};

TEST_F(NubraCasLookupDirectorTest, HybridDirectorOutcomes) {
    using Calls = std::vector<std::string>;
    auto onPrem = std::make_shared<OnPremSSOAwareDirector>();
    auto component = std::make_shared<RecordingComponent>();
    onPrem->addOnPremSSOAwareComponent(component);
    // Drops whatever the registration itself may have called, so that only the hybrid director's
    // decisions are compared.
    component->calls.clear();
    auto provider = std::make_shared<ConfigurationServiceProviderImpl>();
    NubraHybridOnPremSsoDirector hybrid(onPrem, store, provider);
    // Varies only the SSO flag; whether a 1201 entry exists is decided separately, through the
    // store.
    const auto customer = [&](bool sso) {
        return CasLookupResult::buildCasLookupResult(CasLookupResult::IS_NUBRA_CUSTOMER, lookupUrl(), sso, false, "");
    };

    // Neither a no nor an unknown verdict may touch the components: on-premises SSO stays as it
    // was.
    hybrid.determineSsoFeatureConfiguration(
        CasLookupResult::buildCasLookupResult(CasLookupResult::NOT_NUBRA_CUSTOMER, lookupUrl()));
    hybrid.determineSsoFeatureConfiguration(CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER));
    EXPECT_EQ(Calls{}, component->calls);

    // A customer without SSO, or with SSO but no 1201 entry.
    hybrid.determineSsoFeatureConfiguration(customer(false));
    hybrid.determineSsoFeatureConfiguration(customer(true));
    // One call per result: the store has no 1201 entry yet, so claiming SSO support changes
    // nothing compared with a customer without it.
    EXPECT_EQ((Calls{"inhibitOnPremAndEdge", "inhibitOnPremAndEdge"}), component->calls);

    // With SSO and the entry: the exclusivity feature on and undecided allows.
    store->addSSOEnabledServicesInfo(1201, false, false, {lookupUrl()});
    // Same customer result as before; what differs is the 1201 entry and this feature, with no
    // precedence set yet. Both on-premises and edge SSO are then allowed, and local OAuth
    // authentication is inhibited after that.
    provider->setConfigValue(L"EdgeSsoExclusivity", "on");
    component->calls.clear();
    hybrid.determineSsoFeatureConfiguration(customer(true));
    EXPECT_EQ((Calls{"allowOnPremAndEdge", "inhibitOAuthLocal"}), component->calls);

    // A precedence set: only OAuth local authentication is inhibited.
    provider->setConfigValue(L"EdgeSsoPrecedence", "EDGE");
    component->calls.clear();
    hybrid.determineSsoFeatureConfiguration(customer(true));
    EXPECT_EQ((Calls{"inhibitOAuthLocal"}), component->calls);
}

}  // namespace
