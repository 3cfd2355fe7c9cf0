#include "draxel/Timer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

#include "draxel/Event.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-timer");

namespace {

// Process-wide state of the timer family. Never destroyed: expiry threads of
// the C library may still look a timer up while the process exits.
struct Registry {
    Mutex mapMutex;
    std::map<int, Timer*> timers GUARDED_BY(mapMutex);
    int nextId GUARDED_BY(mapMutex) = 1;

    Mutex countMutex;
    int liveTimers GUARDED_BY(countMutex) = 0;
};

Registry& registry() {
    static draxel::Immortal<Registry> instance;
    return *instance;
}

Mutex& slotMutex() {
    static draxel::Immortal<Mutex> instance;
    return *instance;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot run in the threads the C library starts for timer
// notification (it crashes there). In such builds expiries are sent as a
// real-time signal to one thread of ours, which starts one thread per expiry
// as the C library would; the timer logic above it is the same.
constexpr bool kRelayExpiries = true;

pid_t gRelayThread = 0;

int relaySignal() { return SIGRTMIN + 4; }

void* relayExpiryThread(void* arg) {
    Timer::callback(static_cast<int>(reinterpret_cast<std::intptr_t>(arg)));
    return nullptr;
}

void* relayLoop(void* arg) {
    auto* ready = static_cast<Event*>(arg);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, relaySignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    gRelayThread = static_cast<pid_t>(syscall(SYS_gettid));
    ready->set();
    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&set, &info) < 0) {
            continue;
        }
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread{};
        pthread_create(&thread, &attributes, &relayExpiryThread,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(info.si_value.sival_int)));
        pthread_attr_destroy(&attributes);
    }
}

pid_t relayThread() {
    static const pid_t tid = [] {
        static draxel::Immortal<Event> ready(false);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread{};
        pthread_create(&thread, &attributes, &relayLoop, ready.get());
        pthread_attr_destroy(&attributes);
        ready->wait();
        return gRelayThread;
    }();
    return tid;
}

void routeToRelay(sigevent& event) {
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = relaySignal();
    event._sigev_un._tid = relayThread();
}
#else
constexpr bool kRelayExpiries = false;
void routeToRelay(sigevent&) {}
#endif

}  // namespace

struct Timer::State {
    Mutex mutex;
    Condition condition;
    int references GUARDED_BY(mutex) = 0;
    bool killing GUARDED_BY(mutex) = false;
    pthread_t callbackThread GUARDED_BY(mutex){};  // valid while references > 0

    void release() {
        ScopedLock guard(mutex);
        if (--references == 0) {
            condition.broadcast();
        }
    }
};

// ---- TimerID ----

int TimerID::scheduleTimer(int id, unsigned ms, bool periodic, ManualTimeSource* simulated) {
    if (simulated != nullptr) {
        const std::chrono::milliseconds every(ms);
        queued_ = simulated->addTimer(every, periodic ? every : std::chrono::milliseconds::zero(),
                                      [id] { Timer::callback(id); });
        simulated_ = simulated;
        created_ = true;
        return 0;
    }
    Registry& reg = registry();
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_value.sival_int = id;
    event.sigev_notify_function = &TimerID::timer_thread_callback;
    if (kRelayExpiries) {
        routeToRelay(event);
    }
    event.sigev_notify_attributes = nullptr;
    // Monotonic: a step of the wall clock neither delays nor hastens an expiry.
    const int rc = timer_create(CLOCK_MONOTONIC, &event, &timer_);
    if (rc != 0) {
        const int error = errno;
        int live = 0;
        {
            ScopedLock guard(reg.countMutex);
            live = reg.liveTimers;
        }
        std::fprintf(stderr, "draxel::TimerID::scheduleTimer: timer_create error. Return Code: %d, errno: %d\n", rc,
                     error);
        std::fprintf(stderr, "Local timer count is %d\n", live);
        return -1;
    }
    created_ = true;
    {
        ScopedLock guard(reg.countMutex);
        ++reg.liveTimers;
    }
    itimerspec value{};
    value.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    value.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (periodic) {
        value.it_interval = value.it_value;
    }
    if (timer_settime(timer_, 0, &value, nullptr) != 0) {
        std::fprintf(stderr, "draxel::TimerID::scheduleTimer: timer_settime error\n");
        stopTimer();  // do not leave an unarmed POSIX timer behind
        return -1;
    }
    return 0;
}

void TimerID::stopTimer() {
    if (created_ && simulated_ != nullptr) {
        // Gone from the queue, or taken by advance() right now: that expiry
        // finds the id out of the timer map and is dropped.
        simulated_->removeTimer(queued_);
        simulated_ = nullptr;
        created_ = false;
        return;
    }
    if (!created_ || timer_delete(timer_) != 0) {
        std::fprintf(stderr, "draxel::TimerID::stopTimer: invalid timer ID\n");
        return;
    }
    created_ = false;
    Registry& reg = registry();
    ScopedLock guard(reg.countMutex);
    --reg.liveTimers;
}

void TimerID::timer_thread_callback(sigval value) { Timer::callback(value.sival_int); }

int TimerID::liveTimerCount() {
    Registry& reg = registry();
    ScopedLock guard(reg.countMutex);
    return reg.liveTimers;
}

// ---- Timer ----

Timer::Timer() : state_(std::make_shared<State>()) {}

Timer::Timer(std::shared_ptr<TimeSource> time) : state_(std::make_shared<State>()), time_(std::move(time)) {}

