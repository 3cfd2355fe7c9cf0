// The diagnostics report and its HTML page.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxeldiagnostics/Diagnostics.h"

using namespace DraxelDiagnostics;

namespace {

// Exercises the diagnostics report purely through its static calls: records go in by section and
// name, and the whole report comes back as one HTML string. Storing happens on another thread, so
// the tests wait until a late record, or the full row count, shows up before they assert on the
// page. The report belongs to the process, not to a test, and the first test needs a process in
// which nothing has called Initialise yet.
std::string page() { return DiagnosticsWrapper::GetDiagnosticsHTML(DIAGNOSTICS_HTML); }

// Records are added on the report's own thread: wait until `text` shows.
bool pageShows(const std::string& text) {
    // Renders the page again on every try and searches all of it, so `text` must not already occur
    // there, or the wait ends at once.
    return zarviktest::waitFor([&] { return page().find(text) != std::string::npos; });
}

// Matches may overlap, since the search resumes one character after the last hit: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

// xmllint's verdict (exit status and messages) on the page as HTML.
std::string xmllintHtml(const std::string& html) {
    zarviktest::TempDir tmp("diag");
    const std::string path = tmp.path() + "/page.html";
    zarviktest::writeFile(path, html);
    // Error output is merged in and the exit status appended, so a page without complaints yields
    // exactly "rc=0\n". The path is in single quotes and must not contain one.
    return zarviktest::commandOutput("xmllint --html --noout '" + path + "' 2>&1; echo rc=$?");
}

}  // namespace

TEST(Diagnostics, OffUntilInitialised) {
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DISCOVERY, "early", "dropped", 0, "");
    // Before Initialise the page is an empty string, not an HTML frame without rows as after
    // Reset.
    EXPECT_EQ(page(), "");
    DiagnosticsWrapper::Reset();  // nothing to clear
    DiagnosticsWrapper::Initialise();
    DiagnosticsWrapper::Initialise();  // once only
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DISCOVERY, "late", "kept", 0, "");
    ASSERT_TRUE(pageShows("kept"));
    // Checked after "kept" has shown, when the thread is known to run; a second Initialise must
    // not have started another.
    EXPECT_EQ(zarviktest::countThreadsNamed("draxel-diag"), 1u);
    EXPECT_EQ(page().find("dropped"), std::string::npos);
}

