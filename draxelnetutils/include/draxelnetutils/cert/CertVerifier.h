#pragma once
// Whether a server certificate is acceptable for the names the caller meant
// to reach: the device's trust in the chain (PlatformCertVerifier), the
// identity, key usage and (in FIPS mode) key strength of the leaf, the
// tolerated conditions of the ignore policy, then the invalid-certificate
// management policy of the verification handler, whose answer is final.
//
// Threads: any thread, several at once on one verifier; each verification
// builds its own parsers, container, identity and data, and the policy set is
// guarded by PolicyDriven. The synchronous forms may block the calling
// thread - usually an HTTP transfer thread inside a TLS handshake - for as
// long as the user takes to answer a certificate prompt, without time-out
// (a prompt policy only; every other policy answers at once); call them only
// from threads that may wait for the user, never from the UI thread that
// answers the prompt. The asynchronous forms never block for the user.
//
// Contract: CertVerifier's verifyCertificate overloads and XmppCertVerifier's
// own verifyXmppCertificate names are the fixed interface callers and
// subclasses use; keep each overload (a default argument would change which
// one an override replaces) and keep the XMPP names apart.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "draxelnetutils/cert/AltNameParser.h"
#include "draxelnetutils/cert/CertContainer.h"
#include "draxelnetutils/cert/CertResult.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/cert/Identity.h"
#include "draxelnetutils/cert/KeyStrengthParser.h"
#include "draxelnetutils/cert/KeyUsageParser.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/cert/PlatformVerificationHandler.h"
#include "draxelnetutils/common/PolicyDriven.h"

namespace draxel {
namespace cert {

class BaseCertVerifier : public common::PolicyDriven {
public:
    explicit BaseCertVerifier(std::shared_ptr<PlatformCertVerifier> platformCertVerifier);
    ~BaseCertVerifier() override;

    // Narrowed in FIPS mode (no ignoring of wrong usage or weak keys), then
    // kept here and handed to the handler. An empty pointer is ignored.
    void addPolicy(std::shared_ptr<common::Policy> policy) override;

    virtual CertIdentifierStatus::Status checkIdentifier(std::shared_ptr<AltNameParser> parser,
                                                         const std::string& identifier) = 0;

    // Not for concurrent use with verifications; nothing in the system calls them.
    void setCertContainerFactory(std::shared_ptr<CertContainerFactory> factory);
    void setCertificateDataFactory(std::shared_ptr<CertificateDataFactory> factory);
    void setAltNameParserFactory(std::shared_ptr<AltNameParserFactory> factory);
    void setKeyUsageParserFactory(std::shared_ptr<KeyUsageParserFactory> factory);
    void setKeyStrengthParserFactory(std::shared_ptr<KeyStrengthParserFactory> factory);

    // The final result; may block for a user prompt (see above).
    CertResult verifyCertificate(std::shared_ptr<CertContainer> container, const Identity& identity);
    // True when a verification was carried out; then `result` and `requestId`
    // are the handler's (requestId 0: `result` is final; otherwise the
    // listener receives the final result under that id). False leaves both
    // untouched.
    [[nodiscard]] bool verifyCertificateAsync(std::shared_ptr<CertContainer> container, const Identity& identity,
                                              std::shared_ptr<CertificateVerificationListener> listener,
                                              CertResult& result, unsigned int& requestId);

protected:
    std::shared_ptr<CertContainerFactory> certContainerFactory_;

private:
    struct Parsers {
        std::shared_ptr<AltNameParser> altNames;
        std::shared_ptr<KeyUsageParser> keyUsage;
        std::shared_ptr<KeyStrengthParser> keyStrength;
    };

    CertResult doVerifyCertificate(const std::shared_ptr<CertContainer>& container, const Identity& identity);
    bool parseCert(X509 const* leaf, const Parsers& parsers);
    CertResult doPlatformIndependentChecks(const Identity& identity, const Parsers& parsers);
    CertResult checkIdentity(const Identity& identity, const std::shared_ptr<AltNameParser>& parser);
    CertIdentifierStatus checkIdentifiers(const std::shared_ptr<AltNameParser>& parser,
                                          const std::vector<std::string>& identifiers);
    CertResult checkUsage(const std::shared_ptr<KeyUsageParser>& parser);
    CertResult checkKeyStrength(const std::shared_ptr<KeyStrengthParser>& parser);
    static CertResult buildCertResult(const std::set<CertStatus::Status>& platformStatuses,
                                      const CertResult& independent);
    static void addDiagnosticsRecords(const std::string& identifierToDisplay, const CertResult& result);
    void applyIgnoreInvalidCertConditionPolicy(CertResult& result);

    // Members in this order; the factories are replaced only by the setters.
    std::shared_ptr<PlatformCertVerifier> platformCertVerifier_;
    std::shared_ptr<AltNameParserFactory> altNameParserFactory_;
    std::shared_ptr<KeyUsageParserFactory> keyUsageParserFactory_;
    std::shared_ptr<KeyStrengthParserFactory> keyStrengthParserFactory_;
    std::shared_ptr<CertificateDataFactory> certificateDataFactory_;
    std::shared_ptr<PlatformVerificationHandler> platformVerificationHandler_;
};

// Reference identifiers are DNS host names (the common name as fallback).
class CertVerifier : public BaseCertVerifier {
public:
    explicit CertVerifier(std::shared_ptr<PlatformCertVerifier> platformCertVerifier);

