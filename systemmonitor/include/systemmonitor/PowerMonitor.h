#pragma once
// The power part of the system monitor.

#include <memory>
#include <set>

#include "draxel/Mutex.h"
#include "systemmonitor/SystemMonitorTypes.h"

namespace DraxelSystemMonitor {

class PowerMonitor {
public:
    static std::shared_ptr<PowerMonitor> create();
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    // The power status is process-wide, shared by every power monitor.
    PowerEventTypeEnum::PowerEventType getPowerStatus();
    void setPowerStatus(PowerEventTypeEnum::PowerEventType type);

    void addPowerObserver(std::weak_ptr<PowerEventObserver> observer);
    void removePowerObserver(std::weak_ptr<PowerEventObserver> observer);
    void firePowerEvent(PowerEventTypeEnum::PowerEventType type);

    void registerForPowerEvents();
    void deregisterForPowerEvents();
    bool isRegistered();
    std::size_t observerCount();

    // The power monitor that registered last for power events.
    static std::weak_ptr<PowerMonitor> registeredMonitor();

private:
    PowerMonitor();

    using ObserverSet = std::set<std::weak_ptr<PowerEventObserver>, std::owner_less<std::weak_ptr<PowerEventObserver>>>;

    std::weak_ptr<PowerMonitor> self_;
    draxel::Mutex observerMutex_;
    ObserverSet powerObservers_;
    bool registered_ = false;

    // Guards _currentStatus only; never held while an observer runs.
    static draxel::Mutex& powerStateMutex();
    // Serialises power reports, held while their observers run.
    static draxel::Mutex& powerReportMutex();
    static PowerEventTypeEnum::PowerEventType _currentStatus;
    static std::weak_ptr<PowerMonitor>& systemptr();
    // Guards systemptr; taken last, never held while calling out.
    static draxel::Mutex& registrationMutex();
};

}  // namespace DraxelSystemMonitor
