#include "draxelnetutils/cert/CertCacheInterface.h"

#include <algorithm>

#include "draxelnetutils/cert/CertificateValidityCache.h"

namespace draxel {
namespace cert {

void CertCacheInterface::clearInvalidCertificateCache() { CertificateValidityCache::clear(); }

void CertCacheInterface::clearAcceptedInvalidCerts() { CertificateValidityCache::clearAcceptedInvalidCerts(); }

void CertCacheInterface::updateCacheAccepted(const std::string& fingerprint,
                                             const std::set<CertStatus::Status>& statuses) {
    CertificateValidityCache::addAcceptedInvalidCertificate(fingerprint, statuses);
}

void CertCacheInterface::updateCacheRejected(const std::string& fingerprint,
                                             const std::set<CertStatus::Status>& statuses) {
    CertificateValidityCache::addRejectedInvalidCertificate(fingerprint, statuses);
}

CertCacheInterface::CachedDecision::Decision CertCacheInterface::getDecision(
    const std::string& fingerprint, const std::set<CertStatus::Status>& statuses) {
    const auto accepted = CertificateValidityCache::getAcceptedInvalidCacheValue(fingerprint);
    if (!accepted.empty() && std::includes(accepted.begin(), accepted.end(), statuses.begin(), statuses.end())) {
        return CachedDecision::YES;
    }
    const auto rejected = CertificateValidityCache::getRejectedInvalidCacheValue(fingerprint);
    if (!rejected.empty() && std::includes(rejected.begin(), rejected.end(), statuses.begin(), statuses.end())) {
        return CachedDecision::NO;
    }
    return CachedDecision::UNKNOWN;
}

}  // namespace cert
}  // namespace draxel
