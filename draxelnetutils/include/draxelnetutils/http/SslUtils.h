#pragma once
// TLS pieces of the HTTP layer: the context options built from a request's
// acceptable TLS versions, and the certificate callback that hands every
// server chain to the application's certificate verifier.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace draxel {
namespace http {

struct SSLData;

class OpenSSLOptions {
public:
    // SSL 2 and SSL 3 off.
    static std::uint64_t getDefaultOptions();
    // TLS 1.0 off unless bit 1, TLS 1.1 unless bit 2, TLS 1.2 unless bit 4.
    // TLS 1.3, which the mask does not name, follows the TLS 1.2 bit: a mask
    // that refuses TLS 1.2 refuses every newer version too.
    static std::uint64_t translateTlsVersions(std::uint32_t mask);
    static std::uint64_t getOptions(std::uint32_t mask);
    static std::string toString(std::uint64_t options);
};

class SslUtils {
public:
    // OpenSSL's certificate verification callback: 1 accepts the chain, 0
    // rejects it. `sslData` is the request's SSLData. Never throws. Without a
    // verifier in the SSL data the chain is rejected.
    static int verifyCb(X509_STORE_CTX* context, void* sslData);
    static bool strictIdentityMatch(SSLData* sslData, X509_STORE_CTX* context);
    static bool softIdentityMatch(SSLData* sslData, X509_STORE_CTX* context);
};

}  // namespace http
}  // namespace draxel
