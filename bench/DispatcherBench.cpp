// Services dispatcher against boost::asio::io_context and a plain
// mutex + deque + condition variable queue: one pumping thread that sleeps
// until work arrives.
//
//   Throughput: each iteration posts a batch of kBatch small tasks and waits
//               until the pumping thread has run them all; the argument is the
//               number of posting threads (the batch is shared among them).
//   Latency:    each iteration posts one task and waits until it has run; the
//               counter post_to_run_ns is the mean time from post to the start
//               of the task, measured inside the task.
//   SameThread: each iteration posts kBatch small tasks from the thread that
//               runs them and then runs them all there (pumpAll, or poll on
//               an io_context), with no other thread involved.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// State shared between the poster and the task it posted.
struct Probe {
    std::atomic<std::int64_t> done{0};
    std::int64_t latencySum = 0;  // written by the pumping thread only
};

void waitDone(const Probe& probe, std::int64_t target) {
    while (probe.done.load(std::memory_order_acquire) < target) {
        // Spin briefly; the poster has a core of its own.
    }
}

class DispatcherBackend {
public:
    DispatcherBackend() {
        // Production hosts log at warning; the queue-size notes at info
        // level would otherwise be measured as well.
        draxellogger::setLevel(draxellogger::Level::Warning);
        pumper_ = std::thread([this] {
            dispatcher_.resetDispatcherThread();
            bound_.store(true);
            while (!stop_.load(std::memory_order_acquire)) {
                dispatcher_.waitForDispatcherTask();
                dispatcher_.pumpAll();
            }
        });
        while (!bound_.load()) {
            std::this_thread::yield();
        }
    }
    ~DispatcherBackend() {
        stop_.store(true, std::memory_order_release);
        dispatcher_.enqueue([] {}, "stop", false);
        pumper_.join();
    }
    template <typename Fn>
    void post(Fn&& fn) {
        dispatcher_.enqueue(std::forward<Fn>(fn), "bench", false);
    }

private:
    DraxelUnified::ServicesDispatcher dispatcher_;
    std::atomic<bool> bound_{false};
    std::atomic<bool> stop_{false};
    std::thread pumper_;
};

class AsioBackend {
public:
    AsioBackend() : guard_(boost::asio::make_work_guard(context_)) {
        pumper_ = std::thread([this] {
            while (!stop_.load(std::memory_order_acquire) && context_.run_one() != 0) {
            }
        });
    }
    ~AsioBackend() {
        stop_.store(true, std::memory_order_release);
        boost::asio::post(context_, [] {});
        guard_.reset();
        pumper_.join();
    }
    template <typename Fn>
    void post(Fn&& fn) {
        boost::asio::post(context_, std::forward<Fn>(fn));
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::atomic<bool> stop_{false};
    std::thread pumper_;
};

class PlainQueueBackend {
public:
    PlainQueueBackend() {
        pumper_ = std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                    if (jobs_.empty()) {
                        return;
                    }
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        });
    }
    ~PlainQueueBackend() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        pumper_.join();
    }
    template <typename Fn>
    void post(Fn&& fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.emplace_back(std::forward<Fn>(fn));
        }
        ready_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread pumper_;
};

template <typename Backend>
void postBatch(Backend& backend, Probe& probe, int count) {
    for (int i = 0; i < count; ++i) {
        backend.post(
            [&probe] { probe.done.store(probe.done.load(std::memory_order_relaxed) + 1, std::memory_order_release); });
    }
}

// Poster threads that each post their share of a batch when the round
// number moves on; they live for the whole benchmark.
template <typename Backend>
class Posters {
public:
    Posters(Backend& backend, Probe& probe, int threads, int share) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, &backend, &probe, share] {
                std::int64_t seen = 0;
                for (;;) {
                    std::int64_t round = round_.load(std::memory_order_acquire);
                    while (round == seen) {
                        std::this_thread::yield();
                        round = round_.load(std::memory_order_acquire);
                    }
                    if (round < 0) {
                        return;
                    }
                    seen = round;
                    postBatch(backend, probe, share);
                }
            });
        }
    }
    ~Posters() {
        round_.store(-1, std::memory_order_release);
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    void startRound() { round_.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<std::int64_t> round_{0};
    std::vector<std::thread> threads_;
};

template <typename Backend>
void BM_Throughput(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int share = kBatch / threads;
    Probe probe;
    Backend backend;
    std::int64_t posted = 0;
    if (threads == 1) {
        for (auto _ : state) {
            postBatch(backend, probe, kBatch);
            posted += kBatch;
            waitDone(probe, posted);
        }
    } else {
        Posters<Backend> posters(backend, probe, threads, share);
        for (auto _ : state) {
            posters.startRound();
            posted += static_cast<std::int64_t>(share) * threads;
            waitDone(probe, posted);
        }
    }
    state.SetItemsProcessed(posted);
}

template <typename Backend>
void BM_Latency(benchmark::State& state) {
    Probe probe;
    Backend backend;
    std::int64_t posted = 0;
    for (auto _ : state) {
        const std::int64_t postedAt = nowNs();
        backend.post([&probe, postedAt] {
            probe.latencySum += nowNs() - postedAt;
            probe.done.store(probe.done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        });
        ++posted;
        waitDone(probe, posted);
    }
    state.counters["post_to_run_ns"] =
        benchmark::Counter(posted == 0 ? 0.0 : static_cast<double>(probe.latencySum) / posted);
}

}  // namespace

void BM_SameThreadDispatcher(benchmark::State& state) {
    draxellogger::setLevel(draxellogger::Level::Warning);
    DraxelUnified::ServicesDispatcher dispatcher;
    dispatcher.resetDispatcherThread();
    std::int64_t ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) dispatcher.enqueue([&ran] { ++ran; }, "Bench::task");
        dispatcher.pumpAll();
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SameThreadAsio(benchmark::State& state) {
    boost::asio::io_context context(1);
    std::int64_t ran = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) boost::asio::post(context, [&ran] { ++ran; });
        context.poll();
        context.restart();
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_SameThreadDispatcher)->Name("SameThread/ServicesDispatcher");
BENCHMARK(BM_SameThreadAsio)->Name("SameThread/asio_io_context");

BENCHMARK_TEMPLATE(BM_Throughput, DispatcherBackend)
    ->Name("Throughput/ServicesDispatcher")
    ->Arg(1)
    ->Arg(16)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, AsioBackend)->Name("Throughput/asio_io_context")->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, PlainQueueBackend)->Name("Throughput/mutex_deque_cv")->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, DispatcherBackend)->Name("Latency/ServicesDispatcher")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, AsioBackend)->Name("Latency/asio_io_context")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, PlainQueueBackend)->Name("Latency/mutex_deque_cv")->UseRealTime();
