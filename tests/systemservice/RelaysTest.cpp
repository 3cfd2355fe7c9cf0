// The system service's update check and usage data, password management
// relay and encryption relay. The test thread is the services dispatcher
// thread and pumps it; the update file comes from the loopback HTTP server.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpsTestServer.h"
#include "TestSupport.h"
#include "configservice/ConfigService.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/DecryptionResult.h"
#include "systemservice/EncryptionResult.h"
#include "systemservice/records/CheckForUpdatesCallback.h"
#include "systemservice/records/PasswordResetCallback.h"
#include "systemservice/service/ClientInfoFeatureSet.h"
#include "systemservice/service/PasswordResetFeatureSet.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;

namespace {

// One test provider for both outside feature sets: it journals every call.
class OutsideFeatureSets : public ClientInfoFeatureSet, public PasswordResetFeatureSet, public FeatureSetAdapter {
public:
    // Keeps the whole call as one string, with the flag as 1 or 0, so a test can compare the
    // complete journal, order included, with a single vector. Nothing is reported back from here:
    // a check that lands in this method stays open until the test itself calls
    // UpdateInfoCallback() on the service.
    void CheckForUpdates(const std::wstring& applicationName, const std::wstring& text,
                         const std::wstring& currentVersion, std::int32_t currentBuildNumber, bool flag) override {
        journal.push_back("check:" + narrow(applicationName) + "," + narrow(text) + "," + narrow(currentVersion) + "," +
                          std::to_string(currentBuildNumber) + "," + (flag ? "1" : "0"));
    }
    void SubmitUsageData(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                         const std::wstring& d) override {
        journal.push_back("usage:" + narrow(a) + "," + narrow(b) + "," + narrow(c) + "," + narrow(d));
    }
    bool isUpgradeInformationAvailable() override { return false; }
    void RetrievePasswordPolicyRules() override { journal.push_back("rules"); }
    // The password goes into the journal as plain text so that a test can compare the exact
    // characters that arrived. The journal lives only in this object's memory and is not part of
    // the log that the password test searches.
    void VerifyOldPassword(const draxel::SecureString& password) override {
        journal.push_back("old:" + plain(password));
    }
    void VerifyNewPassword(const draxel::SecureString& password) override {
        journal.push_back("new:" + plain(password));
    }
    void ChangeUserPassword(const draxel::SecureString& oldPassword, const draxel::SecureString& newPassword) override {
        journal.push_back("change:" + plain(oldPassword) + "," + plain(newPassword));
    }

    // Start and stop only flip the flag in `started`; the event vector is ignored, so neither can
    // report a failure. Tests also write the flag directly to change the state without going
    // through the factory.
    void StartFeatureSet(unsigned int id, ServiceEventVectorPtr) override { started[id] = true; }
    void StopFeatureSet(unsigned int id, ServiceEventVectorPtr) override { started[id] = false; }
    void Destroy() override {}
    // operator[] adds a missing id with the value false, so an id nobody has started reads as not
    // started.
    bool IsFeatureSetStarted(unsigned int id) override { return started[id]; }
    // The same two ids under which registerOutside() registers this object: 1001 for client
    // information, 1002 for passwords.
    bool IsFeatureSetProvisioned(unsigned int id) override { return id == 1001 || id == 1002; }
    std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int) override { return {}; }

    std::map<unsigned int, bool> started;
    std::vector<std::string> journal;

private:
    // Copies one wide character into one char, which keeps the text intact only for plain ASCII
    // such as the test data.
    static std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
    // Builds the string from pointer and length rather than up to a terminator. The comparisons
    // with literals rely on getBufSize() not counting a terminator.
    static std::string plain(const draxel::SecureString& secret) {
        draxel::SecureStringReader reader;
        secret.getUnsecureString(reader);
        return std::string(reader.c_str(), reader.getBufSize());
    }
};

