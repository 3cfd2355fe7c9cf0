#pragma once
// A watch for tests that would deadlock on a fault: unless done() is called
// within the limit, it prints which threads of the process wait (name, state
// and kernel wait channel from /proc) and ends the process with a failure,
// so the test ends in bounded time instead of hanging until ctest kills it.

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace zarviktest {

class DeadlockWatch {
public:
    DeadlockWatch(std::string what, std::chrono::seconds limit)
        : what_(std::move(what)), watcher_([this, limit] { watch(limit); }) {}
    ~DeadlockWatch() { done(); }
    DeadlockWatch(const DeadlockWatch&) = delete;
    DeadlockWatch& operator=(const DeadlockWatch&) = delete;

    // The watched steps have finished: the watch ends.
    void done() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }

    // One line per thread of the process: id, name, state, wait channel.
    static std::string threadReport() {
        std::string report;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return "(no /proc/self/task)\n";
        while (const dirent* entry = ::readdir(tasks)) {
            const std::string tid = entry->d_name;
            if (tid == "." || tid == "..") continue;
            const std::string base = "/proc/self/task/" + tid + "/";
            report += "  thread " + tid + " \"" + firstLine(base + "comm") + "\" state " + state(base + "stat") +
                      " waits in " + firstLine(base + "wchan") + "\n";
        }
        ::closedir(tasks);
        return report;
    }

private:
    void watch(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
        std::fprintf(stderr, "DEADLOCK: %s did not finish within %lld s; the threads:\n%s", what_.c_str(),
                     static_cast<long long>(limit.count()), threadReport().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    static std::string firstLine(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line.empty() ? "-" : line;
    }
    // The state letter of a /proc stat line (after the parenthesised name).
    static std::string state(const std::string& path) {
        const std::string line = firstLine(path);
        const std::size_t close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? "?" : line.substr(close + 2, 1);
    }

    const std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace zarviktest
