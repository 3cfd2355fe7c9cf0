// The client configuration file download against the call-control site: the
// server queue, scheme and port by Yelt version, a version that is not one,
// a failed or stalled first server followed by a good one, and the store the
// file becomes in the real configuration service.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CallControlSite.h"
#include "CallControlTestSupport.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigDownloader.h"
#include "zarvikcoreutils/StringUtils.h"

using DraxelUnified::TftpConfigDownloader;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

namespace {

// The site answers this path on the Yelt port. The file path below is routed without a port, so
// the same route serves both the https and the http download.
const char kVersionPath[] = "/corvix-yelt/version";
const char kFilePath[] = "/quelto-config.xml";

// The marker is the name of the server that hands the file out, so the value read back from the
// configuration tells which server's file became the store.
std::string fileWith(const std::string& marker) {
    return "<config><Client><Marker>" + marker + "</Marker></Client></config>";
}

class TftpConfigDownloaderTest : public calltest::CallControlTest {
protected:
    // The configuration service has to run before configuration() is asked for it. Each server
    // starts with an 11.x version and a good file, so a test replaces just the route it is about;
    // a later route for the same path takes the place of the earlier one.
    void SetUp() override {
        CallControlTest::SetUp();
        startConfigService();
        config_ = configuration();
        ASSERT_TRUE(config_);
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named("tftp1.cc.lan"), SiteServerSetup::named("tftp2.cc.lan"),
                           SiteServerSetup::named("tftp3.cc.lan")};
        startSite(options);
        for (const char* server : {"tftp1.cc.lan", "tftp2.cc.lan", "tftp3.cc.lan"}) {
            version(server, "11.5.1");
            site().route(server, kFilePath, SiteRoute::answer(200, fileWith(server)));
        }
    }

    void version(const std::string& server, const std::string& text) {
        site().route(server, kVersionPath, SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(text, "false")),
                     CallControlSite::kYeltPort);
    }
    // Writes all three keys each time, so no server of an earlier call in the same test stays set.
    // An empty string leaves that place without a server.
    void servers(const std::string& primary, const std::string& backup1, const std::string& backup2) {
        ASSERT_TRUE(config_->setConfig(L"TFTPPrimaryServer", ZarvikCoreUtils::toWideString(primary)));
        ASSERT_TRUE(config_->setConfig(L"TFTPBackupServer1", ZarvikCoreUtils::toWideString(backup1)));
        ASSERT_TRUE(config_->setConfig(L"TFTPBackupServer2", ZarvikCoreUtils::toWideString(backup2)));
    }
    // The marker and the store that answers it, once the run logged its end.
    // `transferLimitSeconds` 0 keeps the downloader's own limits.
    std::string runAndWait(draxellogger::LogCapture& capture, int transferLimitSeconds = 0) {
        auto downloader = TftpConfigDownloader::create(factory());
        // The limits are set before commenceDownload, so they apply from the first request on.
        if (transferLimitSeconds > 0) downloader->setDownloadTransferLimit(transferLimitSeconds);
        downloader->setVersionTransferLimit(std::chrono::milliseconds(3000));
        downloader->commenceDownload();
        downloader.reset();  // the pending download keeps it alive
        // Each of these log lines ends a run: the store was added, the version was refused, or the
        // queue ran out. Waiting for any of them lets a run with an unexpected end fail at once on
        // its result instead of after 60 seconds. A capture that is used again has to be cleared
        // first, or the old line ends the wait.
        const bool ended = zarviktest::waitFor(
            [&] {
                return capture.contains("Config updated with TFTP server information") ||
                       capture.contains("No attempt will be made to download TFTP config.") ||
                       capture.contains("No TFTP server address available in server queue.");
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(ended);
        std::wstring value;
        std::wstring store;
        bool legacy = false;
        // The text keeps a setting that no store answers apart from one that is present but empty.
        if (!config_->getConfig(L"Marker", value, store, legacy, false)) return "<undefined>";
        return ZarvikCoreUtils::toString(value) + " from " + ZarvikCoreUtils::toString(store);
    }
    // The count runs from the start of the site and is not reset between runs in one test.
    std::size_t asked(const std::string& server, std::uint16_t port) { return site().received(server, port).size(); }

    std::shared_ptr<DraxelUnified::ConfigFeatureSet> config_;
};

}  // namespace