// One outcome of an update check, with the task it ran in and its thread.
struct UpdateOutcome {
    // Set only by OnUpdateCheckFailed(); the result fields then keep their defaults, and just the
    // task and thread are filled in.
    bool failed = false;
    bool newer = false;
    bool mandatory = false;
    // The default 0 differs from the -1 expected for an update file without a build number, so the
    // two cannot be confused.
    std::int32_t build = 0;
    std::string version, message, url, text;
    bool viaEdge = false;
    std::string task;
    std::thread::id thread;
};

// Collects outcomes in a list instead of keeping the latest one, so that a check which reports
// twice is noticed by its size.
class RecordingUpdateCallback : public CheckForUpdatesCallback {
public:
    explicit RecordingUpdateCallback(std::shared_ptr<ServicesDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}
    void OnUpdateChecked(bool newer, bool mandatory, std::int32_t build, std::string version, std::string message,
                         std::string url, std::string text, bool viaEdge) override {
        UpdateOutcome outcome;
        outcome.newer = newer;
        outcome.mandatory = mandatory;
        outcome.build = build;
        outcome.version = version;
        outcome.message = message;
        outcome.url = url;
        outcome.text = text;
        outcome.viaEdge = viaEdge;
        record(outcome);
    }
    void OnUpdateCheckFailed() override {
        UpdateOutcome outcome;
        outcome.failed = true;
        record(outcome);
    }
    std::vector<UpdateOutcome> outcomes;

private:
    // Has to run inside the callback itself: the dispatcher's last task name and the current
    // thread describe the delivery only while that task is running.
    void record(UpdateOutcome outcome) {
        outcome.task = dispatcher_->getLastTaskName();
        outcome.thread = std::this_thread::get_id();
        outcomes.push_back(outcome);
    }
    // A shared reference, so the dispatcher outlives a callback that is still waiting for its
    // outcome.
    std::shared_ptr<ServicesDispatcher> dispatcher_;
};

// Puts all five kinds of callback into one list of strings, which makes their order relative to
// each other part of a comparison.
class RecordingPasswordCallback : public PasswordResetCallback {
public:
    // The policy is recorded only as present (1) or null (0) and the state as its number: a
    // policy, state 2 and "soon" give "expired:1,2,soon".
    void OnPasswordExpired(std::shared_ptr<PasswordPolicy> policy, PasswordStateEnum::PasswordState state,
                           std::string text) override {
        calls.push_back("expired:" + std::to_string(policy != nullptr) + "," + std::to_string(state) + "," + text);
    }
    void OnPasswordPolicyRulesRetrieved(std::shared_ptr<PasswordPolicy> policy) override {
        calls.push_back("rules:" + std::to_string(policy != nullptr));
    }
    void OnOldPasswordVerified(bool ok, std::string text) override { calls.push_back(entry("old", ok, text)); }
    void OnNewPasswordVerified(bool ok, std::string text) override { calls.push_back(entry("new", ok, text)); }
    void OnUserPasswordChanged(bool ok, std::string text) override { calls.push_back(entry("changed", ok, text)); }
    std::vector<std::string> calls;

private:
    // Common form of the three yes/no results: name "old", false and "wrong" give "old:0,wrong".
    static std::string entry(const char* name, bool ok, const std::string& text) {
        return std::string(name) + ":" + (ok ? "1" : "0") + "," + text;
    }
};

