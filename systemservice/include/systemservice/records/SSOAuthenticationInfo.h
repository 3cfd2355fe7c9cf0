#pragma once
// One authenticator's single sign-on record: whether single sign-on is on,
// whether its OAuth token may be reused (an entry with single sign-on off and
// token reuse on describes OAuth with local authentication), whether the
// embedded browser may be used, and the SSO locations (authorize URLs).
//
// The store hands out copies; an object is used by one thread at a time
// (the store's own entries are only read after they are stored).

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace DraxelUnified {

class SSOAuthenticationInfo {
public:
    // Id 0, single sign-on on, both other flags off, no locations.
    SSOAuthenticationInfo() = default;
    SSOAuthenticationInfo(const SSOAuthenticationInfo&) = default;
    SSOAuthenticationInfo& operator=(const SSOAuthenticationInfo&) = default;
    // With single sign-on on.
    SSOAuthenticationInfo(std::uint32_t authenticatorId, bool canBeReused, bool allowEmbeddedSafariOnIos,
                          std::vector<std::string> locations);
    SSOAuthenticationInfo(std::uint32_t authenticatorId, bool ssoEnabled, bool canBeReused,
                          bool allowEmbeddedSafariOnIos, std::vector<std::string> locations);
    virtual ~SSOAuthenticationInfo() = default;

    virtual bool getCanBeReused() const { return canBeReused_; }
    // A copy of the locations, in order.
    virtual std::vector<std::string> getLocations() const { return locations_; }

    std::uint32_t getAuthenticatorId() const { return authenticatorId_; }
    void setAuthenticatorId(std::uint32_t id) { authenticatorId_ = id; }
    bool getSSOEnabled() const { return ssoEnabled_; }
    void setCanBeReused(bool canBeReused) { canBeReused_ = canBeReused; }
    bool getAllowEmbeddedSafariOnIos() const { return allowEmbeddedSafariOnIos_; }
    void setAllowEmbeddedSafariOnIos(bool allow) { allowEmbeddedSafariOnIos_ = allow; }
    void setLocations(std::vector<std::string> locations) { locations_ = std::move(locations); }

    // All five fields equal, the locations element by element in order.
    bool operator==(const SSOAuthenticationInfo& other) const;
    bool operator!=(const SSOAuthenticationInfo& other) const { return !(*this == other); }

private:
    std::uint32_t authenticatorId_ = 0;
    bool ssoEnabled_ = true;
    bool canBeReused_ = false;
    bool allowEmbeddedSafariOnIos_ = false;
    std::vector<std::string> locations_;
};

// The id, the token-reuse and embedded-browser flags and each location, one
// per line.
std::ostream& operator<<(std::ostream& out, const SSOAuthenticationInfo& info);

// The store's entries: ordered by object identity (the order carries no
// meaning).
using SSOAuthenticationInfoSet = std::set<std::shared_ptr<SSOAuthenticationInfo>>;

}  // namespace DraxelUnified
