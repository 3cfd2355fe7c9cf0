#pragma once
// The process-wide monitor of power events and of the application's state.
// It has no source of events of its own: the host's platform layer reports
// them with setPowerStatus() and setAppStatus(). Every live observer is called
// synchronously on the reporting thread.

#include <memory>

#include "systemmonitor/SystemMonitorTypes.h"

namespace DraxelSystemMonitor {

class SystemMonitor {
public:
    // The last reported power event; POWER_EVENT_RESUME until one is reported.
    virtual PowerEventTypeEnum::PowerEventType getPowerStatus() = 0;
    // Records the event and fires it to every live power observer.
    virtual void setPowerStatus(PowerEventTypeEnum::PowerEventType type) = 0;
    // The current application state; LEAVING_BACKGROUND until one is reported.
    virtual AppStateEventTypeEnum::AppEventType getAppStatus() = 0;
    // Records the state and fires it to every live application-state observer.
    virtual void setAppStatus(AppStateEventTypeEnum::AppEventType state) = 0;
    // An observer is held once however often it is added.
    virtual void addPowerObserver(std::weak_ptr<PowerEventObserver> observer) = 0;
    virtual void removePowerObserver(std::weak_ptr<PowerEventObserver> observer) = 0;
    virtual void addAppStateObserver(std::weak_ptr<AppEventObserver> observer) = 0;
    virtual void removeAppStateObserver(std::weak_ptr<AppEventObserver> observer) = 0;

protected:
    // Owned only by the factory, through a pointer made from the implementation.
    ~SystemMonitor() = default;
};

class SystemMonitorFactory {
public:
    // The one monitor of the process, created on the first call.
    static std::shared_ptr<SystemMonitor> getInstance();

private:
    static std::shared_ptr<SystemMonitor>& systemMonitor;  // kept until the process ends
};

}  // namespace DraxelSystemMonitor
