#pragma once
// The HTTP layer's certificate check answered by the certificate verifier:
// every overload calls the verifier's overload with the same arguments and
// accepts exactly when the final result's code is SUCCESS.
//
// Called on the thread running the TLS handshake; it blocks that thread for
// as long as the verifier does (a user prompt included, see
// draxelnetutils/cert/CertVerifier.h). Holds no state but its verifier.

#include <memory>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/http/CertVerifier.h"

namespace draxel {
namespace netutils {
namespace adapters {

class HttpCertAdapter : public http::CertVerifier {
public:
    explicit HttpCertAdapter(std::shared_ptr<cert::CertVerifier> certVerifier);

    bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier) override;
    bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier,
                           const std::string& identifierToDisplay) override;
    bool verifyCertificate(X509* certificate, const std::vector<std::string>& referenceIdentifiers) override;
    bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier,
                           const std::vector<std::string>& referenceIdentifiers) override;
    bool verifyCertificate(X509* certificate, const std::vector<std::string>& referenceIdentifiers,
                           const std::string& identifierToDisplay) override;
    bool verifyCertificate(X509* certificate, const std::string& referenceIdentifier,
                           const std::vector<std::string>& referenceIdentifiers,
                           const std::string& identifierToDisplay) override;
    bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier) override;
    bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier,
                           const std::string& identifierToDisplay) override;
    bool verifyCertificate(X509_STORE_CTX* context, const std::vector<std::string>& referenceIdentifiers) override;
    bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier,
                           const std::vector<std::string>& referenceIdentifiers) override;
    bool verifyCertificate(X509_STORE_CTX* context, const std::vector<std::string>& referenceIdentifiers,
                           const std::string& identifierToDisplay) override;
    bool verifyCertificate(X509_STORE_CTX* context, const std::string& referenceIdentifier,
                           const std::vector<std::string>& referenceIdentifiers,
                           const std::string& identifierToDisplay) override;

private:
    std::shared_ptr<cert::CertVerifier> certVerifier_;
};

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
