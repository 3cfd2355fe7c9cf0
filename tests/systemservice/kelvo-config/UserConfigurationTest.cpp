// The user configuration of a call-control configuration query: server
// lists, host completion with the domain, entries replaced in place, the
// file-set conversions, blacklisted servers moved back, and text forms that
// never show the user.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Blacklist.h"
#include "draxel/SecureString.h"
#include "kelvo-config/KelvoUserConfiguration.h"

using namespace draxel::kelvo90;
using Strings = std::vector<std::string>;

namespace {

// Hosts and file name default to empty, so a test spells out only the fields it checks. The text
// is wrapped in a SecureString because that is what the xml field is compared with later.
XmlConfiguration entry(const std::string& text, const Strings& urls, const Strings& hosts = {},
                       const std::string& fileName = "") {
    XmlConfiguration configuration;
    configuration.xml = draxel::SecureString(text);
    configuration.urls = urls;
    configuration.hosts = hosts;
    configuration.fileName = fileName;
    return configuration;
}

// The result starts with a dummy entry, so a getServerList that returned true without writing its
// output would show up as "untouched" in the caller's comparison. EXPECT_TRUE does not stop the
// test, so the list is returned even after a failed lookup.
Strings servers(const KelvoUserConfiguration& configuration, ServerType::Type type) {
    Strings out{"untouched"};
    EXPECT_TRUE(configuration.getServerList(type, out));
    return out;
}

}  // namespace

TEST(KelvoUserConfiguration, TheFirstServerListIsKeptAsGivenLaterOnesAddOnlyNewEntries) {
    KelvoUserConfiguration configuration("12.5");
    Strings out{"untouched"};
    EXPECT_FALSE(configuration.hasServers(ServerType::TFTP_SERVERS));
    // On a miss getServerList returns false and leaves the caller's list alone, so the dummy entry
    // must survive.
    EXPECT_FALSE(configuration.getServerList(ServerType::TFTP_SERVERS, out));
    EXPECT_EQ(out, Strings{"untouched"});
    // The host lookup differs from getServerList: with no servers it returns false and also
    // empties the output.
    EXPECT_FALSE(configuration.getAllTftpHosts(out));
    EXPECT_TRUE(out.empty());

    // The first list of a type is taken whole, so even the repeated "a" is kept.
    configuration.addServerList(ServerType::TFTP_SERVERS, {"a", "a", "b"});
    EXPECT_EQ(servers(configuration, ServerType::TFTP_SERVERS), (Strings{"a", "a", "b"}));
    // Only entries not yet held are appended: "b" is skipped and "c" goes to the end, turning {a,
    // a, b} into {a, a, b, c}. The older duplicate is not collapsed.
    configuration.addServerList(ServerType::TFTP_SERVERS, {"b", "c"});
    EXPECT_EQ(servers(configuration, ServerType::TFTP_SERVERS), (Strings{"a", "a", "b", "c"}));
    EXPECT_TRUE(configuration.getAllTftpHosts(out));
    EXPECT_EQ(out, (Strings{"a", "a", "b", "c"}));
    // The output still holds the four TFTP hosts from the call before, so finding it empty proves
    // that the failed lookup cleared it.
    EXPECT_FALSE(configuration.getAllYeltHosts(out));
    EXPECT_TRUE(out.empty());
}

