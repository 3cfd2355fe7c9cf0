/*
 * Remembers hosts that failed to resolve, so further requests to them are turned down without a
 * query until a timeout has passed. hostCanBeResolved() first lets through URLs that need no DNS,
 * then consults the list, then asks the resolver and records a failure; successes are not stored.
 * mutex_ guards the list and the timeout, but is not held during the query, so a slow lookup does
 * not block other threads.
 */
#include "draxelnetutils/http/UnresolvedHostCache.h"

#include <cctype>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace http {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.http");

// "localhost" and the names below it are loopback (RFC 6761 6.3) and never
// asked of a DNS server, as getaddrinfo and libcurl treat them.
bool isLoopbackName(std::string host) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One trailing dot marks a fully qualified name, so "LOCALHOST." ends up as "localhost".
    if (!host.empty() && host.back() == '.') host.pop_back();
    static const std::string kName = "localhost";
    static const std::string kBelow = ".localhost";
    // The leading dot in kBelow keeps "mylocalhost" from matching, while "app.localhost" does. The
    // strict size test rules out a bare ".localhost".
    return host == kName ||
           (host.size() > kBelow.size() && host.compare(host.size() - kBelow.size(), kBelow.size(), kBelow) == 0);
}
}  // namespace

UnresolvedHostCache::UnresolvedHostCache(std::shared_ptr<dns::DnsHostResolver> resolver,
                                         std::shared_ptr<draxel::TimeSource> time)
    : resolver_(std::move(resolver)), time_(std::move(time)) {}

UnresolvedHostCache::~UnresolvedHostCache() = default;

bool UnresolvedHostCache::hostCanBeResolved(const std::string& url) {
    // A file URL needs no host, so it must pass before the empty-host check below refuses it.
    if (HttpUtils::extractProtocolFromHttpUrl(url) == "file") return true;
    const std::string host = HttpUtils::extractHostFromHttpUrl(url);
    if (host.empty()) {
        DLOG_WARNING(kLog, "Unable to extract the host from URL '" << url << "'. Method hostCanBeResolved failed");
        return false;
    }
    if (ip::IpUtils::isIpAddress(host) || HttpUtils::checkUrlForIpV6(url)) return true;
    if (isLoopbackName(host)) return true;
    if (isRecentlyUnresolved(host)) {
        DLOG_DEBUG(kLog, "Host '" << host << "' from URL '" << url << "' is marked as unresolvable");
        return false;
    }
    DLOG_DEBUG(kLog, "Checking if host '" << host << "' from URL '" << url << "' is resolvable");
    // A missing resolver counts as a failed lookup, and the host is recorded like any other. Two
    // threads may query the same host at once; the second failure only renews the mark.
    if (resolver_ && resolver_->isResolvable(host)) return true;
    addToList(host);
    return false;
}

// Also removes the entry it finds expired. The lookup uses the host string exactly as passed.
bool UnresolvedHostCache::isRecentlyUnresolved(const std::string& host) {
    if (host.empty()) {
        DLOG_WARNING(kLog, "Host is empty. Method isRecentlyUnresolved failed");
        return false;
    }
    ScopedLock lock(mutex_);
    auto found = unresolved_.find(host);
    if (found == unresolved_.end()) return false;
    const std::time_t now = draxel::wallSeconds(time_.get());
    // A clock that stepped back past the mark makes its age unknown: the
    // entry expires, so the host is looked up again instead of failing
    // without a query for the size of the step.
    const bool steppedBack = now < found->second;
    // Subtracting only when the clock did not step back keeps a negative difference from turning
    // into a huge unsigned age.
    const unsigned long age = steppedBack ? 0UL : static_cast<unsigned long>(now - found->second);
    // With a timeout of 60, an age of 59 still blocks the host and an age of 60 expires.
    if (!steppedBack && age < timeout_) {
        DLOG_INFO(kLog, "Host [" << host << "] recently unresolved at timestamp [" << found->second << "] ( " << age
                                 << " seconds ago ) ");
        return true;
    }
    if (steppedBack) {
        DLOG_DEBUG(kLog, "The clock went back past the unresolved result for [" << host << "], removing from list");
    } else {
        // The subtraction cannot wrap, as this branch is reached only when age is at least
        // timeout_.
        DLOG_DEBUG(kLog, "Previous unresolved result for [" << host << "] expired " << (age - timeout_)
                                                            << " seconds ago, removing from list");
    }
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
    // Overwrites an older mark, so a repeated failure starts the timeout anew.
    unresolved_[host] = now;
}

void UnresolvedHostCache::clear() {
    ScopedLock lock(mutex_);
    unresolved_.clear();
}

// Expired entries still count, since they are removed only when their host is asked for or the
// list is cleared.
bool UnresolvedHostCache::isEmpty() {
    ScopedLock lock(mutex_);
    const bool empty = unresolved_.empty();
    DLOG_DEBUG(kLog, "result : " << empty);
    return empty;
}

// Zero is refused and the earlier timeout stays. A new value also applies to hosts already listed,
// because ages are compared at lookup.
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
