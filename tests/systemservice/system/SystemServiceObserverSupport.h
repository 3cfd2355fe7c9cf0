/*
 * Stands in for a real observer and remembers what it was told, so that a test can check
 * notifications afterwards. Callbacks go through one private step that either throws, if the test
 * asked for that, or adds one to a counter kept under the callback's name. Callbacks that carry
 * lists then keep the latest ones, replacing those of the call before. Nothing here is locked, so
 * notifying and reading must not overlap on different threads.
 */
#pragma once
// A system-service observer that records which callback it heard, for the
// tests of the multicast observer, the event manager and server health.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "systemservice/records/SystemServiceObserver.h"

namespace coretest {

class RecordingSystemObserver : public DraxelUnified::SystemServiceObserver {
public:
    using SO = DraxelUnified::SystemServiceObserver;

    // Callbacks named here throw instead of recording.
    std::vector<std::string> throwing;
    // A callback has no entry until it is first heard without throwing.
    std::map<std::string, int> calls;
    // These are shared pointers, null until the first such callback. They keep the reported events
    // alive, so a test about lifetimes has to reset them first.
    SO::ServiceEventList lastEventsAdded, lastEventsRemoved;
    SO::ServerHealthList lastHealthAdded, lastHealthRemoved;
    SO::ServerAddressList lastAddressesAdded;
    SO::StringList lastStoresAdded;

    // Looks the name up without inserting it, so asking about a callback that was not heard gives
    // 0 and leaves the map unchanged.
    int count(const std::string& name) const {
        const auto found = calls.find(name);
        return found == calls.end() ? 0 : found->second;
    }

    void OnInfoChanged() override { hear("OnInfoChanged"); }
    void OnGuidChanged() override { hear("OnGuidChanged"); }
    void OnBulkUpdateInProgressChanged() override { hear("OnBulkUpdateInProgressChanged"); }
    void OnLifeCycleChanged() override { hear("OnLifeCycleChanged"); }
    void OnFeatureSetsChanged() override { hear("OnFeatureSetsChanged"); }
    void OnAuthenticationHandlerChanged() override { hear("OnAuthenticationHandlerChanged"); }
    void OnManualConnectionSettingsChanged() override { hear("OnManualConnectionSettingsChanged"); }
    void OnDiscoveryHandlerChanged() override { hear("OnDiscoveryHandlerChanged"); }
    void OnStartupHandlerChanged() override { hear("OnStartupHandlerChanged"); }
    void OnServiceEventsChanged(SO::ServiceEventList added, SO::ServiceEventList removed) override {
        // Recording comes before the lists are taken. When this callback is set to throw, both
        // lists keep the values of the previous successful call.
        hear("OnServiceEventsChanged");
        lastEventsAdded = added;
        lastEventsRemoved = removed;
    }
    void OnServiceEventHandlerChanged() override { hear("OnServiceEventHandlerChanged"); }
    void OnSystemServiceCapabilitiesChanged() override { hear("OnSystemServiceCapabilitiesChanged"); }
    void OnProductInformationChanged() override { hear("OnProductInformationChanged"); }
    void OnServerHealthInformationChanged(SO::ServerHealthList added, SO::ServerHealthList removed) override {
        hear("OnServerHealthInformationChanged");
        lastHealthAdded = added;
        lastHealthRemoved = removed;
    }
    void OnCombinedServerHealthStatusChanged() override { hear("OnCombinedServerHealthStatusChanged"); }
    void OnUnreadErrorsCountChanged() override { hear("OnUnreadErrorsCountChanged"); }
    // The removed addresses are not kept; a test can see the added ones and the number of calls.
    void OnServerAddressesChanged(SO::ServerAddressList added, SO::ServerAddressList) override {
        hear("OnServerAddressesChanged");
        lastAddressesAdded = added;
    }
    void OnLocaleChanged() override { hear("OnLocaleChanged"); }
    void OnPrimaryConfigStoresChanged(SO::StringList added, SO::StringList) override {
        hear("OnPrimaryConfigStoresChanged");
        lastStoresAdded = added;
    }
    void OnUserProfileEmailAddressChanged() override { hear("OnUserProfileEmailAddressChanged"); }
    void OnSuggestedUsernameChanged() override { hear("OnSuggestedUsernameChanged"); }
    void OnInvalidCertificateHandlerChanged() override { hear("OnInvalidCertificateHandlerChanged"); }
    void OnHistoryUserIdChanged() override { hear("OnHistoryUserIdChanged"); }
    void OnGlobalEdgeStateChanged() override { hear("OnGlobalEdgeStateChanged"); }
    void OnConfigRefetchHandlerChanged() override { hear("OnConfigRefetchHandlerChanged"); }
    void OnFastLoginEnabledChanged() override { hear("OnFastLoginEnabledChanged"); }

private:
    // Throws before counting, so a failing callback leaves its counter as it was. Names are
    // compared exactly and looked up at the time of the call, which lets a test change the
    // throwing list between two notifications.
    void hear(const std::string& name) {
        for (const auto& bad : throwing) {
            if (bad == name) {
                throw std::runtime_error("observer failure in " + name);
            }
        }
        ++calls[name];
    }
};

}  // namespace coretest