TEST(KelvoUserConfiguration, ShortHostsAreCompletedWithTheDomainOthersStay) {
    const struct {
        const char* domain;
        std::string url;
        std::string storedUrl;
        // Hosts expected after storing. Each entry goes in with the host "given", so another value
        // here means that the hosts were rebuilt from the URL. With a domain set this happens even
        // where the URL itself stays unchanged, as for 192.0.2.7.
        Strings hosts;
    } cases[] = {
        {"corp.test",
         "http://tftp1:6970/SEPDEVICE.cnf.xml",
         "http://tftp1.corp.test:6970/SEPDEVICE.cnf.xml",
         {"tftp1.corp.test"}},
        {"corp.test",
         "https://tftp1:6972/dir/file.xml",
         "https://tftp1.corp.test:6972/dir/file.xml",
         {"tftp1.corp.test"}},
        {"corp.test",
         "http://tftp1.other.test:6970/file.xml",
         "http://tftp1.other.test:6970/file.xml",
         {"tftp1.other.test"}},
        {"corp.test", "http://192.0.2.7:6970/file.xml", "http://192.0.2.7:6970/file.xml", {"192.0.2.7"}},
        // Without a domain the entry is stored as given, hosts included.
        {"", "http://tftp1:6970/file.xml", "http://tftp1:6970/file.xml", {"given"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.domain);
        KelvoUserConfiguration configuration("12.5");
        // The domain is set before the entry is added; these cases say nothing about entries that
        // are already held when the domain changes.
        configuration.setKelvoDomain(c.domain);
        configuration.addXmlConfiguration(ConfigurationType::DEVICE_XML, entry("<device/>", {c.url}, {"given"}));
        XmlConfiguration stored;
        // A miss leaves the output object as it was, so the comparisons below would only look at
        // an empty entry; the assertion stops the test first.
        ASSERT_TRUE(configuration.getConfiguration(ConfigurationType::DEVICE_XML, stored));
        EXPECT_EQ(stored.urls, Strings{c.storedUrl});
        EXPECT_EQ(stored.hosts, c.hosts);
        EXPECT_TRUE(stored.xmlEquals(draxel::SecureString("<device/>")));
    }
}

TEST(KelvoUserConfiguration, ASecondEntryOfATypeReplacesTheFirstInPlace) {
    KelvoUserConfiguration configuration("12.5");
    configuration.addXmlConfiguration(ConfigurationType::DEVICE_XML, entry("first", {"http://a.test/1"}));
    // The profile goes in between the two device entries to make the position visible: a
    // replacement appended at the end of the entries could then be printed behind the profile
    // instead of before it.
    configuration.addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, entry("profile", {"http://a.test/2"}));
    configuration.addXmlConfiguration(ConfigurationType::DEVICE_XML, entry("second", {"http://b.test/3"}));
    XmlConfiguration stored;
    ASSERT_TRUE(configuration.getConfiguration(ConfigurationType::DEVICE_XML, stored));
    EXPECT_TRUE(stored.xmlEquals(draxel::SecureString("second")));
    EXPECT_EQ(stored.urls, Strings{"http://b.test/3"});
    const std::string text = configuration.toString();
    // Must hold before the comparisons below: with no section at all, find and rfind would both
    // give npos and count as equal.
    ASSERT_NE(text.find("[DEVICE_XML]"), std::string::npos);
    EXPECT_LT(text.find("[DEVICE_XML]"), text.find("[SERVICE_PROFILE_XML]"));
    // The first and the last occurrence are the same one, so the replaced entry has not stayed
    // behind as a second section.
    EXPECT_EQ(text.find("[DEVICE_XML]"), text.rfind("[DEVICE_XML]"));

    EXPECT_TRUE(configuration.removeXmlConfiguration(ConfigurationType::DEVICE_XML));
    // The return value tells whether an entry was there to remove, so repeating the call is
    // harmless but gives false.
    EXPECT_FALSE(configuration.removeXmlConfiguration(ConfigurationType::DEVICE_XML));
    EXPECT_FALSE(configuration.hasConfiguration(ConfigurationType::DEVICE_XML));
    // Filled beforehand to show that a missed lookup leaves the caller's entry as it was.
    XmlConfiguration untouched = entry("keep", {"u"});
    EXPECT_FALSE(configuration.getConfiguration(ConfigurationType::DEVICE_XML, untouched));
    EXPECT_TRUE(untouched.xmlEquals(draxel::SecureString("keep")));
}

