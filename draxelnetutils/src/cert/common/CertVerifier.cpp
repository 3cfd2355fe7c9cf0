/*
 * Verifies a certificate in two halves and merges the verdicts: the platform verifier judges the
 * certificate or chain, while local parsers check names, key usage and key strength.
 * doVerifyCertificate parses the leaf, runs both halves, records a diagnostic and lets an ignore
 * policy edit the failure reasons. The synchronous and asynchronous entry points then hand that
 * initial result to the platform verification handler. CertVerifier and XmppCertVerifier wrap
 * OpenSSL objects into containers and identities, and differ in how one identifier is matched.
 * Policies must be added before the verification they should affect.
 */
#include "draxelnetutils/cert/CertVerifier.h"

#include <sstream>

#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/common/FipsUtils.h"
#include "draxelnetutils/version/Version.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

using common::Policy;

namespace {

// Result for input that cannot be checked at all. When doVerifyCertificate returns it, the
// diagnostics record and the ignore policy have not run, yet the entry points still pass it on to
// the handler. When verifyCertificate returns it for bad arguments, the handler is skipped too.
CertResult internalError() {
    CertResult result;
    result.result = CertResult::FAILURE;
    result.invalidReasons = {CertStatus::INTERNAL_ERROR};
    return result;
}

// Uses the stream operator for status sets, because the diagnostics record is given text and not a
// set.
std::string printed(const std::set<CertStatus::Status>& statuses) {
    std::ostringstream text;
    text << statuses;
    return text.str();
}

}  // namespace

// Installs default factories, which the setters below can replace. The platform verifier may be
// null: construction still succeeds, and doVerifyCertificate then reports INTERNAL_ERROR for the
// chain.
BaseCertVerifier::BaseCertVerifier(std::shared_ptr<PlatformCertVerifier> platformCertVerifier)
    : PolicyDriven(true),
      certContainerFactory_(std::make_shared<CertContainerFactory>()),
      platformCertVerifier_(std::move(platformCertVerifier)),
      altNameParserFactory_(std::make_shared<AltNameParserFactory>()),
      keyUsageParserFactory_(std::make_shared<KeyUsageParserFactory>()),
      keyStrengthParserFactory_(std::make_shared<KeyStrengthParserFactory>()),
      certificateDataFactory_(std::make_shared<CertificateDataFactory>()),
      platformVerificationHandler_(std::make_shared<PlatformVerificationHandler>()) {}

BaseCertVerifier::~BaseCertVerifier() = default;

// The replacement applies to containers built afterwards. It must not be null, since the wrappers
// of both verifier classes dereference it directly; the same holds for the other factories set
// below, which the verification path dereferences.
void BaseCertVerifier::setCertContainerFactory(std::shared_ptr<CertContainerFactory> factory) {
    certContainerFactory_ = std::move(factory);
}
// Serves only the handler step: the synchronous path asks for data after a failure, the
// asynchronous path whenever its arguments pass the checks.
void BaseCertVerifier::setCertificateDataFactory(std::shared_ptr<CertificateDataFactory> factory) {
    certificateDataFactory_ = std::move(factory);
}
// The three parser factories are asked for a parser at the start of each doVerifyCertificate call,
// so a replacement applies from the next verification on.
void BaseCertVerifier::setAltNameParserFactory(std::shared_ptr<AltNameParserFactory> factory) {
    altNameParserFactory_ = std::move(factory);
}
void BaseCertVerifier::setKeyUsageParserFactory(std::shared_ptr<KeyUsageParserFactory> factory) {
    keyUsageParserFactory_ = std::move(factory);
}
void BaseCertVerifier::setKeyStrengthParserFactory(std::shared_ptr<KeyStrengthParserFactory> factory) {
    keyStrengthParserFactory_ = std::move(factory);
}

