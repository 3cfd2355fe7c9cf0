/*
 * Exercises a reactor's event loop: order of handling, counters, restart, freeing of events, and
 * start and stop calls made from other threads or from the handler itself. Events carry numbers so
 * that handlers can record or react to them, and a shared live count shows whether they have been
 * freed. Where timing matters, the handler is parked on a gate until the test releases it, and
 * captured log lines tell when a stop has begun to wait. Tests poll counters or flags until the
 * loop has caught up before they check results.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/Reactor.h"

using draxel::common::Reactor;

namespace {

// Raised and lowered by NumberedEvent's constructor and destructor. It is atomic because events
// are made on the test thread and may be destroyed on the loop's thread. Tests compare it with
// exact numbers, so an event leaked by one test would upset a later one in the same process.
std::atomic<int> liveEvents{0};

// The gate is borrowed, not owned, so it has to outlive the handling of the event.
struct NumberedEvent : Reactor::Event {
    explicit NumberedEvent(int n, draxel::Event* gate = nullptr) : number(n), gate(gate) { ++liveEvents; }
    ~NumberedEvent() override { --liveEvents; }
    std::string toString() const override { return "event " + std::to_string(number); }
    int number;
    draxel::Event* gate;  // the handler waits on it when set
};

class RecordingReactor : public Reactor {
public:
    explicit RecordingReactor(const std::string& name) : Reactor(name) {}
    // Stopping here, not just in the base, ends the loop while this class's members and its
    // processEvent override still exist.
    ~RecordingReactor() override { stop(); }

    // Returns a copy made under the lock, so the caller can compare it while the loop goes on
    // appending.
    std::vector<int> seen() {
        draxel::ScopedLock lock(mutex_);
        return seen_;
    }
    std::string threadName() {
        draxel::ScopedLock lock(mutex_);
        return threadName_;
    }
    // Set only by events that have a gate; it tells the test that the handler is now inside such
    // an event.
    draxel::Event started{false};

protected:
    // Runs on the loop's thread. The cast is unchecked, so nothing but NumberedEvent may be posted
    // to this reactor.
    void processEvent(std::unique_ptr<const Event> event) override {
        const auto* numbered = static_cast<const NumberedEvent*>(event.get());
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // The lock covers just the recording. Held across the gate wait below, it would block
            // seen() for as long as the handler is parked.
            draxel::ScopedLock lock(mutex_);
            seen_.push_back(numbered->number);
            threadName_ = name;
        }
        const int active = ++active_;
        int seenMost = mostActive_.load();
        // Keeps a running maximum without a lock. A failed exchange reloads seenMost, and the loop
        // ends once that is no longer below active. With active 2 and seenMost 1 it stores 2; if
        // another thread stored 2 first, seenMost becomes 2 and nothing is left to do.
        while (active > seenMost && !mostActive_.compare_exchange_weak(seenMost, active)) {
        }
        if (numbered->gate != nullptr) {
            started.set();
            numbered->gate->wait();
        }
        --active_;
    }

public:
    // The most handlers that ever ran at the same time.
    int mostActive() const { return mostActive_.load(); }

private:
    std::atomic<int> active_{0};
    std::atomic<int> mostActive_{0};

private:
    // Guards seen_ and threadName_; the two counters above are atomics and need no lock.
    draxel::Mutex mutex_;
    std::vector<int> seen_;
    std::string threadName_;
};

}  // namespace

TEST(Reactor, EventsInOrderIncludingThosePostedBeforeStart) {
    RecordingReactor reactor("ReactorTest");
    // Both forms of posting, raw pointer and unique_ptr, hand the event over to the reactor; the
    // test never deletes it.
    reactor.enqueueBase(new NumberedEvent(1));
    reactor.enqueueBase(std::make_unique<NumberedEvent>(2));
    EXPECT_EQ(reactor.getCountEventsEnqueued(), 2u);
    EXPECT_EQ(reactor.getCountEventsDequeued(), 0u);
    reactor.startServingThread();
    for (int i = 3; i <= 200; ++i) reactor.enqueueBase(new NumberedEvent(i));
    // 2 events posted before the start plus 198 from the loop make 200. Waiting for the processed
    // count, not the dequeued one, makes sure the last handler has finished.
    ASSERT_TRUE(zarviktest::waitFor([&] { return reactor.getCountEventsProcessed() == 200; }));

    std::vector<int> expected;
    for (int i = 1; i <= 200; ++i) expected.push_back(i);
    EXPECT_EQ(reactor.seen(), expected);
    EXPECT_EQ(reactor.threadName(), "ReactorTest");
    EXPECT_EQ(reactor.getCountEventsDequeued(), 200u);
    // The enqueued count is a running total, not the queue's length: it stays at 200 with nothing
    // left to serve.
    EXPECT_EQ(reactor.getCountEventsEnqueued(), 200u);
    EXPECT_TRUE(reactor.isProcessingEvents());
    std::ostringstream out;
    out << reactor;
    EXPECT_EQ(out.str(), "countEventsDequeued: 200, countEventsEnqueued: 200");
    std::ostringstream ev;
    // The temporary event dies at the end of this statement, so it doesn't count in the liveEvents
    // check below.
    ev << NumberedEvent(7);
    EXPECT_EQ(ev.str(), "event 7");
    EXPECT_EQ(liveEvents.load(), 0);  // handled events are destroyed
}

TEST(Reactor, StopWaitsForTheCurrentEventAndLeavesTheRest) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Declared outside the block so that the gate outlives the reactor whose handler waits on it.
    draxel::Event gate(false);
    std::atomic<bool> stopped{false};
    {
        RecordingReactor reactor("ReactorStop");
        reactor.startServingThread();
        reactor.enqueueBase(new NumberedEvent(1, &gate));
        // From here event 1 occupies the loop, so events 2 and 3 are sure to be still queued when
        // the stop comes.
        ASSERT_TRUE(reactor.started.timedWait(10000));
        reactor.enqueueBase(new NumberedEvent(2));
        reactor.enqueueBase(new NumberedEvent(3));

        // The stop needs its own thread: it blocks until the gate opens, and this thread is the
        // one that opens it.
        std::thread stopper([&] {
            reactor.stop();
            stopped = true;
        });
        // Without this wait, the check that stop() is blocked could pass merely because the
        // stopper thread had not run yet.
        ASSERT_TRUE(zarviktest::waitFor([&] { return capture.contains("Reactor will wait for event loop to exit"); }));
        EXPECT_FALSE(stopped.load());  // joins: still blocked by the running event
        gate.set();
        stopper.join();
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("ReactorStop", 0), 0u);
        EXPECT_EQ(reactor.seen(), std::vector<int>{1});
        EXPECT_EQ(reactor.getCountEventsProcessed(), 1u);
        EXPECT_FALSE(reactor.isProcessingEvents());
        EXPECT_TRUE(capture.contains("Reactor event loop exiting before dequeue"));
        EXPECT_TRUE(capture.contains("Reactor has stopped"));

        // Drops the first stop's messages, so the count below sees only those of the second.
        capture.clear();
        reactor.stop();
        EXPECT_EQ(capture.count("Reactor is already stopped"), 1u);
        EXPECT_EQ(liveEvents.load(), 2);  // still queued

        // Started again, it serves what was left.
        reactor.startServingThread();
        // The processed count carries on across the restart: 1 from before plus the 2 left over.
        ASSERT_TRUE(zarviktest::waitFor([&] { return reactor.getCountEventsProcessed() == 3; }));
        EXPECT_EQ(reactor.seen(), (std::vector<int>{1, 2, 3}));
    }
    EXPECT_EQ(liveEvents.load(), 0);
}

TEST(Reactor, ClearAndLeftOverEventsAreFreed) {
    {
        RecordingReactor reactor("ReactorClear");
        for (int i = 0; i < 5; ++i) reactor.enqueueBase(new NumberedEvent(i));
        EXPECT_EQ(liveEvents.load(), 5);
        reactor.clearEventsQueue();
        EXPECT_EQ(liveEvents.load(), 0);
        EXPECT_EQ(reactor.getCountEventsEnqueued(), 0u);

        reactor.startServingThread();
        reactor.enqueueBase(new NumberedEvent(10));
        ASSERT_TRUE(zarviktest::waitFor([&] { return reactor.getCountEventsProcessed() == 1; }));
        // The queue is already empty here, yet clearing still resets the enqueued count from 1 to
        // 0, which leaves it below the dequeued count.
        reactor.clearEventsQueue();
        // Dequeued and processed counts are kept.
        EXPECT_EQ(reactor.getCountEventsEnqueued(), 0u);
        EXPECT_EQ(reactor.getCountEventsDequeued(), 1u);
        EXPECT_EQ(reactor.getCountEventsProcessed(), 1u);

        // Left in the queue when the reactor goes away.
        reactor.stop();
        // A stopped reactor still accepts events; these two are freed by its destruction at the
        // end of the block.
        reactor.enqueueBase(new NumberedEvent(11));
        reactor.enqueueBase(new NumberedEvent(12));
        EXPECT_EQ(liveEvents.load(), 2);
    }
    EXPECT_EQ(liveEvents.load(), 0);
}

TEST(Reactor, HandlerExceptionDoesNotEndTheLoopAndStopFromHandlerDoesNotHang) {
    struct Throwing : Reactor {
        Throwing() : Reactor("ReactorThrow") {}
        ~Throwing() override { stop(); }
        std::atomic<int> handled{0};
        void processEvent(std::unique_ptr<const Event> event) override {
            ++handled;
            // The count is raised before the throw, so event 1 is included in handled. The reactor
            // counts it as processed too, which is why the test can wait for 2.
            if (static_cast<const NumberedEvent*>(event.get())->number == 1) throw std::runtime_error("bad event");
            // This runs on the loop's own thread, which cannot join itself, so stop() has to
            // return and let the loop end after the handler.
            if (static_cast<const NumberedEvent*>(event.get())->number == 3) stop();
        }
    };
    Throwing reactor;
    reactor.startServingThread();
    reactor.enqueueBase(new NumberedEvent(1));
    reactor.enqueueBase(new NumberedEvent(2));
    ASSERT_TRUE(zarviktest::waitFor([&] { return reactor.getCountEventsProcessed() == 2; }));
    reactor.enqueueBase(new NumberedEvent(3));
    reactor.enqueueBase(new NumberedEvent(4));
    ASSERT_TRUE(zarviktest::waitFor([&] { return !reactor.isProcessingEvents(); }));
    // Events 1, 2 and 3 were handled; event 4 stays queued until the restart below brings the
    // count to 4.
    EXPECT_EQ(reactor.handled.load(), 3);
    // It can be served again afterwards.
    reactor.startServingThread();
    ASSERT_TRUE(zarviktest::waitFor([&] { return reactor.handled.load() == 4; }));
}

// A stop requested from the handler does not wait; the next stop() from
// another thread (or the destructor) must still wait for that loop to end,
// because the loop keeps using the reactor until it has exited.
TEST(Reactor, StopAfterAStopFromTheHandlerWaitsForTheLoop) {
    struct SelfStopping : Reactor {
        SelfStopping() : Reactor("ReactorSelfStop") {}
        ~SelfStopping() override { stop(); }
        draxel::Event inHandler{false};
        draxel::Event release{false};
        void processEvent(std::unique_ptr<const Event>) override {
            stop();
            // Signalled after stop() has returned, so the test knows that the handler's own
            // request is already made when it starts the second stop.
            inHandler.set();
            release.wait();
        }
    };
    auto reactor = std::make_unique<SelfStopping>();
    reactor->startServingThread();
    reactor->enqueueBase(new NumberedEvent(1));
    ASSERT_TRUE(reactor->inHandler.timedWait(10000));

    std::atomic<bool> stopReturned{false};
    std::atomic<bool> loopStillRunning{true};
    std::thread stopper([&] {
        reactor->stop();
        // Read right after stop() returns, to catch the loop's state at that moment. The flag
        // starts as true, so the final check cannot pass unless this line has run.
        loopStillRunning = reactor->isProcessingEvents();
        stopReturned = true;
    });
    // While the handler runs, stop() has to wait for it.
    EXPECT_FALSE(zarviktest::waitFor([&] { return stopReturned.load(); }, std::chrono::milliseconds(300)));
    reactor->release.set();
    stopper.join();
    EXPECT_FALSE(loopStillRunning.load());
    reactor.reset();  // nothing left to wait for
}

// Starts and stops from other threads while a stop is waiting for the loop:
// a second stop returns only once the loop has ended, and a start waits for
// the stop and then runs exactly one new loop.
TEST(Reactor, StartOrStopDuringAStopWaitsForTheLoopToEnd) {
    enum class Second { Stop, Start };
    for (const Second second : {Second::Stop, Second::Start}) {
        SCOPED_TRACE(second == Second::Stop ? "stop during stop" : "start during stop");
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        draxel::Event gate(false);
        // A new reactor, gate and log capture for each round keep the counts of one case out of
        // the other.
        RecordingReactor reactor("ReactorRace");
        reactor.startServingThread();
        reactor.enqueueBase(new NumberedEvent(1, &gate));
        ASSERT_TRUE(reactor.started.timedWait(10000));

        std::atomic<bool> firstReturned{false};
        std::atomic<bool> secondReturned{false};
        std::atomic<bool> loopEndedBeforeSecond{false};
        std::thread first([&] {
            reactor.stop();
            firstReturned = true;
        });
        ASSERT_TRUE(zarviktest::waitFor([&] { return capture.contains("Reactor will wait for event loop to exit"); }));
        std::thread secondCaller([&] {
            if (second == Second::Stop) {
                reactor.stop();
            } else {
                reactor.startServingThread();
            }
            // Taken as soon as the second call returns: the exit message must already be logged,
            // or the call came back too early.
            loopEndedBeforeSecond = capture.contains("Reactor event loop has exited");
            secondReturned = true;
        });
        // Both wait while the handler holds the loop.
        EXPECT_FALSE(zarviktest::waitFor([&] { return secondReturned.load(); }, std::chrono::milliseconds(300)));
        gate.set();
        ASSERT_TRUE(zarviktest::waitFor([&] { return firstReturned.load() && secondReturned.load(); }));
        first.join();
        secondCaller.join();
        EXPECT_TRUE(loopEndedBeforeSecond.load());
        // One exit in both cases: with a second start, the new loop is still running and has
        // logged none.
        EXPECT_EQ(capture.count("Reactor event loop has exited"), 1u);

        if (second == Second::Stop) {
            EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("ReactorRace", 0), 0u);
            EXPECT_FALSE(reactor.isProcessingEvents());
        } else {
            // One loop serves what comes next, one event at a time.
            for (int i = 2; i <= 50; ++i) reactor.enqueueBase(new NumberedEvent(i));
            // Event 1 from before the stop plus 49 new ones make 50.
            ASSERT_TRUE(zarviktest::waitFor([&] { return reactor.getCountEventsProcessed() == 50; }));
            EXPECT_EQ(zarviktest::countThreadsNamed("ReactorRace"), 1u);
            // Short handlers of two loops might never overlap by chance, so this check is paired
            // with the thread count above.
            EXPECT_EQ(reactor.mostActive(), 1);
            reactor.stop();
            EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("ReactorRace", 0), 0u);
        }
    }
    EXPECT_EQ(liveEvents.load(), 0);
}

// A start from the handler while another thread's stop waits for that very
// loop would wait for itself: it is refused, and the stop still ends.
TEST(Reactor, StartFromTheHandlerDuringAStopIsRefused) {
    struct Restarting : Reactor {
        Restarting() : Reactor("ReactorRestart") {}
        ~Restarting() override { stop(); }
        draxel::Event inHandler{false};
        draxel::Event release{false};
        void processEvent(std::unique_ptr<const Event>) override {
            inHandler.set();
            release.wait();
            // Reached only after the test has seen the other thread's stop begin to wait, so the
            // start always falls within that stop.
            startServingThread();
        }
    };
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    Restarting reactor;
    reactor.startServingThread();
    reactor.enqueueBase(new NumberedEvent(1));
    ASSERT_TRUE(reactor.inHandler.timedWait(10000));
    std::thread stopper([&] { reactor.stop(); });
    ASSERT_TRUE(zarviktest::waitFor([&] { return capture.contains("Reactor will wait for event loop to exit"); }));
    reactor.release.set();
    // The join returning is itself part of the test: a start that waited for the stop would leave
    // both threads stuck.
    stopper.join();
    EXPECT_EQ(capture.count("start refused from its own event handler during a stop"), 1u);
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("ReactorRestart", 0), 0u);
    EXPECT_FALSE(reactor.isProcessingEvents());
}
