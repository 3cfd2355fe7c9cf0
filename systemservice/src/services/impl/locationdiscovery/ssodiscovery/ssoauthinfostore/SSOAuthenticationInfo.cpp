/*
 * Holds what is known about one authenticator: its id, three flags and its locations, with
 * construction, comparison and text output. The shorter constructor forwards to the full one with
 * single sign-on switched on, so both end in the same initialiser list. The values are taken as
 * given; no check is made here.
 */
#include "systemservice/records/SSOAuthenticationInfo.h"

namespace DraxelUnified {

SSOAuthenticationInfo::SSOAuthenticationInfo(std::uint32_t authenticatorId, bool canBeReused,
                                             bool allowEmbeddedSafariOnIos, std::vector<std::string> locations)
    : SSOAuthenticationInfo(authenticatorId, true, canBeReused, allowEmbeddedSafariOnIos, std::move(locations)) {}

SSOAuthenticationInfo::SSOAuthenticationInfo(std::uint32_t authenticatorId, bool ssoEnabled, bool canBeReused,
                                             bool allowEmbeddedSafariOnIos, std::vector<std::string> locations)
    : authenticatorId_(authenticatorId),
      ssoEnabled_(ssoEnabled),
      canBeReused_(canBeReused),
      allowEmbeddedSafariOnIos_(allowEmbeddedSafariOnIos),
      locations_(std::move(locations)) {}

// The store's insertLocked uses this to tell a repeat from a change: an entry of the same id with
// one flag different is unequal and replaces the stored one.
bool SSOAuthenticationInfo::operator==(const SSOAuthenticationInfo& other) const {
    return authenticatorId_ == other.authenticatorId_ && ssoEnabled_ == other.ssoEnabled_ &&
           canBeReused_ == other.canBeReused_ && allowEmbeddedSafariOnIos_ == other.allowEmbeddedSafariOnIos_ &&
           locations_ == other.locations_;
}

std::ostream& operator<<(std::ostream& out, const SSOAuthenticationInfo& info) {
    out << "authenticatorId: " << info.getAuthenticatorId() << "\n"
        << "canBeReused: " << info.getCanBeReused() << "\n"
        << "allowEmbeddedSafariOnIos: " << info.getAllowEmbeddedSafariOnIos() << "\n";
    for (const auto& location : info.getLocations()) {
        out << "location: " << location << "\n";
    }
    return out;
}

}  // namespace DraxelUnified
