/*
 * Turns stored certificate and key bytes into OpenSSL objects, and searches a list of such pairs
 * for the first one with a wanted issuer. A pair is accepted only when both halves decode and the
 * key belongs to the certificate. On success the caller owns both objects and must free them with
 * X509_free and EVP_PKEY_free; on failure the output pointers are left as they were.
 */
#include "draxelstorage/CertificatesUtils.h"

#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("storage.CertificatesUtils");

namespace {

// Counts the terminating null, so X509_NAME_oneline cuts an issuer line longer than 999
// characters.
constexpr int kIssuerBufferSize = 1000;

// The clear bytes of a secret, wiped when the reader goes.
struct ClearBytes {
    // The pointer from data() leads into this reader, so it must not be used after the ClearBytes
    // object is gone.
    SecureStringReader reader;
    explicit ClearBytes(const SecureString& secret) { secret.getUnsecureString(reader); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(reader.c_str()); }
    long size() const { return static_cast<long>(reader.getBufSize()); }
};

// A DER PKCS#1 RSAPrivateKey and nothing else: null for another key type, a
// PKCS#8 wrapper, a public key or trailing bytes. The decoders also take a
// PKCS#8 wrapper, so the key must encode back to exactly the bytes given.
EVP_PKEY* decodeRsaPrivateKey(const unsigned char* data, std::size_t length) {
    if (data == nullptr || length == 0) return nullptr;
    EVP_PKEY* key = nullptr;
    // The decoder keeps the address of `key` and stores its result there, so `key` has to be
    // declared before it and outlive it.
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                              OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr);
    if (decoder == nullptr) return nullptr;
    const unsigned char* cursor = data;
    std::size_t left = length;
    // The decoder lowers `left` by what it consumed. With a 1190-byte key in a 1200-byte input, 10
    // bytes remain and the input is refused.
    bool ok = OSSL_DECODER_from_data(decoder, &cursor, &left) == 1 && left == 0 && key != nullptr;
    OSSL_DECODER_CTX_free(decoder);
    if (ok) {
        unsigned char* encoded = nullptr;
        // With `encoded` null, OpenSSL allocates the buffer itself. The length comparison must
        // stay ahead of CRYPTO_memcmp, which reads `length` bytes from both buffers and would run
        // past a shorter encoding.
        const int encodedLength = i2d_PrivateKey(key, &encoded);
        ok = encodedLength > 0 && static_cast<std::size_t>(encodedLength) == length &&
             CRYPTO_memcmp(encoded, data, length) == 0;
        // The encoding is a second clear copy of the private key, hence the freeing call that also
        // wipes.
        if (encoded != nullptr) OPENSSL_clear_free(encoded, static_cast<std::size_t>(encodedLength));
    }
    // `key` may be null here or hold a decoded key that failed the comparison; EVP_PKEY_free
    // accepts both.
    if (!ok) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

}  // namespace

bool CertificatesUtils::convertBinaryCertificate2SSLCertificate(const CertificatePrivateKeyPair& pair,
                                                                X509** certificate, EVP_PKEY** key) {
    if (certificate == nullptr || key == nullptr) return false;
    X509* decodedCertificate = nullptr;
    {
        // The inner block ends the life of the clear bytes as soon as decoding is done. The cursor
        // is a separate variable because d2i_X509 moves it forward.
        const ClearBytes certBytes(pair.certificate);
        const unsigned char* cursor = certBytes.data();
        if (certBytes.size() > 0) decodedCertificate = d2i_X509(nullptr, &cursor, certBytes.size());
        if (decodedCertificate == nullptr) {
            DLOG_WARNING(kLog, "Failed to obtain certificate");
            return false;
        }
    }
    EVP_PKEY* decodedKey = nullptr;
    {
        const ClearBytes keyBytes(pair.privateKey);
        decodedKey = decodeRsaPrivateKey(keyBytes.data(), static_cast<std::size_t>(keyBytes.size()));
    }
    // A key of another certificate would only fail later, inside the TLS
    // handshake: it is refused here.
    const bool belongs = decodedKey != nullptr && X509_check_private_key(decodedCertificate, decodedKey) == 1;
    if (!belongs) {
        DLOG_WARNING(kLog, "Failed to obtain private key");
        if (decodedKey != nullptr) DLOG_INFO(kLog, "The private key does not belong to the certificate");
        // The key is null when decoding failed and set when it merely did not match; one path
        // frees both cases, and the certificate with them.
        EVP_PKEY_free(decodedKey);
        X509_free(decodedCertificate);
        return false;
    }
    *certificate = decodedCertificate;
    *key = decodedKey;
    return true;
}

// Returns the text after "CN=" in the first issuer part that has it, else the whole line.
// "/C=DE/O=Org/CN=Root" is split at the slashes and gives "Root"; "/C=DE/O=Org" comes back
// unchanged. The result comes from new[], so the caller must release it with delete[].
char* CertificatesUtils::getCertificateIssuer(X509* certificate) {
    if (certificate == nullptr) return nullptr;
    char oneLine[kIssuerBufferSize] = {};
    if (X509_NAME_oneline(X509_get_issuer_name(certificate), oneLine, sizeof oneLine) == nullptr) oneLine[0] = '\0';
    const std::string text(oneLine);
    std::string answer = text;
    std::size_t start = 0;
    // The last part ends at text.size(), which sets `start` to one past it and stops the loop. An
    // empty text gets one pass with an empty part.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        const std::size_t cn = part.find("CN=");
        if (cn != std::string::npos) {
            answer = part.substr(cn + 3);
            break;
        }
        start = end + 1;
    }
    auto* out = new char[answer.size() + 1];
    std::memcpy(out, answer.c_str(), answer.size() + 1);
    return out;
}

// The first match in list order wins, by exact, case-sensitive comparison with what
// getCertificateIssuer returns: the common name if there is one, not the full issuer line. Pairs
// that do not convert are skipped and do not end the search.
bool CertificatesUtils::getBestMatchingCertificate(const std::string& issuer,
                                                   const std::vector<CertificatePrivateKeyPair>& pairs,
                                                   X509** certificate, EVP_PKEY** key) {
    if (certificate == nullptr || key == nullptr) return false;
    for (const auto& pair : pairs) {
        X509* candidate = nullptr;
        EVP_PKEY* candidateKey = nullptr;
        if (!convertBinaryCertificate2SSLCertificate(pair, &candidate, &candidateKey)) continue;
        const std::unique_ptr<char[]> candidateIssuer(getCertificateIssuer(candidate));
        if (candidateIssuer && issuer == candidateIssuer.get()) {
            *certificate = candidate;
            *key = candidateKey;
            return true;
        }
        // A candidate that is not handed to the caller is still owned here and must be freed
        // before the next round.
        X509_free(candidate);
        EVP_PKEY_free(candidateKey);
    }
    return false;
}

}  // namespace storage
}  // namespace draxel