// Registers a policy in two places: the base keeps it for getPolicy, which
// applyIgnoreInvalidCertConditionPolicy relies on, and the handler gets the same object for its
// own step. Null is ignored.
void BaseCertVerifier::addPolicy(std::shared_ptr<Policy> policy) {
    if (!policy) return;
    if (policy->getNature() == Policy::PolicyNature::INVALID_CERT_MANAGEMENT) {
        DLOG_DEBUG(kLog, "Adding INVALID_CERT_MANAGEMENT policy : " << policy->getName());
    }
    // FIPS mode is read here, at registration, and not again when the policy is enforced, so it
    // has to be on before the policy is added for the stripping to happen.
    if (policy->getNature() == Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION &&
        common::FipsUtils::isFipsEnabled()) {
        auto ignore = std::dynamic_pointer_cast<IgnoreInvalidCertConditionPolicy>(policy);
        if (ignore) {
            // Under FIPS, wrong key usage and weak key failures have to stay failures, so the
            // conditions that would ignore them are taken out. stripOut returns the policy to
            // continue with, hence the repeated assignment.
            ignore = ignore->stripOut(IgnoreInvalidCertConditionPolicy::IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY);
            ignore = ignore->stripOut(IgnoreInvalidCertConditionPolicy::IGNORE_WEAK_KEY_ERRORS_POLICY);
            policy = ignore;
        }
    }
    // Registration comes after the replacement above, so that both receivers get the stripped
    // policy and not the one passed in.
    PolicyDriven::addPolicy(policy);
    platformVerificationHandler_->addPolicy(policy);
}

// Validates the arguments, computes the initial result and lets the handler turn it into the final
// one, so the returned value can differ from what doVerifyCertificate found. Bad arguments end in
// INTERNAL_ERROR without reaching the handler.
CertResult BaseCertVerifier::verifyCertificate(std::shared_ptr<CertContainer> container, const Identity& identity) {
    DLOG_DEBUG(kLog, "verifyCertificate using ctx. Identity: " << identity.toString());
    if (!container || !container->isValid()) {
        DLOG_ERROR(kLog, "Received an invalid certContainer");
        return internalError();
    }
    if (!identity.isValid()) {
        DLOG_ERROR(kLog, "Received an invalid identity");
        return internalError();
    }
    // Must come before the handler call: doVerifyCertificate stores the matched reference
    // identifier in the identity, and it is read back from there below.
    const CertResult initial = doVerifyCertificate(container, identity);
    // The certificate's data (its common name, the certificates held for a
    // prompt, a fingerprint or a rejection notice) serves only the decision
    // on a failure: a verified certificate goes without it.
    std::shared_ptr<CertificateData> data;
    if (!CertStatus::representsVerificationSuccess(initial.invalidReasons)) {
        data = certificateDataFactory_->buildCertificateData(container);
    }
    // May block this thread until the user answers a prompt.
    return platformVerificationHandler_->handlePlatformVerificationResultSynchronously(
        initial, identity.getMatchedReferenceIdentifier(), identity.getIdentifierToDisplay(), data);
}

// The return value only says whether the request was handed over. False means an unusable
// container or identity, with result, requestId and the listener left untouched. True says nothing
// about the certificate; that verdict is the handler's to deliver.
bool BaseCertVerifier::verifyCertificateAsync(std::shared_ptr<CertContainer> container, const Identity& identity,
                                              std::shared_ptr<CertificateVerificationListener> listener,
                                              CertResult& result, unsigned int& requestId) {
    DLOG_DEBUG(kLog, "verifyCertificateAsync using ctx. Identity: " << identity.toString());
    if (!container || !container->isValid()) {
        DLOG_ERROR(kLog, "Received an invalid cert context");
        return false;
    }
    if (!identity.isValid()) {
        DLOG_ERROR(kLog, "Received an invalid identity");
        return false;
    }
    const CertResult initial = doVerifyCertificate(container, identity);
    DLOG_DEBUG(kLog, "Certificate initially verified, result: " << initial.result);
    // Built for a verified certificate as well, unlike in verifyCertificate.
    auto data = certificateDataFactory_->buildCertificateData(container);
    const auto identifiers = identity.getNonEmptyReferenceIdentifiers();
    // The emptiness test guards front(), which is undefined on an empty vector; the handler then
    // gets an empty string.
    const std::string first = identifiers.empty() ? std::string() : identifiers.front();
    platformVerificationHandler_->handlePlatformVerificationResultAsynchronously(
        data, first, identity.getIdentifierToDisplay(), std::move(listener), initial, result, requestId);
    return true;
}

