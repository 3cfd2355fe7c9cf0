#pragma once
// The system service's view of the network library's global edge state:
// three connectivity questions, and callbacks told of connectivity changes.
// It observes the network library's edge state exactly while at least one
// callback is registered.

#include <memory>
#include <set>

#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/GlobalEdgeState.h"

namespace DraxelUnified {

class UnifiedFactory;

class GlobalEdgeStateImpl : public UnifiedBusinessObjectImpl,
                            public virtual GlobalEdgeState,
                            public draxel::edge::GlobalEdgeStateObserver,
                            public std::enable_shared_from_this<GlobalEdgeStateImpl> {
public:
    static constexpr const char className[] = "GlobalEdgeStateImpl";

    explicit GlobalEdgeStateImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Any thread.
    ConnectivityRegistrationEnum::ConnectivityRegistration RegisterForConnectivityChange(
        std::shared_ptr<GlobalEdgeStateCallback> callback) override;
    ConnectivityRegistrationEnum::ConnectivityRegistration UnRegisterForConnectivityChange(
        std::shared_ptr<GlobalEdgeStateCallback> callback) override;
    ConnectivityAnswerEnum::ConnectivityAnswer isInternalConnectivityAvailable() override;
    ConnectivityAnswerEnum::ConnectivityAnswer isNoConnectivityAvailable() override;
    ConnectivityAnswerEnum::ConnectivityAnswer isEdgeRequired() override;

    std::shared_ptr<GlobalEdgeStateNotifiers> getGlobalEdgeStateNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<DraxelUnified::GlobalEdgeStateObserver> observer) override;
    void removeObserver(std::weak_ptr<DraxelUnified::GlobalEdgeStateObserver> observer) override;

    // Network library's notification thread: one call to every callback,
    // made on this thread while the listener lock is held.
    void onGlobalEdgeStateConnectivityChanges() override;
    void onGlobalEdgeConfigAvailable() override {}

    std::size_t callbackCount();

private:
    using Callbacks = std::set<std::shared_ptr<GlobalEdgeStateCallback>>;

    draxel::Mutex _globalEdgeStateListenersMutex;
    Callbacks _globalEdgeStateListeners GUARDED_BY(_globalEdgeStateListenersMutex);
};

}  // namespace DraxelUnified
