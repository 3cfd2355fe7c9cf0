#pragma once
// The one object through which the parts of the system service (event
// manager, health tasks, the service itself) notify every live
// SystemServiceObserver registered on the system service.
//
// Threading: every operation runs on the services dispatcher thread only;
// each fire operation first asks the access guard and throws the dispatcher
// access exception elsewhere, before anything is notified. The observer list
// is the system service's, which any thread may change through its
// addObserver and removeObserver: it is read under the list's lock, and the
// observers are called after that lock is released.
//
// Each fire operation calls one callback on every live system-service
// observer in list order. An observer that throws is logged with its index
// and the others are still called. Expired entries are removed from the list;
// live entries of another observer type are skipped and stay.

#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "systemservice/records/SystemServiceObserver.h"

namespace DraxelUnified {

class AccessGuard;

class SystemServiceMulticastObserver {
public:
    // `observers` is the system service's own list (not owned) and
    // `observersMutex` the lock that guards it (none: the list is never
    // changed by another thread); both must outlive this object. A null list
    // notifies nobody.
    SystemServiceMulticastObserver(ObserverWeakVector* observers, std::shared_ptr<AccessGuard> accessGuard,
                                   draxel::Mutex* observersMutex = nullptr);
    virtual ~SystemServiceMulticastObserver() = default;
    SystemServiceMulticastObserver(const SystemServiceMulticastObserver&) = delete;
    SystemServiceMulticastObserver& operator=(const SystemServiceMulticastObserver&) = delete;

    // The live system-service observers of the list, in list order (expired
    // entries are dropped from the list on the way).
    std::vector<std::shared_ptr<SystemServiceObserver>> getFilteredObservers();

    void fireOnFeatureSetsChanged();
    void fireOnServiceEventsChanged(SystemServiceObserver::ServiceEventList added,
                                    SystemServiceObserver::ServiceEventList removed);
    void fireOnSystemServiceCapabilitiesChanged();
    void fireOnProductInformationChanged();
    void fireOnServerHealthInformationChanged(SystemServiceObserver::ServerHealthList added,
                                              SystemServiceObserver::ServerHealthList removed);
    void fireOnCombinedServerHealthStatusChanged();
    void fireOnUnreadErrorsCountChanged();
    void fireOnServerAddressesChanged(SystemServiceObserver::ServerAddressList added,
                                      SystemServiceObserver::ServerAddressList removed);
    void fireOnPrimaryConfigStoresChanged(SystemServiceObserver::StringList added,
                                          SystemServiceObserver::StringList removed);
    void fireOnUserProfileEmailAddressChanged();
    void fireOnHistoryUserIdChanged();
    void fireOnFastLoginEnabledChanged();

private:
    template <typename... Params, typename... Args>
    void fire(const char* operation, const char* callbackName, void (SystemServiceObserver::*callback)(Params...),
              const Args&... args);

    ObserverWeakVector* observers_;
    std::shared_ptr<AccessGuard> accessGuard_;
    draxel::Mutex* observersMutex_;
};

}  // namespace DraxelUnified
