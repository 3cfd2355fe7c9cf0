// The servers that failed during one query: host and URL entries, how they
// match, and the list that keeps them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "draxellogger/DraxelLogger.h"

using DraxelUnified::Blacklist;
using DraxelUnified::BlacklistAddress;
using DraxelUnified::BlacklistMatchType;

TEST(Blacklist, EntriesAndWhatTheyBan) {
    constexpr auto HOST = BlacklistMatchType::HOST;
    constexpr auto URL = BlacklistMatchType::URL;
    const std::string fileUrl = "https://tftp1.corp.example:6972/SEPDEVICE.cnf.xml";
    const struct {
        std::string request;
        BlacklistMatchType::Type type;
        std::string fqdn, hostname;
        std::vector<std::string> banned, notBanned;
    } cases[] = {
        {"10.0.0.5:6970",
         HOST,
         "10.0.0.5",
         "10.0.0.5",
         {"10.0.0.5", "http://10.0.0.5:6970/a.xml", "https://10.0.0.5/b", "10.0.0.5:8443"},
         {"10.0.0.6", "http://10.0.0.50/a.xml", ""}},
        {fileUrl,
         HOST,
         "tftp1.corp.example",
         "tftp1",
         {fileUrl, "http://tftp1.corp.example:6970/other.xml", "tftp1.corp.example", "tftp1", "tftp1:6970",
          "https://tftp1/x"},
         {"tftp2.corp.example", "http://tftp2.corp.example:6970/SEPDEVICE.cnf.xml", "TFTP1.corp.example",
          "https://TFTP1/x", ""}},
        {"YELT.CORP.EXAMPLE",
         HOST,
         "YELT.CORP.EXAMPLE",
         "YELT",
         {"YELT", "https://YELT.CORP.EXAMPLE:8443/corvix-yelt/version"},
         {"yelt.corp.example", "yelt"}},
        // An IPv6 address is its own host name: another address sharing its
        // first group is another server.
        {"2001:db8::1", HOST, "2001:db8::1", "2001:db8::1", {"2001:db8::1"}, {"2001:db8::2", "2001", ""}},
        // The same for IPv6 literals inside URLs and "[address]:port": the
        // host is the bracketed address whole, never its first group.
        {"https://[fd00::20]:6972/SEPDEVICE.cnf.xml",
         HOST,
         "fd00::20",
         "fd00::20",
         {"https://[fd00::20]:6972/SEPDEVICE.cnf.xml", "http://[fd00::20]:6970/other.xml", "[fd00::20]:8443",
          "[fd00::20]", "fd00::20", "https://[fd00::20]/x"},
         {"https://[fd00::21]:6972/SEPDEVICE.cnf.xml", "http://[fd00:abcd::9]:6970/a.xml", "[fd00::21]", "fd00::21",
          "[fd00", "https://[::1]:6972/x", ""}},
        {"[fd00::20]:6970",
         HOST,
         "fd00::20",
         "fd00::20",
         {"http://[fd00::20]:6970/a.xml", "fd00::20"},
         {"http://[fd00::21]:6970/a.xml", "[fd00:abcd::9]:6970"}},
        {"https://[fd00::20]:6972/SEPDEVICE.cnf.xml",
         URL,
         "fd00::20",
         "fd00::20",
         {"https://[fd00::20]:6972/SEPDEVICE.cnf.xml"},
         {"https://[fd00::20]:6972/other.cnf.xml", "fd00::20"}},
        {fileUrl,
         URL,
         "tftp1.corp.example",
         "tftp1",
         {fileUrl},
         {"https://tftp1.corp.example:6972/other.cnf.xml", "tftp1.corp.example", "tftp1", fileUrl + "?x", ""}},
        // Nothing to take a host from: only the text itself matches.
        {"", HOST, "", "", {}, {"", "anything"}},
    };
    // Each entry is tried alone in a fresh list, so a match can come from no other row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + (c.type == HOST ? " (HOST)" : " (URL)"));
        const BlacklistAddress entry(c.request, c.type);
        // The host is worked out from the request for both types, so a URL entry reports the same
        // names although it does not match by them.
        EXPECT_EQ(entry.getFqdn(), c.fqdn);
        EXPECT_EQ(entry.getHostname(), c.hostname);
        Blacklist list;
        list.addAddress(entry);
        for (const auto& target : c.banned) EXPECT_TRUE(list.includedInList(target)) << target;
        for (const auto& target : c.notBanned) EXPECT_FALSE(list.includedInList(target)) << target;
    }
    // A list without entries bans nothing, and the empty target is no exception.
    EXPECT_FALSE(Blacklist().includedInList(""));
    EXPECT_FALSE(Blacklist().includedInList("tftp1"));
    // An unknown type never matches.
    EXPECT_FALSE(BlacklistAddress("tftp1", static_cast<BlacklistMatchType::Type>(7)) == std::string("tftp1"));
}

