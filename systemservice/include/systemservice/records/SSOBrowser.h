#pragma once
// The embedded sign-in browser the user interface supplies for single sign-on.
// The sign-in life cycle hands it to SingleSignOn (setSSOBrowser).
//
// Threads: SingleSignOn calls NavigateTo, Hide, RegisterListener and
// UnregisterListener on the services dispatcher thread and posts Show there.
// The browser reports every page that finished loading to the registered
// listener's SecureOnNavigationCompleted on the services dispatcher thread.

#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class BrowserListener;

class SSOBrowser : public UnifiedCallback {
public:
    ~SSOBrowser() override = default;
    std::string getInterfaceName() const override { return "SSOBrowser"; }
    // Loads the URL in the browser.
    virtual void NavigateTo(std::string url) = 0;
    // Makes the browser visible / hides it.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Sets the one listener (replacing any earlier one) / drops it.
    virtual void RegisterListener(std::shared_ptr<BrowserListener> listener) = 0;
    virtual void UnregisterListener() = 0;
};

}  // namespace DraxelUnified
