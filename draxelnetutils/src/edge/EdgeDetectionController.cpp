#include "draxelnetutils/edge/EdgeDetectionController.h"

#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"

namespace draxel {
namespace edge {

bool operator==(const NetworkSensingEvent& a, const NetworkSensingEvent& b) {
    return a.internalVisibilityChanged == b.internalVisibilityChanged &&
           a.edgeVisibilityChanged == b.edgeVisibilityChanged && a.internalVisibility == b.internalVisibility &&
           a.edgeVisibility == b.edgeVisibility && a.eventName == b.eventName;
}

std::ostream& operator<<(std::ostream& out, const NetworkSensingEvent& event) {
    auto side = [&out](bool changed, bool visible) {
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
    bool visible = visible_;
    const std::shared_ptr<common::PolicyDriven> driver = policyDriver_.lock();
    if (!driver) {
        return visible;
    }
    const auto policy = std::dynamic_pointer_cast<EdgeCapabilityPolicy>(
        driver->getPolicy(common::Policy::PolicyNature::EDGE_CAPABILITY));
    if (policy) {
        policy->enforce(visible);
    }
    return visible;
}

}  // namespace edge
}  // namespace draxel
