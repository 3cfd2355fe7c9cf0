#pragma once
// Host names that recently failed to resolve, so that requests to them fail
// at once instead of being sent. Used from several threads at once: the map
// is guarded by the mutex; the DNS look-up runs outside it.

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dnsutils/DnsHostResolver.h"
#include "draxel/Mutex.h"
#include "draxel/TimeSource.h"

namespace draxel {
namespace http {

class UnresolvedHostCache {
public:
    // Marks are stamped and aged on `time`'s wall clock (null: real time).
    explicit UnresolvedHostCache(std::shared_ptr<dns::DnsHostResolver> resolver,
                                 std::shared_ptr<draxel::TimeSource> time = nullptr);
    virtual ~UnresolvedHostCache();

    // "file" URLs and IP literals are resolvable; a host marked within the
    // time-out is not; any other host is looked up (blocking) and marked when
    // it does not resolve.
    bool hostCanBeResolved(const std::string& url);
    bool isRecentlyUnresolved(const std::string& host);
    void addToList(const std::string& host);
    void clear();
    bool isEmpty();
    // 0 is refused (the time-out stays).
    void setTimeoutInSec(unsigned seconds);

private:
    std::shared_ptr<dns::DnsHostResolver> resolver_;
    Mutex mutex_;
    std::map<std::string, std::time_t> unresolved_ GUARDED_BY(mutex_);
    unsigned timeout_ GUARDED_BY(mutex_) = 120;
    const std::shared_ptr<draxel::TimeSource> time_;
};

}  // namespace http
}  // namespace draxel
