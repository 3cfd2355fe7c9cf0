#pragma once
// The device's answer to "is this server chain trusted?".
//
// createInstance() is the one place that picks the source of that answer:
// inside a Java VM (the application has called ZarvikJniHelper.initialise())
// the Java class "com/morvane/quelto/app/cert/CertValidation" decides
// (AndroidCertVerifier); otherwise OpenSSL's chain verification against the
// system trust store, or against the CA bundle set with
// OpenSslPlatformCertVerifier::setTrustedCertificatesFile (tests, hosts with
// their own roots), decides. The choice is logged when each verifier is made.
//
// Verifiers keep no per-call state: any thread may call them at once (HTTP
// transfer threads inside a TLS handshake, the asynchronous verification
// pool). A call blocks its thread only for the chain check itself (and, in a
// JVM, the Java call); it never waits for a user.

#include <openssl/types.h>

#include <memory>
#include <set>
#include <string>

#include "draxelnetutils/cert/CertStatus.h"

namespace draxel {
namespace cert {

class PlatformCertVerifier {
public:
    virtual ~PlatformCertVerifier() = default;
    // The leaf alone, without a chain.
    virtual std::set<CertStatus::Status> verifyCertificate(X509 const* leaf) = 0;
    // The context's target certificate with the context's untrusted chain
    // (the certificates the server sent).
    virtual std::set<CertStatus::Status> verifyCertificate(X509_STORE_CTX const* context) = 0;

    // A new verifier of the kind that answers in this process now.
    static std::shared_ptr<PlatformCertVerifier> createInstance();
};

// Asks the Java side: {VALID} when it answers 0, {UNKNOWN} for any other
// answer or any failure there (missing class or method, an exception, which
// is cleared), {INTERNAL_ERROR} when the call cannot be made (no JNI
// environment for the thread, a leaf that cannot be encoded). A native thread
// is attached on its first call and detached at its exit.
class AndroidCertVerifier : public PlatformCertVerifier {
public:
    AndroidCertVerifier();
    ~AndroidCertVerifier() override;
    std::set<CertStatus::Status> verifyCertificate(X509 const* leaf) override;
    std::set<CertStatus::Status> verifyCertificate(X509_STORE_CTX const* context) override;

private:
    std::set<CertStatus::Status> verifyCertificateInternal(X509 const* leaf, const STACK_OF(X509) * chain);
};

// OpenSSL's chain verification: the leaf and the untrusted chain against the
// trusted roots, for the TLS server purpose, with strict RFC 5280 checks
// (key identifiers, critical basic constraints of authorities, no
// certificate signing by a leaf, a critical alternative-name extension
// beside an empty subject), at security level 2 (keys of at least 2048 bits
// for RSA, SHA-1 signatures refused). Answers {VALID} or the failures met, each
// OpenSSL error mapped to a status (unknown errors: INVALID_CHAIN);
// {INTERNAL_ERROR} when the check cannot run (no leaf, no trust store).
// Neither the host name nor the key usage is checked here.
class OpenSslPlatformCertVerifier : public PlatformCertVerifier {
public:
    OpenSslPlatformCertVerifier();
    ~OpenSslPlatformCertVerifier() override;
    std::set<CertStatus::Status> verifyCertificate(X509 const* leaf) override;
    std::set<CertStatus::Status> verifyCertificate(X509_STORE_CTX const* context) override;

    // The PEM bundle of roots trusted instead of the system store; empty (the
    // default): the system store ("/etc/ssl/certs"). Takes effect for the
    // next verification of every verifier. Any thread.
    static void setTrustedCertificatesFile(const std::string& path);
    static std::string trustedCertificatesFile();

    // The status for one OpenSSL verification error.
    static CertStatus::Status statusForError(int error);

private:
    std::set<CertStatus::Status> verify(X509 const* leaf, const STACK_OF(X509) * chain);
};

}  // namespace cert
}  // namespace draxel
