#pragma once
// Waits for the background work a test has queued.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "servicesframework/TaskDispatcher.h"

namespace zarviktest {

// Returns once every task queued on `dispatcher` (a four-thread pool) before
// the call has finished: four tasks that hold all four threads at once can
// only all run when every task queued before them has finished.
inline void drainBackground(DraxelUnified::Processing::TaskDispatcher& dispatcher) {
    constexpr int kThreads = 4;
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto running = std::make_shared<int>(0);
    auto finished = std::make_shared<int>(0);
    for (int i = 0; i < kThreads; ++i) {
        dispatcher.enqueue(
            [state, running, finished] {
                std::unique_lock<std::mutex> lock(state->first);
                ++*running;
                state->second.notify_all();
                state->second.wait_for(lock, std::chrono::seconds(10), [&] { return *running >= kThreads; });
                ++*finished;
                state->second.notify_all();
            },
            "test-drain");
    }
    std::unique_lock<std::mutex> lock(state->first);
    state->second.wait_for(lock, std::chrono::seconds(20), [&] { return *finished >= kThreads; });
}

}  // namespace zarviktest
