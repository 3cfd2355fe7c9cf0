#include "systemmonitor/PowerMonitor.h"

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelSystemMonitor {

static const draxellogger::Logger& kLog = draxellogger::getLogger("power-monitor");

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

PowerMonitor::SharedState& PowerMonitor::platformState() {
    // Never destroyed: a report during static destruction still finds it,
    // and the factory's monitor, released at exit, still deregisters
    // through it.
    static draxel::Immortal<SharedState> state;
    return *state;
}

PowerMonitor::PowerMonitor(SharedState& state) : state_(state) {}

std::shared_ptr<PowerMonitor> PowerMonitor::create() { return adopt(new PowerMonitor(platformState())); }

PowerMonitor::~PowerMonitor() {
    deregisterForPowerEvents();
    powerObservers_.clear();
}

PowerEventTypeEnum::PowerEventType PowerMonitor::getPowerStatus() {
    draxel::FastScopedLock lock(state_.powerStateMutex);
    return state_.currentStatus;
}

void PowerMonitor::setPowerStatus(PowerEventTypeEnum::PowerEventType type) {
    // Reports are serialised: the next one waits until every observer of this
    // one has returned. The status itself is only held for the store, so an
    // observer may read any status from its callback.
    draxel::ScopedLock report(state_.powerReportMutex);
    {
        draxel::FastScopedLock lock(state_.powerStateMutex);
        state_.currentStatus = type;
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
        draxel::FastScopedLock slotLock(state_.registrationMutex);
        state_.systemptr = self_;
    }
    registered_ = true;
}

void PowerMonitor::deregisterForPowerEvents() {
    draxel::ScopedLock lock(observerMutex_);
    DLOG_DEBUG(kLog, "DeRegistering for power events");
    {
        draxel::FastScopedLock slotLock(state_.registrationMutex);
        state_.systemptr.reset();
    }
    registered_ = false;
}

bool PowerMonitor::isRegistered() {
    draxel::ScopedLock lock(observerMutex_);
    return registered_;
}

std::size_t PowerMonitor::observerCount() { return powerObservers_.entryCount(); }

std::weak_ptr<PowerMonitor> PowerMonitor::registeredMonitor() { return registeredIn(platformState()); }

std::weak_ptr<PowerMonitor> PowerMonitor::registeredIn(SharedState& state) {
    draxel::FastScopedLock lock(state.registrationMutex);
    return state.systemptr;
}

}  // namespace DraxelSystemMonitor
