/*
 * Drops the cached NAT64 prefix when a network sensing event reports an interface change. The
 * builder without arguments obtains a prefix object and hands it to the other builder, so both end
 * in the same constructor; the adapter then shares ownership of that object.
 */
#include "draxelnetutils/netutils/adapters/Nat64PrefixChangeAdapter.h"

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {
namespace adapters {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.adapters");

}  // namespace

Nat64PrefixChangeAdapter::Nat64PrefixChangeAdapter(std::shared_ptr<ip::Nat64Prefix> nat64Prefix)
    : nat64Prefix_(std::move(nat64Prefix)) {}

std::shared_ptr<Nat64PrefixChangeAdapter> Nat64PrefixChangeAdapter::buildNat64PrefixChangeAdapter(
    std::shared_ptr<ip::Nat64Prefix> nat64Prefix) {
    return std::make_shared<Nat64PrefixChangeAdapter>(std::move(nat64Prefix));
}

std::shared_ptr<Nat64PrefixChangeAdapter> Nat64PrefixChangeAdapter::buildNat64PrefixChangeAdapter() {
    return buildNat64PrefixChangeAdapter(ip::Nat64Prefix::buildNat64Prefix());
}

void Nat64PrefixChangeAdapter::onNetworkSensingEvent(const edge::NetworkSensingEvent& event) {
    // The match is exact and case-sensitive; an event with another name leaves the cache alone.
    if (event.eventName != "IpInterfaceChanged") return;
    DLOG_INFO(kLog, "resetting nat64 prefix due to network change");
    // With a null prefix object the log line above still appears, but nothing is cleared.
    if (nat64Prefix_) nat64Prefix_->clearCache();
}

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
