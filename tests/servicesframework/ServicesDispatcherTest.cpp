/*
 * Runs a ServicesDispatcher through its queueing, pumping, waiting, thread checks and log lines.
 * The thread that constructs a dispatcher is bound to it and may pump; the tests mostly pump on
 * their own thread and use helper threads as posters or as callers that must be refused. RunLog
 * shows which tasks ran and in what order, while LogCapture collects the log lines, which are
 * compared by fragment or through matches() when they contain changing numbers. Where threads have
 * to meet at a certain point, promises, joins or polling of the queue size fix the order.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/ServicesDispatcher.h"

using draxellogger::Level;
using draxellogger::LogCapture;
using DraxelUnified::AccessGuard;
using DraxelUnified::DispatcherAccessExceptionImpl;
using DraxelUnified::ServicesDispatcher;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Records the order in which tasks ran.
struct RunLog {
    // Guards names, because tasks add to it on whichever thread pumps while a test may read from
    // another.
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex);
        names.push_back(name);
    }
    // Returns a copy made under the lock, so the caller can inspect it while tasks go on adding.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> guard(mutex);
        return names;
    }
};

// The name is copied into the function but the log is held by reference, so the log must still
// exist whenever the function runs.
std::function<void()> record(RunLog& log, const std::string& name) {
    return [&log, name] { log.add(name); };
}

// Runs `fn` on a new thread and waits for it; answers the exception it threw, if any.
template <typename Fn>
std::exception_ptr onOtherThread(Fn fn) {
    // Written by the new thread and read only after join(), so it needs no lock. It stays null
    // when fn returns normally. Catching everything matters because an exception that leaves a
    // thread's function ends the process.
    std::exception_ptr error;
    std::thread t([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    });
    t.join();
    return error;
}

// Whole-text match where '#' in the pattern stands for one or more decimal
// digits and '%' for one or more hexadecimal digits.
bool matches(const std::string& text, const std::string& pattern) {
    // Position in the text, moved along as the pattern is walked. For example "[#]" against
    // "[2200]" matches the bracket, then takes all four digits, then matches the closing bracket
    // and ends at the text's length.
    std::size_t t = 0;
    for (char p : pattern) {
        if (p == '#' || p == '%') {
            auto digit = [p](char c) {
                // The cast is needed because these functions are undefined for negative char
                // values.
                return p == '#' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                                : std::isxdigit(static_cast<unsigned char>(c)) != 0;
            };
            const std::size_t start = t;
            // Takes as many digits as it can and never gives any back, so a pattern with a literal
            // digit right after '#', or a hexadecimal one after '%', cannot match.
            while (t < text.size() && digit(text[t])) {
                ++t;
            }
            if (t == start) {
                return false;
            }
        } else if (t < text.size() && text[t] == p) {
            ++t;
        } else {
            return false;
        }
    }
    // Text left over after the pattern is used up means no match.
    return t == text.size();
}

// Compares whole messages, unlike the capture.count() calls in the tests, which are given only a
// part of a line.
std::size_t countMatching(const LogCapture& capture, const std::string& pattern) {
    std::size_t n = 0;
    for (const auto& message : capture.messages()) {
        if (matches(message, pattern)) {
            ++n;
        }
    }
    return n;
}

// The two spaces after "access" are where the name would stand; pumping off the bound thread
// reports an empty one.
const char* const kEmptyNameMessage = "An illegal attempt to access  was made from a non dispatcher thread";

}  // namespace

TEST(ServicesDispatcherTest, UrgentTaskRunsFirstAndPostedTasksRunInSamePump) {
    ServicesDispatcher dispatcher;
    RunLog log;
    dispatcher.enqueue(record(log, "A"), "A", false);
    dispatcher.enqueue(record(log, "B"), "B", false);
    dispatcher.enqueue(record(log, "C"), "C", true);
    // Urgent and normal tasks are counted together.
    EXPECT_EQ(3u, dispatcher.getQueueSize());
    dispatcher.pumpAll();
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), log.get());
    // The name follows the order of running, not of posting: C was posted last but ran first.
    EXPECT_EQ("B", dispatcher.getLastTaskName());

    // A task that posts another sees it run in the same call.
    dispatcher.enqueue(
        [&] {
            log.add("outer");
            dispatcher.enqueue(record(log, "inner"), "inner", false);
        },
        "outer");
    dispatcher.pumpAll();
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B", "outer", "inner"}), log.get());
    EXPECT_EQ(0u, dispatcher.getQueueSize());

    // pumpNext runs one task at most.
    dispatcher.enqueue(record(log, "D"), "D");
    dispatcher.enqueue(record(log, "E"), "E");
    dispatcher.pumpNext();
    EXPECT_EQ("D", log.get().back());
    EXPECT_EQ(1u, dispatcher.getQueueSize());
    dispatcher.pumpNext();
    dispatcher.pumpNext();  // empty queue: nothing to do
    EXPECT_EQ("E", log.get().back());
}

// The last task is named while it runs and after the pump, but the
// dispatcher holds no task beyond the task that runs: each is released before
// the next one runs, and the last before the pump call returns (also when it throws).
TEST(ServicesDispatcherTest, LastTaskNamedWhileRunningAndReleasedByThePump) {
    ServicesDispatcher dispatcher;
    auto marker = std::make_shared<int>(0);
    // The weak pointer has to be taken before marker is moved into the task. From then on the task
    // holds the only owner, so expired() tells whether the task has been released.
    std::weak_ptr<int> first = marker;
    std::string nameSeenWhileRunning;
    dispatcher.enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        [&] {
            // The name is read from a second thread while the task is still running. The task
            // waits for that thread, so the test would hang if getLastTaskName() had to wait for
            // the pump to finish.
            std::thread other([&] { nameSeenWhileRunning = dispatcher.getLastTaskName(); });
            other.join();
        },
        "First", std::move(marker)));
    bool firstReleasedBeforeSecondRan = false;
    dispatcher.enqueue([&] { firstReleasedBeforeSecondRan = first.expired(); }, "Second");
    // The move above left marker empty, so the next task needs a new one.
    marker = std::make_shared<int>(0);
    std::weak_ptr<int> second = marker;
    dispatcher.enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>([] {}, "Third", std::move(marker)));
    dispatcher.pumpAll();
    EXPECT_EQ("First", nameSeenWhileRunning);
    EXPECT_TRUE(firstReleasedBeforeSecondRan);
    EXPECT_TRUE(second.expired()) << "the pump must not keep the last task";
    EXPECT_EQ("Third", dispatcher.getLastTaskName());

    marker = std::make_shared<int>(0);
    std::weak_ptr<int> thrower = marker;
    dispatcher.enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>([] { throw std::runtime_error("boom"); },
                                                                       "Throws", std::move(marker)));
    // The exception passes through to the caller of the pump. The task is released and stays the
    // last one named, but it does not count as completed.
    EXPECT_THROW(dispatcher.pumpNext(), std::runtime_error);
    EXPECT_TRUE(thrower.expired());
    EXPECT_EQ("Throws", dispatcher.getLastTaskName());
    EXPECT_FALSE(dispatcher.wasLastPickedUpTaskCompleted());
}

// A posted function's name is what other threads read while it runs, and each
// task of a pump nested in another keeps its own name in its lines.
TEST(ServicesDispatcherTest, FunctionNamesHoldAcrossANestedPump) {
    ServicesDispatcher dispatcher;
    LogCapture capture(Level::Debug);
    std::string seenWhileOuterRan;
    std::string seenAfterNestedPump;
    dispatcher.enqueue(
        [&] {
            std::thread other([&] { seenWhileOuterRan = dispatcher.getLastTaskName(); });
            other.join();
            dispatcher.enqueue([] {}, "Inner");
            // A running task may pump again on the same thread. Outer has already left the queue,
            // so this inner call runs just Inner.
            dispatcher.pumpAll();
            seenAfterNestedPump = dispatcher.getLastTaskName();
        },
        "Outer");
    dispatcher.pumpAll();
    EXPECT_EQ("Outer", seenWhileOuterRan);
    // The outer name is not restored once the nested pump ends. Outer's own log line must still
    // say Outer, so it cannot be built from the last task name at that point.
    EXPECT_EQ("Inner", seenAfterNestedPump);
    EXPECT_EQ("Inner", dispatcher.getLastTaskName());
    EXPECT_EQ(1u, capture.count(" executed (Outer) in ["));
    EXPECT_EQ(1u, capture.count(" executed (Inner) in ["));
}

TEST(ServicesDispatcherTest, PumpOffBoundThreadThrowsAndRunsNothing) {
    ServicesDispatcher dispatcher;
    RunLog log;
    dispatcher.enqueue(record(log, "A"), "A");

    // The first round tries pumpAll and the second pumpNext. Both must refuse before taking
    // anything, so A is still queued after each round.
    for (int which = 0; which < 2; ++which) {
        std::string message = "none";
        std::string name = "none";
        std::string interfaceName;
        // Starts as true so that the false expected below can only come from the call on the other
        // thread.
        bool otherAccess = true;
        onOtherThread([&] {
            otherAccess = dispatcher.checkForUpdateAccess();
            try {
                if (which == 0) {
                    dispatcher.pumpAll();
                } else {
                    dispatcher.pumpNext();
                }
            } catch (const DispatcherAccessExceptionImpl& e) {
                message = e.getMessage();
                name = e.getName();
                interfaceName = e.getInterfaceName();
            }
        });
        EXPECT_FALSE(otherAccess);
        EXPECT_EQ(kEmptyNameMessage, message);
        EXPECT_EQ("", name);
        EXPECT_EQ("DispatcherAccessException", interfaceName);
        EXPECT_TRUE(log.get().empty());
        EXPECT_EQ(1u, dispatcher.getQueueSize());
    }

    // ensureUpdateAccess carries the name; on the bound thread it passes.
    std::exception_ptr error = onOtherThread([&] { dispatcher.ensureUpdateAccess("Thing::set"); });
    ASSERT_TRUE(error);
    try {
        // Rethrown here to show that the exception can also be caught through its interface type,
        // not only as the Impl class.
        std::rethrow_exception(error);
    } catch (const DraxelUnified::DispatcherAccessException& e) {
        EXPECT_EQ("Thing::set", e.getName());
        EXPECT_EQ("An illegal attempt to access Thing::set was made from a non dispatcher thread", e.getMessage());
    }
    EXPECT_TRUE(dispatcher.checkForUpdateAccess());
    EXPECT_NO_THROW(dispatcher.ensureUpdateAccess("Thing::set"));
    dispatcher.pumpAll();
    EXPECT_EQ((std::vector<std::string>{"A"}), log.get());
}

TEST(ServicesDispatcherTest, AccessGuardEnforcesOnlyWhenAsked) {
    auto dispatcher = std::make_shared<ServicesDispatcher>();
    AccessGuard guard(dispatcher);
    EXPECT_NO_THROW(guard.check("Obj::get", true));
    // With false as the second argument the guard lets a foreign thread through, so the helper
    // answers a null exception pointer.
    EXPECT_FALSE(onOtherThread([&] { guard.check("Obj::get", false); }));
    std::string name;
    onOtherThread([&] {
        try {
            guard.check("Obj::get", true);
        } catch (const DispatcherAccessExceptionImpl& e) {
            name = e.getName();
        }
    });
    EXPECT_EQ("Obj::get", name);
}

TEST(ServicesDispatcherTest, ResetDispatcherThreadRebindsAndLogsOnce) {
    LogCapture capture(Level::Debug);
    ServicesDispatcher dispatcher;
    RunLog log;
    dispatcher.enqueue(record(log, "A"), "A");

    // The two promises keep the threads in step: rebound says that t2 has taken over and pumped,
    // and checked keeps t2 alive while this thread confirms that it has lost access.
    std::promise<void> rebound;
    std::promise<void> checked;
    bool accessOnT2 = false;
    std::string pumpedOnT2;
    std::thread t2([&] {
        dispatcher.resetDispatcherThread();
        // Already bound to this thread, so the second call changes nothing and logs nothing; the
        // count of one line below depends on that.
        dispatcher.resetDispatcherThread();
        accessOnT2 = dispatcher.checkForUpdateAccess();
        dispatcher.pumpAll();
        pumpedOnT2 = log.get().empty() ? "" : log.get().front();
        rebound.set_value();
        checked.get_future().wait();
    });
    rebound.get_future().wait();
    EXPECT_TRUE(accessOnT2);
    EXPECT_EQ("A", pumpedOnT2);
    EXPECT_FALSE(dispatcher.checkForUpdateAccess());
    EXPECT_THROW(dispatcher.pumpAll(), DispatcherAccessExceptionImpl);
    // Has to come before the join, since t2 is waiting for it and would otherwise never end.
    checked.set_value();
    t2.join();
    EXPECT_EQ(1u, countMatching(capture, "Reset dispatcher thread from [0x%] to [0x%]"));

    // Back to this thread.
    dispatcher.resetDispatcherThread();
    EXPECT_TRUE(dispatcher.checkForUpdateAccess());
    EXPECT_EQ(2u, capture.count("Reset dispatcher thread from [0x"));
}

TEST(ServicesDispatcherTest, QueueSizeLinesBeforeFirstPumpAndWhenShrinking) {
    LogCapture capture(Level::Info);
    ServicesDispatcher dispatcher;
    for (int i = 1; i <= 5; ++i) {
        dispatcher.enqueue([] {}, "T" + std::to_string(i));
    }
    // Five queued tasks are still within the limit. Before any task has run, each enqueue beyond
    // five logs its own line, as the sixth and seventh do.
    EXPECT_EQ(0u, capture.count("Task queue has reached the size of ["));
    dispatcher.enqueue([] {}, "T6");
    EXPECT_EQ(1u, capture.count("Task queue has reached the size of [6]. No tasks have been run yet"));
    dispatcher.enqueue([] {}, "T7");
    EXPECT_EQ(1u, capture.count("Task queue has reached the size of [7]. No tasks have been run yet"));
    // Exactly two messages in all also proves that the first five enqueues logged nothing else at
    // this level.
    EXPECT_EQ(2u, capture.messages().size());

    // 7 -> 6 (silent), 6 -> 5 (logged), 5 -> 4 (silent).
    const std::string safe = "Task queue is back to a safe size";
    dispatcher.pumpNext();
    EXPECT_EQ(0u, capture.count(safe));
    dispatcher.pumpNext();
    EXPECT_EQ(1u, capture.count(safe));
    dispatcher.pumpNext();
    EXPECT_EQ(1u, capture.count(safe));
    EXPECT_EQ(4u, dispatcher.getQueueSize());

    // clear() with few tasks is silent, with more than five it logs.
    capture.clear();
    dispatcher.clear();
    EXPECT_EQ(0u, dispatcher.getQueueSize());
    EXPECT_TRUE(capture.messages().empty());
    for (int i = 0; i < 7; ++i) {
        dispatcher.enqueue([] {}, "U");
    }
    // Drops whatever the seven enqueues logged, so that the exact comparison below sees only the
    // line from clear().
    capture.clear();
    dispatcher.clear();
    EXPECT_EQ(0u, dispatcher.getQueueSize());
    EXPECT_EQ((std::vector<std::string>{"Task queue is back to a safe size (cleared)"}), capture.messages());
}

TEST(ServicesDispatcherTest, WatchdogWarnsAboutLongRunningTaskAndStaleQueue) {
    LogCapture capture(Level::Info);
    // The watchdog measures on a clock the test moves: nothing sleeps.
    auto clock = std::make_shared<draxel::ManualTimeSource>();
    ServicesDispatcher dispatcher(clock);
    std::promise<void> started;
    std::promise<void> release;
    // Slow blocks on this until the poster has finished, which keeps it running during all six
    // enqueues.
    std::shared_future<void> released = release.get_future().share();
    dispatcher.enqueue(
        [&] {
            started.set_value();
            released.wait();
        },
        "Slow");

    std::thread poster([&] {
        started.get_future().wait();
        // The clock may move only after Slow has started. Its running time is then exactly 2200
        // milliseconds, beyond the guard of 2000, without any real delay.
        clock->advance(Ms(2200));
        for (int i = 1; i <= 6; ++i) {
            dispatcher.enqueue([] {}, "Q" + std::to_string(i));
        }
        release.set_value();
    });
    // Runs only Slow and leaves Q1 to Q6 queued for the second half of the test.
    dispatcher.pumpNext();
    poster.join();

    // Every enqueue while the task ran too long warned again.
    EXPECT_EQ(6u, countMatching(capture,
                                "Task 'Slow' has been running for [#] milliseconds exceeding the guard "
                                "execution time of [2000] milliseconds. Current queue size is [#] task"));
    // The running task is no longer part of the queue, so the first warning reports a size of 1
    // and the sixth a size of 6.
    EXPECT_EQ(1u, capture.count("Current queue size is [1] task"));
    EXPECT_EQ(6u, capture.count("has been running for [2200] milliseconds"));
    EXPECT_EQ(1u, countMatching(capture,
                                " executed (Slow) in [#] milliseconds. This task exceeded the guard "
                                "execution time of [2000] milliseconds. Waiting time was [#] milliseconds"));

    // Six tasks have now waited behind a completed task; once the first has
    // waited past the guard time, the next enqueue warns.
    capture.clear();
    // Seven tasks exceed the guard size of five, but the clock has not moved since they were
    // posted. Size alone does not warn; the first task's waiting time must pass the guard too.
    dispatcher.enqueue([] {}, "Q7");
    EXPECT_EQ(0u, capture.count("The first task on the queue"));
    clock->advance(Ms(2100));
    // Q1 has now waited 2100 milliseconds, over the limit of 2000, and this task brings the queue
    // to 8, so both conditions hold.
    dispatcher.enqueue([] {}, "Q8");
    EXPECT_EQ(1u, countMatching(capture,
                                "The first task on the queue has been waiting for [#] milliseconds exceeding "
                                "the guard queued time of [2000] milliseconds. Queue size reached [8] task "
                                "exceeding the guard size of [5] tasks. The last executed task was completed "
                                "[#] milliseconds ago"));
    EXPECT_TRUE(dispatcher.hasGuardQueuedTimeBeenExceeded());
    EXPECT_TRUE(dispatcher.wasLastPickedUpTaskCompleted());
    EXPECT_GE(dispatcher.computeTimeElapsedSinceLastTaskCompletion(), 2000);
    dispatcher.pumpAll();
    EXPECT_EQ(0u, dispatcher.getQueueSize());
}

TEST(ServicesDispatcherTest, DebugTextIsBuiltOnlyWhenEnabled) {
    struct Named : draxel::Task {
        // Counts how often the name is asked for. It is mutable because name() is const.
        mutable std::atomic<int> calls{0};
        void execute() override {}
        std::string name() const override {
            ++calls;
            return "Named";
        }
    };
    ServicesDispatcher dispatcher;
    auto task = std::make_shared<Named>();
    {
        // Each capture has its own block, so the one at Info level is gone before the one at Trace
        // level begins.
        LogCapture capture(Level::Info);
        dispatcher.enqueue(task);
        dispatcher.pumpAll();
        // A second call would mean that the text of a disabled log line had been built anyway.
        EXPECT_EQ(1, task->calls.load()) << "only to record the last task name";
        EXPECT_TRUE(capture.messages().empty());
    }
    {
        LogCapture capture(Level::Trace);
        dispatcher.enqueue(task);
        dispatcher.pumpAll();
        EXPECT_EQ(1u, capture.count("ServicesDispatcher.enqueue: Named"));
        EXPECT_EQ(1u, capture.count(" executing (Named)"));
        EXPECT_EQ(1u,
                  countMatching(capture, " executed (Named) in [#] milliseconds. Waiting time was [#] milliseconds"));
        EXPECT_EQ(1u, capture.count(" pumpAll.exit "));
    }
}

TEST(ServicesDispatcherTest, EnqueueBlockWaitsForThePump) {
    LogCapture capture(Level::Debug);
    ServicesDispatcher dispatcher;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread poster([&] {
        // Called off the dispatcher thread, this queues the work and holds the poster until the
        // work has run.
        dispatcher.enqueueBlock([&] { ran = true; }, "Work", false);
        returned = true;
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher.getQueueSize() == 1; }));
    // Leaves a poster that wrongly returned early enough time to set the flag before it is
    // checked.
    std::this_thread::sleep_for(Ms(50));
    EXPECT_FALSE(returned.load());
    // Blocking work is queued under its name with "BT-" in front, and the same name is reported as
    // the last task.
    EXPECT_EQ(1u, capture.count("ServicesDispatcher.enqueue: BT-Work"));
    dispatcher.pumpAll();
    poster.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(returned.load());
    EXPECT_EQ("BT-Work", dispatcher.getLastTaskName());

    // On the dispatcher thread the task runs inline.
    bool inlineRan = false;
    // Queueing and waiting here would never end, because the waiting thread is the one that has to
    // pump.
    dispatcher.enqueueBlock([&] { inlineRan = true; }, "Inline");
    EXPECT_TRUE(inlineRan);
    EXPECT_EQ(0u, dispatcher.getQueueSize());
}

TEST(ServicesDispatcherTest, BlockingPosterIsReleasedByThrowingTaskAndByClear) {
    ServicesDispatcher dispatcher;
    RunLog log;
    std::atomic<int> returned{0};
    std::thread thrower([&] {
        dispatcher.enqueueBlock([] { throw std::runtime_error("boom"); }, "Throws");
        ++returned;
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher.getQueueSize() == 1; }));
    // Posted only after the blocking task is known to be queued, which makes certain that it
    // stands behind it.
    dispatcher.enqueue(record(log, "After"), "After");
    // The exception goes to the caller of the pump. The blocked poster simply returns from
    // enqueueBlock, so its counter still rises to 1.
    EXPECT_THROW(dispatcher.pumpAll(), std::runtime_error);
    thrower.join();
    EXPECT_EQ(1, returned.load());
    EXPECT_FALSE(dispatcher.wasLastPickedUpTaskCompleted());
    EXPECT_EQ(1u, dispatcher.getQueueSize()) << "the task behind stays queued";
    dispatcher.pumpAll();
    EXPECT_EQ((std::vector<std::string>{"After"}), log.get());

    // A blocking task dropped by clear() releases its poster unrun.
    std::atomic<bool> ran{false};
    std::thread dropped([&] {
        dispatcher.enqueueBlock([&] { ran = true; }, "Dropped");
        ++returned;
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher.getQueueSize() == 1; }));
    dispatcher.clear();
    // The join ends only if clear() frees the poster, since nothing pumps the dropped task.
    dropped.join();
    EXPECT_EQ(2, returned.load());
    EXPECT_FALSE(ran.load());
}

TEST(ServicesDispatcherTest, WaitForDispatcherTask) {
    ServicesDispatcher dispatcher;
    auto start = SteadyClock::now();
    // Nothing is queued and nobody will post, so a negative limit must not be taken as an endless
    // wait. The 100 millisecond wait after it accounts for the measured time, with a small
    // allowance for the clock.
    dispatcher.waitForDispatcherTask(-1);
    dispatcher.waitForDispatcherTask(100);
    EXPECT_GE(SteadyClock::now() - start, Ms(95));

    // A queued task: returns at once, however long the limit.
    dispatcher.enqueue([] {}, "T");
    dispatcher.waitForDispatcherTask();
    dispatcher.waitForDispatcherTask(60000);
    dispatcher.pumpAll();

    // A waiting pumper is woken by an enqueue from another thread.
    std::atomic<int> done{0};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            dispatcher.enqueue([&] { ++done; }, "P");
        }
    });
    const auto limit = SteadyClock::now() + std::chrono::seconds(30);
    // Counts finished tasks rather than wake-ups: one pump may run several posts, and a wait may
    // return when the queue is already empty. The time limit is checked only between waits.
    while (done.load() < 100 && SteadyClock::now() < limit) {
        dispatcher.waitForDispatcherTask();
        dispatcher.pumpAll();
    }
    poster.join();
    EXPECT_EQ(100, done.load());

    // The largest limit waits like no limit at all, until an enqueue.
    ServicesDispatcher idle;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        // Adding this limit to the current time could overflow into a deadline already past. The
        // check after 50 milliseconds would catch such an early return.
        idle.waitForDispatcherTask(std::numeric_limits<long>::max());
        returned = true;
    });
    std::this_thread::sleep_for(Ms(50));
    EXPECT_FALSE(returned.load());
    idle.enqueue([] {}, "W");
    EXPECT_TRUE(zarviktest::waitFor([&] { return returned.load(); }));
    waiter.join();
}

TEST(ServicesDispatcherTest, HostCallbackReplacesTheWakeUpEvent) {
    struct Counting : DraxelUnified::ServicesDispatcherCallback {
        std::atomic<int> calls{0};
        void onTaskEnqueued() override { ++calls; }
    };
    ServicesDispatcher dispatcher;
    auto callback = std::make_shared<Counting>();
    dispatcher.setDispatcherCallback(callback);
    std::thread poster([&] {
        dispatcher.enqueue([] {}, "A");
        dispatcher.enqueue([] {}, "B", true);
    });
    poster.join();
    dispatcher.enqueue([] {}, "C");
    // Called once for each enqueue: normal or urgent, from another thread or from the bound one.
    EXPECT_EQ(3, callback->calls.load());
    dispatcher.pumpAll();

    // The event was never set: a wait on the empty queue lasts its whole limit.
    auto start = SteadyClock::now();
    dispatcher.waitForDispatcherTask(150);
    EXPECT_GE(SteadyClock::now() - start, Ms(140));

    // Without the callback, every enqueue sets the event again.
    dispatcher.setDispatcherCallback(nullptr);
    dispatcher.enqueue([] {}, "D");
    dispatcher.pumpAll();
    start = SteadyClock::now();
    // The task is already gone, but pumping it did not clear the event, so this wait returns at
    // once instead of lasting a minute.
    dispatcher.waitForDispatcherTask(60000);
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(3, callback->calls.load());
}

TEST(ServicesDispatcherTest, EmptyTaskIsRefused) {
    ServicesDispatcher dispatcher;
    EXPECT_THROW(dispatcher.enqueue(std::shared_ptr<draxel::Task>()), std::invalid_argument);
    // This call is made on the bound thread, where work would run inline, so the refusal has to
    // come before that choice.
    EXPECT_THROW(dispatcher.enqueueBlock(std::shared_ptr<draxel::Task>()), std::invalid_argument);
    EXPECT_EQ(0u, dispatcher.getQueueSize());
}

// The pump takes what is queued in one go; work posted while it serves that
// batch still runs in queue order: urgent work (newest first) before the rest
// of the batch, normal work after it. Functions of any size and move-only
// ones are queued as they are.
TEST(ServicesDispatcherTest, UrgentWorkPostedDuringABatchRunsBeforeTheRestOfIt) {
    ServicesDispatcher dispatcher;
    RunLog log;
    // Copied into B's function to make it large. The copy must arrive still filled with zeros, or
    // B logs "?" instead.
    std::array<char, 256> big{};
    dispatcher.enqueue(
        [&] {
            log.add("A");
            // Joined inside A, so all three posts arrive while B and C are still waiting in the
            // batch being served.
            std::thread poster([&] {
                dispatcher.enqueue(record(log, "U1"), "U1", true);
                // Holding a unique_ptr makes this function move-only, so it could not be stored in
                // a std::function.
                dispatcher.enqueue([&log, p = std::make_unique<int>(2)] { log.add("U" + std::to_string(*p)); }, "U2",
                                   true);
                dispatcher.enqueue(record(log, "N"), "N");
            });
            poster.join();
        },
        "A");
    dispatcher.enqueue([&log, big] { log.add(big[0] == 0 ? "B" : "?"); }, "B");
    dispatcher.enqueue(record(log, "C"), "C");
    dispatcher.pumpAll();
    // After A, the rest is B, C. U1 goes in front of it, U2 in front of U1, and N behind C.
    EXPECT_EQ((std::vector<std::string>{"A", "U2", "U1", "B", "C", "N"}), log.get());
    EXPECT_EQ("N", dispatcher.getLastTaskName());
    EXPECT_EQ(0u, dispatcher.getQueueSize());
}

// A throwing function leaves the pump call mid-batch; what was behind it
// stays queued (and is counted) and urgent work still goes first.
TEST(ServicesDispatcherTest, ThrowingFunctionMidBatchLeavesTheRestQueued) {
    ServicesDispatcher dispatcher;
    RunLog log;
    dispatcher.enqueue(record(log, "A"), "A");
    dispatcher.enqueue([] { throw std::runtime_error("boom"); }, "Throws");
    dispatcher.enqueue(record(log, "B"), "B");
    dispatcher.enqueue(record(log, "C"), "C");
    EXPECT_THROW(dispatcher.pumpAll(), std::runtime_error);
    EXPECT_EQ("Throws", dispatcher.getLastTaskName());
    EXPECT_FALSE(dispatcher.wasLastPickedUpTaskCompleted());
    // A has run and the throwing task is used up, which leaves B and C.
    EXPECT_EQ(2u, dispatcher.getQueueSize());
    dispatcher.enqueue(record(log, "U"), "U", true);
    dispatcher.pumpAll();
    EXPECT_EQ((std::vector<std::string>{"A", "U", "B", "C"}), log.get());

    // An empty function is queued all the same and throws where it runs.
    dispatcher.enqueue(std::function<void()>(), "Empty");
    // Unlike a null task pointer, which enqueue itself refuses, an empty function fails only in
    // the pump.
    EXPECT_THROW(dispatcher.pumpAll(), std::bad_function_call);
}

// clear() from another thread while the pump serves a batch drops the rest
// of the batch too, releasing a blocked poster.
TEST(ServicesDispatcherTest, ClearFromAnotherThreadDropsTheRestOfTheBatch) {
    ServicesDispatcher dispatcher;
    RunLog log;
    std::atomic<bool> released{false};
    std::thread blocked([&] {
        dispatcher.enqueueBlock(record(log, "Blocked"), "Blocked");
        released = true;
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher.getQueueSize() == 1; }));
    // The pump takes [Clearing, BT-Blocked, B] in one go (the urgent one first).
    dispatcher.enqueue(
        [&] {
            log.add("Clearing");
            std::thread clearer([&] { dispatcher.clear(); });
            // Waiting here, inside the running task, means clear() must not wait for that task to
            // end, or both would be stuck.
            clearer.join();
            // Both BT-Blocked and B are gone although the pump had already taken them, and the
            // running task is not counted.
            EXPECT_EQ(0u, dispatcher.getQueueSize());
        },
        "Clearing", true);
    dispatcher.enqueue(record(log, "B"), "B");
    dispatcher.pumpAll();
    blocked.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ((std::vector<std::string>{"Clearing"}), log.get());
}
