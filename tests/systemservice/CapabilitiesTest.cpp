// Capabilities: the update-check answer from "UpdateUrl" or the client
// information feature set, the flags and their notifications, and the
// single sign-on cancel capability of the life cycle.

#include <gtest/gtest.h>

#include <thread>

#include "LifeCycleCapabilitiesImpl.h"
#include "ManualTestSupport.h"
#include "SystemServiceCapabilitiesImpl.h"
#include "servicesframework/UnifiedException.h"
#include "systemservice/service/ClientInfoFeatureSet.h"

using namespace DraxelUnified;

namespace {

// A client-information feature set as a service library registers it.
class TestClientInfo : public ClientInfoFeatureSet, public FeatureSetAdapter {
public:
    void CheckForUpdates(const std::wstring&, const std::wstring&, const std::wstring&, std::int32_t, bool) override {}
    void SubmitUsageData(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override {}
    // The count lets a test tell an answer of false from a client information that was not
    // consulted at all.
    bool isUpgradeInformationAvailable() override {
        ++asked;
        return available;
    }

    void StartFeatureSet(unsigned int, ServiceEventVectorPtr) override { started = true; }
    void StopFeatureSet(unsigned int, ServiceEventVectorPtr) override { started = false; }
    void Destroy() override {}
    // Only id 1001, the one registerClientInfo uses, counts as known; the started flag can be
    // changed through the feature set calls or directly by a test.
    bool IsFeatureSetStarted(unsigned int id) override { return id == 1001 && started; }
    bool IsFeatureSetProvisioned(unsigned int id) override { return id == 1001; }
    std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int) override { return {}; }

    bool started = false;
    bool available = false;
    int asked = 0;
};

class CapabilitiesObserver : public SystemServiceCapabilitiesObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnPasswordResetEnabledChanged() override { ++passwordReset; }
    void OnCorvixSSOEnabledChanged() override { ++corvix; }
    void OnLdapSSOEnabledChanged() override { ++ldap; }
    void OnCheckForUpdatesEnabledChanged() override { ++checkForUpdates; }
    int passwordReset = 0;
    int corvix = 0;
    int ldap = 0;
    int checkForUpdates = 0;
};

class CancelObserver : public LifeCycleCapabilitiesObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnCanCancelSingleSignOnChanged() override { ++changed; }
    int changed = 0;
};

class CapabilitiesTest : public manualtest::ConfigServiceFixture {
protected:
    // The base class is set up first because the capabilities object is built from the fixture's
    // factory. The observer is handed over as a weak_ptr, so the fixture's shared_ptr member is
    // what keeps it alive during the test.
    void SetUp() override {
        ConfigServiceFixture::SetUp();
        capabilities = std::make_shared<SystemServiceCapabilitiesImpl>(factory);
        capabilities->addObserver(std::weak_ptr<SystemServiceCapabilitiesObserver>(observer));
    }

    // A fresh object is registered on each call, so its asked count starts at 0. Starting goes
    // through the factory, which has to find the object by its id first, so the registration must
    // come before it.
    std::shared_ptr<TestClientInfo> registerClientInfo(bool started, bool available) {
        auto clientInfo = std::make_shared<TestClientInfo>();
        clientInfo->available = available;
        factory->setFeatureSet<ClientInfoFeatureSet>(1001, clientInfo);
        if (started) {
            factory->StartFeatureSet(1001, std::make_shared<ServiceEventVector>());
        }
        return clientInfo;
    }

    std::shared_ptr<SystemServiceCapabilitiesImpl> capabilities;
    std::shared_ptr<CapabilitiesObserver> observer = std::make_shared<CapabilitiesObserver>();
};

// UpdateUrl settles the answer alone. The client information would say no, first because it is not
// started and then because nothing is available, yet the answer stays true and asked stays 0.
TEST_F(CapabilitiesTest, UpdateUrlDecidesFirst) {
    EXPECT_FALSE(capabilities->getCheckForUpdatesEnabled());  // nothing to ask
    auto clientInfo = registerClientInfo(false, false);
    set(L"UpdateUrl", L"x");
    EXPECT_TRUE(capabilities->getCheckForUpdatesEnabled());
    // Now the client information could be asked, and with available false it would turn the answer
    // to false if it came before the key.
    clientInfo->started = true;
    EXPECT_TRUE(capabilities->getCheckForUpdatesEnabled());
    EXPECT_EQ(0, clientInfo->asked);
}

TEST_F(CapabilitiesTest, WithoutUpdateUrlTheStartedClientInfoAnswers) {
    struct Case {
        bool started;
        bool available;
        bool expected;
        int asked;
    };
    // The third case shows the order of the checks: an upgrade is available, but the feature set
    // is not started, so the answer is false and the count stays 0.
    for (const Case& c : {Case{true, false, false, 1}, Case{true, true, true, 1}, Case{false, true, false, 0}}) {
        SCOPED_TRACE(std::string("started ") + (c.started ? "yes" : "no") + ", available " +
                     (c.available ? "yes" : "no"));
        auto clientInfo = registerClientInfo(c.started, c.available);
        EXPECT_EQ(c.expected, capabilities->getCheckForUpdatesEnabled());
        EXPECT_EQ(c.asked, clientInfo->asked);
    }
}

