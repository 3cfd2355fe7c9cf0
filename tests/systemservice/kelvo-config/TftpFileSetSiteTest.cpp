// The TFTP file set against the call-control site: TFTP servers with HTTP on
// 6970 and HTTPS on 6972 (test-authority certificates), one whose
// certificate names another host and one that is down. The servers serve
// device files, encrypted device files, service profiles (with the
// malformed tags the servers are known for) and global settings written
// for these tests; the site's log shows which URLs were asked, in order.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "kelvo-config/KelvoXmlFileSet.h"
#include "kelvo-config/tftp/TftpFileSet.h"

namespace {

using namespace draxel::kelvo90;
using DraxelUnified::Blacklist;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;
using Strings = std::vector<std::string>;

const char kTftp1[] = "tftp1.cc.lan";
const char kTftp2[] = "tftp2.cc.lan";
const char kUntrusted[] = "untrusted.cc.lan";
const char kDown[] = "down.cc.lan";
constexpr std::uint16_t kHttp = CallControlSite::kTftpHttpPort;
constexpr std::uint16_t kHttps = CallControlSite::kTftpHttpsPort;

// A device file: `encr` the encrConfig text (nullptr: no element), `userId`
// the whole userId element (empty: none).
std::string deviceFile(const char* encr, const std::string& userId) {
    std::string body = "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol>";
    if (encr) body += std::string("<encrConfig>") + encr + "</encrConfig>";
    body += userId;
    return body + "<loadInformation>zv.1-2</loadInformation></device>";
}

// A service profile written with the blank-separated service name and the
// bare "Presence" element.
std::string malformedProfile(const std::string& marker) {
    // A blank inside a tag name makes the text ill-formed XML, so it can't be parsed before the
    // tags are repaired. The marker ends up in the host name and shows which file was delivered.
    return "<ServiceProfile><Ostrel Service><Presence><server>presence." + marker +
           ".cc.lan</server></Presence></Ostrel Service></ServiceProfile>";
}

// Both the blank-separated name and "Presence" turn into "Ostrel", which is why one Ostrel element
// stands inside another. The tests compare the whole text, so the repair must leave everything
// else as it was.
std::string repairedProfile(const std::string& marker) {
    return "<ServiceProfile><Ostrel><Ostrel><server>presence." + marker +
           ".cc.lan</server></Ostrel></Ostrel></ServiceProfile>";
}

// The marker tells the answer on the http port from the one on the https port.
std::string globalSettings(const std::string& marker) {
    return "<globalSettings><marker>" + marker + "</marker></globalSettings>";
}

// Takes the length from the reader, so the comparison covers the whole content.
std::string text(const draxel::SecureString& secure) {
    draxel::SecureStringReader reader;
    secure.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Sets just the URLs. The text and the file name stay empty until a download fills them in, which
// is what the tests then look at.
XmlConfiguration located(const Strings& urls) {
    XmlConfiguration entry;
    entry.urls = urls;
    return entry;
}

class TftpFileSetSiteTest : public calltest::CallControlTest {
protected:
    // Brings up two working servers and two that fail in different ways. A path that no test has
    // routed is answered with 404, and several cases rely on that.
    CallControlSite& start() {
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named(kTftp1), SiteServerSetup::named(kTftp2),
                           SiteServerSetup::named(kUntrusted, SiteServerKind::WrongHost),
                           SiteServerSetup::named(kDown, SiteServerKind::Down)};
        return startSite(options);
    }
    std::string url(const std::string& host, const std::string& path, std::uint16_t port = kHttp) {
        return site().url(host, port, path);
    }
    // The paths `host` was asked on `port` since the last call for it.
    Strings asked(const std::string& host, std::uint16_t port = kHttp) {
        const auto all = site().received(host, port);
        // A host and port not asked about before start at 0, so the first call gives the whole
        // log.
        std::size_t& seen = seen_[host + ":" + std::to_string(port)];
        Strings out;
        for (std::size_t i = seen; i < all.size(); ++i) out.push_back(all[i].target);
        // Moves the mark to the end of the log. With 2 entries seen and 5 logged, this call
        // returns the last three and the next one starts at index 5. Calling the method and
        // dropping its result therefore skips what came before.
        seen = all.size();
        return out;
    }
    // Each file set gets a client of its own but shares the configuration with the test, which
    // reads the downloaded texts and rewritten entries back from there.
    TftpFileSet fileSet(const std::shared_ptr<KelvoUserConfiguration>& configuration) {
        return TftpFileSet(configuration, HttpUtils(newClient()));
    }

private:
    std::map<std::string, std::size_t> seen_;
};

// Each row downloads a whole set for one device file and checks three things: the paths each
// server was asked in their order, the type the device file is stored under, and which profile
// arrived under which type.
TEST_F(TftpFileSetSiteTest, TheDeviceFileDecidesTheStoredTypeTheEncryptedFileAndTheServiceProfileAsked) {
    CallControlSite& s = start();
    // The named profile is missing on the first server by this route and on the second because it
    // has none, so rows that use it have to fall back to the default profile.
    s.route(kTftp1, "/named.cnf.xml", SiteRoute::answer(404, "not here"), kHttp);
    s.route(kTftp1, "/own.cnf.xml", SiteRoute::answer(200, malformedProfile("own")), kHttp);
    s.route(kTftp1, "/ServiceProfileDefault.cnf.xml", SiteRoute::answer(200, malformedProfile("default")), kHttp);
    // The two path lists are kept per server, so the order within each server is checked but not
    // the order between them.
    struct Row {
        const char* device;
        const char* encr;
        std::string userId;
        ConfigurationType::Type storedAs;
        Strings tftp1;
        Strings tftp2;
        ConfigurationType::Type profileAs;
        std::string profile;
    };
    const std::string named = "<userId serviceProfileFile=\"named.cnf.xml\">alice</userId>";
    // For SEP001 the device file comes first, its flag "true" leads to the .enc.sgn file, the
    // named profile answers 404 and the default one is taken. tftp2 is not asked, because an
    // encrypted device keeps just the URL that answered.
    const std::vector<Row> rows = {
        {"SEP001",
         "true",
         named,
         ConfigurationType::SHORT_DEVICE_XML,
         {"/SEP001.cnf.xml", "/SEP001.cnf.xml.enc.sgn", "/named.cnf.xml", "/ServiceProfileDefault.cnf.xml"},
         {},
         ConfigurationType::SERVICE_PROFILE_XML,
         repairedProfile("default")},
        // A plain device file keeps both servers: the named profile is asked
        // on each, then the default one on the same servers.
        {"SEP006",
         "false",
         named,
         ConfigurationType::DEVICE_XML,
         {"/SEP006.cnf.xml", "/named.cnf.xml", "/ServiceProfileDefault.cnf.xml"},
         {"/named.cnf.xml"},
         ConfigurationType::SERVICE_PROFILE_XML,
         repairedProfile("default")},
        {"SEP002",
         "true",
         "<userId serviceProfileFile=\"own.cnf.xml\">alice</userId>",
         ConfigurationType::SHORT_DEVICE_XML,
         {"/SEP002.cnf.xml", "/SEP002.cnf.xml.enc.sgn", "/own.cnf.xml"},
         {},
         ConfigurationType::SERVICE_PROFILE_XML,
         repairedProfile("own")},
        {"SEP003",
         "false",
         "",
         ConfigurationType::DEVICE_XML,
         {"/SEP003.cnf.xml", "/ServiceProfileDefault.cnf.xml"},
         {},
         ConfigurationType::DEFAULT_SERVICE_PROFILE_XML,
         repairedProfile("default")},
        {"SEP004",
         nullptr,
         "<userId>alice</userId>",
         ConfigurationType::DEVICE_XML,
         {"/SEP004.cnf.xml", "/ServiceProfileDefault.cnf.xml"},
         {},
         ConfigurationType::DEFAULT_SERVICE_PROFILE_XML,
         repairedProfile("default")},
        // A userId without the attribute names no file: the empty name is
        // asked for, and its 404 leads to the default profile.
        {"SEP005",
         "false",
         "<userId kind=\"x\">alice</userId>",
         ConfigurationType::DEVICE_XML,
         {"/SEP005.cnf.xml", "/", "/ServiceProfileDefault.cnf.xml"},
         {"/"},
         ConfigurationType::SERVICE_PROFILE_XML,
         repairedProfile("default")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const std::string device = std::string("/") + row.device + ".cnf.xml";
        const std::string body = deviceFile(row.encr, row.userId);
        s.route(kTftp1, device, SiteRoute::answer(200, body), kHttp);
        // The encrypted file is served for each device, also for those whose flag is not "true". A
        // request for it by mistake would succeed and then show up in the list of paths.
        s.route(kTftp1, device + ".enc.sgn", SiteRoute::answer(200, "<encrypted>ciphertext</encrypted>"), kHttp);
        // A new configuration for each row keeps the entries of one device from deciding the
        // outcome of the next.
        auto configuration = std::make_shared<KelvoUserConfiguration>("9.1");
        // Both servers are listed for the device file. The first answers, so the second shows up
        // in the log just when a profile is looked for there.
        configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML,
                                           located({url(kTftp1, device), url(kTftp2, device)}));
        KelvoXmlFileSet files;
        Blacklist blacklist;
        ASSERT_EQ(fileSet(configuration).download(files, "9.1", blacklist), TftpFileSetResult::SUCCESS);

        EXPECT_EQ(asked(kTftp1), row.tftp1);
        EXPECT_EQ(asked(kTftp2), row.tftp2);
        XmlConfiguration stored;
        ASSERT_TRUE(configuration->getConfiguration(row.storedAs, stored));
        EXPECT_EQ(text(stored.xml), body);
        EXPECT_EQ(stored.fileName, std::string(row.device) + ".cnf.xml");
        // The stored type is the sign of encryption here: an encrypted device is kept under the
        // short type, and its plain entry is gone afterwards.
        const bool encrypted = row.storedAs == ConfigurationType::SHORT_DEVICE_XML;
        EXPECT_EQ(configuration->hasConfiguration(ConfigurationType::DEVICE_XML), !encrypted);
        if (encrypted) {
            // The list of two URLs is cut down to the one that answered. The servers for the
            // profile are taken from this list, which explains the empty tftp2 column of the
            // encrypted rows.
            EXPECT_EQ(stored.urls, Strings{url(kTftp1, device)});
            XmlConfiguration signed_;
            ASSERT_TRUE(configuration->getConfiguration(ConfigurationType::ENCRYPTED_DEVICE_XML, signed_));
            EXPECT_EQ(signed_.fileName, std::string(row.device) + ".cnf.xml.enc.sgn");
            EXPECT_EQ(signed_.urls, Strings{url(kTftp1, device + ".enc.sgn")});
            // The set holds the encrypted content as it was delivered.
            EXPECT_EQ(text(files[FileType::ENCRYPTED_DEVICE_CONFIGURATION].getXml()),
                      "<encrypted>ciphertext</encrypted>");
        }
        XmlConfiguration profile;
        // The type follows the device file and not the content that arrived. SEP001 names a
        // profile and gets the default text under SERVICE_PROFILE_XML. SEP004 has a userId with no
        // attribute at all and goes to the default type, while SEP005 has some other attribute and
        // counts as naming one.
        ASSERT_TRUE(configuration->getConfiguration(row.profileAs, profile));
        EXPECT_EQ(text(profile.xml), row.profile);
        // A profile is stored under one of the two types, so the other one has to be absent.
        EXPECT_FALSE(configuration->hasConfiguration(row.profileAs == ConfigurationType::SERVICE_PROFILE_XML
                                                         ? ConfigurationType::DEFAULT_SERVICE_PROFILE_XML
                                                         : ConfigurationType::SERVICE_PROFILE_XML));
    }
}

// The initial fetch can bring the device file and the profile together and says so in its result.
// download starts with that same fetch and must then leave out its own profile step.
TEST_F(TftpFileSetSiteTest, AServiceProfileFromTheInitialFetchIsNotFetchedAgain) {
    CallControlSite& s = start();
    s.route(kTftp1, "/SEPAAA.cnf.xml", SiteRoute::answer(200, deviceFile("false", "")), kHttp);
    s.route(kTftp2, "/sp.cnf.xml", SiteRoute::answer(200, malformedProfile("sp")), kHttp);
    auto configuration = std::make_shared<KelvoUserConfiguration>("9.1");
    configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML, located({url(kTftp1, "/SEPAAA.cnf.xml")}));
    configuration->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, located({url(kTftp2, "/sp.cnf.xml")}));
    Blacklist blacklist;
    TftpFileSet set = fileSet(configuration);
    // Called on its own first, to pin the result that download acts on in the second half.
    EXPECT_EQ(set.fetchInitialTftpFile(blacklist), TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP);

    // The second half needs a configuration that holds nothing but URLs, since the first one
    // already carries the downloaded texts.
    auto again = std::make_shared<KelvoUserConfiguration>("9.1");
    again->addXmlConfiguration(ConfigurationType::DEVICE_XML, located({url(kTftp1, "/SEPAAA.cnf.xml")}));
    again->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, located({url(kTftp2, "/sp.cnf.xml")}));
    KelvoXmlFileSet files;
    // Planted under a type this download does not deliver, so it can disappear only if the set is
    // emptied.
    files[FileType::HOME_CLUSTER_CONFIGURATION].setXml(draxel::SecureString(std::string("<stale/>")));
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    EXPECT_EQ(fileSet(again).download(files, "9.1", blacklist), TftpFileSetResult::SUCCESS);
    // Shows that the capture does see the lines of the download; without it the loop below could
    // pass on an empty log.
    EXPECT_TRUE(capture.contains("Tftp request successful"));
    // Neither string is part of a URL used here. They occur in the profile and in the device file,
    // so finding one in the log would mean that file content was written there.
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.find("presence.sp"), std::string::npos) << message;
        EXPECT_EQ(message.find("deviceProtocol"), std::string::npos) << message;
    }
    // One request comes from the separate initial fetch and one from download. A third request on
    // tftp2, or a request for the default profile here, would mean that the profile step had run
    // as well.
    EXPECT_EQ(asked(kTftp1), (Strings{"/SEPAAA.cnf.xml", "/SEPAAA.cnf.xml"}));
    EXPECT_EQ(asked(kTftp2), (Strings{"/sp.cnf.xml", "/sp.cnf.xml"}));
    EXPECT_EQ(text(files[FileType::SERVICE_PROFILE].getXml()), repairedProfile("sp"));
    EXPECT_EQ(text(files[FileType::DEVICE_CONFIGURATION].getXml()), deviceFile("false", ""));
    EXPECT_FALSE(files.contains(FileType::HOME_CLUSTER_CONFIGURATION)) << "the old set was cleared";
    EXPECT_TRUE(blacklist.getAddresses().empty());
}