class RelaysTest : public ::testing::Test {
protected:
    // Builds a new factory for each test, so configuration services, observers and registered
    // feature sets do not carry over through it. The loader and both directories are in place
    // before Init(). A fatal assertion here makes GoogleTest skip the test body but still run
    // TearDown().
    void SetUp() override {
        UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getResourcesDirectory());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        // The cast yields null for a service of any other type, and the assertion then stops the
        // set-up before `service` is used.
        service = std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService(SystemServiceImpl::kTypeId));
        ASSERT_TRUE(service);
        // The configuration service is asked for only after feature set 1300 has been started and
        // the queued tasks have run. setUpdateUrl() later uses that service without a null check,
        // so its presence is settled here.
        factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        pump();
        ASSERT_TRUE(factory->getService<ConfigService>());
    }
    // The factory is still null if SetUp() failed before creating it. The pump gives queued tasks
    // a last run while the services exist; Reset() comes after it.
    void TearDown() override {
        if (factory) {
            pump();
            factory->Reset();
        }
    }
    void pump() { factory->getServicesDispatcher()->pumpAll(); }
    // Pumps before each look at the condition. An outcome is delivered by a task on this thread,
    // so waiting without pumping would hold up the very thing being waited for. A timeout shows
    // only in the return value, which callers have to check.
    bool pumpUntil(const std::function<bool()>& condition) {
        return zarviktest::waitFor([&] {
            pump();
            return condition();
        });
    }
    // Widens byte by byte, which suits ASCII addresses only. The pump lets tasks queued by the
    // change run before the caller starts a check.
    void setUpdateUrl(const std::string& url) {
        factory->getService<ConfigService>()->setConfig(L"UpdateUrl", std::wstring(url.begin(), url.end()));
        pump();
    }
    // Registers one object under both ids, so both relays write to the same journal. The flags are
    // set directly on the object, and the returned pointer lets a test flip them later.
    std::shared_ptr<OutsideFeatureSets> registerOutside(bool started) {
        auto sets = std::make_shared<OutsideFeatureSets>();
        factory->setFeatureSet<ClientInfoFeatureSet>(1001, sets);
        factory->setFeatureSet<PasswordResetFeatureSet>(1002, sets);
        sets->started[1001] = started;
        sets->started[1002] = started;
        return sets;
    }
    // Runs one check against the running version and waits for its outcome.
    UpdateOutcome check(const std::wstring& version, std::int32_t build, const std::wstring& app = L"Client") {
        // A new callback for each check, so an outcome left from an earlier check cannot be taken
        // for this one.
        auto callback = std::make_shared<RecordingUpdateCallback>(factory->getServicesDispatcher());
        service->CheckForUpdates(app, L"", version, build, false, callback);
        EXPECT_TRUE(pumpUntil([&] { return !callback->outcomes.empty(); }));
        // Pumps once more after the first outcome so that a second report would also arrive before
        // the size is compared with one.
        pump();
        EXPECT_EQ(callback->outcomes.size(), 1u);
        // After a timeout the list is empty and front() would be undefined behaviour. The default
        // outcome lets the caller go on, with the failures already recorded above.
        return callback->outcomes.empty() ? UpdateOutcome() : callback->outcomes.front();
    }

    zarviktest::TempDir dir{"relays"};
    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<SystemServiceImpl> service;
};

// Builds one App element. An empty `build` leaves the LatestBuildNum element out altogether.
// Message and URL are derived from the arguments, so a test can tell which element was read:
// "Client" and "5.0" give the message "m-Client-5.0". `extra` is inserted as raw XML before the
// closing tag.
std::string app(const std::string& name, const std::string& build, const std::string& version,
                const std::string& extra = "") {
    return "<App name=\"" + name + "\">" + (build.empty() ? "" : "<LatestBuildNum>" + build + "</LatestBuildNum>") +
           "<LatestVersion>" + version + "</LatestVersion><Message>m-" + name + "-" + version +
           "</Message><DownloadURL>https://updates.example/" + version + "</DownloadURL>" + extra + "</App>";
}