TEST(KelvoUserConfiguration, ConvertsToAFileSetAndMergesBackWithoutTheGlobalSettings) {
    KelvoUserConfiguration empty("12.5");
    KelvoXmlFileSet set;
    // Leftovers are planted in two slots, a text in one and only a file name in the other, so that
    // the conversion has something of both kinds to clear.
    set[FileType::DEVICE_CONFIGURATION].setXml(draxel::SecureString("old"));
    set[FileType::GLOBAL_SETTINGS].setFileName("old.xml");
    set.setDeviceModel("model");
    // False means that there was nothing to convert, yet the set is changed all the same: its
    // files are cleared, while the device model is kept. Callers cannot count on the old files
    // after a false result.
    EXPECT_FALSE(empty.convertToKelvoXmlFileSet(set));
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.getDeviceModel(), "model");

    KelvoUserConfiguration configuration("12.5");
    // Pairs each configuration type with its slot in the file set. The same table drives the
    // filling, the check after conversion and the check after merging, so a new pair added here is
    // covered by all three.
    const struct {
        ConfigurationType::Type type;
        FileType::Type slot;
    } mapping[] = {
        {ConfigurationType::DEVICE_XML, FileType::DEVICE_CONFIGURATION},
        {ConfigurationType::SERVICE_PROFILE_XML, FileType::SERVICE_PROFILE},
        {ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, FileType::DEFAULT_SERVICE_PROFILE},
        {ConfigurationType::HOME_CLUSTER_XML, FileType::HOME_CLUSTER_CONFIGURATION},
        {ConfigurationType::ENCRYPTED_DEVICE_XML, FileType::ENCRYPTED_DEVICE_CONFIGURATION},
        {ConfigurationType::SHORT_DEVICE_XML, FileType::SHORT_DEVICE_CONFIGURATION},
        {ConfigurationType::GLOBAL_SETTINGS_XML, FileType::GLOBAL_SETTINGS},
    };
    for (const auto& m : mapping) {
        const std::string name = std::to_string(static_cast<int>(m.type));
        configuration.addXmlConfiguration(m.type, entry("text" + name, {"http://h.test/" + name}, {}, name + ".xml"));
    }
    EXPECT_TRUE(configuration.convertToKelvoXmlFileSet(set));
    // On the way out the global settings are converted like the other types; they are left out
    // only on the way back.
    for (const auto& m : mapping) {
        const std::string name = std::to_string(static_cast<int>(m.type));
        EXPECT_TRUE(set[m.slot].xmlEquals(draxel::SecureString("text" + name))) << m.slot;
        EXPECT_EQ(set[m.slot].getFileName(), name + ".xml");
    }

    // Downloaded files come back: URLs and hosts of the entries stay; the
    // global settings are not taken.
    KelvoXmlFileSet downloaded;
    // All slots get the same new text and name, so an entry that still shows its own number after
    // the merge was passed over.
    for (const auto& m : mapping) {
        downloaded[m.slot].setXml(draxel::SecureString("new"));
        downloaded[m.slot].setFileName("new.xml");
    }
    configuration.mergeFromKelvoXmlFileSet(downloaded);
    for (const auto& m : mapping) {
        const std::string name = std::to_string(static_cast<int>(m.type));
        XmlConfiguration stored;
        ASSERT_TRUE(configuration.getConfiguration(m.type, stored));
        // The global settings entry must keep its old text and file name although the downloaded
        // set holds new ones for it.
        const bool merged = m.type != ConfigurationType::GLOBAL_SETTINGS_XML;
        EXPECT_TRUE(stored.xmlEquals(draxel::SecureString(merged ? "new" : "text" + name))) << m.type;
        EXPECT_EQ(stored.fileName, merged ? "new.xml" : name + ".xml");
        EXPECT_EQ(stored.urls, Strings{"http://h.test/" + name});
    }

    // Only the global settings: nothing changes, nothing is added.
    KelvoUserConfiguration fresh("12.5");
    KelvoXmlFileSet settingsOnly;
    settingsOnly[FileType::GLOBAL_SETTINGS].setXml(draxel::SecureString("settings"));
    fresh.mergeFromKelvoXmlFileSet(settingsOnly);
    // An empty configuration converts to false, as seen at the start, so false here shows that the
    // merge created no entry. The set is reused merely as the output.
    EXPECT_FALSE(fresh.convertToKelvoXmlFileSet(settingsOnly));

    // Zeroing removes the text but not the entry: the device entry is still found, with the file
    // name taken over by the merge and its first URL.
    configuration.zeroAllXmlDocuments();
    XmlConfiguration zeroed;
    ASSERT_TRUE(configuration.getConfiguration(ConfigurationType::DEVICE_XML, zeroed));
    EXPECT_TRUE(zeroed.xml.empty());
    EXPECT_EQ(zeroed.fileName, "new.xml");
    EXPECT_EQ(zeroed.urls, Strings{"http://h.test/0"});
}

