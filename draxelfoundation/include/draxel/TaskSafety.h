#pragma once
// Safe posted callbacks: a task that carries a back-pointer to its poster is
// skipped once the poster is gone, instead of each poster hand-writing
// weak_from_this()/bad_weak_ptr checks.
//
// Two forms, by where the task runs:
//
// - Same thread as the owner's destruction (the usual case: an object living
//   on the services dispatcher posts to the dispatcher). The owner holds a
//   ScopedTaskSafety member and posts safeTask(safety_.flag(), fn); once the
//   member is destroyed (or reset()), such tasks do nothing. The check is not
//   a lock: it is only sound when the task and the owner's destruction run on
//   one thread.
//
//       class Poller {
//           void later() { dispatcher.enqueue(draxel::safeTask(safety_.flag(), [this] { poll(); }), "Poller::poll"); }
//           draxel::ScopedTaskSafety safety_;  // last member: destroyed first
//       };
//
// - Any thread (a pool task calling back into a shared object). Post
//   safeTask(weak_ptr<Owner>, fn(Owner&)): the task pins the owner for the
//   length of the call and is skipped if the owner has already gone.

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace draxel {

// Shared between an owner and the tasks it posted.
class TaskSafetyFlag {
public:
    bool alive() const { return alive_.load(std::memory_order_acquire); }
    void setDead() { alive_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> alive_{true};
};

// Owned by the poster; marks its flag dead when destroyed. Not copyable.
class ScopedTaskSafety {
public:
    ScopedTaskSafety() : flag_(std::make_shared<TaskSafetyFlag>()) {}
    ~ScopedTaskSafety() { flag_->setDead(); }
    ScopedTaskSafety(const ScopedTaskSafety&) = delete;
    ScopedTaskSafety& operator=(const ScopedTaskSafety&) = delete;

    // The flag to give to safeTask().
    std::shared_ptr<TaskSafetyFlag> flag() const { return flag_; }
    // Drops every task posted so far; later posts get a fresh flag.
    void reset() {
        flag_->setDead();
        flag_ = std::make_shared<TaskSafetyFlag>();
    }

private:
    std::shared_ptr<TaskSafetyFlag> flag_;
};

// A callable that runs `fn()` only while `flag` is alive (same-thread form).
template <class Fn>
auto safeTask(std::shared_ptr<TaskSafetyFlag> flag, Fn&& fn) {
    return [flag = std::move(flag), fn = std::forward<Fn>(fn)]() mutable {
        if (flag && flag->alive()) fn();
    };
}

// A callable that runs `fn(owner)` with the owner pinned, or nothing when the
// owner is gone (any-thread form).
template <class Owner, class Fn>
auto safeTask(std::weak_ptr<Owner> owner, Fn&& fn) {
    return [owner = std::move(owner), fn = std::forward<Fn>(fn)]() mutable {
        if (const auto pinned = owner.lock()) fn(*pinned);
    };
}

}  // namespace draxel
