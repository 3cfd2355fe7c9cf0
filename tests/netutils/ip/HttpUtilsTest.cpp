// URL helpers on plain text, and the version banner.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/version/Version.h"

using draxel::http::HttpUtils;

namespace {

// One table row: the text handed to a helper and the exact string it must return. An empty
// expected string means the part is absent.
struct TextCase {
    const char* url;
    const char* expected;
};

// Same idea for ports, with 0 as the expected value when no usable port can be read.
struct PortCase {
    const char* url;
    std::uint32_t expected;
};

}  // namespace

TEST(HttpUtilsTest, HostOfUrl) {
    const TextCase cases[] = {
        {"https://[2001:db8::1]:8443/path", "2001:db8::1"},
        {"https://[2001:db8:1:2:3:4:5:6]:8443/", "2001:db8:1:2:3:4:5:6"},
        {"http://[::1]/index.html", "::1"},
        {"http://2001:db8::5/x", "2001:db8::5"},
        {"http://host.example.com:8080/a", "host.example.com"},
        {"https://host.example.com", "host.example.com"},
        {"host.example.com/a", "host.example.com"},
        {"https://a.example:x@b.example/", "b.example"},
        {"https://user@b.example:444/p", "b.example"},
        {"https://a@b@c.example/", "c.example"},
        {"http://host.example/path@other.example", "host.example"},
        {"http://host.example/p?who=a@b.example", "host.example"},
        {"http://", ""},
        {"", ""},
    };
    // The streamed URL names the failing row, and EXPECT lets the remaining rows run.
    for (const TextCase& c : cases) {
        EXPECT_EQ(HttpUtils::extractHostFromHttpUrl(c.url), c.expected) << c.url;
    }
}

TEST(HttpUtilsTest, PortOfUrl) {
    const PortCase cases[] = {
        {"http://host.example.com/a", 0},
        {"http://host.example.com:5060", 5060},
        {"https://[2001:db8::1]:8443/path", 8443},
        {"https://[2001:db8:1:2:3:4:5:6]:8443/", 8443},
        {"https://[::1]/x", 0},
        {"http://2001:db8::5/x", 0},
        {"http://host.example/path:8080", 0},
        {"http://host.example/a/b:c/d", 0},
        {"http://host.example:", 0},
        {"http://host.example:abc/", 0},
        {"http://host.example:99999999999/", 0},
        {"https://a.example:81@b.example:444/", 444},
        {"https://a.example:81@b.example/", 0},
        {"host.example:6970", 6970},
        {"", 0},
    };
    for (const PortCase& c : cases) {
        EXPECT_EQ(HttpUtils::extractPortFromHttpUrl(c.url), c.expected) << c.url;
    }
}

// Splits a URL into its other parts. A text without "://" has no protocol and no base URL, yet its
// request part is still found.
TEST(HttpUtilsTest, ProtocolBaseRequestAndFilename) {
    EXPECT_EQ(HttpUtils::extractProtocolFromHttpUrl("https://host.example/a"), "https");
    EXPECT_EQ(HttpUtils::extractProtocolFromHttpUrl("://host.example/a"), "");
    EXPECT_EQ(HttpUtils::extractProtocolFromHttpUrl("host.example/a"), "");

    // The base URL runs from the scheme to the end of the authority, port included, with no
    // trailing slash.
    EXPECT_EQ(HttpUtils::extractBaseUrlFromHttpUrl("https://h.example:8443/a/b"), "https://h.example:8443");
    EXPECT_EQ(HttpUtils::extractBaseUrlFromHttpUrl("https://h.example"), "https://h.example");
    EXPECT_EQ(HttpUtils::extractBaseUrlFromHttpUrl("h.example/a"), "");

    // The request starts at the first slash after the authority and keeps the query; with no such
    // slash it is empty rather than "/".
    EXPECT_EQ(HttpUtils::extractRequestFromHttpUrl("https://h.example:8443/a/b?c=d"), "/a/b?c=d");
    EXPECT_EQ(HttpUtils::extractRequestFromHttpUrl("https://h.example:8443"), "");
    EXPECT_EQ(HttpUtils::extractRequestFromHttpUrl("h.example/a"), "/a");

    // The filename is what follows the last slash of the path. A path ending in a slash has none,
    // and neither does a bare "file.xml", which has no path at all.
    EXPECT_EQ(HttpUtils::extractFilenameFromHttpUrl("http://h.example/dir/file.xml"), "file.xml");
    EXPECT_EQ(HttpUtils::extractFilenameFromHttpUrl("http://h.example/dir/"), "");
    EXPECT_EQ(HttpUtils::extractFilenameFromHttpUrl("file.xml"), "");
}

TEST(HttpUtilsTest, ShortHostNameAndFqdn) {
    const TextCase hostnames[] = {
        {"http://10.1.2.3:8080/x", "10.1.2.3"},
        {"http://10.1.2.3/x", "10.1.2.3"},
        {"10.1.2.3", "10.1.2.3"},
        {"https://host.example.com/x", "host"},
        {"host.example.com", "host"},
        {"https://a.example:x@b.example/", "b"},
        {"https://", ""},
    };
    for (const TextCase& c : hostnames) {
        EXPECT_EQ(HttpUtils::extractHostnameFromStr(c.url), c.expected) << c.url;
    }
    const TextCase fqdns[] = {
        {"https://host.example.com:443/x", "host.example.com"},
        {"host.example.com", "host.example.com"},
        {"https://a.example:x@b.example/", "b.example"},
    };
    for (const TextCase& c : fqdns) {
        EXPECT_EQ(HttpUtils::extractFqdnFromStr(c.url), c.expected) << c.url;
    }
}

