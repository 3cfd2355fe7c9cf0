#pragma once
// The power part of the system monitor.

#include <memory>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "systemmonitor/SystemMonitorTypes.h"

namespace DraxelSystemMonitor {

class PowerMonitor {
public:
    static std::shared_ptr<PowerMonitor> create();
    // Not virtual: a monitor is only released through the shared pointer
    // its create() made, which knows its type.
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

protected:
    // The process-wide part that a family of power monitors shares: the
    // power status and the monitor that registered last. The platform's
    // monitors share one (platformState()); another family (the guest call's
    // own monitor) keeps one of its own, never destroyed, so that a monitor
    // released at exit still deregisters through it.
    struct SharedState {
        // Guards currentStatus only; never held while an observer runs.
        draxel::FastMutex powerStateMutex;
        // Serialises power reports, held while their observers run.
        draxel::Mutex powerReportMutex;
        PowerEventTypeEnum::PowerEventType currentStatus GUARDED_BY(powerStateMutex) =
            PowerEventTypeEnum::POWER_EVENT_RESUME;
        // Guards systemptr; taken last, never held while calling out.
        draxel::FastMutex registrationMutex ACQUIRED_AFTER(powerReportMutex);
        std::weak_ptr<PowerMonitor> systemptr GUARDED_BY(registrationMutex);
    };

    // For a family's create(): the monitor reports into `state`, which must
    // outlive it. Adopt the new monitor with adopt().
    explicit PowerMonitor(SharedState& state);
    template <class Monitor>
    static std::shared_ptr<Monitor> adopt(Monitor* created) {
        std::shared_ptr<Monitor> monitor(created);
        monitor->self_ = monitor;
        return monitor;
    }
    // The monitor of `state`'s family that registered last.
    static std::weak_ptr<PowerMonitor> registeredIn(SharedState& state);

private:
    static SharedState& platformState();

    SharedState& state_;
    std::weak_ptr<PowerMonitor> self_;
    draxel::Mutex observerMutex_;
    draxel::WeakObserverList<PowerEventObserver> powerObservers_;
    bool registered_ GUARDED_BY(observerMutex_) = false;
};

}  // namespace DraxelSystemMonitor
