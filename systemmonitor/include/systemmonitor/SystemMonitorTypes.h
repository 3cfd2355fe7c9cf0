#pragma once
// Power events and application states reported by the host's platform layer,
// and the observer interfaces of the system monitor.

#include <cstdint>
#include <string>

namespace DraxelSystemMonitor {

struct PowerEventTypeEnum {
    enum PowerEventType : std::int32_t {
        POWER_EVENT_SUSPEND = 1,
        POWER_EVENT_RESUME = 2,
        POWER_EVENT_POWERDOWN = 3,
        POWER_EVENT_STATUS_CHANGED = 4,
    };
    // The printed name; empty for any other value.
    static std::string toString(PowerEventType type);
};

struct AppStateEventTypeEnum {
    enum AppEventType : std::int32_t {
        ENTERING_BACKGROUND = 0,
        LEAVING_BACKGROUND = 1,
        WAKEUP_IN_BACKGROUND = 2,
        BEING_TERMINATED = 3,
    };
    // The printed name; empty for any other value.
    static std::string toString(AppEventType type);
};

// Observers are never owned by the monitor (held weakly), so the interfaces
// cannot be deleted through.
class PowerEventObserver {
public:
    virtual void onPowerEvent(PowerEventTypeEnum::PowerEventType type) = 0;

protected:
    ~PowerEventObserver() = default;
};

class AppEventObserver {
public:
    virtual void onAppEvent(AppStateEventTypeEnum::AppEventType type) = 0;

protected:
    ~AppEventObserver() = default;
};

}  // namespace DraxelSystemMonitor
