/*
 * Exercises the on-disk discovery cache through the real file system. A DiscoveryCacheData goes
 * through saveCache into the encrypted service-location.dat, and readCache turns that file, or a
 * plain service-location.xml that it migrates, back into a struct. The first fixture prepares the
 * encryption keys and the configuration directory; its tests check the exact bytes, escaping,
 * damaged input, clearing and updating. The later tests cover observer calls in DiscoverySession
 * and the cache managers, where writeToCache changes the disk only and questions are answered from
 * a snapshot that readCacheData has to refresh first.
 */
#include "locationdiscovery/ServiceLocationCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

#include "CategoryFileCli.h"
#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "locationdiscovery/DiscoveryCacheManager.h"
#include "locationdiscovery/DiscoverySession.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace DraxelUnified;
using draxel::CacheService;
using draxel::DiscoveryCacheData;
using draxel::ServiceLocationCache;
using draxel::storage::EncryptFileUtils;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;

// Both paths are computed on each call, so they follow whatever configuration directory FileUtils
// reports at that moment.
std::string plainPath() { return FileUtils::getConfigDirectory() + "/service-location.xml"; }
std::string encryptedPath() { return FileUtils::getConfigDirectory() + "/service-location.dat"; }
// F_OK asks only whether the path is there, not whether it can be read, so a mode 0000 file or a
// directory also counts as existing.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The cache file decrypted by the openssl CLI.
std::string decryptWithOpenssl(const std::string& path) {
    // Decrypting with a separate tool checks the file format itself; a round trip through the same
    // library could hide an error made alike in both directions.
    return zarviktest::decryptConfigurationFileWithOpenssl(path);
}

// The constructor takes port, address, name, scope and protocol in that order. For example,
// connection("cm2", 443) is the entry written as address cm2, port 443, name _morvane-yelt, scope
// INTERNAL and protocol _tcp.
ConnectionInformation connection(const std::string& host, unsigned port = 8443) {
    return ConnectionInformation(port, host, "_morvane-yelt", "INTERNAL", "_tcp");
}

// Only serviceInformation is filled in. The flags keep their CacheService defaults, so a test that
// needs one sets it on the returned copy, as fixture() does with primaryAuthentication.
CacheService serviceEntry(ServiceRecord::Type type, std::vector<ConnectionInformation> connections) {
    CacheService entry;
    entry.serviceInformation = ServiceInformation(type, connections);
    return entry;
}

// The order of the two services matters: the byte-exact test expects the verdict block before the
// CORVIX block, and the update test uses services[1] as its already known entry. Each call builds
// a new value, so a test can compare against a second fixture() that the code under test has not
// touched.
DiscoveryCacheData fixture() {
    DiscoveryCacheData data;
    data.servicesDomain = "example.com";
    data.voiceServicesDomain = "voice.example.com";
    // The two-argument constructor makes a verdict entry from the isNubraCustomer flag and the
    // server address; it carries no connection list, unlike the entries from serviceEntry.
    CacheService verdict(true, "https://cas.example");
    verdict.supportsNubraSso = true;
    verdict.zuqEndpoint = "https://zuq.example/id";
    data.services.push_back(verdict);
    auto yelt = serviceEntry(ServiceRecord::CORVIX, {connection("cm1"), connection("cm2", 443)});
    yelt.primaryAuthentication = true;
    data.services.push_back(yelt);
    return data;
}

class ServiceLocationCacheTest : public ::testing::Test {
protected:
    // Both steps come before any save: saveCache writes an encrypted file, and the tests also
    // write plain files straight into the configuration directory, which therefore has to exist.
    void SetUp() override {
        EncryptFileUtils::initializeEncryptKeyManager("discovery-test");
        FileUtils::createDirectoryStructure(FileUtils::getConfigDirectory());
    }
};

