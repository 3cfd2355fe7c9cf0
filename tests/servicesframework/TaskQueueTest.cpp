/*
 * Checks the task queue alone, without a dispatcher around it: order, age, timed waits, direct
 * hand-over to a waiting consumer, and the discarding of leftovers. The tests post shared tasks
 * from one or more threads, take them back with a plain or a waiting dequeue, and compare pointers
 * or counters. Counting tasks share one run counter but keep their own flags, so a lost task can
 * be told from one that was run twice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "servicesframework/TaskQueue.h"

using DraxelUnified::Processing::TaskQueue;

namespace {

struct CountedTask : draxel::Task {
    explicit CountedTask(std::atomic<int>& runs) : runs(runs) {}
    void execute() override {
        // exchange() returns the earlier value, so just the first run sees false; a later or
        // concurrent run marks the task as a duplicate.
        if (executed.exchange(true)) {
            duplicate = true;
        }
        ++runs;
    }
    std::atomic<int>& runs;
    std::atomic<bool> executed{false};
    std::atomic<bool> duplicate{false};
};

}  // namespace

TEST(TaskQueueTest, OrderSizeAndAge) {
    TaskQueue queue;
    std::atomic<int> runs{0};
    auto a = std::make_shared<CountedTask>(runs);
    auto b = std::make_shared<CountedTask>(runs);
    auto c = std::make_shared<CountedTask>(runs);
    // An empty queue answers an age of 0 rather than a negative or undefined value.
    EXPECT_EQ(0, queue.getFirstTaskQueuedTime());
    queue.enqueueTask(a, false);
    queue.enqueueTask(b, false);
    queue.enqueueUrgentTask(c);
    EXPECT_NE(draxel::Task::Clock::time_point{}, a->queuedTime());
    EXPECT_EQ(3u, queue.size());
    EXPECT_GE(queue.getFirstTaskQueuedTime(), 0);
    // The urgent task was posted last but comes out first; a and b keep their posting order behind
    // it.
    EXPECT_EQ(c, queue.dequeueTask());
    EXPECT_EQ(a, queue.dequeueTask());
    EXPECT_EQ(b, queue.waitDequeueTask(0));
    EXPECT_EQ(nullptr, queue.dequeueTask());
    // A negative limit on an empty queue must come back with null. Nothing else posts here, so
    // treating it as an endless wait would hang the test.
    EXPECT_EQ(nullptr, queue.waitDequeueTask(-1));
    EXPECT_EQ(0u, queue.size());
}

TEST(TaskQueueTest, WaitingConsumerGetsTaskHandedOverOrWakesEmpty) {
    TaskQueue queue;
    std::atomic<int> runs{0};
    // Written by the consumer threads and read only after join(), which is why it needs no lock.
    std::shared_ptr<draxel::Task> got;
    // The largest limit is a wait without end, not one that ends at once.
    for (const long limit : {60000L, std::numeric_limits<long>::max()}) {
        SCOPED_TRACE(limit);
        auto task = std::make_shared<CountedTask>(runs);
        std::thread consumer([&] { got = queue.waitDequeueTask(limit); });
        // Let the consumer register as a waiter, then hand over directly.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.enqueueTask(task, false);
        consumer.join();
        EXPECT_EQ(task, got);
        EXPECT_EQ(0u, queue.size()) << "a handed-over task never enters the queue";
    }

    // The limit is far longer than the sleep, so a null result comes from wakeUpAll() and not from
    // a timeout. got still holds the last task until this wait overwrites it.
    std::thread sleeper([&] { got = queue.waitDequeueTask(60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.wakeUpAll();
    sleeper.join();
    EXPECT_EQ(nullptr, got);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, queue.waitDequeueTask(50));
    // Allows 5 ms of slack below the requested 50 ms for clock and timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

// Consumers whose short waits keep timing out race with producers that post
// at about the same pace, so hand-overs often meet a wait that is just
// ending: every task is taken exactly once, none is lost.
TEST(TaskQueueTest, HandOffUnderContentionLosesNothing) {
    TaskQueue queue;
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 1500;
    constexpr int kConsumers = 6;
    std::atomic<int> runs{0};
    std::atomic<bool> producing{true};
    std::vector<std::shared_ptr<CountedTask>> all;
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        all.push_back(std::make_shared<CountedTask>(runs));
    }

    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            // The size check keeps consumers working after the producers have stopped, until they
            // see an empty queue.
            while (producing.load() || queue.size() > 0) {
                if (auto task = queue.waitDequeueTask(1)) {
                    task->execute();
                }
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Each producer owns its own stretch of 1500 tasks, so no task is posted twice: p
                // = 2 and i = 3 give index 3003.
                queue.enqueueTask(all[p * kPerProducer + i], i % 7 == 0);
                // Pauses of 100 to 1199 microseconds straddle the consumers' 1 ms wait. For p = 1
                // and i = 30 the sum is 1121, which leaves 21 and a pause of 121.
                std::this_thread::sleep_for(std::chrono::microseconds(100 + (i * 37 + p * 11) % 1100));
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    producing = false;
    for (auto& t : consumers) {
        t.join();
    }
    // Anything a consumer did not take is still queued.
    while (auto task = queue.dequeueTask()) {
        task->execute();
    }
    // The total alone is not enough: one lost task and one task run twice would still add up to
    // 6000. The flags of each task below tell the two apart.
    EXPECT_EQ(kProducers * kPerProducer, runs.load());
    int missing = 0;
    int duplicates = 0;
    for (const auto& task : all) {
        missing += task->executed.load() ? 0 : 1;
        duplicates += task->duplicate.load() ? 1 : 0;
    }
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, duplicates);
}

TEST(TaskQueueTest, ClearAndDestructionDiscardQueuedTasks) {
    struct Discarded : draxel::Task {
        explicit Discarded(std::atomic<int>& n) : n(n) {}
        void execute() override {}
        void onDiscarded() override { ++n; }
        std::atomic<int>& n;
    };
    std::atomic<int> discarded{0};
    {
        // The inner scope ends the queue's life with one task still in it, so the count goes from
        // 2 after clear() to 3 after destruction.
        TaskQueue queue;
        queue.enqueueTask(std::make_shared<Discarded>(discarded), false);
        queue.enqueueTask(std::make_shared<Discarded>(discarded), false);
        queue.clear();
        EXPECT_EQ(0u, queue.size());
        EXPECT_EQ(2, discarded.load());
        queue.enqueueTask(std::make_shared<Discarded>(discarded), false);
    }
    EXPECT_EQ(3, discarded.load());
}
