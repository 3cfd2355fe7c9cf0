// Cookie lines: the fields of lines written by the curl command line against
// a real HTTPS server, and the rules for malformed lines, flags and dates.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/Cookie.h"

using draxel::common::Cookie;

namespace {

// Returns the cookie records of a jar file in file order. A leading # normally marks a comment,
// but curl writes an HttpOnly cookie as a record prefixed with #HttpOnly_, so such lines are kept.
// A file that cannot be opened gives an empty vector, which the caller's size assertion then
// catches.
std::vector<std::string> jarLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match at the start of the line alone, so it serves as a prefix
        // test.
        if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
        lines.push_back(line);
    }
    return lines;
}

// The result points into the caller's vector, so it stays valid just as long as that vector is
// neither resized nor destroyed. The first match wins; null means no such name.
const Cookie* named(const std::vector<Cookie>& cookies, const std::string& name) {
    for (const auto& c : cookies) {
        if (c.getName() == name) return &c;
    }
    return nullptr;
}

}  // namespace

TEST(Cookie, LinesWrittenByCurlCookieJarParseFieldByField) {
    auto& ca = httptest::authority();
    // The leaf certificate comes from the same authority whose root is passed to curl through
    // --cacert, so curl can verify the server without -k.
    zarviktest::HttpsTestServer server(httptest::workDirectory(), zarviktest::HttpsServerOptions::withCertificate(
                                                                      ca.leaf().certificate, ca.leaf().key));
    const std::string jar = httptest::workDirectory() + "/jar.txt";
    const std::string command = "curl -s -o /dev/null --cacert " + ca.rootCertificate() + " --cookie-jar " + jar + " " +
                                server.url("/cookies/page");
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::vector<Cookie> cookies;
    // The vector is filled completely before named() hands out pointers, because emplace_back may
    // move the elements.
    for (const auto& line : jarLines(jar)) cookies.emplace_back(line);
    ASSERT_EQ(cookies.size(), 3u);

    const Cookie* session = named(cookies, "session");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getDomain(), "127.0.0.1");
    EXPECT_FALSE(session->isTailMatchAllowed());
    EXPECT_EQ(session->getPath(), "/");
    EXPECT_FALSE(session->isSecureConnectionRequired());
    // In the jar format an expiry of 0 marks a session cookie, one without a fixed end date.
    EXPECT_EQ(session->getExpirationDate(), 0);
    EXPECT_EQ(session->getValue(), "abc123");

    const Cookie* persistent = named(cookies, "persistent");
    ASSERT_NE(persistent, nullptr);
    EXPECT_EQ(persistent->getPath(), "/cookies");
    EXPECT_EQ(persistent->getExpirationDate(), 1924992000);  // 1 January 2031
    EXPECT_EQ(persistent->getValue(), "value");

    const Cookie* secure = named(cookies, "secure_one");
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(secure->isSecureConnectionRequired());
    EXPECT_EQ(secure->getValue(), "s3cr3t");

    for (const auto& c : cookies) {
        EXPECT_FALSE(c.isEmpty());
        // Round trip: parsing the raw format again must give an equal cookie.
        EXPECT_EQ(Cookie(c.getRawFormat()), c);
    }
}