TEST_F(ServiceLocationCacheTest, FileIsByteExactAndEncryptedUnderTheConfigurationCategory) {
    ServiceLocationCache cache;
    ASSERT_TRUE(cache.saveCache(fixture()));
    // This literal pins the format to the byte, including the tabs and the missing newline after
    // the closing root tag. A set flag is an empty element, and services and connections keep
    // their list order. A change in whitespace or element order fails here even if readCache would
    // still accept the result.
    const std::string expected =
        "<?xml version=\"1.0\"?>\n<UCServices>\n<ServicesDomain>example.com</ServicesDomain>\n"
        "<VoiceServicesDomain>voice.example.com</VoiceServicesDomain>\n"
        "<UCService>\n\t<type>Nubra_CAS</type>\n\t<isNubraCustomer></isNubraCustomer>\n"
        "\t<supportsNubraSso></supportsNubraSso>\n\t<nubraServerAddress>https://cas.example</nubraServerAddress>\n"
        "\t<zuqEndpoint>https://zuq.example/id</zuqEndpoint>\n</UCService>\n"
        "<UCService>\n\t<type>CORVIX</type>\n\t<primaryAuthentication></primaryAuthentication>\n"
        "\t<connectionInformation>\n\t\t<name>_morvane-yelt</name>\n\t\t<scope>INTERNAL</scope>\n"
        "\t\t<address>cm1</address>\n\t\t<protocol>_tcp</protocol>\n\t\t<port>8443</port>\n"
        "\t</connectionInformation>\n"
        "\t<connectionInformation>\n\t\t<name>_morvane-yelt</name>\n\t\t<scope>INTERNAL</scope>\n"
        "\t\t<address>cm2</address>\n\t\t<protocol>_tcp</protocol>\n\t\t<port>443</port>\n"
        "\t</connectionInformation>\n</UCService>\n</UCServices>";
    // A save must not leave a readable copy beside the encrypted file.
    EXPECT_FALSE(exists(plainPath()));
    ASSERT_TRUE(exists(encryptedPath()));
    const std::string decrypted = decryptWithOpenssl(encryptedPath());
    EXPECT_EQ(decrypted, expected);
    zarviktest::writeFile(FileUtils::getConfigDirectory() + "/decrypted.xml", decrypted);
    // Starts at -1 so that a command which never reports an exit status cannot pass for a success.
    // xmllint then acts as an independent parser, and 0 means the text is well-formed.
    int status = -1;
    zarviktest::commandOutput("xmllint --noout '" + FileUtils::getConfigDirectory() + "/decrypted.xml' 2>&1", &status);
    EXPECT_EQ(status, 0);

    DiscoveryCacheData back;
    ASSERT_TRUE(cache.readCache(back));
    EXPECT_EQ(back.servicesDomain, "example.com");
    EXPECT_EQ(back.voiceServicesDomain, "voice.example.com");
    // Compared both ways round, so an entry present in just one list is caught even if the
    // comparison only walks its first argument.
    EXPECT_TRUE(cache.compareCacheServiceLists(back.services, fixture().services));
    EXPECT_TRUE(cache.compareCacheServiceLists(fixture().services, back.services));
    ASSERT_EQ(back.services.size(), 2u);
    // Checked by value as well, because a field that the list comparison happened to leave out
    // would otherwise go unnoticed. The flag that has no element in the file must read back as
    // false.
    EXPECT_EQ(back.services[0].zuqEndpoint, "https://zuq.example/id");
    EXPECT_FALSE(back.services[0].allowEmbeddedSafari);
}

