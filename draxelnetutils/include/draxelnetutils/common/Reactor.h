#pragma once
// A single-threaded event loop: events posted from any thread are handled one
// at a time, in posting order, on the reactor's own named thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/Runnable.h"
#include "draxel/Thread.h"
#include "draxel/ThreadAnnotations.h"

namespace draxel {
namespace common {

class Reactor {
public:
    class Event {
    public:
        virtual ~Event() = default;
        virtual std::string toString() const = 0;
    };

    class EventLoopRunnable : public draxel::Runnable {
    public:
        explicit EventLoopRunnable(Reactor& reactor) : reactor_(reactor) {}
        void run() override;

    private:
        Reactor& reactor_;
    };

    // The name is also the thread's name. Nothing is started.
    explicit Reactor(const std::string& name);
    // Stops first when no stop was requested. A derived class stops the
    // reactor in its own destructor, so that no event reaches a handler
    // whose object is half destroyed.
    virtual ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // Requests the loop to end after the event being handled and waits for
    // it; events still queued stay unprocessed. Returns once the loop has
    // ended, also when another thread's stop is already waiting for it (this
    // call then waits too). Called from the reactor's own thread it only
    // requests the stop. May be called on any thread.
    virtual void stop();

    // Starts the loop thread; a warning when it already runs. A start while
    // another thread's stop() is still waiting for the loop waits for that
    // stop to finish and then starts a fresh loop, so that there is never
    // more than one loop. From the reactor's own handler such a start (and a
    // start after a stop requested from the handler) is refused with a
    // warning: it would wait for its own loop. May be called on any thread.
    void startServingThread();
    // Queues the event, which the reactor owns from now on. Never blocks on
    // the handler; events posted before the thread starts wait in the queue.
    void enqueueBase(std::unique_ptr<const Event> event);
    // The same for an event allocated by the caller; the reactor takes it over.
    void enqueueBase(const Event* event);
    // Discards (and destroys) every queued event; the enqueued count becomes 0.
    void clearEventsQueue();

    std::uint32_t getCountEventsDequeued() const;
    std::uint32_t getCountEventsEnqueued() const;
    std::uint32_t getCountEventsProcessed() const;
    bool isProcessingEvents() const;
    const std::string& getName() const { return name_; }

protected:
    // Handles one event on the reactor thread; the handler owns the event.
    virtual void processEvent(std::unique_ptr<const Event> event) = 0;

private:
    void runEventLoop();
    bool onOwnThreadLocked() const REQUIRES(mutex_);
    // Waits while another thread joins the loop; false when called from the
    // loop's own thread meanwhile (after a warning naming `caller`, or the
    // "already stopped" note when it is null).
    bool waitForStopInProgressLocked(const char* caller) REQUIRES(mutex_);
    // Joins the loop thread with mutex_ released meanwhile (the caller holds
    // it once), then marks it stopped.
    void joinLoop() REQUIRES(mutex_);

    const std::string name_;
    draxel::Thread thread_;
    mutable draxel::Mutex mutex_;
    draxel::Condition condition_;
    std::deque<std::unique_ptr<const Event>> queue_ GUARDED_BY(mutex_);
    EventLoopRunnable runnable_;
    bool stopRequested_ GUARDED_BY(mutex_) = false;
    bool loopExited_ GUARDED_BY(mutex_) = false;
    std::uint32_t countEventsDequeued_ GUARDED_BY(mutex_) = 0;
    std::uint32_t countEventsEnqueued_ GUARDED_BY(mutex_) = 0;
    std::uint32_t countEventsProcessed_ GUARDED_BY(mutex_) = 0;
    bool running_ GUARDED_BY(mutex_) = false;
    bool processingEvents_ GUARDED_BY(mutex_) = false;
    // Stop requested from the reactor's own handler; the thread is still to
    // be joined (by the next stop(), start or the destructor).
    bool joinPending_ GUARDED_BY(mutex_) = false;
    // A caller is joining the loop thread (mutex_ released meanwhile); other
    // starts and stops wait on stopDone_ until it has finished.
    bool stopInProgress_ GUARDED_BY(mutex_) = false;
    draxel::Condition stopDone_;
};

std::ostream& operator<<(std::ostream& out, const Reactor::Event& event);
// "countEventsDequeued: " D ", countEventsEnqueued: " E
std::ostream& operator<<(std::ostream& out, const Reactor& reactor);

}  // namespace common
}  // namespace draxel