// The version decides whether global settings are fetched at all and over which scheme: none for
// 9.1 or an empty version, http on 6970 for 10.5 and https on 6972 for 11.0.
TEST_F(TftpFileSetSiteTest, GlobalSettingsFollowTheVersion) {
    CallControlSite& s = start();
    s.route(kTftp1, "/SEPAAA.cnf.xml", SiteRoute::answer(200, deviceFile("false", "")), kHttp);
    s.route(kTftp1, "/ServiceProfileDefault.cnf.xml", SiteRoute::answer(200, malformedProfile("d")), kHttp);
    s.route(kTftp1, "/global-settings.xml", SiteRoute::answer(200, globalSettings("plain")), kHttp);
    // The same path has a different body on each port, so the text that arrives also proves which
    // port answered.
    s.route(kTftp1, "/global-settings.xml", SiteRoute::answer(200, globalSettings("secure")), kHttps);
    struct Row {
        const char* version;
        std::uint16_t port;  // 0: none fetched
        const char* scheme;
        const char* marker;
    };
    for (const Row& row : {Row{"9.1", 0, "", ""}, Row{"", 0, "", ""}, Row{"10.5", kHttp, "http", "plain"},
                           Row{"11.0", kHttps, "https", "secure"}}) {
        SCOPED_TRACE(row.version);
        auto configuration = std::make_shared<KelvoUserConfiguration>(row.version);
        configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML, located({url(kTftp1, "/SEPAAA.cnf.xml")}));
        // The URLs for the global settings are built from this server list and not from the device
        // file's URL, which names one server.
        configuration->addServerList(ServerType::TFTP_SERVERS, {kTftp1, kTftp2});
        KelvoXmlFileSet files;
        Blacklist blacklist;
        ASSERT_EQ(fileSet(configuration).download(files, row.version, blacklist), TftpFileSetResult::SUCCESS);
        (void)asked(kTftp1);
        // The call before this one just moves the mark past the device and profile requests on
        // http; the https port is the one compared here.
        const Strings secure = asked(kTftp1, kHttps);
        XmlConfiguration global;
        if (row.port == 0) {
            EXPECT_FALSE(configuration->hasConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML));
            EXPECT_TRUE(secure.empty());
            continue;
        }
        ASSERT_TRUE(configuration->getConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML, global));
        const std::string tail = ":" + std::to_string(row.port) + "/global-settings.xml";
        EXPECT_EQ(global.urls, (Strings{std::string(row.scheme) + "://" + kTftp1 + tail,
                                        std::string(row.scheme) + "://" + kTftp2 + tail}));
        EXPECT_EQ(text(global.xml), globalSettings(row.marker));
        EXPECT_EQ(global.fileName, "global-settings.xml");
        EXPECT_EQ(text(files[FileType::GLOBAL_SETTINGS].getXml()), globalSettings(row.marker));
        EXPECT_EQ(secure, row.port == kHttps ? Strings{"/global-settings.xml"} : Strings{});
        // Although tftp2 is among the URLs, the first server has answered and the second is left
        // alone.
        EXPECT_TRUE(asked(kTftp2).empty());
    }
    // The set is built on version 11, yet the second call below passes "10" and gets http on 6970,
    // so the version argument decides and not the one in the configuration.
    const TftpFileSet set = fileSet(std::make_shared<KelvoUserConfiguration>("11"));
    EXPECT_EQ(set.createGlobalSettingsUrl("::1", "11.0"), "https://[::1]:6972/global-settings.xml");
    EXPECT_EQ(set.createGlobalSettingsUrl("10.0.0.1", "10"), "http://10.0.0.1:6970/global-settings.xml");
}

