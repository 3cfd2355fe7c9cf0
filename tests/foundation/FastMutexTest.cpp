/*
 * Exercises a mutex that one thread at a time may hold, together with its scoped guards and the
 * condition that waits on it. Contending threads check exclusion, and a helper thread asks from
 * outside whether the mutex is free, since the holder's own view would not show that. The
 * condition tests share a plain flag that is touched only under the mutex. Sleeps give another
 * thread time to reach a blocking call, while the results rest on flags and joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Condition.h"
#include "draxel/FastMutex.h"

using namespace std::chrono_literals;
using zarviktest::waitFor;

namespace {

// Whether another thread can take the mutex right now.
bool otherThreadCanLock(draxel::FastMutex& mutex) {
    // A plain bool is enough because join() orders the other thread's write before the read below.
    // A successful try is undone at once, so the mutex is left as it was found.
    bool got = false;
    std::thread other([&] {
        got = mutex.tryLock();
        if (got) {
            mutex.unlock();
        }
    });
    other.join();
    return got;
}

}  // namespace

TEST(FastMutexTest, ExcludesUnderContention) {
    draxel::FastMutex mutex;
    long counter = 0;  // plain on purpose: only the mutex protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                draxel::FastScopedLock guard(mutex);
                // fetch_add returns the value from before the addition: 0 for a thread that is
                // alone, 1 or more if another is still inside.
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped.load());
    // 4 threads times 20000 rounds make 80000; an increment lost to a race would leave the counter
    // below that.
    EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

TEST(FastMutexTest, GuardsReleaseExactlyOnceAndRetake) {
    draxel::FastMutex mutex;
    {
        draxel::FastScopedLock guard(mutex);
        EXPECT_FALSE(otherThreadCanLock(mutex));
        guard.unlock();
        EXPECT_TRUE(otherThreadCanLock(mutex));
        guard.unlock();  // forgotten: no second unlock
    }
    EXPECT_TRUE(otherThreadCanLock(mutex));

    draxel::FastScopedLock guard(mutex);
    {
        draxel::FastScopedUnlock unlocked(mutex);
        EXPECT_TRUE(otherThreadCanLock(mutex));
    }
    EXPECT_FALSE(otherThreadCanLock(mutex)) << "FastScopedUnlock must take the mutex back";
}

TEST(FastMutexTest, BlockedLockerProceedsAfterUnlock) {
    draxel::FastMutex mutex;
    mutex.lock();
    std::atomic<bool> locked{false};
    std::thread other([&] {
        draxel::FastScopedLock guard(mutex);
        locked = true;
    });
    // Long enough for the other thread to give up waiting in user space.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(locked.load());
    // Must come before the join, as the other thread cannot finish while the mutex is held here.
    mutex.unlock();
    EXPECT_TRUE(waitFor([&] { return locked.load(); }, 5000ms));
    other.join();
}

TEST(FastMutexTest, ConditionTimesOutAndSignalWakes) {
    draxel::FastMutex mutex;
    draxel::Condition condition;
    {
        draxel::FastScopedLock guard(mutex);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ETIMEDOUT, condition.timedWait(mutex, 30));
        // The bound is 5 ms below the requested 30 to leave room for clock granularity.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
    }
    bool ready = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        draxel::FastScopedLock guard(mutex);
        ready = true;
        condition.signal();
    });
    {
        draxel::FastScopedLock guard(mutex);
        // The flag decides, not the wake-up: a spurious return waits again, and a signal sent
        // before this thread got here is not missed because ready is already true. wait() has to
        // give up the mutex meanwhile, or the signaller could never set the flag.
        while (!ready) {
            condition.wait(mutex);
        }
    }
    signaller.join();
    EXPECT_TRUE(ready);
}
