/*
 * Delivers change notifications of the system service to its registered observers. The public fire
 * methods are thin: each names itself and the callback, gives the member pointer and hands on its
 * lists, if it has some. The private template fire() does the work: access check, snapshot of the
 * live observers under the lock, then one call per observer with its own exception barrier. The
 * list and its mutex are reached through raw pointers, while the snapshot holds shared pointers.
 */
#include "system/SystemServiceMulticastObserver.h"

#include <exception>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("DraxelUnified::SystemServiceMulticastObserver");
}

SystemServiceMulticastObserver::SystemServiceMulticastObserver(ObserverWeakVector* observers,
                                                               std::shared_ptr<AccessGuard> accessGuard,
                                                               draxel::Mutex* observersMutex)
    : observers_(observers), accessGuard_(std::move(accessGuard)), observersMutex_(observersMutex) {}

// Returns shared pointers by value, so the observers stay alive for the caller after the lock is
// released, even if their owners let go of them meanwhile.
std::vector<std::shared_ptr<SystemServiceObserver>> SystemServiceMulticastObserver::getFilteredObservers() {
    if (observers_ == nullptr) {
        return {};
    }
    if (observersMutex_ == nullptr) {
        return filterObservers<SystemServiceObserver>(*observers_);
    }
    // The lock is needed for more than reading, because filtering also removes expired entries
    // from the list. It is held until the result is built.
    draxel::ScopedLock lock(*observersMutex_);
    return filterObservers<SystemServiceObserver>(*observers_);
}

// Two packs are used so that the callback's parameter types and the types of the passed values are
// deduced separately; a callback may then take its lists by value or by const reference.
template <typename... Params, typename... Args>
void SystemServiceMulticastObserver::fire(const char* operation, const char* callbackName,
                                          void (SystemServiceObserver::*callback)(Params...), const Args&... args) {
    // The check comes first because it throws on the wrong thread, and then neither the list nor
    // an observer has been touched.
    if (accessGuard_) {
        accessGuard_->check(std::string("SystemServiceMulticastObserver::") + operation, true);
    }
    // Calling from a snapshot lets an observer add or remove observers without deadlock. One that
    // is removed during the round is still called in it.
    const auto observers = getFilteredObservers();
    for (std::size_t i = 0; i < observers.size(); ++i) {
        try {
            ((*observers[i]).*callback)(args...);
        } catch (...) {
            // The index counts within the filtered snapshot, so it can differ from the position in
            // the registered list.
            DLOG_ERROR(kLog, "Call to mObservers->at(" << i << ")->" << callbackName << "() failed");
        }
    }
}

// The first text ends up in the access check, the second only in the error log. The compiler ties
// neither to the member pointer, so keep all three in step.
void SystemServiceMulticastObserver::fireOnFeatureSetsChanged() {
    fire("fireOnFeatureSetsChanged", "OnFeatureSetsChanged", &SystemServiceObserver::OnFeatureSetsChanged);
}

void SystemServiceMulticastObserver::fireOnServiceEventsChanged(SystemServiceObserver::ServiceEventList added,
                                                                SystemServiceObserver::ServiceEventList removed) {
    // The lists travel through fire() by const reference, so one observer cannot alter what the
    // next one receives.
    fire("fireOnServiceEventsChanged", "OnServiceEventsChanged", &SystemServiceObserver::OnServiceEventsChanged, added,
         removed);
}

void SystemServiceMulticastObserver::fireOnSystemServiceCapabilitiesChanged() {
    fire("fireOnSystemServiceCapabilitiesChanged", "OnSystemServiceCapabilitiesChanged",
         &SystemServiceObserver::OnSystemServiceCapabilitiesChanged);
}

void SystemServiceMulticastObserver::fireOnProductInformationChanged() {
    fire("fireOnProductInformationChanged", "OnProductInformationChanged",
         &SystemServiceObserver::OnProductInformationChanged);
}

void SystemServiceMulticastObserver::fireOnServerHealthInformationChanged(
    SystemServiceObserver::ServerHealthList added, SystemServiceObserver::ServerHealthList removed) {
    // Both lists have the same type, so the compiler would not notice if they were swapped.
    fire("fireOnServerHealthInformationChanged", "OnServerHealthInformationChanged",
         &SystemServiceObserver::OnServerHealthInformationChanged, added, removed);
}

void SystemServiceMulticastObserver::fireOnCombinedServerHealthStatusChanged() {
    fire("fireOnCombinedServerHealthStatusChanged", "OnCombinedServerHealthStatusChanged",
         &SystemServiceObserver::OnCombinedServerHealthStatusChanged);
}

void SystemServiceMulticastObserver::fireOnUnreadErrorsCountChanged() {
    fire("fireOnUnreadErrorsCountChanged", "OnUnreadErrorsCountChanged",
         &SystemServiceObserver::OnUnreadErrorsCountChanged);
}

void SystemServiceMulticastObserver::fireOnServerAddressesChanged(SystemServiceObserver::ServerAddressList added,
                                                                  SystemServiceObserver::ServerAddressList removed) {
    fire("fireOnServerAddressesChanged", "OnServerAddressesChanged", &SystemServiceObserver::OnServerAddressesChanged,
         added, removed);
}

void SystemServiceMulticastObserver::fireOnPrimaryConfigStoresChanged(SystemServiceObserver::StringList added,
                                                                      SystemServiceObserver::StringList removed) {
    fire("fireOnPrimaryConfigStoresChanged", "OnPrimaryConfigStoresChanged",
         &SystemServiceObserver::OnPrimaryConfigStoresChanged, added, removed);
}

void SystemServiceMulticastObserver::fireOnUserProfileEmailAddressChanged() {
    fire("fireOnUserProfileEmailAddressChanged", "OnUserProfileEmailAddressChanged",
         &SystemServiceObserver::OnUserProfileEmailAddressChanged);
}

void SystemServiceMulticastObserver::fireOnHistoryUserIdChanged() {
    fire("fireOnHistoryUserIdChanged", "OnHistoryUserIdChanged", &SystemServiceObserver::OnHistoryUserIdChanged);
}

// No values are passed here: the argument pack is empty and observers learn only that a change
// happened.
void SystemServiceMulticastObserver::fireOnFastLoginEnabledChanged() {
    fire("fireOnFastLoginEnabledChanged", "OnFastLoginEnabledChanged",
         &SystemServiceObserver::OnFastLoginEnabledChanged);
}

}  // namespace DraxelUnified