// A certificate that does not match fails the whole set, although the device file had arrived. A
// profile server that is merely down does not, as the table of failed downloads shows.
TEST_F(TftpFileSetSiteTest, ACertificateFailureOnTheProfileServerFailsTheSetAndSkipsThatHostAfterwards) {
    CallControlSite& s = start();
    s.route(kTftp1, "/SEPAAA.cnf.xml", SiteRoute::answer(200, deviceFile("false", "")), kHttp);
    auto configuration = std::make_shared<KelvoUserConfiguration>("9.1");
    configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML, located({url(kTftp1, "/SEPAAA.cnf.xml")}));
    configuration->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML,
                                       located({url(kUntrusted, "/sp.cnf.xml", kHttps)}));
    KelvoXmlFileSet files;
    Blacklist blacklist;
    TftpFileSet set = fileSet(configuration);
    EXPECT_EQ(set.download(files, "9.1", blacklist), TftpFileSetResult::FAILED_UNTRUSTED_CERT);
    // The set handed to the caller is empty after the failure, while the configuration still holds
    // the text of the device file.
    EXPECT_TRUE(files.isEmpty());
    XmlConfiguration device;
    ASSERT_TRUE(configuration->getConfiguration(ConfigurationType::DEVICE_XML, device));
    EXPECT_EQ(text(device.xml), deviceFile("false", "")) << "the device file did arrive";
    // One connection means that the refused certificate was not followed by another try.
    EXPECT_EQ(s.connections(kUntrusted, kHttps), 1u);
    ASSERT_EQ(blacklist.getAddresses().size(), 1u);
    // The entry is made for the host, so it covers the other ports and paths of that server too.
    EXPECT_EQ(blacklist.getAddresses()[0].getMatchType(), DraxelUnified::BlacklistMatchType::HOST);
    EXPECT_NE(blacklist.getAddresses()[0].getReasons().find("6"), std::string::npos);

    // Neither URL is the one that failed. They differ from it in path, and the second also in
    // scheme and port, so skipping them has to come from the host entry.
    XmlConfiguration other =
        located({url(kUntrusted, "/ServiceProfileDefault.cnf.xml", kHttps), url(kUntrusted, "/other.cnf.xml", kHttp)});
    EXPECT_EQ(set.fetchTftpFile(other, blacklist, "Service Profile Configuration"),
              TftpFileSetResult::TFTP_REQUEST_FAILED);
    // This is still the one connection from the download above. Together with the 0 on http it
    // shows that the second fetch opened none.
    EXPECT_EQ(s.connections(kUntrusted, kHttps), 1u);
    EXPECT_EQ(s.connections(kUntrusted, kHttp), 0u);
}