TEST_F(ServiceLocationCacheTest, HostileValuesRoundTripAndUnnamedKindsWriteNothing) {
    DiscoveryCacheData data;
    data.servicesDomain = "a&b<c>.example";
    data.voiceServicesDomain = "\"quoted'\"";
    CacheService verdict(false, "https://cas/?a=1&b=<2>");
    // Written without escaping, this text would close its own element early and add an
    // isNubraCustomer element, turning the false verdict into true. That is why the flag is
    // checked separately after the read.
    verdict.zuqEndpoint = "]]></zuqEndpoint><isNubraCustomer/>";
    data.services.push_back(verdict);
    data.services.push_back(serviceEntry(
        ServiceRecord::LORVIK, {ConnectionInformation(5222, "h&<o>st", "_lorviklogin", "sc\"ope'", "p</protocol>")}));
    // The value 9 stands for a type that has no name to write. Its XML is the empty string, so
    // three entries go in and two come back, and ghost is dropped rather than stored under a wrong
    // type.
    data.services.push_back(serviceEntry(static_cast<ServiceRecord::Type>(9), {connection("ghost")}));
    ServiceLocationCache cache;
    ASSERT_TRUE(cache.saveCache(data));
    DiscoveryCacheData back;
    ASSERT_TRUE(cache.readCache(back));
    EXPECT_EQ(back.servicesDomain, data.servicesDomain);
    EXPECT_EQ(back.voiceServicesDomain, data.voiceServicesDomain);
    ASSERT_EQ(back.services.size(), 2u);  // the unnamed kind left no block
    EXPECT_EQ(back.services[0], data.services[0]);
    EXPECT_FALSE(back.services[0].isNubraCustomer);
    EXPECT_EQ(back.services[1], data.services[1]);
    EXPECT_EQ(ServiceLocationCache::getCacheServiceXmlFormat(data.services[2]), "");

    // Without services readCache returns false but still fills in both domains, so a caller must
    // not take false to mean that nothing was read. The struct is reused from the read above,
    // which shows that the old domains are replaced.
    DiscoveryCacheData empty;
    empty.servicesDomain = "only.example";
    empty.voiceServicesDomain = "voice.only.example";
    ASSERT_TRUE(cache.saveCache(empty));
    EXPECT_FALSE(cache.readCache(back));
    EXPECT_EQ(back.servicesDomain, "only.example");
    EXPECT_EQ(back.voiceServicesDomain, "voice.only.example");
    std::string d1, d2;
    // The services domain comes out first and the voice services domain second. Both are plain
    // strings, so swapping them would compile without complaint; the different values catch it.
    cache.getDomains(d1, d2);
    EXPECT_EQ(d1, "only.example");
    EXPECT_EQ(d2, "voice.only.example");
}

TEST_F(ServiceLocationCacheTest, PlainLegacyFileMigratesRootRuleAndDamage) {
    const struct {
        // Each row holds the file text, the expected result of readCache and a message that must
        // be logged, with nullptr meaning that no message is checked. UCServicesList is accepted
        // as a root and the unknown element in it is ignored, while a UCService root is refused.
        // ServicesDomain is reported before VoiceServicesDomain when both are missing, as the row
        // with the bare root shows.
        std::string text;
        bool read;
        const char* logged;
    } cases[] = {
        {"<UCServicesList><ServicesDomain>a</ServicesDomain><VoiceServicesDomain>b</VoiceServicesDomain>"
         "<UCService><type>EDGE</type></UCService><other/></UCServicesList>",
         true, nullptr},
        {"<UCService><ServicesDomain>a</ServicesDomain><VoiceServicesDomain>b</VoiceServicesDomain>"
         "<UCService><type>EDGE</type></UCService></UCService>",
         false, "Malformed cached xml with multiple root nodes"},
        {"<UCServices><ServicesDomain>a</ServicesDomain></UCServices>", false, "VoiceServicesDomain is not set"},
        {"<UCServices/>", false, "ServicesDomain is not set"},
        {"<UCServices><ServicesDomain>a", false, "Empty XML file"},
        {std::string("\x01\x02\xff", 3), false, "Empty XML file"},
    };
    ServiceLocationCache cache;
    // The encrypted file is removed at the start of each round so that readCache has only this
    // row's plain text to work from, not a file left by the migration of the row before.
    for (const auto& c : cases) {
        ::unlink(encryptedPath().c_str());
        zarviktest::writeFile(plainPath(), c.text);
        // A new capture for each row keeps a message logged by one row from satisfying the check
        // of another.
        draxellogger::LogCapture capture;
        DiscoveryCacheData data;
        EXPECT_EQ(cache.readCache(data), c.read) << c.text;
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.contains(c.logged)) << c.text;
        }
        // This holds for the rows that fail to parse too: the plain file goes away whether or not
        // its content was usable.
        EXPECT_FALSE(exists(plainPath())) << "the plain file is migrated";
    }
    // The first case again, now from its encrypted twin: the port and type read back.
    ::unlink(encryptedPath().c_str());
    // Neither bad field makes the read fail. The port x1 has no leading digits and becomes 0, and
    // the unknown type MYSTERY becomes 9, so damage costs the one field and not the service or the
    // whole cache.
    zarviktest::writeFile(plainPath(),
                          "<UCServices><ServicesDomain>a</ServicesDomain><VoiceServicesDomain>b</VoiceServicesDomain>"
                          "<UCService><type>EDGE</type><connectionInformation><name>_pontra-edge</name>"
                          "<port>x1</port></connectionInformation></UCService>"
                          "<UCService><type>MYSTERY</type></UCService></UCServices>");
    DiscoveryCacheData data;
    ASSERT_TRUE(cache.readCache(data));
    ASSERT_TRUE(cache.readCache(data));  // second read from the encrypted twin
    // The same struct went through both reads, so 2 rather than 4 also shows that a read replaces
    // the service list and does not append to it.
    ASSERT_EQ(data.services.size(), 2u);
    EXPECT_EQ(data.services[0].serviceInformation.getServiceRecordType(), ServiceRecord::EDGE);
    EXPECT_EQ(data.services[0].serviceInformation.getConnectionInformation().at(0).getPort(), 0u);
    // This is the same value that saving skips in the round-trip test above: an unknown type
    // survives a read but would not be written again.
    EXPECT_EQ(data.services[1].serviceInformation.getServiceRecordType(), static_cast<ServiceRecord::Type>(9));
}

