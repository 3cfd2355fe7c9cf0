#pragma once
// The entry points that clear the process-wide certificate decision caches
// (CertificateValidityCache). Any thread.

#include <set>
#include <string>

#include "draxelnetutils/cert/CertStatus.h"

namespace draxel {
namespace cert {

class CertCacheInterface {
public:
    struct CachedDecision {
        enum Decision { YES = 0, NO = 1, UNKNOWN = 2 };
    };

    // Forgets every accepted and rejected certificate and every certificate
    // trusted as valid.
    static void clearInvalidCertificateCache();
    // Forgets the accepted certificates only.
    static void clearAcceptedInvalidCerts();

    // Adds the statuses to the fingerprint's accepted (rejected) entry.
    static void updateCacheAccepted(const std::string& fingerprint, const std::set<CertStatus::Status>& statuses);
    static void updateCacheRejected(const std::string& fingerprint, const std::set<CertStatus::Status>& statuses);

    // YES when every status was accepted before for the fingerprint, NO when
    // they were all rejected before, else UNKNOWN.
    static CachedDecision::Decision getDecision(const std::string& fingerprint,
                                                const std::set<CertStatus::Status>& statuses);
};

}  // namespace cert
}  // namespace draxel
