// The safe posted-callback forms beyond the basics (ObserverListTest.cpp):
// arguments forwarded, the owner's own `this`, and the thread check of the
// same-thread flag in debug and sanitizer builds.
#include "draxel/TaskSafety.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

// The builds that must carry the check (not the header's own switch, so that
// a header without the check fails here).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CHECKED_BUILD 1
#else
#define CHECKED_BUILD 0
#endif

namespace {

struct Base : std::enable_shared_from_this<Base> {
    virtual ~Base() = default;
};

struct Engine : Base {
    std::string heard;
    // A callback made the way a client's answer is made.
    auto answerCallback() {
        return draxel::safeTask(this, [](Engine& self, int code, const std::string& text) {
            self.heard += std::to_string(code) + ":" + text + ";";
        });
    }
};

TEST(TaskSafety, EveryFormForwardsItsArgumentsAndSkipsAGoneOwner) {
    std::string heard;
    {
        draxel::ScopedTaskSafety safety;
        auto sameThread =
            draxel::safeTask(safety.flag(), [&](int n, const std::string& s) { heard += std::to_string(n) + s; });
        sameThread(1, "a");
        safety.reset();
        sameThread(2, "b");
    }
    EXPECT_EQ("1a", heard);

    auto engine = std::make_shared<Engine>();
    auto fromThis = engine->answerCallback();
    auto fromWeak = draxel::safeTask(std::weak_ptr<Engine>(engine), [](Engine& self, std::unique_ptr<int> moved) {
        self.heard += std::to_string(*moved);
    });
    fromThis(200, "ok");
    fromWeak(std::make_unique<int>(7));
    EXPECT_EQ("200:ok;7", engine->heard);
    engine.reset();
    fromThis(500, "late");  // skipped, no crash
    fromWeak(std::make_unique<int>(8));
}

TEST(TaskSafetyDeathTest, OwnerDestroyedOffTheThreadOfItsTasksAborts) {
#if CHECKED_BUILD
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Destroyed on the thread its tasks ran on: fine.
    {
        auto safety = std::make_unique<draxel::ScopedTaskSafety>();
        int runs = 0;
        auto task = draxel::safeTask(safety->flag(), [&] { ++runs; });
        task();
        safety.reset();
        task();
        EXPECT_EQ(1, runs);
    }
    // A task ran here, the owner goes on another thread: the check aborts.
    EXPECT_DEATH(
        {
            auto safety = std::make_unique<draxel::ScopedTaskSafety>();
            auto task = draxel::safeTask(safety->flag(), [] {});
            task();
            std::thread other([&safety] { safety.reset(); });
            other.join();
        },
        "TaskSafetyFlag: its owner was destroyed or reset on a thread other than the one its tasks run on");
    // The owner reset here, a task run on another thread: the same.
    EXPECT_DEATH(
        {
            draxel::ScopedTaskSafety safety;
            auto task = draxel::safeTask(safety.flag(), [] {});
            safety.reset();
            std::thread other([&task] { task(); });
            other.join();
        },
        "TaskSafetyFlag: a task checked it on a thread other than");
#else
    GTEST_SKIP() << "the thread check is in debug and sanitizer builds only";
#endif
}

}  // namespace
