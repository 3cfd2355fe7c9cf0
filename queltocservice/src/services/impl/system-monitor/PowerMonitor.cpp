#include "PowerMonitor.h"

#include "draxel/Immortal.h"

namespace LocalDraxelSystemMonitor {

PowerMonitor::SharedState& PowerMonitor::guestState() {
    // Never destroyed, as the platform's: the factory's monitor, released at
    // exit, still deregisters through it.
    static draxel::Immortal<SharedState> state;
    return *state;
}

PowerMonitor::PowerMonitor() : DraxelSystemMonitor::PowerMonitor(guestState()) {}

std::shared_ptr<PowerMonitor> PowerMonitor::create() { return adopt(new PowerMonitor()); }

std::weak_ptr<PowerMonitor> PowerMonitor::registeredMonitor() {
    return std::static_pointer_cast<PowerMonitor>(registeredIn(guestState()).lock());
}

}  // namespace LocalDraxelSystemMonitor