// The URL is built from its arguments with no request made. Version 11 gives https on 6972 and 10
// gives http on 6970. An IPv6 address such as ::1 is put in brackets so that its colons are not
// read as the port separator.
TEST_F(TftpConfigDownloaderTest, TheUrlCarriesSchemeAndPortByVersion) {
    struct Case {
        const char* server;
        unsigned version;
        const char* url;
    };
    const Case cases[] = {
        {"tftp1.cc.lan", 11, "https://tftp1.cc.lan:6972/quelto-config.xml"},
        {"tftp1.cc.lan", 10, "http://tftp1.cc.lan:6970/quelto-config.xml"},
        {"192.0.2.7", 12, "https://192.0.2.7:6972/quelto-config.xml"},
        {"2001:db8::7", 11, "https://[2001:db8::7]:6972/quelto-config.xml"},
        {"::1", 9, "http://[::1]:6970/quelto-config.xml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TftpConfigDownloader::buildTftpUrl(c.server, c.version, "quelto-config.xml"), c.url) << c.server;
    }
}

TEST_F(TftpConfigDownloaderTest, EachServerOnceOverHttpsFromVersionElevenAndHttpBelow) {
    // The first server is set twice, yet it gets one version request and one file request. Its
    // file arrives, so tftp2 is not even asked for its version.
    servers("tftp1.cc.lan", "tftp1.cc.lan", "tftp2.cc.lan");
    draxellogger::LogCapture capture;
    EXPECT_EQ(runAndWait(capture), "tftp1.cc.lan from TftpConfigStore");
    EXPECT_EQ(asked("tftp1.cc.lan", CallControlSite::kYeltPort), 1u);
    EXPECT_EQ(asked("tftp1.cc.lan", CallControlSite::kTftpHttpsPort), 1u);
    EXPECT_EQ(asked("tftp1.cc.lan", CallControlSite::kTftpHttpPort), 0u);
    EXPECT_EQ(asked("tftp2.cc.lan", CallControlSite::kYeltPort), 0u);
    EXPECT_TRUE(capture.contains("*-----* Downloading file from: https://tftp1.cc.lan:6972/quelto-config.xml"));

    // A 10.x server: plain http on 6970.
    version("tftp3.cc.lan", "10.5.2");
    servers("", "tftp3.cc.lan", "");
    capture.clear();
    // Without this the marker of the first run could still answer, and the second run would prove
    // nothing about tftp3.
    ASSERT_TRUE(config_->removeConfigStore("TftpConfigStore"));
    EXPECT_EQ(runAndWait(capture), "tftp3.cc.lan from TftpConfigStore");
    EXPECT_EQ(asked("tftp3.cc.lan", CallControlSite::kTftpHttpPort), 1u);
    EXPECT_EQ(asked("tftp3.cc.lan", CallControlSite::kTftpHttpsPort), 0u);

    draxellogger::LogCapture none;
    servers("", "", "");
    // With no server set the log line is checked right after the call returns, with no wait, so
    // the refusal has to happen inside commenceDownload.
    TftpConfigDownloader::create(factory())->commenceDownload();
    EXPECT_TRUE(none.contains("No TFTP servers have been set."));
}

TEST_F(TftpConfigDownloaderTest, AVersionThatIsNoVersionEndsTheRun) {
    // The text begins like a version, but the build suffix with its dash makes it unacceptable.
    version("tftp1.cc.lan", "11.5.1.10000-1");
    // The second server has a good version and file. That it is not asked shows that a refused
    // version stops the whole run, unlike a failed download, which moves on.
    servers("tftp1.cc.lan", "tftp2.cc.lan", "");
    draxellogger::LogCapture capture;
    EXPECT_EQ(runAndWait(capture), "<undefined>");
    EXPECT_TRUE(capture.contains("No attempt will be made to download TFTP config."));
    EXPECT_EQ(asked("tftp1.cc.lan", CallControlSite::kTftpHttpsPort), 0u);
    EXPECT_EQ(asked("tftp2.cc.lan", CallControlSite::kYeltPort), 0u);
}

// Both cases answer the version request normally and fail on the file, which is the step after
// which the next server is tried. The third server stays unasked because the second delivers.
TEST_F(TftpConfigDownloaderTest, AFailedOrStalledFirstServerGivesWayToTheNext) {
    struct Case {
        const char* name;
        SiteRoute first;
    };
    SiteRoute stall;
    stall.stall = true;
    const Case cases[] = {{"server error", SiteRoute::answer(500, "broken")}, {"stalled", stall}};
    for (const auto& c : cases) {
        site().route("tftp1.cc.lan", kFilePath, c.first);
        servers("tftp1.cc.lan", "tftp2.cc.lan", "tftp3.cc.lan");
        draxellogger::LogCapture capture;
        // A stalled server fails once the download's transfer limit (lowered
        // here) is reached.
        EXPECT_EQ(runAndWait(capture, 1), "tftp2.cc.lan from TftpConfigStore") << c.name;
        // The capture is new in each round, so a count of one means that the failed server was
        // tried once and not again.
        EXPECT_EQ(capture.count("Download of TFTP File failed for server tftp1.cc.lan"), 1u) << c.name;
        EXPECT_EQ(capture.count("TFTP Config Store added"), 1u) << c.name;
        EXPECT_EQ(asked("tftp3.cc.lan", CallControlSite::kYeltPort), 0u) << c.name;
        // The store goes before the next round, otherwise the marker from tftp2 would already be
        // there when the stalled case starts.
        ASSERT_TRUE(config_->removeConfigStore("TftpConfigStore"));
    }
}

// The connection time-out is no limit on the whole download: a working
// server that takes longer than it to deliver the file still delivers it.
TEST_F(TftpConfigDownloaderTest, ASlowButWorkingServerDeliversBeyondTheConnectionTimeOut) {
    SiteRoute slow = SiteRoute::answer(200, fileWith("tftp1.cc.lan"));
    // The delay is taken from the downloader's own constant so that it stays beyond the time-out
    // if that changes. A limit of 3 seconds gives 3 * 1000 + 500 = 3500 ms.
    slow.delayMs = (TftpConfigDownloader::kDownloadTimeLimitSeconds * 1000) + 500;
    site().route("tftp1.cc.lan", kFilePath, slow);
    servers("tftp1.cc.lan", "", "");
    draxellogger::LogCapture capture;
    // No transfer limit is passed, so the downloader's own one applies; the one second used for
    // the stalled server would cut this answer off.
    EXPECT_EQ(runAndWait(capture), "tftp1.cc.lan from TftpConfigStore");
    EXPECT_EQ(capture.count("Download of TFTP File failed"), 0u);
    EXPECT_TRUE(capture.contains("with a timeout of 3 seconds."));
}
