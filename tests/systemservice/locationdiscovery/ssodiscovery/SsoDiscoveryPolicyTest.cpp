// The SSO request policy of a discovery session, the on-premises SSO
// director and the SSO-enabled answer value, over the real store, the real
// configuration service, the real system service (with the user relays the
// policy asks), the real discovery session, the edge/SSO exclusivity reactor
// and the diagnostics report.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "EdgeSsoExclusivityReactor.h"
#include "ManualTestSupport.h"
#include "SsoTestSupport.h"
#include "UserDataSystemService.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

using namespace DraxelUnified;
using draxel::kelvo90::SSOEnabledConfiguration;
using DraxelDiagnostics::DiagnosticsWrapper;
using ssotest::RecordingObserver;

namespace {

using Ids = std::vector<std::uint32_t>;

// The diagnostics cell of `name` once it holds `value` (records are added on
// the report's own thread); empty when it never does.
std::string diagnosticsCell(const std::string& name, const std::string& value) {
    // The value of the last poll is kept outside the lambda, because the page is fetched afresh on
    // each try.
    std::string found;
    zarviktest::waitFor([&] {
        const std::string page = DiagnosticsWrapper::GetDiagnosticsHTML(DraxelDiagnostics::DIAGNOSTICS_HTML);
        // The closing tag in the needle makes the name match up to the end of its cell, so a
        // trailing blank as in "SSO Login " counts as part of the name.
        const auto at = page.find(">" + name + "</td><td ");
        if (at == std::string::npos) return false;
        // The cut ends at the row's end, so a value in a later row cannot satisfy the search. If
        // the row end is missing, the count is huge and substr clamps it to the end of the page.
        found = page.substr(at, page.find("</td></tr>", at) - at);
        return found.find(value) != std::string::npos;
    });
    // After a timeout, found may still hold the cell with some other value, so the value is
    // checked again before the cell is returned.
    return found.find(value) != std::string::npos ? found : std::string();
}

// Records every call it gets, in order.
class RecordingComponent : public draxel::kelvo90::OnPremSSOAware {
public:
    void inhibitOnPremSSO() override { record("inhibitOnPremSSO"); }
    void allowOnPremSSO() override { record("allowOnPremSSO"); }
    void inhibitOnPremAndEdgeSSO() override { record("inhibitOnPremAndEdgeSSO"); }
    void allowOnPremAndEdgeSSO() override { record("allowOnPremAndEdgeSSO"); }
    void inhibitOAuthLocalAuthentication() override { record("inhibitOAuthLocalAuthentication"); }
    void allowOAuthLocalAuthentication() override { record("allowOAuthLocalAuthentication"); }

    // Returns a copy made under the lock, so a test can walk the calls while another thread is
    // still recording.
    std::vector<std::string> calls() {
        draxel::ScopedLock lock(mutex_);
        return calls_;
    }
    void reset() {
        draxel::ScopedLock lock(mutex_);
        calls_.clear();
    }

private:
    void record(const char* call) {
        draxel::ScopedLock lock(mutex_);
        calls_.emplace_back(call);
    }
    // Needed because the threaded test drives the director from one thread and adds components
    // from another, so calls can reach a component from both.
    draxel::Mutex mutex_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

// Wires one store into both the policy and the session. A session reset reaches the policy through
// its observer registration, and the recording observer notes the ids that the store reports.
class SsoPolicyTest : public manualtest::ConfigServiceFixture {
protected:
    void SetUp() override {
        manualtest::ConfigServiceFixture::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        DiagnosticsWrapper::Initialise();
        system = std::make_shared<discoverytest::UserDataSystemService>(factory);
        // The policy receives just the store and the factory, so registering this instance is what
        // lets a test steer it through telephonyOnly.
        factory->setService<SystemService>(1000, system);
        store = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
        observer = std::make_shared<RecordingObserver>();
        store->addObserver(observer);
        policy = std::make_shared<DiscoverySessionSSORequestPolicy>(store, factory);
        session = std::make_shared<DiscoverySession>(store);
        // Without this registration resetSession would not reopen the policy for a new request.
        session->registerObserver(policy);
    }
    void TearDown() override {
        // The objects built on the factory are released before the base fixture tears down.
        session.reset();
        policy.reset();
        system.reset();
        manualtest::ConfigServiceFixture::TearDown();
    }

