#pragma once
// The set-up of the authorize tests: the edge-state tests' two gateways,
// dnsmasq and detection controller, the real global edge state installed as
// the process's, the real system service from the exported entry points (its
// configuration feature set started), a real SSO information store, and
// python3's urllib.parse as the reader of the URLs built.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EdgeStateFixture.h"

namespace DraxelUnified {
class ConfigService;
class SingleSignOnAuthenticationInfoStoreImpl;
class SystemServiceImpl;
class UnifiedFactory;
class ServiceFactory;
}  // namespace DraxelUnified

namespace ssoauthorize {

// A URL as urllib.parse.urlsplit and parse_qsl(strict) read it.
struct ReadUrl {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string fragment;
    // The values of that key, in order.
    std::vector<std::string> values(const std::string& key) const;
    std::string value(const std::string& key) const;  // the single value ("" if none)
};
// Reads every URL in one python3 run; fails the test when python refuses one.
std::vector<ReadUrl> readUrls(const std::vector<std::string>& urls);

class SsoAuthorizeTest : public edgestate::EdgeStateTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The real global edge state with the detection readings given,
    // installed as the process's; with `cache`, in edge mode, its configuration
    // is fetched from the gateways first (so the cached configuration serves).
    void installEdgeState(bool edge, bool internal, bool cache = true, const std::string& domain = "example.com");
    // Sets the call-control credentials' user name and the profile address
    // through the system service (empty: left as they are); the address
    // first, as a new address selects a profile with its own credentials.
    void setUser(const std::string& callControlUser, const std::string& email);
    void pump();

    DraxelUnified::ServiceFactory* entry_ = nullptr;
    std::shared_ptr<DraxelUnified::SystemServiceImpl> system_;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
    std::shared_ptr<DraxelUnified::ConfigService> config_;
    std::shared_ptr<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl> store_;
};

}  // namespace ssoauthorize
