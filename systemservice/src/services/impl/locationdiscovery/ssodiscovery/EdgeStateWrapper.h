#pragma once
// A thin facade over the global edge state for single sign-on: whether edge
// mode is active and edge configuration is cached, observer registrations,
// and the re-fetch of the edge configuration that verifies the edge OAuth
// token. It keeps no state besides the factory; every call looks the global
// edge state up again. Before the global edge state exists (or after a
// testing reset) the answers are "not in edge mode" and "no configuration",
// and registrations are logged and dropped.
//
// Threads: every member may be called on any thread. The token verification
// runs later on the services dispatcher.

#include <memory>

#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace DraxelUnified {

class UnifiedFactory;

class EdgeStateWrapper : public std::enable_shared_from_this<EdgeStateWrapper> {
public:
    explicit EdgeStateWrapper(std::shared_ptr<UnifiedFactory> factory);
    virtual ~EdgeStateWrapper() = default;
    EdgeStateWrapper(const EdgeStateWrapper&) = delete;
    EdgeStateWrapper& operator=(const EdgeStateWrapper&) = delete;

    // Posts (without waiting) a task to the services dispatcher that keeps
    // this wrapper alive, removes the cached edge configuration and fetches
    // it again. Logged and dropped without a dispatcher.
    virtual void triggerEdgeTokenVerification();
    virtual void registerForConnectivityChanges(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver> observer);
    // Forwarded to the global edge state's edge detection controller; a
    // warning without one.
    virtual void registerForNetworkSensing(std::shared_ptr<draxel::edge::NetworkSensingObserver> observer);
    virtual void unregisterForNetworkSensing(std::shared_ptr<draxel::edge::NetworkSensingObserver> observer);
    // True when the global edge state exists, edge connectivity is available
    // and internal connectivity is not.
    [[nodiscard]] virtual bool isEdgeInitialized();
    [[nodiscard]] virtual bool isEdgeConfigAvailable();

private:
    std::shared_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
