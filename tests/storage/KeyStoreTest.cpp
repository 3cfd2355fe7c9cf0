// The category key store over the device key store (files in "Security").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxel/ProcessContext.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/KeyStore.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "zarvikcoreutils/FileUtils.h"

using draxel::SecureString;
using draxel::storage::EncryptFileUtils;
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

// ---- damaged and wrong keys over real key and data files --------------------

namespace {

const std::string kCredentialsText = "<credentials><cred>secret</cred></credentials>";
const std::string kConfigurationText = "<Quelto><userConfig name=\"k\" value=\"v\"/></Quelto>";

std::string keyPath(const std::string& name) { return FileUtils::getSecurityDirectory() + "/" + name + ".key"; }
std::string credentialsFile() { return FileUtils::getCredentialsDirectory() + "/0123abcd.sav"; }
std::string configurationFile() { return FileUtils::getConfigDirectory() + "/queltoLocalConfig.xml"; }
std::string configurationTwin() { return FileUtils::getConfigDirectory() + "/queltoLocalConfig.dat"; }

std::string textOf(const SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

std::vector<unsigned char> bytesOf(const std::string& path) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(FileUtils::getAllBytesFromFile(path, bytes)) << path;
    return bytes;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
}

// A new start of the process: the key store reads its keys again.
void restart() { draxel::ProcessContext::leave(draxel::ProcessContext::current().get()); }

std::size_t countAt(const draxellogger::LogCapture& capture, draxellogger::Level level, const std::string& text) {
    std::size_t n = 0;
    for (const auto& record : capture.records()) {
        if (record.level == level && record.message.find(text) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace

// A key entry that cannot be read as a key is kept aside and replaced by a new
// key; the files of its category that the old key wrote are kept aside, start
// afresh, and one warning names the category.
TEST(KeyStore, DamagedKeyEntryIsKeptAsideAndReplaced) {
    struct Damage {
        const char* what;
        std::function<void(const std::string&)> make;
        bool rootCanRead;  // the damage does not stop a process running as root
    };
    const Damage damages[] = {
        {"empty", [](const std::string& p) { writeBytes(p, ""); }, false},
        {"cut short", [](const std::string& p) { writeBytes(p, std::string(20, 'k')); }, false},
        {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, false},
        {"a dangling symbolic link",
         [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/key", p.c_str()), 0); }, false},
        {"mode 0000",
         [](const std::string& p) {
             writeBytes(p, std::string(32, 'k'));
             ASSERT_EQ(::chmod(p.c_str(), 0), 0);
         },
         true},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        if (damage.rootCanRead && ::geteuid() == 0) continue;
        // A signed-in user's files under the two keys.
        restart();
        EncryptFileUtils::initializeEncryptKeyManager("profile");
        ASSERT_TRUE(EncryptFileUtils::writeDataToFile(credentialsFile(), SecureString(kCredentialsText),
                                                      FileCategoryType::CREDENTIALS));
        ASSERT_TRUE(EncryptFileUtils::writeDataToFileLegacy(configurationFile(), SecureString(kConfigurationText),
                                                            FileCategoryType::CONFIGURATION));
        const auto credentialsBytes = bytesOf(credentialsFile());
        const auto configurationBytes = bytesOf(configurationTwin());
        for (const char* name : {"credential", "configuration"}) {
            ASSERT_EQ(::unlink(keyPath(name).c_str()), 0);
            damage.make(keyPath(name));
        }

        restart();
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        EncryptFileUtils::initializeEncryptKeyManager("profile");
        EXPECT_TRUE(EncryptFileUtils::isEncryptKeyManagerInitialized());
        for (const char* name : {"credential", "configuration"}) {
            struct stat st {};
            ASSERT_EQ(::lstat(keyPath(name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_size, 32) << name;
            EXPECT_EQ(::lstat((keyPath(name) + ".damaged").c_str(), &st), 0) << name << ": kept for inspection";
        }

        // The old files do not read: each is kept aside, and its reader starts afresh.
        SecureString read;
        EXPECT_FALSE(EncryptFileUtils::readDataFromFile(credentialsFile(), read, FileCategoryType::CREDENTIALS));
        EXPECT_FALSE(
            EncryptFileUtils::readDataFromFileLegacy(configurationFile(), read, FileCategoryType::CONFIGURATION));
        EXPECT_FALSE(
            EncryptFileUtils::readDataFromFileLegacy(configurationFile(), read, FileCategoryType::CONFIGURATION));
        EXPECT_EQ(bytesOf(FileUtils::getCredentialsDirectory() + "/0123abcd-unreadable.bak"), credentialsBytes);
        EXPECT_EQ(bytesOf(FileUtils::getConfigDirectory() + "/queltoLocalConfig-unreadable.bak"), configurationBytes);
        EXPECT_EQ(countAt(capture, draxellogger::Level::Warning,
                          "The key of the category CREDENTIALS was missing or damaged"),
                  1u);
        EXPECT_EQ(countAt(capture, draxellogger::Level::Warning,
                          "The key of the category CONFIGURATION was missing or damaged"),
                  1u);
        std::size_t warnings = 0;
        for (const auto& record : capture.records()) warnings += record.level == draxellogger::Level::Warning;
        EXPECT_EQ(warnings, 2u) << "one warning per category";

        // Saving works again, under the new keys, and survives a restart.
        ASSERT_TRUE(EncryptFileUtils::writeDataToFile(credentialsFile(), SecureString(kCredentialsText),
                                                      FileCategoryType::CREDENTIALS));
        ASSERT_TRUE(EncryptFileUtils::writeDataToFileLegacy(configurationFile(), SecureString(kConfigurationText),
                                                            FileCategoryType::CONFIGURATION));
        restart();
        ASSERT_TRUE(EncryptFileUtils::readDataFromFile(credentialsFile(), read, FileCategoryType::CREDENTIALS));
        EXPECT_EQ(textOf(read), kCredentialsText);
        ASSERT_TRUE(
            EncryptFileUtils::readDataFromFileLegacy(configurationFile(), read, FileCategoryType::CONFIGURATION));
        EXPECT_EQ(textOf(read), kConfigurationText);

        // Clean for the next kind of damage.
        zarviktest::commandOutput("rm -rf " + FileUtils::getSecurityDirectory() + "/*.damaged " +
                                  FileUtils::getCredentialsDirectory() + "/*.bak " + FileUtils::getConfigDirectory() +
                                  "/*.bak");
    }
}

// A file written under a key that was replaced passes the padding check
// under the new key about once in 256 (the files carry no check of their
// own). Such a file is stood in for by bytes that decrypt under the new key,
// dated before the key was made, that no writer of this process put there:
// it is kept aside like the other old files. A file dated after that moment
// may be another process's under the new key and reads. What this process
// writes reads back at once, also while the coalescing writer holds it back,
// and a later process, which finds the key in the store, reads what it finds.
TEST(KeyStore, OldFileThatDecryptsUnderTheReplacementKeyIsKeptAside) {
    restart();
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    ASSERT_TRUE(EncryptFileUtils::writeDataToFile(credentialsFile(), SecureString(kCredentialsText),
                                                  FileCategoryType::CREDENTIALS));
    ASSERT_TRUE(EncryptFileUtils::writeDataToFileLegacy(configurationFile(), SecureString(kConfigurationText),
                                                        FileCategoryType::CONFIGURATION));
    for (const char* name : {"credential", "configuration"}) {
        ASSERT_EQ(::unlink(keyPath(name).c_str()), 0);
        writeBytes(keyPath(name), "");
    }

    restart();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    const std::string untouched = FileUtils::getCredentialsDirectory() + "/4567ef.sav";
    const std::string otherProcess = FileUtils::getCredentialsDirectory() + "/89ab.sav";
    const struct {
        std::string path;
        FileCategoryType::FileCategory category;
        bool old;
    } lookalikes[] = {{credentialsFile(), FileCategoryType::CREDENTIALS, true},
                      {configurationTwin(), FileCategoryType::CONFIGURATION, true},
                      {untouched, FileCategoryType::CREDENTIALS, true},
                      {otherProcess, FileCategoryType::CREDENTIALS, false}};
    std::vector<std::vector<unsigned char>> lookalikeBytes;
    for (const auto& lookalike : lookalikes) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(EncryptFileUtils::encrypt(SecureString("noise"), bytes, lookalike.category));
        writeBytes(lookalike.path, std::string(bytes.begin(), bytes.end()));
        if (lookalike.old) {
            const struct timeval anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimes(lookalike.path.c_str(), anHourAgo), 0);
        }
        lookalikeBytes.push_back(bytes);
    }

    SecureString read;
    EXPECT_FALSE(EncryptFileUtils::readDataFromFile(credentialsFile(), read, FileCategoryType::CREDENTIALS));
    EXPECT_FALSE(EncryptFileUtils::readDataFromFileLegacy(configurationFile(), read, FileCategoryType::CONFIGURATION));
    EXPECT_FALSE(EncryptFileUtils::readDataFromFile(untouched, read, FileCategoryType::CREDENTIALS));
    EXPECT_NE(textOf(read), "noise");
    EXPECT_EQ(bytesOf(FileUtils::getCredentialsDirectory() + "/0123abcd-unreadable.bak"), lookalikeBytes[0]);
    EXPECT_EQ(bytesOf(FileUtils::getConfigDirectory() + "/queltoLocalConfig-unreadable.bak"), lookalikeBytes[1]);
    EXPECT_EQ(bytesOf(FileUtils::getCredentialsDirectory() + "/4567ef-unreadable.bak"), lookalikeBytes[2]);
    for (const char* category : {"CREDENTIALS", "CONFIGURATION"}) {
        EXPECT_EQ(countAt(capture, draxellogger::Level::Warning,
                          std::string("The key of the category ") + category + " was missing or damaged"),
                  1u)
            << category;
    }
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(otherProcess, read, FileCategoryType::CREDENTIALS));
    EXPECT_EQ(textOf(read), "noise");

    ASSERT_TRUE(EncryptFileUtils::writeDataToFile(credentialsFile(), SecureString(kCredentialsText),
                                                  FileCategoryType::CREDENTIALS));
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(credentialsFile(), read, FileCategoryType::CREDENTIALS));
    EXPECT_EQ(textOf(read), kCredentialsText);
    draxel::CoalescedFileWriter::process().beginStep();
    ASSERT_TRUE(EncryptFileUtils::writeDataToFileLegacy(configurationFile(), SecureString(kConfigurationText),
                                                        FileCategoryType::CONFIGURATION));
    EXPECT_TRUE(draxel::hasPendingFileWrite(configurationTwin()));
    const bool readInStep =
        EncryptFileUtils::readDataFromFileLegacy(configurationFile(), read, FileCategoryType::CONFIGURATION);
    draxel::CoalescedFileWriter::process().endStep();
    ASSERT_TRUE(readInStep);
    EXPECT_EQ(textOf(read), kConfigurationText);

    restart();
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(untouched, read, FileCategoryType::CREDENTIALS));
    EXPECT_EQ(textOf(read), "noise");

    zarviktest::commandOutput("rm -rf " + FileUtils::getSecurityDirectory() + "/*.damaged " +
                              FileUtils::getCredentialsDirectory() + "/*.bak " + FileUtils::getConfigDirectory() +
                              "/*.bak");
}

// A key of the right length but the wrong value: the key stays, every file of
// its category that does not decrypt is kept aside, one error names the
// category.
TEST(KeyStore, WrongKeyKeepsUnreadableFilesAsideWithOneError) {
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    const std::string second = FileUtils::getCredentialsDirectory() + "/4567ef.sav";
    for (const std::string& path : {credentialsFile(), second}) {
        ASSERT_TRUE(
            EncryptFileUtils::writeDataToFile(path, SecureString(kCredentialsText), FileCategoryType::CREDENTIALS));
    }
    const auto firstBytes = bytesOf(credentialsFile());
    const auto secondBytes = bytesOf(second);
    const std::string otherKey(32, '\x5a');
    ASSERT_EQ(::unlink(keyPath("credential").c_str()), 0);
    writeBytes(keyPath("credential"), otherKey);

    restart();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    SecureString read;
    EXPECT_FALSE(EncryptFileUtils::readDataFromFile(credentialsFile(), read, FileCategoryType::CREDENTIALS));
    EXPECT_FALSE(EncryptFileUtils::readDataFromFile(second, read, FileCategoryType::CREDENTIALS));
    EXPECT_EQ(bytesOf(FileUtils::getCredentialsDirectory() + "/0123abcd-unreadable.bak"), firstBytes);
    EXPECT_EQ(bytesOf(FileUtils::getCredentialsDirectory() + "/4567ef-unreadable.bak"), secondBytes);
    EXPECT_EQ(countAt(capture, draxellogger::Level::Error, "Files of the category CREDENTIALS do not decrypt"), 1u);
    EXPECT_EQ(countAt(capture, draxellogger::Level::Warning, "was missing or damaged"), 0u);
    // The key itself is a key: it is neither replaced nor moved aside.
    EXPECT_EQ(bytesOf(keyPath("credential")), std::vector<unsigned char>(otherKey.begin(), otherKey.end()));
    EXPECT_FALSE(FileUtils::fileExists(keyPath("credential") + ".damaged"));
}
