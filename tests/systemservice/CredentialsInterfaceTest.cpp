// The credentials interface adapter over the process-wide factory.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "CredentialsImpl.h"
#include "CredentialsInterfaceImpl.h"
#include "SystemServiceTestSupport.h"
#include "draxel/Event.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/UserProfileManager.h"
#include "systemservice/service/SystemServiceImpl.h"

using namespace DraxelUnified;
using systemservicetest::Journal;
using systemservicetest::pumpUntil;

namespace {

// The four threads of the background dispatcher "CommonTaskDisp": one probe
// task per thread, each held until all four run.
std::vector<pthread_t> backgroundThreads(const std::shared_ptr<UnifiedFactory>& factory) {
    struct Probe {
        draxel::Mutex mutex;
        std::vector<pthread_t> threads;
        std::atomic<int> arrived{0};
        std::atomic<int> done{0};
        draxel::Event all{false};
    };
    // The tasks share ownership of the probe, so it outlives this function if the wait below gives
    // up while some of them are still blocked.
    auto probe = std::make_shared<Probe>();
    for (int i = 0; i < 4; ++i) {
        factory->getBackgroundDispatcher()->enqueue(
            [probe]() {
                {
                    draxel::ScopedLock lock(probe->mutex);
                    probe->threads.push_back(pthread_self());
                }
                // Each task holds its thread until the fourth has arrived, so no thread can serve
                // two tasks and the list has four different ids. With fewer than four threads the
                // count would stop short and the expectation below would fail.
                if (++probe->arrived == 4) {
                    probe->all.set();
                }
                probe->all.wait();
                ++probe->done;
            },
            "probe");
    }
    EXPECT_TRUE(zarviktest::waitFor([&]() { return probe->done == 4; }));
    draxel::ScopedLock lock(probe->mutex);
    return probe->threads;
}

class CountingObserver : public draxel::CredentialsInterfaceObserver {
public:
    explicit CountingObserver(std::vector<pthread_t> pool) : pool_(std::move(pool)) {}
    // The flag is set before the count rises, so a test that waits for the count and then reads
    // the flag gets the verdict on that call. Both are atomic because the calls come from
    // background threads.
    void onCredentialsChanged() override {
        bool onPool = false;
        for (const auto& thread : pool_) {
            onPool = onPool || pthread_equal(thread, pthread_self());
        }
        if (!onPool) {
            wrongThread = true;
        }
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> wrongThread{false};

private:
    const std::vector<pthread_t> pool_;
};

// The factory is shared by the whole process, so a service or task left behind would still be
// there for the next test.
class CredentialsInterfaceTest : public ::testing::Test {
protected:
    // Queued tasks and registered services hold the factory: run and drop them.
    void TearDown() override {
        factory->getServicesDispatcher()->pumpAll();
        factory->Reset();
    }
    // Flips Verified and lets the change be announced.
    void announceVerified(bool verified) {
        // The fire call queues the notification and pumpAll runs it on this thread. The adapters'
        // observers are called on background threads, so the caller still has to wait for them
        // afterwards.
        credential->setVerified(verified);
        credential->fireOnCredentialChanged();
        factory->getServicesDispatcher()->pumpAll();
    }

    std::shared_ptr<UnifiedFactory> factory = getUnifiedFactory();
    std::shared_ptr<CredentialsImpl> credential = std::make_shared<CredentialsImpl>(factory, 1000);
};

}  // namespace

TEST_F(CredentialsInterfaceTest, ForwardsReadsAndMapsUnknownModes) {
    credential->setCredentials("kim", draxel::SecureString(std::string("pw")),
                               CredentialsAuthorizationModeEnum::Password, true);
    CredentialsInterfaceImpl adapter(credential);
    EXPECT_EQ("kim", adapter.getUsername());
    EXPECT_EQ(1000u, adapter.getAuthenticatorId());
    EXPECT_EQ(0, adapter.getAuthorizationMode());
    EXPECT_TRUE(adapter.getVerified());
    // Writes go through as well: the flag set on the adapter is read back from the credential.
    adapter.setNonLocal(true);
    EXPECT_TRUE(credential->getNonLocal());

    // Mode 7 is not known to the enumeration. The adapter answers 3 for it instead of passing the
    // 7 on, and it counts as single sign-on; OAuth_SSO maps to 2.
    credential->setAuthorizationMode(static_cast<CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode>(7));
    EXPECT_EQ(3, adapter.getAuthorizationMode());
    EXPECT_TRUE(adapter.getIsSSOEnabled());
    EXPECT_EQ(2,
              CredentialsInterfaceImpl::mapCredentialsAuthorizationMode(CredentialsAuthorizationModeEnum::OAuth_SSO));
}

TEST_F(CredentialsInterfaceTest, VerifiedChangesReachObserversOnBackgroundThreadsUntilTheAdapterIsGone) {
    const auto pool = backgroundThreads(factory);
    ASSERT_EQ(4u, pool.size());
    auto first = std::make_shared<CountingObserver>(pool);
    auto second = std::make_shared<CountingObserver>(pool);
    // Two adapters share one credential, so that one can be destroyed while the other shows that
    // changes are still announced.
    auto adapter = std::make_unique<CredentialsInterfaceImpl>(credential);
    auto other = std::make_unique<CredentialsInterfaceImpl>(credential);
    adapter->registerObserver(first);
    adapter->registerObserver(first);  // no duplicate
    other->registerObserver(second);

    announceVerified(true);
    // The first observer was registered twice and still gets one call.
    ASSERT_TRUE(zarviktest::waitFor([&]() { return first->calls == 1 && second->calls == 1; }));
    EXPECT_FALSE(first->wrongThread);
    EXPECT_FALSE(second->wrongThread);

    adapter.reset();
    announceVerified(false);
    // The second observer's call proves that the change went out, so a first observer left at 1
    // was really skipped. The wait after this has a condition that stays false and so serves as a
    // pause of 200 ms, in which a late call could still arrive.
    ASSERT_TRUE(zarviktest::waitFor([&]() { return second->calls == 2; }));
    // The destroyed adapter's observer hears nothing more.
    zarviktest::waitFor([]() { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(1, first->calls);
}

TEST_F(CredentialsInterfaceTest, VerificationRunsThroughTheSystemServiceOnTheDispatcher) {
    auto service = std::make_shared<SystemServiceImpl>(factory);
    // The adapter is given only a credential, so it has to find the system service through the
    // factory; the service must be registered before VerifyCredentials is called.
    factory->setService<SystemService>(SystemServiceImpl::kTypeId, service);
    // The credential comes from the service's own profile manager, not from the fixture, so that
    // the service and the adapter work on the same object.
    auto profileCredential = service->getUserProfileManager()->getCredentialsImplForAuthenticator(1200);
    CredentialsInterfaceImpl adapter(profileCredential);

    adapter.VerifyCredentials(true);
    // Nothing has changed when the call returns. The verification is queued and takes effect once
    // this thread pumps, and it sets the user name flag along with Verified.
    EXPECT_FALSE(profileCredential->getVerified());
    ASSERT_TRUE(pumpUntil(factory, [&]() { return profileCredential->getVerified(); }));
    EXPECT_TRUE(profileCredential->getUserNameVerified());
}
