/*
 * Forwards work to one draxel thread pool that carries the dispatcher's name. Tasks and plain
 * functions each come in a normal, an urgent and a blocking form, which differ only in the two
 * flags given to the pool.
 */
#include "servicesframework/TaskDispatcher.h"

#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {
namespace Processing {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("TaskDispatcher");
}

// A negative idle time is raised to 0 before the cast to unsigned; otherwise -1 would become
// 4294967295 seconds.
TaskDispatcher::TaskDispatcher(const std::string& name, unsigned threads, long idleSeconds)
    : pool_(std::make_shared<draxel::ThreadPool>(threads, threads, name,
                                                 static_cast<unsigned>(idleSeconds < 0 ? 0 : idleSeconds))),
      name_(name) {}

TaskDispatcher::~TaskDispatcher() = default;

void TaskDispatcher::enqueue(std::shared_ptr<draxel::Task> task) {
    // The name must be read before the move below, which leaves `task` empty. An empty task is
    // logged with an empty name.
    DLOG_DEBUG(kLog, "Enqueue " << (task ? task->name() : std::string()) << " - Queue Size: " << pool_->queueSize());
    pool_->enqueue(std::move(task), false, false);
}

void TaskDispatcher::enqueueUrgent(std::shared_ptr<draxel::Task> task) {
    DLOG_DEBUG(kLog,
               "EnqueueUrgent " << (task ? task->name() : std::string()) << " - Queue Size: " << pool_->queueSize());
    pool_->enqueue(std::move(task), false, true);
}

void TaskDispatcher::enqueueBlock(std::shared_ptr<draxel::Task> task) {
    DLOG_DEBUG(kLog,
               "EnqueueBlock " << (task ? task->name() : std::string()) << " - Queue Size: " << pool_->queueSize());
    pool_->enqueue(std::move(task), true, false);
}

void TaskDispatcher::enqueue(std::function<void()> fn, const std::string& name) {
    pool_->enqueue(draxel::TaskFunction(std::move(fn)), name, false, false);
}

void TaskDispatcher::enqueueUrgent(std::function<void()> fn, const std::string& name) {
    pool_->enqueue(draxel::TaskFunction(std::move(fn)), name, false, true);
}

// Wraps the function in a FunctionTask here, so the blocking form goes through the pool's task
// overload, unlike the two forms above.
void TaskDispatcher::enqueueBlock(std::function<void()> fn, const std::string& name) {
    pool_->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(std::move(fn), name), true, false);
}

std::size_t TaskDispatcher::queueSize() const { return pool_->queueSize(); }

void TaskDispatcher::shutdownAndJoin() { pool_->shutdownAndJoin(); }

}  // namespace Processing
}  // namespace DraxelUnified
