// The two shapes of posted work around the services dispatcher: run there
// and wait (runOrWait), and work on a pool with the answer on the dispatcher
// while the owner lives (workThenAnswer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/WorkThenAnswer.h"

using DraxelUnified::ServicesDispatcher;
using DraxelUnified::Processing::TaskDispatcher;

namespace {

TEST(RunOrWait, RunsInlineOnTheDispatcherAndWaitsForThePumpElsewhere) {
    auto dispatcher = std::make_shared<ServicesDispatcher>();
    const std::thread::id dispatcherThread = std::this_thread::get_id();

    // On the dispatcher thread: inline, nothing queued, the value returned.
    int calls = 0;
    EXPECT_EQ(7, dispatcher->runOrWait([&] { return ++calls + 6; }, "Inline"));
    dispatcher->runOrWait([&] { ++calls; }, "InlineVoid");
    EXPECT_EQ(2, calls);
    EXPECT_EQ(0u, dispatcher->getQueueSize());

    // Elsewhere: posted, the caller held until the pump has run it there.
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::string answer;
    std::thread caller([&] {
        answer = dispatcher->runOrWait(
            [&] {
                ranOn = std::this_thread::get_id();
                return std::string("from the dispatcher");
            },
            "Elsewhere");
        returned = true;
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher->getQueueSize() == 1; }));
    EXPECT_FALSE(returned.load());
    dispatcher->pumpAll();
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ("from the dispatcher", answer);
    EXPECT_EQ(dispatcherThread, ranOn);
    EXPECT_EQ("BT-Elsewhere", dispatcher->getLastTaskName());

    // runOrPost: inline here, posted (and not waited for) elsewhere.
    int posted = 0;
    dispatcher->runOrPost([&] { ++posted; }, "PostInline");
    EXPECT_EQ(1, posted);
    std::thread poster([&] { dispatcher->runOrPost([&] { ++posted; }, "PostElsewhere"); });
    poster.join();
    EXPECT_EQ(1, posted);
    dispatcher->pumpAll();
    EXPECT_EQ(2, posted);

    // A task dropped unrun releases its caller with an empty result.
    int dropped = -1;
    std::thread clearedCaller([&] { dropped = dispatcher->runOrWait([] { return 5; }, "Dropped"); });
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher->getQueueSize() == 1; }));
    dispatcher->clear();
    clearedCaller.join();
    EXPECT_EQ(0, dropped);
}

// Counts what its steps did in a record that outlives it.
struct Owner : std::enable_shared_from_this<Owner> {
    struct Record {
        std::atomic<int> worked{0};
        std::atomic<bool> workedOffTheCaller{false};
        std::atomic<int> answers{0};
        std::atomic<int> answered{0};
    };
    explicit Owner(std::shared_ptr<Record> r) : record(std::move(r)) {}
    std::shared_ptr<Record> record;

    void start(TaskDispatcher& pool, const std::shared_ptr<ServicesDispatcher>& dispatcher, std::thread::id caller) {
        DraxelUnified::workThenAnswer(
            pool, dispatcher, this,
            [caller](Owner& self) {
                self.record->workedOffTheCaller = std::this_thread::get_id() != caller;
                return ++self.record->worked * 10;
            },
            [](Owner& self, int result) {
                self.record->answered = result;
                ++self.record->answers;
            },
            "Owner::work");
    }
};

TEST(WorkThenAnswer, AnswersOnTheDispatcherOnlyWhileTheOwnerLives) {
    auto dispatcher = std::make_shared<ServicesDispatcher>();
    TaskDispatcher pool("WorkThenAnswerTest", 1, 60);
    const auto self = std::this_thread::get_id();

    // The work runs on the pool, its result reaches the owner on the dispatcher.
    auto record = std::make_shared<Owner::Record>();
    auto owner = std::make_shared<Owner>(record);
    owner->start(pool, dispatcher, self);
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher->getQueueSize() == 1; }));
    EXPECT_EQ(1, record->worked.load());
    EXPECT_TRUE(record->workedOffTheCaller.load());
    EXPECT_EQ(0, record->answers.load());
    dispatcher->pumpAll();
    EXPECT_EQ(1, record->answers.load());
    EXPECT_EQ(10, record->answered.load());

    // The owner goes after the work, before the answer: no answer lands.
    owner->start(pool, dispatcher, self);
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher->getQueueSize() == 1; }));
    EXPECT_EQ(2, record->worked.load());
    std::weak_ptr<Owner> watched = owner;
    owner.reset();
    // The pool thread lets its pin go once it has posted the answer.
    ASSERT_TRUE(zarviktest::waitFor([&] { return watched.expired(); }));
    dispatcher->pumpAll();
    EXPECT_EQ(1, record->answers.load()) << "an answer reached a gone owner";

    // The owner goes before the pool takes the work: neither step runs.
    auto late = std::make_shared<Owner>(record);
    draxel::Event gate(true);
    pool.enqueue([&gate] { gate.wait(); }, "gate");
    late->start(pool, dispatcher, self);
    late.reset();
    std::atomic<bool> drained{false};
    pool.enqueue([&drained] { drained = true; }, "drained");
    gate.set();
    ASSERT_TRUE(zarviktest::waitFor([&] { return drained.load(); }));
    EXPECT_EQ(2, record->worked.load()) << "work started for a gone owner";
    EXPECT_EQ(0u, dispatcher->getQueueSize()) << "an answer was posted for a gone owner";
    pool.shutdownAndJoin();
}

}  // namespace
