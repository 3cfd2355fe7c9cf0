#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/Task.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"

using namespace std::chrono_literals;
using ZarvikCoreUtils::FunctionTask;
using zarviktest::countThreadsNamed;
using zarviktest::waitFor;

namespace {

// A task that reports it started and then waits until the gate opens. The
// gate must outlive its tasks: wait for `finished` before it goes.
struct Gate {
    draxel::Event open{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

    std::shared_ptr<draxel::Task> task(const std::string& name) {
        return std::make_shared<FunctionTask>(
            [this] {
                ++started;
                open.wait();
                ++finished;
            },
            name);
    }
    bool waitFinished(int n) {
        return waitFor([&] { return finished == n; });
    }
};

// Records the order in which tasks ran.
struct Journal {
    draxel::Mutex mutex;
    std::vector<std::string> entries;

    std::shared_ptr<draxel::Task> task(const std::string& name) {
        return std::make_shared<FunctionTask>(
            [this, name] {
                draxel::ScopedLock guard(mutex);
                entries.push_back(name);
            },
            name);
    }
    std::vector<std::string> snapshot() {
        draxel::ScopedLock guard(mutex);
        return entries;
    }
};

}  // namespace

TEST(ThreadPoolTest, GrowsOnDemandUpToMaximumAndShrinksAfterIdleTime) {
    // Task names share the pool's prefix so busy threads are counted too.
    draxel::ThreadPool pool(0, 2, "GrowPool", 1);
    EXPECT_EQ(0u, countThreadsNamed("GrowPool"));

    Gate gate;
    pool.enqueue(gate.task("GrowPool-a"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
    EXPECT_EQ(1u, countThreadsNamed("GrowPool"));

    pool.enqueue(gate.task("GrowPool-b"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 2; }));
    EXPECT_EQ(2u, countThreadsNamed("GrowPool"));

    std::atomic<bool> thirdRan{false};
    pool.enqueue(std::make_shared<FunctionTask>([&] { thirdRan = true; }, "GrowPool-c"), false, false);
    EXPECT_EQ(1u, pool.queueSize());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(2u, countThreadsNamed("GrowPool"));
    EXPECT_FALSE(thirdRan);

    gate.open.set();
    gate.open.set();
    ASSERT_TRUE(gate.waitFinished(2));
    ASSERT_TRUE(waitFor([&] { return thirdRan.load(); }));
    EXPECT_EQ(0u, pool.queueSize());
    // Both threads idle out (after about a second) and nothing is left behind.
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("GrowPool") == 0; }, 15s));

    // A new task after the shrink starts a thread again.
    std::atomic<bool> ranAgain{false};
    pool.enqueue(std::make_shared<FunctionTask>([&] { ranAgain = true; }, "GrowPool-d"), true, false);
    EXPECT_TRUE(ranAgain);
}

TEST(ThreadPoolTest, MinimumThreadsStayAndBearPoolOrTaskName) {
    const std::string poolName = "SeventeenCharPool";  // 17 characters
    draxel::ThreadPool pool(1, 1, poolName, 1);
    ASSERT_TRUE(waitFor([] { return countThreadsNamed("SeventeenCharP") == 1; }));
    EXPECT_EQ(0u, countThreadsNamed("SeventeenCharPo"));

    Gate gate;
    pool.enqueue(gate.task("TaskNameLongerThan15"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("TaskNameLonger") == 1; }));
    gate.open.set();
    ASSERT_TRUE(gate.waitFinished(1));
    // Back to the pool's name when idle, and the minimum survives idle times.
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("SeventeenCharP") == 1; }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(1u, countThreadsNamed("SeventeenCharP"));
}

