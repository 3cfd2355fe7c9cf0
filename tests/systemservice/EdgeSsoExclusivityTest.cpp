// Edge/SSO exclusivity: the reactor over the precedence evaluator, the SSO
// director and the edge policy configurator.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "CertTestSupport.h"
#include "EdgeSsoExclusivityReactor.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace DraxelUnified;
using Access = draxel::netutils::GlobalEdgeStateControllerTestAccess;
using draxel::edge::EdgeCapabilityPolicy;

namespace {

// Keys and values kept in memory, compared without regard to case.
class MemoryProvider : public ConfigurationServiceProvider {
public:
    // Checks the exclusivity rules and their log messages against an in-memory provider, with no
    // configuration service, dispatcher or background writes involved. The first feature seen
    // while the switch is on is written to "EdgeSsoPrecedence", and later events are judged
    // against that key until a reset removes it. An edge win shows as an inhibition on the
    // director, an SSO win as a disabling policy in the process-wide policy store. Log texts tell
    // apart the reasons for which an event changes nothing.
    std::string getConfigValue(const std::wstring& key) override {
        auto found = values_.find(ZarvikCoreUtils::toLowercase(key));
        return found == values_.end() ? std::string() : found->second;
    }
    void setConfigValue(const std::wstring& key, const std::string& value) override {
        // An empty value is dropped, not stored, so writing "" leaves the earlier value in place;
        // clearing a key takes removeConfigKey. An empty read therefore means the key is absent.
        if (!key.empty() && !value.empty()) values_[ZarvikCoreUtils::toLowercase(key)] = value;
    }
    void removeConfigKey(const std::wstring& key) override { values_.erase(ZarvikCoreUtils::toLowercase(key)); }

private:
    std::map<std::wstring, std::string> values_;
};

class EdgeSsoExclusivity : public ::testing::Test {
protected:
    // Every test gets a new provider with no keys, so the feature starts switched off. The fake
    // edge state and the policy store are process-wide and have to be replaced and reset here.
    void SetUp() override {
        provider = std::make_shared<MemoryProvider>();
        director = std::make_shared<OnPremSSOAwareDirector>();
        reactor = std::make_shared<EdgeSsoExclusivityReactor>(provider, director,
                                                              std::make_shared<EdgePolicyConfigurator>(provider));
        edge = std::make_shared<certtest::FakeEdgeState>();
        Access::install(edge);
        draxel::common::DefaultPoliciesStore::reset();
    }
    void TearDown() override { Access::clear(); }

    int capabilityPolicy() {
        auto policy = std::dynamic_pointer_cast<EdgeCapabilityPolicy>(
            draxel::common::DefaultPoliciesStore::getPolicy(draxel::common::Policy::PolicyNature::EDGE_CAPABILITY));
        // -1 means that no capability policy is stored, which differs from a stored EDGE_ENABLED.
        return policy ? static_cast<int>(policy->getValue()) : -1;
    }

    std::shared_ptr<ConfigurationServiceProvider> provider;
    std::shared_ptr<OnPremSSOAwareDirector> director;
    std::shared_ptr<EdgeSsoExclusivityReactor> reactor;
    std::shared_ptr<certtest::FakeEdgeState> edge;
};

}  // namespace

TEST_F(EdgeSsoExclusivity, FeatureOffDisablesNothing) {
    provider->setConfigValue(L"EdgeSsoPrecedence", "SSO");
    EXPECT_FALSE(reactor->isFeatureEnabled());
    edge->set(false, true);
    // Both handlers are tried with the switch unset: each logs its refusal, and the "SSO" stored
    // beforehand neither disables edge nor is overwritten.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_TRUE(capture.contains("The evaluator is not allowing edge exclusivity to be enforced."));
    reactor->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_TRUE(capture.contains("The evaluator did not set SSO as the exclusive feature."));
    EXPECT_FALSE(director->isOnPremSSOInhibited());
    EXPECT_EQ(capabilityPolicy(), -1);
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "SSO");
}

