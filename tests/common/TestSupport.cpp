#include "TestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

namespace fs = std::filesystem;

namespace zarviktest {

namespace {

// Every temporary directory made by this process and not yet removed, for
// removal when the process ends. A directory whose owner is never destroyed
// (kept for the whole process on purpose), or one whose owner is skipped by
// std::exit (a death test's child, main's own), still goes then.
class TempDirRegistry {
public:
    static TempDirRegistry& instance() {
        // Never destroyed: the exit handler runs after static destruction
        // may have begun.
        static TempDirRegistry* registry = new TempDirRegistry();
        return *registry;
    }
    void add(const std::string& path) {
        draxel::ScopedLock lock(mutex_);
        paths_.insert(path);
    }
    void remove(const std::string& path) {
        draxel::ScopedLock lock(mutex_);
        paths_.erase(path);
    }

private:
    TempDirRegistry() : owner_(::getpid()) { std::atexit(&TempDirRegistry::removeAll); }
    // Runs at exit, after the destructors of the static objects made since the
    // first directory (they may still use theirs). A forked child that exits
    // leaves its parent's directories alone.
    static void removeAll() {
        TempDirRegistry& self = instance();
        if (::getpid() != self.owner_) return;
        std::set<std::string> paths;
        {
            draxel::ScopedLock lock(self.mutex_);
            paths.swap(self.paths_);
        }
        for (const std::string& path : paths) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }

    const pid_t owner_;
    draxel::Mutex mutex_;
    std::set<std::string> paths_ GUARDED_BY(mutex_);
};

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + templ);
    }
    path_ = buffer.data();
    TempDirRegistry::instance().add(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    TempDirRegistry::instance().remove(path_);
}

void setProcessDirectories(const std::string& base) {
    const std::string install = base + "/install";
    fs::create_directories(install);
    ::setenv("APPDIR", base.c_str(), 1);
    ::setenv("QUELTO_INSTALL_DIR", install.c_str(), 1);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

std::size_t threadCount() { return threadNames().size(); }

std::size_t countThreadsNamed(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& name : threadNames()) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            ++n;
        }
    }
    return n;
}

std::size_t countThreadsNamedAfterJoin(const std::string& prefix, std::size_t expected) {
    waitFor([&] { return countThreadsNamed(prefix) == expected; }, std::chrono::seconds(5),
            std::chrono::milliseconds(1));
    return countThreadsNamed(prefix);
}

std::string testDataPath(const std::string& relative) { return std::string(ZARVIK_TEST_DATA_DIR) + "/" + relative; }

std::string commandOutput(const std::string& command, int* status) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("popen failed for " + command);
    }
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int rc = ::pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace zarviktest