// Produces the initial result, before the handler is involved. The order matters: parsing comes
// first because the local checks read the parsers' state, and the record is written before the
// ignore policy can change the reasons. A leaf that is missing or cannot be parsed ends the work
// with INTERNAL_ERROR.
CertResult BaseCertVerifier::doVerifyCertificate(const std::shared_ptr<CertContainer>& container,
                                                 const Identity& identity) {
    Parsers parsers{altNameParserFactory_->buildAltNameParser(), keyUsageParserFactory_->buildKeyUsageParser(),
                    keyStrengthParserFactory_->buildKeyStrengthParser()};
    if (!container->hasValidLeafCert()) return internalError();
    X509 const* leaf = container->getLeafCert();
    if (leaf == nullptr || !parseCert(leaf, parsers)) return internalError();

    DLOG_DEBUG(kLog, "About to verify the certificate.");
    std::set<CertStatus::Status> platformStatuses;
    if (!platformCertVerifier_) {
        // Without a platform verifier nobody vouches for the chain.
        platformStatuses = {CertStatus::INTERNAL_ERROR};
    } else if (container->isLeafCert()) {
        // A container that holds just the leaf goes to the single-certificate call; otherwise the
        // platform gets the chain.
        platformStatuses = platformCertVerifier_->verifyCertificate(leaf);
    } else {
        platformStatuses = platformCertVerifier_->verifyCertificate(container->getCertChain());
    }
    if (platformStatuses.empty()) {
        // A verifier that names neither success nor a failure has not vouched
        // for the chain.
        DLOG_ERROR(kLog, "The platform certificate verifier answered no status");
        platformStatuses = {CertStatus::INTERNAL_ERROR};
    }
    DLOG_DEBUG(kLog, "Result of platform cert verification: " << platformStatuses);

    // Runs even when the platform has already failed the chain, so that the merged reasons also
    // list name, usage and strength problems and the policies see them together.
    const CertResult independent = doPlatformIndependentChecks(identity, parsers);
    CertResult result = buildCertResult(platformStatuses, independent);
    // Recorded before the ignore policy runs, so a failure that the policy then forgives still
    // appears as a warning with its reasons.
    addDiagnosticsRecords(identity.getIdentifierToDisplay(), result);
    applyIgnoreInvalidCertConditionPolicy(result);
    // Tests the name match alone and not the overall result: a certificate whose name matched but
    // which failed with WEAK_KEY still has its identifier stored, and the synchronous path passes
    // it to the handler. The identity is updated although it arrives as a const reference.
    if (result.identifierStatus.result == CertIdentifierStatus::SUCCESS) {
        identity.setMatchedReferenceIdentifier(result.identifierStatus.matchedId);
    }
    return result;
}

// Feeds the leaf to the three parsers, whose state the later checks query. It stops at the first
// failure, so the remaining parsers may not have seen the leaf; the caller then gives up on the
// certificate.
bool BaseCertVerifier::parseCert(X509 const* leaf, const Parsers& parsers) {
    if (parsers.altNames->parse(leaf) != CertIdentifierStatus::SUCCESS) {
        DLOG_ERROR(kLog, "Parsing of alternative names failed");
        return false;
    }
    if (parsers.keyUsage->parse(leaf) != CertKeyUsageResult::SUCCESS) {
        DLOG_ERROR(kLog, "Parsing of key usage or extended key usage failed");
        return false;
    }
    if (parsers.keyStrength->parse(leaf) != CertKeyStrengthResult::SUCCESS) {
        DLOG_ERROR(kLog, "Parsing of key strength failed");
        return false;
    }
    return true;
}

