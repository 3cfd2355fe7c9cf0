/*
 * Joins two roles in one object: towards subscribers it is a set of notifier getters, towards the
 * service it is an observer. SystemServiceNotifiers is the abstract subscriber side, and
 * SystemServiceNotifiersImpl adds the observer side and the storage that links the two. A property
 * therefore shows up as a getter, a change call-back and a member, and also has a line in
 * OnInfoChanged; the four have to be kept in step when one is added or removed. Simple properties
 * only signal that they changed, while list properties also hand over what was added and removed.
 */
#pragma once
// The system service's notifier object: one notifier per property of the
// service, made when its getter is first called. The object is registered as
// an observer of the service; each change call-back fires the notifier of its
// property when somebody asked for it, and OnInfoChanged fires every notifier
// that exists (list notifiers with a reset: (true, null, null)).
//
// Threading: services dispatcher thread only, like every notifier (the
// multicast observer checks the thread before it calls these call-backs).
// Subscribers are called synchronously on that thread; a fire walks the
// connections as they were when it began.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedServiceImpl.h"
#include "systemservice/records/SystemServiceObserver.h"

namespace DraxelUnified {

// Forward declarations are enough, since this header uses the three types only as template
// arguments. The .cpp includes their full headers.
class ServerAddress;
class ServerHealthInformation;
class ServiceEvent;

// What subscribers need to see: getters only, with no way to raise a change. The base is inherited
// virtually so that an implementation that also reaches UnifiedServiceNotifiers through another
// virtual path holds a single copy of it.
class SystemServiceNotifiers : public virtual UnifiedServiceNotifiers {
public:
    virtual std::shared_ptr<PropertyNotifier> getLifeCycleNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getFeatureSetsNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getAuthenticationHandlerNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getManualConnectionSettingsNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getDiscoveryHandlerNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getStartupHandlerNotifier() = 0;
    // List properties return a typed list notifier, so a subscriber receives the added and removed
    // elements. The same goes for health information, server addresses and primary config stores;
    // the remaining getters return a plain PropertyNotifier.
    virtual std::shared_ptr<PropertyListNotifier<ServiceEvent>> getServiceEventsNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getServiceEventHandlerNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getSystemServiceCapabilitiesNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getProductInformationNotifier() = 0;
    virtual std::shared_ptr<PropertyListNotifier<ServerHealthInformation>> getServerHealthInformationNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getCombinedServerHealthStatusNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getUnreadErrorsCountNotifier() = 0;
    virtual std::shared_ptr<PropertyListNotifier<ServerAddress>> getServerAddressesNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getLocaleNotifier() = 0;
    // Uses the Basic form because its elements are std::string values rather than one of the
    // classes declared above.
    virtual std::shared_ptr<BasicPropertyListNotifier<std::string>> getPrimaryConfigStoresNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getUserProfileEmailAddressNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getSuggestedUsernameNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getInvalidCertificateHandlerNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getHistoryUserIdNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getGlobalEdgeStateNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getConfigRefetchHandlerNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getFastLoginEnabledNotifier() = 0;
};

// UnifiedServiceNotifiersImpl supplies the notifiers common to all services,
// SystemServiceNotifiers the getters to implement, and SystemServiceObserver the call-backs to
// receive. As the getters and the call-backs work on the same members, the object registered with
// the service must be the very one whose getters subscribers use; a second instance would have its
// own, separate notifiers.
class SystemServiceNotifiersImpl : public UnifiedServiceNotifiersImpl,
                                   public virtual SystemServiceNotifiers,
                                   public virtual SystemServiceObserver {
public:
    // The object goes by the name of its observer side. The qualified call runs the observer's
    // version directly; an unqualified one would come back to this override and recurse without
    // end.
    std::string getInterfaceName() const override { return SystemServiceObserver::getInterfaceName(); }
    // The base notifiers, then every property notifier that exists, in
    // property order.
    void OnInfoChanged() override;

    // The getters are not const because the first call fills a member. Repeated calls return the
    // same notifier, so separate subscribers to one property share it.
    std::shared_ptr<PropertyNotifier> getLifeCycleNotifier() override;
    std::shared_ptr<PropertyNotifier> getFeatureSetsNotifier() override;
    std::shared_ptr<PropertyNotifier> getAuthenticationHandlerNotifier() override;
    std::shared_ptr<PropertyNotifier> getManualConnectionSettingsNotifier() override;
    std::shared_ptr<PropertyNotifier> getDiscoveryHandlerNotifier() override;
    std::shared_ptr<PropertyNotifier> getStartupHandlerNotifier() override;
    std::shared_ptr<PropertyListNotifier<ServiceEvent>> getServiceEventsNotifier() override;
    std::shared_ptr<PropertyNotifier> getServiceEventHandlerNotifier() override;
    std::shared_ptr<PropertyNotifier> getSystemServiceCapabilitiesNotifier() override;
    std::shared_ptr<PropertyNotifier> getProductInformationNotifier() override;
    std::shared_ptr<PropertyListNotifier<ServerHealthInformation>> getServerHealthInformationNotifier() override;
    std::shared_ptr<PropertyNotifier> getCombinedServerHealthStatusNotifier() override;
    std::shared_ptr<PropertyNotifier> getUnreadErrorsCountNotifier() override;
    std::shared_ptr<PropertyListNotifier<ServerAddress>> getServerAddressesNotifier() override;
    std::shared_ptr<PropertyNotifier> getLocaleNotifier() override;
    std::shared_ptr<BasicPropertyListNotifier<std::string>> getPrimaryConfigStoresNotifier() override;
    std::shared_ptr<PropertyNotifier> getUserProfileEmailAddressNotifier() override;
    std::shared_ptr<PropertyNotifier> getSuggestedUsernameNotifier() override;
    std::shared_ptr<PropertyNotifier> getInvalidCertificateHandlerNotifier() override;
    std::shared_ptr<PropertyNotifier> getHistoryUserIdNotifier() override;
    std::shared_ptr<PropertyNotifier> getGlobalEdgeStateNotifier() override;
    std::shared_ptr<PropertyNotifier> getConfigRefetchHandlerNotifier() override;
    std::shared_ptr<PropertyNotifier> getFastLoginEnabledNotifier() override;

    // The service side calls these, one for each property. They are cheap when nobody has asked
    // for the notifier: a single null check.
    void OnLifeCycleChanged() override;
    void OnFeatureSetsChanged() override;
    void OnAuthenticationHandlerChanged() override;
    void OnManualConnectionSettingsChanged() override;
    void OnDiscoveryHandlerChanged() override;
    void OnStartupHandlerChanged() override;
    // The list call-backs take the difference as two lists, added before removed, and hand them to
    // the notifier in that order.
    void OnServiceEventsChanged(ServiceEventList added, ServiceEventList removed) override;
    void OnServiceEventHandlerChanged() override;
    void OnSystemServiceCapabilitiesChanged() override;
    void OnProductInformationChanged() override;
    void OnServerHealthInformationChanged(ServerHealthList added, ServerHealthList removed) override;
    void OnCombinedServerHealthStatusChanged() override;
    void OnUnreadErrorsCountChanged() override;
    void OnServerAddressesChanged(ServerAddressList added, ServerAddressList removed) override;
    void OnLocaleChanged() override;
    void OnPrimaryConfigStoresChanged(StringList added, StringList removed) override;
    void OnUserProfileEmailAddressChanged() override;
    void OnSuggestedUsernameChanged() override;
    void OnInvalidCertificateHandlerChanged() override;
    void OnHistoryUserIdChanged() override;
    void OnGlobalEdgeStateChanged() override;
    void OnConfigRefetchHandlerChanged() override;
    void OnFastLoginEnabledChanged() override;

private:
    // Null means that the getter has not been called yet, and the call-backs rely on that. Once
    // made, a notifier is not replaced or cleared, so subscribers stay attached to the one that is
    // fired. The members have the concrete Impl types, on which the .cpp calls fire(), while the
    // getters hand out the interface types. They stand in the order in which OnInfoChanged fires
    // them.
    std::shared_ptr<PropertyNotifierImpl> lifeCycleNotifier_;
    std::shared_ptr<PropertyNotifierImpl> featureSetsNotifier_;
    std::shared_ptr<PropertyNotifierImpl> authenticationHandlerNotifier_;
    std::shared_ptr<PropertyNotifierImpl> manualConnectionSettingsNotifier_;
    std::shared_ptr<PropertyNotifierImpl> discoveryHandlerNotifier_;
    std::shared_ptr<PropertyNotifierImpl> startupHandlerNotifier_;
    // List notifiers offer two calls used here: fire(added, removed) for a known difference and
    // fireReset() when the whole list has to be read again.
    std::shared_ptr<PropertyListNotifierImpl<ServiceEvent>> serviceEventsNotifier_;
    std::shared_ptr<PropertyNotifierImpl> serviceEventHandlerNotifier_;
    std::shared_ptr<PropertyNotifierImpl> systemServiceCapabilitiesNotifier_;
    std::shared_ptr<PropertyNotifierImpl> productInformationNotifier_;
    std::shared_ptr<PropertyListNotifierImpl<ServerHealthInformation>> serverHealthInformationNotifier_;
    std::shared_ptr<PropertyNotifierImpl> combinedServerHealthStatusNotifier_;
    std::shared_ptr<PropertyNotifierImpl> unreadErrorsCountNotifier_;
    std::shared_ptr<PropertyListNotifierImpl<ServerAddress>> serverAddressesNotifier_;
    std::shared_ptr<PropertyNotifierImpl> localeNotifier_;
    // Holds strings by value type, so its Impl has to be the Basic one that matches the return
    // type of getPrimaryConfigStoresNotifier().
    std::shared_ptr<BasicPropertyListNotifierImpl<std::string>> primaryConfigStoresNotifier_;
    std::shared_ptr<PropertyNotifierImpl> userProfileEmailAddressNotifier_;
    std::shared_ptr<PropertyNotifierImpl> suggestedUsernameNotifier_;
    std::shared_ptr<PropertyNotifierImpl> invalidCertificateHandlerNotifier_;
    std::shared_ptr<PropertyNotifierImpl> historyUserIdNotifier_;
    std::shared_ptr<PropertyNotifierImpl> globalEdgeStateNotifier_;
    std::shared_ptr<PropertyNotifierImpl> configRefetchHandlerNotifier_;
    // A caller may keep a notifier longer than this object lives. It then stays valid through its
    // shared_ptr, but no call-back of this object can fire it any more.
    std::shared_ptr<PropertyNotifierImpl> fastLoginEnabledNotifier_;
};

}  // namespace DraxelUnified