// The rows pair each kind of failure with the result download gives for it. The set must come back
// empty unless that result is SUCCESS.
TEST_F(TftpFileSetSiteTest, FailedDownloadsGiveTheOverallResultAndAnEmptySet) {
    CallControlSite& s = start();
    s.route(kTftp1, "/SEPAAA.cnf.xml", SiteRoute::answer(200, deviceFile("false", "")), kHttp);
    struct Row {
        const char* name;
        Strings deviceUrls;  // empty: no DEVICE_XML entry
        Strings profileUrls;
        bool configuration;
        TftpFileSetResult::Result result;
    };
    // A server that can't be reached gives TFTP_CONNECTION_FAILED, and one that answers 404 gives
    // TFTP_REQUEST_FAILED. The last row succeeds because a set without its profile still counts
    // when the device file is there.
    const std::vector<Row> rows = {
        {"device server down", {url(kDown, "/SEPAAA.cnf.xml")}, {}, true, TftpFileSetResult::TFTP_CONNECTION_FAILED},
        {"device 404", {url(kTftp2, "/SEPAAA.cnf.xml")}, {}, true, TftpFileSetResult::TFTP_REQUEST_FAILED},
        {"no urls", {}, {}, true, TftpFileSetResult::FILE_URLS_NOT_SET},
        {"no configuration", {}, {}, false, TftpFileSetResult::FILE_URLS_NOT_SET},
        // The initial fetch answers the device's 404; the profile step then
        // finds its server banned and answers a request failure too.
        {"device 404, profile from a down server",
         {url(kTftp2, "/SEPAAA.cnf.xml")},
         {url(kDown, "/sp.cnf.xml")},
         true,
         TftpFileSetResult::TFTP_REQUEST_FAILED},
        {"device arrives, profile server down",
         {url(kTftp1, "/SEPAAA.cnf.xml")},
         {url(kDown, "/sp.cnf.xml")},
         true,
         TftpFileSetResult::SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Stays a null pointer for the row without a configuration, which has to end like a
        // configuration that holds no URLs.
        std::shared_ptr<KelvoUserConfiguration> configuration;
        if (row.configuration) {
            configuration = std::make_shared<KelvoUserConfiguration>("9.1");
            // An empty list adds no entry at all, which is not the same as adding an entry with no
            // URLs.
            if (!row.deviceUrls.empty()) {
                configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML, located(row.deviceUrls));
            }
            if (!row.profileUrls.empty()) {
                configuration->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, located(row.profileUrls));
            }
        }
        KelvoXmlFileSet files;
        // Old content in the set makes the check for emptiness meaningful: a failed download has
        // to remove it.
        files[FileType::DEVICE_CONFIGURATION].setXml(draxel::SecureString(std::string("<old/>")));
        Blacklist blacklist;
        EXPECT_EQ(fileSet(configuration).download(files, "9.1", blacklist), row.result);
        EXPECT_EQ(files.isEmpty(), row.result != TftpFileSetResult::SUCCESS);
    }
}

