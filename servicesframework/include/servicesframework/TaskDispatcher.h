#pragma once
// A named dispatcher for blocking background work over a fixed-size thread
// pool: normal, urgent (served first) and blocking posts. Tasks never run on
// the services dispatcher; work that touches business objects posts itself
// back there.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "draxel/Task.h"

namespace draxel {
class ThreadPool;
}

namespace DraxelUnified {
namespace Processing {

class TaskDispatcher {
public:
    // `threads` threads named `name` start at once and stay.
    TaskDispatcher(const std::string& name, unsigned threads, long idleSeconds);
    ~TaskDispatcher();
    TaskDispatcher(const TaskDispatcher&) = delete;
    TaskDispatcher& operator=(const TaskDispatcher&) = delete;

    void enqueue(std::shared_ptr<draxel::Task> task);
    void enqueueUrgent(std::shared_ptr<draxel::Task> task);
    // Returns after the task has run. Never call it from a thread of this
    // dispatcher when all its threads may be busy: it would wait for ever.
    void enqueueBlock(std::shared_ptr<draxel::Task> task);

    void enqueue(std::function<void()> fn, const std::string& name);
    void enqueueUrgent(std::function<void()> fn, const std::string& name);
    void enqueueBlock(std::function<void()> fn, const std::string& name);

    std::size_t queueSize() const;
    // Drops the queued tasks, refuses new ones and waits until every thread
    // has ended. Not from a thread of this dispatcher. Any other thread.
    void shutdownAndJoin();
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<draxel::ThreadPool> pool_;
    std::string name_;
};

}  // namespace Processing
}  // namespace DraxelUnified
