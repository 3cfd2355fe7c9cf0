// The provider wrapper and the retriever against the call-control site with
// the real discovery configuration and system service: what a retrieval
// reports, the operation mapping, the host fields, directory credentials
// that never reach a key map, the credentials saved back per result, the
// locator session, and cancelling.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "RetrievalFixture.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo-config/KelvoConfigQuery.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace retrievaltest;
using draxel::kelvo90::AuthenticationInformation;
using draxel::kelvo90::IdentifierInformation;
using draxel::kelvo90::KelvoConfigOperation;
using draxel::kelvo90::KelvoConfigResult;
using draxel::kelvo90::KelvoCredentials;
using draxel::kelvo90::KelvoXmlFileSet;
using DraxelUnified::HostPortPair;
using DraxelUnified::Kelvo90ConfigProviderResult;
using DraxelUnified::Kelvo90ConfigProviderResultCode;
using DraxelUnified::Kelvo90ProviderOperation;
using Code = Kelvo90ConfigProviderResultCode;

// Answers a fetch with SUCCESS and the host lists it is given.
class HostListQuery : public draxel::kelvo90::KelvoConfigQuery {
public:
    HostListQuery(Strings yelt, Strings tftp) : yelt_(std::move(yelt)), tftp_(std::move(tftp)) {}
    // Leaves the credentials and the file set as they came, so a case built on this query differs
    // from the next only in its host lists. The result is a success with both flags set, which the
    // wrapper is expected to report as SUCCESS_FROM_SERVER.
    KelvoConfigResult fetchXmlFileSet(KelvoCredentials&, KelvoXmlFileSet&, KelvoConfigOperation::Operation) override {
        KelvoConfigResult r;
        r.result = KelvoConfigResult::SUCCESS;
        r.yeltQueried = true;
        r.configFilesFetched = true;
        return r;
    }
    KelvoConfigResult::Result updateXmlFileSet(KelvoXmlFileSet&) override { return KelvoConfigResult::FAILED; }
    KelvoConfigResult::Result getTftpHosts(Strings& out) const override { return answer(tftp_, out); }
    KelvoConfigResult::Result getYeltHosts(Strings& out) const override { return answer(yelt_, out); }
    std::string getCorvixVersion() const override { return "12.5.1"; }
    unsigned int getHomeYeltMajorVersion() const override { return 12; }
    KelvoConfigResult::Result clearCache() override { return KelvoConfigResult::SUCCESS; }
    KelvoConfigResult::Result cancelAllRequests() override { return KelvoConfigResult::SUCCESS; }
    std::string getDeviceModel() override { return std::string(); }

private:
    // The output is overwritten even when the answer is FAILED, so a caller that passes a filled
    // list gets it back empty. An empty list counts as a failure: with no TFTP host getTftpHosts
    // returns FAILED, the word that ends the warning expected for that case.
    static KelvoConfigResult::Result answer(const Strings& hosts, Strings& out) {
        out = hosts;
        return hosts.empty() ? KelvoConfigResult::FAILED : KelvoConfigResult::SUCCESS;
    }
    Strings yelt_;
    Strings tftp_;
};

// A wrapper that answers a given code and marks the credentials as a query
// that sent them would (the retriever's own steps run for real).
class ScriptedWrapper : public DraxelUnified::Kelvo90ConfigProviderWrapper {
public:
    // The arguments are copied into asked and domain so that a test can check what the retriever
    // passed after the call has returned. The credentials are changed in place through the
    // reference, which is how the retriever learns what was sent or found; the operation is
    // ignored.
    Kelvo90ConfigProviderResult authenticate(const std::vector<DraxelUnified::KelvoServiceResourceRecord>& records,
                                             KelvoCredentials& credentials, const std::string& domainIn,
                                             Kelvo90ProviderOperation::Operation) override {
        asked = records;
        domain = domainIn;
        credentials.authentication.setVerifiedAuthenticator(verified);
        // An empty adoptedUser means that no name was found, and then the identifier and the user
        // name keep what the retriever put in them.
        if (!adoptedUser.empty()) {
            credentials.identifiers.setVerifiedIdentifier(IdentifierInformation::EMAIL);
            credentials.authentication.username = adoptedUser;
        }
        Kelvo90ConfigProviderResult result;
        result.code = code;
        return result;
    }
    void cancelAllKelvoRequests() override {}

