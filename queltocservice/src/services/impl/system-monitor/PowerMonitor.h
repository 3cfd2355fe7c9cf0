#pragma once
// The power part of the guest call's system monitor: the platform's power
// monitor, with a power status and a registered monitor of its own (setting
// one monitor's status never changes the other's).

#include <memory>

#include "SystemMonitorTypes.h"
#include "systemmonitor/PowerMonitor.h"

namespace LocalDraxelSystemMonitor {

// Every operation is the platform monitor's (same threads, locks and log
// texts); only the process-wide state differs.
class PowerMonitor final : public DraxelSystemMonitor::PowerMonitor {
public:
    // Any thread; the only way to make one.
    static std::shared_ptr<PowerMonitor> create();

    // The guest call's power monitor that registered last for power events;
    // any thread.
    static std::weak_ptr<PowerMonitor> registeredMonitor();

private:
    PowerMonitor();
    static SharedState& guestState();
};

}  // namespace LocalDraxelSystemMonitor