// Each row replaces the same served file and runs one check with its own running version and
// build; the URL is set just once, before the rows.
TEST_F(RelaysTest, TheUpdateFileDecidesAgainstTheRunningVersion) {
    zarviktest::HttpsTestServer server(dir.path() + "/update-server", {});
    setUpdateUrl(server.url("/file/update.xml"));
    struct Case {
        const char* name;
        std::string file;
        std::wstring version;
        std::int32_t build;
        // True when the latest version is higher, or when the versions are equal and the latest
        // build is higher.
        bool newer;
        // The latest build and version are reported even when they are no update, so the rows with
        // `newer` false expect them too; -1 stands for a missing build number.
        std::int32_t latestBuild;
        std::string latestVersion;
        bool mandatory;
        bool viaEdge;
    };
    // Its build 999 and version 99.0 differ from the expected values in the rows that include it,
    // so reading this App by mistake would show at once.
    const std::string other = app("Other", "999", "99.0");
    // In the first row 10 beats 2 in the second part, although "1.10.0" sorts before "1.2.3" as
    // text, and the lower build 5 against 900 does not matter. In the second, build 999 cannot
    // lift 1.9.9 above 2.0. The build decides only for equal versions: 101 against 100 is newer,
    // 101 against 101 is not.
    const std::vector<Case> cases = {
        {"parts compare as numbers", "<U>" + app("Client", "5", "1.10.0") + "</U>", L"1.2.3", 900, true, 5, "1.10.0",
         false, false},
        {"an older latest version", "<U>" + app("Client", "999", "1.9.9") + "</U>", L"2.0", 1, false, 999, "1.9.9",
         false, false},
        {"equal versions, newer build", "<U>" + app("Client", "101", "1.2") + "</U>", L"1.2", 100, true, 101, "1.2",
         false, false},
        {"equal versions, same build", "<U>" + app("Client", "101", "1.2") + "</U>", L"1.2", 101, false, 101, "1.2",
         false, false},
        {"the last matching App counts", "<U>" + app("Client", "7", "3.0") + other + app("Client", "8", "4.0") + "</U>",
         L"1.0", 1, true, 8, "4.0", false, false},
        {"without a match the root is read",
         "<U>" + other +
             "<LatestBuildNum>3</LatestBuildNum><LatestVersion>2.5</LatestVersion>"
             "<DownloadURL>u</DownloadURL><Mandatory>true</Mandatory>"
             "<AllowUpdatesViaTrelvay>true</AllowUpdatesViaTrelvay></U>",
         L"2.0", 1, true, 3, "2.5", true, true},
        {"\"True\" is not mandatory",
         "<U>" +
             app("Client", "2", "5.0",
                 "<Mandatory>True</Mandatory><AllowUpdatesViaTrelvay>yes"
                 "</AllowUpdatesViaTrelvay>") +
             "</U>",
         L"1.0", 1, true, 2, "5.0", false, false},
        {"no build number, no update", "<U>" + app("Client", "", "5.0") + "</U>", L"1.0", 1, false, -1, "5.0", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be replaced before the check starts, since the download may read it as
        // soon as check() runs.
        zarviktest::writeFile(server.servedFilePath("update.xml"), c.file);
        const UpdateOutcome outcome = check(c.version, c.build);
        EXPECT_FALSE(outcome.failed);
        EXPECT_EQ(outcome.newer, c.newer);
        EXPECT_EQ(outcome.build, c.latestBuild);
        EXPECT_EQ(outcome.version, c.latestVersion);
        EXPECT_EQ(outcome.mandatory, c.mandatory);
        EXPECT_EQ(outcome.viaEdge, c.viaEdge);
        EXPECT_EQ(outcome.text, "");
        // The task name shows that the outcome came through a dispatcher task, and the thread id
        // that this task ran on the pumping test thread rather than on the thread of the download.
        EXPECT_EQ(outcome.task, "CheckForUpdatesCallback::OnUpdateChecked");
        EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    }
    // The file of the last row is still being served. It has no build number and so offers no
    // update, yet its message and URL are expected in the outcome.
    const UpdateOutcome matched = check(L"1.0", 1);
    EXPECT_EQ(matched.message, "m-Client-5.0");
    EXPECT_EQ(matched.url, "https://updates.example/5.0");
}

// Goes through the ways a check can end without a readable file: two with a URL configured, then
// those without one, where feature set 1001 decides. Each part changes the state left by the part
// before, so their order matters.
TEST_F(RelaysTest, UnreadableUpdateFilesAndMissingSourcesFail) {
    zarviktest::HttpsTestServer server(dir.path() + "/update-server", {});
    struct Case {
        const char* name;
        std::string path;
        std::string file;  // written when not empty
    };
    const std::vector<Case> cases = {
        {"malformed XML", "/file/bad.xml", "<U><App name=\"Client\"></U>"},
        {"not there (404)", "/file/missing.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) {
            // Only the malformed row has a body, so the fixed file name matches its path; the
            // other row relies on its file not existing.
            zarviktest::writeFile(server.servedFilePath("bad.xml"), c.file);
        }
        setUpdateUrl(server.url(c.path));
        const UpdateOutcome outcome = check(L"1.0", 1);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.task, "CheckForUpdatesCallback::OnUpdateCheckedFailed");
    }
    // One request for each row shows that the service did ask the server both times and did not
    // give up earlier for some other reason.
    EXPECT_TRUE(server.waitForRequests(2));

    // No URL: feature set 1001 absent, then present but not started, fails;
    // started, it gets the check (and reports on its own).
    setUpdateUrl("");
    EXPECT_TRUE(check(L"1.0", 1).failed);
    auto outside = registerOutside(false);
    EXPECT_TRUE(check(L"1.0", 1).failed);
    // The failure came from the service itself: the stopped feature set was not asked.
    EXPECT_TRUE(outside->journal.empty());
    outside->started[1001] = true;
    // Does not use check(), which waits for an outcome, because the test's feature set only writes
    // the call down and sends none.
    auto callback = std::make_shared<RecordingUpdateCallback>(factory->getServicesDispatcher());
    service->CheckForUpdates(L"Client", L"note", L"1.2", 7, true, callback);
    pump();
    EXPECT_TRUE(callback->outcomes.empty());
    ASSERT_EQ(outside->journal, std::vector<std::string>({"check:Client,note,1.2,7,1"}));
    // The test now plays the feature set's part and reports a result. The service has to pass it
    // to the callback given to CheckForUpdates() above, and the pump delivers it.
    service->UpdateInfoCallback(true, false, 9, "1.3", "msg", "url", "t", false);
    pump();
    ASSERT_EQ(callback->outcomes.size(), 1u);
    EXPECT_TRUE(callback->outcomes[0].newer);
    EXPECT_EQ(callback->outcomes[0].text, "t");

    // Usage data goes to the feature set whether started or not.
    outside->started[1001] = false;
    service->SubmitUsageData(L"a", L"b", L"c", L"d");
    // Read without a pump in between, so the data must reach the feature set within the call
    // itself.
    EXPECT_EQ(outside->journal.back(), "usage:a,b,c,d");
}