TEST(ThreadPoolTest, PriorityTaskQueuedLastRunsFirst) {
    draxel::ThreadPool pool(1, 1, "PrioPool", 60);
    Gate gate;
    Journal journal;
    pool.enqueue(gate.task("blocker"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
    pool.enqueue(journal.task("A"), false, false);
    pool.enqueue(journal.task("B"), false, false);
    pool.enqueue(journal.task("C"), false, true);
    EXPECT_EQ(3u, pool.queueSize());
    gate.open.set();
    ASSERT_TRUE(gate.waitFinished(1));
    ASSERT_TRUE(waitFor([&] { return journal.snapshot().size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), journal.snapshot());
}

TEST(ThreadPoolTest, ThrowingTaskIsLoggedAndPoolKeepsServing) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    draxel::ThreadPool pool(1, 1, "ThrowPool", 60);
    pool.enqueue(std::make_shared<FunctionTask>([] { throw std::runtime_error("task broke"); }, "breaker"), false,
                 false);
    // A blocking poster of a throwing task is released too.
    pool.enqueue(std::make_shared<FunctionTask>([] { throw 42; }, "odd-breaker"), true, false);
    // An empty function raises std::bad_function_call inside the pool.
    pool.enqueue(std::make_shared<FunctionTask>(std::function<void()>(), "empty"), true, false);

    std::atomic<bool> ran{false};
    pool.enqueue(std::make_shared<FunctionTask>([&] { ran = true; }, "after"), true, false);
    EXPECT_TRUE(ran);
    EXPECT_EQ(1u, capture.count("task 'breaker' threw an exception: task broke"));
    EXPECT_EQ(1u, capture.count("task 'BT-odd-breaker' threw an unknown exception"));
    EXPECT_EQ(1u, capture.count("task 'BT-empty' threw an exception"));
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("ThrowPool") == 1; }));
}

TEST(ThreadPoolTest, ClearQueueDropsTasksAndReleasesBlockedPoster) {
    draxel::ThreadPool pool(1, 1, "ClearPool", 60);
    Gate gate;
    pool.enqueue(gate.task("blocker"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));

    std::atomic<int> ran{0};
    auto counted = [&] { return std::make_shared<FunctionTask>([&] { ++ran; }, "counted"); };
    pool.enqueue(counted(), false, false);
    pool.enqueue(counted(), false, true);
    std::atomic<bool> posterReturned{false};
    std::thread poster([&] {
        pool.enqueue(counted(), true, false);
        posterReturned = true;
    });
    ASSERT_TRUE(waitFor([&] { return pool.queueSize() == 3; }));
    EXPECT_FALSE(posterReturned);

    pool.clearQueue();
    EXPECT_EQ(0u, pool.queueSize());
    EXPECT_TRUE(waitFor([&] { return posterReturned.load(); }));
    poster.join();

    gate.open.set();
    ASSERT_TRUE(gate.waitFinished(1));
    // The pool still serves; nothing cleared ever ran.
    pool.enqueue(std::make_shared<FunctionTask>([] {}, "probe"), true, false);
    EXPECT_EQ(0, ran);
}

// A function task with a discard function: exactly one of the two runs.
TEST(ThreadPoolTest, FunctionTaskRunsItsDiscardFunctionOnlyWhenDropped) {
    draxel::ThreadPool pool(1, 1, "DiscardFnPool", 60);
    std::atomic<int> ran{0};
    std::atomic<int> discarded{0};
    auto task = [&] { return std::make_shared<FunctionTask>([&] { ++ran; }, "answering", [&] { ++discarded; }); };
    pool.enqueue(task(), true, false);
    EXPECT_EQ(1, ran);
    EXPECT_EQ(0, discarded);

    Gate gate;
    pool.enqueue(gate.task("blocker"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
    pool.enqueue(task(), false, false);
    pool.enqueue(task(), false, true);
    pool.clearQueue();
    EXPECT_EQ(2, discarded);
    gate.open.set();
    ASSERT_TRUE(gate.waitFinished(1));
    pool.enqueue(std::make_shared<FunctionTask>([] {}, "probe"), true, false);
    EXPECT_EQ(1, ran);
}

TEST(ThreadPoolTest, ShutDownReleasesBlockedPosterAndLetsRunningTaskFinish) {
    auto pool = std::make_unique<draxel::ThreadPool>(1, 1, "DownPool", 60);
    Gate gate;
    std::atomic<bool> blockerDone{false};
    pool->enqueue(std::make_shared<FunctionTask>(
                      [&] {
                          ++gate.started;
                          gate.open.wait();
                          ++gate.finished;
                          blockerDone = true;
                      },
                      "blocker"),
                  false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));

    std::atomic<bool> droppedRan{false};
    std::atomic<bool> posterReturned{false};
    std::thread poster([&] {
        pool->enqueue(std::make_shared<FunctionTask>([&] { droppedRan = true; }, "dropped"), true, false);
        posterReturned = true;
    });
    ASSERT_TRUE(waitFor([&] { return pool->queueSize() == 1; }));
    pool.reset();  // does not wait for the running task
    EXPECT_TRUE(waitFor([&] { return posterReturned.load(); }));
    poster.join();
    EXPECT_FALSE(blockerDone);

    gate.open.set();
    EXPECT_TRUE(waitFor([&] { return blockerDone.load(); }));
    EXPECT_FALSE(droppedRan);
    // The last thread ends on its own once its task is done.
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("DownPool") == 0 && countThreadsNamed("blocker") == 0; }));
}

