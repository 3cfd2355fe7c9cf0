#pragma once
// Lets a test install or clear the current context's edge state directly.

#include <memory>
#include <utility>

#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/edge/GlobalEdgeStateImpl.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

namespace draxel {
namespace netutils {

// Installs a global edge state as the controller's init() would, for the tests only.
class GlobalEdgeStateControllerTestAccess {
public:
    static void install(std::shared_ptr<edge::GlobalEdgeState> state) {
        GlobalEdgeStateController::installAccess();  // as init() does first
        const auto controller = GlobalEdgeStateController::instance();
        draxel::ScopedLock lock(controller->mutex_);
        controller->initializationEvent_.set();
        controller->globalEdgeState_ = std::move(state);
        controller->initialized_ = true;
    }
    // Installs a built state so that a later init() updates it (its edge
    // domain) instead of building a new one.
    static void installBuilt(std::shared_ptr<edge::GlobalEdgeStateImpl> state) {
        GlobalEdgeStateController::installAccess();  // as init() does first
        const auto controller = GlobalEdgeStateController::instance();
        draxel::ScopedLock lock(controller->mutex_);
        controller->initializationEvent_.set();
        controller->globalEdgeState_ = state;
        controller->globalEdgeStateImpl_ = std::move(state);
        controller->initialized_ = true;
    }
    // Runs `work` as the first steps of an init() would: under the
    // controller's mutex, with the initialisation event signalled.
    template <typename Work>
    static void whileInitializing(Work&& work) {
        GlobalEdgeStateController::installAccess();  // as init() does first
        const auto controller = GlobalEdgeStateController::instance();
        draxel::ScopedLock lock(controller->mutex_);
        controller->initializationEvent_.set();
        work();
    }
    static void clear() {
        const auto controller = GlobalEdgeStateController::instance();
        draxel::ScopedLock lock(controller->mutex_);
        controller->globalEdgeState_.reset();
        controller->initialized_ = false;
    }
    // Undoes installBuilt().
    static void clearBuilt() {
        const auto controller = GlobalEdgeStateController::instance();
        draxel::ScopedLock lock(controller->mutex_);
        controller->globalEdgeState_.reset();
        controller->globalEdgeStateImpl_.reset();
        controller->initialized_ = false;
    }
};

}  // namespace netutils
}  // namespace draxel
