// Edge/SSO exclusivity against the real configuration service: the winner is
// kept in "EdgeSsoPrecedence" of the layered configuration, read back by a
// fresh accessor, and removed by the reset.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CertTestSupport.h"
#include "EdgeSsoExclusivityReactor.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/TaskDispatcher.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;
using Access = draxel::netutils::GlobalEdgeStateControllerTestAccess;
using draxel::edge::EdgeCapabilityPolicy;

namespace {

// Runs the exclusivity reactor over the real configuration service, so the recorded winner passes
// through the stored configuration and not just memory. The fixture starts the configuration
// feature set on the provider's factory, then builds the director, the reactor and a fake edge
// state whose connectivity the tests set. Tests feed edge or SSO events to the reactor and look at
// three results: the stored winner, the director's inhibition and the edge capability policy.
// Reads pump the dispatcher first, and teardown drains background writes before the factory is
// reset.
class EdgeSsoExclusivityConfig : public ::testing::Test {
protected:
    void SetUp() override {
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("profile");
        provider = std::make_shared<ConfigurationServiceProviderImpl>();
        factory = provider->getUnifiedFactory();
        ASSERT_TRUE(factory);
        // The service is injected before feature set 1300 is started, and the pump runs what the
        // start queued on the dispatcher before the checks look at it.
        InjectConfigService(factory);
        factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        factory->getServicesDispatcher()->pumpAll();
        ASSERT_TRUE(factory->IsFeatureSetStarted(1300));
        ASSERT_TRUE(factory->getFeatureSet<ConfigFeatureSet>());
        director = std::make_shared<OnPremSSOAwareDirector>();
        reactor = std::make_shared<EdgeSsoExclusivityReactor>(provider, director,
                                                              std::make_shared<EdgePolicyConfigurator>(provider));
        edge = std::make_shared<certtest::FakeEdgeState>();
        Access::install(edge);
        // The store is process-wide; a capability policy left by another test would hide the -1
        // that means none was set.
        draxel::common::DefaultPoliciesStore::reset();
    }
    void TearDown() override {
        Access::clear();
        if (factory) {
            // Pumping comes first because dispatcher work may queue more background writes, which
            // the drain then waits for. The factory is null if setup stopped early.
            factory->getServicesDispatcher()->pumpAll();
            drainBackground();
            factory->Reset();
        }
    }

    // Waits until the background work queued so far (the configuration
    // writes) has finished: one blocking task per pool thread, all held
    // until every thread has one.
    void drainBackground() {
        // Has to equal the background pool's thread count. With more pool threads, an earlier
        // write could still be running beside the four tasks; with fewer, the tasks could not all
        // be running at once and would sit until waitFor gives up.
        constexpr int kThreads = 4;
        auto arrived = std::make_shared<std::atomic<int>>(0);
        std::vector<std::thread> waiters;
        for (int i = 0; i < kThreads; ++i) {
            // Each task is queued from its own thread, because a call that holds its caller until
            // the task ends would leave the first task waiting for three that were not yet queued.
            waiters.emplace_back([this, arrived] {
                factory->getBackgroundDispatcher()->enqueueBlock(
                    [arrived] {
                        arrived->fetch_add(1);
                        // The first three arrivals see counts of 1, 2 and 3 and hold their
                        // threads; the fourth makes it 4 and releases them all.
                        zarviktest::waitFor([&] { return arrived->load() >= kThreads; });
                    },
                    "test-drain");
            });
        }
        for (auto& waiter : waiters) {
            waiter.join();
        }
    }

    std::string stored() {
        factory->getServicesDispatcher()->pumpAll();
        // A fresh provider does the read, so the value cannot come from state held in the
        // fixture's own provider object. An absent key reads as an empty string.
        return ConfigurationServiceProviderImpl().getConfigValue(L"EdgeSsoPrecedence");
    }
    int capabilityPolicy() {
        auto policy = std::dynamic_pointer_cast<EdgeCapabilityPolicy>(
            draxel::common::DefaultPoliciesStore::getPolicy(draxel::common::Policy::PolicyNature::EDGE_CAPABILITY));
        // -1 stands for no stored policy or one of another type, since the cast gives null in both
        // cases.
        return policy ? static_cast<int>(policy->getValue()) : -1;
    }

    std::shared_ptr<ConfigurationServiceProviderImpl> provider;
    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<OnPremSSOAwareDirector> director;
    std::shared_ptr<EdgeSsoExclusivityReactor> reactor;
    std::shared_ptr<certtest::FakeEdgeState> edge;
};

}  // namespace

TEST_F(EdgeSsoExclusivityConfig, FeatureOffIgnoresAStoredWinner) {
    provider->setConfigValue(L"EdgeSsoPrecedence", "SSO");
    ASSERT_EQ(stored(), "SSO");
    EXPECT_FALSE(reactor->isFeatureEnabled());
    // The switch key is unset, so the evaluator reports UNKNOWN although "SSO" is stored. The
    // value is ignored, not erased, as the last check shows.
    EXPECT_EQ(EdgeSSOPrecedenceEvaluator(provider).getCurrentPrecedence(), EdgeSSOPrecedence::UNKNOWN);
    edge->set(false, true);
    reactor->onGlobalEdgeStateConnectivityChanges();
    reactor->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_FALSE(director->isOnPremSSOInhibited());
    EXPECT_EQ(capabilityPolicy(), -1);
    EXPECT_EQ(stored(), "SSO");
}

TEST_F(EdgeSsoExclusivityConfig, EdgeSeenFirstIsKeptInConfigurationUntilReset) {
    provider->setConfigValue(L"EdgeSsoExclusivity", "On");
    ASSERT_TRUE(reactor->isFeatureEnabled());
    edge->set(false, true);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_TRUE(director->isOnPremSSOInhibited());
    EXPECT_EQ(stored(), "EDGE");

    // A reactor rebuilt over the same configuration still knows the winner.
    auto rebuilt = std::make_shared<EdgeSsoExclusivityReactor>(provider, director,
                                                               std::make_shared<EdgePolicyConfigurator>(provider));
    // Capturing starts after the first reactor has finished, so the message can come just from the
    // rebuilt one.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    rebuilt->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_TRUE(capture.contains("The evaluator did not set SSO as the exclusive feature."));
    // An edge win inhibits SSO through the director and stores no capability policy, so the value
    // is still -1 here. The reset below then stores an explicit EDGE_ENABLED instead of leaving
    // the policy absent.
    EXPECT_EQ(capabilityPolicy(), -1);

    rebuilt->resetEdgeSsoExclusivity();
    EXPECT_EQ(stored(), "");
    EXPECT_FALSE(director->isOnPremSSOInhibited());
    EXPECT_EQ(capabilityPolicy(), EdgeCapabilityPolicy::PolicyValue::EDGE_ENABLED);
}

TEST_F(EdgeSsoExclusivityConfig, SsoSeenFirstDisablesEdgeThroughThePolicies) {
    provider->setConfigValue(L"EdgeSsoExclusivity", "ON");
    reactor->onSSOAuthenticationInfoUpdated(1000);
    EXPECT_EQ(stored(), "SSO");
    EXPECT_EQ(capabilityPolicy(), EdgeCapabilityPolicy::PolicyValue::EDGE_DISABLED);
    // Edge turns up after SSO was recorded, so it neither inhibits SSO nor replaces the stored
    // winner.
    edge->set(false, true);
    reactor->onGlobalEdgeStateConnectivityChanges();
    EXPECT_FALSE(director->isOnPremSSOInhibited());
    EXPECT_EQ(stored(), "SSO");
}