TEST_F(TftpFileSetSiteTest, EveryUrlBlacklistedMeansNoRequest) {
    CallControlSite& s = start();
    Blacklist blacklist;
    // The path /x is not requested anywhere in this test. A host entry uses just the host of its
    // URL, so this one covers both tftp1 URLs below, the https one included.
    blacklist.addAddress(DraxelUnified::BlacklistAddress(url(kTftp1, "/x"), DraxelUnified::BlacklistMatchType::HOST));
    blacklist.addAddress(
        DraxelUnified::BlacklistAddress(url(kTftp2, "/b.cnf.xml"), DraxelUnified::BlacklistMatchType::URL));
    // The first two URLs fall to the host entry and the third to the entry for exactly that URL,
    // so none is left to try.
    XmlConfiguration entry =
        located({url(kTftp1, "/a.cnf.xml"), url(kTftp1, "/b.cnf.xml", kHttps), url(kTftp2, "/b.cnf.xml")});
    auto configuration = std::make_shared<KelvoUserConfiguration>("11.0");
    TftpFileSet set = fileSet(configuration);
    EXPECT_EQ(set.fetchTftpFile(entry, blacklist, "Global Settings Configuration"),
              TftpFileSetResult::TFTP_REQUEST_FAILED);
    // An entry with no URLs ends with the same result as one whose URLs are all blacklisted.
    XmlConfiguration none;
    EXPECT_EQ(set.fetchTftpFile(none, blacklist, "Global Settings Configuration"),
              TftpFileSetResult::TFTP_REQUEST_FAILED);
    // Connections are counted, not requests, so this also rules out a connection that was opened
    // and then dropped.
    EXPECT_EQ(s.connections(kTftp1, kHttp) + s.connections(kTftp1, kHttps) + s.connections(kTftp2, kHttp), 0u);
    EXPECT_TRUE(entry.xml.empty());
    // Skipping a URL is not a new failure and adds no entry, so the two from the start remain.
    EXPECT_EQ(blacklist.getAddresses().size(), 2u);
}

