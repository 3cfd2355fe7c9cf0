#include "zarvikcoreutils/ThreadUtils.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <utility>

#include "draxel/ProcessContext.h"
#include "draxel/Task.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"

namespace ZarvikCoreUtils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvikcoreutils.threadutils");

std::shared_ptr<draxel::ThreadPool> ThreadUtils::m_pThreadPool() {
    return draxel::contextPool(draxel::contextkeys::kSharedPool, kPoolMinThreads, kPoolMaxThreads, kPoolIdleSeconds);
}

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
    m_pThreadPool()->enqueue(std::move(task), false, false);
}

}  // namespace ZarvikCoreUtils
