#pragma once
// What a verification is about: a single leaf certificate or the store
// context of a TLS handshake. The container never owns the pointers: the
// caller (usually the TLS library inside a handshake) keeps them alive for
// the whole verification. Any thread; a container is not shared.

#include <openssl/types.h>

#include <memory>

namespace draxel {
namespace cert {

class CertContainer {
public:
    virtual ~CertContainer() = default;
    // hasValidLeafCert().
    virtual bool isValid() const = 0;
    // The leaf (leaf mode) or the context's target certificate (chain mode);
    // null, with an error line, when there is none.
    virtual X509 const* getLeafCert() const = 0;
    virtual bool isLeafCert() const = 0;
    virtual bool hasValidLeafCert() const = 0;
    // The store context (chain mode); null, with an error line, in leaf mode.
    virtual X509_STORE_CTX const* getCertChain() const = 0;
};

class CertContainerImpl : public CertContainer {
public:
    // Chain mode with no context.
    CertContainerImpl();
    // Leaf mode.
    explicit CertContainerImpl(X509 const* leaf);
    // Chain mode.
    explicit CertContainerImpl(X509_STORE_CTX const* context);

    bool isValid() const override;
    X509 const* getLeafCert() const override;
    bool isLeafCert() const override;
    bool hasValidLeafCert() const override;
    X509_STORE_CTX const* getCertChain() const override;

private:
    X509 const* leaf_ = nullptr;
    X509_STORE_CTX const* context_ = nullptr;
    bool isLeafCert_ = false;
};

class CertContainerFactory {
public:
    virtual std::shared_ptr<CertContainer> buildCertContainer(X509 const* leaf);
    virtual std::shared_ptr<CertContainer> buildCertContainer(X509_STORE_CTX const* context);
    virtual ~CertContainerFactory() = default;
};

}  // namespace cert
}  // namespace draxel
