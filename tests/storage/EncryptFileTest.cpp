// Encrypted category files: format, keys per category, migration, damage,
// atomic replacement and reading across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "zarvikcoreutils/FileUtils.h"

using draxel::SecureString;
using draxel::storage::CategoryKeySettings;
using draxel::storage::EncryptFileUtils;
using draxel::storage::EncryptManager;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;

namespace {

std::string clear(const SecureString& s) {
    draxel::SecureStringReader reader;
    s.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
    FileUtils::createParentDirectory(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Decrypts a category file with OpenSSL directly: key = Base64-decoded key
// text XOR the category name, first 32 bytes; the shared IV; PKCS#7.
std::string decryptIndependently(const std::vector<unsigned char>& cipher, const std::string& keyText,
                                 const std::string& categoryName) {
    std::vector<unsigned char> key;
    EXPECT_EQ(draxel::base64_decode(keyText, key), 0);
    for (std::size_t i = 0; i < key.size() && i < categoryName.size(); ++i) key[i] ^= categoryName[i];
    EXPECT_GE(key.size(), 32u);
    const std::vector<unsigned char> iv = CategoryKeySettings::fileIV();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(cipher.size() + 16);
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &n1, cipher.data(), static_cast<int>(cipher.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    return ok ? std::string(out.begin(), out.begin() + n1 + n2) : std::string();
}

std::string dir() { return FileUtils::getConfigDirectory() + "/storage"; }

}  // namespace

TEST(EncryptFile, FileIsBareCiphertextUnderCategoryKeyAndSharedIV) {
    EncryptFileUtils::initializeEncryptKeyManager("user-profile-id");
    const std::vector<unsigned char> expectedIV = {0x39, 0x41, 0x33, 0x43, 0x30, 0x42, 0x37, 0x45,
                                                   0x00, 0x51, 0x75, 0x6c, 0x6c, 0x5a, 0x70, 0x72};
    EXPECT_EQ(CategoryKeySettings::fileIV(), expectedIV);
    struct Case {
        FileCategoryType::FileCategory category;
        std::string name;
        std::string plain;
    };
    const Case cases[] = {
        {FileCategoryType::DEFAULT, "DEFAULT", "x"},
        {FileCategoryType::CONFIGURATION, "CONFIGURATION", std::string(16, 'a')},
        {FileCategoryType::CREDENTIALS, "CREDENTIALS", std::string("with\0zero", 9)},
        {FileCategoryType::PERSONAL_IDENTITIES, "PERSONAL_IDENTITIES", std::string(33, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir() + "/" + c.name + ".dat";
        ASSERT_TRUE(EncryptFileUtils::writeDataToFile(path, SecureString(c.plain.data(), c.plain.size()), c.category));
        const auto bytes = readBytes(path);
        EXPECT_EQ(bytes.size(), 16 * (c.plain.size() / 16 + 1));
        const std::string keyText = clear(
            draxel::storage::EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->getEncryptKey(c.category));
        EXPECT_EQ(decryptIndependently(bytes, keyText, c.name), c.plain);
        SecureString back;
        ASSERT_TRUE(EncryptFileUtils::readDataFromFile(path, back, c.category));
        EXPECT_EQ(clear(back), c.plain);
    }
}

TEST(EncryptFile, EachCategoryHasItsOwnKey) {
    EncryptFileUtils::initializeEncryptKeyManager("seed");
    const std::string path = dir() + "/config.dat";
    ASSERT_TRUE(
        EncryptFileUtils::writeDataToFile(path, SecureString(std::string("<a/>")), FileCategoryType::CONFIGURATION));
    const FileCategoryType::FileCategory others[] = {FileCategoryType::DEFAULT, FileCategoryType::CREDENTIALS,
                                                     FileCategoryType::PERSONAL_IDENTITIES};
    // The format carries no MAC: a wrong key shows at the padding check,
    // which a random block passes about once in 256 tries. Either way the
    // plain text never comes out under another category.
    for (const auto other : others) {
        SecureString data(std::string("unchanged"));
        if (EncryptFileUtils::readDataFromFile(path, data, other)) {
            EXPECT_NE(clear(data), "<a/>") << other;
        } else {
            EXPECT_EQ(clear(data), "unchanged");
        }
    }
    // The same key text under two category names still gives two keys.
    CategoryKeySettings::setDefaultCategoryKeyText(
        draxel::storage::EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->getEncryptKey(
            FileCategoryType::CONFIGURATION));
    SecureString data;
    EXPECT_TRUE(!EncryptFileUtils::readDataFromFile(path, data, FileCategoryType::DEFAULT) || clear(data) != "<a/>");
    CategoryKeySettings::useDefaults();

    // Three distinct device keys, private to the user.
    const std::string security = FileUtils::getSecurityDirectory();
    std::vector<std::vector<unsigned char>> keys;
    for (const char* name : {"credential", "configuration", "personalidentity"}) {
        const std::string keyPath = security + "/" + name + ".key";
        struct stat st {};
        ASSERT_EQ(::stat(keyPath.c_str(), &st), 0) << keyPath;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << keyPath;
        keys.push_back(readBytes(keyPath));
        EXPECT_EQ(keys.back().size(), 32u);
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);
}

TEST(EncryptFile, FileWrittenInOneProcessReadsInAnother) {
    const std::string path = dir() + "/shared.dat";
    const std::string text = "<Quelto><CachedConfig><a>1</a></CachedConfig></Quelto>";
    // The child creates the device key and writes; this process has not
    // touched the key store yet and must find the key the child left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        EncryptFileUtils::initializeEncryptKeyManager("seed");
        const bool ok = EncryptFileUtils::writeDataToFile(path, SecureString(text), FileCategoryType::CONFIGURATION);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // No seed here: the key is found in the device key store.
    SecureString back;
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(path, back, FileCategoryType::CONFIGURATION));
    EXPECT_EQ(clear(back), text);
}

TEST(EncryptFile, DamagedFileIsReportedAndKept) {
    EncryptFileUtils::initializeEncryptKeyManager("seed");
    const std::string path = dir() + "/damaged.dat";
    ASSERT_TRUE(
        EncryptFileUtils::writeDataToFile(path, SecureString(std::string(40, 'q')), FileCategoryType::CONFIGURATION));
    auto bytes = readBytes(path);
    struct Damage {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Changing the second-last block changes the same byte of the last plain
    // block: here the padding byte, so the padding check always fails.
    std::vector<unsigned char> flipped = bytes;
    flipped[flipped.size() - 17] ^= 0x5a;
    std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 3);
    const Damage damages[] = {{"last block changed", flipped}, {"truncated", cut}, {"empty", {}}};
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        }
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        SecureString data(std::string("before"));
        EXPECT_FALSE(EncryptFileUtils::readDataFromFile(path, data, FileCategoryType::CONFIGURATION));
        EXPECT_EQ(clear(data), "before");
        EXPECT_TRUE(capture.contains("Failed to decrypt the data, category: CONFIGURATION, size: " +
                                     std::to_string(d.bytes.size())));
        EXPECT_EQ(readBytes(path), d.bytes);  // the file is left as it was
    }
}

TEST(EncryptFile, LegacyReadMigratesThePlainFile) {
    const std::string plain = dir() + "/legacy.v1.xml";
    const std::string twin = dir() + "/legacy.v1.dat";
    SecureString data;
    EXPECT_FALSE(EncryptFileUtils::readDataFromFileLegacy(plain, data, FileCategoryType::DEFAULT));
    writeText(plain, "<plain/>");
    ASSERT_TRUE(EncryptFileUtils::readDataFromFileLegacy(plain, data, FileCategoryType::DEFAULT));
    EXPECT_EQ(clear(data), "<plain/>");
    EXPECT_FALSE(FileUtils::fileExists(plain));
    ASSERT_TRUE(FileUtils::fileExists(twin));
    SecureString again;
    ASSERT_TRUE(EncryptFileUtils::readDataFromFileLegacy(plain, again, FileCategoryType::DEFAULT));
    EXPECT_EQ(clear(again), "<plain/>");

    EXPECT_EQ(EncryptManager::getEncryptFilePath("a/b.c/file"), "a/b.c/file.dat");
    EXPECT_EQ(EncryptManager::getEncryptFilePath("d/x.y.xml"), "d/x.y.dat");
    EXPECT_EQ(EncryptManager::getEncryptFilePath("d/.hidden"), "d/.dat");
    EXPECT_EQ(EncryptManager::getEncryptFilePath("name"), "name.dat");
    EXPECT_EQ(EncryptManager::getEncryptFilePath("d/f.dat"), "d/f.dat");
}

TEST(EncryptFile, LegacyWriteOfADatPathKeepsWhatItWrote) {
    const std::string path = dir() + "/self.dat";
    ASSERT_TRUE(
        EncryptFileUtils::writeDataToFileLegacy(path, SecureString(std::string("v")), FileCategoryType::DEFAULT));
    SecureString back;
    ASSERT_TRUE(EncryptFileUtils::readDataFromFileLegacy(path, back, FileCategoryType::DEFAULT));
    EXPECT_EQ(clear(back), "v");
}

TEST(EncryptFile, FailedWriteLeavesTheOldFile) {
    const std::string path = dir() + "/atomic.dat";
    ASSERT_TRUE(
        EncryptFileUtils::writeDataToFile(path, SecureString(std::string("old content")), FileCategoryType::DEFAULT));
    const auto before = readBytes(path);
    // An empty secret fails before the file is opened.
    EXPECT_FALSE(EncryptFileUtils::writeDataToFile(path, SecureString(), FileCategoryType::DEFAULT));
    EXPECT_EQ(readBytes(path), before);
    // A write that runs out of room part-way (file size limit) fails too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok =
            EncryptFileUtils::writeDataToFile(path, SecureString(std::string(100000, 'n')), FileCategoryType::DEFAULT);
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the oversized write should fail";
    EXPECT_EQ(readBytes(path), before);
    std::vector<std::string> left;
    FileUtils::getFilesFromDirectory(dir(), "atomic", left);
    EXPECT_EQ(left.size(), 1u) << "no temporary file stays behind";
}

// Temporary files of writers that were killed mid-write, under this version's
// names and under the names earlier versions used, are removed the next time
// a file of that directory is written; a file that a writer may still be
// writing, and files that merely look alike, stay.
TEST(EncryptFile, NextWriteRemovesTemporaryFilesOfKilledWriters) {
    const std::string d = dir() + "/leftovers";
    ASSERT_TRUE(FileUtils::createDirectory(d));
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(::getppid());

    const auto age = [](const std::string& path) {
        const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const std::vector<std::string> removed = {
        "." + std::string("config.dat.tmp.") + dead + ".3-123456",  // this version's writer
        "config.dat.tmpAb3dE9",                                     // earlier category-file or key writer
        "bootstrap.properties.tmp." + dead + ".0",                  // earlier property-file writer
    };
    const std::vector<std::string> kept = {
        ".config.dat.tmp." + alive + ".1-42",   // a writer still running
        "user.properties.tmp." + alive + ".7",  // an earlier-version writer still running
        "recent.dat.tmpQ1w2E3",                 // an earlier writer may still be at it
        "notes.tmp",                            // not a temporary name of ours
        "report.tmpl",
        "plain.dat",
    };
    for (const auto& name : removed) {
        writeText(d + "/" + name, "partial");
        age(d + "/" + name);
    }
    for (const auto& name : kept) writeText(d + "/" + name, "keep");
    age(d + "/" + kept[0]);
    age(d + "/" + kept[1]);

    ASSERT_TRUE(EncryptFileUtils::writeDataToFile(d + "/config.dat", SecureString(std::string("v")),
                                                  FileCategoryType::DEFAULT));
    for (const auto& name : removed) EXPECT_FALSE(FileUtils::fileExists(d + "/" + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(FileUtils::fileExists(d + "/" + name)) << name;
    EXPECT_TRUE(FileUtils::fileExists(d + "/config.dat"));
}