// A cache file that cannot be read as a file is a miss with one warning, also
// for a process running as root (a directory is never a readable file).
TEST_F(ServiceLocationCacheTest, AnUnreadableCacheFileIsAMissWithOneWarning) {
    ServiceLocationCache cache;
    ASSERT_TRUE(cache.saveCache(fixture()));
    const struct {
        const char* what;
        bool rootCanRead;
    } cases[] = {{"a directory", false}, {"mode 0000", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Permission bits do not stop root from reading, so under root the mode 0000 row would
        // find a normal, readable cache and prove nothing.
        if (c.rootCanRead && ::geteuid() == 0) continue;
        // Saved again for each row, because the previous round ends by unlinking the file and both
        // branches below need one to remove or to change.
        ASSERT_TRUE(cache.saveCache(fixture()));
        if (std::string(c.what) == "a directory") {
            // The file has to go first, since mkdir fails on a path that already exists.
            ASSERT_EQ(::unlink(encryptedPath().c_str()), 0);
            ASSERT_EQ(::mkdir(encryptedPath().c_str(), 0700), 0);
        } else {
            ASSERT_EQ(::chmod(encryptedPath().c_str(), 0), 0);
        }
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        DiscoveryCacheData data;
        EXPECT_FALSE(cache.readCache(data));
        EXPECT_TRUE(data.services.empty());
        std::string domain, voiceDomain;
        cache.getDomains(domain, voiceDomain);
        EXPECT_TRUE(domain.empty() && voiceDomain.empty());
        // The two attempts being counted are readCache and getDomains, each of which goes to the
        // file itself. Every comparison in the loop adds 0 or 1.
        std::size_t warnings = 0, errors = 0;
        for (const auto& record : capture.records()) {
            warnings += record.level == draxellogger::Level::Warning;
            errors += record.level == draxellogger::Level::Error;
        }
        EXPECT_EQ(warnings, 2u) << "one per read";
        EXPECT_EQ(errors, 0u);
        EXPECT_TRUE(capture.contains("The cache file " + encryptedPath() + " cannot be read"));
        // The next save puts a file in its place (a directory is kept aside) and reads back.
        ASSERT_TRUE(cache.saveCache(fixture()));
        EXPECT_TRUE(cache.readCache(data));
        EXPECT_EQ(data.servicesDomain, "example.com");
        if (std::string(c.what) == "a directory") {
            // Checking for a directory, not just for a path, shows that the obstacle itself was
            // moved to the new name and not deleted or copied as a file.
            EXPECT_TRUE(FileUtils::isDirectory(FileUtils::getConfigDirectory() + "/service-location-unreadable.bak"));
        }
        ::unlink(encryptedPath().c_str());
    }
}

// Blanks, including tabs and newlines, are skipped, then digits are taken up to the first other
// character: "\n\t 443 " gives 443 and "8443x" gives 8443. Text without leading digits, a minus
// sign or a number too large for the type gives 0; 99999999999 does not fit in 32 bits and must
// not wrap round to some other port. In each case the read itself still succeeds.
TEST_F(ServiceLocationCacheTest, APortIsReadAsADecimalNumberAfterLeadingBlanks) {
    const struct {
        const char* text;
        unsigned port;
    } cases[] = {{"5060", 5060}, {" 5060", 5060}, {"\n\t 443 ", 443}, {"8443x", 8443},
                 {"x1", 0},      {"-1", 0},       {"99999999999", 0}, {"", 0}};
    ServiceLocationCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ::unlink(encryptedPath().c_str());
        // The text is written by hand as a plain file because saveCache starts from a numeric port
        // and could not produce values such as x1.
        zarviktest::writeFile(plainPath(),
                              std::string("<UCServices><ServicesDomain>a</ServicesDomain><VoiceServicesDomain>b"
                                          "</VoiceServicesDomain><UCService><type>EDGE</type><connectionInformation>"
                                          "<name>_pontra-edge</name><port>") +
                                  c.text + "</port></connectionInformation></UCService></UCServices>");
        DiscoveryCacheData data;
        ASSERT_TRUE(cache.readCache(data));
        ASSERT_EQ(data.services.size(), 1u);
        EXPECT_EQ(data.services[0].serviceInformation.getConnectionInformation().at(0).getPort(), c.port);
    }
}