// Both checks read the same latest version 5.0 but run as 4.0 and 6.0, so the right answers are
// opposite. If the second check overwrote the running version or callback of the first, at least
// one expectation would fail.
TEST_F(RelaysTest, OverlappingChecksEachReportTheirOwnOutcome) {
    zarviktest::HttpsTestServer server(dir.path() + "/update-server", {});
    zarviktest::writeFile(server.servedFilePath("update.xml"), "<U>" + app("Client", "50", "5.0") + "</U>");
    setUpdateUrl(server.url("/file/update.xml"));
    auto older = std::make_shared<RecordingUpdateCallback>(factory->getServicesDispatcher());
    auto newer = std::make_shared<RecordingUpdateCallback>(factory->getServicesDispatcher());
    // Both downloads are started before either outcome is handled.
    service->CheckForUpdates(L"Client", L"", L"4.0", 1, false, older);
    service->CheckForUpdates(L"Client", L"", L"6.0", 1, false, newer);
    // Waits for both outcomes in one condition because the downloads may finish in either order;
    // the pump after it brings out any surplus report.
    ASSERT_TRUE(pumpUntil([&] { return !older->outcomes.empty() && !newer->outcomes.empty(); }));
    pump();
    ASSERT_EQ(older->outcomes.size(), 1u);
    ASSERT_EQ(newer->outcomes.size(), 1u);
    EXPECT_TRUE(older->outcomes[0].newer);
    EXPECT_FALSE(newer->outcomes[0].newer);
}

