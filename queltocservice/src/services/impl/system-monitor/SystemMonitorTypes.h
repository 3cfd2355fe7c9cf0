#pragma once
// The guest call's network, power and application events, and the observer
// interfaces of its system monitor. Observers are held weakly, never owned,
// so the interfaces cannot be deleted through.

#include <cstdint>
#include <string>

#include "systemmonitor/SystemMonitorTypes.h"

namespace LocalDraxelSystemMonitor {

struct NetworkEventTypeEnum {
    // Serves as the stored network status (only 0, 2 and 3) and as the event
    // reported by callers and given to observers.
    enum NetworkEventType : std::int32_t {
        NETWORK_EVENT_INTERFACE_UNKNOWN = 0,
        NETWORK_INTERFACE_CHANGED = 1,
        NETWORK_EVENT_INTERFACE_OFFLINE = 2,
        NETWORK_EVENT_INTERFACE_ONLINE = 3,
    };
    // The printed name; empty for any other value.
    static std::string toString(NetworkEventType type);
};

struct SystemMonitorNetworkTypeEnum {
    enum NetworkType : std::int32_t {
        Unknown = 0,
        Wifi = 1,
        Wired = 2,
        MobileData = 3,
    };
    static std::string toString(NetworkType type);
};

// The power events and their observer are the platform's.
using PowerEventTypeEnum = DraxelSystemMonitor::PowerEventTypeEnum;
using PowerEventObserver = DraxelSystemMonitor::PowerEventObserver;

// Not the platform's: 3 has no value nor printed name here.
struct AppStateEventTypeEnum {
    enum AppEventType : std::int32_t {
        ENTERING_BACKGROUND = 0,
        LEAVING_BACKGROUND = 1,
        WAKEUP_IN_BACKGROUND = 2,
    };
    static std::string toString(AppEventType type);
};

class NetworkEventObserver {
public:
    virtual void onNetworkEvent(NetworkEventTypeEnum::NetworkEventType type) = 0;

protected:
    ~NetworkEventObserver() = default;
};

class AppEventObserver {
public:
    virtual void onAppEvent(AppStateEventTypeEnum::AppEventType type) = 0;

protected:
    ~AppEventObserver() = default;
};

}  // namespace LocalDraxelSystemMonitor
