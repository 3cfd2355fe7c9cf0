// A client certificate pair as the device key store hands it back: the first
// two bytes give the certificate's length (big-endian), the certificate's DER
// follows, the private key's DER is the rest. Conversion, issuer name and
// issuer search.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "draxelstorage/CertificatesUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t certificateLength = (static_cast<std::size_t>(data[0]) << 8) | data[1];
    if (certificateLength > size - 2) certificateLength = size - 2;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const draxel::storage::CertificatePrivateKeyPair pair{
        draxel::SecureString(bytes, certificateLength),
        draxel::SecureString(bytes + certificateLength, size - 2 - certificateLength)};

    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    if (draxel::storage::CertificatesUtils::convertBinaryCertificate2SSLCertificate(pair, &certificate, &key)) {
        const std::unique_ptr<char[]> issuer(draxel::storage::CertificatesUtils::getCertificateIssuer(certificate));
        X509* found = nullptr;
        EVP_PKEY* foundKey = nullptr;
        if (issuer && draxel::storage::CertificatesUtils::getBestMatchingCertificate(issuer.get(), {pair, pair}, &found,
                                                                                     &foundKey)) {
            X509_free(found);
            EVP_PKEY_free(foundKey);
        }
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    return 0;
}