    CertIdentifierStatus::Status checkIdentifier(std::shared_ptr<AltNameParser> parser,
                                                 const std::string& identifier) override;

    virtual CertResult verifyCertificate(X509 const* certificate, const std::string& referenceIdentifier);
    virtual CertResult verifyCertificate(X509 const* certificate, const std::string& referenceIdentifier,
                                         const std::string& identifierToDisplay);
    virtual CertResult verifyCertificate(X509 const* certificate, const std::vector<std::string>& referenceIdentifiers);
    virtual CertResult verifyCertificate(X509 const* certificate, const std::string& mandatoryReferenceIdentifier,
                                         const std::vector<std::string>& referenceIdentifiers);
    virtual CertResult verifyCertificate(X509 const* certificate, const std::vector<std::string>& referenceIdentifiers,
                                         const std::string& identifierToDisplay);
    virtual CertResult verifyCertificate(X509 const* certificate, const std::string& mandatoryReferenceIdentifier,
                                         const std::vector<std::string>& referenceIdentifiers,
                                         const std::string& identifierToDisplay);
    virtual CertResult verifyCertificate(X509_STORE_CTX const* context, const std::string& referenceIdentifier);
    virtual CertResult verifyCertificate(X509_STORE_CTX const* context, const std::string& referenceIdentifier,
                                         const std::string& identifierToDisplay);
    virtual CertResult verifyCertificate(X509_STORE_CTX const* context,
                                         const std::vector<std::string>& referenceIdentifiers);
    virtual CertResult verifyCertificate(X509_STORE_CTX const* context, const std::string& mandatoryReferenceIdentifier,
                                         const std::vector<std::string>& referenceIdentifiers);
    virtual CertResult verifyCertificate(X509_STORE_CTX const* context,
                                         const std::vector<std::string>& referenceIdentifiers,
                                         const std::string& identifierToDisplay);
    virtual CertResult verifyCertificate(X509_STORE_CTX const* context, const std::string& mandatoryReferenceIdentifier,
                                         const std::vector<std::string>& referenceIdentifiers,
                                         const std::string& identifierToDisplay);
    [[nodiscard]] virtual bool verifyCertificateAsync(X509_STORE_CTX const* context,
                                                      const std::string& referenceIdentifier,
                                                      std::shared_ptr<CertificateVerificationListener> listener,
                                                      CertResult& result, unsigned int& requestId);
    [[nodiscard]] virtual bool verifyCertificateAsync(X509_STORE_CTX const* context,
                                                      const std::string& referenceIdentifier,
                                                      const std::string& identifierToDisplay,
                                                      std::shared_ptr<CertificateVerificationListener> listener,
                                                      CertResult& result, unsigned int& requestId);

    using BaseCertVerifier::verifyCertificate;
    using BaseCertVerifier::verifyCertificateAsync;
};

// Reference identifiers are XMPP domains (XMPP addresses and
// "_xmpp-server." SRV names first, then host names).
class XmppCertVerifier : public BaseCertVerifier {
public:
    explicit XmppCertVerifier(std::shared_ptr<PlatformCertVerifier> platformCertVerifier);

    CertIdentifierStatus::Status checkIdentifier(std::shared_ptr<AltNameParser> parser,
                                                 const std::string& identifier) override;

    CertResult verifyXmppCertificate(X509 const* certificate, const std::vector<std::string>& identifiers);
    CertResult verifyXmppCertificate(X509 const* certificate, const std::vector<std::string>& identifiers,
                                     const std::string& identifierToDisplay);
    CertResult verifyXmppCertificate(X509_STORE_CTX const* context, const std::vector<std::string>& identifiers);
    CertResult verifyXmppCertificate(X509_STORE_CTX const* context, const std::vector<std::string>& identifiers,
                                     const std::string& identifierToDisplay);
    [[nodiscard]] bool verifyXmppCertificateAsync(X509_STORE_CTX const* context,
                                                  const std::vector<std::string>& identifiers,
                                                  std::shared_ptr<CertificateVerificationListener> listener,
                                                  CertResult& result, unsigned int& requestId);
    [[nodiscard]] bool verifyXmppCertificateAsync(X509_STORE_CTX const* context,
                                                  const std::vector<std::string>& identifiers,
                                                  const std::string& identifierToDisplay,
                                                  std::shared_ptr<CertificateVerificationListener> listener,
                                                  CertResult& result, unsigned int& requestId);
};

class CertVerifierFactory {
public:
    // Over PlatformCertVerifier::createInstance(); logs the network library's
    // version banner (once per process).
    static std::shared_ptr<CertVerifier> createCertVerifier();
    static std::shared_ptr<XmppCertVerifier> createXmppCertVerifier();
};

}  // namespace cert
}  // namespace draxel
