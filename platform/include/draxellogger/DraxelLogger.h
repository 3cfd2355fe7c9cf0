#pragma once
// The library's logging layer: named loggers, five levels, a replaceable
// sink and a capture hook for tests.
//
// Every source file obtains its logger once, in a static initialiser:
//
//     static const draxellogger::Logger& kLog = draxellogger::getLogger("services-dispatcher");
//
// and logs through the macros below, which build the message only when the
// level is enabled:
//
//     DLOG_INFO(kLog, "Task queue has reached the size of [" << size << "]");
//
// The run-time level comes from setLevel() or, at start-up, from the
// environment variable "ZARVIK_LOG_LEVEL" (2..6 or error, warning, info,
// debug, trace); "ZARVIK_LOG_FILE" sends the default sink's output to a file
// instead of standard error, which rotates at "ZARVIK_LOG_FILE_MAX_BYTES"
// bytes (kDefaultLogFileMaxBytes when unset or not a number; 0 = never).

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace draxellogger {

enum class Level : int {
    Off = 0,
    Error = 2,
    Warning = 3,
    Info = 4,
    Debug = 5,
    Trace = 6,
};

const char* levelName(Level level);

struct LogRecord {
    std::string logger;
    Level level = Level::Info;
    std::string file;
    int line = 0;
    std::string function;
    std::string message;
    std::chrono::system_clock::time_point time;
    std::uint64_t threadId = 0;  // kernel thread id, for display only
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
    virtual void flush() {}
};

// A sink writing one line per record to standard error.
std::shared_ptr<LogSink> makeStderrSink();
// The size at which a log file rotates unless the setting says otherwise.
constexpr std::uint64_t kDefaultLogFileMaxBytes = std::uint64_t{10} * 1024 * 1024;

// A sink appending one line per record to the file at `path` (created mode
// 0600). When a line would take the file past `maxBytes` (0 = no limit), the
// file is renamed to "<path>.1", replacing an older one, and a new file is
// begun: at most one old file is kept. The first form takes the limit from
// "ZARVIK_LOG_FILE_MAX_BYTES". Returns an empty pointer if the file cannot be
// opened.
std::shared_ptr<LogSink> makeFileSink(const std::string& path);
std::shared_ptr<LogSink> makeFileSink(const std::string& path, std::uint64_t maxBytes);
// Formats a record as the sinks above print it.
std::string formatRecord(const LogRecord& record);

class Logger {
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }
    bool isEnabled(Level level) const;
    bool isDebugEnabled() const { return isEnabled(Level::Debug); }
    bool isTraceEnabled() const { return isEnabled(Level::Trace); }

    // Writes a record unconditionally (callers test isEnabled first; the
    // macros do).
    void log(Level level, const char* file, int line, const char* function, const std::string& message) const;

    // Level of this logger only; Level::Off silences it. clearLevel() makes it
    // follow the global level again.
    void setLevel(Level level);
    void clearLevel();

private:
    friend class Registry;
    explicit Logger(std::string name);
    std::string name_;
    struct State;
    std::unique_ptr<State> state_;
};

// The logger of that name; the same object for the same name, valid for the
// whole life of the process (also during static destruction).
// Log messages show `userName` only masked from now on: every occurrence in
// any case that ends a word (so also the end of a device name made from it)
// becomes its first character and "***" ("/user/jo" -> "/user/j***",
// "CSFJO.cnf.xml" -> "CSFJ***.cnf.xml"). Names shorter than two characters
// are not taken; of an address ("jo@example.com") its user part is taken. The
// names stay for the life of the process. Any thread.
void maskInMessages(const std::string& userName);
// Forgets every name given to maskInMessages (tests).
void clearMaskedNames();

const Logger& getLogger(const std::string& name);
Logger& getMutableLogger(const std::string& name);

void setLevel(Level level);
Level getLevel();
// Parses "2".."6" or a level name (case-insensitive); false when unknown.
bool parseLevel(const std::string& text, Level& out);

// Replaces the output sink (an empty pointer restores the default one).
void setSink(std::shared_ptr<LogSink> sink);
void flush();

// Records every record written while it lives (in addition to the sink).
// With a level given, the global level is set to it for the capture's life
// and restored afterwards.
class LogCapture {
public:
    LogCapture();
    explicit LogCapture(Level level);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // Number of records whose message contains `text`.
    std::size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) != 0; }
    void clear();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    bool restoreLevel_ = false;
    Level previous_ = Level::Info;
};

}  // namespace draxellogger

#define DRAXEL_LOG(logger, level, expr)                                                     \
    do {                                                                                    \
        const ::draxellogger::Logger& zarvikLogger_ = (logger);                             \
        if (zarvikLogger_.isEnabled(level)) {                                               \
            std::ostringstream zarvikLogStream_;                                            \
            /* The argument is a chain of << operands: parentheses would break it. */       \
            zarvikLogStream_ << expr; /* NOLINT(bugprone-macro-parentheses) */              \
            zarvikLogger_.log(level, __FILE__, __LINE__, __func__, zarvikLogStream_.str()); \
        }                                                                                   \
    } while (0)

#define DLOG_ERROR(logger, expr) DRAXEL_LOG(logger, ::draxellogger::Level::Error, expr)
#define DLOG_WARNING(logger, expr) DRAXEL_LOG(logger, ::draxellogger::Level::Warning, expr)
#define DLOG_INFO(logger, expr) DRAXEL_LOG(logger, ::draxellogger::Level::Info, expr)
#define DLOG_DEBUG(logger, expr) DRAXEL_LOG(logger, ::draxellogger::Level::Debug, expr)
#define DLOG_TRACE(logger, expr) DRAXEL_LOG(logger, ::draxellogger::Level::Trace, expr)
