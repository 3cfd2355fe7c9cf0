/*
 * Turns a mask of accepted TLS versions into OpenSSL option bits and answers OpenSSL's request to
 * verify a certificate. verifyCb() receives an SSLData as its private pointer, picks soft or
 * strict matching by the model in it and passes the context to the verifier it holds. Without a
 * positive answer from that verifier the certificate is rejected. The matching helpers change the
 * SSLData without a lock, so threads must not use one at the same time.
 */
#include "draxelnetutils/http/SslUtils.h"

#include <exception>
#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpRequestData.h"

namespace draxel {
namespace http {

namespace {
const draxellogger::Logger& kClientLog = draxellogger::getLogger("draxel.httpclient");
const draxellogger::Logger& kSslLog = draxellogger::getLogger("draxel.SslUtils");
}  // namespace

std::uint64_t OpenSSLOptions::getDefaultOptions() { return SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3; }

// OpenSSL's bits turn versions off, so the mask is read inverted: a clear bit sets the NO option.
// A mask of 6 yields only SSL_OP_NO_TLSv1, and a mask of 0 turns off TLS 1.0 to 1.3.
std::uint64_t OpenSSLOptions::translateTlsVersions(std::uint32_t mask) {
    std::uint64_t options = 0;
    if ((mask & 1) == 0) options |= SSL_OP_NO_TLSv1;
    if ((mask & 2) == 0) options |= SSL_OP_NO_TLSv1_1;
    // TLS 1.3 has no mask bit of its own and follows the one for 1.2.
    if ((mask & 4) == 0) options |= SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;
    return options;
}

std::uint64_t OpenSSLOptions::getOptions(std::uint32_t mask) {
    const std::uint64_t options = getDefaultOptions() | translateTlsVersions(mask);
    // Logs only when a TLS version is turned off; a mask of 7 gives just the defaults and stays
    // quiet.
    if (options != getDefaultOptions()) DLOG_DEBUG(kClientLog, toString(options));
    return options;
}

std::string OpenSSLOptions::toString(std::uint64_t options) {
    std::string text = "OpenSSL Options:";
    // Newer OpenSSL releases define SSL_OP_NO_SSLv2 as 0, in which case the name is never printed.
    if ((options & SSL_OP_NO_SSLv2) != 0 && SSL_OP_NO_SSLv2 != 0) text += " SSL_OP_NO_SSLv2";
    if ((options & SSL_OP_NO_SSLv3) != 0) text += " SSL_OP_NO_SSLv3";
    if ((options & SSL_OP_NO_TLSv1) != 0) text += " SSL_OP_NO_TLSv1";
    if ((options & SSL_OP_NO_TLSv1_1) != 0) text += " SSL_OP_NO_TLSv1_1";
    if ((options & SSL_OP_NO_TLSv1_2) != 0) text += " SSL_OP_NO_TLSv1_2";
    if ((options & SSL_OP_NO_TLSv1_3) != 0) text += " SSL_OP_NO_TLSv1_3";
    return text;
}

// The verifier gets only the custom list here, so referenceIdentifier counts only if that list is
// empty. It is then added to the list and stays there for later calls with the same SSLData.
bool SslUtils::softIdentityMatch(SSLData* sslData, X509_STORE_CTX* context) {
    if (sslData->customReferenceIdentifiers.empty()) {
        sslData->customReferenceIdentifiers.push_back(sslData->referenceIdentifier);
    }
    if (sslData->identifierToDisplay.empty()) {
        return sslData->certVerifier->verifyCertificate(context, sslData->customReferenceIdentifiers);
    }
    return sslData->certVerifier->verifyCertificate(context, sslData->customReferenceIdentifiers,
                                                    sslData->identifierToDisplay);
}

// Unlike the soft match, this passes referenceIdentifier on its own beside the custom list, which
// may be empty. The referenceFromUrl flag stays set in the SSLData afterwards.
bool SslUtils::strictIdentityMatch(SSLData* sslData, X509_STORE_CTX* context) {
    sslData->referenceFromUrl = true;
    if (sslData->identifierToDisplay.empty()) {
        return sslData->certVerifier->verifyCertificate(context, sslData->referenceIdentifier,
                                                        sslData->customReferenceIdentifiers);
    }
    return sslData->certVerifier->verifyCertificate(context, sslData->referenceIdentifier,
                                                    sslData->customReferenceIdentifiers, sslData->identifierToDisplay);
}

// Follows OpenSSL's convention for this callback: 1 accepts the certificate and 0 rejects it.
int SslUtils::verifyCb(X509_STORE_CTX* context, void* data) {
    auto* sslData = static_cast<SSLData*>(data);
    if (sslData == nullptr) {
        DLOG_ERROR(kSslLog,
                   "The private data passed to the verify callback from SSL is NULL, unable to operate on it.");
        return 0;
    }
    if (!sslData->certVerifier) {
        DLOG_ERROR(kSslLog, "No Certificate Verifier set, rejecting the certificate");
        // Records a reason in the context, so the failed verification can be told from OpenSSL's
        // own errors.
        if (context != nullptr) X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    const IdentityMatchModel::Model model = sslData->identityMatchModel;
    bool verified = false;
    // The callers are C frames of OpenSSL, which an exception must not cross; whatever the
    // verifier throws becomes a rejection.
    try {
        switch (model) {
            case IdentityMatchModel::SOFT_MATCH:
                verified = softIdentityMatch(sslData, context);
                break;
            case IdentityMatchModel::STRICT_MATCH:
                verified = strictIdentityMatch(sslData, context);
                break;
            // An unknown model leaves `verified` false, so it ends in the rejection below.
            default:
                DLOG_ERROR(kSslLog, "Unrecognized IdentityMatchModel value: " << static_cast<std::int32_t>(model));
                break;
        }
    } catch (const std::exception& e) {
        DLOG_ERROR(kSslLog, "The certificate verifier failed: " << e.what());
        verified = false;
    } catch (...) {
        DLOG_ERROR(kSslLog, "The certificate verifier failed");
        verified = false;
    }
    if (verified) {
        DLOG_INFO(kSslLog, "Certificate Verified by application using " << model << " identity matching model.");
        return 1;
    }
    DLOG_ERROR(kSslLog, "Certificate NOT Verified by application using " << model << " identity matching model.");
    if (context != nullptr) X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace http
}  // namespace draxel