TEST(KelvoUserConfiguration, BlacklistedServersMoveToTheBackAndEveryListThenExists) {
    KelvoUserConfiguration configuration("12.5");
    // The server to be blacklisted stands in the middle of one list and at the front of the other,
    // so the move is checked from both positions.
    configuration.addServerList(ServerType::TFTP_SERVERS, {"a.corp.test", "b.corp.test", "c.corp.test"});
    configuration.addServerList(ServerType::YELT_SERVERS, {"b.corp.test", "a.corp.test"});
    DraxelUnified::Blacklist blacklist;
    // The address is a full URL with port and path, while the lists hold bare names. Matching by
    // HOST is what lets it apply to "b.corp.test".
    blacklist.addAddress(DraxelUnified::BlacklistAddress("https://b.corp.test:8443/corvix-yelt/version",
                                                         DraxelUnified::BlacklistMatchType::HOST));
    EXPECT_FALSE(configuration.hasServers(ServerType::HOME_YELT_NODES));
    // Besides reordering, the call creates an empty list for a type that had none, which changes
    // what hasServers and getServerList answer afterwards.
    configuration.prioritiseReachableServers(blacklist);
    // The servers that are not blacklisted keep their order among themselves: {a, b, c} becomes
    // {a, c, b}. Nothing is dropped, so a blacklisted server can still be tried last.
    EXPECT_EQ(servers(configuration, ServerType::TFTP_SERVERS), (Strings{"a.corp.test", "c.corp.test", "b.corp.test"}));
    EXPECT_EQ(servers(configuration, ServerType::YELT_SERVERS), (Strings{"a.corp.test", "b.corp.test"}));
    // True for a list without entries: hasServers tells that the list exists, not that it holds a
    // server.
    EXPECT_TRUE(configuration.hasServers(ServerType::HOME_YELT_NODES));
    EXPECT_TRUE(servers(configuration, ServerType::HOME_YELT_NODES).empty());
}

TEST(KelvoUserConfiguration, TextFormNeverShowsTheUserOrTheFileTexts) {
    KelvoUserConfiguration configuration("12.5");
    configuration.setKelvoUser("alice.secret");
    configuration.setKelvoDomain("corp.test");
    configuration.setKelvoPublisher("pub.corp.test");
    // The user name is part of the path, so masking the user line alone would not be enough. The
    // URL is used as the current home URL, as a server and inside an entry, and each of these
    // places is printed.
    const std::string url = "https://yelt.corp.test:8443/corvix-yelt/user/alice.secret";
    configuration.setCurrentHomeYeltUrl(url);
    configuration.addServerList(ServerType::HOME_YELT_NODES, {url});
    configuration.addXmlConfiguration(ConfigurationType::HOME_CLUSTER_XML,
                                      entry("<user>file-body</user>", {url + "/devices"}));
    // The empty text brings out the "<empty>" marker beside the "<not empty>" one of the other
    // entry. The short host also shows that URL and host are printed in their completed form,
    // tftp1.corp.test.
    configuration.addXmlConfiguration(ConfigurationType::DEVICE_XML, entry("", {"http://tftp1:6970/SEPX.cnf.xml"}));
    const std::string text = configuration.toString();
    // Searching for a part of the name also catches a user name that was masked only partly.
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_EQ(text.find("file-body"), std::string::npos) << text;
    // Each fragment is searched on its own, so the order of the sections is not checked here, but
    // the tabs and line breaks inside a fragment are.
    for (const char* expected :
         {"KELVO version: 12.5\n", "KELVO user: MASKED_USERNAME\n", "KELVO domain: corp.test\n",
          "KELVO publisher: pub.corp.test\n",
          "Current Home YELT URL: https://yelt.corp.test:8443/corvix-yelt/user/MASKED_USERNAME\n",
          "\n[HOME_CLUSTER_XML]\n", "\t[XML]\t\t<not empty>", "\t[XML]\t\t<empty>",
          "\t[URL]\t\thttp://tftp1.corp.test:6970/SEPX.cnf.xml\n", "\t[Host]\t\ttftp1.corp.test\n",
          "\n[HOME_YELT_NODES]\n\t[1]\t\t\thttps://yelt.corp.test:8443/corvix-yelt/user/MASKED_USERNAME\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The printers are static and work on the values passed in, without a configuration. Servers
    // are numbered from 1.
    EXPECT_EQ(KelvoUserConfiguration::printServers(ServerType::TFTP_SERVERS, {"x", "y"}),
              "\n[TFTP_SERVERS]\n\t[1]\t\t\tx\n\t[2]\t\t\ty\n");
    // The whole block is compared: it opens with a line break but has none after the XML marker,
    // unlike the server list above, and it gives only the marker in place of the text "t".
    EXPECT_EQ(
        KelvoUserConfiguration::printConfiguration(ConfigurationType::DEVICE_XML,
                                                   entry("t", {"http://u.test/f"}, {"u.test"}, "f.xml")),
        "\n[DEVICE_XML]\n\t[URL]\t\thttp://u.test/f\n\t[Host]\t\tu.test\n\t[Filename]\tf.xml\n\t[XML]\t\t<not empty>");
}
