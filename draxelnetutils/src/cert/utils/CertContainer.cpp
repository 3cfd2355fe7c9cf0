/*
 * Lets callers handle a single leaf certificate and an OpenSSL verification context in the same
 * way, with isLeafCert_ telling which of the two pointers counts. The pointers are stored as
 * given, so the certificate or context must outlive the use of the container.
 */
#include "draxelnetutils/cert/CertContainer.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.utils");

CertContainerImpl::CertContainerImpl() = default;

CertContainerImpl::CertContainerImpl(X509 const* leaf) : leaf_(leaf), isLeafCert_(true) {}

CertContainerImpl::CertContainerImpl(X509_STORE_CTX const* context) : context_(context), isLeafCert_(false) {}

bool CertContainerImpl::isValid() const { return hasValidLeafCert(); }

bool CertContainerImpl::hasValidLeafCert() const {
    if (isLeafCert_) return leaf_ != nullptr;
    // A context that has not been given a certificate to verify counts as invalid.
    return context_ != nullptr && X509_STORE_CTX_get0_cert(context_) != nullptr;
}

X509 const* CertContainerImpl::getLeafCert() const {
    if (!hasValidLeafCert()) {
        DLOG_ERROR(kLog, "Unexpected condition. Unable to return a leaf cert when hasValidLeafCert fails");
        return nullptr;
    }
    // A leaf taken from the context still belongs to it, so the caller must not free it.
    return isLeafCert_ ? leaf_ : X509_STORE_CTX_get0_cert(context_);
}

bool CertContainerImpl::isLeafCert() const { return isLeafCert_; }

// Does not ask isValid first: the context returned may be null or lack a leaf.
X509_STORE_CTX const* CertContainerImpl::getCertChain() const {
    if (isLeafCert_) {
        DLOG_ERROR(kLog, "Unexpected condition. Unable to return a cert chain from a leaf cert");
        return nullptr;
    }
    return context_;
}

std::shared_ptr<CertContainer> CertContainerFactory::buildCertContainer(X509 const* leaf) {
    return std::make_shared<CertContainerImpl>(leaf);
}

std::shared_ptr<CertContainer> CertContainerFactory::buildCertContainer(X509_STORE_CTX const* context) {
    return std::make_shared<CertContainerImpl>(context);
}

}  // namespace cert
}  // namespace draxel
