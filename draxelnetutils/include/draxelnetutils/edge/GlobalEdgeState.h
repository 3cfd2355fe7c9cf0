#pragma once
// The process-wide answer to whether the enterprise network is reachable
// directly (internal connectivity) or through the edge gateway.

namespace draxel {
namespace edge {

class GlobalEdgeState {
public:
    virtual ~GlobalEdgeState() = default;
    virtual bool isEdgeConnectivityAvailable() = 0;
    virtual bool isInternalConnectivityAvailable() = 0;
};

}  // namespace edge
}  // namespace draxel
