// The category key store over the device key store (files in "Security").
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/KeyStore.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "zarvikcoreutils/FileUtils.h"

using draxel::SecureString;
using draxel::storage::EncryptKeyStorageManager;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;

namespace {
std::shared_ptr<EncryptKeyStorageManager> keys() { return EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr(); }
bool keyFile(const std::string& name) {
    return FileUtils::fileExists(FileUtils::getSecurityDirectory() + "/" + name + ".key");
}
}  // namespace

TEST(KeyStore, DefaultNeedsNoSeedOthersDo) {
    EXPECT_EQ(keys()->getEncryptKey(FileCategoryType::DEFAULT),
              draxel::storage::CategoryKeySettings::defaultCategoryKeyText());
    EXPECT_TRUE(keys()->getEncryptKey(FileCategoryType::CONFIGURATION).empty());
    EXPECT_FALSE(keyFile("configuration"));
    EXPECT_FALSE(keys()->initialised());
    // An empty seed generates nothing and leaves the store uninitialised.
    keys()->initialise("");
    EXPECT_FALSE(keys()->initialised());
    keys()->initialise("seed-1");
    EXPECT_TRUE(keys()->initialised());
    EXPECT_TRUE(keyFile("credential") && keyFile("configuration") && keyFile("personalidentity"));
    const SecureString config = keys()->getEncryptKey(FileCategoryType::CONFIGURATION);
    EXPECT_FALSE(config.empty());
    // Another seed keeps the keys already held.
    keys()->initialise("seed-2");
    EXPECT_EQ(keys()->getEncryptKey(FileCategoryType::CONFIGURATION), config);
    SecureString sqlite;
    EXPECT_TRUE(draxel::storage::EncryptFileUtils::getEncryptKeyForSQLite(sqlite));
    EXPECT_EQ(sqlite, keys()->getEncryptKey(FileCategoryType::PERSONAL_IDENTITIES));
}

TEST(KeyStore, ResetRemovesDeviceKeysAndForgetsSeed) {
    keys()->initialise("seed");
    ASSERT_TRUE(keys()->initialised());
    EXPECT_TRUE(keys()->reset());
    EXPECT_FALSE(keys()->initialised());
    EXPECT_FALSE(keyFile("credential") || keyFile("configuration") || keyFile("personalidentity"));
    EXPECT_TRUE(keys()->getEncryptKey(FileCategoryType::CREDENTIALS).empty());
}

namespace {
// A device key store that refuses to remove one name.
class StubbornStore : public draxelplatform::FileKeyStore {
public:
    using FileKeyStore::FileKeyStore;
    bool removeKeypair(const std::string& id) override {
        ++removals;
        if (id == "configuration") return false;
        return FileKeyStore::removeKeypair(id);
    }
    int removals = 0;
};
}  // namespace

TEST(KeyStore, ResetStopsAtTheFirstKeyItCannotRemove) {
    auto store = std::make_shared<StubbornStore>(FileUtils::getSecurityDirectory());
    draxelplatform::installKeyStore(store);
    keys()->initialise("seed");
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EXPECT_FALSE(keys()->reset());
    EXPECT_TRUE(capture.contains("Failed to remove the encrypt key for CONFIGURATION"));
    EXPECT_EQ(store->removals, 2);  // "personalidentity" was not tried
    EXPECT_FALSE(keys()->initialised());
    draxelplatform::installKeyStore(nullptr);
}

TEST(KeyStore, NamesAndNoKeyStoreVariant) {
    EXPECT_EQ(EncryptKeyStorageManager::keyStoreName(FileCategoryType::CREDENTIALS), "credential");
    EXPECT_EQ(EncryptKeyStorageManager::keyStoreName(FileCategoryType::CONFIGURATION), "configuration");
    EXPECT_EQ(EncryptKeyStorageManager::keyStoreName(FileCategoryType::PERSONAL_IDENTITIES), "personalidentity");
    EXPECT_EQ(EncryptKeyStorageManager::keyStoreName(FileCategoryType::DEFAULT), "");
    EXPECT_EQ(EncryptKeyStorageManager::keyStoreName(static_cast<FileCategoryType::FileCategory>(9)), "");
    EXPECT_EQ(draxel::storage::toString(static_cast<FileCategoryType::FileCategory>(9)), "");

    // Without a device key store every non-default category gets a key text
    // too short for the file cipher.
    draxel::storage::DefaultEncryptKeyStorageManagerImpl fallback;
    fallback.initialise("seed");
    EXPECT_TRUE(fallback.initialised());
    EXPECT_EQ(fallback.getEncryptKey(FileCategoryType::CONFIGURATION),
              draxel::storage::CategoryKeySettings::noKeyStoreKeyText());
    draxel::storage::EncryptManager manager(
        std::shared_ptr<EncryptKeyStorageManager>(&fallback, [](EncryptKeyStorageManager*) {}),
        std::make_shared<draxel::storage::FileOperator>());
    std::vector<unsigned char> out;
    EXPECT_FALSE(manager.encrypt(SecureString(std::string("x")), out, FileCategoryType::CONFIGURATION));
    EXPECT_TRUE(manager.encrypt(SecureString(std::string("x")), out, FileCategoryType::DEFAULT));
}

TEST(KeyStore, FileKeyStoreRefusesNamesOutsideItsDirectory) {
    draxelplatform::FileKeyStore store(FileUtils::getSecurityDirectory());
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(store.generateEncryptKey(bad, {})) << bad;
    }
    EXPECT_TRUE(store.storeKeypair("client", {1, 2, 3}, {4, 5}));
    std::vector<unsigned char> key, cert;
    EXPECT_TRUE(store.retrieveKey("client", key));
    EXPECT_TRUE(store.retrieveCert("client", cert));
    EXPECT_EQ(key, (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(cert, (std::vector<unsigned char>{4, 5}));
    EXPECT_TRUE(store.removeAll());
    EXPECT_FALSE(store.retrieveKey("client", key));
}

// Several writers (as separate processes on one "Security" directory would)
// generating the same key at once: the first key written stays, so every
// writer reads back the key that later files are encrypted under.
TEST(KeyStore, ConcurrentGenerationKeepsTheFirstKey) {
    const std::string directory = FileUtils::getSecurityDirectory();
    constexpr int kWriters = 8;
    for (int round = 0; round < 20; ++round) {
        const std::string name = "race" + std::to_string(round);
        std::atomic<int> ready{0};
        std::vector<std::vector<unsigned char>> seen(kWriters);
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                draxelplatform::FileKeyStore store(directory);
                ++ready;
                while (ready.load() < kWriters) std::this_thread::yield();
                if (store.generateEncryptKey(name, {})) store.retrieveEncryptKey(name, seen[i]);
            });
        }
        for (auto& writer : writers) writer.join();
        std::vector<unsigned char> final;
        ASSERT_TRUE(draxelplatform::FileKeyStore(directory).retrieveEncryptKey(name, final));
        for (int i = 0; i < kWriters; ++i) EXPECT_EQ(seen[i], final) << "round " << round << ", writer " << i;
    }
}
