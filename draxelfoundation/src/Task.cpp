/*
 * Names tasks by their demangled dynamic type, and wraps a task so that its poster can block until
 * it has run or been discarded.
 */
#include "draxel/Task.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace draxel {

std::string Task::name() const {
    const char* raw = typeid(*this).name();
    if (*raw == '*') {
        ++raw;
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) {
        return demangled.get();
    }
    return raw;
}

BlockingTask::BlockingTask(std::shared_ptr<Task> task) : event_(true), task_(std::move(task)) {}

void BlockingTask::execute() {
    // Signals on normal return and on a throw alike, so a failing task cannot leave the poster
    // waiting.
    struct Release {
        BlockingTask& self;
        ~Release() { self.event_.set(); }
    } release{*this};
    task_->execute();
    // Reached only if the task did not throw, and set before the poster is released.
    executed_ = true;
}

std::string BlockingTask::name() const { return "BT-" + task_->name(); }

void BlockingTask::onDiscarded() {
    // The poster is released even when the wrapped task's own hook throws.
    struct Release {
        BlockingTask& self;
        ~Release() { self.event_.set(); }
    } release{*this};
    task_->onDiscarded();
}

void BlockingTask::wait() { event_.wait(); }

}  // namespace draxel
