// N concurrent small GETs over loopback (plain HTTP): the multi-request
// client against a bare curl_multi loop with the same options. Reported:
// requests per second and the peak growth of the resident set during a run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpsTestServer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/MultiHttpClient.h"
#include "draxelnetutils/netutils/GlobalInit.h"

namespace {

// Measures how fast a batch of n concurrent GETs completes and how much memory it takes, once
// through MultiHttpClientImpl and once through a plain curl_multi loop. Both benchmarks fetch the
// same path from one local test server, which is started on first use and shared. In an iteration
// a PeakSampler starts first, then the n requests are issued and awaited, and only then is the
// sampler asked for its growth, so the figure covers the whole batch. The library side learns of
// completions through a CountingListener, while the bare side drives the transfers on the
// benchmark's own thread.
struct Environment {
    Environment() {
        draxellogger::setLevel(draxellogger::Level::Error);
        draxel::netutils::GlobalInit();
        char pattern[] = "/tmp/zarvik-multi-bench-XXXXXX";
        dir = mkdtemp(pattern);
        server.reset(new zarviktest::HttpsTestServer(dir, {}));
    }
    std::string dir;
    std::unique_ptr<zarviktest::HttpsTestServer> server;
};

// Built on first use and never deleted, so both benchmarks share one server and its destructor
// does not run at exit.
Environment& environment() {
    static Environment* env = new Environment();
    return *env;
}

// The second field of statm is the resident size in pages: 2500 pages of 4096 bytes give 2500 * 4
// = 10000 kB. A file that cannot be opened or parsed yields 0.
long residentKb() {
    long pages = 0;
    long resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples the resident set while a run goes on.
class PeakSampler {
public:
    // Members are initialised in declaration order, so thread_ has to stay last: loop() uses the
    // mutex, the condition variable and stop_ as soon as the thread starts.
    PeakSampler() : base_(residentKb()), peak_(base_), thread_([this] { loop(); }) {}
    ~PeakSampler() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    long growthKb() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peak_ - base_;
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            const long now = residentKb();
            if (now > peak_) peak_ = now;
            // The wait releases the mutex, which lets growthKb() and the destructor in between
            // samples. A rise and fall within one 5 ms gap can go unseen.
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    long base_;
    long peak_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_;
};

class CountingListener : public draxel::http::HttpClientListener {
public:
    explicit CountingListener(int expected) : expected_(expected) {}
    void onRequestFailure(std::uint32_t, draxel::http::HttpClientResult::Result) override { done(false); }
    void onResponseReceived(std::uint32_t, const draxel::http::Response& r) override { done(r.statusCode == 200); }
    void onProgressUpdated(std::uint32_t, draxel::http::ProgressData) override {}
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Ends early once the expected count is reached; after 120 s the count is short and the
        // result is false, as it also is when a request failed.
        changed_.wait_for(lock, std::chrono::seconds(120), [&] { return count_ >= expected_; });
        return failures_ == 0 && count_ >= expected_;
    }

private:
    void done(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (!ok) ++failures_;
        changed_.notify_all();
    }
    int expected_;
    int count_ = 0;
    int failures_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

void MultiClient(benchmark::State& state) {
    Environment& env = environment();
    const int n = static_cast<int>(state.range(0));
    auto client = draxel::http::MultiHttpClientImpl::buildMultiHttpClientImpl(nullptr, nullptr, nullptr);
    long peak = 0;
    for (auto _ : state) {
        PeakSampler sampler;
        auto listener = std::make_shared<CountingListener>(n);
        for (int i = 0; i < n; ++i) {
            auto request = std::make_shared<draxel::http::Request>(env.server->url("/small"));
            request->setListener(listener);
            std::uint32_t id = 0;
            if (client->enqueueRequest(request, id) != draxel::http::HttpClientError::SUCCESS) {
                state.SkipWithError("request refused");
                return;
            }
        }
        if (!listener->wait()) {
            state.SkipWithError("requests failed");
            break;
        }
        // Each sampler has its own base, so this keeps the largest growth of a single iteration:
        // growths of 300, 500 and 200 kB report 500.
        peak = std::max(peak, sampler.growthKb());
    }
    // 10 iterations of 100 requests in 0.5 s give 1000 / 0.5 = 2000 per second. UseRealTime makes
    // that wall time, since waiting costs the benchmark thread hardly any CPU time.
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_kb"] = static_cast<double>(peak);
}
BENCHMARK(MultiClient)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl takes a return value that differs from the byte count as a write error and aborts the
// transfer, so the full size is returned.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BareCurlMulti(benchmark::State& state) {
    Environment& env = environment();
    const int n = static_cast<int>(state.range(0));
    const std::string url = env.server->url("/small");
    // One multi handle serves all iterations, so connections it keeps open can be reused by the
    // next batch.
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, 1L);
    long peak = 0;
    for (auto _ : state) {
        PeakSampler sampler;
        std::vector<CURL*> handles;
        for (int i = 0; i < n; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_multi_add_handle(multi, easy);
            handles.push_back(easy);
        }
        int running = 1;
        while (running > 0) {
            curl_multi_perform(multi, &running);
            if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        int ok = 0;
        // The messages are read before the handles are removed, because a message does not outlive
        // the removal of its handle.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->data.result == CURLE_OK) ++ok;
        }
        for (CURL* easy : handles) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        if (ok != n) {
            state.SkipWithError("requests failed");
            break;
        }
        peak = std::max(peak, sampler.growthKb());
    }
    curl_multi_cleanup(multi);
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_kb"] = static_cast<double>(peak);
}
BENCHMARK(BareCurlMulti)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
