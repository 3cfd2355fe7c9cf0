// Scoped timers and the process-wide timing trace.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/ScopedTimer.h"

using ZarvikCoreUtils::NDCTimer;
using ZarvikCoreUtils::ScopedTimer;

namespace {

// The info entries of the "scoped-timer" logger that hold a whole trace.
std::vector<std::string> traces(const draxellogger::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& record : capture.records()) {
        // Other messages are captured too, so a record counts only if logger, level and the begin
        // marker all match. The size of the result is then the number of traces written so far.
        if (record.logger == "scoped-timer" && record.level == draxellogger::Level::Info &&
            record.message.find("** BEGIN TIMER TRACE **") != std::string::npos) {
            out.push_back(record.message);
        }
    }
    return out;
}

// Splits at line feeds and keeps empty lines, because the tests address lines by index. "a\n\nb"
// gives "a", "" and "b"; a final line feed adds an empty last piece, and an empty text gives one
// empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (true) {
        auto end = text.find('\n', start);
        // Without a further line feed, end is npos and the count is far too large; substr then
        // cuts it at the end of the text.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

// "hh:mm:ss.mmm.uuu" at `pos`.
bool isTime(const std::string& s, std::size_t pos) {
    // The pattern below has 16 characters. Checking the length first keeps every s[pos + i] inside
    // the string.
    if (s.size() < pos + 16) {
        return false;
    }
    // A "9" accepts any digit and the other characters must match exactly. Only the shape is
    // tested: "99:99:99.999.999" itself would pass.
    const std::string pattern = "99:99:99.999.999";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = s[pos + i];
        if (pattern[i] == '9' ? (c < '0' || c > '9') : c != pattern[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(ScopedTimer, FormatTimeString) {
    // The input is in microseconds: 3723 seconds are 1 h, 2 min and 3 s, and the remaining 4005
    // are 4 ms and 5 us.
    EXPECT_EQ(NDCTimer::formatTimeString(3723004005LL), "01:02:03.004.005");
    EXPECT_EQ(NDCTimer::formatTimeString(0), "00:00:00.000.000");
    EXPECT_EQ(NDCTimer::formatTimeString(999), "00:00:00.000.999");
    EXPECT_EQ(NDCTimer::formatTimeString(59999999LL), "00:00:59.999.999");
    // 360000 seconds are 100 hours. The hour field grows to three digits; it neither wraps at a
    // day nor is cut.
    EXPECT_EQ(NDCTimer::formatTimeString(360000000000LL), "100:00:00.000.000");
}

TEST(ScopedTimer, NestedScopesGiveOneTraceInTheirLayout) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    {
        ScopedTimer a("A");
        { ScopedTimer b("B"); }
        EXPECT_TRUE(traces(capture).empty());  // A still open
    }
    auto all = traces(capture);
    ASSERT_EQ(all.size(), 1u);
    const auto l = lines(all[0]);
    // "", " ** BEGIN TIMER TRACE **", "", " -- Thread Id - N --", + A, + B, - B, - A, "", " ** END TIMER TRACE **"
    ASSERT_EQ(l.size(), 10u) << all[0];
    EXPECT_EQ(l[1], " ** BEGIN TIMER TRACE **");
    EXPECT_EQ(l[3].rfind(" -- Thread Id - ", 0), 0u);
    EXPECT_EQ(l[3].substr(l[3].size() - 3), " --");
    struct Expected {
        // Refers to strings inside l, so l must stay alive and unchanged while the rows are in
        // use.
        const std::string& line;
        const char* tail;
    };
    // "+" marks the opening of a scope and "-" its closing, with the duration in brackets. Each
    // nested level is indented by one more space.
    const Expected rows[] = {{l[4], "   + A"}, {l[5], "    + B"}, {l[6], "    - B ("}, {l[7], "   - A ("}};
    for (const Expected& row : rows) {
        EXPECT_EQ(row.line[0], ' ') << row.line;
        EXPECT_TRUE(isTime(row.line, 1)) << row.line;
        // The name column starts at 17: one leading space plus the 16 characters of the time.
        EXPECT_EQ(row.line.compare(17, std::strlen(row.tail), row.tail), 0) << row.line;
    }
    // The tail "    - B (" is 9 characters long, so the duration starts at column 26.
    EXPECT_TRUE(isTime(l[6], 17 + 9)) << l[6];  // B's duration
    EXPECT_EQ(l[6].back(), ')');
    EXPECT_EQ(l[8], "");
    EXPECT_EQ(l[9], " ** END TIMER TRACE **");
    EXPECT_EQ(all[0].find("root"), std::string::npos);

    // The next scope starts a new trace.
    { ScopedTimer c("C"); }
    all = traces(capture);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[1].find(" + C"), std::string::npos);
    EXPECT_EQ(all[1].find(" + A"), std::string::npos);
}

TEST(ScopedTimer, PendingFlowKeepsTheTraceOpen) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    {
        ScopedTimer a("A");
        ScopedTimer::TagBeginAsyncFlow("F");
    }
    EXPECT_TRUE(traces(capture).empty());
    // A has closed but flow F is pending, so the scope of this other thread joins the same trace,
    // under a thread heading of its own.
    std::thread other([] { ScopedTimer w("Worker"); });
    other.join();
    EXPECT_TRUE(traces(capture).empty());
    // No scope is open any more, so ending the last pending flow is what writes the trace.
    ScopedTimer::TagEndAsyncFlow("F");
    auto all = traces(capture);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("\n ASYNC FLOWS CAPTURED:\n F\n"), std::string::npos) << all[0];
    EXPECT_NE(all[0].find(" + A"), std::string::npos);
    EXPECT_NE(all[0].find(" + Worker"), std::string::npos);
    std::size_t threadsInTrace = 0;
    // Each search starts one past the last hit; without the + 1 the same heading would be found
    // forever.
    for (auto pos = all[0].find("-- Thread Id - "); pos != std::string::npos;
         pos = all[0].find("-- Thread Id - ", pos + 1)) {
        ++threadsInTrace;
    }
    EXPECT_EQ(threadsInTrace, 2u);
    EXPECT_EQ(all[0].find("INVALID USAGE"), std::string::npos);

    // A flow begun before any scope keeps the trace open by itself.
    ScopedTimer::TagBeginAsyncFlow("G");
    // Beginning the same flow twice counts twice. One end leaves one G pending, so S closes
    // without a new trace until EndAllAsyncFlows, and the trace lists G two times.
    ScopedTimer::TagBeginAsyncFlow("G");
    { ScopedTimer s("S"); }
    ScopedTimer::TagEndAsyncFlow("G");
    EXPECT_EQ(traces(capture).size(), 1u);
    ScopedTimer::EndAllAsyncFlows();
    all = traces(capture);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[1].find("\n ASYNC FLOWS CAPTURED:\n G\n G\n"), std::string::npos) << all[1];
    EXPECT_TRUE(capture.contains("NDCTimer popping all flows."));
}

