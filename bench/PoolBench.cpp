// Thread pool task throughput: post a batch of small tasks and wait until all
// have run, against boost::asio::thread_pool with the same number of threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>

#include "draxel/Event.h"
#include "draxel/Task.h"
#include "draxel/ThreadPool.h"

namespace {

constexpr int kBatch = 10000;

// Counts a batch down; the task that runs last releases the poster. On a
// cache line of its own: the pool thread writes it for every task, and a
// pool object that shared its line on the poster's stack would make every
// post miss on it (for whichever pool happened to sit beside it).
struct alignas(64) Countdown {
    std::atomic<int> remaining{0};
    std::atomic<long> work{0};
    draxel::Event done{true};

    void arm(int n) { remaining.store(n, std::memory_order_relaxed); }
    void tick() {
        work.fetch_add(1, std::memory_order_relaxed);
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            done.set();
        }
    }
};

// Functions posted as they are (what TaskDispatcher's function forms do).
void BM_DraxelThreadPool(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    draxel::ThreadPool pool(threads, threads, "BenchPool", 60);
    Countdown countdown;
    const std::string name = "bench";
    for (auto _ : state) {
        countdown.arm(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            pool.enqueue([&countdown] { countdown.tick(); }, name, false, false);
        }
        countdown.done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Each function wrapped in a shared FunctionTask first (a task object per post).
void BM_DraxelThreadPoolTask(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    draxel::ThreadPool pool(threads, threads, "BenchPool", 60);
    Countdown countdown;
    for (auto _ : state) {
        countdown.arm(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            pool.enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>([&countdown] { countdown.tick(); }, "bench"),
                         false, false);
        }
        countdown.done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AsioThreadPool(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    boost::asio::thread_pool pool(threads);
    Countdown countdown;
    for (auto _ : state) {
        countdown.arm(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            boost::asio::post(pool, [&countdown] { countdown.tick(); });
        }
        countdown.done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    pool.join();
}

}  // namespace

BENCHMARK(BM_DraxelThreadPool)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_DraxelThreadPoolTask)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_AsioThreadPool)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
