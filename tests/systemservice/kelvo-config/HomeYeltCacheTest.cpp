// The home Yelt cache and the query cache adapter over the real cache
// manager and the real CONFIGURATION category files in a fresh APPDIR; the
// openssl CLI decrypts "home-yelt-info.dat" on its own and xmllint reads the
// tree; a second test process on the same APPDIR reads what the first wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CategoryFileCli.h"
#include "ChildProcess.h"
#include "TestSupport.h"
#include "cache/CacheManager.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo-config/CacheData.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace draxel::kelvo90;
using DraxelUnified::HomeYeltCacheKey;
using DraxelUnified::Kelvo90HomeYeltCache;
using DraxelUnified::VersionParser;
using ZarvikCoreUtils::FileUtils;
using Strings = std::vector<std::string>;

// Does two jobs in the tests that start a second process: being set tells the process that it is
// the child, and its value is the directory the child works in.
const char kParentDirectory[] = "HOME_YELT_CACHE_TEST_PARENT";
// This text and the three below hold different markers, so a marker found in the wrong place names
// the section it leaked from.
const char kDeviceText[] = "<device><encrConfig>false</encrConfig><secretMarker>dev-7781</secretMarker></device>";
const char kProfileText[] = "<Ostrel><secretMarker>sp-5529</secretMarker></Ostrel>";
const char kClusterText[] = "<user><secretMarker>hc-3317</secretMarker></user>";
const char kGlobalText[] = "<globalSettings><secretMarker>gs-9043</secretMarker></globalSettings>";

// Takes the length from the reader instead of looking for a terminator, and copies the text while
// the reader is still alive.
std::string text(const draxel::SecureString& secure) {
    draxel::SecureStringReader reader;
    secure.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// F_OK asks only whether the path exists. A directory or a file without read permission counts as
// existing too.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// The file on disk. It is not the path that cachePath() returns and that the cache manager is
// given: after a write this one exists and the other does not.
std::string datPath() { return FileUtils::getConfigDirectory() + "/home-yelt-info.dat"; }

XmlConfigurationFile file(const std::string& xml, const std::string& name, Strings urls) {
    XmlConfigurationFile out;
    out.xml = draxel::SecureString(xml);
    out.fileName = name;
    out.urls = std::move(urls);
    return out;
}

// The cast assigns just the base part from file(), which leaves the flag of the derived type to be
// set on its own.
ServiceProfileConfigurationFile profile(const std::string& xml, bool isDefault) {
    ServiceProfileConfigurationFile out;
    static_cast<XmlConfigurationFile&>(out) = file(xml, "sp.cnf.xml", {"http://tftp1.cc.lan:6970/sp.cnf.xml"});
    out.isDefaultServiceProfile = isDefault;
    return out;
}

// The current URL is deliberately absent from the node list and on another host, so a test can see
// whether and where a reader adds it.
YeltInformation yelt() {
    YeltInformation info;
    info.kelvoVersion = "11.5";
    info.currentHomeYeltUrl = "https://cucm1.cc.lan:8443/corvix-yelt/user/alice";
    info.homeYeltNodes = {"https://cucm2.cc.lan:8443/corvix-yelt/user/alice"};
    return info;
}

// The order of the setters is the order of the nodes in the file, which the tests compare through
// rootChildren(). The home cluster file has no name, so its line in the snapshot starts with the
// separator.
void fill(Kelvo90HomeYeltCache& cache) {
    cache.setCachedYeltInformation(yelt());
    cache.setCachedHomeClusterXml(file(kClusterText, "", {"https://cucm1.cc.lan:8443/corvix-yelt/user/alice"}));
    cache.setCachedDeviceXml(
        file(kDeviceText, "SEPAAA.cnf.xml",
             {"http://tftp1.cc.lan:6970/SEPAAA.cnf.xml", "http://tftp2.cc.lan:6970/SEPAAA.cnf.xml"}));
    cache.setCachedServiceProfileXml(profile(kProfileText, false));
    cache.setCachedGlobalSettingsXml(
        file(kGlobalText, "global-settings.xml", {"https://tftp1.cc.lan:6972/global-settings.xml"}));
}

// Every value the cache reads back, as one comparable text (file texts in
// clear).
std::string snapshot(const Kelvo90HomeYeltCache& cache) {
    std::string out;
    const YeltInformation info = cache.getCachedYeltInformation();
    out += info.kelvoVersion + "|" + info.currentHomeYeltUrl;
    for (const auto& node : info.homeYeltNodes) out += "|" + node;
    // Each file becomes a line of its own: the name, the text, then the URLs, with bars between
    // them. Empty values keep their bars, so a lost value can't shift the others unnoticed.
    const auto add = [&out](const XmlConfigurationFile& f) {
        out += "\n" + f.fileName + "|" + text(f.xml);
        for (const auto& url : f.urls) out += "|" + url;
    };
    add(cache.getCachedHomeClusterXml());
    add(cache.getCachedDeviceXml());
    const ServiceProfileConfigurationFile sp = cache.getCachedServiceProfileXml();
    add(sp);
    // Continues the service profile's line, so it has to come before the global settings are
    // added.
    out += sp.isDefaultServiceProfile ? "|default" : "|own";
    add(cache.getCachedGlobalSettingsXml());
    return out;
}

// The names of the root's children, in order.
Strings rootChildren() {
    draxel::CacheManager manager;
    draxel::CacheObject root;
    // EXPECT, because googletest's ASSERT macros can't be used in a function that returns a value.
    // After a failed read the caller compares against whatever names the root holds.
    EXPECT_EQ(manager.readFromFile(Kelvo90HomeYeltCache::cachePath(), root), 0u);
    Strings names;
    for (const auto& child : root.getAllChildren()) names.push_back(child.getObjectName());
    return names;
}

// Prepares the directories and the encryption for a cache test, in the parent process as well as
// in a child started by it.
class HomeYeltCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, because the configuration directory used below depends on it. A child that
        // switched later would prepare its own directory and not the one it was handed.
        if (const char* parent = std::getenv(kParentDirectory)) zarviktest::setProcessDirectories(parent);
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("home-yelt-cache-test");
        // The tests also write files here directly, some of them before a cache has been filled,
        // so the directory has to exist by then.
        FileUtils::createDirectoryStructure(FileUtils::getConfigDirectory());
    }
    // One test sets key texts by hand. Without going back to the stored key, tests that follow in
    // the same process would go on using the last of them.
    void TearDown() override { HomeYeltCacheKey::useStoredKeyText(); }
};

