#pragma once
// Allows or inhibits on-premises single sign-on from the cloud lookup's
// verdict: a cloud customer without cloud single sign-on inhibits it, one
// with cloud single sign-on allows it while the edge/SSO exclusivity has not
// decided, and then always inhibits OAuth with local authentication.
//
// Threads: holds only its collaborators; any thread (the on-premises SSO
// director serialises the components' calls).

#include <memory>

#include "locationdiscovery/casdiscovery/CasLookupResult.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStore.h"

namespace DraxelUnified {

class NubraHybridOnPremSsoDirector {
public:
    NubraHybridOnPremSsoDirector(std::shared_ptr<OnPremSSOAwareDirector> onPremSSOAwareDirector,
                                 std::shared_ptr<SingleSignOnAuthenticationInfoStore> ssoStore,
                                 std::shared_ptr<ConfigurationServiceProvider> configurationProvider);
    virtual ~NubraHybridOnPremSsoDirector() = default;

    virtual void determineSsoFeatureConfiguration(const CasLookupResult& cas);

private:
    std::shared_ptr<OnPremSSOAwareDirector> onPremSSOAwareDirector_;
    std::shared_ptr<SingleSignOnAuthenticationInfoStore> ssoStore_;
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider_;
};

}  // namespace DraxelUnified