TEST(Diagnostics, PageLayoutSectionsAndRows) {
    DiagnosticsWrapper::Initialise();
    // Added before the Discovery records but expected below them, which tells id order from order
    // of arrival.
    DiagnosticsWrapper::AddRecord(RECORD_ERROR, SECTION_PROXY, "b-proxy", "unreachable", 0, "");
    DiagnosticsWrapper::AddRecord(RECORD_WARNING, SECTION_DISCOVERY, "b-name", "first", 0, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DISCOVERY, "a-name", "alpha", 0, "");
    // Same section and name as the warning above: the value and the type are both replaced, so the
    // row is expected in black, not orange.
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DISCOVERY, "b-name", "replaced", 0, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, static_cast<SectionID>(12), "ignored", "twelve", 0, "");
    // A record without a name or without a value is expected to be left out. Meetings gets just
    // these two, so its heading must be missing as well.
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_MEETINGS, "", "no name", 0, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_MEETINGS, "no value", "", 0, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_PRESENCE_SERVER, "last", "marker", 0, "");
    ASSERT_TRUE(pageShows("marker"));
    const std::string html = page();

    // With a start position of 0, rfind can match only at the beginning, which makes this a test
    // of the prefix.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\t<head><meta content=\"text/html; charset=UTF-8\" "
                         "http-equiv=\"Content-Type\"/><style>body {font-family: Segoe UI;",
                         0),
              0u);
    EXPECT_NE(html.find("\t</style><title> Quelto Diagnostics </title></head>\t<body>"), std::string::npos);
    // 15 is the length of the expected ending: one tab and two closing tags of 7 characters.
    EXPECT_EQ(html.substr(html.size() - 15), "\t</body></html>");
    // Sections in id order; only those holding records.
    const auto discovery = html.find("<tr class=\"dSection\"><td> Discovery</td><td/></tr>");
    const auto proxy = html.find("<td> Proxy</td>");
    const auto presence = html.find("<td> Presence Server</td>");
    ASSERT_NE(discovery, std::string::npos);
    EXPECT_LT(discovery, proxy);
    EXPECT_LT(proxy, presence);
    EXPECT_EQ(html.find("Meetings"), std::string::npos);
    EXPECT_EQ(html.find("twelve"), std::string::npos);
    // One outer table for each section shown: Discovery, Proxy and Presence Server.
    EXPECT_EQ(count(html, "<table style=\"width:100%\"><tr><td><table style=\"width:100%\">"), 3u);
    EXPECT_EQ(count(html, "</table></td></tr><tr><td><br></td></tr></table>"), 3u);
    // Records by name, alternating colours, the later record replacing the earlier.
    EXPECT_NE(html.find("<tr class=\"dRecord\" style=\"background-color:#e5eeff;\"><td style=\"width:30%\">a-name</td>"
                        "<td style=\"width:70%;color: black\">alpha</td></tr>"
                        "<tr class=\"dRecord\" style=\"background-color:#ffffff;\"><td style=\"width:30%\">b-name</td>"
                        "<td style=\"width:70%;color: black\">replaced</td></tr>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("first"), std::string::npos);
    EXPECT_NE(html.find("<td style=\"width:70%;font-weight: bold; color: red\">unreachable</td>"), std::string::npos);
    // The earlier warning was replaced by a normal record, so a new one is needed to see the
    // warning colour.
    DiagnosticsWrapper::AddRecord(RECORD_WARNING, SECTION_PROXY, "c-proxy", "slow", 0, "");
    ASSERT_TRUE(pageShows("slow"));
    EXPECT_NE(page().find("<td style=\"width:70%;color: orange\">slow</td>"), std::string::npos);

    const std::string verdict = xmllintHtml(page());
    EXPECT_EQ(verdict, "rc=0\n");

    // The page is read without waiting, so the records must be gone by the time Reset returns; the
    // frame of the page stays.
    DiagnosticsWrapper::Reset();
    EXPECT_EQ(page().find("<table"), std::string::npos);
    EXPECT_NE(page().find("<body>"), std::string::npos);
}

TEST(Diagnostics, ListsLinksFormsAndEscaping) {
    DiagnosticsWrapper::Initialise();
    // The number after the value selects how the cell is drawn: 0 plain text, 1 a list split at
    // semicolons, 3 such a list with links, 4 a form that posts to the value.
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DNS_RECORDS, "links", "https://a.test/x;http://b.test", 3, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DNS_RECORDS, "list", "one;two;;three", 1, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DNS_RECORDS, "<script>alert(1)</script>",
                                  "x\" onmouseover=\"alert('y')&", 0, "");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DNS_RECORDS, "unsafe links",
                                  "javascript:alert(1);https://ok.test/\"><b>;/relative", 3, "");
    // For a form, the last argument becomes the hidden "task" field, so it needs escaping like
    // names and values.
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DNS_RECORDS, "form", "https://host.test/run", 4,
                                  "dump\"&<logs>");
    // An address that is not http or https gives no form; the value is expected as plain text.
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_DNS_RECORDS, "bad form", "javascript:run()", 4, "t");
    DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_VOICEMAIL, "done", "marker", 0, "");
    ASSERT_TRUE(pageShows("marker"));
    const std::string html = page();

    EXPECT_NE(html.find(">links</td><td style=\"width:70%;color: black\"><a href=\"https://a.test/x\"> "
                        "https://a.test/x</a><br><a href=\"http://b.test\"> http://b.test</a></td>"),
              std::string::npos)
        << html;
    // The empty item between the two semicolons is kept, hence two breaks in a row.
    EXPECT_NE(html.find(">one<br>two<br><br>three</td>"), std::string::npos);
    EXPECT_NE(html.find(">&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
    // Searches the whole page, so it also requires that the page brings no plain script tag of its
    // own.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find(">x&quot; onmouseover=&quot;alert(&#39;y&#39;)&amp;</td>"), std::string::npos);
    // Only http and https become links; the rest stays escaped text.
    EXPECT_NE(html.find(">javascript:alert(1)<br><a href=\"https://ok.test/&quot;&gt;&lt;b&gt;\"> "
                        "https://ok.test/&quot;&gt;&lt;b&gt;</a><br>/relative</td>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("href=\"javascript"), std::string::npos);
    EXPECT_NE(html.find("<form action = \"https://host.test/run\" method=\"post\"><input type=\"hidden\" "
                        "name=\"cmd\" value=\"execute\"><input type=\"hidden\" name=\"task\" "
                        "value=\"dump&quot;&amp;&lt;logs&gt;\"><input type=\"submit\" value=\"Show content\">"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("action = \"javascript"), std::string::npos);
    EXPECT_NE(html.find(">javascript:run()</td>"), std::string::npos);

    EXPECT_EQ(xmllintHtml(html), "rc=0\n");
}

TEST(Diagnostics, RecordsFromManyThreadsAllArrive) {
    DiagnosticsWrapper::Initialise();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // Names run from "r0-0" to "r3-49" and never repeat, so no record replaces another
                // and 4 * 50 = 200 rows must result.
                DiagnosticsWrapper::AddRecord(RECORD_NORMAL, SECTION_KELVO_SUMMARY,
                                              "r" + std::to_string(t) + "-" + std::to_string(i), "v", 0, "");
                // Renders the page while other threads are adding, five times in each thread (i =
                // 0, 10, 20, 30, 40).
                if (i % 10 == 0) {
                    page();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Joining proves only that the AddRecord calls returned, so the rows still have to be waited
    // for. The count covers the whole page and must be exact: rows from elsewhere would spoil it.
    EXPECT_TRUE(zarviktest::waitFor([] { return count(page(), "class=\"dRecord\"") == 200u; }));
}
