#include "draxelnetutils/http/UnresolvedHostCache.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace http {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.http");
}

UnresolvedHostCache::UnresolvedHostCache(std::shared_ptr<dns::DnsHostResolver> resolver,
                                         std::shared_ptr<draxel::TimeSource> time)
    : resolver_(std::move(resolver)), time_(std::move(time)) {}

UnresolvedHostCache::~UnresolvedHostCache() = default;

bool UnresolvedHostCache::hostCanBeResolved(const std::string& url) {
    if (HttpUtils::extractProtocolFromHttpUrl(url) == "file") return true;
    const std::string host = HttpUtils::extractHostFromHttpUrl(url);
    if (host.empty()) {
        DLOG_WARNING(kLog, "Unable to extract the host from URL '" << url << "'. Method hostCanBeResolved failed");
        return false;
    }
    if (ip::IpUtils::isIpAddress(host) || HttpUtils::checkUrlForIpV6(url)) return true;
    if (isRecentlyUnresolved(host)) {
        DLOG_DEBUG(kLog, "Host '" << host << "' from URL '" << url << "' is marked as unresolvable");
        return false;
    }
    DLOG_DEBUG(kLog, "Checking if host '" << host << "' from URL '" << url << "' is resolvable");
    if (resolver_ && resolver_->isResolvable(host)) return true;
    addToList(host);
    return false;
}

bool UnresolvedHostCache::isRecentlyUnresolved(const std::string& host) {
    if (host.empty()) {
        DLOG_WARNING(kLog, "Host is empty. Method isRecentlyUnresolved failed");
        return false;
    }
    ScopedLock lock(mutex_);
    auto found = unresolved_.find(host);
    if (found == unresolved_.end()) return false;
    const std::time_t now = draxel::wallSeconds(time_.get());
    const unsigned long age = now > found->second ? static_cast<unsigned long>(now - found->second) : 0UL;
    if (age < timeout_) {
        DLOG_INFO(kLog, "Host [" << host << "] recently unresolved at timestamp [" << found->second << "] ( " << age
                                 << " seconds ago ) ");
        return true;
    }
    DLOG_DEBUG(kLog, "Previous unresolved result for [" << host << "] expired " << (age - timeout_)
                                                        << " seconds ago, removing from list");
    unresolved_.erase(found);
    return false;
}

void UnresolvedHostCache::addToList(const std::string& host) {
    if (host.empty()) {
        DLOG_WARNING(kLog, "Host '" << host << "' is empty. Method addToList failed");
        return;
    }
    DLOG_DEBUG(kLog, "Adding host '" << host << "' to the list of unresolvable hosts");
    const std::time_t now = draxel::wallSeconds(time_.get());
    ScopedLock lock(mutex_);
    unresolved_[host] = now;
}

void UnresolvedHostCache::clear() {
    ScopedLock lock(mutex_);
    unresolved_.clear();
}

bool UnresolvedHostCache::isEmpty() {
    ScopedLock lock(mutex_);
    const bool empty = unresolved_.empty();
    DLOG_DEBUG(kLog, "result : " << empty);
    return empty;
}

void UnresolvedHostCache::setTimeoutInSec(unsigned seconds) {
    if (seconds == 0) {
        DLOG_WARNING(kLog, "cannot set timeout to zero");
        return;
    }
    DLOG_INFO(kLog, "setting unresolved host timeout to " << seconds << " seconds");
    ScopedLock lock(mutex_);
    timeout_ = seconds;
}

}  // namespace http
}  // namespace draxel
