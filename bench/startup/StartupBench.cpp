// Start-up and peak memory of processes that use the library, each iteration
// one fresh child process (a library is loaded once per process):
//
//   BM_ProcessAlone            a child that loads nothing: the floor
//   BM_LoadToFirstService      dlopen, GetFactory, the system service answering
//   BM_ExampleHost             examples/host run to its end
//
// Time is wall-clock per child; the counters "peak_rss_kib" (the child's peak
// resident set, from wait4) and "rss_over_floor_kib" are medians over the
// iterations. The children share one scratch directory (APPDIR and the
// installation directory), so that nothing is left in /tmp per run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/zarvik-startup-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("no scratch directory");
        directory = made;
        ::setenv("APPDIR", directory.c_str(), 1);
        ::setenv("QUELTO_INSTALL_DIR", (directory + "/install").c_str(), 1);
        ::setenv("ZARVIK_LOG_FILE", (directory + "/zarvik.log").c_str(), 1);
        ::setenv("ZARVIK_LOG_LEVEL", "Warning", 1);
        std::ofstream defaults(directory + "/quelto-config-defaults.xml");
        defaults << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n"
                    "  <userConfig name=\"ProductMode\" value=\"Full_Mode\"/>\n"
                    "</Quelto>\n";
    }
    ~Scratch() {
        const std::string command = "rm -rf '" + directory + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", directory.c_str());
    }
    std::string directory;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// Runs `argv` to its end with its output discarded; the child's peak RSS in KiB.
long runChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed");
    }
    return usage.ru_maxrss;
}

double median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : static_cast<double>(values[values.size() / 2]);
}

double& floorRss() {
    static double floor = 0;
    return floor;
}

void runChildren(benchmark::State& state, const std::vector<std::string>& args) {
    scratch();
    std::vector<long> rss;
    for (auto _ : state) {
        try {
            rss.push_back(runChild(args));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["peak_rss_kib"] = median(rss);
    if (floorRss() > 0) state.counters["rss_over_floor_kib"] = median(rss) - floorRss();
}

void BM_ProcessAlone(benchmark::State& state) {
    runChildren(state, {STARTUP_PROBE_PATH});
    floorRss() = state.counters["peak_rss_kib"];
}

void BM_LoadToFirstService(benchmark::State& state) { runChildren(state, {STARTUP_PROBE_PATH, ZARVIK_LIBRARY_PATH}); }

void BM_ExampleHost(benchmark::State& state) { runChildren(state, {EXAMPLE_HOST_PATH, ZARVIK_LIBRARY_PATH}); }

}  // namespace

BENCHMARK(BM_ProcessAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LoadToFirstService)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExampleHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
