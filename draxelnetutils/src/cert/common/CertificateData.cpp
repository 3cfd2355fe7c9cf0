/*
 * Keeps shared references to the certificates of one peer, leaf first and then the untrusted
 * chain, and answers their PEM text, common name and fingerprint. The constructors take a bare
 * certificate, a container or a store context, and read the common name at once. Fingerprint and
 * PEM text are worked out on the first request and kept. Unusable input does not throw: it logs a
 * warning and leaves an object with empty answers. The static PEM functions convert directly from
 * the same three sources without building an object.
 */
#include "draxelnetutils/cert/CertificateData.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "../utils/CertText.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.common");

namespace {

// The untrusted chain of the context appended to `list`; a null entry ends it.
void appendChain(X509_STORE_CTX const* context, std::vector<std::string>& list) {
    // The get0 call lends the stack, so neither it nor its certificates are freed here.
    STACK_OF(X509)* chain = context ? X509_STORE_CTX_get0_untrusted(context) : nullptr;
    if (chain == nullptr) return;
    const int count = sk_X509_num(chain);
    for (int i = 0; i < count; ++i) {
        const X509* certificate = sk_X509_value(chain, i);
        if (certificate == nullptr) {
            DLOG_ERROR(kLog, "Certificate at index " << i << " is NULL in cert chain");
            return;
        }
        // A certificate that cannot be written still adds an empty string, so positions in the
        // list keep matching the chain.
        list.push_back(CertificateDataImpl::getInPemFormat(certificate));
    }
}

}  // namespace

// Gives back the one reference that hold() took; X509_free() accepts null, so an empty slot does
// no harm.
void CertificateDataImpl::X509Free::operator()(X509* certificate) const { X509_free(certificate); }

void CertificateDataImpl::hold(X509 const* certificate) {
    X509* shared = const_cast<X509*>(certificate);  // only its reference count changes
    // If the count cannot be raised, the reference is not ours to release later, so a null takes
    // its place and the slot is still added.
    if (shared != nullptr && X509_up_ref(shared) != 1) shared = nullptr;
    certificates_.emplace_back(shared);
}

// Works like appendChain(), but takes references instead of making text, so the PEM conversion can
// wait until getPem() is called.
void CertificateDataImpl::holdChain(X509_STORE_CTX const* context) {
    STACK_OF(X509)* chain = context ? X509_STORE_CTX_get0_untrusted(context) : nullptr;
    if (chain == nullptr) return;
    const int count = sk_X509_num(chain);
    for (int i = 0; i < count; ++i) {
        const X509* certificate = sk_X509_value(chain, i);
        if (certificate == nullptr) {
            DLOG_ERROR(kLog, "Certificate at index " << i << " is NULL in cert chain");
            return;
        }
        hold(certificate);
    }
}

CertificateDataImpl::CertificateDataImpl(X509 const* certificate) {
    if (certificate == nullptr) {
        DLOG_WARNING(kLog, "The provided X509 pointer is NULL");
        // With nothing held, getPem() later answers an empty list and getFingerprint() an empty
        // string.
        return;
    }
    hold(certificate);
    parseSubjectCNField(certificate, commonName_);
}

CertificateDataImpl::CertificateDataImpl(std::shared_ptr<CertContainer> container) {
    if (!container || !container->isValid()) {
        DLOG_WARNING(kLog, "The provided CertContainer doesn't contain a valid certificate");
        return;
    }
    X509 const* leaf = container->getLeafCert();
    parseSubjectCNField(leaf, commonName_);
    hold(leaf);
    // The chain is read only when the container holds more than a lone leaf.
    if (!container->isLeafCert()) holdChain(container->getCertChain());
}

CertificateDataImpl::CertificateDataImpl(X509_STORE_CTX const* context) {
    // This is the certificate that the context is set up to verify. A context without one takes
    // the same exit as a null context.
    X509 const* target = context ? X509_STORE_CTX_get0_cert(context) : nullptr;
    if (target == nullptr) {
        DLOG_WARNING(kLog, "The provided X509_STORE_CTX pointer is NULL");
        return;
    }
    parseSubjectCNField(target, commonName_);
    hold(target);
    holdChain(context);
}

std::string CertificateDataImpl::getFingerprint() const {
    // The once-flag lets several threads call this const getter: one computes while the others
    // wait for the result. With no usable leaf the text stays empty, and that empty answer is kept
    // as well.
    std::call_once(fingerprintOnce_, [this] {
        if (!certificates_.empty() && certificates_.front()) {
            fingerprint_ = CertificateValidityCache::generateFingerprint(certificates_.front().get());
        }
    });
    return fingerprint_;
}