TEST_F(ServiceLocationCacheTest, ClearRemovesTheCacheAndTheLegacyPlainFile) {
    ServiceLocationCache cache;
    ASSERT_TRUE(cache.saveCache(fixture()));
    // Written after the save so that both files exist at the same time and one clearCache call has
    // to remove the two of them.
    zarviktest::writeFile(plainPath(), "<UCServices/>");
    EXPECT_TRUE(cache.clearCache());
    EXPECT_FALSE(exists(encryptedPath()));
    EXPECT_FALSE(exists(plainPath()));
    // Nothing is left to remove by now, and that still counts as success, so clearing twice is
    // harmless to the caller.
    EXPECT_TRUE(cache.clearCache());
    DiscoveryCacheData data;
    EXPECT_FALSE(cache.readCache(data));
}

// A cache written during a write step (a discovery, a sign-in) is not on
// disk yet when a data reset clears it: it must not come back with the
// step's batch.
TEST_F(ServiceLocationCacheTest, ClearDropsACacheWrittenInAStepThatIsNotOnDiskYet) {
    ServiceLocationCache cache;
    auto& writer = draxel::CoalescedFileWriter::process();
    // Between beginStep and endStep the process-wide writer holds writes back, so saveCache below
    // returns true while the file is still only queued.
    writer.beginStep();
    ASSERT_TRUE(cache.saveCache(fixture()));
    // Guards the test itself: if the save had gone straight to disk, clearCache would merely
    // delete a file and the queue would not be tested.
    ASSERT_TRUE(draxel::hasPendingFileWrite(encryptedPath()));
    EXPECT_TRUE(cache.clearCache());
    // Ending the step and flushing push out whatever is still queued, so a write that clearCache
    // had failed to drop would appear as a file here.
    writer.endStep();
    writer.flushAll();
    EXPECT_FALSE(exists(encryptedPath()));
    DiscoveryCacheData data;
    EXPECT_FALSE(cache.readCache(data));
}

TEST_F(ServiceLocationCacheTest, UpdateAppendsOnlyNewEntries) {
    ServiceLocationCache cache;
    ASSERT_TRUE(cache.saveCache(fixture()));
    auto extra = serviceEntry(ServiceRecord::EDGE, {ConnectionInformation(443, "edge", "_pontra-edge", "", "tcp")});
    // The first entry comes from a new fixture(), so it is recognised as known by its content and
    // not by identity. Two cached entries plus one new one make 3, with the new one last.
    ASSERT_TRUE(cache.updateCache({fixture().services[1], extra}));
    DiscoveryCacheData data;
    ASSERT_TRUE(cache.readCache(data));
    ASSERT_EQ(data.services.size(), 3u);
    EXPECT_EQ(data.services[2], extra);
    // The longer list contains everything in the shorter one, yet the two must not compare as
    // equal.
    EXPECT_FALSE(cache.compareCacheServiceLists(data.services, fixture().services));
}

// ---- discovery session and cache manager ----

struct CountingObserver : DiscoverySessionObserver {
    int resets = 0;
    void onSessionReset() override { ++resets; }
};

