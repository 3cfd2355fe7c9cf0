#pragma once
// The guest call's own system monitor, separate from the platform monitor:
// the network monitor (local addresses towards the guest-call server, its
// reachability, network events), a power monitor and the application state.
// Nothing in the library reports power or application events to it.
//
// Threads: every operation may be called on any thread. setProbeAddress(),
// setNetworkStatus() (except for 2) and reset(false) probe the server on the
// caller's thread and block for up to the reachability time-out per address
// family (see NetworkMonitor.h); requestProbeAddress() and
// requestNetworkStatus() queue the same evaluation on the network monitor's
// poll pool and return at once. The status and current-address getters
// answer the last finished evaluation without waiting for a running one; the
// address queries block on name resolution only. Observers are called on the
// evaluating thread.

#include <memory>
#include <string>

#include "SystemMonitorTypes.h"

namespace LocalDraxelSystemMonitor {

class SystemMonitor {
public:
    virtual void setProbeAddress(const std::string& address, const int& port) = 0;
    virtual void requestProbeAddress(const std::string& address, int port) = 0;
    virtual std::string getProbeAddress() = 0;
    virtual std::string getCurrentLocalAddress() = 0;
    virtual std::string getCurrentLocalIPv6Address() = 0;
    [[nodiscard]] virtual int discoverCurrentIPv6GatewayAndMacAddress(std::string& gateway, std::string& mac) = 0;
    virtual void pollForIPv4(bool poll) = 0;
    virtual void pollForIPv6(bool poll) = 0;
    virtual std::string getLocalIPv6AddressToUse(const std::string& destination) = 0;
    // The VPN interface's IPv4 address while the VPN flag is set, else the
    // local address towards the destination.
    virtual std::string getLocalAddressToUse(const std::string& destination) = 0;
    virtual std::string getLocalMacAddress() = 0;
    // Always empty.
    virtual std::string getSubnet(const std::string& address) = 0;
    virtual void setReachabilityTimeoutDuration(int seconds) = 0;
    virtual void setUniqueHardwareIdentifier(const std::string& identifier) = 0;
    virtual std::string getUniqueHardwareIdentifier() = 0;
    [[nodiscard]] virtual int discoverCurrentGatewayAndMacAddress(std::string& gateway, std::string& mac) = 0;
    virtual NetworkEventTypeEnum::NetworkEventType getNetworkStatus() = 0;
    virtual void setNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) = 0;
    virtual void requestNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) = 0;
    virtual void setVpnConnected(bool connected) = 0;
    virtual PowerEventTypeEnum::PowerEventType getPowerStatus() = 0;
    virtual void setPowerStatus(PowerEventTypeEnum::PowerEventType type) = 0;
    virtual AppStateEventTypeEnum::AppEventType getAppStatus() = 0;
    virtual void setAppStatus(AppStateEventTypeEnum::AppEventType state) = 0;
    virtual void addNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) = 0;
    virtual void removeNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) = 0;
    virtual void addPowerObserver(std::weak_ptr<PowerEventObserver> observer) = 0;
    virtual void removePowerObserver(std::weak_ptr<PowerEventObserver> observer) = 0;
    virtual void addAppStateObserver(std::weak_ptr<AppEventObserver> observer) = 0;
    virtual void removeAppStateObserver(std::weak_ptr<AppEventObserver> observer) = 0;
    virtual void reset(bool stopPoller) = 0;
    virtual void setNetworkType(SystemMonitorNetworkTypeEnum::NetworkType type) = 0;
    virtual SystemMonitorNetworkTypeEnum::NetworkType getNetworkType() = 0;

protected:
    // Owned only by the factory, through a pointer made from the implementation.
    ~SystemMonitor() = default;
};

class SystemMonitorFactory {
public:
    // The one monitor of the process, created on the first call. Any thread.
    static std::shared_ptr<SystemMonitor> getInstance();

private:
    static std::shared_ptr<SystemMonitor>& systemMonitor;  // kept until the process ends
};

}  // namespace LocalDraxelSystemMonitor
