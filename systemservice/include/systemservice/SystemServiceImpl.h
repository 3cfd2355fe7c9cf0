#pragma once
// The one system service of a factory. It builds its parts once, at
// construction, and keeps each for its whole life. The part getters may be
// called on any thread (the parts are fixed at construction); the parts
// themselves say where they may be used.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedServiceImpl.h"
#include "systemservice/SystemService.h"

namespace DraxelUnified {

class AccessGuard;
class AuthenticationHandler;
class AuthenticationHandlerImpl;
class FeatureSets;
class FeatureSetsImpl;
class StartupHandler;
class StartupHandlerImpl;
class HealthManager;
class ProductInformation;
class ServiceEventManager;
class StringManager;
class SystemServiceMulticastObserver;
class UnifiedFactory;
class UserProfileManager;

class SystemServiceImpl : public UnifiedServiceImpl,
                          public virtual SystemService,
                          public std::enable_shared_from_this<SystemServiceImpl> {
public:
    static constexpr unsigned int kTypeId = 1000;

    // Dispatcher thread.
    explicit SystemServiceImpl(std::shared_ptr<UnifiedFactory> factory);
    ~SystemServiceImpl() override;

    using UnifiedServiceImpl::addObserver;
    using UnifiedServiceImpl::removeObserver;
    std::string getClassName() const override { return "SystemServiceImpl"; }

    void VerifyCredentials(unsigned int authenticatorId, bool verified) override;
    std::shared_ptr<LifeCycle> getLifeCycle() override;
    void AddServiceEvent(unsigned int code, unsigned int serviceId,
                         ServiceEventSeverityEnum::ServiceEventSeverity severity) override;

    std::shared_ptr<ServiceEventManager> getEventManager() const { return eventManager_; }
    // Dispatcher-thread check shared by the service's managers.
    std::shared_ptr<AccessGuard> getAccessGuard() const { return accessGuard_; }
    // Notifies this service's observers on behalf of its parts.
    std::shared_ptr<SystemServiceMulticastObserver> getMulticastObserver() const { return multicastObserver_; }
    std::shared_ptr<HealthManager> getHealthManager() const { return healthManager_; }
    std::shared_ptr<StringManager> getStringManager() const { return stringManager_; }
    std::shared_ptr<AuthenticationHandler> getAuthenticationHandler() const;
    std::shared_ptr<ProductInformation> getProductInformation() const { return productInformation_; }
    // Created on first use; dispatcher thread.
    std::shared_ptr<UserProfileManager> getUserProfileManager();
    // The feature-set registry and the start-up handler.
    std::shared_ptr<FeatureSets> getFeatureSets() const override;
    std::shared_ptr<StartupHandler> getStartupHandler() const override;
    std::shared_ptr<StartupHandlerImpl> getStartupHandlerImpl() const { return startupHandler_; }
    // The product mode's primary configuration stores, as the start-up
    // handler last set them. Dispatcher thread.
    std::vector<std::string> getPrimaryConfigStores() const;
    void setPrimaryConfigStores(std::vector<std::string> stores);

private:
    std::shared_ptr<ProductInformation> createProductInformation();

    std::shared_ptr<ProductInformation> productInformation_;
    std::shared_ptr<AccessGuard> accessGuard_;
    // Reads this object's own observer list, so it is destroyed with it.
    std::shared_ptr<SystemServiceMulticastObserver> multicastObserver_;
    std::shared_ptr<HealthManager> healthManager_;
    std::shared_ptr<StringManager> stringManager_;
    std::shared_ptr<ServiceEventManager> eventManager_;
    std::shared_ptr<FeatureSetsImpl> featureSets_;
    std::shared_ptr<AuthenticationHandlerImpl> authenticationHandler_;
    std::shared_ptr<StartupHandlerImpl> startupHandler_;
    std::vector<std::string> primaryConfigStores_;
    std::shared_ptr<UserProfileManager> userProfileManager_;
    std::shared_ptr<LifeCycle> lifeCycle_;
};

}  // namespace DraxelUnified