TEST_F(HomeYeltCacheTest, WritesReadBackInANewObjectAndTheFileHoldsNoConfigurationTextInClear) {
    {
        // The first cache object ends with this block, so what the second one returns has to come
        // from the file.
        Kelvo90HomeYeltCache cache;
        fill(cache);
    }
    Kelvo90HomeYeltCache again;
    EXPECT_EQ(snapshot(again),
              "11.5|https://cucm1.cc.lan:8443/corvix-yelt/user/alice|https://cucm2.cc.lan:8443/corvix-yelt/user/alice\n"
              "|" +
                  std::string(kClusterText) +
                  "|https://cucm1.cc.lan:8443/corvix-yelt/user/alice\n"
                  "SEPAAA.cnf.xml|" +
                  kDeviceText +
                  "|http://tftp1.cc.lan:6970/SEPAAA.cnf.xml|http://tftp2.cc.lan:6970/SEPAAA.cnf.xml\n"
                  "sp.cnf.xml|" +
                  kProfileText +
                  "|http://tftp1.cc.lan:6970/sp.cnf.xml|own\n"
                  "global-settings.xml|" +
                  kGlobalText + "|https://tftp1.cc.lan:6972/global-settings.xml");

    ASSERT_TRUE(exists(datPath()));
    EXPECT_FALSE(exists(Kelvo90HomeYeltCache::cachePath()));
    // Decrypting with the openssl command checks the file format independently of the code that
    // wrote it.
    const std::string tree = zarviktest::decryptConfigurationFileWithOpenssl(datPath());
    const std::string plainCopy = FileUtils::getConfigDirectory() + "/decrypted.xml";
    zarviktest::writeFile(plainCopy, tree);
    // Starts at a failure value, so a command that never reported a status can't look like a
    // success.
    int status = -1;
    zarviktest::commandOutput("xmllint --noout '" + plainCopy + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(tree.find("<KelvoConfigCache fileVersion=\"1.0\">"), std::string::npos) << tree.size();
    // The outer encryption is already removed here, and the markers must still be missing: the
    // file contents are encrypted a second time inside the tree. The element names from the
    // contents are checked along with their values.
    for (const char* marker : {"dev-7781", "sp-5529", "hc-3317", "gs-9043", "secretMarker", "encrConfig"}) {
        EXPECT_EQ(tree.find(marker), std::string::npos) << marker;
    }
    // The file contents are the inner ciphertext, as Base64.
    const std::string contents = zarviktest::commandOutput(
        "xmllint --xpath 'string(/KelvoConfigCache/DeviceConfig/"
        "FileContents)' '" +
        plainCopy + "'");
    // xmllint ends its output with a line end that isn't part of the Base64 text. If the output
    // holds nothing but blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and the empty
    // result is caught by the next line.
    const std::string trimmed = contents.substr(0, contents.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(trimmed.empty());
    EXPECT_EQ(text(DraxelUnified::KelvoConfigCacheEncryption::Decrypt(HomeYeltCacheKey::keyText(), trimmed)),
              kDeviceText);
    EXPECT_EQ(rootChildren(),
              (Strings{"homeYeltNodes", "HomeCluster", "DeviceConfig", "ServiceProfile", "GlobalSettings"}));
}

TEST_F(HomeYeltCacheTest, ASecondProcessReadsWhatTheFirstWroteWithTheSameKey) {
    // The child's half of the test. It fills nothing and only compares what it reads with the
    // files its parent left in the shared directory; the return keeps it from starting a child of
    // its own.
    if (std::getenv(kParentDirectory)) {
        Kelvo90HomeYeltCache cache;
        const std::string expected = zarviktest::readFile(FileUtils::getConfigDirectory() + "/expected.txt");
        EXPECT_EQ(snapshot(cache), expected);
        EXPECT_EQ(text(HomeYeltCacheKey::keyText()),
                  zarviktest::readFile(FileUtils::getConfigDirectory() + "/key.txt"));
        return;
    }
    {
        Kelvo90HomeYeltCache cache;
        fill(cache);
        // Taken from the cache that did the writing, so the child is compared with what the first
        // process saw, not with a second copy of the expected text.
        zarviktest::writeFile(FileUtils::getConfigDirectory() + "/expected.txt", snapshot(cache));
    }
    // The key has 30 printable characters without a space: the range from '!' to '~' is codes 33
    // to 126.
    const std::string key = text(HomeYeltCacheKey::keyText());
    EXPECT_EQ(key.size(), 30u);
    for (char c : key) EXPECT_TRUE(c >= '!' && c <= '~') << static_cast<int>(c);
    EXPECT_EQ(text(HomeYeltCacheKey::keyText()), key) << "made once";
    zarviktest::writeFile(FileUtils::getConfigDirectory() + "/key.txt", key);
    // The key file is a CONFIGURATION category file, not the key in clear.
    const std::string keyFile = FileUtils::getConfigDirectory() + "/home-yelt-key.dat";
    ASSERT_TRUE(exists(keyFile));
    EXPECT_EQ(zarviktest::readFile(keyFile).find(key), std::string::npos);
    // Exact equality, so the stored file holds the key and nothing around it, not even a line end.
    EXPECT_EQ(zarviktest::decryptConfigurationFileWithOpenssl(keyFile), key);

    const std::string appDir = std::getenv("APPDIR");
    ::setenv(kParentDirectory, appDir.c_str(), 1);
    // readlink writes no terminator. The zeroed buffer and the size reduced by one make sure the
    // path ends with a zero byte.
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string log = appDir + "/second-process.log";
    // The child is this same program, limited to this one test. It inherits the variable set above
    // and so takes the branch at the top.
    const int status = zarviktest::runCommand(
        {self, "--gtest_filter=HomeYeltCacheTest.ASecondProcessReadsWhatTheFirstWroteWithTheSameKey"}, log);
    ::unsetenv(kParentDirectory);
    // A googletest program exits with 0 only when its tests passed, so a failed check in the child
    // fails here, with the child's log as the message.
    EXPECT_EQ(status, 0) << zarviktest::readFile(log);
}

// A stored key that cannot be read is never replaced: the process that
// meets it uses a key of its own (the same for the whole process) and says
// so, and once the stored key reads again the cache written under it does.
TEST_F(HomeYeltCacheTest, AStoredKeyThatCannotBeReadIsLeftInPlace) {
    const std::string keyFile = FileUtils::getConfigDirectory() + "/home-yelt-key.dat";
    if (std::getenv(kParentDirectory)) {
        // Tells the child which part to play: "damaged" while the key file is broken, anything
        // else once it has been put back.
        const std::string mode = std::getenv("HOME_YELT_KEY_TEST_MODE");
        if (mode == "damaged") {
            // Has to be in place before the first keyText call, since that is where the warning is
            // expected. Two calls follow and the count must still be 1.
            draxellogger::LogCapture capture(draxellogger::Level::Warning);
            const std::string own = text(HomeYeltCacheKey::keyText());
            EXPECT_EQ(own.size(), 30u);
            EXPECT_EQ(text(HomeYeltCacheKey::keyText()), own) << "one key for the process";
            EXPECT_EQ(capture.count("The stored key of the home Yelt cache cannot be read"), 1u);
            // Hands the child's own key back to the parent, which checks that it isn't the stored
            // one.
            zarviktest::writeFile(FileUtils::getConfigDirectory() + "/own-key.txt", own);
        } else {
            // With the stored key back, the cache written under it must read exactly as before,
            // which shows that the damaged runs left the cache file usable.
            Kelvo90HomeYeltCache cache;
            EXPECT_EQ(snapshot(cache), zarviktest::readFile(FileUtils::getConfigDirectory() + "/expected.txt"));
        }
        return;
    }
    {
        Kelvo90HomeYeltCache cache;
        fill(cache);
        zarviktest::writeFile(FileUtils::getConfigDirectory() + "/expected.txt", snapshot(cache));
    }
    const std::string key = text(HomeYeltCacheKey::keyText());
    // The raw bytes of the key file, kept both for cutting a damaged copy from them and for
    // putting the original back at the end.
    const std::string stored = zarviktest::readFile(keyFile);
    ASSERT_FALSE(stored.empty());
    const std::string appDir = std::getenv("APPDIR");
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // Sets both variables just for the child's run and removes them again. Left in place, they
    // would make later tests in this process take their child branches.
    const auto runChild = [&](const char* mode) {
        ::setenv(kParentDirectory, appDir.c_str(), 1);
        ::setenv("HOME_YELT_KEY_TEST_MODE", mode, 1);
        const std::string log = appDir + "/" + mode + ".log";
        const int status = zarviktest::runCommand(
            {self, "--gtest_filter=HomeYeltCacheTest.AStoredKeyThatCannotBeReadIsLeftInPlace"}, log);
        ::unsetenv(kParentDirectory);
        ::unsetenv("HOME_YELT_KEY_TEST_MODE");
        EXPECT_EQ(status, 0) << mode << ": " << zarviktest::readFile(log);
    };
    // Two kinds of damage: a text that never was a key file, and the first half of the real one,
    // as an interrupted write could leave it.
    for (const std::string& damaged : {std::string("not a key file"), stored.substr(0, stored.size() / 2)}) {
        zarviktest::writeFile(keyFile, damaged);
        runChild("damaged");
        // Compares the whole file, so the child neither replaced the damaged key nor repaired it.
        EXPECT_EQ(zarviktest::readFile(keyFile), damaged) << "left in place";
        EXPECT_NE(zarviktest::readFile(FileUtils::getConfigDirectory() + "/own-key.txt"), key);
    }
    zarviktest::writeFile(keyFile, stored);
    runChild("restored");
}

// Processes that start together on one application directory without a key
// end with one key: it is made and stored once.
TEST_F(HomeYeltCacheTest, ProcessesStartingTogetherShareOneKey) {
    constexpr int kProcesses = 6;
    const std::string directory = FileUtils::getConfigDirectory();
    if (std::getenv(kParentDirectory)) {
        const std::string name = std::getenv("HOME_YELT_KEY_TEST_MODE");
        // Reports that this child is up and knows its name. It then waits for the go file and
        // calls keyText only after that, so the children ask for the key at nearly the same
        // moment.
        zarviktest::writeFile(directory + "/ready-" + name, "");
        ASSERT_TRUE(zarviktest::waitFor([&] { return exists(directory + "/go"); }, std::chrono::seconds(60)));
        zarviktest::writeFile(directory + "/key-" + name, text(HomeYeltCacheKey::keyText()));
        return;
    }
    const std::string appDir = std::getenv("APPDIR");
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    ::setenv(kParentDirectory, appDir.c_str(), 1);
    std::vector<std::thread> children;
    // Sized before the first thread starts. Each thread writes its own element and the vector
    // never grows, so no lock is needed.
    std::vector<int> statuses(kProcesses, -1);
    for (int i = 0; i < kProcesses; ++i) {
        const std::string name = std::to_string(i);
        const std::string log = appDir + "/race-" + name + ".log";
        // Each child reads its name before the go file exists.
        ::setenv("HOME_YELT_KEY_TEST_MODE", name.c_str(), 1);
        std::vector<std::string> argv = {self, "--gtest_filter=HomeYeltCacheTest.ProcessesStartingTogetherShareOneKey"};
        // The arguments, the log path and the index are captured by value because the thread
        // outlives this round of the loop; only statuses is shared.
        children.emplace_back([argv, log, &statuses, i] { statuses[i] = zarviktest::runCommand(argv, log); });
        // The environment belongs to the whole process. Waiting for the ready file makes sure the
        // child already has its name before the next round changes the variable.
        ASSERT_TRUE(
            zarviktest::waitFor([&] { return exists(directory + "/ready-" + name); }, std::chrono::seconds(60)));
    }
    ::unsetenv(kParentDirectory);
    ::unsetenv("HOME_YELT_KEY_TEST_MODE");
    zarviktest::writeFile(directory + "/go", "");
    // The statuses and the key files are complete only once the threads are joined, so nothing is
    // read before this.
    for (auto& child : children) child.join();
    // A set drops equal keys, so six children that agree leave one element; a second element would
    // mean that two of them made a key.
    std::set<std::string> keys;
    for (int i = 0; i < kProcesses; ++i) {
        EXPECT_EQ(statuses[i], 0) << zarviktest::readFile(appDir + "/race-" + std::to_string(i) + ".log");
        keys.insert(zarviktest::readFile(directory + "/key-" + std::to_string(i)));
    }
    EXPECT_EQ(keys.size(), 1u);
    // The parent must get the same key as the children, so it is the stored one and not merely one
    // they agreed on.
    EXPECT_EQ(keys, std::set<std::string>{text(HomeYeltCacheKey::keyText())});
}

TEST_F(HomeYeltCacheTest, AnotherInstallationMakesAnotherKey) {
    // The child runs in the other installation's directory and leaves its key there for the parent
    // to read.
    if (const char* parent = std::getenv(kParentDirectory)) {
        zarviktest::writeFile(std::string(parent) + "/key.txt", text(HomeYeltCacheKey::keyText()));
        return;
    }
    const std::string first = text(HomeYeltCacheKey::keyText());
    // A new directory without a key file, which forces the child to make a key instead of finding
    // the parent's.
    zarviktest::TempDir other("other-installation");
    ::setenv(kParentDirectory, other.path().c_str(), 1);
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string log = other.path() + "/other.log";
    const int status =
        zarviktest::runCommand({self, "--gtest_filter=HomeYeltCacheTest.AnotherInstallationMakesAnotherKey"}, log);
    ::unsetenv(kParentDirectory);
    ASSERT_EQ(status, 0) << zarviktest::readFile(log);
    const std::string second = zarviktest::readFile(other.path() + "/key.txt");
    EXPECT_EQ(second.size(), 30u);
    EXPECT_NE(first, second);
    // Making a key elsewhere must not disturb the one this process already uses.
    EXPECT_EQ(text(HomeYeltCacheKey::keyText()), first);
}

TEST_F(HomeYeltCacheTest, FileContentsUnderAnotherKeyReadAsEmptyFiles) {
    // Both hand-set keys have 30 characters, like a made one, so they differ in value and not in
    // length.
    HomeYeltCacheKey::setKeyText(draxel::SecureString(std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")));
    {
        Kelvo90HomeYeltCache cache;
        fill(cache);
    }
    HomeYeltCacheKey::setKeyText(draxel::SecureString(std::string("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB")));
    Kelvo90HomeYeltCache other;
    // The file name and the version below still read back, so the inner key covers only the file
    // contents. The wrong key gives an empty text, not a damaged one.
    EXPECT_EQ(other.getCachedDeviceXml().fileName, "SEPAAA.cnf.xml");
    EXPECT_TRUE(other.getCachedDeviceXml().xml.empty());
    EXPECT_TRUE(other.getCachedServiceProfileXml().xml.empty());
    EXPECT_EQ(other.getCachedYeltInformation().kelvoVersion, "11.5");
    // Text that is no Base64 or no ciphertext reads as empty too.
    for (const char* hostile : {"", "!!!not base64!!!", "QUJD", "AAAAAAAAAAAAAAAAAAAAAA=="}) {
        EXPECT_TRUE(other.decryptData(hostile).empty()) << hostile;
    }
}

// A cache file that cannot be read as a file (a directory, also for root; a
// file the process may not open) is an empty cache with one warning.
TEST_F(HomeYeltCacheTest, AnUnreadableCacheFileIsAnEmptyCacheWithOneWarning) {
    const std::string dat = FileUtils::getConfigDirectory() + "/home-yelt-info.dat";
    for (const bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "a directory" : "mode 0000");
        // File permissions don't stop root, so as root the file would still open and the case
        // would prove nothing.
        if (!directory && ::geteuid() == 0) continue;
        {
            Kelvo90HomeYeltCache cache;
            fill(cache);
        }
        ASSERT_TRUE(FileUtils::fileExists(dat));
        if (directory) {
            // Puts a directory under the file's own name. The path still exists, but it can't be
            // read as a file.
            ASSERT_EQ(::unlink(dat.c_str()), 0);
            ASSERT_EQ(::mkdir(dat.c_str(), 0700), 0);
        } else {
            ASSERT_EQ(::chmod(dat.c_str(), 0), 0);
        }
        // Opened before the cache is constructed, because the constructor reads the file and the
        // warning comes from there.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        Kelvo90HomeYeltCache cache;
        std::size_t warnings = 0, errors = 0;
        for (const auto& record : capture.records()) {
            // The comparison gives true or false, which adds 1 or 0. Counting warnings and errors
            // apart shows that an unreadable file is reported once and not as an error.
            warnings += record.level == draxellogger::Level::Warning;
            errors += record.level == draxellogger::Level::Error;
        }
        EXPECT_EQ(warnings, 1u) << "reading the file";
        EXPECT_EQ(errors, 0u);
        EXPECT_TRUE(capture.contains("The cache file " + dat + " cannot be read"));
        EXPECT_TRUE(cache.getCachedYeltInformation().currentHomeYeltUrl.empty());
        EXPECT_TRUE(cache.getCachedDeviceXml().xml.empty());
        // The next write puts a file in its place (a directory is kept aside) and reads back.
        fill(cache);
        // A new object is used, so the URL has to come from the file just written and not from the
        // memory of the cache that wrote it.
        EXPECT_EQ(Kelvo90HomeYeltCache().getCachedYeltInformation().currentHomeYeltUrl,
                  "https://cucm1.cc.lan:8443/corvix-yelt/user/alice");
        if (directory) {
            // The directory is renamed, not deleted, so whatever was in it isn't lost when the
            // cache takes its name back.
            EXPECT_TRUE(FileUtils::isDirectory(FileUtils::getConfigDirectory() + "/home-yelt-info-unreadable.bak"));
        }
        ::unlink(dat.c_str());
    }
}

TEST_F(HomeYeltCacheTest, ClearEmptiesEveryGetterAndDeletesTheFileAndTheLegacyFileGoesAtConstruction) {
    // Written before the cache exists, because the constructor is what removes it.
    zarviktest::writeFile(Kelvo90HomeYeltCache::legacyPath(), "<legacy/>");
    Kelvo90HomeYeltCache cache;
    EXPECT_FALSE(exists(Kelvo90HomeYeltCache::legacyPath()));
    fill(cache);
    ASSERT_TRUE(exists(datPath()));
    cache.clear();
    EXPECT_FALSE(exists(datPath()));
    // What snapshot() makes of empty values: one bar for version and URL, then a bar each for the
    // home cluster, device, profile and global settings lines. The profile's line also gets
    // "|own", since its flag reads as false.
    const std::string empty = "|\n|\n|\n||own\n|";
    EXPECT_EQ(snapshot(cache), empty);
    // A new object must see the same emptiness, so clear() reached the disk and not just the
    // memory.
    Kelvo90HomeYeltCache fresh;
    EXPECT_EQ(snapshot(fresh), empty);
}

TEST_F(HomeYeltCacheTest, FormatVersionsOfTheSameMajorStayOthersAreDiscarded) {
    struct Row {
        const char* version;  // nullptr: no attribute
        // True where the major number is 1, the one the cache itself writes as "1.0". The minor
        // number doesn't matter: "1.7" is kept.
        bool stays;
    };
    for (const Row& row : {Row{"1.7", true}, Row{"1.0", true}, Row{"2.0", false}, Row{nullptr, false},
                           Row{"x.1", false}, Row{"", false}}) {
        SCOPED_TRACE(row.version ? row.version : "(none)");
        // The tree is built by hand and written through the cache manager, since that allows a
        // format version the cache itself would not write.
        draxel::CacheObject root("KelvoConfigCache");
        if (row.version) root.addAttribute({"fileVersion", row.version});
        draxel::CacheObject nodes("homeYeltNodes");
        draxel::CacheObject current("currentHomeYeltNode");
        current.setObjectData("https://cucm1.cc.lan:8443/corvix-yelt/user/alice");
        // This attribute of the current node is what getCachedYeltInformation returns as
        // kelvoVersion, so it reads back only if the tree was accepted.
        current.addAttribute({"version", "12.5"});
        (void)nodes.addChildObject(current);
        (void)root.addChildObject(nodes);
        draxel::CacheManager manager;
        ASSERT_EQ(manager.writeToFile(root, Kelvo90HomeYeltCache::cachePath()), 0u);
        Kelvo90HomeYeltCache cache;
        EXPECT_EQ(cache.getCachedYeltInformation().kelvoVersion, row.stays ? "12.5" : "");
        // A tree of another format isn't just ignored: constructing the cache also deletes its
        // file.
        EXPECT_EQ(exists(datPath()), row.stays);
    }
}

TEST_F(HomeYeltCacheTest, DeviceWrittenTwiceLeavesOneNodeNowLastAndFlagsReadBack) {
    Kelvo90HomeYeltCache cache;
    fill(cache);
    // Replacing a section removes its old node and appends the new one. DeviceConfig therefore
    // moves from third place to last, and the other sections keep their order.
    cache.setCachedDeviceXml(file("<device/>", "SEPBBB.cnf.xml", {"http://tftp3.cc.lan:6970/SEPBBB.cnf.xml"}));
    EXPECT_EQ(rootChildren(),
              (Strings{"homeYeltNodes", "HomeCluster", "ServiceProfile", "GlobalSettings", "DeviceConfig"}));
    EXPECT_EQ(cache.getCachedDeviceXml().fileName, "SEPBBB.cnf.xml");

    cache.setCachedServiceProfileXml(profile(kProfileText, true));
    EXPECT_TRUE(Kelvo90HomeYeltCache().getCachedServiceProfileXml().isDefaultServiceProfile);

    // A current node without a version: empty version, URLs still there.
    draxel::CacheObject root = DraxelUnified::createRootCacheObject();
    draxel::CacheObject nodes("homeYeltNodes");
    draxel::CacheObject current("currentHomeYeltNode");
    current.setObjectData("https://cucm1.cc.lan:8443/corvix-yelt/user/alice");
    (void)nodes.addChildObject(current);
    draxel::CacheObject node("homeYeltNode");
    node.setObjectData("https://cucm2.cc.lan:8443/corvix-yelt/user/alice");
    (void)nodes.addChildObject(node);
    (void)root.addChildObject(nodes);
    // Written past the cache object above, which still holds the earlier values. The next line
    // therefore reads through a new object.
    ASSERT_EQ(draxel::CacheManager().writeToFile(root, Kelvo90HomeYeltCache::cachePath()), 0u);
    const YeltInformation info = Kelvo90HomeYeltCache().getCachedYeltInformation();
    EXPECT_EQ(info.kelvoVersion, "");
    EXPECT_EQ(info.currentHomeYeltUrl, "https://cucm1.cc.lan:8443/corvix-yelt/user/alice");
    EXPECT_EQ(info.homeYeltNodes, Strings{"https://cucm2.cc.lan:8443/corvix-yelt/user/alice"});
}

// Numbers are read as far as their digits go, and a part without a usable number counts as 0
// instead of being an error.
TEST(VersionParserTest, ReadsMajorAndMinorOfDottedTexts) {
    struct Row {
        const char* text;
        int major;
        int minor;
    };
    // "12abc.7" gives 12 and 7, since the letters end the number but not the search for the dot.
    // When the major part is unusable the minor is 0 too: ".5", "x.1" and the too large
    // "99999999999.1" all give 0 and 0. A sign is accepted, so "-3.4" gives -3 and 4.
    for (const Row& row :
         {Row{"10.5.2", 10, 5}, Row{"10", 10, 0}, Row{"x.1", 0, 0}, Row{"", 0, 0}, Row{"1.x", 1, 0}, Row{"-3.4", -3, 4},
          Row{"12abc.7", 12, 7}, Row{"99999999999.1", 0, 0}, Row{".5", 0, 0}, Row{"1.", 1, 0}}) {
        const VersionParser parser(row.text);
        EXPECT_EQ(parser.getMajorVersion(), row.major) << row.text;
        EXPECT_EQ(parser.getMinorVersion(), row.minor) << row.text;
    }
}

// The adapter over the real cache.
class CacheDataTest : public HomeYeltCacheTest {
protected:
    // Shared with the adapter, so a test can put values straight into the cache and look at them
    // behind the adapter's back. It has to be declared before data, which is initialised from it.
    std::shared_ptr<Kelvo90HomeYeltCache> cache = std::make_shared<Kelvo90HomeYeltCache>();
    CacheData data{cache};

    // Drops the return value, so a server list that is missing simply compares as an empty one.
    static Strings list(const KelvoUserConfiguration& configuration, ServerType::Type type) {
        Strings out;
        (void)configuration.getServerList(type, out);
        return out;
    }
};

TEST_F(CacheDataTest, AVersionWithoutAHomeUrlGivesAConfigurationButNoCache) {
    YeltInformation info;
    info.kelvoVersion = "12.5";
    cache->setCachedYeltInformation(info);
    cache->setCachedServiceProfileXml(profile(kProfileText, false));
    std::shared_ptr<KelvoUserConfiguration> config;
    // The answer is false because there is no home URL, yet the configuration is created and
    // carries the version. Callers can't take false to mean that the pointer is still null.
    EXPECT_FALSE(data.readCacheInformation(config));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->getKelvoVersion(), "12.5");
    EXPECT_FALSE(config->hasServers(ServerType::HOME_YELT_NODES));
    EXPECT_FALSE(data.isYeltCacheAvailable(config));
    // File availability is judged apart from the home URL: the cached service profile is enough.
    EXPECT_TRUE(data.isConfigurationFileCacheAvailable(config));
}

TEST_F(CacheDataTest, ADefaultProfileOnlyCacheIsAvailableAndNodesGainTheCurrentUrl) {
    cache->setCachedYeltInformation(yelt());
    cache->setCachedServiceProfileXml(profile(kProfileText, true));
    std::shared_ptr<KelvoUserConfiguration> config;
    ASSERT_TRUE(data.readCacheInformation(config));
    // The flag stored with the profile decides the type it is read back as, so exactly one of the
    // two profile types is present.
    EXPECT_TRUE(config->hasConfiguration(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML));
    EXPECT_FALSE(config->hasConfiguration(ConfigurationType::SERVICE_PROFILE_XML));
    EXPECT_FALSE(config->hasConfiguration(ConfigurationType::DEVICE_XML));
    EXPECT_TRUE(data.isConfigurationFileCacheAvailable(config));
    EXPECT_TRUE(data.isConfigurationFileLocationAvailable(config));
    // The current URL isn't among the cached nodes and is added behind them, which puts cucm2
    // before cucm1. The host list below follows the same order.
    EXPECT_EQ(list(*config, ServerType::HOME_YELT_NODES),
              (Strings{"https://cucm2.cc.lan:8443/corvix-yelt/user/alice",
                       "https://cucm1.cc.lan:8443/corvix-yelt/user/alice"}));
    EXPECT_EQ(list(*config, ServerType::YELT_SERVERS), (Strings{"cucm2.cc.lan", "cucm1.cc.lan"}));
    EXPECT_EQ(list(*config, ServerType::TFTP_SERVERS), Strings{"tftp1.cc.lan"});
    EXPECT_EQ(config->getCurrentHomeYeltUrl(), yelt().currentHomeYeltUrl);
}

TEST_F(CacheDataTest, AWriteWithoutGlobalSettingsKeepsThemAndTheTftpListOrdersGlobalProfileDevice) {
    // Put into the cache before the write. The configuration written below has no global settings,
    // and the write must leave these alone instead of emptying them.
    cache->setCachedGlobalSettingsXml(
        file(kGlobalText, "global-settings.xml", {"https://tftp9.cc.lan:6972/global-settings.xml"}));
    auto written = std::make_shared<KelvoUserConfiguration>("11.5");
    written->setCurrentHomeYeltUrl(yelt().currentHomeYeltUrl);
    written->addServerList(ServerType::HOME_YELT_NODES, yelt().homeYeltNodes);
    XmlConfiguration device;
    device << file(kDeviceText, "SEPAAA.cnf.xml", {"http://tftp1.cc.lan:6970/SEPAAA.cnf.xml"});
    written->addXmlConfiguration(ConfigurationType::DEVICE_XML, device);
    XmlConfiguration sp;
    sp << file(kProfileText, "sp.cnf.xml", {"http://tftp2.cc.lan:6970/sp.cnf.xml"});
    written->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, sp);
    // The short device configuration is handed over with the rest but must not come back from the
    // cache; the full device text is the one that is kept.
    XmlConfiguration shortDevice;
    shortDevice << file("<device><encrConfig>true</encrConfig></device>", "SEPAAA.cnf.xml", {"http://x/SEPAAA"});
    written->addXmlConfiguration(ConfigurationType::SHORT_DEVICE_XML, shortDevice);
    ASSERT_TRUE(data.writeCacheInformation(written));
    EXPECT_FALSE(data.writeCacheInformation(nullptr));

    std::shared_ptr<KelvoUserConfiguration> config;
    // A second adapter over a new cache object, so the values are read from the file and not from
    // the writer's memory.
    CacheData reader(std::make_shared<Kelvo90HomeYeltCache>());
    ASSERT_TRUE(reader.readCacheInformation(config));
    XmlConfiguration global;
    ASSERT_TRUE(config->getConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML, global));
    EXPECT_EQ(text(global.xml), kGlobalText);
    EXPECT_FALSE(config->hasConfiguration(ConfigurationType::SHORT_DEVICE_XML));
    // The order is that of the sections, not of the calls: the device was added before the
    // profile, but its host tftp1 comes last.
    EXPECT_EQ(list(*config, ServerType::TFTP_SERVERS), (Strings{"tftp9.cc.lan", "tftp2.cc.lan", "tftp1.cc.lan"}));
    EXPECT_FALSE(cache->getCachedServiceProfileXml().isDefaultServiceProfile);
}

