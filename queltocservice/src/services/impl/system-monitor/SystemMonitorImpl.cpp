/*
 * Implements the shared system monitor and the factory that creates it on first use. Network calls
 * pass to the network monitor and power calls to the power monitor, with no copy of their state
 * kept here. Application state takes another path: setAppStatus stores the value, then calls the
 * observers registered through addAppStateObserver, with one lock for the value and another for
 * the whole report.
 */
#include "SystemMonitorImpl.h"

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace LocalDraxelSystemMonitor {

static const draxellogger::Logger& kLog = draxellogger::getLogger("system-monitor");

// Never destroyed: worker threads may still ask for the monitor at exit.
static std::shared_ptr<SystemMonitor>& theSystemMonitor() {
    static draxel::Immortal<std::shared_ptr<SystemMonitor>> value;
    return *value;
}
// Bound to the immortal pointer itself, not to a copy, so the assignment in getInstance fills the
// same object that theSystemMonitor returns.
std::shared_ptr<SystemMonitor>& SystemMonitorFactory::systemMonitor = theSystemMonitor();

std::string AppStateEventTypeEnum::toString(AppEventType type) {
    switch (type) {
        case ENTERING_BACKGROUND:
            return "ENTERING_BACKGROUND";
        case LEAVING_BACKGROUND:
            return "LEAVING_BACKGROUND";
        case WAKEUP_IN_BACKGROUND:
            return "WAKEUP_IN_BACKGROUND";
    }
    // Reached when the value matches none of the three cases, for example 3 cast to the enum.
    return std::string();
}

// The lock covers both the check and the creation, so of two threads that find no monitor yet, the
// second waits and then gets the one the first made. If construction throws, the pointer stays
// empty and the next call tries again.
std::shared_ptr<SystemMonitor> SystemMonitorFactory::getInstance() {
    static draxel::Immortal<draxel::Mutex> singletonMutex;
    draxel::ScopedLock lock(*singletonMutex);
    if (!systemMonitor) {
        systemMonitor = std::make_shared<SystemMonitorImpl>();
    }
    return systemMonitor;
}

SystemMonitorImpl::SystemMonitorImpl()
    : networkMonitor_(NetworkMonitor::create()), powerMonitor_(PowerMonitor::create()) {}

SystemMonitorImpl::~SystemMonitorImpl() = default;

void SystemMonitorImpl::setProbeAddress(const std::string& address, const int& port) {
    networkMonitor_->setProbeAddress(address, port);
}

void SystemMonitorImpl::requestProbeAddress(const std::string& address, int port) {
    networkMonitor_->requestProbeAddress(address, port);
}

std::string SystemMonitorImpl::getProbeAddress() { return networkMonitor_->getProbeAddress(); }

std::string SystemMonitorImpl::getCurrentLocalAddress() { return networkMonitor_->getCurrentLocalAddress(); }

std::string SystemMonitorImpl::getCurrentLocalIPv6Address() { return networkMonitor_->getCurrentLocalIPv6Address(); }

int SystemMonitorImpl::discoverCurrentIPv6GatewayAndMacAddress(std::string& gateway, std::string& mac) {
    return networkMonitor_->discoverCurrentIPv6GatewayAndMacAddress(gateway, mac);
}

void SystemMonitorImpl::pollForIPv4(bool poll) { networkMonitor_->pollForIPv4(poll); }

void SystemMonitorImpl::pollForIPv6(bool poll) { networkMonitor_->pollForIPv6(poll); }

std::string SystemMonitorImpl::getLocalIPv6AddressToUse(const std::string& destination) {
    return networkMonitor_->getLocalIPv6AddressToUse(destination);
}

// While a VPN is connected the VPN lookup answers for the destination, otherwise the ordinary
// local one does. The IPv6 counterpart above makes no such choice.
std::string SystemMonitorImpl::getLocalAddressToUse(const std::string& destination) {
    if (networkMonitor_->getVpnConnected()) return networkMonitor_->getCurrentVpnAddressToUse(destination);
    return networkMonitor_->getLocalAddressToUse(destination);
}

std::string SystemMonitorImpl::getLocalMacAddress() { return networkMonitor_->getLocalMacAddress(); }

std::string SystemMonitorImpl::getSubnet(const std::string& address) { return networkMonitor_->getSubnet(address); }

void SystemMonitorImpl::setReachabilityTimeoutDuration(int seconds) {
    networkMonitor_->setReachabilityTimeoutDuration(seconds);
}

void SystemMonitorImpl::setUniqueHardwareIdentifier(const std::string& identifier) {
    networkMonitor_->setUniqueHardwareIdentifier(identifier);
}

std::string SystemMonitorImpl::getUniqueHardwareIdentifier() { return networkMonitor_->getUniqueHardwareIdentifier(); }

int SystemMonitorImpl::discoverCurrentGatewayAndMacAddress(std::string& gateway, std::string& mac) {
    return networkMonitor_->discoverCurrentGatewayAndMacAddress(gateway, mac);
}

NetworkEventTypeEnum::NetworkEventType SystemMonitorImpl::getNetworkStatus() {
    return networkMonitor_->getNetworkStatus();
}

void SystemMonitorImpl::setNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) {
    networkMonitor_->setNetworkStatus(event);
}

