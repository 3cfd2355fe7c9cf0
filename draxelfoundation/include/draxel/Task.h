#pragma once
// The unit of work that every queue of the library carries.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "draxel/Event.h"

namespace draxel {

class Task {
public:
    using Clock = std::chrono::steady_clock;

    Task() = default;
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual void execute() = 0;
    // Default: the demangled name of the task's dynamic type. The services
    // dispatcher asks for it lazily, possibly on another thread while the task
    // runs, so a name must not depend on what execute() changes.
    virtual std::string name() const;

    // Called by a queue that drops the task without running it (a clear or a
    // shut-down). The default does nothing; a blocking wrapper releases its poster.
    virtual void onDiscarded() {}

    // Stamped by a queue when it accepts the task; the epoch until then.
    Clock::time_point queuedTime() const { return queuedTime_; }
    void setQueuedTime(Clock::time_point t) { queuedTime_ = t; }

private:
    Clock::time_point queuedTime_{};
};

// Wraps a task for a poster that waits until it has run. The event is set on
// every way out of execute() and when a queue discards the wrapper, so the
// poster is never left waiting.
class BlockingTask : public Task {
public:
    explicit BlockingTask(std::shared_ptr<Task> task);

    void execute() override;
    std::string name() const override;
    void onDiscarded() override;

    // Blocks until the wrapped task has run (or the wrapper was discarded).
    void wait();
    bool wasExecuted() const { return executed_; }
    const std::shared_ptr<Task>& wrapped() const { return task_; }

private:
    Event event_;
    std::shared_ptr<Task> task_;
    bool executed_ = false;  // written before the event is set, read after the wait
};

}  // namespace draxel

namespace ZarvikCoreUtils {

// A function object with a name.
class FunctionTask : public draxel::Task {
public:
    FunctionTask(std::function<void()> fn, std::string name) : fn_(std::move(fn)), name_(std::move(name)) {}
    FunctionTask(std::function<void()> fn, std::string name, std::shared_ptr<void> keepAlive)
        : fn_(std::move(fn)), name_(std::move(name)), extras_(std::make_unique<Extras>()) {
        extras_->keepAlive = std::move(keepAlive);
    }
    // `discarded` runs instead of `fn` when a queue drops the task unrun, on
    // the thread that drops it: for work whose poster or caller waits for an
    // answer either way.
    FunctionTask(std::function<void()> fn, std::string name, std::function<void()> discarded)
        : fn_(std::move(fn)), name_(std::move(name)), extras_(std::make_unique<Extras>()) {
        extras_->discarded = std::move(discarded);
    }

    // Throws std::bad_function_call for an empty function.
    void execute() override { fn_(); }
    std::string name() const override { return name_; }
    void onDiscarded() override {
        if (extras_ && extras_->discarded) {
            extras_->discarded();
        }
    }

private:
    // What the rarer constructors add, in a block of its own: the usual task
    // stays small enough (with make_shared's counts, under 128 bytes) for the
    // allocator's cheapest recycling when one thread makes tasks and
    // another releases them.
    struct Extras {
        std::shared_ptr<void> keepAlive;
        std::function<void()> discarded;
    };
    std::function<void()> fn_;
    std::string name_;
    std::unique_ptr<Extras> extras_;
};

}  // namespace ZarvikCoreUtils

namespace DraxelUnified {

// A member function of a shared object bound to one argument.
template <typename A, typename C>
class FunctorTask : public draxel::Task {
public:
    using Method = void (C::*)(A);

    FunctorTask(std::shared_ptr<C> object, Method method, std::decay_t<A> argument, std::string name)
        : object_(std::move(object)), method_(method), argument_(std::move(argument)), name_(std::move(name)) {}

    void execute() override {
        std::decay_t<A> copy = argument_;
        ((*object_).*method_)(std::move(copy));
    }
    std::string name() const override { return name_; }

private:
    std::shared_ptr<C> object_;
    Method method_;
    std::decay_t<A> argument_;
    std::string name_;
};

}  // namespace DraxelUnified
