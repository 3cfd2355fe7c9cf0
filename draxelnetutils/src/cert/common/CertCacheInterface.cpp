/*
 * Forwards both cache-clearing calls to the static functions of CertificateValidityCache and keeps
 * no state of its own.
 */
#include "draxelnetutils/cert/CertCacheInterface.h"

#include "draxelnetutils/cert/CertificateValidityCache.h"

namespace draxel {
namespace cert {

void CertCacheInterface::clearInvalidCertificateCache() { CertificateValidityCache::clear(); }

void CertCacheInterface::clearAcceptedInvalidCerts() { CertificateValidityCache::clearAcceptedInvalidCerts(); }

}  // namespace cert
}  // namespace draxel