// Hosts read back from the cache are whole hosts: an IPv6 literal is kept
// whole (without its brackets, as a fetch stores it), beside IPv4 addresses
// and names.
TEST_F(CacheDataTest, CachedIpv6UrlsGiveWholeHostsInTheServerLists) {
    YeltInformation info;
    info.kelvoVersion = "11.5";
    info.currentHomeYeltUrl = "https://[fd00::20]:8443/corvix-yelt/user/alice";
    // An IPv6 literal has colons of its own, so cutting the host at the first colon would leave
    // "[fd00". The port starts only behind the closing bracket.
    info.homeYeltNodes = {"https://[fd00:abcd::9]:8443/corvix-yelt/user/alice",
                          "https://10.0.0.7:8443/corvix-yelt/user/alice"};
    cache->setCachedYeltInformation(info);
    cache->setCachedDeviceXml(file(kDeviceText, "SEPAAA.cnf.xml",
                                   {"http://[fd00::21]:6970/SEPAAA.cnf.xml", "http://10.0.0.8:6970/SEPAAA.cnf.xml"}));
    ServiceProfileConfigurationFile sp;
    static_cast<XmlConfigurationFile&>(sp) = file(
        kProfileText, "sp.cnf.xml", {"https://[fd00::22]:6972/sp.cnf.xml", "https://tftp1.cc.lan:6972/sp.cnf.xml"});
    cache->setCachedServiceProfileXml(sp);
    std::shared_ptr<KelvoUserConfiguration> config;
    ASSERT_TRUE(data.readCacheInformation(config));
    EXPECT_EQ(list(*config, ServerType::YELT_SERVERS), (Strings{"fd00:abcd::9", "10.0.0.7", "fd00::20"}));
    // The profile's two hosts come first and then the device's two, each pair in the order of its
    // URLs.
    EXPECT_EQ(list(*config, ServerType::TFTP_SERVERS), (Strings{"fd00::22", "tftp1.cc.lan", "fd00::21", "10.0.0.8"}));
    XmlConfiguration device;
    ASSERT_TRUE(config->getConfiguration(ConfigurationType::DEVICE_XML, device));
    // The hosts aren't stored in the file object put into the cache. They are worked out from its
    // URLs when the configuration is read.
    EXPECT_EQ(device.hosts, (Strings{"fd00::21", "10.0.0.8"}));
}