    Code::Code code = Code::FAILED;
    // NONE stands for credentials that were not sent, so a test that wants a save or a session has
    // to set another type.
    AuthenticationInformation::AuthenticationType verified = AuthenticationInformation::NONE;
    std::string adoptedUser;
    std::vector<DraxelUnified::KelvoServiceResourceRecord> asked;
    std::string domain;
};

using RetrievalProviderTest = RetrievalTest;

}  // namespace

TEST_F(RetrievalProviderTest, AFetchReportsTheConfigurationAndAWrongOperationRunsAsUseCacheIfPossible) {
    const Kelvo90ConfigProviderResult fetched = retrieve(Kelvo90ProviderOperation::FETCH_ALL);
    // An assertion, because the maps checked below and the cache answer compared with them later
    // are meaningful only after a successful fetch.
    ASSERT_EQ(fetched.code, Code::SUCCESS_FROM_SERVER);
    const auto& map = fetched.configStoreMap;
    EXPECT_EQ(map.serviceProfileConfig.at(L"Voicemail/Primary/Address"), L"vm.cc.lan");
    EXPECT_EQ(map.deviceConfig.at(L"ringtone"), L"chime");
    EXPECT_EQ(map.homeCarePath, L"/care");
    // One Yelt host leaves the other two fields empty.
    EXPECT_EQ(map.yeltHost1, L"node2.cc.lan");
    EXPECT_EQ(map.yeltHost2, L"");
    EXPECT_EQ(map.yeltHost3, L"");
    EXPECT_EQ(map.tftpHost1, L"tftp.cc.lan");
    EXPECT_EQ(map.kelvoVersion, L"10.4.1");
    EXPECT_EQ(fetched.homeYeltMajorVersion, 10u);
    EXPECT_EQ(fetched.yeltHosts, Strings{kNode});
    EXPECT_EQ(retriever->getCurrentService(), yeltService());

    draxellogger::LogCapture capture;
    // Counted before the second retrieval: an unchanged count afterwards shows that the cached
    // answer was given without asking the locator again.
    const std::size_t locatorRequests = site().received(kLocator).size();
    // The cast gets a value past the type system that the retrieval does not accept as an
    // operation, as the expected log message shows. The code SUCCESS_FROM_CACHE tells which
    // operation was run in its place.
    const Kelvo90ConfigProviderResult cached = retrieve(static_cast<Kelvo90ProviderOperation::Operation>(7));
    EXPECT_TRUE(capture.contains("Passed an incorrect operation."));
    EXPECT_EQ(cached.code, Code::SUCCESS_FROM_CACHE);
    EXPECT_EQ(cached.configStoreMap.serviceProfileConfig, map.serviceProfileConfig);
    EXPECT_EQ(site().received(kLocator).size(), locatorRequests);
}

