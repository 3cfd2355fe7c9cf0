/*
 * Registers a network sensing observer with the edge detection controller, and keeps trying on a
 * timer while the global edge state is not yet initialized. doRegistration makes the attempt; when
 * the edge state is not ready it arms the timer, and onTimer calls doRegistration again, which may
 * arm it once more. The controller is looked up on first use and then kept, guarded by mutex_. The
 * observer is held weakly between attempts, so waiting for a retry does not keep it alive.
 */
#include "draxelnetutils/edge/NetworkSensingEventRegistrator.h"

#include <exception>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/edge/GlobalEdgeStateAccess.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

using Registrator = NetworkSensingEventRegistrator;

std::shared_ptr<Registrator> Registrator::build(std::weak_ptr<NetworkSensingObserver> observer) {
    if (observer.expired()) return nullptr;
    return std::make_shared<Registrator>(std::move(observer), std::make_shared<common::BackgroundTimer>(), nullptr);
}

std::shared_ptr<Registrator> Registrator::buildForTesting(
    std::weak_ptr<NetworkSensingObserver> observer, std::shared_ptr<common::BackgroundTimer> timer,
    std::shared_ptr<EdgeDetectionController> detectionController) {
    return std::make_shared<Registrator>(std::move(observer), std::move(timer), std::move(detectionController));
}

Registrator::NetworkSensingEventRegistrator(std::weak_ptr<NetworkSensingObserver> observer,
                                            std::shared_ptr<common::BackgroundTimer> timer,
                                            std::shared_ptr<EdgeDetectionController> detectionController)
    : observer_(std::move(observer)), timer_(std::move(timer)), detectionController_(std::move(detectionController)) {}

bool Registrator::doRegistration(std::shared_ptr<NetworkSensingObserver> observer) {
    if (!GlobalEdgeStateAccess::isInitialized()) {
        DLOG_WARNING(kLog, "Start failed: Edge not initialized, retrying after 5 seconds");
        if (timer_) {
            // shared_from_this needs this object to be owned by a shared_ptr, which both build
            // functions ensure. The timer receives a weak pointer made from it.
            timer_->setTimer(std::weak_ptr<common::BackgroundTimerCallback>(shared_from_this()),
                             kRetryIntervalInSeconds);
        }
        return false;
    }
    std::shared_ptr<EdgeDetectionController> controller;
    {
        draxel::ScopedLock lock(mutex_);
        if (!detectionController_) {
            const std::shared_ptr<GlobalEdgeState> state = GlobalEdgeStateAccess::get();
            detectionController_ = state ? state->getEdgeDetectionController() : nullptr;
        }
        // Copied out so that the call into the controller below runs without mutex_ held.
        controller = detectionController_;
    }
    if (!controller) {
        DLOG_WARNING(kLog,
                     "Start failed: unable to get a pointer to the EdgeDetectionController. Unexpected condition");
        // No timer is armed here: a missing controller ends the attempts, unlike an uninitialized
        // edge state.
        return false;
    }
    controller->registerNetworkSensingObserver(std::move(observer));
    return true;
}

void Registrator::onTimer() {
    // The strong pointer keeps the observer alive until the registration is done.
    std::shared_ptr<NetworkSensingObserver> observer = observer_.lock();
    if (!observer) {
        DLOG_WARNING(kLog, "onTimer failed: the observer pointer is expired");
        return;
    }
    try {
        doRegistration(std::move(observer));
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Registering the network sensing observer failed: " << e.what());
    }
}

}  // namespace edge
}  // namespace draxel
