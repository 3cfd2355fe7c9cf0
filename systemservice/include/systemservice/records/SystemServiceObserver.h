#pragma once
// Observer of the system service. The user interface and other modules
// register it on the system service (addObserver of the service base); the
// parts of the system service reach every registered one through
// SystemServiceMulticastObserver. Every callback runs on the services
// dispatcher thread.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedService.h"

namespace DraxelUnified {

class ServerAddress;
class ServerHealthInformation;
class ServiceEvent;

class SystemServiceObserver : public virtual UnifiedServiceObserver {
public:
    using ServiceEventList = std::shared_ptr<std::vector<std::shared_ptr<ServiceEvent>>>;
    using ServerHealthList = std::shared_ptr<std::vector<std::shared_ptr<ServerHealthInformation>>>;
    using ServerAddressList = std::shared_ptr<std::vector<std::shared_ptr<ServerAddress>>>;
    using StringList = std::shared_ptr<std::vector<std::string>>;

    std::string getInterfaceName() const override { return "SystemServiceObserver"; }
    virtual void OnLifeCycleChanged() = 0;
    virtual void OnFeatureSetsChanged() = 0;
    virtual void OnAuthenticationHandlerChanged() = 0;
    virtual void OnManualConnectionSettingsChanged() = 0;
    virtual void OnDiscoveryHandlerChanged() = 0;
    virtual void OnStartupHandlerChanged() = 0;
    virtual void OnServiceEventsChanged(ServiceEventList added, ServiceEventList removed) = 0;
    virtual void OnServiceEventHandlerChanged() = 0;
    virtual void OnSystemServiceCapabilitiesChanged() = 0;
    virtual void OnProductInformationChanged() = 0;
    virtual void OnServerHealthInformationChanged(ServerHealthList added, ServerHealthList removed) = 0;
    virtual void OnCombinedServerHealthStatusChanged() = 0;
    virtual void OnUnreadErrorsCountChanged() = 0;
    virtual void OnServerAddressesChanged(ServerAddressList added, ServerAddressList removed) = 0;
    virtual void OnLocaleChanged() = 0;
    virtual void OnPrimaryConfigStoresChanged(StringList added, StringList removed) = 0;
    virtual void OnUserProfileEmailAddressChanged() = 0;
    virtual void OnSuggestedUsernameChanged() = 0;
    virtual void OnInvalidCertificateHandlerChanged() = 0;
    virtual void OnHistoryUserIdChanged() = 0;
    virtual void OnGlobalEdgeStateChanged() = 0;
    virtual void OnConfigRefetchHandlerChanged() = 0;
    virtual void OnFastLoginEnabledChanged() = 0;
};

}  // namespace DraxelUnified