TEST_F(RetrievalProviderTest, TheHostFieldsHoldTheFirstThreeHosts) {
    struct Case {
        const char* name;
        Strings yelt;
        Strings tftp;
        std::vector<std::wstring> fields;  // yelt 1..3, tftp 1..3
        // Null means that the log is not checked for this case, not that it has to be free of
        // warnings.
        const char* warning;
    };
    // The cases cover too few, too many and no hosts for three fields. Of t1 to t5 the last two
    // are dropped, and of y1 to y4 the last one; with one host, the second and third fields stay
    // empty.
    const Case cases[] = {
        {"one Yelt host, five TFTP hosts",
         {"y1"},
         {"t1", "t2", "t3", "t4", "t5"},
         {L"y1", L"", L"", L"t1", L"t2", L"t3"},
         nullptr},
        {"four Yelt hosts, no TFTP host",
         {"y1", "y2", "y3", "y4"},
         {},
         {L"y1", L"y2", L"y3", L"", L"", L""},
         "Unable to retrieve TFTP Host Servers with error : FAILED"},
        {"no Yelt host",
         {},
         {"t1"},
         {L"", L"", L"", L"t1", L"", L""},
         "Unable to retrieve Yelt Host with error : FAILED"},
    };
    for (const auto& c : cases) {
        draxellogger::LogCapture capture;
        // The query is handed to the wrapper directly, so neither the retriever nor the site has a
        // part in the answer, and the host lists are exactly those of the case.
        HostListQuery query(c.yelt, c.tftp);
        KelvoCredentials credentials;
        const Kelvo90ConfigProviderResult r =
            wrapper->fetchKelvoConfigs(query, credentials, Kelvo90ProviderOperation::FETCH_ALL);
        // A host list that cannot be had does not fail the fetch. In the second case getTftpHosts
        // answers FAILED and the code is still SUCCESS_FROM_SERVER, with the version filled in.
        EXPECT_EQ(r.code, Code::SUCCESS_FROM_SERVER) << c.name;
        const auto& m = r.configStoreMap;
        // All six fields are compared as one vector, so a host that lands in the wrong position or
        // under the wrong kind shows up in a single failure message.
        EXPECT_EQ(
            (std::vector<std::wstring>{m.yeltHost1, m.yeltHost2, m.yeltHost3, m.tftpHost1, m.tftpHost2, m.tftpHost3}),
            c.fields)
            << c.name;
        EXPECT_EQ(m.kelvoVersion, L"12.5.1") << c.name;
        if (c.warning) {
            EXPECT_TRUE(capture.contains(c.warning)) << c.name;
        }
    }
}

TEST_F(RetrievalProviderTest, AFailedQueryStillReportsItsVersionAndYeltHosts) {
    // The node's route for the user is set up with another password for jo, and this is what makes
    // the retrieval end in FAILED_AUTHENTICATION.
    routeUser(kNode, "jo:another-password");
    draxellogger::LogCapture capture;
    const Kelvo90ConfigProviderResult r = retrieve(Kelvo90ProviderOperation::FETCH_ALL);
    EXPECT_EQ(r.code, Code::FAILED_AUTHENTICATION);
    EXPECT_TRUE(capture.contains("Kelvo90 Library failed with code "));
    EXPECT_TRUE(r.configStoreMap.serviceProfileConfig.empty());
    EXPECT_TRUE(r.configStoreMap.deviceConfig.empty());
    // Hosts and version are each reported in two places. After a failure the fields of the map
    // stay empty, while the host list and the major version beside the map are filled, so a caller
    // has to read the latter.
    EXPECT_EQ(r.configStoreMap.yeltHost1, L"");
    EXPECT_EQ(r.configStoreMap.kelvoVersion, L"");
    EXPECT_EQ(r.homeYeltMajorVersion, 10u);
    EXPECT_EQ(r.yeltHosts, Strings{kNode});
}