// Runs the same four operations with the feature set stopped and then started, and after that
// sends results back through the service to a changing list of observers. Nothing is pumped, so
// calls and results have to arrive synchronously.
TEST_F(RelaysTest, PasswordOperationsReachTheStartedFeatureSetAndResultsEveryLiveObserver) {
    // Created before the first password call and at the lowest level used here, since the checks
    // at the end search the log text of the whole test.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    // Not started: warnings only.
    auto outside = registerOutside(false);
    auto first = std::make_shared<RecordingPasswordCallback>();
    service->AddPWResetObserver(first);
    service->RetrievePasswordPolicyRules();
    service->VerifyOldPassword("0ld-Secret!");
    service->VerifyNewPassword("n3w-Secret!");
    service->ChangeUserPassword("0ld-Secret!", "n3w-Secret!");
    EXPECT_TRUE(outside->journal.empty());
    EXPECT_TRUE(first->calls.empty());
    // The texts must match the service's log messages letter for letter, spelling included. A
    // count of one for each shows that every refused call warned once and only about its own
    // operation.
    for (const char* warning : {"Unable to Retreive Password Rules - Feature Set Unavailable",
                                "Unable to Verify Old Password - Feature Set Unavailable",
                                "Unable to Verify New Password - Feature Set Unavailable",
                                "Unable to Verify Change User Password - Feature Set Unavailable"}) {
        EXPECT_EQ(capture.count(warning), 1u) << warning;
    }

    // The journal is still empty here, so its four entries below come from the next four calls, in
    // that order.
    outside->started[1002] = true;
    service->RetrievePasswordPolicyRules();
    service->VerifyOldPassword("0ld-Secret!");
    service->VerifyNewPassword("n3w-Secret!");
    service->ChangeUserPassword("0ld-Secret!", "n3w-Secret!");
    EXPECT_EQ(outside->journal, std::vector<std::string>(
                                    {"rules", "old:0ld-Secret!", "new:n3w-Secret!", "change:0ld-Secret!,n3w-Secret!"}));

    // Twice registered: called twice; one removal drops one entry; a gone
    // observer is skipped.
    auto second = std::make_shared<RecordingPasswordCallback>();
    service->AddPWResetObserver(second);
    service->AddPWResetObserver(second);
    {
        // The block drops the test's own reference to this observer before any result is sent,
        // while `first` and `second` stay referenced until the end.
        auto gone = std::make_shared<RecordingPasswordCallback>();
        service->AddPWResetObserver(gone);
    }
    auto policy = service->createPasswordPolicyObject();
    ASSERT_TRUE(policy);
    service->OnOldPasswordVerified(false, "wrong");
    service->OnPasswordExpired(policy, static_cast<PasswordStateEnum::PasswordState>(2), "soon");
    // Up to here `second` has two entries and hears each result twice. Afterwards one entry is
    // left, so it ends with 2 + 2 + 3 = 7 calls against 5 for `first`.
    service->RemovePWResetObserver(second);
    service->OnNewPasswordVerified(true, "fine");
    service->OnUserPasswordChanged(true, "done");
    service->OnPasswordPolicyRulesRetrieved(policy);
    EXPECT_EQ(first->calls,
              std::vector<std::string>({"old:0,wrong", "expired:1,2,soon", "new:1,fine", "changed:1,done", "rules:1"}));
    EXPECT_EQ(second->calls, std::vector<std::string>({"old:0,wrong", "old:0,wrong", "expired:1,2,soon",
                                                       "expired:1,2,soon", "new:1,fine", "changed:1,done", "rules:1"}));
    // The message is logged once for each observer called: one for `first`, two for `second`, none
    // for the one that is gone.
    EXPECT_EQ(capture.count("Old Password Incorrect - calling back observers."), 3u);
    // Searches for the start of each password, so a shortened copy in the log would be found as
    // well. This covers both the refused calls and those passed on.
    EXPECT_FALSE(capture.contains("0ld-Secret"));
    EXPECT_FALSE(capture.contains("n3w-Secret"));
}

// Writes two lower-case digits for each byte, keeping the leading zero (0x0f becomes "0f"), as the
// openssl command line takes key and IV in hex. The buffer holds the two digits and the
// terminator.
std::string hex(const std::vector<unsigned char>& bytes) {
    std::string out;
    char buffer[3];
    for (unsigned char byte : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", byte);
        out += buffer;
    }
    return out;
}