// One observer is registered twice, so each reset raises its count by 2, giving 2 and then 4. The
// only shared_ptr this test holds to the dead one ends with its block, before the first reset.
TEST(DiscoverySession, ResetSkipsDeadObserversAndCallsDuplicatesTwice) {
    DiscoverySession session(nullptr);
    EXPECT_EQ(session.getSingleSignOnAuthenticationInfoStoreImpl(), nullptr);
    auto kept = std::make_shared<CountingObserver>();
    session.registerObserver(kept);
    session.registerObserver(kept);
    {
        auto dead = std::make_shared<CountingObserver>();
        session.registerObserver(dead);
    }
    // An observer that registers another from its call does not deadlock.
    struct Registering : DiscoverySessionObserver {
        // Has to be set before the first reset, because onSessionReset uses the pointer without a
        // check.
        DiscoverySession* session;
        std::shared_ptr<CountingObserver> added = std::make_shared<CountingObserver>();
        void onSessionReset() override { session->registerObserver(added); }
    };
    auto registering = std::make_shared<Registering>();
    registering->session = &session;
    session.registerObserver(registering);
    session.resetSession();
    EXPECT_EQ(kept->resets, 2);
    // An observer added during a reset is not called until the next one, hence 0 here and 1 after
    // the second reset. That second reset registers it once more, which again takes effect only
    // later.
    EXPECT_EQ(registering->added->resets, 0);
    session.resetSession();
    EXPECT_EQ(kept->resets, 4);
    EXPECT_EQ(registering->added->resets, 1);
}

class DiscoveryCacheManagerTest : public ServiceLocationCacheTest {
protected:
    void SetUp() override {
        // The override replaces the base version, so it must be called by hand; without it the
        // keys and the configuration directory would not be prepared.
        ServiceLocationCacheTest::SetUp();
        FileUtils::setResourcesDirectory(resources_.path());
        // The map links a network service to an id. CORVIX_MORVANE_YELT corresponds to type CORVIX
        // with the name _morvane-yelt, which is why isServiceInCache(1000) is true once such a
        // service is cached.
        zarviktest::writeFile(resources_.path() + "/AuthenticatorMap.xml",
                              "<authenticators><authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>"
                              "<authenticator networkservice=\"LORVIK_LORVIKLOGIN\" id=\"1200\"/></authenticators>");
    }
    // The resources directory is static state, so it is set back here; otherwise later tests would
    // keep the path of this test's temporary directory.
    void TearDown() override { FileUtils::setResourcesDirectory(""); }
    zarviktest::TempDir resources_;
};

