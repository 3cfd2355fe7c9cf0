#include "systemmonitor/PowerMonitor.h"

#include <vector>

#include "draxellogger/DraxelLogger.h"

namespace DraxelSystemMonitor {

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
    static draxel::Mutex* mutex = new draxel::Mutex();
    return *mutex;
}

draxel::Mutex& PowerMonitor::powerReportMutex() {
    static draxel::Mutex* mutex = new draxel::Mutex();
    return *mutex;
}

draxel::Mutex& PowerMonitor::registrationMutex() {
    static draxel::Mutex* mutex = new draxel::Mutex();
    return *mutex;
}

std::weak_ptr<PowerMonitor>& PowerMonitor::systemptr() {
    // Never destroyed: the factory's monitor, released at exit, still
    // deregisters through it.
    static std::weak_ptr<PowerMonitor>* slot = new std::weak_ptr<PowerMonitor>();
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
    draxel::ScopedLock lock(observerMutex_);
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
    draxel::ScopedLock lock(observerMutex_);
    DLOG_DEBUG(kLog, "Adding power listener");
    registerForPowerEvents();
    powerObservers_.insert(std::move(observer));
}

void PowerMonitor::removePowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    draxel::ScopedLock lock(observerMutex_);
    DLOG_DEBUG(kLog, "Removing power listener");
    // The set is ordered by owner, so erase() finds the entry also after the
    // observer has expired.
    powerObservers_.erase(observer);
}

void PowerMonitor::firePowerEvent(PowerEventTypeEnum::PowerEventType type) {
    ObserverSet snapshot;
    {
        draxel::ScopedLock lock(observerMutex_);
        DLOG_DEBUG(kLog, "Fire new power event : " << PowerEventTypeEnum::toString(type));
        snapshot = powerObservers_;
    }
    // Observers are called without the set's lock, so that they may add or
    // remove observers of either kind, from any thread, without deadlock.
    std::vector<std::weak_ptr<PowerEventObserver>> expired;
    for (const auto& entry : snapshot) {
        if (std::shared_ptr<PowerEventObserver> observer = entry.lock()) {
            observer->onPowerEvent(type);
        } else {
            expired.push_back(entry);
        }
    }
    for (auto& entry : expired) {
        removePowerObserver(entry);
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

std::size_t PowerMonitor::observerCount() {
    draxel::ScopedLock lock(observerMutex_);
    return powerObservers_.size();
}

std::weak_ptr<PowerMonitor> PowerMonitor::registeredMonitor() {
    draxel::ScopedLock lock(registrationMutex());
    return systemptr();
}

}  // namespace DraxelSystemMonitor
