#pragma once
// Lets a test install or clear the process-wide edge state directly.

#include <memory>
#include <utility>

#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

namespace draxel {
namespace netutils {

// Installs a global edge state as the controller's init() would, for the tests only.
class GlobalEdgeStateControllerTestAccess {
public:
    static void install(std::shared_ptr<edge::GlobalEdgeState> state) {
        draxel::ScopedLock lock(GlobalEdgeStateController::instance_.mutex_);
        GlobalEdgeStateController::initializationEvent().set();
        GlobalEdgeStateController::instance_.globalEdgeState_ = std::move(state);
        GlobalEdgeStateController::instance_.initialized_ = true;
    }
    // Runs `work` as the first steps of an init() would: under the
    // controller's mutex, with the initialisation event signalled.
    template <typename Work>
    static void whileInitializing(Work&& work) {
        draxel::ScopedLock lock(GlobalEdgeStateController::instance_.mutex_);
        GlobalEdgeStateController::initializationEvent().set();
        work();
    }
    static void clear() {
        draxel::ScopedLock lock(GlobalEdgeStateController::instance_.mutex_);
        GlobalEdgeStateController::instance_.globalEdgeState_.reset();
        GlobalEdgeStateController::instance_.initialized_ = false;
    }
};

}  // namespace netutils
}  // namespace draxel