Timer::~Timer() {
    bool armed = false;
    {
        ScopedLock guard(state_->mutex);
        armed = id_ != -1;
    }
    if (armed) {
        std::printf("Timer::~Timer: Timer %p: missing killTimer() call\n", static_cast<void*>(this));
        std::fflush(stdout);
        std::abort();
    }
}

int Timer::setTimer(unsigned ms, bool periodic) {
    if (ms == 0) {
        std::fprintf(stderr, "Timer::setTimer: %p: invalid period 0 ms\n", static_cast<void*>(this));
        return -1;
    }
    Registry& reg = registry();
    int rc = 0;
    {
        ScopedLock mapGuard(reg.mapMutex);
        const int id = reg.nextId++;
        ScopedLock timerGuard(state_->mutex);
        if (id_ != -1) {
            return -1;
        }
        if (reg.timers.count(id) != 0) {
            timerGuard.unlock();
            mapGuard.unlock();
            std::fprintf(stderr, "Timer::setTimer: Timer %p not set (already set?)\n", static_cast<void*>(this));
            return -1;
        }
        rc = timer_.scheduleTimer(id, ms, periodic, time_ ? time_->simulated() : nullptr);
        if (rc == 0) {
            reg.timers[id] = this;
            id_ = id;
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "Timer::setTimer: Timer %p: scheduleTimer failed (return value %d)\n",
                     static_cast<void*>(this), rc);
    }
    return rc;
}

void Timer::killTimer() {
    Registry& reg = registry();
    {
        ScopedLock mapGuard(reg.mapMutex);
        ScopedLock timerGuard(state_->mutex);
        if (id_ != -1) {
            auto it = reg.timers.find(id_);
            if (it != reg.timers.end() && it->second == this) {
                reg.timers.erase(it);
                timer_.stopTimer();
            }
        }
        state_->killing = true;
    }
    // The id is out of the map, so no new callback can start. Wait for a
    // running one without the map lock (its body may arm or kill timers),
    // unless this is that callback.
    ScopedLock timerGuard(state_->mutex);
    const bool fromOwnCallback = state_->references > 0 && pthread_equal(state_->callbackThread, pthread_self());
    if (!fromOwnCallback) {
        while (state_->references != 0) {
            state_->condition.wait(state_->mutex);
        }
    }
    id_ = -1;
}

bool Timer::reference(int max) {
    ScopedLock guard(state_->mutex);
    if (state_->killing || state_->references >= max) {
        return false;
    }
    ++state_->references;
    state_->callbackThread = pthread_self();
    return true;
}

void Timer::release() { state_->release(); }

bool Timer::isArmed() const {
    ScopedLock guard(state_->mutex);
    return id_ != -1;
}

void Timer::callback(int id) {
    Registry& reg = registry();
    Timer* timer = nullptr;
    std::shared_ptr<State> state;
    bool referenced = false;
    {
        ScopedLock guard(reg.mapMutex);
        auto it = reg.timers.find(id);
        if (it != reg.timers.end()) {
            timer = it->second;
            referenced = timer->reference(1);
            if (referenced) {
                state = timer->state_;
            }
        }
    }
    if (timer == nullptr) {
        std::fprintf(stderr, "Timer::callback: Timer internal ID %d: not found\n", id);
        return;
    }
    if (!referenced) {
        std::fprintf(stderr, "Timer::callback: Timer %p skipped (failed to acquire reference)\n",
                     static_cast<void*>(timer));
        return;
    }
    try {
        timer->onTimer();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Timer " << static_cast<void*>(timer) << ": callback threw an exception: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Timer " << static_cast<void*>(timer) << ": callback threw an unknown exception");
    }
    // The callback may have destroyed its own timer: release through the
    // shared state only.
    state->release();
}

// ---- CallbackTimer ----

CallbackTimer::CallbackTimer(std::function<void()> callback, std::shared_ptr<TimeSource> time)
    : Timer(std::move(time)), callback_(std::move(callback)) {}

CallbackTimer::~CallbackTimer() { killTimer(); }

void CallbackTimer::onTimer() {
    if (callback_) callback_();
}

// ---- TimerHelper ----

TimerHelper::TimerHelper(TimerCallback* callback, unsigned ms, bool periodic, int& result) : callback_(callback) {
    result = setTimer(ms, periodic);
}

TimerHelper::~TimerHelper() { invalidate(); }

void TimerHelper::onTimer() {
    TimerCallback* callback = nullptr;
    {
        ScopedReadRWLock guard(lock_);
        callback = callback_;
    }
    // Called without the lock, so that the callback may invalidate (or
    // replace) this helper; killTimer() waits for it from any other thread.
    if (callback != nullptr) {
        callback->onTimerFired(this);
    }
}

void TimerHelper::invalidate() {
    killTimer();
    ScopedWriteRWLock guard(lock_);
    callback_ = nullptr;
}

int TimerHelper::scheduleTimer(TimerHelper*& slot, TimerCallback* callback, unsigned ms, bool periodic) {
    std::unique_ptr<TimerHelper> old;
    int result = -1;
    {
        ScopedLock guard(slotMutex());
        old.reset(slot);
        slot = new TimerHelper(callback, ms, periodic, result);
    }
    // Invalidated outside the slot mutex: waiting for the old helper's
    // callback there would block any callback that schedules a timer.
    if (old) {
        old->invalidate();
    }
    return result;
}

void TimerHelper::invalidateTimer(TimerHelper*& slot) {
    std::unique_ptr<TimerHelper> old;
    {
        ScopedLock guard(slotMutex());
        old.reset(slot);
        slot = nullptr;
    }
    if (old) {
        old->invalidate();
    }
}

}  // namespace draxel