// A dropped task whose discard hook throws: its blocked poster is released,
// the tasks behind it are still told, and neither clearQueue() nor the
// destructor lets the exception out.
TEST(ThreadPoolTest, ThrowingDiscardHookStillReleasesBlockedPosters) {
    struct ThrowingOnDiscard : draxel::Task {
        void execute() override {}
        void onDiscarded() override { throw std::runtime_error("hook failed"); }
    };
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "clearQueue");
        draxellogger::LogCapture capture(draxellogger::Level::Error);
        auto pool = std::make_unique<draxel::ThreadPool>(1, 1, "HookPool", 60);
        Gate gate;
        pool->enqueue(gate.task("blocker"), false, false);
        ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));

        std::atomic<int> returned{0};
        std::vector<std::thread> posters;
        for (int i = 0; i < 2; ++i) {
            posters.emplace_back([&] {
                pool->enqueue(std::make_shared<ThrowingOnDiscard>(), true, false);
                ++returned;
            });
        }
        ASSERT_TRUE(waitFor([&] { return pool->queueSize() == 2; }));
        if (byDestructor) {
            pool.reset();
        } else {
            EXPECT_NO_THROW(pool->clearQueue());
        }
        EXPECT_TRUE(waitFor([&] { return returned == 2; }));
        for (auto& t : posters) {
            t.join();
        }
        EXPECT_EQ(2u, capture.count("hook failed"));
        gate.open.set();
        ASSERT_TRUE(gate.waitFinished(1));
        pool.reset();
    }
}

TEST(ThreadPoolTest, ManyPostersFromManyThreadsLoseNoTask) {
    draxel::ThreadPool pool(0, 4, "StressPool", 1);
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                pool.enqueue(std::make_shared<FunctionTask>([&] { ++ran; }, "stress"), false, (i % 7) == p);
                if (i % 500 == 0) {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    EXPECT_TRUE(waitFor([&] { return ran == kPosters * kPerPoster; }, 30s));
}

TEST(ThreadPoolTest, QuickBurstRunsSideBySideUpToMaximum) {
    // Posted back to back, before any thread has taken a task: the pool must
    // still start as many threads as there are tasks, up to its maximum.
    draxel::ThreadPool pool(0, 4, "Burst", 60);
    draxel::Event release(false);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    for (int i = 0; i < 6; ++i) {
        pool.enqueue(std::make_shared<FunctionTask>(
                         [&] {
                             const int now = ++running;
                             int seen = peak.load();
                             while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                             }
                             release.wait();
                             --running;
                         },
                         "burst"),
                     false, false);
    }
    EXPECT_TRUE(waitFor([&] { return peak.load() == 4; })) << "peak " << peak.load();
    EXPECT_EQ(2u, pool.queueSize());
    release.set();
    EXPECT_TRUE(waitFor([&] { return running.load() == 0 && pool.queueSize() == 0; }));
    EXPECT_EQ(4, peak.load());
}

