// The password sign-in of the example (e-mail address to signed in: the
// life cycle's Start to its OnSignedIn, through the library's exported
// objects) against the sum of the same round trips made one after the other
// by the command-line tools: drill for the DNS queries, curl for every HTTP
// request the enterprise's servers received during one sign-in. Both run
// against the same loopback enterprise in the same run; each iteration's
// time is the wall-clock time of its work (manual time).
//
// The process moves into a mount namespace of its own first (RepeatedSignIn),
// so it must start as root or with user namespaces allowed.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SignInExample.h"

namespace {

zarvikhost::RepeatedSignIn* session = nullptr;
std::vector<std::string> urls;        // the HTTP requests of one sign-in
std::vector<std::string> dnsQueries;  // "TYPE name"

// Runs argv to its end with its output discarded; true on exit status 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::size_t requestsSoFar() {
    std::size_t count = 0;
    for (const std::string& line : session->launcherCommand("requests")) count += line.rfind("URL ", 0) == 0 ? 1 : 0;
    return count;
}

void BM_PasswordSignIn(benchmark::State& state) {
    const std::size_t before = requestsSoFar();
    for (auto _ : state) {
        const double seconds = session->signIn();
        if (seconds < 0) {
            state.SkipWithError("the sign-in failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // What a repeated sign-in asks of the servers (the discovery session
    // keeps some answers, such as the cloud lookup's "no").
    state.counters["http_requests"] =
        benchmark::Counter(static_cast<double>(requestsSoFar() - before) /
                           static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}

void BM_CurlAndDrillRoundTrips(benchmark::State& state) {
    const std::string dns = session->setting("dns");  // 127.0.0.1@port
    const std::string server = "@" + dns.substr(0, dns.find('@'));
    const std::string port = dns.substr(dns.find('@') + 1);
    const std::string user = session->setting("username") + ":" + session->setting("password");
    const std::string ca = session->setting("ca_bundle");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (const std::string& query : dnsQueries) {
            const auto space = query.find(' ');
            ok = run({"drill", "-p", port, query.substr(space + 1), query.substr(0, space), server}) && ok;
        }
        for (const std::string& url : urls) {
            ok = run({"curl", "-s", "-o", "/dev/null", "--cacert", ca, "-u", user, url}) && ok;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("a round trip failed");
            return;
        }
    }
    state.counters["http_requests"] = static_cast<double>(urls.size());
    state.counters["dns_queries"] = static_cast<double>(dnsQueries.size());
}

// Resident memory per sign-in over many sign-ins in one process, after a
// warm-up (caches, pools and lazily loaded libraries in place): what a host
// that signs in and out for hours grows by. Read from /proc/self/statm.
long residentKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0;
    long resident = 0;
    in >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ResidentMemoryPerSignIn(benchmark::State& state) {
    for (int i = 0; i < 30; ++i) {
        if (session->signIn() < 0) {
            state.SkipWithError("the sign-in failed");
            return;
        }
    }
    const long before = residentKb();
    for (auto _ : state) {
        const double seconds = session->signIn();
        if (seconds < 0) {
            state.SkipWithError("the sign-in failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["rss_kB_per_signin"] =
        benchmark::Counter(static_cast<double>(residentKb() - before) /
                           static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}

BENCHMARK(BM_PasswordSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ResidentMemoryPerSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CurlAndDrillRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the mount namespace, the enterprise, the library.
    zarvikhost::RepeatedSignIn signIn;
    std::string why;
    if (!signIn.open(ZARVIK_LAUNCHER_PATH, ZARVIK_LIBRARY_PATH, why)) {
        std::fprintf(stderr, "signin_bench: %s\n", why.c_str());
        return 1;
    }
    session = &signIn;
    // Two sign-ins first: the requests the tools repeat are the ones the
    // second made (a repeated sign-in, like the measured ones; the first
    // also fills the discovery session's answers).
    const std::size_t none = requestsSoFar();
    if (signIn.signIn() < 0) {
        std::fprintf(stderr, "signin_bench: the first sign-in failed\n");
        return 1;
    }
    const std::size_t first = requestsSoFar();
    if (signIn.signIn() < 0) {
        std::fprintf(stderr, "signin_bench: the second sign-in failed\n");
        return 1;
    }
    std::size_t index = 0;
    for (const std::string& line : signIn.launcherCommand("requests")) {
        if (line.rfind("URL ", 0) != 0) continue;
        if (index++ >= first) urls.push_back(line.substr(4));
    }
    std::printf("signin_bench: the first sign-in made %zu HTTP requests, a repeated one %zu\n", first - none,
                urls.size());
    // The DNS queries of a discovery: the services' SRV records, the edge
    // gateway's, and the domain's address.
    const std::string domain = signIn.setting("email").substr(signIn.setting("email").rfind('@') + 1);
    dnsQueries = {"SRV _morvane-yelt._tcp." + domain, "SRV _pontra-edge._tls." + domain,
                  "SRV _lorviklogin._tcp." + domain, "A " + domain};
    std::printf("signin_bench: the tools repeat %zu HTTP requests and %zu DNS queries\n", urls.size(),
                dnsQueries.size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    return 0;
}
