/*
 * Declares the concrete monitor that joins network, power and application state behind the
 * SystemMonitor interface. The two sub-monitors are fixed at construction, while the application
 * state can change and has its own lock. A second lock orders the reports to observers;
 * setAppStatus takes the report lock first and the state lock inside it, and new code that needs
 * both must keep that order.
 */
#pragma once

#include <memory>

#include "NetworkMonitor.h"
#include "PowerMonitor.h"
#include "SystemMonitor.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"

namespace LocalDraxelSystemMonitor {

// Forwards the network operations to its network monitor and the power
// operations to its power monitor; holds the application state itself.
class SystemMonitorImpl final : public SystemMonitor {
public:
    SystemMonitorImpl();
    ~SystemMonitorImpl();
    // A copy would share both sub-monitors with the original yet hold a separate application state
    // and observer list, so the two could disagree.
    SystemMonitorImpl(const SystemMonitorImpl&) = delete;
    SystemMonitorImpl& operator=(const SystemMonitorImpl&) = delete;

    void setProbeAddress(const std::string& address, const int& port) override;
    void requestProbeAddress(const std::string& address, int port) override;
    std::string getProbeAddress() override;
    std::string getCurrentLocalAddress() override;
    std::string getCurrentLocalIPv6Address() override;
    // The int result must be used or the compiler warns; the addresses come back through the two
    // reference parameters.
    [[nodiscard]] int discoverCurrentIPv6GatewayAndMacAddress(std::string& gateway, std::string& mac) override;
    void pollForIPv4(bool poll) override;
    void pollForIPv6(bool poll) override;
    std::string getLocalIPv6AddressToUse(const std::string& destination) override;
    std::string getLocalAddressToUse(const std::string& destination) override;
    std::string getLocalMacAddress() override;
    std::string getSubnet(const std::string& address) override;
    void setReachabilityTimeoutDuration(int seconds) override;
    void setUniqueHardwareIdentifier(const std::string& identifier) override;
    std::string getUniqueHardwareIdentifier() override;
    [[nodiscard]] int discoverCurrentGatewayAndMacAddress(std::string& gateway, std::string& mac) override;
    NetworkEventTypeEnum::NetworkEventType getNetworkStatus() override;
    void setNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) override;
    void requestNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) override;
    void setVpnConnected(bool connected) override;
    PowerEventTypeEnum::PowerEventType getPowerStatus() override;
    void setPowerStatus(PowerEventTypeEnum::PowerEventType type) override;
    AppStateEventTypeEnum::AppEventType getAppStatus() override;
    // Stores the state and calls the application-state observers on the
    // calling thread over a snapshot, outside the list's lock; reports are
    // serialised (the report lock is held while their observers run).
    void setAppStatus(AppStateEventTypeEnum::AppEventType state) override;
    void addNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) override;
    void removeNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) override;
    void addPowerObserver(std::weak_ptr<PowerEventObserver> observer) override;
    void removePowerObserver(std::weak_ptr<PowerEventObserver> observer) override;
    void addAppStateObserver(std::weak_ptr<AppEventObserver> observer) override;
    void removeAppStateObserver(std::weak_ptr<AppEventObserver> observer) override;
    void reset(bool stopPoller) override;
    void setNetworkType(SystemMonitorNetworkTypeEnum::NetworkType type) override;
    SystemMonitorNetworkTypeEnum::NetworkType getNetworkType() override;

    // Not part of the overridden interface, so a caller needs the concrete type. The reference is
    // valid only as long as this object; copy the pointer to keep the network monitor alive beyond
    // it.
    const std::shared_ptr<NetworkMonitor>& networkMonitor() const { return networkMonitor_; }

private:
    // Both pointers are const and set in the constructor's initialiser list, so the forwarding
    // methods read them without a lock.
    const std::shared_ptr<NetworkMonitor> networkMonitor_;
    const std::shared_ptr<PowerMonitor> powerMonitor_;
    // Holds observers weakly: registering one does not keep it alive, so its owner must.
    draxel::WeakObserverList<AppEventObserver> appStateObservers_;
    // Serialises application-state reports, held while their observers run.
    draxel::Mutex appReportMutex_;
    // Guards appState_ alone and is held just for one read or write, never during a callback.
    draxel::FastMutex appStateMutex_;
    // What getAppStatus returns until the first setAppStatus call.
    AppStateEventTypeEnum::AppEventType appState_ GUARDED_BY(appStateMutex_) =
        AppStateEventTypeEnum::LEAVING_BACKGROUND;
};

}  // namespace LocalDraxelSystemMonitor
