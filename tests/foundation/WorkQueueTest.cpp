/*
 * Runs small lambdas as work items through draxel::WorkQueue to check worker naming, order,
 * shutdown, exceptions and heavy load, and ends with a Worker that has no queue. Tests that need a
 * known queue state block the only worker on an Event and wait for a started flag before they
 * enqueue more. enqueue() returns 0 when it accepts an item and 1 once the queue is being
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/WorkQueue.h"
#include "draxellogger/DraxelLogger.h"

using namespace std::chrono_literals;
using zarviktest::countThreadsNamed;
using zarviktest::waitFor;

namespace {

class FunctionWork : public draxel::Work {
public:
    explicit FunctionWork(std::function<void()> fn) : fn_(std::move(fn)) {}
    void execute() override { fn_(); }

private:
    std::function<void()> fn_;
};

std::shared_ptr<draxel::Work> work(std::function<void()> fn) { return std::make_shared<FunctionWork>(std::move(fn)); }

}  // namespace

TEST(WorkQueueTest, WorkersRunNamedBeforeConstructorReturnsAndEndWithQueue) {
    {
        draxel::WorkQueue queue(2, "Q");
        EXPECT_EQ(2u, queue.getCapacity());
        // Looked up once, without polling: the workers must already run under their names when the
        // constructor returns.
        EXPECT_EQ(1u, countThreadsNamed("Q-Worker0"));
        EXPECT_EQ(1u, countThreadsNamed("Q-Worker1"));
    }
    // Destruction joins the workers. A joined thread can stay listed by the
    // kernel for a moment after the join returns, so the listing is polled.
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("Q-Worker") == 0; }));
}

TEST(WorkQueueTest, SingleWorkerRunsItemsInOrder) {
    draxel::WorkQueue queue(1, "Order");
    draxel::Mutex mutex;
    std::vector<int> order;
    draxel::Event gate(false);
    std::atomic<bool> started{false};
    ASSERT_EQ(0, queue.enqueue(work([&] {
        started = true;
        gate.wait();
    })));
    // Once the only worker is held inside the first item, the next three are certain to stay
    // queued.
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    for (int i = 1; i <= 3; ++i) {
        // Copies i, because the item runs after the loop has moved on.
        ASSERT_EQ(0, queue.enqueue(work([&, i] {
            draxel::ScopedLock guard(mutex);
            order.push_back(i);
        })));
    }
    // The item being run no longer counts towards the size.
    EXPECT_EQ(3u, queue.size());
    gate.set();
    ASSERT_TRUE(waitFor([&] {
        draxel::ScopedLock guard(mutex);
        return order.size() == 3;
    }));
    draxel::ScopedLock guard(mutex);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

TEST(WorkQueueTest, EnqueueDuringDestructionIsRefusedAndQueuedItemsAreDropped) {
    auto queue = std::make_unique<draxel::WorkQueue>(1, "Doomed");
    draxel::Event gate(false);
    std::atomic<bool> started{false};
    std::atomic<bool> droppedRan{false};
    ASSERT_EQ(0, queue->enqueue(work([&] {
        started = true;
        gate.wait();
    })));
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // Queued behind the blocked item, so it is still waiting when destruction begins.
    ASSERT_EQ(0, queue->enqueue(work([&] { droppedRan = true; })));

    // Taken before the reset, since unique_ptr clears its own pointer before it deletes the
    // object.
    draxel::WorkQueue* raw = queue.get();
    std::thread destroyer([&] { queue.reset(); });
    // The destructor cannot finish while the running item waits, so the
    // object is still there to refuse work.
    EXPECT_TRUE(waitFor([&] { return raw->enqueue(work([] {})) == 1; }));
    // Lets the running item finish, which the destructor waits for; joining the destroyer first
    // would hang.
    gate.set();
    destroyer.join();
    EXPECT_FALSE(droppedRan);
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("Doomed-Worker") == 0; }));
}

TEST(WorkQueueTest, ThrowingItemIsLoggedAndWorkerGoesOn) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    draxel::WorkQueue queue(1, "Thrower");
    std::atomic<bool> ran{false};
    ASSERT_EQ(0, queue.enqueue(work([] { throw std::runtime_error("item broke"); })));
    // With a single worker, this item can only run if that worker survived the exception.
    ASSERT_EQ(0, queue.enqueue(work([&] { ran = true; })));
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
    EXPECT_EQ(1u, capture.count("item broke"));
}

TEST(WorkQueueTest, ManyProducersLoseNoItemOrWakeUp) {
    draxel::WorkQueue queue(3, "Busy");
    constexpr int kProducers = 4;
    constexpr int kItems = 3000;
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            // Each producer pauses at i = 0, 256, up to 2816, so 12 times in 3000 items.
            for (int i = 0; i < kItems; ++i) {
                EXPECT_EQ(0, queue.enqueue(work([&] { ++ran; })));
                if (i % 256 == 0) {
                    // Let the workers drain and go idle so the idle path is exercised.
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    // 4 * 3000 = 12000 items must run. A lost item or a missed wake-up would leave the count short
    // until the 30 s limit fails the test.
    EXPECT_TRUE(waitFor([&] { return ran == kProducers * kItems; }, 30s));
}

TEST(WorkerTest, StopProcessingAnswersAndForgetsName) {
    // Has no queue and is never started, so only its stop and name handling is in play.
    draxel::Worker worker("Lonely", nullptr);
    EXPECT_EQ("Lonely", worker.getName());
    // The first stop answers false and a repeated one true. After that the name gives way to a
    // fixed text and startProcessing() refuses with 1.
    EXPECT_FALSE(worker.stopProcessing());
    EXPECT_TRUE(worker.stopProcessing());
    EXPECT_EQ("Worker's control data structure doesn't exist anymore", worker.getName());
    EXPECT_EQ(1, worker.startProcessing());
}
