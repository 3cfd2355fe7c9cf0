#include "Blacklist.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using draxel::http::HttpUtils;
using draxel::ip::IpUtils;

// The host of a URL, of "host:port" or of a bare host, through the one
// bracket-aware helper: an IPv6 literal ("[fd00::20]:6972") is its own host
// name, never cut at its first colon (which would make every address
// sharing the first group look like the same server).
std::string fullHostName(const std::string& text) {
    return IpUtils::isIpAddress(text) ? text : HttpUtils::extractHostFromHttpUrl(text);
}

// The host up to its first dot; an IP address literal whole.
std::string shortHostName(const std::string& host) {
    return IpUtils::isIpAddress(host) ? host : host.substr(0, host.find('.'));
}

// A request as logs show it: a Yelt user resource URL names the user after
// its marker, which is masked.
std::string forLog(const std::string& text) {
    static const std::string kUserResource = "/corvix-yelt/user/";
    const std::string::size_type at = text.find(kUserResource);
    if (at == std::string::npos || at + kUserResource.size() == text.size()) return text;
    return text.substr(0, at + kUserResource.size()) + "MASKED_USERNAME";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, BlacklistMatchType::Type type) {
    switch (type) {
        case BlacklistMatchType::HOST:
            return out << "HOST";
        case BlacklistMatchType::URL:
            return out << "URL";
    }
    return out << static_cast<int>(type);
}

BlacklistAddress::BlacklistAddress(std::string requestText, BlacklistMatchType::Type type)
    : request(std::move(requestText)), matchType(type) {
    fqdn = fullHostName(request);
    hostname = shortHostName(fqdn);
    DLOG_DEBUG(kLog, "Created BlacklistAddress with request: " << forLog(request) << " (FQDN: " << fqdn
                                                               << ", Hostname: " << hostname << ") and matching type "
                                                               << matchType << ".");
}

BlacklistAddress& BlacklistAddress::operator<<(const std::string& text) {
    reasons += text;
    return *this;
}

BlacklistAddress& BlacklistAddress::operator<<(unsigned int number) {
    reasons += std::to_string(number);
    return *this;
}

void BlacklistAddress::logMatch() const {
    if (reasons.empty()) {
        DLOG_DEBUG(kLog, "Blacklist " << matchType << " match found for " << forLog(request) << ".");
    } else {
        DLOG_DEBUG(kLog, "Blacklist " << matchType << " match found for " << forLog(request) << " with a reason of ["
                                      << reasons << "].");
    }
}

bool BlacklistAddress::operator==(const BlacklistAddress& other) const {
    if (request != other.request || matchType != other.matchType) return false;
    logMatch();
    return true;
}

bool BlacklistAddress::operator==(const std::string& target) const {
    switch (matchType) {
        case BlacklistMatchType::HOST: {
            const std::string targetHost = fullHostName(target);
            std::vector<std::string> candidates{target, targetHost};
            if (!IpUtils::isIpAddress(target)) candidates.push_back(shortHostName(targetHost));
            for (const std::string& candidate : candidates) {
                if (candidate.empty()) continue;
                if (candidate == request || candidate == fqdn || candidate == hostname) {
                    DLOG_DEBUG(kLog, "Found: " << forLog(candidate));
                    logMatch();
                    return true;
                }
            }
            return false;
        }
        case BlacklistMatchType::URL:
            if (target != request) return false;
            logMatch();
            return true;
    }
    return false;
}

bool Blacklist::includedInList(const std::string& target) const {
    for (const BlacklistAddress& address : addresses) {
        if (address == target) return true;
    }
    return false;
}

}  // namespace DraxelUnified