// Runs all three checks whatever the others found and joins their results. Each check fills its
// own detailed status, which is copied over so that a caller can tell more than the coarse reasons
// say.
CertResult BaseCertVerifier::doPlatformIndependentChecks(const Identity& identity, const Parsers& parsers) {
    const CertResult id = checkIdentity(identity, parsers.altNames);
    const CertResult usage = checkUsage(parsers.keyUsage);
    const CertResult strength = checkKeyStrength(parsers.keyStrength);
    CertResult result;
    result.identifierStatus = id.identifierStatus;
    result.keyUsageResult = usage.keyUsageResult;
    result.keyStrengthResult = strength.keyStrengthResult;
    if (id.result == CertResult::SUCCESS && usage.result == CertResult::SUCCESS &&
        strength.result == CertResult::SUCCESS) {
        result.result = CertResult::SUCCESS;
        // VALID stands alone in a success and is not mixed with failure reasons.
        result.invalidReasons = {CertStatus::VALID};
        return result;
    }
    result.result = CertResult::FAILURE;
    // Collects the union of the reasons from the failed checks. A name mismatch and a weak key
    // together give {CN_NO_MATCH, WEAK_KEY}; a reason reported by two checks, such as
    // INTERNAL_ERROR, appears once because the target is a set.
    for (const CertResult* check : {&id, &usage, &strength}) {
        if (check->result == CertResult::FAILURE) {
            result.invalidReasons.insert(check->invalidReasons.begin(), check->invalidReasons.end());
        }
    }
    return result;
}

// With a valid mandatory identifier the certificate has to match it and also at least one
// reference identifier. For mandatory "m" and references {"a", "b"}, a certificate matching m and
// b passes and reports m, while one matching only m fails. Without a mandatory identifier one
// matching reference is enough, and that one is reported.
CertResult BaseCertVerifier::checkIdentity(const Identity& identity, const std::shared_ptr<AltNameParser>& parser) {
    DLOG_DEBUG(kLog, "About to check for an Identity Match.");
    // Either failed lookup gives the same single reason, CN_NO_MATCH; the status of the lookup
    // that failed is kept beside it.
    const auto failure = [](const CertIdentifierStatus& status) {
        CertResult result;
        result.result = CertResult::FAILURE;
        result.invalidReasons = {CertStatus::CN_NO_MATCH};
        result.identifierStatus = status;
        return result;
    };
    CertResult result;
    if (identity.hasValidMandatoryReferenceIdentifier()) {
        const std::string& mandatory = identity.getMandatoryReferenceIdentifier();
        const CertIdentifierStatus first = checkIdentifiers(parser, {mandatory});
        if (first.result != CertIdentifierStatus::SUCCESS) return failure(first);
        const CertIdentifierStatus second = checkIdentifiers(parser, identity.getNonEmptyReferenceIdentifiers());
        if (second.result != CertIdentifierStatus::SUCCESS) return failure(second);
        result.result = CertResult::SUCCESS;
        result.identifierStatus = CertIdentifierStatus(CertIdentifierStatus::SUCCESS, mandatory);
        return result;
    }
    const CertIdentifierStatus status = checkIdentifiers(parser, identity.getNonEmptyReferenceIdentifiers());
    if (status.result != CertIdentifierStatus::SUCCESS) return failure(status);
    result.result = CertResult::SUCCESS;
    result.identifierStatus = status;
    return result;
}

// Tries the identifiers in order and stops at the first match, so position decides which one is
// reported: if both "a" and "b" match, the list {"a", "b"} gives "a". The match itself is left to
// checkIdentifier, which each derived verifier defines.
CertIdentifierStatus BaseCertVerifier::checkIdentifiers(const std::shared_ptr<AltNameParser>& parser,
                                                        const std::vector<std::string>& identifiers) {
    CertIdentifierStatus status;
    for (const auto& identifier : identifiers) {
        if (checkIdentifier(parser, identifier) == CertIdentifierStatus::SUCCESS) {
            DLOG_DEBUG(kLog, "Verification of identity succeeded. Matched identifier : '" << identifier << "'");
            return CertIdentifierStatus(CertIdentifierStatus::SUCCESS, identifier);
        }
    }
    std::string list;
    for (const auto& identifier : identifiers) list += "'" + identifier + "' ";
    DLOG_ERROR(kLog, "Verification of identity: " << list << " failed.");
    return status;
}