TEST(Cookie, MalformedLinesGiveAnEmptyCookieAndTheError) {
    struct Case {
        std::string line;
        std::string error;
    };
    // A valid line has seven tab-separated fields: domain, tail match, path, secure, expiry, name,
    // value. The line-break cases still have seven, so the token count would accept them and a
    // separate check has to refuse them.
    const std::vector<Case> cases = {
        {"a.test\tTRUE\t/\tFALSE\t0\tname", "Unexpected number of tokens in cookie raw format : 6"},
        {"a.test\tTRUE\t/\tFALSE\t0\tname\tvalue\textra", "Unexpected number of tokens in cookie raw format : 8"},
        {"", "Unexpected number of tokens in cookie raw format : 0"},
        {"a.test\tTRUE\t/\tFALSE\t0\tname\tvalue\r\nSet-Cookie: x=y", "line break"},
        {"a.test\tTRUE\t/\tFALSE\t0\tname\tva\nlue", "line break"},
    };
    for (const auto& c : cases) {
        // The capture must exist before the cookie, since the constructor parses the line and logs
        // the error.
        draxellogger::LogCapture capture;
        Cookie cookie(c.line);
        EXPECT_TRUE(cookie.isEmpty()) << c.line;
        EXPECT_EQ(cookie.getName(), "") << c.line;
        EXPECT_TRUE(capture.contains(c.error)) << c.line;
    }
    // A malformed line leaves a parsed cookie as it was.
    Cookie cookie("a.test\tTRUE\t/\tFALSE\t0\tname\tvalue");
    cookie.parse("only\ttwo");
    EXPECT_EQ(cookie.getName(), "name");
    EXPECT_EQ(cookie.getValue(), "value");
}

TEST(Cookie, FlagWordsAndExpirationForms) {
    struct Case {
        std::string flag;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{"TRUE", true},
                                           {"True", true},
                                           {"true", true},
                                           {"tRuE", true},
                                           {"FALSE", false},
                                           {"1", false},
                                           {"yes", false},
                                           {"", false},
                                           {"truex", false}}) {
        // One word fills both flag fields, the second and the fourth, so each case checks both
        // getters.
        Cookie cookie("a.test\t" + c.flag + "\t/\t" + c.flag + "\t0\tn\tv");
        EXPECT_EQ(cookie.isTailMatchAllowed(), c.expected) << c.flag;
        EXPECT_EQ(cookie.isSecureConnectionRequired(), c.expected) << c.flag;
    }
    struct Expiry {
        std::string field;
        std::int32_t expected;
    };
    // The number is read from the front: leading blanks are skipped, reading stops at the first
    // non-digit, no digits give 0, and a value beyond 32 bits is clamped, so 99999999999 becomes
    // 2147483647.
    for (const Expiry& e : std::vector<Expiry>{{"1700000000", 1700000000},
                                               {"  42", 42},
                                               {"123abc", 123},
                                               {"-5", -5},
                                               {"never", 0},
                                               {"", 0},
                                               {"99999999999", INT32_MAX}}) {
        Cookie cookie("a.test\tFALSE\t/\tFALSE\t" + e.field + "\tn\tv");
        // An unreadable expiry does not reject the line.
        EXPECT_FALSE(cookie.isEmpty());
        EXPECT_EQ(cookie.getExpirationDate(), e.expected) << e.field;
    }
}

TEST(Cookie, ValueKeepsBlanksAndSemicolonsAndEqualityIsByLine) {
    const std::string line = "a.test\tFALSE\t/p\tFALSE\t0\tname\tv a; l=ue";
    Cookie first(line);
    Cookie second(line);
    EXPECT_EQ(first.getValue(), "v a; l=ue");
    EXPECT_EQ(first.getRawFormat(), line);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == Cookie("a.test\tFALSE\t/p\tFALSE\t0\tname\tother"));
    // Empty fields between tabs are tokens; a trailing tab adds none.
    Cookie empties("\tFALSE\t\tFALSE\t0\tname\t\t");
    // Seven tabs cut this line into eight pieces; the empty last one is dropped, leaving the
    // required seven tokens.
    EXPECT_FALSE(empties.isEmpty());
    EXPECT_EQ(empties.getDomain(), "");
    EXPECT_EQ(empties.getPath(), "");
    EXPECT_EQ(empties.getValue(), "");
    Cookie emptyValueViaTrailingTab("d\tFALSE\t/\tFALSE\t0\tname\tv\t");
    EXPECT_FALSE(emptyValueViaTrailingTab.isEmpty());
    EXPECT_EQ(emptyValueViaTrailingTab.getValue(), "v");
    Cookie copy = first;
    EXPECT_EQ(copy, first);
    // Equality compares lines, so the value is checked separately to show that the parsed fields
    // were copied too.
    EXPECT_EQ(copy.getValue(), "v a; l=ue");
}
