#pragma once
// What the failure path shows and remembers of a server certificate: its
// fingerprint, the common name of its subject and the PEM texts of the leaf
// and of the chain the server sent. The name is read in the constructor; the
// fingerprint on the first getFingerprint() and the PEM texts on the first
// getPem() (most verifications never ask), from references to the
// certificates that the object holds for its whole life. An object may be
// read from any thread.

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertContainer.h"

namespace draxel {
namespace cert {

class CertificateData {
public:
    virtual ~CertificateData() = default;
    // CertificateValidityCache::generateFingerprint; empty when unreadable.
    virtual std::string getFingerprint() const = 0;
    // The leaf first, then every certificate the server sent, in its order.
    virtual std::vector<std::string> getPem() const = 0;
    // The first common name of the subject; empty when there is none or it
    // holds a zero byte.
    virtual std::string getCommonName() const = 0;
};

class CertificateDataImpl : public CertificateData {
public:
    // A null certificate gives empty fields (with a warning).
    explicit CertificateDataImpl(X509 const* certificate);
    // A container that is not valid gives empty fields (with a warning).
    explicit CertificateDataImpl(std::shared_ptr<CertContainer> container);
    // A null context, or one without a target certificate, gives empty fields.
    explicit CertificateDataImpl(X509_STORE_CTX const* context);

    std::string getFingerprint() const override;
    std::vector<std::string> getPem() const override;
    std::string getCommonName() const override;

    // The PEM text of one certificate; empty on failure (logged).
    static std::string getInPemFormat(X509 const* certificate);
    // The PEM list of a container or a store context, as getPem() describes.
    static std::vector<std::string> getInPemFormat(const std::shared_ptr<CertContainer>& container);
    static std::vector<std::string> getInPemFormat(X509_STORE_CTX const* context);
    // The first common name of the subject into `out` (unchanged when absent).
    static void parseSubjectCNField(X509 const* certificate, std::string& out);

private:
    struct X509Free {
        void operator()(X509* certificate) const;
    };
    using Held = std::unique_ptr<X509, X509Free>;
    // Takes a reference to `certificate` (null kept as null) for getPem().
    void hold(X509 const* certificate);
    // Holds the untrusted chain of `context`; a null entry ends it (logged).
    void holdChain(X509_STORE_CTX const* context);

    mutable std::once_flag fingerprintOnce_;
    mutable std::string fingerprint_;  // written once, under fingerprintOnce_
    std::string commonName_;
    std::vector<Held> certificates_;  // the leaf first, then the chain; set in the constructor
    mutable std::once_flag pemOnce_;
    mutable std::vector<std::string> pem_;  // written once, under pemOnce_
};

class CertificateDataFactory {
public:
    virtual std::shared_ptr<CertificateData> buildCertificateData(std::shared_ptr<CertContainer> container);
    virtual std::shared_ptr<CertificateData> buildCertificateData(X509 const* certificate);
    virtual std::shared_ptr<CertificateData> buildCertificateData(X509_STORE_CTX const* context);
    virtual ~CertificateDataFactory() = default;
};

}  // namespace cert
}  // namespace draxel