// Accepts a basic key usage of digital signature or key encipherment, combined with an extended
// usage of server authentication or any. An absent extension does not restrict the certificate.
// Usage failures map to WRONG_USAGE, while keyUsageResult keeps the precise cause.
CertResult BaseCertVerifier::checkUsage(const std::shared_ptr<KeyUsageParser>& parser) {
    CertResult result;
    // Without this test, a parser that has read nothing could be taken for a certificate without
    // the extensions, which counts as verified below.
    if (!parser->parsed()) {
        result.result = CertResult::FAILURE;
        result.keyUsageResult = CertKeyUsageResult::INTERNAL_ERROR;
        result.invalidReasons = {CertStatus::INTERNAL_ERROR};
        return result;
    }
    CertKeyUsageResult::Result r = CertKeyUsageResult::SUCCESS;
    if (parser->hasBasicKeyUsage()) {
        // The two usages are asked for in separate calls, so either one suffices. The second is
        // tried only after a plain no-match; another error from the first call is kept.
        r = parser->verifyBasicKeyUsage({BasicKeyUsage::DIGITAL_SIGNATURE});
        if (r == CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND) {
            r = parser->verifyBasicKeyUsage({BasicKeyUsage::KEY_ENCIPHERMENT});
        }
    } else {
        DLOG_INFO(kLog, "No basic key usage extension in the cert. Considering the KeyUsage as verified");
    }
    // Skipped after a basic usage failure, so r keeps the first problem found.
    if (r == CertKeyUsageResult::SUCCESS) {
        if (parser->hasExtendedKeyUsage()) {
            r = parser->verifyExtendedKeyUsage({ExtendedKeyUsage::SERVER_AUTH});
            // The any-purpose usage stands in for server authentication, but it rescues only a
            // no-match and leaves other errors in place.
            if (r == CertKeyUsageResult::NO_MATCHING_EXTENDED_KEY_USAGE_FOUND && parser->isAnyExtendedKeyUsageSet()) {
                r = CertKeyUsageResult::SUCCESS;
            }
        } else {
            DLOG_INFO(kLog,
                      "No extended key usage extension in the cert. Considering the ExtendedKeyUsage as verified");
        }
    }
    result.keyUsageResult = r;
    if (r == CertKeyUsageResult::SUCCESS) {
        result.result = CertResult::SUCCESS;
    } else {
        result.result = CertResult::FAILURE;
        result.invalidReasons = {CertStatus::WRONG_USAGE};
    }
    return result;
}

// Strength is judged in FIPS mode alone, where the parser verifies against 2048; otherwise a
// parsed key passes. The parser state is tested in both modes, so an unparsed key fails even
// without FIPS.
CertResult BaseCertVerifier::checkKeyStrength(const std::shared_ptr<KeyStrengthParser>& parser) {
    CertResult result;
    if (!parser->parsed()) {
        result.result = CertResult::FAILURE;
        result.keyStrengthResult = CertKeyStrengthResult::INTERNAL_ERROR;
        result.invalidReasons = {CertStatus::INTERNAL_ERROR};
        return result;
    }
    const CertKeyStrengthResult::Result k =
        common::FipsUtils::isFipsEnabled() ? parser->verify(2048) : CertKeyStrengthResult::SUCCESS;
    result.keyStrengthResult = k;
    if (k == CertKeyStrengthResult::SUCCESS) {
        result.result = CertResult::SUCCESS;
    } else {
        result.result = CertResult::FAILURE;
        result.invalidReasons = {CertStatus::WEAK_KEY};
    }
    return result;
}

