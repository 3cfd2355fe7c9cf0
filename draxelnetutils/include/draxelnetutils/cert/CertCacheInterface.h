#pragma once
// Process-wide, in-memory memory of the certificate failures the user has
// already accepted or rejected, keyed by fingerprint.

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

    // Forgets every accepted and rejected certificate.
    static void clearInvalidCertificateCache();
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