// A directory user name reaches the system service only with its password;
// neither key is ever a configuration value.
TEST_F(RetrievalProviderTest, DirectoryCredentialsGoToTheSystemServiceAndNeverIntoTheMaps) {
    struct Case {
        const char* name;
        const char* directory;
        bool posted;
    };
    const Case cases[] = {
        {"user name without password", "<Directory><DN>cn=reader</DN></Directory>", false},
        {"password without user name", "<Directory><Password>Dir-Secret-4711</Password></Directory>", false},
        {"both", "<Directory><DN>cn=reader</DN><Password>Dir-Secret-4711</Password></Directory>", true},
    };
    for (const auto& c : cases) {
        // The voicemail address is in the profile of each case so that a missing Directory key can
        // be told from a profile that was not read at all: the address has to be in the map while
        // the two keys are not.
        serviceProfile(std::string(c.directory) +
                       "<Voicemail><Primary><Address>vm.cc.lan</Address></Primary></Voicemail>");
        // The system service is shared by the three cases, so updates left from an earlier one
        // would be counted here.
        system->updates.clear();
        // Captured at trace level, so that the search for the password at the end of the loop
        // covers the detailed messages too.
        draxellogger::LogCapture capture(draxellogger::Level::Trace);
        const Kelvo90ConfigProviderResult r = retrieve(Kelvo90ProviderOperation::FETCH_ALL);
        ASSERT_EQ(r.code, Code::SUCCESS_FROM_SERVER) << c.name;
        const auto& profile = r.configStoreMap.serviceProfileConfig;
        EXPECT_EQ(profile.count(L"Directory/DN"), 0u) << c.name;
        EXPECT_EQ(profile.count(L"Directory/Password"), 0u) << c.name;
        EXPECT_EQ(profile.count(L"Voicemail/Primary/Address"), 1u) << c.name;
        std::vector<discoverytest::UserDataSystemService::Update> directory;
        for (const auto& update : system->updates) {
            // Other credentials can be updated in the same retrieval, so the directory's are
            // picked out by their authenticator id.
            if (update.authenticatorId == 1500) directory.push_back(update);
        }
        if (c.posted) {
            // Exactly one update is required, and it has to be an assertion because the next lines
            // index the first element.
            ASSERT_EQ(directory.size(), 1u) << c.name;
            EXPECT_EQ(directory[0].username, "cn=reader");
            EXPECT_EQ(discoverytest::plain(directory[0].password), "Dir-Secret-4711");
            // The directory credentials come from a profile and have not been tried against a
            // directory, so they are handed over as unverified.
            EXPECT_FALSE(directory[0].verified);
            EXPECT_TRUE(pthread_equal(directory[0].thread, pthread_self())) << "on the services dispatcher";
            // The origin key goes with the posted credentials: it is in the map when both parts
            // were found and absent when one is missing.
            EXPECT_EQ(profile.at(L"LdapCredentialsOrigin"), L"ServiceProfile");
        } else {
            EXPECT_TRUE(directory.empty()) << c.name;
            EXPECT_TRUE(capture.contains("There are no directory credentials available.")) << c.name;
            EXPECT_EQ(profile.count(L"LdapCredentialsOrigin"), 0u) << c.name;
        }
        for (const auto& message : capture.messages()) {
            EXPECT_EQ(message.find("Dir-Secret-4711"), std::string::npos) << message;
        }
    }
}

