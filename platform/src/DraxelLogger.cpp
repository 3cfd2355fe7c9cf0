/*
 * Carries a log message from a Logger to the output sink and to the live test captures. Loggers
 * come from the one Registry, whose constructor applies the environment's level and picks the
 * default sink. Logger::log() builds the record, masks the user names in its message and hands it
 * to Registry::write(), which passes it to the sink under one lock and then appends it to each
 * capture. Level checks stay outside the registry and read just atomics. A sink must not log from
 * its own write(), since the write lock is held there and is not recursive.
 */
#include "draxellogger/DraxelLogger.h"
#include "draxel/Immortal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

namespace draxellogger {

namespace {

// Lies outside the values of Level, so a logger silenced with Off (0) differs from one that
// follows the global level.
constexpr int kFollowGlobal = -1;

std::uint64_t currentKernelThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

class StderrSink : public LogSink {
public:
    void write(const LogRecord& record) override {
        // The line is built whole and written with one call, so that other output to standard
        // error does not land inside it.
        const std::string line = formatRecord(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush() override { std::fflush(stderr); }
};

// Appends to one file; once a line would take the file past its limit, the
// file becomes "<path>.1" (replacing the older one) and a new file begins.
// The registry's write lock serialises write() and flush().
class FileSink : public LogSink {
public:
    FileSink(std::string path, int fd, std::uint64_t maxBytes) : path_(std::move(path)), fd_(fd), maxBytes_(maxBytes) {
        struct stat st {};
        // Content from an earlier run counts towards the limit, since the file is opened for
        // appending.
        if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(const LogRecord& record) override {
        const std::string line = formatRecord(record) + "\n";
        // With a limit of 100, a line of 20 bytes still fits at size 80 but rotates at 81. An
        // empty file is not rotated, so a line longer than the limit gets written instead of
        // pushing out the old file for nothing.
        if (maxBytes_ != 0 && size_ != 0 && size_ + line.size() > maxBytes_) rotate();
        if (fd_ < 0) return;
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Counts the bytes that arrived, so the size stays in step with the file after a partial
        // write as well.
        size_ += done;
    }
    void flush() override {
        if (fd_ >= 0) ::fsync(fd_);
    }

private:
    void rotate() {
        const std::string old = path_ + ".1";
        if (::rename(path_.c_str(), old.c_str()) != 0) {
            // Left as it is: the file grows rather than losing lines.
            return;
        }
        // The new file is opened before the old descriptor is closed, so there is a descriptor to
        // write to whichever way this ends.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;  // keeps writing to the renamed file
        ::close(fd_);
        fd_ = fd;
        size_ = 0;
    }

    const std::string path_;
    int fd_;
    const std::uint64_t maxBytes_;
    std::uint64_t size_ = 0;
};

// "ZARVIK_LOG_FILE_MAX_BYTES" when it is a whole number, else the default.
std::uint64_t fileLimitSetting() {
    const char* text = std::getenv("ZARVIK_LOG_FILE_MAX_BYTES");
    if (text == nullptr || *text == '\0') return kDefaultLogFileMaxBytes;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Text such as "10M" fails at its trailing letter and an overflowing number through errno. The
    // minus sign needs its own test because strtoull turns "-1" into the largest value instead of
    // failing. A plain "0" passes and means no limit.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return kDefaultLogFileMaxBytes;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

struct Logger::State {
    // Atomic because setLevel() may run while other threads are in isEnabled().
    std::atomic<int> level{kFollowGlobal};
};

// Shared between a LogCapture and the threads that are logging; the mutex guards the records.
struct LogCapture::Impl {
    std::mutex mutex;
    std::vector<LogRecord> records;
};

// The process-wide level. Constant-initialised, so every level check reads it
// directly (no call, no guard); the registry's constructor applies
// ZARVIK_LOG_LEVEL to it, and every logger comes from the registry, so that
// has happened before any logger is asked.
namespace {
std::atomic<int> globalLevel{static_cast<int>(Level::Info)};
}  // namespace

// Process-wide logging state. Deliberately never destroyed, so loggers held
// in static variables stay valid while other statics are torn down.
class Registry {
public:
    static Registry& instance() {
        static draxel::Immortal<Registry> registry;  // immortal by design
        return *registry;
    }

    // Loggers are not removed from the map, and each is held by pointer, so a reference given out
    // stays valid while the map grows.
    Logger& logger(const std::string& name) {
        std::lock_guard<std::mutex> guard(loggersMutex_);
        auto it = loggers_.find(name);
        if (it == loggers_.end()) {
            it = loggers_.emplace(name, std::unique_ptr<Logger>(new Logger(name))).first;
        }
        return *it->second;
    }

    // The sink and the captures are copied as strong pointers under sinkMutex_ and used after its
    // release. A sink replaced or a capture destroyed meanwhile therefore lives until this record
    // is done, and a slow sink does not block setSink().
    void write(const LogRecord& record) {
        std::shared_ptr<LogSink> sink;
        std::vector<std::shared_ptr<LogCapture::Impl>> captures;
        {
            std::lock_guard<std::mutex> guard(sinkMutex_);
            sink = sink_;
            captures.reserve(captures_.size());
            for (auto it = captures_.begin(); it != captures_.end();) {
                if (auto c = it->lock()) {
                    captures.push_back(std::move(c));
                    ++it;
                } else {
                    // The capture's owner is gone; this is where its entry leaves the list.
                    it = captures_.erase(it);
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(writeMutex_);
            if (sink) {
                sink->write(record);
            }
        }
        // Runs outside the write lock, so records of different threads may stand in another order
        // here than in the sink's output.
        for (auto& capture : captures) {
            std::lock_guard<std::mutex> guard(capture->mutex);
            capture->records.push_back(record);
        }
    }

    void addMaskedName(const std::string& name) {
        std::lock_guard<std::mutex> guard(maskMutex_);
        for (const auto& known : *masked_) {
            if (sameText(known, name)) return;
        }
        // The list is copied and replaced, not changed in place: a thread in log() may be reading
        // the old one without a lock.
        auto next = std::make_shared<std::vector<std::string>>(*masked_);
        next->push_back(name);
        masked_ = std::move(next);
    }

    void clearMaskedNames() {
        std::lock_guard<std::mutex> guard(maskMutex_);
        masked_ = std::make_shared<const std::vector<std::string>>();
    }

    std::shared_ptr<const std::vector<std::string>> maskedNames() {
        std::lock_guard<std::mutex> guard(maskMutex_);
        return masked_;
    }

    void setSink(std::shared_ptr<LogSink> sink) {
        if (!sink) {
            // Made before the lock is taken, because it may open a file.
            sink = defaultSink();
        }
        std::lock_guard<std::mutex> guard(sinkMutex_);
        sink_ = std::move(sink);
    }

    void flush() {
        std::shared_ptr<LogSink> sink;
        {
            std::lock_guard<std::mutex> guard(sinkMutex_);
            sink = sink_;
        }
        // The same lock as in write(), so a sink is not flushed while it is writing or rotating.
        std::lock_guard<std::mutex> guard(writeMutex_);
        if (sink) {
            sink->flush();
        }
    }

    void addCapture(const std::shared_ptr<LogCapture::Impl>& capture) {
        std::lock_guard<std::mutex> guard(sinkMutex_);
        // Kept as a weak pointer, so a capture ends with its owner and needs no call to sign off.
        captures_.push_back(capture);
    }

private:
    // Immortal builds the registry in its own storage and needs access to the private constructor.
    friend class draxel::Immortal<Registry>;
    Registry() {
        if (const char* level = std::getenv("ZARVIK_LOG_LEVEL")) {
            Level parsed;
            if (parseLevel(level, parsed)) {
                // Stored directly: setLevel() would call instance() while the registry is still
                // being built. An unknown text leaves the level at Info.
                globalLevel.store(static_cast<int>(parsed));
            }
        }
        sink_ = defaultSink();
    }

    static std::shared_ptr<LogSink> defaultSink() {
        if (const char* file = std::getenv("ZARVIK_LOG_FILE")) {
            if (*file != '\0') {
                // A file that cannot be opened is no error here; the output goes to standard error
                // instead.
                if (auto sink = makeFileSink(file)) {
                    return sink;
                }
            }
        }
        return makeStderrSink();
    }

    std::mutex loggersMutex_;
    std::map<std::string, std::unique_ptr<Logger>> loggers_;
    std::mutex sinkMutex_;
    std::shared_ptr<LogSink> sink_;
    std::vector<std::weak_ptr<LogCapture::Impl>> captures_;
    std::mutex writeMutex_;
    std::mutex maskMutex_;
    // Never null, so its readers need no check: it starts as an empty list and is replaced only by
    // another list.
    std::shared_ptr<const std::vector<std::string>> masked_ = std::make_shared<const std::vector<std::string>>();

    static bool sameText(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The cast matters, since tolower() is undefined for a negative char such as a byte of
            // UTF-8 text.
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
                return false;
            }
        }
        return true;
    }
};

namespace {

bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Every occurrence of `name` (any case) that ends a word becomes its first
// character and "***".
void maskName(std::string& text, const std::string& name) {
    // Only the end of a match is tested, not its start. With the name "jo", "/user/Jo" becomes
    // "/user/J***" and "bojo" becomes "boj***", but "john" stays. The guard keeps the loop's name
    // length at two or more.
    if (name.size() < 2 || text.size() < name.size()) return;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; at + name.size() <= text.size();) {
        bool match = true;
        for (std::size_t i = 0; i < name.size() && match; ++i) {
            match = std::tolower(static_cast<unsigned char>(text[at + i])) ==
                    std::tolower(static_cast<unsigned char>(name[i]));
        }
        const std::size_t end = at + name.size();
        if (match && (end == text.size() || !isWordCharacter(text[end]))) {
            // Copies the text since the last match, then one character of the match in its own
            // case; "copied" marks where the next copy begins.
            out.append(text, copied, at - copied);
            out += text[at];
            out += "***";
            copied = end;
            at = end;
        } else {
            ++at;
        }
    }
    // A match moves this to at least 2, so 0 means that nothing was found and the text can stay as
    // it is.
    if (copied == 0) return;
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::Off:
            return "OFF";
        case Level::Error:
            return "ERROR";
        case Level::Warning:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached by a value without an enumerator, such as 1.
    return "?";
}

// The whole text must match, so " info" and "1" are unknown. On false "out" is untouched and must
// not be read if the caller has not set it.
bool parseLevel(const std::string& text, Level& out) {
    std::string lower;
    for (char c : text) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    static const std::pair<const char*, Level> kNames[] = {
        {"off", Level::Off},         {"0", Level::Off},        {"error", Level::Error}, {"2", Level::Error},
        {"warning", Level::Warning}, {"warn", Level::Warning}, {"3", Level::Warning},   {"info", Level::Info},
        {"4", Level::Info},          {"debug", Level::Debug},  {"5", Level::Debug},     {"trace", Level::Trace},
        {"6", Level::Trace},
    };
    for (const auto& entry : kNames) {
        if (lower == entry.first) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

std::string formatRecord(const LogRecord& record) {
    const auto since = record.time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // What remains after the whole seconds: 5.250 seconds since the epoch give 5 and 250. The
    // stamp is in UTC.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    std::ostringstream out;
    out << stamp << " [" << record.threadId << "] " << levelName(record.level) << ' ' << record.logger << ' '
        << record.file << ':' << record.line << ' ' << record.function << ": " << record.message;
    return out.str();
}

std::shared_ptr<LogSink> makeStderrSink() { return std::make_shared<StderrSink>(); }

std::shared_ptr<LogSink> makeFileSink(const std::string& path) { return makeFileSink(path, fileLimitSetting()); }

std::shared_ptr<LogSink> makeFileSink(const std::string& path, std::uint64_t maxBytes) {
    // O_APPEND puts each write at the current end of the file, also when another process appends
    // to it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_shared<FileSink>(path, fd, maxBytes);
}

Logger::Logger(std::string name) : name_(std::move(name)), state_(std::make_unique<State>()) {}

// A level passes when its number is not above the threshold: at Info (4), Warning (3) passes and
// Debug (5) does not. The threshold Off (0) lets nothing through, as the lowest level that logs is
// 2. A logger's own level takes precedence over the global one.
bool Logger::isEnabled(Level level) const {
    int threshold = state_->level.load(std::memory_order_relaxed);
    if (threshold == kFollowGlobal) {
        threshold = globalLevel.load(std::memory_order_relaxed);
    }
    return level != Level::Off && static_cast<int>(level) <= threshold;
}

void Logger::log(Level level, const char* file, int line, const char* function, const std::string& message) const {
    LogRecord record;
    record.logger = name_;
    record.level = level;
    record.file = file ? file : "";
    record.line = line;
    record.function = function ? function : "";
    record.message = message;
    // The snapshot is held for the whole loop: a temporary in the range
    // would be released before the first name is read.
    const auto maskedNames = Registry::instance().maskedNames();
    // Done before the record leaves this method, so sinks and captures alike see the masked text.
    // Only the message is masked, not the logger, file or function name.
    for (const auto& name : *maskedNames) maskName(record.message, name);
    record.time = std::chrono::system_clock::now();
    record.threadId = currentKernelThreadId();
    Registry::instance().write(record);
}

void Logger::setLevel(Level level) { state_->level.store(static_cast<int>(level)); }
void Logger::clearLevel() { state_->level.store(kFollowGlobal); }

void maskInMessages(const std::string& userName) {
    // An address names its user by its user part; the domain stays readable.
    const std::string::size_type at = userName.rfind('@');
    const std::string name = at == std::string::npos ? userName : userName.substr(0, at);
    if (name.size() >= 2) Registry::instance().addMaskedName(name);
}

void clearMaskedNames() { Registry::instance().clearMaskedNames(); }

const Logger& getLogger(const std::string& name) { return Registry::instance().logger(name); }
Logger& getMutableLogger(const std::string& name) { return Registry::instance().logger(name); }

void setLevel(Level level) {
    Registry::instance();  // applies ZARVIK_LOG_LEVEL first, so this setting wins
    globalLevel.store(static_cast<int>(level));
}
Level getLevel() {
    // Makes sure that ZARVIK_LOG_LEVEL has been applied before the level is read.
    Registry::instance();
    return static_cast<Level>(globalLevel.load());
}

void setSink(std::shared_ptr<LogSink> sink) { Registry::instance().setSink(std::move(sink)); }
void flush() { Registry::instance().flush(); }

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) { Registry::instance().addCapture(impl_); }

// The old level must be read before the new one is set. Captures that set a level have to end in
// reverse order, or an earlier one's level comes back last. Loggers with a level of their own are
// not affected.
LogCapture::LogCapture(Level level) : LogCapture() {
    restoreLevel_ = true;
    previous_ = getLevel();
    setLevel(level);
}

LogCapture::~LogCapture() {
    if (restoreLevel_) {
        setLevel(previous_);
    }
}

// Answers a copy, which stays valid while other threads go on logging.
std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    std::vector<std::string> out;
    out.reserve(impl_->records.size());
    for (const auto& r : impl_->records) {
        out.push_back(r.message);
    }
    return out;
}

// An empty text is found in every message and so gives the number of all records.
std::size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->records.begin(), impl_->records.end(),
                      [&](const LogRecord& r) { return r.message.find(text) != std::string::npos; }));
}

// The capture stays registered, so later records are still collected.
void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->records.clear();
}

}  // namespace draxellogger
