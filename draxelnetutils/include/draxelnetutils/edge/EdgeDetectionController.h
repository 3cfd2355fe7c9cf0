#pragma once
// The current answer to "is the enterprise network visible from here" and
// "is the edge gateway usable", and the observers that hear about changes.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxelnetutils/edge/EdgeDetectionRecords.h"

namespace draxel {
namespace common {
class PolicyDriven;
}

namespace edge {

class EdgeTransitionDetectionController;

// One finding of the detection machinery, changed or not.
struct NetworkSensingEvent {
    NetworkSensingEvent() = default;
    NetworkSensingEvent(bool internalChanged, bool edgeChanged, bool internalVisible, bool edgeVisible,
                        std::string name)
        : internalVisibilityChanged(internalChanged),
          edgeVisibilityChanged(edgeChanged),
          internalVisibility(internalVisible),
          edgeVisibility(edgeVisible),
          eventName(std::move(name)) {}

    bool internalVisibilityChanged = false;
    bool edgeVisibilityChanged = false;
    bool internalVisibility = false;
    bool edgeVisibility = false;  // after the edge capability policy
    std::string eventName;
};

bool operator==(const NetworkSensingEvent& a, const NetworkSensingEvent& b);
inline bool operator!=(const NetworkSensingEvent& a, const NetworkSensingEvent& b) { return !(a == b); }
// "Event '<name>' Internal network status changed to|is still 'visible'|'not
// visible' Edge status changed to|is still 'visible'|'not visible'"
std::ostream& operator<<(std::ostream& out, const NetworkSensingEvent& event);

// Told after each change of either visibility, on a worker thread.
class VisibilityChangeObserver {
public:
    virtual ~VisibilityChangeObserver() = default;
    virtual void onVisibilityChange() = 0;
};

// Told of every finding, on a worker thread.
class NetworkSensingObserver {
public:
    virtual ~NetworkSensingObserver() = default;
    virtual void onNetworkSensingEvent(const NetworkSensingEvent& event) = 0;
};

// A raw edge-visibility flag read through the EDGE_CAPABILITY policy of its
// policy driver (no driver, or no such policy: the raw flag).
class PolicyDrivenEdgeVisibility {
public:
    PolicyDrivenEdgeVisibility() = default;
    explicit PolicyDrivenEdgeVisibility(bool visible) : visible_(visible) {}

    void setPolicyDriver(std::weak_ptr<common::PolicyDriven> driver) { policyDriver_ = std::move(driver); }
    void setVisible(bool visible) { visible_ = visible; }
    bool isRawVisible() const { return visible_; }
    bool isVisible() const;

    // Compare isVisible() of both sides.
    bool operator==(const PolicyDrivenEdgeVisibility& other) const { return isVisible() == other.isVisible(); }
    bool operator!=(const PolicyDrivenEdgeVisibility& other) const { return !(*this == other); }

private:
    bool visible_ = false;
    std::weak_ptr<common::PolicyDriven> policyDriver_;
};

class EdgeDetectionController {
public:
    virtual ~EdgeDetectionController() = default;

    // Sense on first use; the edge answer is after the edge capability policy.
    virtual bool isEdgeAvailable() = 0;
    virtual bool isOnPremServerAvailable() = 0;
    virtual std::vector<EdgeServiceRecordData> getEdgeServiceRecordData() = 0;
    virtual std::vector<ServiceRecord> getInternalServiceRecords(bool refresh) = 0;
    // Tells the transition controller which machine to run next.
    virtual void enqueueProperEdgeTransitionEvent() = 0;
    // The observer sets hold strong references; registering twice keeps one.
    virtual void registerVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> observer) = 0;
    virtual void unregisterVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> observer) = 0;
    virtual void registerNetworkSensingObserver(std::shared_ptr<NetworkSensingObserver> observer) = 0;
    virtual void unregisterNetworkSensingObserver(std::shared_ptr<NetworkSensingObserver> observer) = 0;
    virtual void setDomains(const std::string& internalDomain, const std::string& externalDomain) = 0;
    virtual void setNetworkTransitionDetectionController(
        std::shared_ptr<EdgeTransitionDetectionController> controller) = 0;
    virtual std::shared_ptr<EdgeTransitionDetectionController> getNetworkTransitionDetectionController() = 0;
    // Puts the controller on hold until setDomains changes the domains.
    virtual void stop() = 0;
};

}  // namespace edge
}  // namespace draxel