TEST_F(EdgeSsoExclusivity, FirstEdgeSightingWinsAndLaterSsoLeavesEdgeOn) {
    provider->setConfigValue(L"EdgeSsoExclusivity", "on");
    ASSERT_TRUE(reactor->isFeatureEnabled());

    // With the second argument false the edge counts as unavailable. The event then records no
    // winner, so the key stays empty and the race is still open.
    edge->set(false, false);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_TRUE(capture.contains("Edge is not available. Not disabling SSO."));
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "");

    edge->set(false, true);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_TRUE(
        capture.contains("Edge connectivity is available and we have determined that sso is not already "
                         "the exclusive feature. Disabling SSO."));
    EXPECT_TRUE(director->isOnPremSSOInhibited());
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "EDGE");

    // SSO comes second: the key already holds "EDGE", so the update is refused and no capability
    // policy is stored.
    reactor->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_TRUE(capture.contains("The evaluator did not set SSO as the exclusive feature."));
    EXPECT_EQ(capabilityPolicy(), -1);

    // Edge already won: SSO is disabled even without edge connectivity.
    director->allowOnPremSSO();
    // The inhibition has just been lifted by hand, so finding it set again below proves that this
    // event restored it from the stored winner and not from connectivity.
    edge->set(false, false);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_TRUE(capture.contains("Edge is already the exclusive feature. Disabling SSO."));
    EXPECT_TRUE(director->isOnPremSSOInhibited());
}

TEST_F(EdgeSsoExclusivity, FirstSsoUpdateWinsAndDisablesEdgeUntilReset) {
    provider->setConfigValue(L"EdgeSsoExclusivity", "ON");
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    reactor->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_TRUE(capture.contains("Disabling edge."));
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "SSO");
    EXPECT_EQ(capabilityPolicy(), EdgeCapabilityPolicy::PolicyValue::EDGE_DISABLED);

    // Connectivity alone would let edge win, as in the test above, but the stored "SSO" blocks it
    // and the director stays untouched.
    edge->set(false, true);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_TRUE(capture.contains("The evaluator is not allowing edge exclusivity to be enforced."));
    EXPECT_FALSE(director->isOnPremSSOInhibited());

    // An SSO win sets neither inhibition, so both are set by hand to give the reset something to
    // lift. The reset also removes the winner and replaces EDGE_DISABLED with EDGE_ENABLED.
    director->inhibitOnPremSSO();
    director->inhibitOAuthLocalAuthentication();
    reactor->resetEdgeSsoExclusivity();
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "");
    EXPECT_FALSE(director->isOnPremSSOInhibited());
    EXPECT_FALSE(director->isOAuthLocalAuthenticationInhibited());
    EXPECT_EQ(capabilityPolicy(), EdgeCapabilityPolicy::PolicyValue::EDGE_ENABLED);
}

TEST_F(EdgeSsoExclusivity, SsoDisabledOrTheCloudMessengerNeverDisablesEdge) {
    provider->setConfigValue(L"EdgeSsoExclusivity", "ON");
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Id 1201 is turned away by the authenticator check, whereas 1000 wins in the test above under
    // the same configuration.
    reactor->onSSOAuthenticationInfoUpdated(1201);
    EXPECT_TRUE(capture.contains("The authenticator is Nubra. Not disabling Edge."));
    // An unset key counts as enabled, since SSO wins in the test above without it. The mixed case
    // shows that "false" is matched regardless of case.
    provider->setConfigValue(L"SSO_ENABLED", "fAlSe");
    reactor->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_TRUE(capture.contains("SSO is not enabled. Not disabling Edge."));
    // A refused update leaves no winner behind, so a later edge sighting could still claim the
    // key.
    EXPECT_EQ(provider->getConfigValue(L"EdgeSsoPrecedence"), "");
    EXPECT_EQ(capabilityPolicy(), -1);
}

TEST_F(EdgeSsoExclusivity, FeatureSwitchIsUpperCasedButNotTrimmed) {
    // Each value is upper-cased and then has to equal "ON": "On" becomes "ON" and matches.
    for (const char* value : {"on", "On", "ON"}) {
        provider->setConfigValue(L"EdgeSsoExclusivity", value);
        EXPECT_TRUE(reactor->isFeatureEnabled()) << value;
    }
    // " ON" keeps its leading space and fails to match, and "1" and "true" are not accepted as
    // other spellings of on. Each write replaces the previous value, so the reactor reads the
    // switch afresh on every call.
    for (const char* value : {" ON", "1", "true", "OFF"}) {
        provider->setConfigValue(L"EdgeSsoExclusivity", value);
        EXPECT_FALSE(reactor->isFeatureEnabled()) << value;
    }
}
