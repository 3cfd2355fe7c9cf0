#pragma once

#include <memory>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "systemmonitor/PowerMonitor.h"
#include "systemmonitor/SystemMonitor.h"

namespace DraxelSystemMonitor {

class SystemMonitorImpl final : public SystemMonitor {
public:
    SystemMonitorImpl();
    ~SystemMonitorImpl();
    SystemMonitorImpl(const SystemMonitorImpl&) = delete;
    SystemMonitorImpl& operator=(const SystemMonitorImpl&) = delete;

    PowerEventTypeEnum::PowerEventType getPowerStatus() override;
    void setPowerStatus(PowerEventTypeEnum::PowerEventType type) override;
    AppStateEventTypeEnum::AppEventType getAppStatus() override;
    // Stores the state and calls the application-state observers on the
    // calling thread. Reports are serialised: the report lock is held while
    // their observers run (the list's own lock is not), so a report waits
    // for the one before, and an observer may add or remove observers.
    void setAppStatus(AppStateEventTypeEnum::AppEventType state) override;
    void addPowerObserver(std::weak_ptr<PowerEventObserver> observer) override;
    void removePowerObserver(std::weak_ptr<PowerEventObserver> observer) override;
    void addAppStateObserver(std::weak_ptr<AppEventObserver> observer) override;
    void removeAppStateObserver(std::weak_ptr<AppEventObserver> observer) override;

    // Entries in the observer sets, expired ones not yet pruned included.
    std::size_t powerObserverCount();
    std::size_t appStateObserverCount();

private:
    void fireAppEvents(AppStateEventTypeEnum::AppEventType state);

    std::shared_ptr<PowerMonitor> powerMonitor_;
    // Held weakly and once each; notified outside the list's lock.
    draxel::WeakObserverList<AppEventObserver> appStateObservers_;
    // Guards appState_ only; never held while an observer runs.
    draxel::FastMutex appStateMutex_;
    // Serialises application-state reports, held while their observers run.
    draxel::Mutex appReportMutex_;
    AppStateEventTypeEnum::AppEventType appState_ GUARDED_BY(appStateMutex_) =
        AppStateEventTypeEnum::LEAVING_BACKGROUND;
};

}  // namespace DraxelSystemMonitor