std::string plainText(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Checks the encryption in three steps: a round trip through the service, a decryption of the same
// data by the openssl program with a key worked out here, and inputs that have to fail. The second
// step would catch an error that Encrypt() and Decrypt() share and that cancels out in the round
// trip.
TEST_F(RelaysTest, EncryptionRoundTripsAndAgreesWithOpenssl) {
    // Sixteen bytes, the key size of AES-128; the IV below has the sixteen bytes of one AES block.
    const std::vector<unsigned char> keyBytes = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                                 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
    const std::vector<unsigned char> ivBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const draxel::SecureString key(draxel::base64_encode(keyBytes.data(), keyBytes.size()));
    const std::string iv = draxel::base64_encode(ivBytes.data(), ivBytes.size());
    const std::string context = "ctx";

    auto encrypted = service->Encrypt(context, key, iv, draxel::SecureString(std::string("a small secret")));
    ASSERT_TRUE(encrypted->getResult());
    const std::string base64 = encrypted->getBase64EncryptedData();
    // The encoded data has to be a single line; some Base64 encoders insert line breaks.
    EXPECT_EQ(base64.find('\n'), std::string::npos);
    auto decrypted = service->Decrypt(context, key, iv, base64);
    ASSERT_TRUE(decrypted->getResult());
    EXPECT_EQ(plainText(decrypted->getDecryptedData()), "a small secret");

    // The key is the key text's bytes with the context mixed in.
    std::vector<unsigned char> derived = keyBytes;
    // XORs the context over the first key bytes. With "ctx" the bytes 0x10, 0x21, 0x32 become
    // 0x73, 0x55, 0x4a and the other thirteen stay as they are. The index into `derived` is valid
    // only while the context is no longer than the key.
    for (std::size_t i = 0; i < context.size(); ++i) {
        derived[i] = static_cast<unsigned char>(derived[i] ^ static_cast<unsigned char>(context[i]));
    }
    std::vector<unsigned char> cipher;
    ASSERT_EQ(draxel::base64_decode(base64, cipher), 0);
    const std::string file = dir.path() + "/cipher.bin";
    // Written as raw bytes, because openssl enc reads binary input unless it is told to expect
    // Base64.
    zarviktest::writeFile(file, std::string(cipher.begin(), cipher.end()));
    int status = -1;
    // openssl removes PKCS#7 padding by default, so a clean exit with the exact text confirms the
    // cipher mode, the key derivation and the padding together. `status` starts at -1 so that a
    // command which sets no status counts as failed.
    const std::string output = zarviktest::commandOutput(
        "openssl enc -d -aes-128-cbc -K " + hex(derived) + " -iv " + hex(ivBytes) + " -in " + file, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "a small secret");

    struct Case {
        const char* name;
        std::string iv;
        std::string secret;
    };
    // An empty secret is refused rather than encrypted to a block of padding. Each failure has to
    // leave the encoded data empty as well as the result false.
    for (const Case& c : {Case{"an empty secret", iv, ""}, Case{"an IV that is not Base64", "!!not base64!!", "x"}}) {
        SCOPED_TRACE(c.name);
        auto failed = service->Encrypt(context, key, c.iv, draxel::SecureString(c.secret));
        EXPECT_FALSE(failed->getResult());
        EXPECT_EQ(failed->getBase64EncryptedData(), "");
    }
    auto badIv = service->Decrypt(context, key, "!!not base64!!", base64);
    EXPECT_FALSE(badIv->getResult());
    EXPECT_TRUE(badIv->getDecryptedData().empty());
    auto otherContext = service->Decrypt("other", key, iv, base64);
    // A wrong key usually breaks the padding and fails, but by chance, roughly once in 256 times,
    // the garbage ends in valid padding. Success is therefore accepted as long as the text is not
    // the secret.
    EXPECT_TRUE(!otherContext->getResult() || plainText(otherContext->getDecryptedData()) != "a small secret");
}

}  // namespace