// What the retriever saves back and records for each outcome, over the real
// discovery configuration and the stored credentials of 1000.
TEST_F(RetrievalProviderTest, TheCredentialsSavedAndTheLocatorSessionFollowTheResult) {
    using Auth = AuthenticationInformation;
    struct Case {
        const char* name;
        Code::Code code;
        Auth::AuthenticationType verified;
        const char* storedUser;
        const char* adoptedUser;
        // The update of 1000 expected: "" none, else user and flag.
        const char* savedUser;
        // Has no effect when savedUser is empty, since no update is looked at then.
        bool savedVerified;
        bool sessionSet;
    };
    // Three rules can be read from the table. A server success saves the credentials as verified
    // and an authentication failure as unverified, while a cache answer or a connection failure
    // saves nothing. The session is set on a success, from server or cache, if the credentials
    // were sent as BASIC; OAUTH and NONE leave it empty. A user name that was found is saved,
    // unverified, when the stored one is empty, and does not replace a configured "jo".
    const Case cases[] = {
        {"success from the server", Code::SUCCESS_FROM_SERVER, Auth::BASIC, "jo", "", "jo", true, true},
        {"authentication failure", Code::FAILED_AUTHENTICATION, Auth::BASIC, "jo", "", "jo", false, false},
        {"success from the cache", Code::SUCCESS_FROM_CACHE, Auth::BASIC, "jo", "", "", false, true},
        {"connection failure", Code::FAILED_CONNECTION, Auth::BASIC, "jo", "", "", false, false},
        {"OAuth success", Code::SUCCESS_FROM_SERVER, Auth::OAUTH, "jo", "", "jo", true, false},
        {"credentials never sent", Code::SUCCESS_FROM_CACHE, Auth::NONE, "jo", "", "", false, false},
        {"a user name found for a user without one", Code::FAILED_CREDENTIALS_NOT_SET, Auth::NONE, "", "jo@cc.lan",
         "jo@cc.lan", false, false},
        {"a user name found, one configured", Code::FAILED_CREDENTIALS_NOT_SET, Auth::NONE, "jo", "jo@cc.lan", "",
         false, false},
    };
    for (const auto& c : cases) {
        // Stored as verified: an unverification of unverified credentials writes nothing.
        system->store(1000)->setCredentials(c.storedUser, draxel::SecureString("secret"),
                                            DraxelUnified::CredentialsAuthorizationModeEnum::Password, true);
        auto scripted = std::make_shared<ScriptedWrapper>();
        scripted->code = c.code;
        scripted->verified = c.verified;
        scripted->adoptedUser = c.adoptedUser;
        auto discovery = std::make_shared<DraxelUnified::DiscoveryConfigurationInterfaceImpl>(factory());
        DraxelUnified::Kelvo90ConfigRetriever scriptedRetriever(scripted, discovery, locatorSession);
        // The locator session outlives a round of the loop. The first case fills it and the second
        // expects it empty, so each round starts from a reset.
        session->resetSession();
        // Cleared after the credentials of the case are stored and before the retrieval, so that
        // what is left in the list was written by the retriever.
        system->updates.clear();
        // One host is a name and the other an IP address. Both have to reach the wrapper in this
        // order, and the domain passed along is still cc.lan although an address has none.
        const DraxelUnified::ServiceInformation service(
            DraxelUnified::ServiceRecord::CORVIX,
            {DraxelUnified::ConnectionInformation(8443, "loc.cc.lan", "_morvane-yelt", "UNKNOWN", "_tcp"),
             DraxelUnified::ConnectionInformation(9443, "10.0.0.7", "_morvane-yelt", "UNKNOWN", "_tcp")});
        Kelvo90ConfigProviderResult r;
        // The lambda writes r by reference and r is read right after, so this relies on onWorker
        // returning once the retrieval has finished.
        onWorker([&] { r = scriptedRetriever.retrieveConfig(service, Kelvo90ProviderOperation::FETCH_USER_DATA); });
        EXPECT_EQ(r.code, c.code) << c.name;
        ASSERT_EQ(scripted->asked.size(), 2u) << c.name;
        EXPECT_EQ(scripted->asked[1].target, "10.0.0.7") << c.name;
        EXPECT_EQ(scripted->asked[1].port, 9443u) << c.name;
        // The connection information holds no priority or weight, so the records made from it
        // carry zero for both; the sum checks the two at once.
        EXPECT_EQ(scripted->asked[1].priority + scripted->asked[1].weight, 0u) << c.name;
        EXPECT_EQ(scripted->domain, "cc.lan") << c.name;

        std::vector<discoverytest::UserDataSystemService::Update> saved;
        for (const auto& update : system->updates) {
            if (update.authenticatorId == 1000) saved.push_back(update);
        }
        // Tests the first character: an empty string starts with the terminating null and means
        // that no update is expected.
        if (*c.savedUser) {
            ASSERT_EQ(saved.size(), 1u) << c.name;
            EXPECT_EQ(saved[0].username, c.savedUser) << c.name;
            EXPECT_EQ(saved[0].verified, c.savedVerified) << c.name;
        } else {
            EXPECT_TRUE(saved.empty()) << c.name;
        }
        // The order matters in this comparison: the hosts are expected as the service lists them,
        // with host and port paired.
        const std::vector<HostPortPair> expected =
            c.sessionSet ? std::vector<HostPortPair>{HostPortPair("loc.cc.lan", 8443), HostPortPair("10.0.0.7", 9443)}
                         : std::vector<HostPortPair>{};
        EXPECT_EQ(locatorSession->get(), expected) << c.name;
    }
}