// update starts from the device text already in the set. It reads the profile's name from that
// text, takes the server from the configuration's device URL and fetches the profile.
TEST_F(TftpFileSetSiteTest, UpdateAnswersOnlyEmptySetsAndUnreadableProfileLocations) {
    CallControlSite& s = start();
    // The device file itself has no route in this test, so a profile that arrives shows that
    // update does not need it from the server.
    s.route(kTftp1, "/own.cnf.xml", SiteRoute::answer(200, malformedProfile("own")), kHttp);
    const std::string own = deviceFile("false", "<userId serviceProfileFile=\"own.cnf.xml\">alice</userId>");
    struct Row {
        const char* name;
        std::string setDevice;  // the device text in the set; empty: an empty set
        Strings configDeviceUrls;
        Strings configShortUrls;
        TftpFileSetResult::Result result;
        std::string profile;  // the service profile slot afterwards
    };
    const std::vector<Row> rows = {
        {"empty set", "", {url(kTftp1, "/SEPAAA.cnf.xml")}, {}, TftpFileSetResult::NO_FILES_TO_UPDATE, ""},
        {"profile located on the device's server",
         own,
         {url(kTftp1, "/SEPAAA.cnf.xml")},
         {},
         TftpFileSetResult::SUCCESS,
         repairedProfile("own")},
        {"device without a scheme",
         own,
         {},
         {"tftp1.cc.lan/SEPAAA.cnf.xml"},
         TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION,
         ""},
        {"no device url at all", own, {}, {}, TftpFileSetResult::SUCCESS, ""},
        {"profile server down", own, {url(kDown, "/SEPAAA.cnf.xml")}, {}, TftpFileSetResult::SUCCESS, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto configuration = std::make_shared<KelvoUserConfiguration>("9.1");
        if (!row.configDeviceUrls.empty()) {
            configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML, located(row.configDeviceUrls));
        }
        // The short type is what an encrypted device is stored under. The row that uses it shows
        // that its URL is looked at when there is no plain device entry.
        if (!row.configShortUrls.empty()) {
            configuration->addXmlConfiguration(ConfigurationType::SHORT_DEVICE_XML, located(row.configShortUrls));
        }
        KelvoXmlFileSet files;
        if (!row.setDevice.empty()) {
            files[FileType::DEVICE_CONFIGURATION].setXml(draxel::SecureString(row.setDevice));
        }
        Blacklist blacklist;
        EXPECT_EQ(fileSet(configuration).update(files, blacklist), row.result);
        // A slot that was not filled reads as an empty text, which is what the rows without a
        // profile expect.
        EXPECT_EQ(text(files[FileType::SERVICE_PROFILE].getXml()), row.profile);
    }
}

