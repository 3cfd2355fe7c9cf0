// Start-up and peak memory of processes that use the library, each iteration
// one fresh child process (a library is loaded once per process):
//
//   BM_ProcessAlone            a child that loads nothing: the floor
//   BM_LoadToFirstService      dlopen, GetFactory, the system service answering
//   BM_DependenciesAlone       dlopen of the libraries libZarvik.so needs
//                              (its DT_NEEDED entries, as readelf lists them),
//                              without the library itself: the peer
//   BM_ExampleHost             examples/host run to its end
//
// Time is wall-clock per child; the counters "child_cpu_ms" (the child's user
// and system time), "peak_rss_kib" (its peak resident set, both from wait4)
// and "rss_over_floor_kib" are medians over the iterations. The children share one scratch directory (APPDIR and the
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

struct ChildUsage {
    long peakRssKib = 0;
    long cpuUs = 0;
};

// Runs `argv` to its end with its output discarded; the child's peak RSS and
// CPU time.
ChildUsage runChild(const std::vector<std::string>& args) {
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
    ChildUsage result;
    result.peakRssKib = usage.ru_maxrss;
    result.cpuUs =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return result;
}

// The DT_NEEDED entries of `library`, from readelf.
std::vector<std::string> neededLibraries(const std::string& library) {
    std::vector<std::string> names;
    const std::string command = "readelf -d '" + library + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        if (text.find("(NEEDED)") == std::string::npos) continue;
        const std::size_t open = text.find('[');
        const std::size_t close = text.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            names.push_back(text.substr(open + 1, close - open - 1));
    }
    ::pclose(pipe);
    return names;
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
    std::vector<long> cpu;
    for (auto _ : state) {
        try {
            const ChildUsage usage = runChild(args);
            rss.push_back(usage.peakRssKib);
            cpu.push_back(usage.cpuUs);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["peak_rss_kib"] = median(rss);
    state.counters["child_cpu_ms"] = median(cpu) / 1000.0;
    if (floorRss() > 0) state.counters["rss_over_floor_kib"] = median(rss) - floorRss();
}

void BM_ProcessAlone(benchmark::State& state) {
    runChildren(state, {STARTUP_PROBE_PATH});
    floorRss() = state.counters["peak_rss_kib"];
}

void BM_LoadToFirstService(benchmark::State& state) { runChildren(state, {STARTUP_PROBE_PATH, ZARVIK_LIBRARY_PATH}); }

void BM_DependenciesAlone(benchmark::State& state) {
    std::vector<std::string> args = {STARTUP_PROBE_PATH, "--dependencies"};
    for (const auto& name : neededLibraries(ZARVIK_LIBRARY_PATH)) args.push_back(name);
    if (args.size() == 2) {
        state.SkipWithError("no DT_NEEDED entries read");
        return;
    }
    runChildren(state, args);
}

void BM_ExampleHost(benchmark::State& state) { runChildren(state, {EXAMPLE_HOST_PATH, ZARVIK_LIBRARY_PATH}); }

}  // namespace

BENCHMARK(BM_ProcessAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LoadToFirstService)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DependenciesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExampleHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
