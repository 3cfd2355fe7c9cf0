// Version record, key generation, bounded random numbers and the shared
// utility thread pool.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/Task.h"
#include "draxel/ThreadPool.h"
#include "zarvikcoreutils/Random.h"
#include "zarvikcoreutils/SystemUtils.h"
#include "zarvikcoreutils/ThreadUtils.h"

using namespace ZarvikCoreUtils;

namespace {

// Jobs that hold until released, counting how many run at once.
class Gate {
public:
    // Blocks the calling job until the gate is open or a single release is left to take. The
    // counters go up before the wait, so a blocked job already counts as started and running, and
    // peak_ ends up as the largest number of jobs held inside together.
    void enter() {
        draxel::ScopedLock guard(mutex_);
        ++running_;
        ++started_;
        if (running_ > peak_) peak_ = running_;
        while (!open_ && releases_ == 0) cond_.wait(mutex_);
        // A release is used up by the one job that leaves on it. Once the gate is open jobs leave
        // without one, and taking one then could push releases_ below zero.
        if (!open_) --releases_;
        --running_;
        ++finished_;
    }
    void releaseOne() {
        draxel::ScopedLock guard(mutex_);
        ++releases_;
        // All waiters wake, but the first to get the lock takes the release and the rest find zero
        // again and go back to waiting.
        cond_.broadcast();
    }
    void openAll() {
        draxel::ScopedLock guard(mutex_);
        // open_ is not set back, so a job that enters later passes straight through.
        open_ = true;
        cond_.broadcast();
    }
    int started() {
        draxel::ScopedLock guard(mutex_);
        return started_;
    }
    int finished() {
        draxel::ScopedLock guard(mutex_);
        return finished_;
    }
    int peak() {
        draxel::ScopedLock guard(mutex_);
        return peak_;
    }

private:
    // Guards all the fields below. The wait in enter() has to give it up while blocked, since
    // releaseOne() and openAll() need it to let jobs go.
    draxel::Mutex mutex_;
    draxel::Condition cond_;
    bool open_ = false;
    int releases_ = 0;
    int running_ = 0;
    int started_ = 0;
    int finished_ = 0;
    int peak_ = 0;
};

// Opens the gate however the test ends, so no job is left blocked.
struct OpenOnExit {
    // Shared with the jobs, which hold their own copies, so the gate outlives a test that returns
    // early from a failed ASSERT.
    std::shared_ptr<Gate> gate;
    ~OpenOnExit() { gate->openAll(); }
};

// Thread names are cut short (Linux keeps at most 15 characters).
const std::string kPoolThreadName = std::string(ThreadUtils::kPoolName).substr(0, 12);

}  // namespace

TEST(SystemUtils, VersionRecordAndEnvironment) {
    // Read before the set below: the record is shared by the whole process, and an earlier set
    // would break the comparison with the default.
    const QueltoVersion initial = SystemUtils::getQueltoVersion();
    EXPECT_EQ(initial, SystemUtils::getDefaultQueltoVersion());
    EXPECT_EQ(initial.major + initial.middle + initial.minor + initial.build, 0u);

    QueltoVersion v;
    v.major = 14;
    v.middle = 2;
    v.minor = 1;
    // The largest 32-bit unsigned value, which would come back changed from a narrower or signed
    // field.
    v.build = 4294967295u;
    SystemUtils::setQueltoVersion(v);
    EXPECT_EQ(SystemUtils::getQueltoVersion(), v);

    // The value holds an equals sign itself, so the lookup may split only at the first one.
    ASSERT_EQ(setenv("ZARVIK_TEST_VAR", "value=1", 1), 0);
    EXPECT_EQ(SystemUtils::getEnvVar("ZARVIK_TEST_VAR"), "value=1");
    ASSERT_EQ(unsetenv("ZARVIK_TEST_VAR"), 0);
    EXPECT_EQ(SystemUtils::getEnvVar("ZARVIK_TEST_VAR"), "");

    std::wstring a = L"a", b = L"b";
    SystemUtils::getMemoryUsage(a, b);
    EXPECT_EQ(a + b, L"ab");
    // A null argument gives an empty string from both lookups.
    EXPECT_EQ(SystemUtils::GetLibraryName(nullptr), "");
    EXPECT_EQ(SystemUtils::GetLibraryDirectoryPath(nullptr), "");
}

TEST(SystemUtils, GeneratedKeysAreFreshAes128Keys) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        const std::string key = SystemUtils::generateNewKey();
        // Sixteen bytes in Base64 are five groups of three (20 characters) plus one byte left
        // over, written as two characters and "==", which makes 24.
        ASSERT_EQ(key.size(), 24u);
        EXPECT_EQ(key.substr(22), "==");
        std::vector<unsigned char> bytes;
        EXPECT_EQ(draxel::base64_decode(key, bytes), 0);
        EXPECT_EQ(bytes.size(), 16u);
        keys.insert(key);
    }
    // The set drops duplicates, so 20 entries mean that no key came twice.
    EXPECT_EQ(keys.size(), 20u);
}