// Merges the two halves. If the platform is satisfied, the local result is returned as it is, even
// when it is a failure. Otherwise the outcome is a failure that keeps the local detail fields:
// platform {INTERNAL_ERROR} with local {CN_NO_MATCH} gives both reasons.
CertResult BaseCertVerifier::buildCertResult(const std::set<CertStatus::Status>& platformStatuses,
                                             const CertResult& independent) {
    if (CertStatus::representsVerificationSuccess(platformStatuses)) return independent;
    CertResult result = independent;
    result.result = CertResult::FAILURE;
    result.invalidReasons = platformStatuses;
    // Local reasons are added only for a local failure, since a local success carries VALID, which
    // must not end up among the failure reasons.
    if (independent.result == CertResult::FAILURE) {
        result.invalidReasons.insert(independent.invalidReasons.begin(), independent.invalidReasons.end());
    }
    return result;
}

// A failure is filed under the display identifier, because there may be no matched one; a success
// is filed under the identifier that matched.
void BaseCertVerifier::addDiagnosticsRecords(const std::string& identifierToDisplay, const CertResult& result) {
    if (result.result != CertResult::SUCCESS) {
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_WARNING,
                                                         DraxelDiagnostics::SECTION_CERTIFICATE_VALIDATION,
                                                         identifierToDisplay, printed(result.invalidReasons), 0, "");
    } else {
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                         DraxelDiagnostics::SECTION_CERTIFICATE_VALIDATION,
                                                         result.identifierStatus.matchedId, "VALID", 0, "");
    }
}

// Lets the policy work on invalidReasons and then reads the verdict from what the set holds. The
// result becomes SUCCESS only if that set represents success; otherwise it stays a failure. The
// detail fields are not changed here, so an ignored name mismatch still leaves identifierStatus
// unsuccessful.
void BaseCertVerifier::applyIgnoreInvalidCertConditionPolicy(CertResult& result) {
    if (CertStatus::representsVerificationSuccess(result.invalidReasons)) {
        DLOG_DEBUG(kLog, "Certificate verification was successful, not applying policy.");
        return;
    }
    auto policy = getPolicy(Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION);
    auto ignore = std::dynamic_pointer_cast<IgnoreInvalidCertConditionPolicy>(policy);
    // Without a usable policy the failure stands as it is; a policy of UNKNOWN nature counts as
    // none.
    if (!policy || policy->getNature() == Policy::PolicyNature::UNKNOWN || !ignore) {
        DLOG_INFO(kLog, "Ignore invalid cert condition policy not available, not taking any action.");
        return;
    }
    DLOG_DEBUG(kLog, "About to enforce ignore invalid cert condition policy.");
    ignore->enforce(result.invalidReasons);
    if (CertStatus::representsVerificationSuccess(result.invalidReasons)) {
        DLOG_DEBUG(kLog, "Setting the certificate verification result to success.");
        result.result = CertResult::SUCCESS;
    }
}

// --- CertVerifier ---

CertVerifier::CertVerifier(std::shared_ptr<PlatformCertVerifier> platformCertVerifier)
    : BaseCertVerifier(std::move(platformCertVerifier)) {}

// Matching rule for ordinary identifiers, which checkIdentifiers calls for one after another until
// one succeeds. The parser has already parsed the leaf by then.
CertIdentifierStatus::Status CertVerifier::checkIdentifier(std::shared_ptr<AltNameParser> parser,
                                                           const std::string& identifier) {
    DLOG_DEBUG(kLog, "Verifying identity '" << identifier << "'");
    return parser->verify(identifier);
}

namespace {

// Pointers mark the optional values: null means the builder is not told about the value at all,
// which differs from passing an empty string. They are dereferenced before the function returns,
// so they may point at a caller's parameters.
Identity identityOf(const std::vector<std::string>& identifiers, const std::string* mandatory,
                    const std::string* display) {
    IdentityBuilder builder;
    builder.referenceIdentifiers(identifiers);
    if (mandatory != nullptr) builder.mandatoryReferenceIdentifier(*mandatory);
    if (display != nullptr) builder.identifierToDisplay(*display);
    return builder.build();
}

}  // namespace

