/*
 * Turns the system service's change call-backs into fires on the matching notifiers. Getters and
 * call-backs meet only in the notifier members: a getter fills its member on the first call, and a
 * call-back fires the member if it is filled. A change that comes in before the getter was first
 * called reaches nobody and is not kept for later, so a new subscriber has to read the current
 * value itself. Single-property call-backs touch one notifier, while OnInfoChanged goes through
 * the whole set.
 */
#include "SystemServiceNotifiersImpl.h"

#include "systemservice/ServerAddress.h"
#include "systemservice/ServerHealthInformation.h"
#include "systemservice/ServiceEvent.h"

namespace DraxelUnified {

namespace {
// Takes the member by reference so that the new object is stored in it; by value, each getter call
// would make a fresh notifier that no call-back ever fires. Notifier is deduced as the concrete
// type of the member, and the getter's return statement converts the result to the interface type.
template <typename Notifier>
std::shared_ptr<Notifier> lazily(std::shared_ptr<Notifier>& notifier) {
    // Check and assignment run without a lock, which holds only because getters and call-backs
    // share one thread. The second and later calls return the object made by the first.
    if (!notifier) {
        notifier = std::make_shared<Notifier>();
    }
    return notifier;
}
}  // namespace

// Each null check is made when its line is reached, and subscribers run inside fire(). So if a
// life cycle subscriber calls getLocaleNotifier() for the first time, localeNotifier_ is filled by
// the time its line comes and fires in this same pass. A notifier made for a line already passed
// waits for the next change. A new property needs its own line here, and the compiler will not
// report a missing one.
void SystemServiceNotifiersImpl::OnInfoChanged() {
    // The base call comes first, so subscribers to the base notifiers hear of the change before
    // those of the properties below.
    UnifiedServiceNotifiersImpl::OnInfoChanged();
    if (lifeCycleNotifier_) lifeCycleNotifier_->fire();
    if (featureSetsNotifier_) featureSetsNotifier_->fire();
    if (authenticationHandlerNotifier_) authenticationHandlerNotifier_->fire();
    if (manualConnectionSettingsNotifier_) manualConnectionSettingsNotifier_->fire();
    if (discoveryHandlerNotifier_) discoveryHandlerNotifier_->fire();
    if (startupHandlerNotifier_) startupHandlerNotifier_->fire();
    // This call-back brings no added or removed lists, so a list notifier cannot report a
    // difference here. The reset tells subscribers to read the whole list again. The health,
    // address and config store lists below are treated the same way.
    if (serviceEventsNotifier_) serviceEventsNotifier_->fireReset();
    if (serviceEventHandlerNotifier_) serviceEventHandlerNotifier_->fire();
    if (systemServiceCapabilitiesNotifier_) systemServiceCapabilitiesNotifier_->fire();
    if (productInformationNotifier_) productInformationNotifier_->fire();
    if (serverHealthInformationNotifier_) serverHealthInformationNotifier_->fireReset();
    if (combinedServerHealthStatusNotifier_) combinedServerHealthStatusNotifier_->fire();
    if (unreadErrorsCountNotifier_) unreadErrorsCountNotifier_->fire();
    if (serverAddressesNotifier_) serverAddressesNotifier_->fireReset();
    if (localeNotifier_) localeNotifier_->fire();
    if (primaryConfigStoresNotifier_) primaryConfigStoresNotifier_->fireReset();
    if (userProfileEmailAddressNotifier_) userProfileEmailAddressNotifier_->fire();
    if (suggestedUsernameNotifier_) suggestedUsernameNotifier_->fire();
    if (invalidCertificateHandlerNotifier_) invalidCertificateHandlerNotifier_->fire();
    if (historyUserIdNotifier_) historyUserIdNotifier_->fire();
    if (globalEdgeStateNotifier_) globalEdgeStateNotifier_->fire();
    if (configRefetchHandlerNotifier_) configRefetchHandlerNotifier_->fire();
    if (fastLoginEnabledNotifier_) fastLoginEnabledNotifier_->fire();
}

// The caller shares ownership of the notifier with this object. Asking for it has a lasting
// effect: from now on OnLifeCycleChanged and OnInfoChanged find the member filled and fire it. The
// other getters work the same way on their own members.
std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getLifeCycleNotifier() {
    return lazily(lifeCycleNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getFeatureSetsNotifier() {
    return lazily(featureSetsNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getAuthenticationHandlerNotifier() {
    return lazily(authenticationHandlerNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getManualConnectionSettingsNotifier() {
    return lazily(manualConnectionSettingsNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getDiscoveryHandlerNotifier() {
    return lazily(discoveryHandlerNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getStartupHandlerNotifier() {
    return lazily(startupHandlerNotifier_);
}

// A list notifier, so its subscribers can be told which events came and went, not just that
// something changed.
std::shared_ptr<PropertyListNotifier<ServiceEvent>> SystemServiceNotifiersImpl::getServiceEventsNotifier() {
    return lazily(serviceEventsNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getServiceEventHandlerNotifier() {
    return lazily(serviceEventHandlerNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getSystemServiceCapabilitiesNotifier() {
    return lazily(systemServiceCapabilitiesNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getProductInformationNotifier() {
    return lazily(productInformationNotifier_);
}

std::shared_ptr<PropertyListNotifier<ServerHealthInformation>>
SystemServiceNotifiersImpl::getServerHealthInformationNotifier() {
    return lazily(serverHealthInformationNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getCombinedServerHealthStatusNotifier() {
    return lazily(combinedServerHealthStatusNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getUnreadErrorsCountNotifier() {
    return lazily(unreadErrorsCountNotifier_);
}

std::shared_ptr<PropertyListNotifier<ServerAddress>> SystemServiceNotifiersImpl::getServerAddressesNotifier() {
    return lazily(serverAddressesNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getLocaleNotifier() { return lazily(localeNotifier_); }

// The elements are plain strings, hence the Basic variant of the list notifier instead of the one
// used for service events, health information and addresses.
std::shared_ptr<BasicPropertyListNotifier<std::string>> SystemServiceNotifiersImpl::getPrimaryConfigStoresNotifier() {
    return lazily(primaryConfigStoresNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getUserProfileEmailAddressNotifier() {
    return lazily(userProfileEmailAddressNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getSuggestedUsernameNotifier() {
    return lazily(suggestedUsernameNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getInvalidCertificateHandlerNotifier() {
    return lazily(invalidCertificateHandlerNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getHistoryUserIdNotifier() {
    return lazily(historyUserIdNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getGlobalEdgeStateNotifier() {
    return lazily(globalEdgeStateNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getConfigRefetchHandlerNotifier() {
    return lazily(configRefetchHandlerNotifier_);
}

std::shared_ptr<PropertyNotifier> SystemServiceNotifiersImpl::getFastLoginEnabledNotifier() {
    return lazily(fastLoginEnabledNotifier_);
}

// Fires one notifier and leaves the others alone. It carries no value, so subscribers fetch the
// new state from the service. The call-backs without parameters below follow the same pattern.
void SystemServiceNotifiersImpl::OnLifeCycleChanged() {
    if (lifeCycleNotifier_) lifeCycleNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnFeatureSetsChanged() {
    if (featureSetsNotifier_) featureSetsNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnAuthenticationHandlerChanged() {
    if (authenticationHandlerNotifier_) authenticationHandlerNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnManualConnectionSettingsChanged() {
    if (manualConnectionSettingsNotifier_) manualConnectionSettingsNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnDiscoveryHandlerChanged() {
    if (discoveryHandlerNotifier_) discoveryHandlerNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnStartupHandlerChanged() {
    if (startupHandlerNotifier_) startupHandlerNotifier_->fire();
}

// Passes both lists on unchanged, in the order added, removed. The two have the same type, so
// swapping them would compile and report new events as gone.
void SystemServiceNotifiersImpl::OnServiceEventsChanged(ServiceEventList added, ServiceEventList removed) {
    if (serviceEventsNotifier_) serviceEventsNotifier_->fire(added, removed);
}

void SystemServiceNotifiersImpl::OnServiceEventHandlerChanged() {
    if (serviceEventHandlerNotifier_) serviceEventHandlerNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnSystemServiceCapabilitiesChanged() {
    if (systemServiceCapabilitiesNotifier_) systemServiceCapabilitiesNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnProductInformationChanged() {
    if (productInformationNotifier_) productInformationNotifier_->fire();
}

// Covers changes in the health list itself; the combined status has its own call-back and
// notifier, and neither fires the other.
void SystemServiceNotifiersImpl::OnServerHealthInformationChanged(ServerHealthList added, ServerHealthList removed) {
    if (serverHealthInformationNotifier_) serverHealthInformationNotifier_->fire(added, removed);
}

void SystemServiceNotifiersImpl::OnCombinedServerHealthStatusChanged() {
    if (combinedServerHealthStatusNotifier_) combinedServerHealthStatusNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnUnreadErrorsCountChanged() {
    if (unreadErrorsCountNotifier_) unreadErrorsCountNotifier_->fire();
}

// If address A is replaced by B, the service reports added = [B] and removed = [A], and
// subscribers get both in a single fire. After OnInfoChanged they get a reset without lists
// instead.
void SystemServiceNotifiersImpl::OnServerAddressesChanged(ServerAddressList added, ServerAddressList removed) {
    if (serverAddressesNotifier_) serverAddressesNotifier_->fire(added, removed);
}

void SystemServiceNotifiersImpl::OnLocaleChanged() {
    if (localeNotifier_) localeNotifier_->fire();
}

// Same path as the other lists, with the store names themselves as elements.
void SystemServiceNotifiersImpl::OnPrimaryConfigStoresChanged(StringList added, StringList removed) {
    if (primaryConfigStoresNotifier_) primaryConfigStoresNotifier_->fire(added, removed);
}

void SystemServiceNotifiersImpl::OnUserProfileEmailAddressChanged() {
    if (userProfileEmailAddressNotifier_) userProfileEmailAddressNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnSuggestedUsernameChanged() {
    if (suggestedUsernameNotifier_) suggestedUsernameNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnInvalidCertificateHandlerChanged() {
    if (invalidCertificateHandlerNotifier_) invalidCertificateHandlerNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnHistoryUserIdChanged() {
    if (historyUserIdNotifier_) historyUserIdNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnGlobalEdgeStateChanged() {
    if (globalEdgeStateNotifier_) globalEdgeStateNotifier_->fire();
}

void SystemServiceNotifiersImpl::OnConfigRefetchHandlerChanged() {
    if (configRefetchHandlerNotifier_) configRefetchHandlerNotifier_->fire();
}

// Does nothing while getFastLoginEnabledNotifier() has not been called, as with the other
// call-backs when their member is still null.
void SystemServiceNotifiersImpl::OnFastLoginEnabledChanged() {
    if (fastLoginEnabledNotifier_) fastLoginEnabledNotifier_->fire();
}

}  // namespace DraxelUnified
