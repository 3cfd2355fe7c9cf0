#pragma once
// Safe posted callbacks: a task that carries a back-pointer to its poster is
// skipped once the poster is gone, instead of each poster hand-writing
// weak_from_this()/bad_weak_ptr checks. This header is the one place that
// forms such weak references (the house rule "weak-task" holds the rest of
// the library code to it).
//
// Two forms, by where the task runs:
//
// - Same thread as the owner's destruction (the usual case: an object living
//   on the services dispatcher posts to the dispatcher). The owner holds a
//   ScopedTaskSafety member and posts safeTask(safety_.flag(), fn); once the
//   member is destroyed (or reset()), such tasks do nothing. The check is not
//   a lock: it is only sound when the task and the owner's destruction run on
//   one thread. Debug and sanitizer builds check that: a flag is bound to the
//   first thread that runs one of its tasks or marks it dead, and any later
//   use on another thread aborts with a message naming the mistake.
//
//       class Poller {
//           void later() { dispatcher.enqueue(draxel::safeTask(safety_.flag(), [this] { poll(); }), "Poller::poll"); }
//           draxel::ScopedTaskSafety safety_;  // last member: destroyed first
//       };
//
// - Any thread (a pool task calling back into a shared object). Post
//   safeTask(this, fn(Owner&)) from an object made by std::make_shared (it
//   derives from std::enable_shared_from_this), or safeTask(weak_ptr<Owner>,
//   fn(Owner&)) for another object: the task pins the owner for the length
//   of the call and is skipped if the owner has already gone.
//
// Every form forwards the arguments it is called with to `fn` (after the
// owner in the any-thread form), so a callback that a notifier or a client
// calls with a result is made the same way:
//
//       client.fetch(draxel::safeTask(this, [](Engine& e, const Answer& a) { e.answered(a); }));

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAXEL_TASK_SAFETY_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRAXEL_TASK_SAFETY_CHECKS 1
#endif
#endif
#ifndef DRAXEL_TASK_SAFETY_CHECKS
#define DRAXEL_TASK_SAFETY_CHECKS 0
#endif

namespace draxel {

// Shared between an owner and the tasks it posted. alive() is read by the
// tasks, setDead() called by the owner; both on one thread (checked in debug
// and sanitizer builds, see above).
class TaskSafetyFlag {
public:
    bool alive() const {
        checkThread("a task checked it");
        return alive_.load(std::memory_order_acquire);
    }
    void setDead() {
        checkThread("its owner was destroyed or reset");
        alive_.store(false, std::memory_order_release);
    }

private:
#if DRAXEL_TASK_SAFETY_CHECKS
    // Binds the flag to the calling thread on its first use; aborts when a
    // later use comes from another thread.
    void checkThread(const char* what) const {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (bound_.compare_exchange_strong(expected, self, std::memory_order_acq_rel) || expected == self) {
            return;
        }
        std::fprintf(stderr,
                     "draxel::TaskSafetyFlag: %s on a thread other than the one its tasks run on; "
                     "a same-thread safety flag must be checked and marked dead on one thread "
                     "(use the pinned form, safeTask(owner, fn), across threads)\n",
                     what);
        std::fflush(stderr);
        std::abort();
    }
    mutable std::atomic<std::thread::id> bound_{};
#else
    void checkThread(const char*) const {}
#endif
    std::atomic<bool> alive_{true};
};

// Owned by the poster; marks its flag dead when destroyed. Not copyable.
class ScopedTaskSafety {
public:
    ScopedTaskSafety() : flag_(std::make_shared<TaskSafetyFlag>()) {}
    ~ScopedTaskSafety() { flag_->setDead(); }
    ScopedTaskSafety(const ScopedTaskSafety&) = delete;
    ScopedTaskSafety& operator=(const ScopedTaskSafety&) = delete;

    // The flag to give to safeTask(). Any thread (posting is not a use).
    std::shared_ptr<TaskSafetyFlag> flag() const { return flag_; }
    // Drops every task posted so far; later posts get a fresh flag.
    void reset() {
        flag_->setDead();
        flag_ = std::make_shared<TaskSafetyFlag>();
    }

private:
    std::shared_ptr<TaskSafetyFlag> flag_;
};

// A callable that runs `fn(args...)` only while `flag` is alive (same-thread
// form).
template <class Fn>
auto safeTask(std::shared_ptr<TaskSafetyFlag> flag, Fn&& fn) {
    return [flag = std::move(flag), fn = std::forward<Fn>(fn)](auto&&... args) mutable {
        if (flag && flag->alive()) fn(std::forward<decltype(args)>(args)...);
    };
}

// A callable that runs `fn(owner, args...)` with the owner pinned, or nothing
// when the owner is gone (any-thread form).
template <class Owner, class Fn>
auto safeTask(std::weak_ptr<Owner> owner, Fn&& fn) {
    return [owner = std::move(owner), fn = std::forward<Fn>(fn)](auto&&... args) mutable {
        if (const auto pinned = owner.lock()) fn(*pinned, std::forward<decltype(args)>(args)...);
    };
}

// The same for the object itself, made by std::make_shared: `self` is the
// poster's `this`. `fn` is called with the most derived type the caller
// names, also when enable_shared_from_this sits on a base class.
template <class Owner, class Fn,
          typename = std::enable_if_t<std::is_class<Owner>::value &&
                                      !std::is_same<std::remove_cv_t<Owner>, TaskSafetyFlag>::value>>
auto safeTask(Owner* self, Fn&& fn) {
    auto weak = self->weak_from_this();
    using Base = typename decltype(weak)::element_type;
    return [owner = std::move(weak), fn = std::forward<Fn>(fn)](auto&&... args) mutable {
        if (const std::shared_ptr<Base> pinned = owner.lock()) {
            fn(static_cast<Owner&>(*pinned), std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace draxel
