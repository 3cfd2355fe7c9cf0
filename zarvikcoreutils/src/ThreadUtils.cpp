#include "zarvikcoreutils/ThreadUtils.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <utility>

#include "draxel/Task.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"

namespace ZarvikCoreUtils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvikcoreutils.threadutils");

draxel::ThreadPool& ThreadUtils::m_pThreadPool() {
    // Never destroyed: jobs may still be queued or running while the process
    // exits, and detached pool threads must not outlive their pool object.
    static draxel::ThreadPool* const pool =
        new draxel::ThreadPool(kPoolMinThreads, kPoolMaxThreads, kPoolName, kPoolIdleSeconds);
    return *pool;
}

// The shared pool exists from library load on.
const bool ThreadUtils::s_poolCreated = (ThreadUtils::m_pThreadPool(), true);

std::uint32_t ThreadUtils::getCurrentThreadId() { return static_cast<std::uint32_t>(pthread_self()); }

void ThreadUtils::runInThreadPool(std::function<void()> job, const std::string& name) {
    auto body = [job = std::move(job), name]() {
        try {
            if (job) job();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Job " << name << " failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Job " << name << " failed with an unknown exception");
        }
    };
    auto task = std::make_shared<FunctionTask>(std::move(body), name);
    m_pThreadPool().enqueue(std::move(task), false, false);
}

}  // namespace ZarvikCoreUtils