TEST(TftpFileReadersTest, TagRepairEncryptedFlagAndProfileLocation) {
    struct TagRow {
        std::string in;
        std::string out;
    };
    // The repair works on plain text and not on elements. It replaces the name together with the
    // closing bracket, so start and end tags both change, while <Presence/> stays because a slash
    // follows the name. The last row has no opening bracket and is still changed, at each
    // occurrence.
    for (const TagRow& row :
         std::vector<TagRow>{{"<Presence>a</Presence>", "<Ostrel>a</Ostrel>"},
                             {"<Ostrel Service>x</Ostrel Service>", "<Ostrel>x</Ostrel>"},
                             {"<p><Presence/></p>", "<p><Presence/></p>"},
                             {"plain text", "plain text"},
                             {"", ""},
                             {"<Presence><Presence></Presence></Presence>", "<Ostrel><Ostrel></Ostrel></Ostrel>"},
                             {"Ostrel Service>Ostrel Service>", "Ostrel>Ostrel>"}}) {
        std::string text = row.in;
        TftpFileSet::replaceMalformedTags(text);
        EXPECT_EQ(text, row.out) << row.in;
    }

    struct FlagRow {
        std::string xml;
        TftpFileSetResult::Result result;
        bool encrypted;
    };
    // Just the lower-case "true" counts as encrypted; "TRUE" parses well and gives false. A
    // missing element, an empty text, a document that breaks off and a root other than device are
    // errors and not a silent "not encrypted".
    for (const FlagRow& row : std::vector<FlagRow>{
             {deviceFile("true", ""), TftpFileSetResult::SUCCESS, true},
             {deviceFile("false", ""), TftpFileSetResult::SUCCESS, false},
             {deviceFile("TRUE", ""), TftpFileSetResult::SUCCESS, false},
             {deviceFile(nullptr, ""), TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING, false},
             {"", TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING, false},
             {"<device><encrConfig>true", TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING, false},
             {"<other><encrConfig>true</encrConfig></other>",
              TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING, false}}) {
        // Starts as true, so the rows that fail also prove that parse sets the flag to false.
        bool encrypted = true;
        EXPECT_EQ(EncryptedConfigSetting(draxel::SecureString(row.xml)).parse(encrypted), row.result) << row.xml;
        EXPECT_EQ(encrypted, row.encrypted) << row.xml;
    }

    struct LocationRow {
        std::string xml;
        std::string server;
        TftpFileSetResult::Result result;
        std::string url;
        bool isDefault;
    };
    const std::string server = "http://tftp1.cc.lan:6970";
    // A device text that names no profile leads to the default file on the same server, and so
    // does a text that is not XML at all. An empty device text or an empty server is an error,
    // since no URL can be made from it.
    for (const LocationRow& row : std::vector<LocationRow>{
             {deviceFile("false", "<userId serviceProfileFile=\"sp.cnf.xml\">a</userId>"), server,
              TftpFileSetResult::SUCCESS, server + "/sp.cnf.xml", false},
             {deviceFile("false", "<userId>a</userId>"), server, TftpFileSetResult::SUCCESS,
              server + "/ServiceProfileDefault.cnf.xml", true},
             {deviceFile("false", ""), server, TftpFileSetResult::SUCCESS, server + "/ServiceProfileDefault.cnf.xml",
              true},
             {"not xml", server, TftpFileSetResult::SUCCESS, server + "/ServiceProfileDefault.cnf.xml", true},
             {"", server, TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION, "", false},
             {deviceFile("false", ""), "", TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION, "", false}}) {
        // The old value has to be gone even when parse fails: those rows expect an empty URL, not
        // "stale".
        std::string url = "stale";
        std::string name = "stale";
        // Starts as false, so the rows for the default profile show that parse sets it.
        bool isDefault = false;
        EXPECT_EQ(ServiceProfileLocation(draxel::SecureString(row.xml), row.server).parse(url, name, isDefault),
                  row.result)
            << row.xml;
        EXPECT_EQ(url, row.url) << row.xml;
        EXPECT_EQ(isDefault, row.isDefault) << row.xml;
    }
}

