#include "PowerMonitor.h"

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace LocalDraxelSystemMonitor {

static const draxellogger::Logger& kLog = draxellogger::getLogger("power-monitor");

PowerEventTypeEnum::PowerEventType PowerMonitor::_currentStatus = PowerEventTypeEnum::POWER_EVENT_RESUME;

std::string PowerEventTypeEnum::toString(PowerEventType type) {
    switch (type) {
        case POWER_EVENT_SUSPEND:
            return "POWER_EVENT_SUSPEND";
        case POWER_EVENT_RESUME:
            return "POWER_EVENT_RESUME";
        case POWER_EVENT_POWERDOWN:
            return "POWER_EVENT_POWERDOWN";
        case POWER_EVENT_STATUS_CHANGED:
            return "POWER_EVENT_STATUS_CHANGED";
    }
    return std::string();
}

draxel::Mutex& PowerMonitor::powerStateMutex() {
    // Never destroyed: a report during static destruction still finds it.
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}

draxel::Mutex& PowerMonitor::powerReportMutex() {
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}

draxel::Mutex& PowerMonitor::registrationMutex() {
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}

std::weak_ptr<PowerMonitor>& PowerMonitor::systemptr() {
    // Never destroyed: the factory's monitor, released at exit, still
    // deregisters through it.
    static draxel::Immortal<std::weak_ptr<PowerMonitor>> slot;
    return *slot;
}

PowerMonitor::PowerMonitor() = default;

std::shared_ptr<PowerMonitor> PowerMonitor::create() {
    std::shared_ptr<PowerMonitor> monitor(new PowerMonitor());
    monitor->self_ = monitor;
    return monitor;
}

PowerMonitor::~PowerMonitor() {
    deregisterForPowerEvents();
    powerObservers_.clear();
}

PowerEventTypeEnum::PowerEventType PowerMonitor::getPowerStatus() {
    draxel::ScopedLock lock(powerStateMutex());
    return _currentStatus;
}

void PowerMonitor::setPowerStatus(PowerEventTypeEnum::PowerEventType type) {
    // Reports are serialised: the next one waits until every observer of this
    // one has returned. The status itself is only held for the store, so an
    // observer may read any status from its callback.
    draxel::ScopedLock report(powerReportMutex());
    {
        draxel::ScopedLock lock(powerStateMutex());
        _currentStatus = type;
    }
    firePowerEvent(type);
}

void PowerMonitor::addPowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    DLOG_DEBUG(kLog, "Adding power listener");
    registerForPowerEvents();
    powerObservers_.add(observer.lock());
}

void PowerMonitor::removePowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    DLOG_DEBUG(kLog, "Removing power listener");
    powerObservers_.remove(observer);
}

void PowerMonitor::firePowerEvent(PowerEventTypeEnum::PowerEventType type) {
    DLOG_DEBUG(kLog, "Fire new power event : " << PowerEventTypeEnum::toString(type));
    std::size_t expired = 0;
    const auto live = powerObservers_.snapshot(&expired);
    for (std::size_t i = 0; i < expired; ++i) {
        DLOG_DEBUG(kLog, "Removing power listener");
    }
    // Called without the list's lock, so that they may add or remove
    // observers of either kind, from any thread, without deadlock.
    for (const auto& observer : live) {
        observer->onPowerEvent(type);
    }
}

void PowerMonitor::registerForPowerEvents() {
    draxel::ScopedLock lock(observerMutex_);
    DLOG_DEBUG(kLog, "Registering for power events");
    {
        draxel::ScopedLock slotLock(registrationMutex());
        systemptr() = self_;
    }
    registered_ = true;
}

void PowerMonitor::deregisterForPowerEvents() {
    draxel::ScopedLock lock(observerMutex_);
    DLOG_DEBUG(kLog, "DeRegistering for power events");
    {
        draxel::ScopedLock slotLock(registrationMutex());
        systemptr().reset();
    }
    registered_ = false;
}

bool PowerMonitor::isRegistered() {
    draxel::ScopedLock lock(observerMutex_);
    return registered_;
}

std::size_t PowerMonitor::observerCount() { return powerObservers_.entryCount(); }

std::weak_ptr<PowerMonitor> PowerMonitor::registeredMonitor() {
    draxel::ScopedLock lock(registrationMutex());
    return systemptr();
}

}  // namespace LocalDraxelSystemMonitor