// Functions posted without a task object keep the task rules: priority
// order, names, blocking posts (move-only and large callables included),
// exceptions logged under the function's name, and clearQueue() dropping
// them unrun with what they captured.
TEST(ThreadPoolTest, FunctionsQueuedWithoutTaskObjectsKeepTheTaskRules) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    draxel::ThreadPool pool(1, 1, "FnPool", 60);
    Gate gate;
    Journal journal;
    auto note = [&journal](const std::string& name) {
        return [&journal, name] {
            draxel::ScopedLock guard(journal.mutex);
            journal.entries.push_back(name);
        };
    };
    pool.enqueue(gate.task("blocker"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
    pool.enqueue(note("A"), "A", false, false);
    pool.enqueue([] { throw std::runtime_error("function broke"); }, "breaker", false, false);
    pool.enqueue(journal.task("B"), false, false);
    pool.enqueue(note("C"), "C", false, true);
    EXPECT_EQ(4u, pool.queueSize());
    gate.open.set();
    ASSERT_TRUE(gate.waitFinished(1));

    std::array<char, 300> big{};
    big[299] = 'x';
    pool.enqueue(
        [&journal, big, p = std::make_unique<int>(4)] {
            draxel::ScopedLock guard(journal.mutex);
            journal.entries.push_back(std::string(1, big[299]) + std::to_string(*p));
        },
        "big", true, false);
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B", "x4"}), journal.snapshot());
    EXPECT_EQ(1u, capture.count("task 'breaker' threw an exception: function broke"));
    // An empty function raises std::bad_function_call inside the pool, as before.
    // (The poster is released before the pool logs.)
    pool.enqueue(draxel::TaskFunction(), "empty", true, false);
    EXPECT_TRUE(waitFor([&] { return capture.count("task 'BT-empty' threw an exception") == 1; }));

    // Dropped unrun, releasing the captures.
    Gate second;
    pool.enqueue(second.task("blocker"), false, false);
    ASSERT_TRUE(waitFor([&] { return second.started == 1; }));
    auto held = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    pool.enqueue([held, &ran] { ++ran; }, "dropped", false, false);
    pool.enqueue([held, &ran] { ++ran; }, "dropped", false, true);
    EXPECT_EQ(3, held.use_count());
    pool.clearQueue();
    EXPECT_EQ(1, held.use_count());
    second.open.set();
    ASSERT_TRUE(second.waitFinished(1));
    pool.enqueue([] {}, "probe", true, false);
    EXPECT_EQ(0, ran);
}

// The owner that must see the threads gone: a running task finishes, queued
// ones are dropped, later posts are refused, and once the call returns no
// thread of the pool is left (the kernel has no task of that name).
TEST(ThreadPoolTest, ShutdownAndJoinReturnsOnlyOnceEveryThreadHasEnded) {
    Gate gate;
    std::atomic<int> later{0};
    draxel::ThreadPool pool(2, 2, "JoinPool", 60);
    pool.enqueue(gate.task("running"), false, false);
    pool.enqueue(gate.task("running2"), false, false);
    ASSERT_TRUE(waitFor([&] { return gate.started == 2; }));
    pool.enqueue(gate.task("queued"), false, false);
    std::thread joiner([&] { pool.shutdownAndJoin(); });
    ASSERT_TRUE(waitFor([&] { return pool.queueSize() == 0; }));  // dropped by the shut-down
    gate.open.set();
    joiner.join();
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("JoinPool", 0), 0u);
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("running", 0), 0u);
    EXPECT_EQ(gate.finished, 2);
    pool.enqueue([&] { ++later; }, "refused", false, false);
    pool.shutdownAndJoin();  // a second call does nothing
    EXPECT_EQ(later, 0);
    EXPECT_EQ(pool.queueSize(), 0u);
}

// A task of the pool may shut its own pool down: it is not waited for.
TEST(ThreadPoolTest, ShutdownAndJoinFromAPoolThreadDoesNotWaitForItself) {
    auto pool = std::make_shared<draxel::ThreadPool>(0, 2, "SelfJoin", 60);
    draxel::Event done(false);
    pool->enqueue(
        [pool, &done] {
            pool->shutdownAndJoin();
            done.set();
        },
        "self", false, false);
    ASSERT_TRUE(done.timedWait(30000));
    pool.reset();
    EXPECT_TRUE(waitFor([] { return countThreadsNamed("self") == 0 && countThreadsNamed("SelfJoin") == 0; }));
}

// Each task is posted only once the one before has run, so every post meets
// a thread that has just found the queues empty and is on its way to sleep;
// a wake-up lost there leaves a task unrun. Several posters at once, and
// pools of one, two and growing threads.
TEST(ThreadPoolTest, PostsMeetingThreadsOnTheirWayToSleepAreAllServed) {
    struct Shape {
        unsigned minThreads;
        unsigned maxThreads;
        int posters;
    };
    for (const Shape shape : {Shape{1, 1, 1}, Shape{1, 1, 3}, Shape{2, 2, 3}, Shape{0, 3, 4}}) {
        SCOPED_TRACE(std::to_string(shape.minThreads) + "-" + std::to_string(shape.maxThreads) + " threads, " +
                     std::to_string(shape.posters) + " posters");
        draxel::ThreadPool pool(shape.minThreads, shape.maxThreads, "SleepPool", 60);
        constexpr int kRoundTrips = 2000;
        std::atomic<int> stuck{0};
        std::vector<std::thread> posters;
        for (int p = 0; p < shape.posters; ++p) {
            posters.emplace_back([&, p] {
                draxel::Event ran(true);
                for (int i = 0; i < kRoundTrips; ++i) {
                    if (p % 2 == 0) {
                        pool.enqueue([&ran] { ran.set(); }, "trip", false, (i % 5) == 0);
                    } else {
                        pool.enqueue(std::make_shared<FunctionTask>([&ran] { ran.set(); }, "trip"), false, false);
                    }
                    if (!ran.timedWait(30000)) {
                        ++stuck;
                        return;
                    }
                }
            });
        }
        for (auto& t : posters) {
            t.join();
        }
        EXPECT_EQ(0, stuck.load());
    }
}

