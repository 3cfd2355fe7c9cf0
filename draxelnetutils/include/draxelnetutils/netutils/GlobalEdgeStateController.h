#pragma once
// Owner of the one global edge state of the process.

#include <memory>

#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace draxel {
namespace netutils {

class GlobalEdgeStateController {
public:
    // The initialised flag, read under the controller's mutex.
    static bool isInitialized();
    // The global edge state, waiting up to 1000 ms for an initialisation in
    // progress; throws std::logic_error when there is none. Callers that may
    // run early ask isInitialized() first.
    static std::shared_ptr<edge::GlobalEdgeState> getGlobalEdgeState();

    ~GlobalEdgeStateController();
    GlobalEdgeStateController(const GlobalEdgeStateController&) = delete;
    GlobalEdgeStateController& operator=(const GlobalEdgeStateController&) = delete;

private:
    friend class GlobalEdgeStateControllerTestAccess;

    GlobalEdgeStateController();
    static draxel::Event& initializationEvent();

    draxel::Mutex mutex_;
    bool initialized_ = false;
    std::shared_ptr<edge::GlobalEdgeState> globalEdgeState_;

    // Kept until the process ends: pool threads read it while the process exits.
    static GlobalEdgeStateController& instance_;
};

}  // namespace netutils
}  // namespace draxel