TEST_F(DiscoveryCacheManagerTest, CacheQuestionsAnswerFromTheSnapshot) {
    DiscoveryCacheManager manager;
    // Nothing has been read yet, so the snapshot has no voice domain. An empty question must not
    // count as a match for that empty value.
    EXPECT_FALSE(manager.containsVoiceServicesDomainData(""));
    const auto lorvik = ServiceInformation(
        ServiceRecord::LORVIK, {ConnectionInformation(5222, "presence", "_lorviklogin", "INTERNAL", "_tcp")});
    const auto yelt = ServiceInformation(ServiceRecord::CORVIX, {connection("cm1")});
    auto verdict = CasLookupResult::buildCasLookupResult(
        CasLookupResult::NOT_NUBRA_CUSTOMER, "https://cas.example/cas/FederatedSSO?org=example.com", false, true, "");
    manager.writeToCache("Example.com", "voice.example.com", {yelt, lorvik}, verdict);
    EXPECT_TRUE(manager.getCacheData().services.empty()) << "the snapshot changes only when read";
    manager.readCacheData();
    ASSERT_EQ(manager.getCacheData().services.size(), 3u);
    // The verdict stands ahead of the two services passed in. Only the scheme and host of the
    // queried URL are kept, so the path and the org parameter are cut off.
    EXPECT_EQ(manager.getCacheData().services[0].nubraServerAddress, "https://cas.example");

    EXPECT_TRUE(manager.containsVoiceServicesDomainData("VOICE.example.com"));
    EXPECT_FALSE(manager.containsVoiceServicesDomainData("other.example.com"));
    EXPECT_TRUE(manager.isServiceInCache(1000));
    EXPECT_TRUE(manager.isServiceInCache(1200));
    // The authenticator map has no entry for this id, so no cached service can answer to it.
    EXPECT_FALSE(manager.isServiceInCache(1001));

    auto excluded = std::make_shared<ServiceDiscoveryExcludedServicesManager>("lorvik");
    // The exclusion is written in lower case and still removes the LORVIK service, leaving one.
    // With no exclusions the answer is 2 and not 3, because the verdict entry is not a service.
    const auto result = manager.getServiceInformationFromCache(excluded);
    EXPECT_EQ(result.code, ServiceDiscoveryHandlerResultCode::SUCCESS);
    EXPECT_EQ(result.services, (std::vector<ServiceInformation>{yelt}));
    EXPECT_EQ(manager.getServiceInformationFromCache(nullptr).services.size(), 2u);

    // Verdicts: matched on the server without its scheme, case-blind.
    const struct {
        const char* domain;
        const char* server;
        CachedNubraResult::CachedNubraResultCode code;
    } lookups[] = {
        {"example.com", "http://CAS.example", CachedNubraResult::NOT_NUBRA_CUSTOMER},
        {"EXAMPLE.COM", "https://cas.example", CachedNubraResult::NOT_NUBRA_CUSTOMER},
        {"example.com", "cas.example", CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER},
        {"example.com", "https://other.example", CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER},
        {"other.com", "https://cas.example", CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN},
    };
    for (const auto& l : lookups) {
        const auto cached = manager.determineIsNubraCustomer(l.domain, l.server);
        EXPECT_EQ(cached.cachedCode, l.code) << l.domain << " " << l.server;
        if (l.code == CachedNubraResult::NOT_NUBRA_CUSTOMER) {
            EXPECT_TRUE(cached.result.allowEmbeddedSafari);
            // The URL is put together from the stored server and the domain as asked: EXAMPLE.COM
            // gives org=EXAMPLE.COM, and a question with http still gets the https address.
            EXPECT_EQ(cached.result.casUrlQueried, "https://cas.example/cas/FederatedSSO?org=" + std::string(l.domain));
        }
    }

    // A cache holding only the verdict: no voice services data, no services.
    manager.writeToCache("example.com", "voice.example.com", {}, verdict);
    manager.readCacheData();
    // The domain is the one just stored, so the false answer comes from the missing voice services
    // and not from the name.
    EXPECT_FALSE(manager.containsVoiceServicesDomainData("voice.example.com"));
    EXPECT_EQ(manager.getServiceInformationFromCache(excluded).code,
              ServiceDiscoveryHandlerResultCode::FAILED_NO_SRV_RECORDS_FOUND);

    // An unknown verdict writes the services only; no verdict at all then.
    manager.writeToCache("example.com", "voice.example.com", {yelt},
                         CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER));
    manager.readCacheData();
    // A count of 1 also shows that writeToCache replaces the earlier cache, since the verdict
    // stored before is gone.
    ASSERT_EQ(manager.getCacheData().services.size(), 1u);
    EXPECT_EQ(manager.determineIsNubraCustomer("example.com", "https://cas.example").cachedCode,
              CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND);
}

TEST_F(DiscoveryCacheManagerTest, SdkManagerDoesNothing) {
    // The ordinary manager first puts a usable cache on disk, so the empty answers below cannot be
    // explained by a missing file.
    DiscoveryCacheManager writer;
    writer.writeToCache("example.com", "voice.example.com",
                        {ServiceInformation(ServiceRecord::CORVIX, {connection("cm1")})});
    QueltoSDKDiscoveryCacheManager sdk;
    sdk.readCacheData();
    EXPECT_TRUE(sdk.getCacheData().services.empty());
    EXPECT_FALSE(sdk.containsVoiceServicesDomainData("voice.example.com"));
    EXPECT_FALSE(sdk.isServiceInCache(1000));
    unsigned id = 0;
    EXPECT_FALSE(sdk.populateAuthIdFromMap("_morvane-yelt", id));
    EXPECT_EQ(sdk.determineIsNubraCustomer("example.com", "x").cachedCode,
              CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND);
    EXPECT_EQ(sdk.getServiceInformationFromCache(nullptr), ServiceDiscoveryHandlerResult());
    EXPECT_TRUE(sdk.readFromServiceLocationCache().servicesDomain.empty());
    // If this write took effect, the stored domain would become other.com. Reading through
    // ServiceLocationCache goes past both managers and still finds example.com.
    sdk.writeToCache("other.com", "v", {});
    DiscoveryCacheData data;
    EXPECT_TRUE(ServiceLocationCache().readCache(data));
    EXPECT_EQ(data.servicesDomain, "example.com");
}

}  // namespace