// This and the following overloads only package their arguments: r or rs become reference
// identifiers, m the mandatory one and d the display name. The base rejects a null or invalid
// container, so nothing is tested here. The explicit qualification selects the base function among
// the overloads that share its name.
CertResult CertVerifier::verifyCertificate(X509 const* c, const std::string& r) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(c),
                                               identityOf({r}, nullptr, nullptr));
}
// The second string is the display name and not a mandatory identifier; a mandatory one is taken
// only together with a vector of references.
CertResult CertVerifier::verifyCertificate(X509 const* c, const std::string& r, const std::string& d) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(c),
                                               identityOf({r}, nullptr, &d));
}
CertResult CertVerifier::verifyCertificate(X509 const* c, const std::vector<std::string>& rs) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(c),
                                               identityOf(rs, nullptr, nullptr));
}
// Argument order carries the meaning: a string before the vector is mandatory and must match,
// while a string after it is only for display.
CertResult CertVerifier::verifyCertificate(X509 const* c, const std::string& m, const std::vector<std::string>& rs) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(c),
                                               identityOf(rs, &m, nullptr));
}
CertResult CertVerifier::verifyCertificate(X509 const* c, const std::vector<std::string>& rs, const std::string& d) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(c),
                                               identityOf(rs, nullptr, &d));
}
CertResult CertVerifier::verifyCertificate(X509 const* c, const std::string& m, const std::vector<std::string>& rs,
                                           const std::string& d) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(c), identityOf(rs, &m, &d));
}
// From here on the container is built from a store context. Whether the platform then gets a chain
// or a single leaf depends on the container's isLeafCert, not on the overload chosen.
CertResult CertVerifier::verifyCertificate(X509_STORE_CTX const* x, const std::string& r) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(x),
                                               identityOf({r}, nullptr, nullptr));
}
CertResult CertVerifier::verifyCertificate(X509_STORE_CTX const* x, const std::string& r, const std::string& d) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(x),
                                               identityOf({r}, nullptr, &d));
}
CertResult CertVerifier::verifyCertificate(X509_STORE_CTX const* x, const std::vector<std::string>& rs) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(x),
                                               identityOf(rs, nullptr, nullptr));
}
CertResult CertVerifier::verifyCertificate(X509_STORE_CTX const* x, const std::string& m,
                                           const std::vector<std::string>& rs) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(x),
                                               identityOf(rs, &m, nullptr));
}
CertResult CertVerifier::verifyCertificate(X509_STORE_CTX const* x, const std::vector<std::string>& rs,
                                           const std::string& d) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(x),
                                               identityOf(rs, nullptr, &d));
}
CertResult CertVerifier::verifyCertificate(X509_STORE_CTX const* x, const std::string& m,
                                           const std::vector<std::string>& rs, const std::string& d) {
    return BaseCertVerifier::verifyCertificate(certContainerFactory_->buildCertContainer(x), identityOf(rs, &m, &d));
}
// The asynchronous overloads take one reference identifier and no mandatory one. False means that
// the base refused the container or the identity, not that the certificate was rejected.
bool CertVerifier::verifyCertificateAsync(X509_STORE_CTX const* x, const std::string& r,
                                          std::shared_ptr<CertificateVerificationListener> listener, CertResult& result,
                                          unsigned int& requestId) {
    return BaseCertVerifier::verifyCertificateAsync(certContainerFactory_->buildCertContainer(x),
                                                    identityOf({r}, nullptr, nullptr), std::move(listener), result,
                                                    requestId);
}
bool CertVerifier::verifyCertificateAsync(X509_STORE_CTX const* x, const std::string& r, const std::string& d,
                                          std::shared_ptr<CertificateVerificationListener> listener, CertResult& result,
                                          unsigned int& requestId) {
    return BaseCertVerifier::verifyCertificateAsync(certContainerFactory_->buildCertContainer(x),
                                                    identityOf({r}, nullptr, &d), std::move(listener), result,
                                                    requestId);
}

