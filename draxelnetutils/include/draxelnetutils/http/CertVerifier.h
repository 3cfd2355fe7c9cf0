#pragma once
// The application's judge of server certificate chains, asked during every
// TLS handshake of the HTTP clients (implemented by the certificate adapter).
//
// A call runs on the thread performing the handshake and may block it while
// the user decides about an invalid certificate. true = accepted.
//
// Contract: the twelve verifyCertificate overloads (a certificate or a store
// context, with one name, a list, or a mandatory name plus others, each with
// and without its extra arguments) are the fixed interface implementers
// override; do not fold them into fewer with default arguments.

#include <openssl/ossl_typ.h>

#include <string>
#include <vector>

namespace draxel {
namespace http {

class CertVerifier {
public:
    virtual ~CertVerifier() = default;

    virtual bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier) = 0;
    virtual bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier,
                                   const std::string& identifierToDisplay) = 0;
    virtual bool verifyCertificate(X509* certificate, const std::vector<std::string>& referenceIdentifiers) = 0;
    virtual bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier,
                                   const std::vector<std::string>& referenceIdentifiers) = 0;
    virtual bool verifyCertificate(X509* certificate, const std::vector<std::string>& referenceIdentifiers,
                                   const std::string& identifierToDisplay) = 0;
    virtual bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier,
                                   const std::vector<std::string>& referenceIdentifiers,
                                   const std::string& identifierToDisplay) = 0;

    virtual bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier) = 0;
    virtual bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier,
                                   const std::string& identifierToDisplay) = 0;
    virtual bool verifyCertificate(X509_STORE_CTX* context, const std::vector<std::string>& referenceIdentifiers) = 0;
    virtual bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier,
                                   const std::vector<std::string>& referenceIdentifiers) = 0;
    virtual bool verifyCertificate(X509_STORE_CTX* context, const std::vector<std::string>& referenceIdentifiers,
                                   const std::string& identifierToDisplay) = 0;
    virtual bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier,
                                   const std::vector<std::string>& referenceIdentifiers,
                                   const std::string& identifierToDisplay) = 0;
};

}  // namespace http
}  // namespace draxel