// A result is printed by its name. The value 42 belongs to no name and comes out as the number, so
// an unknown result still leaves something readable in a log.
TEST(TftpFileReadersTest, ResultsPrintByNameAndJoinBlacklistReasons) {
    std::ostringstream out;
    out << TftpFileSetResult::FAILED_UNTRUSTED_CERT << " " << TftpFileSetResult::SUCCESS_DOWNLOADED_DEVICE_AND_SP << " "
        << static_cast<TftpFileSetResult::Result>(42);
    EXPECT_EQ(out.str(), "FAILED_UNTRUSTED_CERT SUCCESS_DOWNLOADED_DEVICE_AND_SP 42");
    DraxelUnified::BlacklistAddress address("http://tftp1.cc.lan:6970/a", DraxelUnified::BlacklistMatchType::URL);
    // Streaming a result into a blacklist entry records the reason under the same name that
    // printing gives.
    address << TftpFileSetResult::TFTP_REQUEST_FAILED;
    EXPECT_EQ(address.getReasons(), "TFTP_REQUEST_FAILED");
}

}  // namespace

// A server that failed earlier bans its own host only: an IPv6 server is
// told apart by its whole address, whatever other address shares its
// leading text, as IPv4 servers always were.
TEST_F(TftpFileSetSiteTest, ABanOfOneIpv6ServerLeavesTheOthersLive) {
    const char kTftp6[] = "tftp6.cc.lan";
    zarviktest::SiteOptions options;
    SiteServerSetup v6 = SiteServerSetup::named(kTftp6);
    // Puts this server on the IPv6 loopback address ::1. The ban on [::2] in the rows shares its
    // leading colons, so a comparison that stopped at the first colon would take the two for one
    // host.
    v6.ipv6Loopback = true;
    options.servers = {SiteServerSetup::named(kTftp1), v6};
    CallControlSite& s = startSite(options);
    // Both servers offer the same two files, so the ban alone decides whether a download works.
    for (const char* server : {kTftp1, kTftp6}) {
        s.route(server, "/SEPAAA.cnf.xml", SiteRoute::answer(200, deviceFile("false", "")), kHttp);
        s.route(server, "/ServiceProfileDefault.cnf.xml", SiteRoute::answer(200, malformedProfile("d")), kHttp);
    }
    struct Row {
        std::string banned;  // a HOST entry of a server that failed before
        const char* server;  // where the device file is
        TftpFileSetResult::Result result;
    };
    // The first three bans name other hosts and must not matter. The last two name the server
    // itself, though with the https port and another path, and still stop the download. With its
    // device URL banned, download answers FILE_URLS_NOT_SET, where fetchTftpFile called directly
    // answers TFTP_REQUEST_FAILED.
    const std::vector<Row> rows = {
        {"https://[::2]:6972/SEPAAA.cnf.xml", kTftp6, TftpFileSetResult::SUCCESS},
        {"http://[fd00::20]:6970/SEPAAA.cnf.xml", kTftp6, TftpFileSetResult::SUCCESS},
        {"https://10.0.0.5:6972/SEPAAA.cnf.xml", kTftp1, TftpFileSetResult::SUCCESS},
        {s.url(kTftp6, kHttps, "/other.cnf.xml"), kTftp6, TftpFileSetResult::FILE_URLS_NOT_SET},
        {s.url(kTftp1, kHttps, "/other.cnf.xml"), kTftp1, TftpFileSetResult::FILE_URLS_NOT_SET},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.banned + " then " + s.url(row.server, kHttp, "/SEPAAA.cnf.xml"));
        // The site's log grows over all rows, so the requests of one row are the difference to
        // this count.
        const std::size_t before = s.received(row.server, kHttp).size();
        auto configuration = std::make_shared<KelvoUserConfiguration>("9.1");
        configuration->addXmlConfiguration(ConfigurationType::DEVICE_XML,
                                           located({s.url(row.server, kHttp, "/SEPAAA.cnf.xml")}));
        // A new blacklist for each row holds the one ban under test and nothing that an earlier
        // row may have added.
        Blacklist blacklist;
        blacklist.addAddress(DraxelUnified::BlacklistAddress(row.banned, DraxelUnified::BlacklistMatchType::HOST));
        KelvoXmlFileSet files;
        EXPECT_EQ(fileSet(configuration).download(files, "9.1", blacklist), row.result);
        const bool live = row.result == TftpFileSetResult::SUCCESS;
        // A live server is asked twice, for the device file and for the default profile, as the
        // device file has no userId. A banned one is not asked at all.
        EXPECT_EQ(s.received(row.server, kHttp).size() - before, live ? 2u : 0u);
        if (live) {
            EXPECT_EQ(text(files[FileType::DEVICE_CONFIGURATION].getXml()), deviceFile("false", ""));
        }
    }
}