TEST(HttpUtilsTest, IpV6Detection) {
    EXPECT_TRUE(HttpUtils::checkUrlForIpV6("http://[::1]:80/"));
    EXPECT_TRUE(HttpUtils::checkUrlForIpV6("http://[2001:db8:1:2:3:4:5:6]:8443/"));
    EXPECT_TRUE(HttpUtils::checkUrlForIpV6("http://::1/"));
    EXPECT_FALSE(HttpUtils::checkUrlForIpV6("http://10.0.0.1:80/"));
    EXPECT_FALSE(HttpUtils::checkUrlForIpV6("http://host.example/"));
    EXPECT_FALSE(HttpUtils::checkUrlForIpV6(""));
    // The colons that count are the authority's: not the user information's,
    // the path's or the query's.
    EXPECT_TRUE(HttpUtils::checkUrlForIpV6("http://a:b@[::1]/"));
    EXPECT_TRUE(HttpUtils::checkUrlForIpV6("http://[::]/"));
    EXPECT_FALSE(HttpUtils::checkUrlForIpV6("http://a:b@host.example:80/"));
    EXPECT_FALSE(HttpUtils::checkUrlForIpV6("http://host.example/a:b:c"));
    EXPECT_FALSE(HttpUtils::checkUrlForIpV6("http://10.0.0.1:80:90/"));
}

// The domain is the host without its first label, so "yelt.corp.example.com" gives
// "corp.example.com". A host with a single label and a numeric host both give an empty string, and
// the log message tells the two cases apart. The capture is created before the calls so that it
// sees their messages.
TEST(HttpUtilsTest, FullDomain) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EXPECT_EQ(HttpUtils::extractFullDomainFromHttpUrl("https://yelt.corp.example.com:8443/x"), "corp.example.com");
    EXPECT_EQ(HttpUtils::extractFullDomainFromHttpUrl("https://a.example:x@b.corp.example/"), "corp.example");
    EXPECT_EQ(HttpUtils::extractFullDomainFromHttpUrl("https://localhost/x"), "");
    EXPECT_TRUE(capture.contains("Url is not FQDN"));
    EXPECT_EQ(HttpUtils::extractFullDomainFromHttpUrl("https://10.1.2.3:8443/x"), "");
    EXPECT_TRUE(capture.contains("Domain contains no letters- assume it is IP address"));
}

// Only characters that cannot stand in a URL are escaped. The separators / ? = & pass through, and
// so does a percent sign, so text that is already encoded is not encoded twice: "%41" does not
// become "%2541".
TEST(HttpUtilsTest, EncodeForHttp) {
    EXPECT_EQ(HttpUtils::encodeForHttp("a b/c?d=e&f"), "a%20b/c?d=e&f");
    // Each byte of the two-byte UTF-8 character is escaped on its own, with upper-case hex digits.
    EXPECT_EQ(HttpUtils::encodeForHttp("caf\xc3\xa9"), "caf%C3%A9");
    EXPECT_EQ(HttpUtils::encodeForHttp("%41"), "%41");
    EXPECT_EQ(HttpUtils::encodeForHttp(""), "");
}

// Two helpers get an empty URL and each logs the warning once, hence the count of 2.
TEST(HttpUtilsTest, EmptyUrlIsWarnedAbout) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    EXPECT_EQ(HttpUtils::extractFqdnFromStr(""), "");
    EXPECT_EQ(HttpUtils::extractBaseUrlFromHttpUrl(""), "");
    EXPECT_EQ(capture.count("url is empty"), 2u);
}

TEST(HttpUtilsTest, ProxyFromList) {
    struct Case {
        const char* scheme;
        std::vector<std::string> proxies;
        const char* expected;
    };
    const Case cases[] = {
        {"https", {"http=p1.example:80", "https=p2.example:443"}, "p2.example:443"},
        {"", {"https=p2.example:443", "http=p1.example:80"}, "p1.example:80"},
        {"https", {"plain.example:8080"}, "plain.example:8080"},
        {"https", {"http://p1.example:80", "https://p2.example:80"}, "https://p2.example:80"},
        {"http", {"http=https://p.example:1", "http=p3.example:3"}, "p3.example:3"},
        {"ftp", {"http=p1.example"}, ""},
        {"HTTP", {"http=p1.example"}, ""},
        {"http", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::getProxyFromList(c.scheme, c.proxies), c.expected) << c.scheme;
    }
}

// Calls without an argument log the banner a single time but return it on every call. The first
// count therefore relies on the banner not having been logged earlier in the same process.
TEST(VersionTest, BannerLoggedOnceAndReturnedEveryTime) {
    const std::string expected =
        "\n*--------------------------------------*\n"
        "|\t\tDraxel NetUtils\n"
        "|\tSVN Branch:\t\ttrunk\n"
        "|\tMajor Version:\t11\n"
        "|\tMinor Version:\t7\n"
        "|\tBuild Version:\t1106\n"
        "|\tSVN Version:\t0\n"
        "|\tBuild Time:\t\t2018-10-15-02:55:18\n"
        "*--------------------------------------*";
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(draxel::version::Version::printVersion(), expected);
    EXPECT_EQ(capture.count("Draxel NetUtils"), 1u);
    EXPECT_EQ(draxel::version::Version::printVersion(false), expected);
    EXPECT_EQ(draxel::version::Version::printVersion(true), expected);
    // The two calls with an explicit argument add one banner between them, although the default
    // call had already logged it.
    EXPECT_EQ(capture.count("Draxel NetUtils"), 2u);
}
