/*
 * Holds the edge configuration gathered from a server: on-premises services by name, edge
 * services, SIP routes and cookies. Lookups hand out copies, so callers can't alter the stored
 * entries through them. It also decides whether two sets of credentials belong to the same login.
 */
#include "draxelnetutils/edge/EdgeConfig.h"

#include <cctype>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

namespace {

constexpr const char kXAuth[] = "X-Auth";

bool sameUserName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char above 127 can be.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

void EdgeConfig::addOnPremService(const OnPremService& service) { onPremServices_.emplace(service.name, service); }

OnPremService EdgeConfig::getOnPremService(const std::string& name) const {
    const auto it = onPremServices_.find(name);
    // An unknown name gives a default-constructed service rather than an error.
    return it == onPremServices_.end() ? OnPremService() : it->second;
}

std::vector<OnPremService> EdgeConfig::getOnPremServices() const {
    std::vector<OnPremService> services;
    services.reserve(onPremServices_.size());
    for (const auto& entry : onPremServices_) services.push_back(entry.second);
    return services;
}

void EdgeConfig::addCookie(const common::Cookie& cookie) {
    if (cookie.getName() != kXAuth) {
        cookies_.push_back(cookie);
        return;
    }
    // At most one X-Auth cookie remains, the one that expires last. With 100 stored and 90
    // arriving, the stored one is kept; on a tie the new one wins. The survivor moves to the end
    // of the list.
    common::Cookie kept = cookie;
    for (auto it = cookies_.begin(); it != cookies_.end();) {
        if (it->getName() != kXAuth) {
            ++it;
            continue;
        }
        if (it->getExpirationDate() > kept.getExpirationDate()) kept = *it;
        it = cookies_.erase(it);
    }
    DLOG_DEBUG(kLog, "xAuth cookie in EdgeConfig has expiration date: " << kept.getExpirationDate());
    cookies_.push_back(kept);
}

// Cookies are compared in sequence, so the same cookies added in another order make two configs
// unequal.
bool EdgeConfig::operator==(const EdgeConfig& other) const {
    return onPremServices_ == other.onPremServices_ && httpEdgeService_ == other.httpEdgeService_ &&
           xmppEdgeService_ == other.xmppEdgeService_ && sipEdgeService_ == other.sipEdgeService_ &&
           turnEdgeService_ == other.turnEdgeService_ && sipRoutes_ == other.sipRoutes_ && cookies_ == other.cookies_;
}

// The other side's token picks the test: if it has one, only tokens count; otherwise the user
// name, ignoring case, and the password must both match.
bool Credentials::isSameCredentials(const Credentials& other) const {
    // SecureString compares the decrypted contents in constant time and wipes
    // its plain copies.
    const bool same = other.token.empty() ? sameUserName(username, other.username) && password == other.password
                                          : token == other.token;
    DLOG_DEBUG(kLog, "They're " << (same ? "Same" : "Different") << " Credentials.");
    return same;
}

}  // namespace edge
}  // namespace draxel
