#pragma once
// Client certificate pairs as the TLS library's objects. Any thread; no state.
// The clear copies of the pair's members are wiped before each call returns.

#include <openssl/types.h>

#include <string>
#include <vector>

#include "draxelstorage/CertificatePrivateKeyManagement.h"

namespace draxel {
namespace storage {

class CertificatesUtils {
public:
    CertificatesUtils() = delete;

    // Decodes the DER certificate and the DER (PKCS#1) RSA private key of
    // `pair` and hands both out; the caller owns them (X509_free,
    // EVP_PKEY_free). False, with nothing handed out, when the certificate
    // does not decode ("Failed to obtain certificate"), when the key is not
    // an RSA private key or does not belong to the certificate ("Failed to
    // obtain private key"), or when an out pointer is null.
    static bool convertBinaryCertificate2SSLCertificate(const CertificatePrivateKeyPair& pair, X509** certificate,
                                                        EVP_PKEY** key);

    // The issuer's common name: in the issuer's one-line form
    // ("/C=../O=../CN=.."), the text after "CN=" of the first component that
    // holds it; the whole one-line form when none does. An array the caller
    // releases with delete[]; null for a null certificate.
    static char* getCertificateIssuer(X509* certificate);

    // Converts the pairs in order (skipping those that do not convert) and
    // hands out the first whose issuer (above) equals `issuer` exactly; the
    // objects of the other pairs are freed. False when none matches.
    static bool getBestMatchingCertificate(const std::string& issuer,
                                           const std::vector<CertificatePrivateKeyPair>& pairs, X509** certificate,
                                           EVP_PKEY** key);
};

}  // namespace storage
}  // namespace draxel