    std::shared_ptr<discoverytest::UserDataSystemService> system;
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store;
    std::shared_ptr<RecordingObserver> observer;
    std::shared_ptr<DiscoverySessionSSORequestPolicy> policy;
    std::shared_ptr<DiscoverySession> session;
};

}  // namespace

TEST_F(SsoPolicyTest, OneSavedResultPerSessionAlsoANegativeOne) {
    EXPECT_EQ(session->getSingleSignOnAuthenticationInfoStoreImpl(), store);
    ASSERT_TRUE(policy->shouldSSOEnabledRequestBeMade("cm1"));
    policy->saveSSOEnabledResult(SSOEnabledConfiguration(false, false, {}, false), "cm1");
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm1"));
    // The limit holds for the session and not for the server: the answer saved for cm1 also stops
    // a request to cm2.
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm2"));

    session->resetSession();
    ASSERT_TRUE(policy->shouldSSOEnabledRequestBeMade("cm2"));
    policy->saveSSOEnabledResult(SSOEnabledConfiguration(true, false, {"https://cm1/sso"}, false), "cm2");
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm2"));

    session->resetSession();
    // Ends the queries of this session as a saved result does, but without any answer.
    policy->disableSSOEnabledRequest();
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm1"));

    // An inhibition ends the session's queries; allowing does not bring them back.
    session->resetSession();
    policy->inhibitOnPremSSO();
    policy->allowOnPremSSO();
    policy->allowOnPremAndEdgeSSO();
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm1"));
    session->resetSession();
    policy->inhibitOnPremAndEdgeSSO();
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm1"));
    // No allow call came after the inhibition, yet the request is permitted again: in the policy
    // itself a reset is enough to lift it.
    session->resetSession();
    EXPECT_TRUE(policy->shouldSSOEnabledRequestBeMade("cm1"));
}

TEST_F(SsoPolicyTest, ResultsFillOrEmptyTheCallControlEntriesInOrder) {
    // Each row gives the answer's two flags, the discovery mode and the ids the store must report,
    // in order. In the last row telephony-only discovery leaves out 1200, so just 1000 and 2100
    // are added.
    const struct {
        bool ssoEnabled, tokenReuse, telephonyOnly;
        Ids added;
    } cases[] = {
        {true, false, false, {1000, 2100, 1200}},
        {false, true, false, {1000, 2100, 1200}},  // OAuth with local authentication
        {true, true, true, {1000, 2100}},
    };
    const std::vector<std::string> urls{"https://cm1/sso", "https://cm2/sso"};
    for (const auto& c : cases) {
        store->clear();
        // Entry 1800 is a bystander that neither answer may touch. It goes in before the observer
        // is reset, so that it stays out of the ids compared below.
        store->addSSOEnabledServicesInfo(1800, true, false, {"https://idp"});
        observer->reset();
        system->telephonyOnly = c.telephonyOnly;
        session->resetSession();
        policy->saveSSOEnabledResult(SSOEnabledConfiguration(c.ssoEnabled, c.tokenReuse, urls, true), "cm1");
        EXPECT_EQ(observer->ids(), c.added);
        for (const std::uint32_t id : c.added) {
            // An entry is looked up by token reuse first and by SSO second, so one loop serves all
            // the flag combinations of the table.
            const auto entry = store->getTokenReuseEnabledServiceById(id) ? store->getTokenReuseEnabledServiceById(id)
                                                                          : store->getSSOEnabledServiceById(id);
            // The fatal form leaves the test on a missing entry, before the next line would
            // dereference null.
            ASSERT_NE(entry, nullptr) << id;
            // The answer's flags and URLs must arrive unchanged in each entry: the second row
            // expects SSO off, token reuse on, the embedded browser flag on and both URLs.
            EXPECT_EQ(*entry, SSOAuthenticationInfo(id, c.ssoEnabled, c.tokenReuse, true, urls)) << id;
        }
        // Looking for the second URL shows that the report lists more than the first one.
        EXPECT_FALSE(diagnosticsCell("SSO Login ", "https://cm2/sso").empty());
        EXPECT_FALSE(diagnosticsCell("Supports SSO", "TRUE").empty());

        // A negative answer removes all three, 1200 also in telephony-only discovery.
        store->addSSOEnabledServicesInfo(1200, true, false, urls);
        observer->reset();
        session->resetSession();
        // A default-built answer has both flags off and no URLs, which makes it the negative one.
        policy->saveSSOEnabledResult(SSOEnabledConfiguration(), "cm1");
        EXPECT_EQ(observer->ids(), (Ids{1000, 2100, 1200}));
        EXPECT_EQ(store->getSSOEnabledServicesInfo().size(), 1u) << "the cloud entry stays";
        EXPECT_FALSE(diagnosticsCell("Supports SSO", "FALSE").empty());
    }
}

TEST_F(SsoPolicyTest, DirectorInhibitionRemovesTheThreeAndKeepsTheCloud) {
    OnPremSSOAwareDirector director;
    // Both are registered because the test looks at both effects: which entries the store holds,
    // and whether the policy still asks.
    director.addOnPremSSOAwareComponent(store);
    director.addOnPremSSOAwareComponent(policy);
    policy->saveSSOEnabledResult(SSOEnabledConfiguration(true, true, {"https://cm1/sso"}, false), "cm1");
    store->addSSOEnabledServicesInfo(1800, true, false, {"https://idp"});
    // The answer saved above has already ended the session. Without this reset the refusal checked
    // below would hold even if the inhibition did nothing.
    session->resetSession();

    director.inhibitOnPremSSO();
    // A set compares the ids without depending on the order in which the store returns them.
    std::set<std::uint32_t> ids;
    for (const auto& entry : store->getSSOEnabledServicesInfo()) ids.insert(entry->getAuthenticatorId());
    EXPECT_EQ(ids, std::set<std::uint32_t>{1800});
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm1"));
    // While inhibited, a later answer cannot bring the entries back.
    session->resetSession();
    policy->saveSSOEnabledResult(SSOEnabledConfiguration(true, true, {"https://cm1/sso"}, false), "cm1");
    // The one entry left is 1800; the positive answer has added nothing to it.
    EXPECT_EQ(store->getSSOEnabledServicesInfo().size(), 1u);
    director.allowOnPremSSO();
    EXPECT_FALSE(policy->shouldSSOEnabledRequestBeMade("cm1")) << "the saved answer ended this session";
}

TEST(OnPremSSOAwareDirector, ALateComponentStartsInTheKeptState) {
    OnPremSSOAwareDirector director;
    director.inhibitOnPremSSO();
    auto component = std::make_shared<RecordingComponent>();
    director.addOnPremSSOAwareComponent(component);
    // A new component is told all three states in a fixed order, also those that were never set,
    // which are announced as allowed.
    EXPECT_EQ(component->calls(),
              (std::vector<std::string>{"inhibitOnPremSSO", "allowOnPremAndEdgeSSO", "allowOAuthLocalAuthentication"}));

    director.allowOnPremSSO();
    director.inhibitOnPremAndEdgeSSO();
    director.inhibitOAuthLocalAuthentication();
    auto later = std::make_shared<RecordingComponent>();
    director.addOnPremSSOAwareComponent(later);
    EXPECT_EQ(later->calls(), (std::vector<std::string>{"allowOnPremSSO", "inhibitOnPremAndEdgeSSO",
                                                        "inhibitOAuthLocalAuthentication"}));
    EXPECT_TRUE(director.isOnPremAndEdgeSSOInhibited());
    EXPECT_TRUE(director.isOAuthLocalAuthenticationInhibited());
    // The two inhibitions are separate states: stopping on-premises and edge SSO together does not
    // mark on-premises SSO alone as inhibited.
    EXPECT_FALSE(director.isOnPremSSOInhibited());
}

TEST(OnPremSSOAwareDirector, EveryComponentIsCalledOnEveryOperationOnce) {
    OnPremSSOAwareDirector director;
    auto first = std::make_shared<RecordingComponent>();
    auto second = std::make_shared<RecordingComponent>();
    director.addOnPremSSOAwareComponent(first);
    director.addOnPremSSOAwareComponent(second);
    director.addOnPremSSOAwareComponent(first);  // kept once
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    director.addOnPremSSOAwareComponent(nullptr);
    // A null component is logged as a warning and otherwise ignored; the calls below still run
    // with the two real ones.
    EXPECT_TRUE(capture.contains("Received an empty SSOAware pointer. Nothing to add"));
    // Drops the three calls each component got on being added, so that just the operations below
    // are compared.
    first->reset();
    second->reset();

    // Eight operations give eight entries. A repeated decision is passed on again, and had the
    // first component been kept twice, it would show sixteen.
    const std::vector<std::string> twice{"inhibitOnPremSSO",
                                         "inhibitOnPremSSO",
                                         "allowOnPremSSO",
                                         "inhibitOnPremAndEdgeSSO",
                                         "allowOnPremAndEdgeSSO",
                                         "allowOnPremAndEdgeSSO",
                                         "inhibitOAuthLocalAuthentication",
                                         "allowOAuthLocalAuthentication"};
    director.inhibitOnPremSSO();
    director.inhibitOnPremSSO();  // also when the decision stands already
    director.allowOnPremSSO();
    director.inhibitOnPremAndEdgeSSO();
    director.allowOnPremAndEdgeSSO();
    director.allowOnPremAndEdgeSSO();
    director.inhibitOAuthLocalAuthentication();
    director.allowOAuthLocalAuthentication();
    EXPECT_EQ(first->calls(), twice);
    EXPECT_EQ(second->calls(), twice);
}

TEST(OnPremSSOAwareDirector, DrivenFromSeveralThreadsWhileComponentsArrive) {
    OnPremSSOAwareDirector director;
    // Null store and factory are enough here, because no result is saved: the threads just ask,
    // reset, inhibit and allow.
    auto policy = std::make_shared<DiscoverySessionSSORequestPolicy>(nullptr, nullptr);
    director.addOnPremSSOAwareComponent(policy);
    std::vector<std::shared_ptr<RecordingComponent>> components;
    for (int i = 0; i < 8; ++i) components.push_back(std::make_shared<RecordingComponent>());
    std::atomic<bool> stop{false};
    // Spins until stop is set, so the flag must be raised before this thread is joined; the other
    // order would hang.
    std::thread reader([&] {
        while (!stop) (void)policy->shouldSSOEnabledRequestBeMade("cm");
    });
    std::thread resetter([&] {
        for (int i = 0; i < 200; ++i) policy->onSessionReset();
    });
    std::thread driver([&] {
        for (int i = 0; i < 50; ++i) {
            director.inhibitOnPremSSO();
            director.allowOnPremSSO();
        }
    });
    // Runs while the driver is switching the state, so a component may arrive between an inhibit
    // and its allow.
    for (const auto& component : components) director.addOnPremSSOAwareComponent(component);
    driver.join();
    resetter.join();
    // Raised after both writers have finished, so the reader overlaps with their whole run.
    stop = true;
    reader.join();
    // Gives a component that arrived after the driver's last call one later operation too, and
    // fixes the final state whatever the timing was.
    director.allowOnPremSSO();
    // Each component got the kept state first and every later operation.
    for (const auto& component : components) {
        const auto calls = component->calls();
        // Three calls from the kept state plus the final allow make at least four. The fatal check
        // also guards the indexing below.
        ASSERT_GE(calls.size(), 4u);
        // The first call depends on timing, but the second does not, as the driver never touches
        // edge SSO. An on-premises call in this place would mean that an operation had slipped
        // into the middle of the initial state.
        EXPECT_EQ(calls[1], "allowOnPremAndEdgeSSO");
        EXPECT_EQ(calls.back(), "allowOnPremSSO");
    }
    EXPECT_FALSE(director.isOnPremSSOInhibited());
}

TEST_F(SsoPolicyTest, ExclusivityReactorHearsEveryEntryWhenTheStoreNotifiesAll) {
    auto provider = std::make_shared<ConfigurationServiceProviderImpl>();
    auto director = std::make_shared<OnPremSSOAwareDirector>();
    auto reactor = std::make_shared<EdgeSsoExclusivityReactor>(provider, director,
                                                               std::make_shared<EdgePolicyConfigurator>(provider));
    // The policies store is static, so values left by an earlier test are cleared first.
    draxel::common::DefaultPoliciesStore::reset();
    store->addSSOEnabledServicesInfo(1201, true, false, {"https://cloud"});
    store->addSSOEnabledServicesInfo(1000, true, false, {"https://cm1/sso"});
    // Added after both entries, so the reactor hears of them through notifyObservers and not
    // through the additions.
    store->addObserver(reactor);
    set(L"EdgeSsoExclusivity", L"ON");

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    store->notifyObservers();
    // One entry leaves Edge alone and the other disables it. Both messages are needed to show that
    // the reactor did not stop at the first entry.
    EXPECT_TRUE(capture.contains("The authenticator is Nubra. Not disabling Edge."));
    EXPECT_TRUE(capture.contains("Disabling edge."));
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "SSO");
}

