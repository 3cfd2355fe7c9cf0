// The password sign-in of the example (e-mail address to signed in: the
// life cycle's Start to its OnSignedIn, through the library's exported
// objects) against the same network work done bare in the same process:
//  - BM_ReplayOnKeptAliveHandles: the HTTP requests the enterprise's servers
//    received during one repeated sign-in, in the order they arrived (the
//    servers record the time of each), on one kept-alive libcurl easy handle
//    per server, after the discovery's DNS queries on one kept libunbound
//    context (cache off, so every query reaches the server);
//  - BM_CurlAndDrillRoundTrips: the same requests and queries made one after
//    the other by the command-line tools, a process each (what a script
//    would do).
// All run against the same loopback enterprise in the same run. Each
// iteration's time is the wall-clock time of its work (manual time); the
// CPU time is the whole process's over the iteration (all threads; for the
// sign-in that includes its sign-out and the writes after it), so the
// library's worker threads count as the replay's one thread does.
//
// The process moves into a mount namespace of its own first (RepeatedSignIn),
// so it must start as root or with user namespaces allowed.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/wait.h>
#include <unbound.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SignInExample.h"

namespace {

zarvikhost::RepeatedSignIn* session = nullptr;
std::vector<std::string> urls;        // the HTTP requests of one sign-in, in time order
std::vector<std::string> dnsQueries;  // "TYPE name"

struct TimedRequest {
    std::string method;
    std::string url;
    bool basic = false;  // it carried the user's Basic credentials
};
std::vector<TimedRequest> timedRequests;  // the same, with method and credentials

// "REQUEST <arrived ns> <method> <basic|none> <url>" lines of the launcher's
// "requests-in-order" (already sorted by arrival).
std::vector<TimedRequest> requestsInTimeOrder() {
    std::vector<TimedRequest> out;
    for (const std::string& line : session->launcherCommand("requests-in-order")) {
        std::istringstream in(line);
        std::string word;
        std::string arrived;
        std::string credentials;
        TimedRequest request;
        if (!(in >> word >> arrived >> request.method >> credentials >> request.url) || word != "REQUEST") continue;
        request.basic = credentials == "basic";
        out.push_back(std::move(request));
    }
    return out;
}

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

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::size_t requestsSoFar() {
    std::size_t count = 0;
    for (const std::string& line : session->launcherCommand("requests")) count += line.rfind("URL ", 0) == 0 ? 1 : 0;
    return count;
}

void BM_PasswordSignIn(benchmark::State& state) {
    const std::size_t before = requestsSoFar();
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        const double seconds = session->signIn();
        if (seconds < 0) {
            state.SkipWithError("the sign-in failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // The whole process's CPU per sign-in (every thread of the library; the
    // sign-out and the writes after the sign-in included).
    state.counters["cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpuStart) * 1e3 /
                                                  static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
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

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// "https://host:port/..." -> "https://host:port": the server a handle is kept for.
std::string serverOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return url.substr(0, path);
}

// The bare replay, a process of its own (signin_bench --replay, started by
// BM_ReplayOnKeptAliveHandles) so that its libcurl has its own default
// allocator and global set-up, not the library's. Reads its plan from
// standard input ("CA <path>", "USER <user:password>", "DNS <addr@port>",
// "QUERY <A|SRV> <name>", "REQUEST <method> <basic|none> <url>"), then for
// each "GO" does the queries on its one libunbound context and the requests
// in order on one easy handle per server, made for that replay and kept
// alive through it, and answers "DONE <0|1> <wall seconds> <CPU seconds>".
int replayMain() {
    std::string ca;
    std::string user;
    std::string dns;
    std::vector<std::pair<int, std::string>> queries;
    std::vector<TimedRequest> requests;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ub_ctx* context = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "CA") {
            in >> ca;
        } else if (word == "USER") {
            in >> user;
        } else if (word == "DNS") {
            in >> dns;
        } else if (word == "QUERY") {
            std::string type;
            std::string name;
            in >> type >> name;
            queries.emplace_back(type == "SRV" ? 33 : 1, name);
        } else if (word == "REQUEST") {
            TimedRequest request;
            std::string credentials;
            in >> request.method >> credentials >> request.url;
            request.basic = credentials == "basic";
            requests.push_back(std::move(request));
        } else if (word == "GO") {
            if (context == nullptr) {
                // Made once and kept, like the library's per-thread contexts;
                // no cache, so every query reaches the server.
                context = ub_ctx_create();
                if (context == nullptr) return 1;
                ub_ctx_set_option(context, "do-not-query-localhost:", "no");
                ub_ctx_set_option(context, "cache-max-ttl:", "0");
                ub_ctx_set_option(context, "cache-max-negative-ttl:", "0");
                ub_ctx_set_option(context, "infra-host-ttl:", "0");
                ub_ctx_set_fwd(context, dns.c_str());
            }
            const double cpuStart = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            bool ok = true;
            for (const auto& query : queries) {
                ub_result* result = nullptr;
                ok = ub_resolve(context, query.second.c_str(), query.first, 1, &result) == 0 && result != nullptr && ok;
                if (result != nullptr) ub_resolve_free(result);
            }
            std::map<std::string, CURL*> handles;
            for (const TimedRequest& request : requests) {
                CURL*& curl = handles[serverOf(request.url)];
                if (curl == nullptr) {
                    curl = curl_easy_init();
                    if (curl == nullptr) return 1;
                    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
                    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
                    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
                    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
                }
                curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
                curl_easy_setopt(curl, CURLOPT_USERPWD, request.basic ? user.c_str() : nullptr);
                curl_easy_setopt(curl, CURLOPT_NOBODY, request.method == "HEAD" ? 1L : 0L);
                curl_easy_setopt(
                    curl, CURLOPT_CUSTOMREQUEST,
                    request.method == "GET" || request.method == "HEAD" ? nullptr : request.method.c_str());
                long status = 0;
                ok = curl_easy_perform(curl) == CURLE_OK &&
                     curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0 && ok;
            }
            for (auto& handle : handles) curl_easy_cleanup(handle.second);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::cout << "DONE " << (ok ? 1 : 0) << " " << wall << " " << processCpuSeconds() - cpuStart << std::endl;
        }
    }
    if (context != nullptr) ub_ctx_delete(context);
    curl_global_cleanup();
    return 0;
}

// The replay process of one benchmark run: started with its plan, then one
// "GO" per iteration.
class ReplayProcess {
public:
    ReplayProcess() {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0) return;
        if (::pipe(fromChild) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::execl("/proc/self/exe", "signin_bench", "--replay", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = ::fdopen(toChild[1], "w");
        from_ = ::fdopen(fromChild[0], "r");
    }
    ~ReplayProcess() {
        if (to_ != nullptr) std::fclose(to_);  // end of input: the replay ends
        if (from_ != nullptr) std::fclose(from_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ReplayProcess(const ReplayProcess&) = delete;
    ReplayProcess& operator=(const ReplayProcess&) = delete;

    bool send(const std::string& line) {
        return to_ != nullptr && std::fputs((line + "\n").c_str(), to_) >= 0 && std::fflush(to_) == 0;
    }
    // One replay: false when it failed.
    bool replay(double& wall, double& cpu) {
        if (!send("GO") || from_ == nullptr) return false;
        char buffer[256];
        if (std::fgets(buffer, sizeof(buffer), from_) == nullptr) return false;
        int ok = 0;
        return std::sscanf(buffer, "DONE %d %lf %lf", &ok, &wall, &cpu) == 3 && ok == 1;
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

void BM_ReplayOnKeptAliveHandles(benchmark::State& state) {
    ReplayProcess replay;
    bool ok = replay.send("CA " + session->setting("ca_bundle")) &&
              replay.send("USER " + session->setting("username") + ":" + session->setting("password")) &&
              replay.send("DNS " + session->setting("dns"));
    for (const std::string& query : dnsQueries) ok = ok && replay.send("QUERY " + query);
    for (const TimedRequest& request : timedRequests) {
        ok = ok && replay.send("REQUEST " + request.method + (request.basic ? " basic " : " none ") + request.url);
    }
    double cpuTotal = 0;
    for (auto _ : state) {
        double wall = 0;
        double cpu = 0;
        if (!ok || !replay.replay(wall, cpu)) {
            state.SkipWithError("a round trip failed");
            return;
        }
        state.SetIterationTime(wall);
        cpuTotal += cpu;
    }
    // The replay process's CPU (the benchmark's own CPU column is this
    // process's, waiting for it).
    state.counters["cpu_ms"] =
        benchmark::Counter(cpuTotal * 1e3 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
    state.counters["http_requests"] = static_cast<double>(timedRequests.size());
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
BENCHMARK(BM_ReplayOnKeptAliveHandles)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ResidentMemoryPerSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CurlAndDrillRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--replay") return replayMain();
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
    // The replay's requests: the repeated sign-in's, in the order they
    // arrived (every request of the first sign-in arrived before them).
    timedRequests = requestsInTimeOrder();
    if (timedRequests.size() != index) {
        std::fprintf(stderr, "signin_bench: the servers' time-ordered log has %zu requests, their log %zu\n",
                     timedRequests.size(), index);
        return 1;
    }
    timedRequests.erase(timedRequests.begin(), timedRequests.begin() + static_cast<std::ptrdiff_t>(first));
    std::fprintf(stderr, "signin_bench: the first sign-in made %zu HTTP requests, a repeated one %zu:\n", first - none,
                 urls.size());
    for (const TimedRequest& request : timedRequests) {
        std::fprintf(stderr, "signin_bench:   %s %s%s\n", request.method.c_str(), request.url.c_str(),
                     request.basic ? " (Basic)" : "");
    }
    // The DNS queries of a repeated sign-in's discovery, in the order the
    // library makes them (its DNS log at Info level): the services' SRV
    // record, then the domain's address. (The first sign-in also asks for the
    // edge gateway's SRV record; the discovery session keeps that answer.)
    const std::string domain = signIn.setting("email").substr(signIn.setting("email").rfind('@') + 1);
    dnsQueries = {"SRV _morvane-yelt._tcp." + domain, "A " + domain};
    std::fprintf(stderr, "signin_bench: the tools repeat %zu HTTP requests and %zu DNS queries\n", urls.size(),
                 dnsQueries.size());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    session = nullptr;
    return 0;
}