TEST_F(CacheDataTest, AfterAClearNothingIsCreatedAndTheHomeClusterFileStays) {
    fill(*cache);
    // Narrower than clear() on the cache itself, which deletes the file: this one empties the
    // other sections but keeps the home cluster file.
    data.clearCacheInformation();
    std::shared_ptr<KelvoUserConfiguration> config;
    EXPECT_FALSE(data.readCacheInformation(config));
    // With neither a version nor a URL in the cache, no configuration is created, unlike in the
    // test with a version alone.
    EXPECT_FALSE(config);
    Kelvo90HomeYeltCache reread;
    EXPECT_EQ(text(reread.getCachedHomeClusterXml().xml), kClusterText);
    EXPECT_TRUE(reread.getCachedDeviceXml().xml.empty());
    EXPECT_TRUE(reread.getCachedServiceProfileXml().xml.empty());
    EXPECT_TRUE(reread.getCachedGlobalSettingsXml().xml.empty());
    EXPECT_EQ(reread.getCachedYeltInformation().kelvoVersion, "");
}

TEST_F(CacheDataTest, ReadsIntoAnExistingConfigurationAddWithoutDuplicates) {
    fill(*cache);
    // Starts with another version than the cached 11.5. The check for 10.5 further down shows that
    // a version already set is kept.
    auto config = std::make_shared<KelvoUserConfiguration>("10.5");
    config->addServerList(ServerType::YELT_SERVERS, {"cucm1.cc.lan"});
    config->addServerList(ServerType::TFTP_SERVERS, {"tftp2.cc.lan"});
    XmlConfiguration oldDevice;
    oldDevice << file("<device>old</device>", "OLD.cnf.xml", {});
    config->addXmlConfiguration(ConfigurationType::DEVICE_XML, oldDevice);
    // A second pointer to the same object, so the test notices if the read swaps in a new
    // configuration instead of filling this one.
    auto same = config;
    ASSERT_TRUE(data.readCacheInformation(config));
    EXPECT_EQ(config, same) << "the existing configuration is used";
    EXPECT_EQ(config->getKelvoVersion(), "10.5");
    XmlConfiguration device;
    ASSERT_TRUE(config->getConfiguration(ConfigurationType::DEVICE_XML, device));
    // Configuration files behave differently from the server lists: the cached device replaces the
    // old one, while servers are added to those already there.
    EXPECT_EQ(text(device.xml), kDeviceText);
    EXPECT_EQ(device.fileName, "SEPAAA.cnf.xml");
    // cucm1 was there before and keeps its first place, and only cucm2 is appended, although the
    // cache would list cucm2 first.
    EXPECT_EQ(list(*config, ServerType::YELT_SERVERS), (Strings{"cucm1.cc.lan", "cucm2.cc.lan"}));
    EXPECT_EQ(list(*config, ServerType::TFTP_SERVERS), (Strings{"tftp2.cc.lan", "tftp1.cc.lan"}));
}

