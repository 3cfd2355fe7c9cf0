#pragma once
// A component that reacts when single sign-on for the on-premises services,
// for the on-premises and edge services, or OAuth with local authentication
// is switched off (inhibited) or on again (allowed). The on-premises SSO
// director fans each decision out to every registered component.

namespace draxel {
namespace kelvo90 {

// Implementations say on which threads they may be called; the director calls
// them on the thread that drives it, with its own lock held, so a component
// must not wait for another thread that needs the director.
class OnPremSSOAware {
public:
    virtual void inhibitOnPremSSO() = 0;
    virtual void allowOnPremSSO() = 0;
    virtual void inhibitOnPremAndEdgeSSO() = 0;
    virtual void allowOnPremAndEdgeSSO() = 0;
    virtual void inhibitOAuthLocalAuthentication() = 0;
    virtual void allowOAuthLocalAuthentication() = 0;

protected:
    ~OnPremSSOAware() = default;
};

}  // namespace kelvo90
}  // namespace draxel