TEST(SSOEnabledConfiguration, EqualityOverTheFlagsAndTheUrlsInOrder) {
    // Each unequal row below differs from this value in one respect, so a field forgotten in the
    // comparison fails its own row. Swapping the two URLs already makes the values unequal.
    const SSOEnabledConfiguration base(true, false, {"https://a", "https://b"}, true);
    const struct {
        SSOEnabledConfiguration other;
        bool equal;
    } cases[] = {
        {SSOEnabledConfiguration(true, false, {"https://a", "https://b"}, true), true},
        {SSOEnabledConfiguration(false, false, {"https://a", "https://b"}, true), false},
        {SSOEnabledConfiguration(true, true, {"https://a", "https://b"}, true), false},
        {SSOEnabledConfiguration(true, false, {"https://a", "https://b"}, false), false},
        {SSOEnabledConfiguration(true, false, {"https://b", "https://a"}, true), false},
        {SSOEnabledConfiguration(true, false, {"https://a"}, true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.other;
        // Checked separately, since the two operators could disagree.
        EXPECT_EQ(base != c.other, !c.equal) << c.other;
    }
    // The moves work on a copy, so base stays intact as the value to compare with.
    SSOEnabledConfiguration copy = base;
    SSOEnabledConfiguration moved(std::move(copy));
    EXPECT_EQ(moved, base);
    SSOEnabledConfiguration assigned;
    EXPECT_EQ(assigned, SSOEnabledConfiguration(false, false, {}, false));
    assigned = std::move(moved);
    EXPECT_EQ(assigned, base);

    std::ostringstream out;
    out << base;
    // Flags print as 1 or 0, and each URL stands on a line of its own after the loginUrls label,
    // the last one also ending in a newline.
    EXPECT_EQ(out.str(),
              "isSSOEnabled: 1\ntokenReuse: 0\nallowEmbeddedSafariOnIos: 1\nloginUrls: \nhttps://a\nhttps://b\n");
}
