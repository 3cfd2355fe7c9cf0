#include "draxelnetutils/common/Reactor.h"

#include <pthread.h>

#include <exception>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.reactor");

void Reactor::EventLoopRunnable::run() { reactor_.runEventLoop(); }

Reactor::Reactor(const std::string& name) : name_(name), thread_(name), runnable_(*this) {}

Reactor::~Reactor() {
    bool stopNeeded = false;
    {
        draxel::ScopedLock lock(mutex_);
        // A stop requested from the handler leaves the thread to be joined:
        // its loop still uses this object until it has exited.
        stopNeeded = !stopRequested_ || joinPending_ || stopInProgress_;
    }
    if (stopNeeded) Reactor::stop();
    // Events left in the queue are destroyed with it.
}

bool Reactor::onOwnThreadLocked() const {
    return running_ && pthread_equal(pthread_self(), thread_.getThreadId()) != 0;
}

bool Reactor::waitForStopInProgressLocked(const char* caller) {
    while (stopInProgress_) {
        if (onOwnThreadLocked()) {
            // The stop waits for this very loop: waiting here would never end.
            if (caller != nullptr) {
                DLOG_WARNING(kLog,
                             "Reactor " << name_ << ": " << caller << " from its own event handler during a stop");
            } else {
                DLOG_INFO(kLog, "Reactor is already stopped");
            }
            return false;
        }
        stopDone_.wait(mutex_);
    }
    return true;
}

void Reactor::joinLoop() {
    // Only one caller joins: the others wait on stopDone_ meanwhile.
    stopInProgress_ = true;
    {
        draxel::ScopedUnlock unlocked(mutex_);
        thread_.join();
    }
    running_ = false;
    joinPending_ = false;
    stopInProgress_ = false;
    stopDone_.broadcast();
}

void Reactor::startServingThread() {
    DLOG_INFO(kLog, "Beginning service");
    draxel::ScopedLock lock(mutex_);
    if (!waitForStopInProgressLocked("start refused")) return;
    if (running_ && !stopRequested_) {
        DLOG_WARNING(kLog, "Reactor " << name_ << " is already running");
        return;
    }
    if (joinPending_) {
        // Stopped from its own handler: that loop ends by itself; reap it.
        if (onOwnThreadLocked()) {
            DLOG_WARNING(kLog, "Reactor " << name_ << ": start refused from its own event handler");
            return;
        }
        joinLoop();
    }
    // Another start may have come first while the old loop was reaped.
    if (!waitForStopInProgressLocked("start refused")) return;
    if (running_) {
        DLOG_WARNING(kLog, "Reactor " << name_ << " is already running");
        return;
    }
    stopRequested_ = false;
    loopExited_ = false;
    const int rc = thread_.start(runnable_);
    if (rc != 0) {
        DLOG_ERROR(kLog, "Reactor " << name_ << " could not start its thread: " << rc);
        running_ = false;
        return;
    }
    running_ = true;
}

void Reactor::enqueueBase(std::unique_ptr<const Event> event) {
    if (!event) return;
    draxel::ScopedLock lock(mutex_);
    queue_.push_back(std::move(event));
    ++countEventsEnqueued_;
    condition_.signal();
}

void Reactor::enqueueBase(const Event* event) { enqueueBase(std::unique_ptr<const Event>(event)); }

void Reactor::stop() {
    draxel::ScopedLock lock(mutex_);
    // Another thread's stop is waiting for the loop: wait with it.
    if (!waitForStopInProgressLocked(nullptr)) return;
    const bool ownThread = onOwnThreadLocked();
    if (stopRequested_ || !running_) {
        DLOG_INFO(kLog, "Reactor is already stopped");
        // Stopped earlier from its own handler: wait here for that loop
        // to end, so that nothing of this object is used after the call.
        if (!joinPending_ || ownThread) return;
        joinLoop();
        return;
    }
    DLOG_INFO(kLog, "Reactor will stop");
    stopRequested_ = true;
    if (ownThread) {
        // Joining its own thread would wait for ever: the loop ends
        // after the current event; a later stop() or start joins it.
        DLOG_ERROR(kLog, "Reactor " << name_ << " stopped from its own event handler; not waiting");
        joinPending_ = true;
        return;
    }
    if (!loopExited_) {
        DLOG_INFO(kLog, "Reactor will wait for event loop to exit");
        condition_.signal();
    }
    joinLoop();
    DLOG_INFO(kLog, "Reactor has stopped");
}

void Reactor::clearEventsQueue() {
    std::deque<std::unique_ptr<const Event>> discarded;
    {
        draxel::ScopedLock lock(mutex_);
        discarded.swap(queue_);
        countEventsEnqueued_ = 0;
    }
    // Destroyed here, outside the lock.
}

void Reactor::runEventLoop() {
    DLOG_INFO(kLog, "Reactor entering event loop in thread " << name_);
    for (;;) {
        std::unique_ptr<const Event> event;
        {
            draxel::ScopedLock lock(mutex_);
            processingEvents_ = true;
            while (queue_.empty() && !stopRequested_) {
                DLOG_INFO(kLog, "Reactor event loop entering wait()");
                condition_.wait(mutex_);
            }
            if (stopRequested_) {
                DLOG_INFO(kLog, "Reactor event loop exiting before dequeue");
                processingEvents_ = false;
                DLOG_INFO(kLog, "Reactor event loop has exited");
                loopExited_ = true;
                return;
            }
            event = std::move(queue_.front());
            queue_.pop_front();
            ++countEventsDequeued_;
        }
        try {
            processEvent(std::move(event));
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Reactor " << name_ << " event handler threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Reactor " << name_ << " event handler threw an unknown exception");
        }
        draxel::ScopedLock lock(mutex_);
        ++countEventsProcessed_;
    }
}

std::uint32_t Reactor::getCountEventsDequeued() const {
    draxel::ScopedLock lock(mutex_);
    return countEventsDequeued_;
}

std::uint32_t Reactor::getCountEventsEnqueued() const {
    draxel::ScopedLock lock(mutex_);
    return countEventsEnqueued_;
}

std::uint32_t Reactor::getCountEventsProcessed() const {
    draxel::ScopedLock lock(mutex_);
    return countEventsProcessed_;
}

bool Reactor::isProcessingEvents() const {
    draxel::ScopedLock lock(mutex_);
    return processingEvents_;
}

std::ostream& operator<<(std::ostream& out, const Reactor::Event& event) { return out << event.toString(); }

std::ostream& operator<<(std::ostream& out, const Reactor& reactor) {
    return out << "countEventsDequeued: " << reactor.getCountEventsDequeued()
               << ", countEventsEnqueued: " << reactor.getCountEventsEnqueued();
}

}  // namespace common
}  // namespace draxel