// Two entries are equal when type and request text agree. Sharing a host is not enough: the URL
// with a slash added bans the same server but is another entry.
TEST(Blacklist, EntryEqualityReasonsAndDuplicates) {
    const std::string url = "https://yelt.corp.example:8443/corvix-yelt/clusterUser";
    BlacklistAddress host(url, BlacklistMatchType::HOST);
    // Each piece is appended to the reasons with no separator, so the spacing has to come from the
    // pieces themselves; the numbers appear in decimal.
    host << "Unable to connect to the TFTP server during a fetch of the a configuration file: " << 5u << " / " << 12u;
    EXPECT_EQ(host.getReasons(),
              "Unable to connect to the TFTP server during a fetch of the a configuration file: 5 / 12");
    EXPECT_EQ(host.getRequest(), url);
    EXPECT_TRUE(host == BlacklistAddress(url, BlacklistMatchType::HOST));  // reasons are not compared
    EXPECT_FALSE(host == BlacklistAddress(url, BlacklistMatchType::URL));
    EXPECT_FALSE(host == BlacklistAddress(url + "/", BlacklistMatchType::HOST));

    Blacklist list;
    list.addAddress(host);
    list.addAddress(host);
    // Adding an equal entry again keeps both, so the size counts the failures reported and not the
    // distinct servers.
    ASSERT_EQ(list.getAddresses().size(), 2u);
    // The short name is found through the HOST entry's host, yelt.corp.example, although the
    // request was a full URL.
    EXPECT_TRUE(list.includedInList("yelt"));

    // Known types print by name, and a value outside the two prints as its number.
    std::ostringstream printed;
    printed << BlacklistMatchType::HOST << " " << BlacklistMatchType::URL << " "
            << static_cast<BlacklistMatchType::Type>(2);
    EXPECT_EQ(printed.str(), "HOST URL 2");
}

// Masking applies to the log text only. The entry must keep the real URL, or the exact match on it
// further down would fail.
TEST(Blacklist, UserResourceUrlsAreLoggedWithoutTheUser) {
    // The capture starts before the entries are built, so what is logged while building, adding
    // and looking up is all checked.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const std::string url = "https://yelt.corp.example:8443/corvix-yelt/user/jane.doe";
    Blacklist list;
    list.addAddress(BlacklistAddress(url, BlacklistMatchType::URL) << "401");
    // This second entry, of type HOST, is what bans the unrelated path on the same server below;
    // the URL entry alone would not.
    list.addAddress(BlacklistAddress(url, BlacklistMatchType::HOST));
    EXPECT_TRUE(list.includedInList(url));
    EXPECT_TRUE(list.includedInList("https://yelt.corp.example/other"));
    EXPECT_TRUE(capture.contains("/corvix-yelt/user/MASKED_USERNAME"));
    // Without a record the loop below would pass having checked nothing.
    ASSERT_FALSE(capture.records().empty());
    for (const auto& record : capture.records()) EXPECT_EQ(record.message.find("jane.doe"), std::string::npos);
}
