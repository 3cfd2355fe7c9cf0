/*
 * Turns the detailed result of a certificate verifier into the plain yes or no that an HTTP client
 * needs. Each overload passes its arguments unchanged to the verifier's overload of the same
 * shape, logs the result and answers true only for SUCCESS. Without a verifier, a result carrying
 * an internal error takes the place of the verifier's answer.
 */
#include "draxelnetutils/netutils/HttpCertAdapter.h"

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {
namespace adapters {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

namespace {

// Logs the whole result before reducing it to a bool, since the reasons for a refusal are lost to
// the caller afterwards.
bool accepted(const cert::CertResult& result, const char* prefix) {
    DLOG_INFO(kLog, prefix << "Certificate Verification Result: " << result);
    return result.result == cert::CertResult::SUCCESS;
}

// No verifier: nobody accepted the chain.
cert::CertResult noVerifier() {
    cert::CertResult result;
    // Only the reasons are filled in; the result field keeps the default that CertResult gives it.
    result.invalidReasons = {cert::CertStatus::INTERNAL_ERROR};
    return result;
}

}  // namespace

// A null verifier is accepted here and dealt with at each call.
HttpCertAdapter::HttpCertAdapter(std::shared_ptr<cert::CertVerifier> certVerifier)
    : certVerifier_(std::move(certVerifier)) {}

// A macro because the argument lists differ in number and type; the compiler then picks the
// matching verifier overload. The conditional evaluates just one side, so a null verifier is not
// dereferenced.
#define ZARVIK_CERT_ADAPT(prefix, ...) \
    accepted(certVerifier_ ? certVerifier_->verifyCertificate(__VA_ARGS__) : noVerifier(), prefix)

bool HttpCertAdapter::verifyCertificate(X509* c, const std::string& r) { return ZARVIK_CERT_ADAPT("*-----* ", c, r); }
bool HttpCertAdapter::verifyCertificate(X509* c, const std::string& r, const std::string& d) {
    // Written out rather than through the macro, with a log text of its own; the decision is the
    // same.
    const auto result = certVerifier_ ? certVerifier_->verifyCertificate(c, r, d) : noVerifier();
    DLOG_INFO(kLog, "verifyCertificate- Verification Result: " << result);
    return result.result == cert::CertResult::SUCCESS;
}
bool HttpCertAdapter::verifyCertificate(X509* c, const std::vector<std::string>& rs) {
    return ZARVIK_CERT_ADAPT("*-----* ", c, rs);
}
bool HttpCertAdapter::verifyCertificate(X509* c, const std::string& r, const std::vector<std::string>& rs) {
    return ZARVIK_CERT_ADAPT("*-----* ", c, r, rs);
}
bool HttpCertAdapter::verifyCertificate(X509* c, const std::vector<std::string>& rs, const std::string& d) {
    return ZARVIK_CERT_ADAPT("*-----* ", c, rs, d);
}
bool HttpCertAdapter::verifyCertificate(X509* c, const std::string& r, const std::vector<std::string>& rs,
                                        const std::string& d) {
    return ZARVIK_CERT_ADAPT("*-----* ", c, r, rs, d);
}
// From here on the overloads take OpenSSL's store context instead of a single certificate. The
// pointer is handed on as it came: this adapter neither checks nor frees it.
bool HttpCertAdapter::verifyCertificate(X509_STORE_CTX* x, const std::string& r) {
    return ZARVIK_CERT_ADAPT("*-----* ", x, r);
}
bool HttpCertAdapter::verifyCertificate(X509_STORE_CTX* x, const std::string& r, const std::string& d) {
    return ZARVIK_CERT_ADAPT("*-----* ", x, r, d);
}
bool HttpCertAdapter::verifyCertificate(X509_STORE_CTX* x, const std::vector<std::string>& rs) {
    return ZARVIK_CERT_ADAPT("*-----* ", x, rs);
}
bool HttpCertAdapter::verifyCertificate(X509_STORE_CTX* x, const std::string& r, const std::vector<std::string>& rs) {
    return ZARVIK_CERT_ADAPT("*-----* ", x, r, rs);
}
bool HttpCertAdapter::verifyCertificate(X509_STORE_CTX* x, const std::vector<std::string>& rs, const std::string& d) {
    return ZARVIK_CERT_ADAPT("*-----* ", x, rs, d);
}
bool HttpCertAdapter::verifyCertificate(X509_STORE_CTX* x, const std::string& r, const std::vector<std::string>& rs,
                                        const std::string& d) {
    return ZARVIK_CERT_ADAPT("*-----* ", x, r, rs, d);
}

#undef ZARVIK_CERT_ADAPT

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
