/*
 * Logs through the macros and checks what comes out, either as records held by a LogCapture or as
 * lines read back from a file sink. The global level, the sink and the masked names are shared
 * state that outlasts a single call. Tests therefore set the level they rely on, and detach a file
 * sink before they read its file. Side effects inside the logged expressions show whether a
 * message was built at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"

using draxellogger::Level;

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("logger-test");

int evaluations = 0;
int countedValue() {
    ++evaluations;
    return 7;
}

}  // namespace

TEST(LoggerTest, MessageBuiltOnlyWhenLevelEnabled) {
    draxellogger::LogCapture capture(Level::Info);
    evaluations = 0;
    // The streamed expression must not run when the level is off; an ordinary function call would
    // evaluate countedValue() first and make the count 1.
    DLOG_DEBUG(kLog, "debug " << countedValue());
    EXPECT_EQ(0, evaluations);
    EXPECT_FALSE(kLog.isDebugEnabled());
    DLOG_INFO(kLog, "info " << countedValue());
    EXPECT_EQ(1, evaluations);
    ASSERT_EQ(1u, capture.records().size());
    const auto record = capture.records().front();
    EXPECT_EQ("info 7", record.message);
    EXPECT_EQ("logger-test", record.logger);
    EXPECT_EQ(Level::Info, record.level);
    EXPECT_EQ("tests/platform/LoggerTest.cpp", record.file) << "paths are relative to the tree";
    EXPECT_GT(record.line, 0);
}

TEST(LoggerTest, SameLoggerForSameNameAndPerLoggerLevel) {
    EXPECT_EQ(&kLog, &draxellogger::getLogger("logger-test"));
    draxellogger::LogCapture capture(Level::Warning);
    auto& other = draxellogger::getMutableLogger("logger-test-verbose");
    // A logger's own level wins over the global Warning in both directions: Trace lets a trace
    // line through, and Off drops even an error. After clearLevel() the global level applies
    // again, so the last error passes.
    other.setLevel(Level::Trace);
    DLOG_TRACE(other, "trace on");
    DLOG_TRACE(kLog, "trace off");
    other.setLevel(Level::Off);
    DLOG_ERROR(other, "silenced");
    other.clearLevel();
    DLOG_ERROR(other, "follows global");
    EXPECT_EQ((std::vector<std::string>{"trace on", "follows global"}), capture.messages());
}

TEST(LoggerTest, CaptureRestoresLevelAndParsesNames) {
    draxellogger::setLevel(Level::Warning);
    {
        draxellogger::LogCapture capture(Level::Trace);
        EXPECT_EQ(Level::Trace, draxellogger::getLevel());
    }
    EXPECT_EQ(Level::Warning, draxellogger::getLevel());
    const std::pair<const char*, Level> cases[] = {
        {"2", Level::Error}, {"error", Level::Error}, {"WARNING", Level::Warning},
        {"4", Level::Info},  {"debug", Level::Debug}, {"6", Level::Trace},
    };
    for (const auto& c : cases) {
        // Off is not expected by any case, so a parse that returns true without setting its result
        // is noticed.
        Level parsed = Level::Off;
        EXPECT_TRUE(draxellogger::parseLevel(c.first, parsed)) << c.first;
        EXPECT_EQ(c.second, parsed) << c.first;
    }
    Level parsed;
    EXPECT_FALSE(draxellogger::parseLevel("loud", parsed));
}

TEST(LoggerTest, FileSinkWritesWholeLinesFromManyThreads) {
    zarviktest::TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    auto sink = draxellogger::makeFileSink(path);
    ASSERT_TRUE(sink);
    draxellogger::setSink(sink);
    draxellogger::setLevel(Level::Info);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // Four threads of 100 lines give the 400 expected below.
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                DLOG_INFO(kLog, "thread " << t << " line " << i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    draxellogger::setSink(nullptr);
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // Lines mixed together by concurrent writes would break these patterns or change the line
        // count.
        EXPECT_NE(std::string::npos, line.find(" INFO logger-test ")) << line;
        EXPECT_NE(std::string::npos, line.find(" line ")) << line;
    }
    EXPECT_EQ(400, lines);
}

namespace {
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

// The log file rotates at the size its setting gives: the file and one old
// file, neither past the limit, the newest lines in the file.
TEST(LoggerTest, FileSinkRotatesAtItsSizeKeepingOneOldFile) {
    zarviktest::TempDir dir;
    const std::string path = dir.path() + "/zarvik.log";
    constexpr std::size_t kLimit = 4096;
    ::setenv("ZARVIK_LOG_FILE_MAX_BYTES", std::to_string(kLimit).c_str(), 1);
    // The variable is set only around this call, so the sink has to take its limit while it is
    // being made.
    auto sink = draxellogger::makeFileSink(path);
    ::unsetenv("ZARVIK_LOG_FILE_MAX_BYTES");
    ASSERT_TRUE(sink);
    draxellogger::setSink(sink);
    draxellogger::setLevel(Level::Info);
    // The messages alone come to 8390 bytes (500 times 14 characters, plus 1390 digits), more than
    // two files of 4096. The log thus has to rotate more than once, which gives the check for a
    // missing ".2" its meaning.
    for (int i = 0; i < 500; ++i) {
        DLOG_INFO(kLog, "rotating line " << i);
    }
    draxellogger::setSink(nullptr);
    // Both the logger's and the test's hold on the sink are given up before the files are
    // measured.
    sink.reset();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_size), kLimit);
    ASSERT_EQ(::stat((path + ".1").c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_size), kLimit);
    EXPECT_NE(::stat((path + ".2").c_str(), &st), 0);
    const auto current = linesOf(path);
    const auto old = linesOf(path + ".1");
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(old.empty());
    EXPECT_NE(current.back().find("rotating line 499"), std::string::npos);
    // The old file ends where the current one begins: no line is lost between them.
    const auto number = [](const std::string& line) {
        return std::stoi(line.substr(line.find("rotating line ") + 14));
    };
    EXPECT_EQ(number(old.back()) + 1, number(current.front()));

    // Without the setting the limit is the default; 0 turns rotation off.
    EXPECT_EQ(draxellogger::kDefaultLogFileMaxBytes, std::uint64_t{10} * 1024 * 1024);
    const std::string unlimited = dir.path() + "/unlimited.log";
    auto plain = draxellogger::makeFileSink(unlimited, 0);
    draxellogger::setSink(plain);
    for (int i = 0; i < 200; ++i) {
        DLOG_INFO(kLog, "unlimited line " << i);
    }
    draxellogger::setSink(nullptr);
    EXPECT_EQ(linesOf(unlimited).size(), 200u);
    EXPECT_NE(::stat((unlimited + ".1").c_str(), &st), 0);
}

// A name given to the logger shows only masked in every later message: where
// it ends a word in any case (paths, queries, device names made from it), not
// inside other words.
TEST(LoggerTest, MaskedNamesShowOnlyMaskedInMessages) {
    draxellogger::LogCapture capture(Level::Info);
    draxellogger::maskInMessages("jo@example.test");
    draxellogger::maskInMessages("x");  // too short to mask
    // Only the full address was registered, yet its part before the @ is masked on its own too.
    // The first letter stays and three asterisks replace the rest, whatever the length. CSFJO
    // matches because the name ends the word there; in "join", "job" and "major" another letter
    // follows it.
    const std::pair<const char*, const char*> cases[] = {
        {"https://node:8443/corvix-yelt/user/jo", "https://node:8443/corvix-yelt/user/j***"},
        {"url : http://tftp:6970/CSFJO.cnf.xml", "url : http://tftp:6970/CSFJ***.cnf.xml"},
        {"clusterUser?username=jo&x=1", "clusterUser?username=j***&x=1"},
        {"address jo@example.test given", "address j***@example.test given"},
        {"join the job, major", "join the job, major"},
        {"x marks", "x marks"},
    };
    for (const auto& c : cases) {
        // Leaves just this case's message in the capture, so the size check and index 0 refer to
        // it.
        capture.clear();
        DLOG_INFO(kLog, c.first);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], c.second) << c.first;
    }
    // The names would otherwise stay masked in the messages of later tests.
    draxellogger::clearMaskedNames();
    capture.clear();
    DLOG_INFO(kLog, "user/jo");
    EXPECT_EQ(capture.messages().at(0), "user/jo");
}
