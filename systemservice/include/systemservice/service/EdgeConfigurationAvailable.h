#pragma once
// The listener the system service hands to the edge layer for one
// asynchronous edge configuration request. When the edge layer reports (on
// any thread) it finds the factory's system service and passes the outcome
// on; without a system service the outcome is dropped.

#include <memory>

#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace DraxelUnified {

class UnifiedFactory;

class EdgeConfigurationAvailable : public draxel::edge::GetEdgeConfigurationListener,
                                   public std::enable_shared_from_this<EdgeConfigurationAvailable> {
public:
    // Keeps the factory weakly: the factory owns the system service, which
    // may outlive no request of its own.
    explicit EdgeConfigurationAvailable(const std::shared_ptr<UnifiedFactory>& factory);
    // Any thread. Never throws.
    void onEdgeConfigurationRetrieved(unsigned int requestId,
                                      const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result) override;

private:
    std::weak_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