void SystemMonitorImpl::requestNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) {
    networkMonitor_->requestNetworkStatus(event);
}

void SystemMonitorImpl::setVpnConnected(bool connected) { networkMonitor_->setVpnConnected(connected); }

PowerEventTypeEnum::PowerEventType SystemMonitorImpl::getPowerStatus() { return powerMonitor_->getPowerStatus(); }

void SystemMonitorImpl::setPowerStatus(PowerEventTypeEnum::PowerEventType type) { powerMonitor_->setPowerStatus(type); }

// Takes only the state lock, so a reader does not wait for a report whose observers are still
// running.
AppStateEventTypeEnum::AppEventType SystemMonitorImpl::getAppStatus() {
    draxel::FastScopedLock lock(appStateMutex_);
    return appState_;
}

// The new value is not compared with the old one: setting LEAVING_BACKGROUND on a new monitor,
// which already has that state, still runs a full report.
void SystemMonitorImpl::setAppStatus(AppStateEventTypeEnum::AppEventType state) {
    // Must be taken before the state lock and kept to the end. No other method writes appState_,
    // so an observer that calls getAppStatus during the report reads the state being reported.
    draxel::ScopedLock report(appReportMutex_);
    {
        // Released before the callbacks, otherwise getAppStatus would block until the last
        // observer returned.
        draxel::FastScopedLock lock(appStateMutex_);
        appState_ = state;
    }
    DLOG_DEBUG(kLog, "Fire new app event : " << AppStateEventTypeEnum::toString(state));
    std::size_t expired = 0;
    const auto live = appStateObservers_.snapshot(&expired);
    // Writes one line per observer counted as expired, so a count of 2 logs the message twice.
    for (std::size_t i = 0; i < expired; ++i) {
        DLOG_DEBUG(kLog, "Removing a destroyed app listener");
    }
    for (const auto& observer : live) {
        observer->onAppEvent(state);
    }
}

void SystemMonitorImpl::addNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) {
    networkMonitor_->addNetworkObserver(std::move(observer));
}

void SystemMonitorImpl::removeNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) {
    networkMonitor_->removeNetworkObserver(std::move(observer));
}

void SystemMonitorImpl::addPowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    powerMonitor_->addPowerObserver(std::move(observer));
}

void SystemMonitorImpl::removePowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    powerMonitor_->removePowerObserver(std::move(observer));
}

void SystemMonitorImpl::addAppStateObserver(std::weak_ptr<AppEventObserver> observer) {
    DLOG_DEBUG(kLog, "Adding App listener");
    // lock() gives an empty pointer if the observer has already been destroyed, and add then
    // receives that.
    appStateObservers_.add(observer.lock());
}

void SystemMonitorImpl::removeAppStateObserver(std::weak_ptr<AppEventObserver> observer) {
    DLOG_DEBUG(kLog, "Removing app listener");
    appStateObservers_.remove(observer);
}

// Reaches the network monitor only; the power monitor, the application state and its observers
// stay as they are.
void SystemMonitorImpl::reset(bool stopPoller) { networkMonitor_->reset(stopPoller); }

void SystemMonitorImpl::setNetworkType(SystemMonitorNetworkTypeEnum::NetworkType type) {
    networkMonitor_->setNetworkType(type);
}

SystemMonitorNetworkTypeEnum::NetworkType SystemMonitorImpl::getNetworkType() {
    return networkMonitor_->getNetworkType();
}

}  // namespace LocalDraxelSystemMonitor
