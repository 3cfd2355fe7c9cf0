#include "draxelnetutils/cert/CertCacheInterface.h"

#include <algorithm>
#include <map>

#include "draxel/Mutex.h"

namespace draxel {
namespace cert {

namespace {

using Cache = std::map<std::string, std::set<CertStatus::Status>>;

struct ValidityCache {
    draxel::Mutex mutex;
    Cache accepted;
    Cache rejected;
};

ValidityCache& cache() {
    static ValidityCache* instance = new ValidityCache();  // read until the process ends
    return *instance;
}

}  // namespace

void CertCacheInterface::clearInvalidCertificateCache() {
    auto& c = cache();
    draxel::ScopedLock lock(c.mutex);
    c.accepted.clear();
    c.rejected.clear();
}

void CertCacheInterface::clearAcceptedInvalidCerts() {
    auto& c = cache();
    draxel::ScopedLock lock(c.mutex);
    c.accepted.clear();
}

void CertCacheInterface::updateCacheAccepted(const std::string& fingerprint,
                                             const std::set<CertStatus::Status>& statuses) {
    auto& c = cache();
    draxel::ScopedLock lock(c.mutex);
    c.accepted[fingerprint].insert(statuses.begin(), statuses.end());
}

void CertCacheInterface::updateCacheRejected(const std::string& fingerprint,
                                             const std::set<CertStatus::Status>& statuses) {
    auto& c = cache();
    draxel::ScopedLock lock(c.mutex);
    c.rejected[fingerprint].insert(statuses.begin(), statuses.end());
}

CertCacheInterface::CachedDecision::Decision CertCacheInterface::getDecision(
    const std::string& fingerprint, const std::set<CertStatus::Status>& statuses) {
    auto& c = cache();
    draxel::ScopedLock lock(c.mutex);
    auto accepted = c.accepted.find(fingerprint);
    if (accepted != c.accepted.end() &&
        std::includes(accepted->second.begin(), accepted->second.end(), statuses.begin(), statuses.end())) {
        return CachedDecision::YES;
    }
    auto rejected = c.rejected.find(fingerprint);
    if (rejected != c.rejected.end() &&
        std::includes(rejected->second.begin(), rejected->second.end(), statuses.begin(), statuses.end())) {
        return CachedDecision::NO;
    }
    return CachedDecision::UNKNOWN;
}

}  // namespace cert
}  // namespace draxel
