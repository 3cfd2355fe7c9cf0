#pragma once
// Enforces, when "EdgeSsoExclusivity" is on, that edge access and
// on-premises single sign-on exclude each other: whichever is seen first
// wins and the other is switched off.

#include <memory>

#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/EdgeSSOPrecedenceEvaluator.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreObserver.h"

namespace DraxelUnified {

class EdgeSsoExclusivityReactor : public SingleSignOnAuthenticationInfoStoreObserver,
                                  public draxel::edge::GlobalEdgeStateObserver {
public:
    EdgeSsoExclusivityReactor(std::shared_ptr<ConfigurationServiceProvider> provider,
                              std::shared_ptr<OnPremSSOAwareDirector> director,
                              std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator);
    ~EdgeSsoExclusivityReactor() override;

    void onSSOAuthenticationInfoUpdated(unsigned int authenticatorId) override;
    void onGlobalEdgeStateConnectivityChanges() override;
    void onGlobalEdgeConfigAvailable() override {}
    // The network library's edge connectivity; false while its edge state does not exist.
    virtual bool isEdgeConnectivityAvailable() const;

    bool isFeatureEnabled() const;
    // Forgets the winner, allows everything again and re-applies the edge policies.
    void resetEdgeSsoExclusivity();

private:
    bool isSSOEnabled() const;

    std::shared_ptr<ConfigurationServiceProvider> provider_;
    std::shared_ptr<OnPremSSOAwareDirector> director_;
    std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator_;
    std::shared_ptr<EdgeSSOPrecedenceEvaluator> evaluator_;
};

}  // namespace DraxelUnified
