#pragma once
// The power part of the guest call's system monitor, the twin of the
// platform monitor's: the same operations and log texts.

#include <memory>

#include "SystemMonitorTypes.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"

namespace LocalDraxelSystemMonitor {

class PowerMonitor {
public:
    static std::shared_ptr<PowerMonitor> create();
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    // The power status is process-wide, shared by every power monitor.
    PowerEventTypeEnum::PowerEventType getPowerStatus();
    void setPowerStatus(PowerEventTypeEnum::PowerEventType type);

    // Observers are held weakly and once each; any thread. Removal goes by
    // owner, so an expired observer is found too.
    void addPowerObserver(std::weak_ptr<PowerEventObserver> observer);
    void removePowerObserver(std::weak_ptr<PowerEventObserver> observer);
    // Calls the live observers on the calling thread, outside the list's
    // lock (they may add or remove observers from their call). Reports made
    // through setPowerStatus() are serialised by the report lock, which is
    // held while their observers run: a report waits for the one before.
    void firePowerEvent(PowerEventTypeEnum::PowerEventType type);

    void registerForPowerEvents();
    void deregisterForPowerEvents();
    bool isRegistered();
    std::size_t observerCount();

    // The power monitor that registered last for power events.
    static std::weak_ptr<PowerMonitor> registeredMonitor();

private:
    PowerMonitor();

    std::weak_ptr<PowerMonitor> self_;
    draxel::Mutex observerMutex_;  // guards registered_
    draxel::WeakObserverList<PowerEventObserver> powerObservers_;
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

}  // namespace LocalDraxelSystemMonitor
