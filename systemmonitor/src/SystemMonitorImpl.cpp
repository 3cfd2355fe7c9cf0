/*
 * Keeps one process-wide monitor that tells observers about power and application state changes.
 * The power calls are passed straight to the power monitor made in the constructor, which holds
 * that state and its observers. Application state lives here: a report is stored first, then
 * delivered on the reporting thread to a snapshot of the observer list. Callers reach the object
 * through getInstance, which creates it on first use.
 */
#include "systemmonitor/SystemMonitorImpl.h"

#include <mutex>

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelSystemMonitor {

static const draxellogger::Logger& kLog = draxellogger::getLogger("system-monitor");

// Never destroyed: worker threads may still ask for the monitor at exit.
static std::shared_ptr<SystemMonitor>& theSystemMonitor() {
    static draxel::Immortal<std::shared_ptr<SystemMonitor>> value;
    return *value;
}
// A reference bound to the pointer inside theSystemMonitor(), so assigning the member in
// getInstance fills that never-destroyed storage directly.
std::shared_ptr<SystemMonitor>& SystemMonitorFactory::systemMonitor = theSystemMonitor();

std::string AppStateEventTypeEnum::toString(AppEventType type) {
    switch (type) {
        case ENTERING_BACKGROUND:
            return "ENTERING_BACKGROUND";
        case LEAVING_BACKGROUND:
            return "LEAVING_BACKGROUND";
        case WAKEUP_IN_BACKGROUND:
            return "WAKEUP_IN_BACKGROUND";
        case BEING_TERMINATED:
            return "BEING_TERMINATED";
    }
    // Reached only by a value outside the four enumerators, which gives an empty text.
    return std::string();
}

std::shared_ptr<SystemMonitor> SystemMonitorFactory::getInstance() {
    static draxel::Immortal<draxel::Mutex> mutex;
    // Covers both the test and the creation, so threads racing on the first call get the same
    // object. The returned copy is made before the lock is released.
    draxel::ScopedLock lock(*mutex);
    if (!systemMonitor) {
        systemMonitor = std::make_shared<SystemMonitorImpl>();
    }
    return systemMonitor;
}

SystemMonitorImpl::SystemMonitorImpl() : powerMonitor_(PowerMonitor::create()) {}

SystemMonitorImpl::~SystemMonitorImpl() = default;

PowerEventTypeEnum::PowerEventType SystemMonitorImpl::getPowerStatus() { return powerMonitor_->getPowerStatus(); }

void SystemMonitorImpl::setPowerStatus(PowerEventTypeEnum::PowerEventType type) { powerMonitor_->setPowerStatus(type); }

void SystemMonitorImpl::addPowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    powerMonitor_->addPowerObserver(observer);
}

void SystemMonitorImpl::removePowerObserver(std::weak_ptr<PowerEventObserver> observer) {
    powerMonitor_->removePowerObserver(observer);
}

// Takes only the short state lock, so it need not wait for a running report. If one thread's
// ENTERING_BACKGROUND is still being delivered and another thread reports BEING_TERMINATED, this
// still answers ENTERING_BACKGROUND.
AppStateEventTypeEnum::AppEventType SystemMonitorImpl::getAppStatus() {
    draxel::FastScopedLock lock(appStateMutex_);
    return appState_;
}

void SystemMonitorImpl::setAppStatus(AppStateEventTypeEnum::AppEventType state) {
    // Reports are serialised: the next one waits until every observer of this
    // one has returned. The state itself is only held for the store.
    draxel::ScopedLock report(appReportMutex_);
    {
        draxel::FastScopedLock lock(appStateMutex_);
        appState_ = state;
    }
    // Runs even when the state equals the previous one, so a repeated report reaches the observers
    // again.
    fireAppEvents(state);
}

void SystemMonitorImpl::fireAppEvents(AppStateEventTypeEnum::AppEventType state) {
    DLOG_DEBUG(kLog, "Fire new app event : " << AppStateEventTypeEnum::toString(state));
    std::size_t expired = 0;
    // Fixes the audience of this round: an observer added by a callback first hears the next
    // report.
    const auto live = appStateObservers_.snapshot(&expired);
    for (std::size_t i = 0; i < expired; ++i) {
        DLOG_DEBUG(kLog, "Removing a destroyed app listener");
    }
    // Called without the list's lock, so that they may add or remove
    // observers of either kind, from any thread, without deadlock.
    for (const auto& observer : live) {
        observer->onAppEvent(state);
    }
}

void SystemMonitorImpl::addAppStateObserver(std::weak_ptr<AppEventObserver> observer) {
    DLOG_DEBUG(kLog, "Adding App listener");
    appStateObservers_.add(observer.lock());
}

void SystemMonitorImpl::removeAppStateObserver(std::weak_ptr<AppEventObserver> observer) {
    DLOG_DEBUG(kLog, "Removing app listener");
    appStateObservers_.remove(observer);
}

std::size_t SystemMonitorImpl::powerObserverCount() { return powerMonitor_->observerCount(); }

std::size_t SystemMonitorImpl::appStateObserverCount() { return appStateObservers_.entryCount(); }

}  // namespace DraxelSystemMonitor