std::vector<std::string> CertificateDataImpl::getPem() const {
    std::call_once(pemOnce_, [this] {
        pem_.reserve(certificates_.size());
        // A null slot becomes an empty string, so entry i here belongs to entry i of
        // certificates_.
        for (const auto& certificate : certificates_) pem_.push_back(getInPemFormat(certificate.get()));
    });
    return pem_;
}

std::string CertificateDataImpl::getCommonName() const { return commonName_; }

std::string CertificateDataImpl::getInPemFormat(X509 const* certificate) {
    if (certificate == nullptr) {
        DLOG_WARNING(kLog, "The provided X509 pointer is NULL");
        return std::string();
    }
    // A memory BIO grows while it is written, so the PEM length need not be known beforehand.
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        DLOG_ERROR(kLog, "Could not create BIO to convert PEM Certificate into X509 ");
        return std::string();
    }
    if (PEM_write_bio_X509(bio, certificate) != 1) {
        BIO_free(bio);
        DLOG_ERROR(kLog, "Could not write on the BIO to convert X509 Certificate into PEM");
        return std::string();
    }
    std::string text;
    char piece[4096];
    int read = 0;
    // Drains the BIO piece by piece: 5000 bytes of PEM arrive as 4096 and then 904, and the next
    // read gives a result below 1, which ends the loop.
    while ((read = BIO_read(bio, piece, sizeof(piece))) >= 1) {
        text.append(piece, static_cast<std::size_t>(read));
    }
    if (BIO_free(bio) != 1) {
        DLOG_WARNING(kLog, "Call to BIO_free() failed");
    }
    // OpenSSL answers -2 for an operation the BIO type lacks; 0 or -1 at this point only means
    // that the BIO is drained.
    if (read == -2) {
        DLOG_ERROR(kLog,
                   "Could not read from the BIO to convert X509 Certificate into PEM,operation is not implemented in "
                   "the specific BIO type");
        return std::string();
    }
    return text;
}

std::vector<std::string> CertificateDataImpl::getInPemFormat(const std::shared_ptr<CertContainer>& container) {
    std::vector<std::string> list;
    if (!container) return list;
    // The first entry is the leaf's place even when its conversion fails and gives an empty
    // string.
    list.push_back(getInPemFormat(container->getLeafCert()));
    if (!container->isLeafCert()) {
        appendChain(container->getCertChain(), list);
    }
    return list;
}

std::vector<std::string> CertificateDataImpl::getInPemFormat(X509_STORE_CTX const* context) {
    std::vector<std::string> list;
    if (context == nullptr) {
        DLOG_WARNING(kLog, "The provided X509_STORE_CTX pointer is NULL");
        return list;
    }
    list.push_back(getInPemFormat(X509_STORE_CTX_get0_cert(context)));
    appendChain(context, list);
    return list;
}

// Writes to the output only when a name was read, so in the other cases the caller's string keeps
// its value. The constructors pass a still empty commonName_.
void CertificateDataImpl::parseSubjectCNField(X509 const* certificate, std::string& out) {
    if (certificate == nullptr) {
        DLOG_WARNING(kLog, "The provided X509 pointer is NULL");
        return;
    }
    std::string name;
    switch (text::firstCommonName(certificate, name)) {
        case text::Read::NoSubject:
            DLOG_WARNING(kLog, "subject is NULL");
            return;
        // C string code would stop at the zero byte and see a shorter name than the certificate
        // carries, so the name is dropped.
        case text::Read::EmbeddedZero:
            DLOG_WARNING(kLog, "Subject CN field holds a zero byte: ignored");
            break;
        case text::Read::Ok:
            DLOG_DEBUG(kLog, "size of Subject CN field : " << name.size());
            out = name;
            break;
        case text::Read::Absent:
        case text::Read::Unreadable:
            DLOG_DEBUG(kLog, "size of Subject CN field : " << 0);
            break;
    }
    DLOG_DEBUG(kLog, "Subject CN field : " << out);
}

std::shared_ptr<CertificateData> CertificateDataFactory::buildCertificateData(
    std::shared_ptr<CertContainer> container) {
    // The result is never null, even for unusable input; callers have to look at the answers of
    // the object instead.
    return std::make_shared<CertificateDataImpl>(std::move(container));
}

std::shared_ptr<CertificateData> CertificateDataFactory::buildCertificateData(X509 const* certificate) {
    return std::make_shared<CertificateDataImpl>(certificate);
}

std::shared_ptr<CertificateData> CertificateDataFactory::buildCertificateData(X509_STORE_CTX const* context) {
    return std::make_shared<CertificateDataImpl>(context);
}

}  // namespace cert
}  // namespace draxel
