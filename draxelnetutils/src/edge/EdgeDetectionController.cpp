/*
 * Compares and prints network sensing events, and works out whether the edge should be seen as
 * visible. The detected visibility is the starting point, and an edge capability policy, if the
 * driver supplies one, may then switch it off. When there is no driver or no usable policy, the
 * detected value stands.
 */
#include "draxelnetutils/edge/EdgeDetectionController.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

bool operator==(const NetworkSensingEvent& a, const NetworkSensingEvent& b) {
    return a.internalVisibilityChanged == b.internalVisibilityChanged &&
           a.edgeVisibilityChanged == b.edgeVisibilityChanged && a.internalVisibility == b.internalVisibility &&
           a.edgeVisibility == b.edgeVisibility && a.eventName == b.eventName;
}

std::ostream& operator<<(std::ostream& out, const NetworkSensingEvent& event) {
    auto side = [&out](bool changed, bool visible) {
        // Gives texts such as "Internal network status changed to 'visible'" or "Edge status is
        // still 'not visible'".
        out << (changed ? " changed to" : " is still") << (visible ? " 'visible'" : " 'not visible'");
    };
    out << "Event '" << event.eventName << "'"
        << " Internal network status";
    side(event.internalVisibilityChanged, event.internalVisibility);
    out << " Edge status";
    side(event.edgeVisibilityChanged, event.edgeVisibility);
    return out;
}

bool PolicyDrivenEdgeVisibility::isVisible() const {
    // Works on a copy, so the policy changes the answer but not the detected state, which shows
    // again once the policy no longer hides it.
    bool visible = visible_;
    // The strong reference keeps the driver alive until this method returns.
    const std::shared_ptr<common::PolicyDriven> driver = policyDriver_.lock();
    if (!driver) {
        DLOG_WARNING(kLog, "unable to get a strong reference for policyDriver, edgeVisibility will be unchanged");
        return visible;
    }
    const std::shared_ptr<common::Policy> policy = driver->getPolicy(common::Policy::PolicyNature::EDGE_CAPABILITY);
    if (!policy || policy->getNature() == common::Policy::PolicyNature::UNKNOWN) {
        DLOG_WARNING(kLog, "No Edge Capability Policy found, edgeVisibility will be unchanged");
        return visible;
    }
    const auto* capability = dynamic_cast<const EdgeCapabilityPolicy*>(policy.get());
    if (capability == nullptr) {
        DLOG_WARNING(kLog, "Edge Capability Policy cast failed, edgeVisibility will be unchanged");
        return visible;
    }
    // The result can be ignored: when enforcing fails, the flag is left as it was.
    capability->enforce(visible);
    return visible;
}

}  // namespace edge
}  // namespace draxel