// --- XmppCertVerifier ---

XmppCertVerifier::XmppCertVerifier(std::shared_ptr<PlatformCertVerifier> platformCertVerifier)
    : BaseCertVerifier(std::move(platformCertVerifier)) {}

// The one rule that differs from CertVerifier: verifyXmpp decides the match, while parsing, usage,
// strength and policy handling come from the base unchanged.
CertIdentifierStatus::Status XmppCertVerifier::checkIdentifier(std::shared_ptr<AltNameParser> parser,
                                                               const std::string& identifier) {
    DLOG_DEBUG(kLog, "Verifying XMPP identity '" << identifier << "'");
    return parser->verifyXmpp(identifier);
}

// The wrappers in this class have names of their own, so the inherited verifyCertificate is called
// without qualification. No mandatory identifier is set, so a match on one of ids is enough.
CertResult XmppCertVerifier::verifyXmppCertificate(X509 const* c, const std::vector<std::string>& ids) {
    return verifyCertificate(certContainerFactory_->buildCertContainer(c), identityOf(ids, nullptr, nullptr));
}
CertResult XmppCertVerifier::verifyXmppCertificate(X509 const* c, const std::vector<std::string>& ids,
                                                   const std::string& d) {
    return verifyCertificate(certContainerFactory_->buildCertContainer(c), identityOf(ids, nullptr, &d));
}
CertResult XmppCertVerifier::verifyXmppCertificate(X509_STORE_CTX const* x, const std::vector<std::string>& ids) {
    return verifyCertificate(certContainerFactory_->buildCertContainer(x), identityOf(ids, nullptr, nullptr));
}
CertResult XmppCertVerifier::verifyXmppCertificate(X509_STORE_CTX const* x, const std::vector<std::string>& ids,
                                                   const std::string& d) {
    return verifyCertificate(certContainerFactory_->buildCertContainer(x), identityOf(ids, nullptr, &d));
}
// As in the synchronous form, one matching entry of ids suffices; the return value reports that
// the request was taken, not that the certificate was accepted.
bool XmppCertVerifier::verifyXmppCertificateAsync(X509_STORE_CTX const* x, const std::vector<std::string>& ids,
                                                  std::shared_ptr<CertificateVerificationListener> listener,
                                                  CertResult& result, unsigned int& requestId) {
    return verifyCertificateAsync(certContainerFactory_->buildCertContainer(x), identityOf(ids, nullptr, nullptr),
                                  std::move(listener), result, requestId);
}
bool XmppCertVerifier::verifyXmppCertificateAsync(X509_STORE_CTX const* x, const std::vector<std::string>& ids,
                                                  const std::string& d,
                                                  std::shared_ptr<CertificateVerificationListener> listener,
                                                  CertResult& result, unsigned int& requestId) {
    return verifyCertificateAsync(certContainerFactory_->buildCertContainer(x), identityOf(ids, nullptr, &d),
                                  std::move(listener), result, requestId);
}

// --- CertVerifierFactory ---

std::shared_ptr<CertVerifier> CertVerifierFactory::createCertVerifier() {
    // No policy is added here, so a caller that wants failures ignored or managed has to call
    // addPolicy on the new verifier before using it.
    version::Version::printVersion();
    return std::make_shared<CertVerifier>(PlatformCertVerifier::createInstance());
}

// Takes its platform verifier from the same source as createCertVerifier. Policies added to one
// verifier do not reach the other and have to be added to each.
std::shared_ptr<XmppCertVerifier> CertVerifierFactory::createXmppCertVerifier() {
    version::Version::printVersion();
    return std::make_shared<XmppCertVerifier>(PlatformCertVerifier::createInstance());
}

}  // namespace cert
}  // namespace draxel