// A queue grown far beyond its first slots, wrapped around and grown again
// while its thread is held up keeps each queue's order, serves priority
// first, and after a clear (and a ring that a very large burst grew being
// given back) serves new tasks as before.
TEST(ThreadPoolTest, GrownAndWrappedQueuesKeepTheirOrder) {
    draxel::ThreadPool pool(1, 1, "RingPool", 60);
    std::vector<int> order;  // only the pool's one thread writes it
    for (const int burst : {5, 40, 1000, 70000}) {
        SCOPED_TRACE(burst);
        order.clear();
        Gate gate;
        pool.enqueue(gate.task("blocker"), false, false);
        ASSERT_TRUE(waitFor([&] { return gate.started == 1; }));
        for (int i = 0; i < burst; ++i) {
            const bool priority = i % 3 == 0;
            pool.enqueue([&order, i] { order.push_back(i); }, "entry", false, priority);
        }
        EXPECT_EQ(static_cast<std::size_t>(burst), pool.queueSize());
        gate.open.set();
        pool.enqueue([] {}, "probe", true, false);
        ASSERT_EQ(static_cast<std::size_t>(burst), order.size());
        std::vector<int> expected;
        for (const bool priority : {true, false}) {
            for (int i = 0; i < burst; ++i) {
                if ((i % 3 == 0) == priority) {
                    expected.push_back(i);
                }
            }
        }
        EXPECT_EQ(expected, order);

        // Held up again and cleared: nothing of it runs, later tasks do.
        Gate second;
        pool.enqueue(second.task("blocker"), false, false);
        ASSERT_TRUE(waitFor([&] { return second.started == 1; }));
        std::atomic<int> cleared{0};
        for (int i = 0; i < burst; ++i) {
            pool.enqueue([&cleared] { ++cleared; }, "cleared", false, i % 2 == 0);
        }
        pool.clearQueue();
        EXPECT_EQ(0u, pool.queueSize());
        second.open.set();
        ASSERT_TRUE(second.waitFinished(1));
        std::atomic<bool> after{false};
        pool.enqueue([&after] { after = true; }, "after", true, false);
        EXPECT_TRUE(after);
        EXPECT_EQ(0, cleared.load());
    }
}

// Shut down while posters keep posting: every task is either run or told it
// was dropped, exactly once, and posts after the shut-down are dropped.
TEST(ThreadPoolTest, ShutdownWhilePostingRunsOrDropsEveryTaskOnce) {
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join ? "shutdownAndJoin" : "destructor");
        auto pool = std::make_unique<draxel::ThreadPool>(1, 2, "PostDown", 60);
        constexpr int kPosters = 3;
        std::atomic<int> posted{0};
        std::atomic<int> ran{0};
        std::atomic<int> dropped{0};
        std::atomic<bool> stop{false};
        draxel::ThreadPool* target = pool.get();
        draxel::Mutex poolLock;  // keeps the pool alive while a poster is inside enqueue
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                for (int i = 0; !stop.load(); ++i) {
                    draxel::ScopedLock guard(poolLock);
                    if (target == nullptr) {
                        return;
                    }
                    ++posted;
                    target->enqueue(
                        std::make_shared<FunctionTask>([&ran] { ++ran; }, "counted", [&dropped] { ++dropped; }), false,
                        (i + p) % 4 == 0);
                }
            });
        }
        ASSERT_TRUE(waitFor([&] { return ran.load() > 1000; }));
        if (join) {
            pool->shutdownAndJoin();  // while the posters post
            // No thread is left: what is posted from now on is dropped.
            const int ranAtJoin = ran.load();
            const int postedAtJoin = posted.load();
            ASSERT_TRUE(waitFor([&] { return posted.load() > postedAtJoin + 100; }));
            EXPECT_EQ(ranAtJoin, ran.load());
        }
        {
            draxel::ScopedLock guard(poolLock);
            pool.reset();
            target = nullptr;
        }
        stop = true;
        for (auto& t : posters) {
            t.join();
        }
        EXPECT_TRUE(waitFor([&] { return ran.load() + dropped.load() == posted.load(); }))
            << "posted " << posted.load() << " ran " << ran.load() << " dropped " << dropped.load();
        if (join) {
            EXPECT_GT(dropped.load(), 0);
        }
    }
}
