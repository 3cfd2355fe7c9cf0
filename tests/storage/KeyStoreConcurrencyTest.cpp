// The category key store while the device key store is slow: its lock is not
// held while the device key store is asked, lookups that race agree on one
// key, and a lookup overtaken by a reset keeps nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/SecureString.h"
#include "draxelplatform/KeyStore.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "zarvikcoreutils/FileUtils.h"

using draxel::SecureString;
using draxel::storage::EncryptKeyStorageManager;
using draxel::storage::FileCategoryType;

namespace {

// A file key store whose look-ups, once they have read the key, wait at a
// gate the test opens.
class GatedStore : public draxelplatform::FileKeyStore {
public:
    using FileKeyStore::FileKeyStore;

    bool retrieveEncryptKey(const std::string& name, std::vector<unsigned char>& key) override {
        const bool found = FileKeyStore::retrieveEncryptKey(name, key);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            --waiting_;
        }
        return found;
    }

    bool waitForWaiters(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
    }

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

std::shared_ptr<EncryptKeyStorageManager> keys() { return EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr(); }

struct InstalledStore {
    std::shared_ptr<GatedStore> store =
        std::make_shared<GatedStore>(ZarvikCoreUtils::FileUtils::getSecurityDirectory());
    InstalledStore() { draxelplatform::installKeyStore(store); }
    ~InstalledStore() {
        store->open();
        draxelplatform::installKeyStore(nullptr);
    }
};

}  // namespace

TEST(KeyStoreConcurrency, LookupsWhileTheDeviceStoreIsAskedAgreeOnOneKey) {
    InstalledStore installed;
    constexpr int kThreads = 6;
    std::vector<SecureString> seen(kThreads);
    std::vector<std::thread> threads;
    threads.emplace_back([] { keys()->initialise("profile-id"); });
    ASSERT_TRUE(installed.store->waitForWaiters(1));  // the seed is set
    for (int i = 1; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] { seen[i] = keys()->getEncryptKey(FileCategoryType::CREDENTIALS); });
    }
    // Every thread is inside the device key store at once, and the key
    // store still answers what does not need it.
    ASSERT_TRUE(installed.store->waitForWaiters(kThreads));
    EXPECT_FALSE(keys()->initialised());
    EXPECT_FALSE(keys()->getEncryptKey(FileCategoryType::DEFAULT).empty());
    installed.store->open();
    for (auto& thread : threads) thread.join();

    const SecureString kept = keys()->getEncryptKey(FileCategoryType::CREDENTIALS);
    ASSERT_FALSE(kept.empty());
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], kept) << "thread " << i;
    EXPECT_TRUE(keys()->initialised());
}

TEST(KeyStoreConcurrency, ALookupOvertakenByAResetKeepsNothing) {
    {
        // A key kept by the device key store from an earlier run.
        draxelplatform::FileKeyStore files(ZarvikCoreUtils::FileUtils::getSecurityDirectory());
        ASSERT_TRUE(files.generateEncryptKey("configuration", {}));
    }
    InstalledStore installed;
    SecureString answer(std::string("unset"));
    std::thread lookup([&] { answer = keys()->getEncryptKey(FileCategoryType::CONFIGURATION); });
    ASSERT_TRUE(installed.store->waitForWaiters(1));
    EXPECT_TRUE(keys()->reset());  // not blocked by the lookup in flight
    installed.store->open();
    lookup.join();
    EXPECT_TRUE(answer.empty());
    EXPECT_FALSE(keys()->isEncryptKeyInitialized(FileCategoryType::CONFIGURATION));
}