TEST_F(CacheDataTest, NullConfigurationsAndAMissingCallbackAnswerFalse) {
    const std::shared_ptr<KelvoUserConfiguration> none;
    EXPECT_FALSE(data.isYeltCacheAvailable(none));
    EXPECT_FALSE(data.isConfigurationFileLocationAvailable(none));
    EXPECT_FALSE(data.isConfigurationFileCacheAvailable(none));
    EXPECT_FALSE(data.isCacheAvailable(none));
    // An adapter without a cache must answer false to reads and writes, and its clear must simply
    // return.
    CacheData without(nullptr);
    std::shared_ptr<KelvoUserConfiguration> config;
    EXPECT_FALSE(without.readCacheInformation(config));
    EXPECT_FALSE(without.writeCacheInformation(std::make_shared<KelvoUserConfiguration>("11.5")));
    without.clearCacheInformation();
}

// One thread writes and the other clears through the same adapter. Each write has to succeed
// whichever way the two interleave, so a clear may fall between writes but not into the middle of
// one.
TEST_F(CacheDataTest, AClearDuringAWriteIsSerialisedWithIt) {
    auto written = std::make_shared<KelvoUserConfiguration>("11.5");
    written->setCurrentHomeYeltUrl(yelt().currentHomeYeltUrl);
    XmlConfiguration sp;
    sp << file(kProfileText, "sp.cnf.xml", {"http://tftp2.cc.lan:6970/sp.cnf.xml"});
    written->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, sp);
    constexpr int kRounds = 20;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(data.writeCacheInformation(written));
    });
    std::thread clearer([&] {
        for (int i = 0; i < kRounds; ++i) data.clearCacheInformation();
    });
    writer.join();
    clearer.join();
    // The last of the 40 racing calls may have been a clear or a write. One more write after both
    // joins makes the final state certain, so the new cache object below must find a
    // configuration.
    ASSERT_TRUE(data.writeCacheInformation(written));
    std::shared_ptr<KelvoUserConfiguration> config;
    EXPECT_TRUE(CacheData(std::make_shared<Kelvo90HomeYeltCache>()).readCacheInformation(config));
}

}  // namespace