// The two single sign-on setters only store, and a caller who wants observers to know must call
// the matching fire method. The password reset setter notifies by itself.
TEST_F(CapabilitiesTest, SingleSignOnFlagsStoreSilentlyPasswordResetAlwaysNotifies) {
    EXPECT_FALSE(capabilities->getPasswordResetEnabled());
    EXPECT_FALSE(capabilities->getCorvixSSOEnabled());
    EXPECT_FALSE(capabilities->getLdapSSOEnabled());

    capabilities->setCorvixSSOEnabled(true);
    capabilities->setLdapSSOEnabled(true);
    EXPECT_TRUE(capabilities->getCorvixSSOEnabled());
    EXPECT_TRUE(capabilities->getLdapSSOEnabled());
    EXPECT_EQ(0, observer->corvix);
    EXPECT_EQ(0, observer->ldap);
    capabilities->fireOnCorvixSSOEnabledChanged();
    capabilities->fireOnLdapSSOEnabledChanged();
    EXPECT_EQ(1, observer->corvix);
    EXPECT_EQ(1, observer->ldap);

    capabilities->setPasswordResetEnabled(false);  // no change, still told
    capabilities->setPasswordResetEnabled(true);
    EXPECT_TRUE(capabilities->getPasswordResetEnabled());
    // Two calls, false over false and then false to true, give 2; a setter that compared the
    // values first would give 1.
    EXPECT_EQ(2, observer->passwordReset);
    EXPECT_EQ(0, observer->checkForUpdates);

    // The check-for-updates notifier fires only with the object's info change.
    int fired = 0;
    // The counter is declared before the connection, so it is destroyed after it and the captured
    // reference stays valid as long as the connection exists.
    auto connection =
        capabilities->getSystemServiceCapabilitiesNotifiers()->getCheckForUpdatesEnabledNotifier()->connect(
            [&] { ++fired; });
    capabilities->fireOnInfoChanged();
    EXPECT_EQ(1, fired);
}

// Three calls, false over false, false to true and true over true, reach the observer and the
// notifier three times each, so listeners must expect calls without a change.
TEST_F(CapabilitiesTest, CancelSingleSignOnAlwaysNotifies) {
    auto lifeCycle = std::make_shared<LifeCycleCapabilitiesImpl>(factory);
    auto cancel = std::make_shared<CancelObserver>();
    lifeCycle->addObserver(std::weak_ptr<LifeCycleCapabilitiesObserver>(cancel));
    int fired = 0;
    auto connection =
        lifeCycle->getLifeCycleCapabilitiesNotifiers()->getCanCancelSingleSignOnNotifier()->connect([&] { ++fired; });
    EXPECT_FALSE(lifeCycle->getCanCancelSingleSignOn());
    lifeCycle->setCanCancelSingleSignOn(false);
    lifeCycle->setCanCancelSingleSignOn(true);
    EXPECT_TRUE(lifeCycle->getCanCancelSingleSignOn());
    lifeCycle->setCanCancelSingleSignOn(true);
    EXPECT_EQ(3, cancel->changed);
    EXPECT_EQ(3, fired);
}

TEST_F(CapabilitiesTest, DispatcherAccessOfTheCapabilities) {
    // Runs the call on a new thread and tells whether it was refused. The plain bool needs no
    // lock, because join orders the write before the read. An exception of another type would
    // leave the thread function and end the process.
    auto refused = [](const std::function<void()>& call) {
        bool threw = false;
        std::thread other([&] {
            try {
                call();
            } catch (const DispatcherAccessExceptionImpl&) {
                threw = true;
            }
        });
        other.join();
        return threw;
    };
    EXPECT_TRUE(refused([&] { capabilities->getCheckForUpdatesEnabled(); }));
    EXPECT_TRUE(refused([&] { capabilities->setCorvixSSOEnabled(true); }));
    // The refused setter must not have stored anything before it threw, so the flag still reads
    // false on the test's own thread.
    EXPECT_FALSE(capabilities->getCorvixSSOEnabled());

    // Detached: usable off the dispatcher until committed.
    auto detached = std::make_shared<LifeCycleCapabilitiesImpl>(factory, true);
    // The true passed to the constructor makes the object detached. Once it is committed the other
    // thread is refused like any other, but the value stored before that is kept and can be read
    // here.
    EXPECT_FALSE(refused([&] { detached->setCanCancelSingleSignOn(true); }));
    detached->commitToServicesDispatcher();
    EXPECT_TRUE(refused([&] { detached->getCanCancelSingleSignOn(); }));
    EXPECT_TRUE(detached->getCanCancelSingleSignOn());
}

}  // namespace
