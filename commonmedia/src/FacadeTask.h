#pragma once
// A posted step of the media facade: runs on the client's media task thread
// only while the facade exists; nothing escapes it.

#include <exception>
#include <functional>
#include <memory>

#include "commonmedia/CommonMedia.h"
#include "draxel/TaskSafety.h"
#include "os/shared/CMLog.h"

class FacadeTask : public ICommonMedia::Task {
public:
    FacadeTask(std::weak_ptr<CommonMedia> media, std::function<void(CommonMedia&)> step)
        : run_(draxel::safeTask(std::move(media), std::move(step))) {}
    void execute() override {
        try {
            run_();
        } catch (const std::exception& e) {
            CM_TRACE("Alert! a media task failed: %s", e.what());
        } catch (...) {
            CM_TRACE("Alert! a media task failed");
        }
    }

private:
    std::function<void()> run_;
};

// The queue is taken from its weak reference each time; when it is gone the
// task is not made. `make(weak facade)` makes the task.
template <class Fn>
void CommonMedia::postTask(Fn&& make) {
    auto queue = taskQueue.lock();
    if (!queue) {
        return;
    }
    queue->addTask(make(weak_from_this()));
}
