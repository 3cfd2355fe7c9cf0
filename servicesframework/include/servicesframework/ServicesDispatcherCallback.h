#pragma once

namespace DraxelUnified {

// Host hook: when installed, the dispatcher calls it after every enqueue, on
// the enqueuing thread and with no dispatcher lock held, instead of setting
// its wake-up event. It must not block.
class ServicesDispatcherCallback {
public:
    virtual ~ServicesDispatcherCallback() = default;
    virtual void onTaskEnqueued() = 0;
};

}  // namespace DraxelUnified
