#pragma once
// The in-memory memory, for the life of the process context (see
// draxel/ProcessContext.h), of the failure statuses the user has accepted or
// rejected per certificate fingerprint, and of the
// certificates trusted as valid whatever their statuses. Nothing is stored.
//
// Any thread. Each operation takes only the mutex of the container it
// touches (recursive draxel::Mutex), never two at once, so a sequence of
// operations is not atomic as a whole.
//
// The fingerprint is the SHA-1 digest of the DER encoding, each byte as two
// lower-case hexadecimal digits followed by one blank (60 characters). An
// empty fingerprint (a digest that could not be computed) names no
// certificate: nothing is recorded for it and every lookup answers as for an
// unknown certificate, so one unreadable certificate never stands for another.

#include <openssl/types.h>

#include <map>
#include <set>
#include <string>

#include "draxelnetutils/cert/CertStatus.h"

namespace draxel {
namespace cert {

class CertificateValidityCache {
public:
    using Statuses = std::set<CertStatus::Status>;

    // SHA-1.
    static const EVP_MD* const defaultType;

    // Empty, with an error line, when the digest fails or the certificate is null.
    static std::string generateFingerprint(X509 const* certificate, const EVP_MD* digest);
    static std::string generateFingerprint(X509 const* certificate);

    // Empties the accepted map, the rejected map and the valid set, in this order.
    static void clear();
    // Empties the accepted map only.
    static void clearAcceptedInvalidCerts();

    static std::set<std::string> getAcceptedValidFingerprints();
    static bool findInAcceptedValidCache(const std::string& fingerprint);
    static bool findInAcceptedValidCache(X509 const* certificate);
    static void addAcceptedValidCertificate(X509 const* certificate);
    // In the valid set.
    static bool verifyValidCertificate(X509 const* certificate);
    // In the valid set or in the accepted map.
    static bool verifyAcceptedCertificate(X509 const* certificate);

    // Copies; empty for an unknown fingerprint.
    static Statuses getAcceptedInvalidCacheValue(const std::string& fingerprint);
    static Statuses getAcceptedInvalidCacheValue(X509 const* certificate);
    static Statuses getRejectedInvalidCacheValue(const std::string& fingerprint);
    static Statuses getRejectedInvalidCacheValue(X509 const* certificate);

    // A new entry, or the statuses added to the known one (union).
    static void addAcceptedInvalidCertificate(const std::string& fingerprint, const Statuses& statuses);
    static void addAcceptedInvalidCertificate(const std::string& fingerprint, CertStatus::Status status);
    static void addAcceptedInvalidCertificate(X509 const* certificate, const Statuses& statuses);
    static void addAcceptedInvalidCertificate(X509 const* certificate, CertStatus::Status status);
    static void addRejectedInvalidCertificate(const std::string& fingerprint, const Statuses& statuses);
    static void addRejectedInvalidCertificate(const std::string& fingerprint, CertStatus::Status status);
    static void addRejectedInvalidCertificate(X509 const* certificate, const Statuses& statuses);
    static void addRejectedInvalidCertificate(X509 const* certificate, CertStatus::Status status);

    static void removeFromAcceptedInvalidCache(const std::string& fingerprint);
    static void removeFromAcceptedInvalidCache(X509 const* certificate);
    static void removeFromRejectedInvalidCache(const std::string& fingerprint);
    static void removeFromRejectedInvalidCache(X509 const* certificate);
};

}  // namespace cert
}  // namespace draxel
