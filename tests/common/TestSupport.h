#pragma once
// Small helpers shared by the tests.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zarviktest {

// A fresh directory below $TMPDIR (or /tmp), removed with its contents when
// destroyed, or at the latest when the process exits (also through
// std::exit, and for one that is never destroyed on purpose).
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zarvik");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets APPDIR to `base` and QUELTO_INSTALL_DIR to `base`/install (created).
void setProcessDirectories(const std::string& base);

// Polls `condition` until it holds or `limit` passes; answers the last result.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(5));

// Threads of this process and their names, from /proc/self/task/<tid>/comm.
std::vector<std::string> threadNames();
std::size_t threadCount();
// Number of threads of this process whose name starts with `prefix`.
std::size_t countThreadsNamed(const std::string& prefix);
// The same count once threads that were just joined have left the list: the
// kernel wakes a joiner a moment before it drops the ended thread from
// /proc/self/task. Waits (bounded) for the count to reach `expected`.
std::size_t countThreadsNamedAfterJoin(const std::string& prefix, std::size_t expected);

// Path of a file below the source tree's tests/data directory.
std::string testDataPath(const std::string& relative);

// Runs `command` through the shell and answers what it printed on standard
// output. `status`, when given, receives pclose()'s wait status (0 when the
// command exited with 0). Throws std::runtime_error when popen itself fails.
std::string commandOutput(const std::string& command, int* status = nullptr);

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// Replaces the file's contents with `content`, byte for byte.
void writeFile(const std::string& path, const std::string& content);

}  // namespace zarviktest
