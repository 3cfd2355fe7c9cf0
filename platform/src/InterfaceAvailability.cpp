/*
 * Tells callers whether the machine has a network interface in use, either from a forced setting
 * or by asking the system. The setting is one process-wide atomic that starts as Detect, so
 * threads can change and read it without a lock.
 */
#include "draxelplatform/InterfaceAvailability.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>

namespace draxelplatform {

namespace {

std::atomic<InterfaceAvailability>& mode() {
    static std::atomic<InterfaceAvailability> value{InterfaceAvailability::Detect};
    return value;
}

}  // namespace

void setInterfaceAvailability(InterfaceAvailability value) { mode().store(value); }

InterfaceAvailability getInterfaceAvailability() { return mode().load(); }

bool isNetworkInterfaceAvailable() {
    switch (mode().load()) {
        case InterfaceAvailability::ForceAvailable:
            return true;
        case InterfaceAvailability::ForceUnavailable:
            return false;
        case InterfaceAvailability::Detect:
            break;
    }
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // unknown: do not block traffic
    bool available = false;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        const unsigned flags = it->ifa_flags;
        // Loopback does not count, as it can be up with no network at all. One other interface
        // that is both up and running is enough.
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) {
            available = true;
            break;
        }
    }
    freeifaddrs(list);
    return available;
}

}  // namespace draxelplatform
