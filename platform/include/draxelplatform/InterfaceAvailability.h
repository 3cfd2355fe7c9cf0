#pragma once
// Whether any network interface is up, for callers that must not start
// network traffic without one.

namespace draxelplatform {

enum class InterfaceAvailability {
    Detect,            // ask the system (getifaddrs)
    ForceAvailable,    // always available
    ForceUnavailable,  // never available
};

// Process-wide; Detect by default.
void setInterfaceAvailability(InterfaceAvailability mode);
InterfaceAvailability getInterfaceAvailability();

// With Detect: true when some interface other than loopback is up and running.
bool isNetworkInterfaceAvailable();

}  // namespace draxelplatform
