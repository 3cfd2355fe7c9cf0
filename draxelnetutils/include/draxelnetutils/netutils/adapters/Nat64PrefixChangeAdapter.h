#pragma once
// Clears the NAT64 prefix cache when edge detection senses a change of IP
// interface (an event named "IpInterfaceChanged"); other events are ignored.
// Threads: called on edge detection's sensing thread; clearCache() is
// thread-safe.

#include <memory>

#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/ip/Nat64Prefix.h"

namespace draxel {
namespace netutils {
namespace adapters {

class Nat64PrefixChangeAdapter : public edge::NetworkSensingObserver {
public:
    explicit Nat64PrefixChangeAdapter(std::shared_ptr<ip::Nat64Prefix> nat64Prefix);

    static std::shared_ptr<Nat64PrefixChangeAdapter> buildNat64PrefixChangeAdapter(
        std::shared_ptr<ip::Nat64Prefix> nat64Prefix);
    // Over the process-wide prefix discovery (ip::Nat64Prefix::buildNat64Prefix()).
    static std::shared_ptr<Nat64PrefixChangeAdapter> buildNat64PrefixChangeAdapter();

    void onNetworkSensingEvent(const edge::NetworkSensingEvent& event) override;

private:
    std::shared_ptr<ip::Nat64Prefix> nat64Prefix_;
};

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