TEST(Random, StaysWithinBound) {
    Random random;
    // The bound is inclusive: 0 leaves 0 as the only answer, and 1 below allows both 0 and 1.
    EXPECT_EQ(random.getRandom(0), 0u);
    std::set<unsigned> seen;
    for (int i = 0; i < 400; ++i) {
        const unsigned r = random.getRandom(1);
        ASSERT_LE(r, 1u);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 2u);
    seen.clear();
    // With ten equally likely values, the chance that one is missing after 2000 draws is about 10
    // to the power of -90, so the count of 10 is a steady check.
    for (int i = 0; i < 2000; ++i) {
        const unsigned r = random.getRandom(9);
        ASSERT_LE(r, 9u);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 10u);
    // The full range: bound + 1 would overflow.
    bool large = false;
    // A source that gave only 16 bits a draw would stay at or below 65535 and leave the flag
    // false.
    for (int i = 0; i < 50; ++i) large |= random.getRandom(UINT_MAX) > 65536u;
    EXPECT_TRUE(large);
}

TEST(ThreadUtils, AtMostTenJobsRunAtOnce) {
    EXPECT_EQ(ThreadUtils::kPoolMinThreads, 0u);
    EXPECT_EQ(ThreadUtils::kPoolMaxThreads, 10u);
    EXPECT_EQ(ThreadUtils::kPoolIdleSeconds, 60u);

    auto gatePtr = std::make_shared<Gate>();
    OpenOnExit guard{gatePtr};
    Gate& gate = *gatePtr;
    // Held by shared pointer and copied into each job, because a job may still be running after
    // the test body has returned.
    auto onPoolThread = std::make_shared<std::atomic<int>>(0);
    const pthread_t self = pthread_self();
    // One job more than the pool's maximum, so exactly one has to queue.
    for (int i = 0; i < 11; ++i) {
        ThreadUtils::runInThreadPool(
            [gatePtr, onPoolThread, self] {
                if (!pthread_equal(pthread_self(), self)) ++*onPoolThread;
                gatePtr->enter();
            },
            "ztu-job");
    }
    // runInThreadPool returned at once; ten start, the eleventh waits.
    ASSERT_TRUE(zarviktest::waitFor([&] { return gate.started() == 10; }));
    // Counting by job name works because a thread carries the name of the job it is running.
    EXPECT_EQ(zarviktest::countThreadsNamed("ztu-job"), 10u);
    // That something does not happen cannot be polled for, so the eleventh job gets 200 ms in
    // which it could wrongly start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gate.started(), 10);

    // One job leaves and its place goes to the eleventh: started goes from 10 to 11 while the peak
    // stays at 10.
    gate.releaseOne();
    ASSERT_TRUE(zarviktest::waitFor([&] { return gate.started() == 11; }));
    EXPECT_EQ(gate.peak(), 10);
    gate.openAll();
    ASSERT_TRUE(zarviktest::waitFor([&] { return gate.finished() == 11; }));
    EXPECT_EQ(onPoolThread->load(), 11);
    EXPECT_EQ(gate.peak(), 10);
    // The threads stay (idle, under the pool's name) well within the idle time.
    ASSERT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("ztu-job") == 0; }));
    EXPECT_LE(zarviktest::countThreadsNamed(kPoolThreadName), 10u);
    EXPECT_GE(zarviktest::countThreadsNamed(kPoolThreadName), 1u);
}

TEST(ThreadUtils, FailingJobDoesNotStopThePool) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    ThreadUtils::runInThreadPool([] { throw std::runtime_error("boom"); }, "ztu-throws");
    // Calling an empty std::function throws std::bad_function_call, so the pool has to get past
    // this job as well as the throwing one before the last can set the flag.
    ThreadUtils::runInThreadPool(std::function<void()>(), "ztu-empty");
    ThreadUtils::runInThreadPool([ran] { *ran = true; }, "ztu-after");
    EXPECT_TRUE(zarviktest::waitFor([&] { return ran->load(); }));
    EXPECT_NE(ThreadUtils::getCurrentThreadId(), 0u);
}

// The shared pool's shape with a short idle time, so shrinking shows in
// seconds rather than a minute.
TEST(ThreadUtils, IdleThreadsOfAPoolOfTheSameShapeLeave) {
    // Declared before the guard on purpose: locals are destroyed in reverse order, so the gate
    // opens before the pool's destructor runs and no job is still blocked at that point. The
    // minimum of zero threads is what lets the count fall to none.
    draxel::ThreadPool pool(ThreadUtils::kPoolMinThreads, ThreadUtils::kPoolMaxThreads, "ztu-shrink", 1);
    auto gatePtr = std::make_shared<Gate>();
    OpenOnExit guard{gatePtr};
    Gate& gate = *gatePtr;
    for (int i = 0; i < 4; ++i) {
        pool.enqueue(std::make_shared<FunctionTask>([gatePtr] { gatePtr->enter(); }, "ztu-shrink-job"), false, false);
    }
    ASSERT_TRUE(zarviktest::waitFor([&] { return gate.started() == 4; }));
    gate.openAll();
    ASSERT_TRUE(zarviktest::waitFor([&] { return gate.finished() == 4; }));
    EXPECT_TRUE(
        zarviktest::waitFor([] { return zarviktest::countThreadsNamed("ztu-shrink") == 0; }, std::chrono::seconds(30)));
}
