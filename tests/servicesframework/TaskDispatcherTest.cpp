// Background task dispatcher.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

using namespace DraxelUnified;
using DraxelUnified::Processing::TaskDispatcher;

// The only worker is parked inside a gate task while the others are posted. Without the gate it
// could take "a" before "u" is queued, and the recorded order would depend on timing.
TEST(TaskDispatcher, OneThreadRunsInPostingOrderUrgentFirstAmongTheWaiting) {
    TaskDispatcher dispatcher("OrderDisp", 1, 100);
    draxel::Event release(false);
    draxel::Event started(false);
    draxel::Mutex lock;
    std::vector<std::string> order;
    auto record = [&](const std::string& name) {
        // The name is copied into the task because the argument is a temporary string that is gone
        // by the time a worker runs it.
        return [&, name] {
            draxel::ScopedLock l(lock);
            order.push_back(name);
        };
    };
    dispatcher.enqueue(
        [&] {
            started.set();
            release.wait();
        },
        "gate");
    // Once the gate task is running it has left the queue, so the size below counts just a, b and
    // u: 3, not 4.
    started.wait();
    dispatcher.enqueue(record("a"), "a");
    dispatcher.enqueue(record("b"), "b");
    dispatcher.enqueueUrgent(record("u"), "u");
    EXPECT_EQ(dispatcher.queueSize(), 3u);
    release.set();
    // Waits for "end" itself. With one thread and "end" posted last, the order is complete when
    // this returns.
    dispatcher.enqueueBlock(record("end"), "end");
    draxel::ScopedLock l(lock);
    EXPECT_EQ(order, (std::vector<std::string>{"u", "a", "b", "end"}));
}

TEST(TaskDispatcher, TaskFormsLogTheQueueSizeBeforePosting) {
    TaskDispatcher dispatcher("LogDisp", 1, 100);
    draxel::Event release(false);
    draxel::Event started(false);
    dispatcher.enqueue(
        [&] {
            started.set();
            release.wait();
        },
        "gate");
    started.wait();
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // The worker sits in the gate task, so the sizes are fixed: 0 before "first" is posted and 1
    // before "second".
    dispatcher.enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>([] {}, "first"));
    dispatcher.enqueueUrgent(std::make_shared<ZarvikCoreUtils::FunctionTask>([] {}, "second"));
    dispatcher.enqueue([] {}, "unlogged");
    release.set();
    // The worker is running again here and may already have drained part of the queue, so the
    // check for "third" stops before the number.
    dispatcher.enqueueBlock(std::make_shared<ZarvikCoreUtils::FunctionTask>([] {}, "third"));
    EXPECT_EQ(capture.count("Enqueue first - Queue Size: 0"), 1u);
    EXPECT_EQ(capture.count("EnqueueUrgent second - Queue Size: 1"), 1u);
    EXPECT_EQ(capture.count("EnqueueBlock third - Queue Size: "), 1u);
    EXPECT_EQ(capture.count("unlogged"), 0u);
}

TEST(TaskDispatcher, CommonDispatcherRunsBlockingWorkOffTheDispatcherAndPostsResultsBack) {
    auto factory = std::make_shared<UnifiedFactory>();
    factory->Init();
    auto background = factory->getBackgroundDispatcher();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->name(), "CommonTaskDisp");
    EXPECT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("CommonTaskDisp") == 4; }));

    auto services = factory->getServicesDispatcher();
    std::atomic<int> offDispatcher{0};
    std::atomic<int> concurrent{0};
    std::atomic<int> peak{0};
    std::vector<int> results;  // touched on the dispatcher thread only
    draxel::Event gate(false);
    for (int i = 0; i < 4; ++i) {
        background->enqueue(
            [&, i] {
                if (!services->checkForUpdateAccess()) {
                    ++offDispatcher;
                }
                int now = ++concurrent;
                int seen = peak.load();
                // A failed exchange reloads seen, so the loop ends when this thread has raised
                // peak or another has raised it at least as far.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                if (now == 4) {
                    gate.set();  // all four threads busy at once
                }
                // Early tasks hold here, so concurrent reaches 4 only if four threads run at once.
                // One set() must let all four through, which needs an event that stays set.
                gate.wait();
                --concurrent;
                services->enqueue([&results, i] { results.push_back(i); }, "Test::deliverResult");
            },
            "Test::blockingWork");
    }
    // The results are queued on the services dispatcher, so this wait has to pump it; otherwise
    // the vector would stay empty.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        services->pumpAll();
        return results.size() == 4;
    }));
    EXPECT_EQ(offDispatcher, 4);
    EXPECT_EQ(peak, 4);
    EXPECT_EQ(services->getLastTaskName(), "Test::deliverResult");
    factory->Reset();
}
