#pragma once
// Small helpers shared by the tests.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zarviktest {

// A fresh directory below $TMPDIR (or /tmp), removed with its contents.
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
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(5));

// Threads of this process and their names, from /proc/self/task/<tid>/comm.
std::vector<std::string> threadNames();
std::size_t threadCount();
// Number of threads of this process whose name starts with `prefix`.
std::size_t countThreadsNamed(const std::string& prefix);

// Path of a file below the source tree's tests/data directory.
std::string testDataPath(const std::string& relative);

}  // namespace zarviktest
