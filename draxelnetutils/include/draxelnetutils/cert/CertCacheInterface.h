#pragma once
// The entry points that clear the process-wide certificate decision caches
// (CertificateValidityCache). Any thread.

namespace draxel {
namespace cert {

class CertCacheInterface {
public:
    // Forgets every accepted and rejected certificate and every certificate
    // trusted as valid.
    static void clearInvalidCertificateCache();
    // Forgets the accepted certificates only.
    static void clearAcceptedInvalidCerts();
};

}  // namespace cert
}  // namespace draxel