TEST(ScopedTimer, MisuseIsLoggedAndMarksTheTrace) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    ScopedTimer::TagEndAsyncFlow("never");
    EXPECT_TRUE(capture.contains("NDCTimer Invalid Usage: pop flow requested for never which did not exist"));
    {
        // A second capture at Info runs inside the Warning one. The outer capture must still
        // receive the warnings meanwhile, since the check below asks it and not the inner one.
        draxellogger::LogCapture info(draxellogger::Level::Info);
        NDCTimer::push("A");
        NDCTimer::push("B");
        // A pop with the wrong name still closes the innermost scope, here B, and logs the
        // mismatch. The following pop of "B" then closes A, which empties the stack and writes the
        // trace.
        NDCTimer::pop("A");  // B is the innermost open scope
        EXPECT_TRUE(capture.contains(
            "NDCTimer Invalid Usage: \"A\" was requested to be popped while \"B\" was next to be popped."));
        NDCTimer::pop("B");  // closes A
        auto all = traces(info);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_NE(all[0].find("\n ** INVALID USAGE OCCURRED - TIMINGS BELOW MAY NOT BE ACCURATE **\n"),
                  std::string::npos);
        EXPECT_NE(all[0].find(" - B ("), std::string::npos);
        EXPECT_NE(all[0].find(" - A ("), std::string::npos);
    }
    // Open scopes belong to the thread that pushed them. A new thread has none, so its first pop
    // meets an empty context.
    std::thread stranger([] { NDCTimer::pop("X"); });
    stranger.join();
    EXPECT_TRUE(capture.contains("NDCTimer Invalid Usage: pop requested on empty context"));
}
