#pragma once
// The media layer's source of local addresses over the guest call's own
// system monitor (the process-wide LocalDraxelSystemMonitor instance), and
// the engine's way to tell it the server to probe and the network events.
// Every operation may be called on any thread (the monitor locks); the
// probe address and the network reports are evaluated on the monitor's poll
// pool, and getNetworkStatus answers the last finished evaluation.

#include <memory>
#include <string>

#include "commonmedia/ICommonMedia.h"
#include "system-monitor/SystemMonitor.h"

namespace DraxelUnified {

class VynCallSystemMonitor : public ICommonMedia::SystemMonitor {
public:
    // Takes the process-wide monitor and switches its IPv6 polling on.
    VynCallSystemMonitor();
    virtual ~VynCallSystemMonitor() = default;

    std::string getLocalAddressToUse() override;
    std::string getLocalIPv6AddressToUse() override;
    std::string getLocalAddressToUse(const std::string& destination) override;
    std::string getLocalIPv6AddressToUse(const std::string& destination) override;

    // The server whose reachability decides the network status.
    void setRemoteAddress(const std::string& host, unsigned port);
    void setNetworkStatus(LocalDraxelSystemMonitor::NetworkEventTypeEnum::NetworkEventType event);
    LocalDraxelSystemMonitor::NetworkEventTypeEnum::NetworkEventType getNetworkStatus();

private:
    std::shared_ptr<LocalDraxelSystemMonitor::SystemMonitor> monitor_;
};

}  // namespace DraxelUnified
