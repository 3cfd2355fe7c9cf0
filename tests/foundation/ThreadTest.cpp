/*
 * Checks thread naming, the start and join rules, stack size handling, exceptions and sleep of
 * draxel::Thread, and the names that tasks report. Most thread tests wrap a lambda in a
 * FunctionBody, start a Thread on it and compare what the body saw with what the object reports.
 * Bodies that must still be running at some point wait on an Event that the test sets later.
 * Results held in plain variables are read after join(), which makes the body's writes visible to
 * the test.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Task.h"
#include "draxel/Thread.h"
#include "draxellogger/DraxelLogger.h"

using namespace std::chrono_literals;
using zarviktest::waitFor;

namespace {

// Answers for the calling thread only, so it has to be called inside the body under test. The
// kernel thread id picks the entry under /proc/self/task; if that file cannot be opened, getline
// reads nothing and the result is an empty string.
std::string currentThreadComm() {
    std::ifstream comm("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Each test declares the body outside the Thread's lifetime, because the running thread still uses
// fn_ and whatever it captured by reference.
class FunctionBody : public draxel::Runnable {
public:
    explicit FunctionBody(std::function<void()> fn) : fn_(std::move(fn)) {}
    void run() override { fn_(); }

private:
    std::function<void()> fn_;
};

}  // namespace

TEST(ThreadNameTest, KernelNameFollowsFifteenCharacterRule) {
    struct Case {
        std::string given;
        std::string expected;
    };
    // Linux keeps at most 15 characters of a thread name. A name of 15 stays whole, but a longer
    // one is cut to its first 14, not 15: the 16 characters of "sixteen_chars_ab" become
    // "sixteen_chars_".
    const Case cases[] = {
        {"short", "short"},
        {"exactly15chars_", "exactly15chars_"},
        {"sixteen_chars_ab", "sixteen_chars_"},
        {"a much longer thread name", "a much longer "},
    };
    for (const auto& c : cases) {
        std::string seen;
        // A new thread for each case keeps one case's name from leaking into the next and leaves
        // the test runner's own name untouched.
        std::thread([&] {
            draxel::SetThreadName(c.given);
            seen = currentThreadComm();
        }).join();
        EXPECT_EQ(c.expected, seen) << "for " << c.given;
    }
    // An empty name leaves the thread's name alone.
    std::string seen;
    // Setting "before" first gives the thread a known name, so an unchanged name can be told from
    // an inherited one.
    std::thread([&] {
        draxel::SetThreadName("before");
        draxel::ThreadNameSetter::SetCurrentThreadName("");
        seen = currentThreadComm();
    }).join();
    EXPECT_EQ("before", seen);
}

TEST(ThreadTest, NamedThreadRunsBodyUnderItsName) {
    std::string seen;
    draxel::Event done(false);
    FunctionBody body([&] {
        seen = currentThreadComm();
        done.set();
    });
    draxel::Thread thread("NamedWorkerThreadX");
    EXPECT_FALSE(thread.isRunning());
    ASSERT_EQ(0, thread.start(body));
    ASSERT_TRUE(done.timedWait(10000));
    EXPECT_EQ(0, thread.join());
    EXPECT_FALSE(thread.isRunning());
    // The kernel holds the first 14 of the 18 characters, while getName() still returns the full
    // name.
    EXPECT_EQ("NamedWorkerThr", seen);
    EXPECT_EQ("NamedWorkerThreadX", thread.getName());
}

TEST(ThreadTest, UnnamedThreadIsNamedAfterItsHandle) {
    std::string seen;
    FunctionBody body([&] { seen = currentThreadComm(); });
    draxel::Thread thread;
    ASSERT_EQ(0, thread.start(body));
    // Copied before join(), since a pthread_t is no longer valid once its thread has been joined.
    const pthread_t handle = thread.getThreadId();
    ASSERT_EQ(0, thread.join());
    std::ostringstream hex;
    hex << std::hex << static_cast<std::uintptr_t>(handle);
    EXPECT_EQ(hex.str(), thread.getName());
    // The hex handle follows the same length rule as a given name: 12 digits would stay whole, 16
    // would be cut to 14.
    const std::string kernel = hex.str().size() > 15 ? hex.str().substr(0, 14) : hex.str();
    EXPECT_EQ(kernel, seen);
}

TEST(ThreadTest, StackSizeIsRefusedOnceRunningAndBadSizeIsReported) {
    draxel::Event release(false);
    // Keeps the thread running until release is set, so the second setStackSize() is sure to meet
    // a live thread.
    FunctionBody blocked([&] { release.wait(); });
    draxel::Thread thread("stacked");
    EXPECT_EQ(0, thread.setStackSize(256 * 1024));
    ASSERT_EQ(0, thread.start(blocked));
    EXPECT_EQ(1, thread.setStackSize(512 * 1024));
    // The refused call must leave the earlier 262144 bytes in place.
    EXPECT_EQ(256 * 1024, thread.getStackSize());
    release.set();
    EXPECT_EQ(0, thread.join());

    // A size the system refuses is reported, yet the thread runs on the default stack.
    std::atomic<bool> ran{false};
    FunctionBody quick([&] { ran = true; });
    draxel::Thread tiny("tiny");
    // Setting the size succeeds even for 1 byte; the system's refusal only shows up in start().
    ASSERT_EQ(0, tiny.setStackSize(1));
    testing::internal::CaptureStdout();
    const int rc = tiny.start(quick);
    const std::string out = testing::internal::GetCapturedStdout();
    // A nonzero result here does not mean that no thread exists: the body runs, so join() is still
    // needed.
    EXPECT_NE(0, rc);
    EXPECT_NE(std::string::npos, out.find("Invalid stacksize 1 specified for thread 'tiny': ")) << out;
    EXPECT_EQ(0, tiny.join());
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, DestroyingObjectWhileBodyRunsNeitherWaitsNorBreaksBody) {
    draxel::Event release(false);
    std::atomic<bool> finished{false};
    FunctionBody body([&] {
        release.wait();
        // Keeps the body busy for a while after its Thread object is gone, so it really does
        // outlive the object.
        draxel::Thread::sleep(20);
        finished = true;
    });
    {
        draxel::Thread thread("orphan");
        ASSERT_EQ(0, thread.start(body));
        EXPECT_TRUE(thread.isRunning());
    }  // destroyed while the body waits
    // The body cannot pass release.wait() before the set() below, so reaching this line proves
    // that the destructor did not wait for it.
    EXPECT_FALSE(finished);
    release.set();
    EXPECT_TRUE(waitFor([&] { return finished.load(); }));
    // The thread's record goes with the thread; let it end before the test does.
    EXPECT_TRUE(waitFor([] { return zarviktest::countThreadsNamed("orphan") == 0; }));
}

// A second start never loses the handle of a thread nobody joined: refused
// while the first body runs, and the finished one is reaped before the next.
TEST(ThreadTest, StartAgainNeverForgetsAnUnjoinedThread) {
    draxel::Event release(false);
    std::atomic<int> runs{0};
    FunctionBody body([&] {
        ++runs;
        // The second run waits on the same event with no further set(), so this test needs the
        // event to stay set after the first run.
        release.wait();
    });
    draxel::Thread thread("restarted");
    ASSERT_EQ(0, thread.start(body));
    const pthread_t first = thread.getThreadId();
    {
        draxellogger::LogCapture capture(draxellogger::Level::Error);
        EXPECT_EQ(EBUSY, thread.start(body));
        EXPECT_EQ(1u, capture.count("is still running"));
    }
    // The refused start must not overwrite the handle, or the first thread could no longer be
    // joined.
    EXPECT_TRUE(pthread_equal(first, thread.getThreadId()));
    release.set();
    ASSERT_TRUE(waitFor([&] { return !thread.isRunning(); }));

    // Finished but not joined: the new start reaps it, and join() waits for the new one.
    ASSERT_EQ(0, thread.start(body));
    EXPECT_TRUE(waitFor([&] { return runs.load() == 2; }));
    EXPECT_EQ(0, thread.join());
    // The join above used up the only handle, so there is nothing left to wait for.
    EXPECT_EQ(ESRCH, thread.join());
    EXPECT_TRUE(waitFor([] { return zarviktest::countThreadsNamed("restarted") == 0; }));
}

TEST(ThreadTest, ExceptionFromBodyIsLoggedAndThreadEnds) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    FunctionBody body([] { throw std::runtime_error("body failed"); });
    draxel::Thread thread("thrower");
    ASSERT_EQ(0, thread.start(body));
    // The exception is caught on the thread itself, as one leaving a thread function would end the
    // process; join() reports success all the same.
    EXPECT_EQ(0, thread.join());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(1u, capture.count("body failed"));
}

TEST(ThreadTest, SleepLastsAtLeastTheGivenTime) {
    const auto begin = std::chrono::steady_clock::now();
    draxel::Thread::sleep(30);
    // Only the lower bound is checked, because a loaded machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms);
}

namespace DraxelUnified {
// Lives in a named namespace because the test expects name() to return the qualified type name,
// with no override here.
class AddServiceEventsTask : public draxel::Task {
public:
    void execute() override {}
};
}  // namespace DraxelUnified

TEST(TaskTest, NamesOfTypesAndBlockingWrappers) {
    auto plain = std::make_shared<DraxelUnified::AddServiceEventsTask>();
    EXPECT_EQ("DraxelUnified::AddServiceEventsTask", plain->name());
    auto named = std::make_shared<ZarvikCoreUtils::FunctionTask>([] {}, "X");
    draxel::BlockingTask blocking(named);
    // The wrapper puts "BT-" in front of the name of the task it holds.
    EXPECT_EQ("BT-X", blocking.name());
}
