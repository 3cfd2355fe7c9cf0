#pragma once
// Hears the embedded browser's report of each finished page and tells single
// sign-on what it means: an intermediate page of the identity provider
// (ignored), an OAuth code, an access token, a cloud identity code on a result
// page, a cloud messenger token, an error page, or no result.
//
// Threads: SecureOnNavigationCompleted is called on the services dispatcher
// thread and calls the engine inline. The listener keeps no state between
// reports besides its weak engine reference. URL and page are revealed only
// into plain copies that are zeroed after use.

#include <memory>
#include <string>

#include "draxel/SecureString.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/BrowserListener.h"
#include "systemservice/NavigationResultEnum.h"

namespace DraxelUnified {

class SingleSignOn;
class UnifiedFactory;

// The cloud identity code shown on a result page: the page's text (tags,
// "&nbsp;" and line breaks removed) reads code, "code=", code; empty when it
// does not. Any thread.
draxel::SecureString retrieveZuqalCodeFromResponse(const draxel::SecureString& page);

// The page's text before "</body>" with every tag removed, the way a browser
// would show it: a bounded scan, linear in the input. Exposed for tests.
std::string stripTags(const std::string& html);

class BrowserListenerImpl : public UnifiedBusinessObjectImpl,
                            public virtual BrowserListener,
                            public std::enable_shared_from_this<BrowserListenerImpl> {
public:
    static constexpr const char className[] = "BrowserListenerImpl";

    BrowserListenerImpl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SingleSignOn> singleSignOn);

    void initNotifiers() override;

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<BrowserListenerObserver> observer) override;
    void removeObserver(std::weak_ptr<BrowserListenerObserver> observer) override;
    std::shared_ptr<BrowserListenerNotifiers> getBrowserListenerNotifiers() override;

    // Services dispatcher thread. Results of 5 or more are logged and ignored.
    void SecureOnNavigationCompleted(NavigationResultEnum::NavigationResult result, const draxel::SecureString& url,
                                     const draxel::SecureString& page) override;

private:
    void processSuccessNavigation(const draxel::SecureString& page, const draxel::SecureString& url);
    void processErrorNavigation(const draxel::SecureString& page, const draxel::SecureString& url, std::uint32_t code);
    bool parseOAuth20CodeInResponse(const draxel::SecureString& url);
    bool parseOAuthTokenInResponse(const draxel::SecureString& url);
    bool parseNubraTokenInResponse(const draxel::SecureString& page, const draxel::SecureString& url);
    void reportNoToken(std::uint32_t code);
    void reportNoToken();

    std::weak_ptr<SingleSignOn> singleSignOn_;
};

}  // namespace DraxelUnified