TEST_F(RetrievalProviderTest, ACancelStopsTheRunningQueryAndIsNothingWithoutOne) {
    // Nothing in progress: nothing happens and the next query is not affected.
    wrapper->cancelAllKelvoRequests();
    EXPECT_EQ(wrapper->inProgressCount(), 0u);

    SiteRoute slow = SiteRoute::answer(200, kDevice);
    // The delay holds the device file's answer back for two seconds, which leaves time to cancel
    // while the query is still waiting for it.
    slow.delayMs = 2000;
    site().route(kTftp, "/CSFJO.cnf.xml", slow, kHttp);
    // Atomic because the worker sets it while this thread polls it. The result r has no such
    // protection and may be read only after the join.
    std::atomic<bool> done{false};
    Kelvo90ConfigProviderResult r;
    std::thread worker([&] {
        r = retriever->retrieveConfig(yeltService(), Kelvo90ProviderOperation::FETCH_ALL);
        done = true;
    });
    // Cancel once the device file has been asked for (the query is running).
    const bool asking = zarviktest::waitFor(
        [&] {
            pump();
            return asked(kTftp, "/CSFJO.cnf.xml", kHttp) > 0;
        },
        std::chrono::seconds(30));
    // Not an assertion: returning from the test here would destroy a thread that is still
    // joinable, which ends the whole process.
    EXPECT_TRUE(asking);
    EXPECT_EQ(wrapper->inProgressCount(), 1u);
    wrapper->cancelAllKelvoRequests();
    // Joining at once would block this thread, and work that the retrieval hands to it would not
    // be run. It therefore keeps pumping until the worker says it is done.
    while (!done) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    pump();
    EXPECT_FALSE(Code::isSuccessful(r.code)) << r.code;
    EXPECT_EQ(wrapper->inProgressCount(), 0u);
    // The device file was the request in progress, so a query that ignored the cancel could go on
    // to this file next.
    EXPECT_EQ(asked(kTftp, "/SPA.cnf.xml", kHttp), 0u) << "no request after the cancel";

    // A new query is not cancelled.
    site().route(kTftp, "/CSFJO.cnf.xml", SiteRoute::answer(200, kDevice), kHttp);
    EXPECT_EQ(retrieve(Kelvo90ProviderOperation::FETCH_ALL).code, Code::SUCCESS_FROM_SERVER);
}

// In SDK mode nothing of a retrieval is kept: neither a fetch nor a cancel
// reads or writes the home Yelt cache (its file, its key, the legacy file
// that reading the cache removes).
TEST_F(RetrievalProviderTest, InSdkModeNoConfigurationCacheIsReadOrWritten) {
    // Set before the first retrieval, so that no configuration cache is written ahead of the mode.
    ASSERT_TRUE(config->setConfig(L"Quelto_SDK_Mode", L"true"));
    using ZarvikCoreUtils::FileUtils;
    const std::string directory = FileUtils::getConfigDirectory();
    // An output stream creates a file but not its directory, so the directory has to exist before
    // the legacy file is written.
    ASSERT_TRUE(FileUtils::createDirectoryStructure(directory));
    const std::string legacy = DraxelUnified::Kelvo90HomeYeltCache::legacyPath();
    {
        std::ofstream out(legacy);
        out << "<legacy/>";
    }
    // Looks at four places: the cache and its key, each under its plain path and its encrypted
    // one. An empty list therefore means that neither was written in either form.
    const auto cacheFiles = [&] {
        Strings found;
        for (const std::string& path :
             {DraxelUnified::Kelvo90HomeYeltCache::cachePath(), DraxelUnified::HomeYeltCacheKey::storedKeyPath()}) {
            for (const std::string& candidate : {path, draxel::storage::EncryptManager::getEncryptFilePath(path)}) {
                if (FileUtils::fileExists(candidate)) found.push_back(candidate);
            }
        }
        return found;
    };
    EXPECT_EQ(retrieve(Kelvo90ProviderOperation::FETCH_ALL).code, Code::SUCCESS_FROM_SERVER);
    EXPECT_EQ(cacheFiles(), Strings{});

    // A cancel of a running query clears the query only.
    SiteRoute slow = SiteRoute::answer(200, kDevice);
    slow.delayMs = 2000;
    site().route(kTftp, "/CSFJO.cnf.xml", slow, kHttp);
    // The fetch above may already have asked for this file, so the wait below looks for a count
    // above this one; comparing with zero could end it before the new query is running.
    const std::size_t before = asked(kTftp, "/CSFJO.cnf.xml", kHttp);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        (void)retriever->retrieveConfig(yeltService(), Kelvo90ProviderOperation::FETCH_ALL);
        done = true;
    });
    EXPECT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return asked(kTftp, "/CSFJO.cnf.xml", kHttp) > before;
        },
        std::chrono::seconds(30)));
    wrapper->cancelAllKelvoRequests();
    while (!done) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    pump();
    EXPECT_EQ(cacheFiles(), Strings{});
    // The missing cache files show that nothing was written, but not that nothing was read. The
    // legacy file is the witness for that, as a read would have removed it.
    EXPECT_TRUE(FileUtils::fileExists(legacy)) << "the cache was never read";
}
