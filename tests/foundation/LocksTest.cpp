/*
 * Checks the blocking primitives by what a second thread can or cannot do while the first one
 * holds them: a recursive mutex with its guards, a condition, auto and manual reset events, two
 * read-write locks and a bounded counter. The usual pattern is to hold the lock, start a thread
 * that sets an atomic flag once it gets in, see the flag still false after a short sleep, then
 * release and join. The release has to precede the join, or the test would hang. The stream output
 * of the read-write lock serves as a window on its inner state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "draxel/AtomicCounter.h"
#include "draxel/Condition.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/RWLock.h"
#include "draxel/ReentrantRWLock.h"

using namespace std::chrono_literals;
using zarviktest::waitFor;

namespace {

// A thread that tries to take the mutex; locked() tells whether it got it.
// The caller must release the mutex before the prober is destroyed (it joins).
class LockProber {
public:
    // The thread starts within the constructor and gives the mutex back as soon as the flag is
    // set. The flag is never cleared, so a later lockedWithin() still answers true although the
    // prober no longer holds anything.
    explicit LockProber(draxel::Mutex& mutex)
        : thread_([this, &mutex] {
              draxel::ScopedLock guard(mutex);
              locked_ = true;
          }) {}
    ~LockProber() { thread_.join(); }
    bool lockedWithin(std::chrono::milliseconds limit) {
        return waitFor([this] { return locked_.load(); }, limit);
    }

private:
    // Declared before thread_ because members are initialized in this order: the thread may write
    // the flag at once, so the flag has to exist first.
    std::atomic<bool> locked_{false};
    std::thread thread_;
};

}  // namespace

TEST(MutexTest, RecursiveLockNeedsAsManyUnlocks) {
    draxel::Mutex mutex;
    ASSERT_EQ(0, mutex.lock());
    ASSERT_EQ(0, mutex.lock());
    // Two locks less one unlock leave a depth of 1, so the other thread must still wait; the
    // second unlock brings it to 0 and lets it in.
    ASSERT_EQ(0, mutex.unlock());
    std::atomic<bool> locked{false};
    std::thread other([&] {
        draxel::ScopedLock guard(mutex);
        locked = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(locked.load());
    ASSERT_EQ(0, mutex.unlock());
    other.join();
    EXPECT_TRUE(locked.load());
}

TEST(MutexTest, TryLockForWaitsForAnotherHolderOnlyWithinItsBound) {
    draxel::Mutex mutex;
    ASSERT_TRUE(mutex.tryLockFor(0ms));  // free
    EXPECT_TRUE(mutex.tryLockFor(0ms));  // held by the caller
    // Both successful tries count as locks of this thread, so each needs its own unlock before
    // another thread can take the mutex.
    mutex.unlock();
    mutex.unlock();

    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::thread holder([&] {
        draxel::ScopedLock guard(mutex);
        held = true;
        while (!letGo.load()) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    // The holder keeps the mutex until letGo is set, and the releaser that sets it starts only
    // after this call, so the full 150 ms must run out. A failed try takes nothing and needs no
    // unlock.
    EXPECT_FALSE(mutex.tryLockFor(150ms));
    // Let go while the next call waits: it takes the mutex.
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        letGo = true;
    });
    // The mutex comes free after roughly 100 ms, well inside the bound of 20 seconds. The call
    // should return then and not wait out its bound.
    EXPECT_TRUE(mutex.tryLockFor(std::chrono::milliseconds(20000)));
    mutex.unlock();
    releaser.join();
    holder.join();
}

TEST(MutexTest, ScopedLockEarlyUnlockReleasesOnce) {
    draxel::Mutex mutex;
    mutex.lock();  // held once by the test itself
    {
        draxel::ScopedLock guard(mutex);
        // The guard raised the depth from 1 to 2 and this brings it back to 1. If the next call
        // also reached the mutex, the depth would be 0 and the test's own lock would be gone,
        // which the prober below would notice.
        guard.unlock();
        guard.unlock();  // forgotten: no second unlock
    }
    LockProber prober(mutex);
    // EXPECT, not ASSERT: leaving the test here would destroy the prober while the mutex is still
    // held, and its join would never return.
    EXPECT_FALSE(prober.lockedWithin(100ms)) << "the test's own lock must still be held";
    mutex.unlock();
    EXPECT_TRUE(prober.lockedWithin(5000ms));
}

TEST(MutexTest, ScopedUnlockReleasesAndRetakes) {
    draxel::Mutex mutex;
    draxel::ScopedLock guard(mutex);
    {
        draxel::ScopedUnlock unlocked(mutex);
        // Declared after the ScopedUnlock, so it is destroyed first: its thread is joined while
        // the mutex is still free, and only then is the mutex taken back.
        LockProber prober(mutex);
        EXPECT_TRUE(prober.lockedWithin(5000ms));
    }
    {
        std::atomic<bool> got{false};
        std::thread other([&] {
            draxel::ScopedLock inner(mutex);
            got = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(got.load()) << "ScopedUnlock must take the mutex back";
        // Ends the guard's hold early so that the join can finish; the guard's destructor then has
        // nothing left to release.
        guard.unlock();
        other.join();
        EXPECT_TRUE(got.load());
    }
}

TEST(ConditionTest, TimedWaitTimesOutAndSignalWakes) {
    draxel::Mutex mutex;
    draxel::Condition condition;
    {
        draxel::ScopedLock guard(mutex);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ETIMEDOUT, condition.timedWait(mutex, 30));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
    }
    bool ready = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        draxel::ScopedLock guard(mutex);
        ready = true;
        condition.signal();
    });
    {
        draxel::ScopedLock guard(mutex);
        // The result of timedWait is ignored on purpose of the loop: only ready ends it, so a
        // timeout or a spurious wake-up just waits again.
        while (!ready) {
            condition.timedWait(mutex, 5000);
        }
    }
    signaller.join();
    EXPECT_TRUE(ready);
}

// Setting twice stores one signal, not two. The first wait consumes it, the second runs into its
// timeout, and reset() answers false because the event was no longer signalled.
TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
    draxel::Event event(true);
    event.set();
    event.set();  // already signalled: no effect
    EXPECT_TRUE(event.timedWait(0));
    EXPECT_FALSE(event.timedWait(50));
    EXPECT_FALSE(event.reset());
}

TEST(EventTest, AutoResetSetWakesExactlyOneWaiter) {
    draxel::Event event(true);
    std::atomic<int> released{0};
    std::thread a([&] {
        if (event.timedWait(300)) ++released;
    });
    std::thread b([&] {
        if (event.timedWait(300)) ++released;
    });
    std::this_thread::sleep_for(50ms);
    // The signal stays until a wait consumes it, so the count is 1 even if neither thread is
    // waiting yet. The thread that gets nothing leaves after its 300 ms, which keeps both joins
    // finite.
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(1, released.load());
}

TEST(EventTest, ManualResetReleasesEveryoneUntilReset) {
    draxel::Event event(false);
    std::atomic<int> released{0};
    std::thread a([&] {
        event.wait();
        ++released;
    });
    std::thread b([&] {
        event.wait();
        ++released;
    });
    std::this_thread::sleep_for(20ms);
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(2, released.load());
    // Waits do not consume a manual reset event, so it still answers here after releasing two
    // threads. reset() reports true since it found the event signalled, and from then on waits
    // time out.
    EXPECT_TRUE(event.timedWait(0));
    EXPECT_TRUE(event.wait());
    EXPECT_TRUE(event.reset());
    EXPECT_FALSE(event.timedWait(10));
}

TEST(EventTest, TimedWaitNegativeReturnsAtOnce) {
    draxel::Event event(true);
    const auto start = std::chrono::steady_clock::now();
    // A negative time is treated as no wait at all, not as an endless one. The 50 ms wait below is
    // the counterpart that really has to last.
    EXPECT_FALSE(event.timedWait(-5));
    // Far below any real wait, with room for a busy machine's scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const auto start2 = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.timedWait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start2, 45ms);
}

TEST(RWLockTest, WaitingWriterHoldsBackNewReaders) {
    draxel::RWLock lock;
    lock.readLock();
    std::atomic<bool> writerIn{false}, secondReaderIn{false}, writerDone{false};
    std::atomic<bool> readerSawWriterDone{false};
    std::thread writer([&] {
        lock.writeLock();
        writerIn = true;
        std::this_thread::sleep_for(30ms);
        // Set just before the unlock, after a pause inside the lock. A reader that slipped in
        // ahead of the writer would read false here, so the flag proves the order writer, then
        // reader.
        writerDone = true;
        lock.unlock();
    });
    // Wait until the writer is registered as waiting.
    ASSERT_TRUE(waitFor([&] {
        std::ostringstream s;
        s << lock;
        // 1 is the one reader holding the lock. The second reader may start only once the writer
        // is counted as waiting, or it would rightly share the lock with the first.
        return s.str() == "rwlock 1, waiting writers 1";
    }));
    std::thread reader([&] {
        lock.readLock();
        secondReaderIn = true;
        readerSawWriterDone = writerDone.load();
        lock.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(secondReaderIn.load());
    EXPECT_FALSE(writerIn.load());
    // The first reader's release lets the writer in; unlock() serves read and write holds alike.
    lock.unlock();
    writer.join();
    reader.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_TRUE(readerSawWriterDone.load());
}

TEST(RWLockTest, StreamOutputShowsWriterState) {
    draxel::RWLock lock;
    lock.writeLock();
    std::ostringstream s;
    s << lock;
    // The first number is -1 while a writer holds the lock, 0 when it is free, and otherwise the
    // count of readers.
    EXPECT_EQ("rwlock -1, waiting writers 0", s.str());
    lock.unlock();
    std::ostringstream t;
    t << lock;
    EXPECT_EQ("rwlock 0, waiting writers 0", t.str());
}

TEST(ReentrantRWLockTest, WriterReentersAndSoleReaderUpgrades) {
    draxel::ReentrantRWLock lock;
    lock.writeLock();
    lock.writeLock();
    lock.readLock();  // the writer is granted a read lock at once
    lock.readUnlock();
    // Two write locks less one leave the writer in possession, and the read lock taken in between
    // has already been returned. The other thread's read lock must therefore wait for the second
    // writeUnlock().
    lock.writeUnlock();
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        draxel::ScopedReadReentrantRWLock guard(lock);
        otherIn = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(otherIn.load()) << "still held once by the writer";
    lock.writeUnlock();
    other.join();
    EXPECT_TRUE(otherIn.load());

    lock.readLock();
    lock.readLock();
    // Both read holds belong to this thread, so no other reader stands in the way; waiting for its
    // own holds to go would deadlock. They survive the upgrade and are returned afterwards.
    lock.writeLock();  // sole reader upgrades
    lock.writeUnlock();
    lock.readUnlock();
    lock.readUnlock();
    std::ostringstream s;
    s << lock;
    EXPECT_EQ("ReentrantRWLock waiting writers 0", s.str());
}

TEST(ReentrantRWLockTest, UpgraderWokenWhenOtherReaderLeaves) {
    draxel::ReentrantRWLock lock;
    std::atomic<bool> upgraded{false};
    lock.readLock();  // main thread reads
    std::thread upgrader([&] {
        lock.readLock();
        lock.writeLock();  // waits for the main thread's read lock
        upgraded = true;
        lock.writeUnlock();
        lock.readUnlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(upgraded.load());
    // Leaves the upgrader as the sole reader. This release has to wake it, although it holds a
    // read lock itself and the reader count does not drop to zero.
    lock.readUnlock();
    upgrader.join();
    EXPECT_TRUE(upgraded.load());
}

// With a bound of 2 the third increment throws and the count stays 2; after the reset a decrement
// at 0 throws and the count stays 0. Neither failure wraps around or clamps silently.
TEST(AtomicCounterTest, BoundsThrowAndLeaveCountUnchanged) {
    draxel::AtomicCounter counter(2);
    EXPECT_EQ(1u, counter.increment());
    EXPECT_EQ(2u, counter.increment());
    try {
        counter.increment();
        FAIL() << "expected overflow";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("draxel::AtomicCounter:Increment operation overflows!", e.what());
    }
    EXPECT_EQ(2u, counter.getCount());
    counter.reset();
    EXPECT_EQ(0u, counter.getCount());
    try {
        counter.decrement();
        FAIL() << "expected underflow";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("draxel::AtomicCounter:Decrement operation underflows!", e.what());
    }
    EXPECT_EQ(0u, counter.getCount());
}
