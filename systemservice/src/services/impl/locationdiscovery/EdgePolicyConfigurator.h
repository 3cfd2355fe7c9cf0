#pragma once
// Turns "RemoteAccess" and "AlwaysUseEdge" (and the edge/SSO precedence)
// into the process-wide default edge policies.

#include <memory>

#include "systemservice/records/ConfigurationServiceProvider.h"

namespace DraxelUnified {

class EdgePolicyConfigurator {
public:
    explicit EdgePolicyConfigurator(std::shared_ptr<ConfigurationServiceProvider> provider);
    virtual ~EdgePolicyConfigurator() = default;

    // The edge-enabled (or edge-disabled) capability policy, then the
    // always-use-edge (or use-if-required) usage policy; both on every call.
    virtual void configurePolicies();
    virtual void setEdgeDisablePolicy();
    virtual void setEdgeEnabledPolicy();

    bool getRemoteAccessKeyResult() const;
    bool getEdgeSSOFeatureExclusivityResult() const;
    bool isEdgeEnabled() const;
    void configureEdgeAlwaysUsedPolicy() const;

private:
    std::shared_ptr<ConfigurationServiceProvider> provider_;
};

}  // namespace DraxelUnified
