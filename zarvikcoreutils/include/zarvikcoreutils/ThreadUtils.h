#pragma once
// The calling thread's id and the shared pool for short background jobs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "draxel/ContextKeys.h"

namespace draxel {
class ThreadPool;
}

namespace ZarvikCoreUtils {

class ThreadUtils {
public:
    ThreadUtils() = delete;

    // The shared pool: "ZarvikThreadUtils", 0 to 10 threads, idle threads
    // end after 60 s; one per process context (made on first use, joined by
    // the context's shut-down).
    static constexpr const char* kPoolName = draxel::contextkeys::kSharedPool.name();
    static constexpr unsigned kPoolMinThreads = 0;
    static constexpr unsigned kPoolMaxThreads = 10;
    static constexpr unsigned kPoolIdleSeconds = 60;

    // pthread_self() cut to 32 bits, for printing only (compare whole
    // pthread_t values with pthread_equal).
    static std::uint32_t getCurrentThreadId();

    // Queues `job` as a named normal-priority task on the shared pool and
    // returns at once. An exception thrown by the job is caught and logged.
    static void runInThreadPool(std::function<void()> job, const std::string& name);

private:
    // The current process context's shared pool.
    static std::shared_ptr<draxel::ThreadPool> m_pThreadPool();
};

}  // namespace ZarvikCoreUtils
