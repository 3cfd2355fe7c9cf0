/*
 * Answers edge-mode questions and forwards observer registrations by fetching the process-wide
 * edge state afresh on each call, through one helper that reports a missing state as an empty
 * pointer. Queries and registrations run directly on the caller's thread. Token verification is
 * instead queued on the services dispatcher, and its task looks the state up when it runs, not
 * when it was posted.
 */
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"

#include <stdexcept>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("EdgeStateWrapper-Logger");

// The global edge state, or empty when it does not exist (yet).
std::shared_ptr<draxel::edge::GlobalEdgeState> globalEdgeState() {
    if (!draxel::netutils::GlobalEdgeStateController::isInitialized()) {
        return nullptr;
    }
    // The getter can still throw std::logic_error after the check above has passed; turning that
    // into an empty pointer leaves callers with a single null test.
    try {
        return draxel::netutils::GlobalEdgeStateController::getGlobalEdgeState();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

}  // namespace

EdgeStateWrapper::EdgeStateWrapper(std::shared_ptr<UnifiedFactory> factory) : factory_(std::move(factory)) {}

void EdgeStateWrapper::triggerEdgeTokenVerification() {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_WARNING(kLog, "No services dispatcher: the Edge OAuthToken is not verified");
        return;
    }
    // The wrapper must already be owned by a shared_ptr here, otherwise shared_from_this() has
    // nothing to share.
    auto self = shared_from_this();
    dispatcher->enqueue(
        [self] {
            DLOG_INFO(kLog, "removing and re-fetching the Edge Config to verify the Edge OAuthToken");
            auto state = globalEdgeState();
            if (!state) {
                DLOG_WARNING(kLog, "No global edge state: the Edge OAuthToken is not verified");
                return;
            }
            // The removal has to come first, since a configuration that is still cached could
            // satisfy the request without the token being used.
            state->removeEdgeConfig();
            (void)state->getEdgeConfiguration(true);
        },
        "EdgeStateWrapper::triggerEdgeTokenVerificationTask");
}

void EdgeStateWrapper::registerForConnectivityChanges(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver> observer) {
    auto state = globalEdgeState();
    if (!state) {
        DLOG_WARNING(kLog, "Didn't register for connectivity changes because the global edge state does not exist");
        return;
    }
    state->registerForConnectivityChanges(std::move(observer));
}

void EdgeStateWrapper::registerForNetworkSensing(std::shared_ptr<draxel::edge::NetworkSensingObserver> observer) {
    auto state = globalEdgeState();
    auto controller = state ? state->getEdgeDetectionController() : nullptr;
    // A missing global edge state ends here as well, because the controller is then left null.
    if (!controller) {
        DLOG_WARNING(kLog, "Didn't register for Network Sensing because getEdgeDetectionController() returned NULL");
        return;
    }
    controller->registerNetworkSensingObserver(std::move(observer));
}

void EdgeStateWrapper::unregisterForNetworkSensing(std::shared_ptr<draxel::edge::NetworkSensingObserver> observer) {
    auto state = globalEdgeState();
    auto controller = state ? state->getEdgeDetectionController() : nullptr;
    if (!controller) {
        DLOG_WARNING(kLog, "Didn't unregister for Network Sensing because getEdgeDetectionController() returned NULL");
        return;
    }
    controller->unregisterNetworkSensingObserver(std::move(observer));
}

bool EdgeStateWrapper::isEdgeInitialized() {
    auto state = globalEdgeState();
    // Internal connectivity wins: with both edge and internal connectivity available the answer is
    // false.
    return state && state->isEdgeConnectivityAvailable() && !state->isInternalConnectivityAvailable();
}

bool EdgeStateWrapper::isEdgeConfigAvailable() {
    auto state = globalEdgeState();
    return state && state->isEdgeConfigAvailable();
}

}  // namespace DraxelUnified
