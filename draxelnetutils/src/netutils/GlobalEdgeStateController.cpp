#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

#include <stdexcept>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

// Never destroyed: a detached pool thread may still ask for it at exit.
GlobalEdgeStateController& GlobalEdgeStateController::instance_ = *new GlobalEdgeStateController();

GlobalEdgeStateController::GlobalEdgeStateController() = default;

GlobalEdgeStateController::~GlobalEdgeStateController() = default;

draxel::Event& GlobalEdgeStateController::initializationEvent() {
    // Manual reset: once an initialisation has begun it stays signalled.
    static draxel::Event* event = new draxel::Event(false);  // used until the process ends
    return *event;
}

bool GlobalEdgeStateController::isInitialized() {
    draxel::ScopedLock lock(instance_.mutex_);
    return instance_.initialized_;
}

std::shared_ptr<edge::GlobalEdgeState> GlobalEdgeStateController::getGlobalEdgeState() {
    {
        draxel::ScopedLock lock(instance_.mutex_);
        if (instance_.initialized_ && instance_.globalEdgeState_) {
            return instance_.globalEdgeState_;
        }
    }
    // An init() that has begun signals at once; the lock below then waits
    // until it has finished.
    initializationEvent().timedWait(1000);
    {
        draxel::ScopedLock lock(instance_.mutex_);
        if (instance_.initialized_ && instance_.globalEdgeState_) {
            return instance_.globalEdgeState_;
        }
    }
    DLOG_ERROR(kLog, "GlobalEdgeStateController not initialized");
    draxellogger::flush();
    throw std::logic_error(
        "Unable to access GlobalEdgeState instance. GlobalEdgeStateController not initialized. "
        "Call init method before");
}

}  // namespace netutils
}  // namespace draxel
