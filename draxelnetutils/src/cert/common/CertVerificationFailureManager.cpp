/*
 * Decides whether a certificate that failed verification may still be accepted.
 * manageCertValidationFailure first lets a successful status set through, then consults the
 * remembered decisions through a CertificateCacheAccessor, and enforces the management policy only
 * when the cache has no answer. checkCertificateCachedDecision stops after the cache and never
 * enforces the policy itself. The status set is shared by reference along the whole path, and
 * after enforcement the final decision is read from it.
 */
#include "draxelnetutils/cert/CertVerificationFailureManager.h"

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.common");

using common::Policy;
using Decision = CertAcceptanceDecision;
using Statuses = CertVerificationFailureManager::Statuses;

namespace {

// Returns null for a missing policy, a policy of another nature and a failed cast alike, so
// callers have a single pointer to test.
std::shared_ptr<InvalidCertManagementPolicy> managementPolicy(const std::shared_ptr<Policy>& policy) {
    if (!policy || policy->getNature() != Policy::PolicyNature::INVALID_CERT_MANAGEMENT) return nullptr;
    return std::dynamic_pointer_cast<InvalidCertManagementPolicy>(policy);
}

// Missing certificate data gives an empty fingerprint, so the accessor can be built in that case
// too.
std::string fingerprintOf(const std::shared_ptr<CertificateData>& data) {
    return data ? data->getFingerprint() : std::string();
}

}  // namespace

// Success is tested before the policy, so a valid certificate is accepted even when no management
// policy is set. Without a policy a failed certificate is answered with NO, whereas
// checkCertificateCachedDecision answers UNKNOWN.
Decision::Decision CertVerificationFailureManager::manageCertValidationFailure(
    std::shared_ptr<CertificateData> certificateData, const std::string& referenceIdentifier,
    const std::string& identifierToDisplay, Statuses& statuses, std::shared_ptr<Policy> policy) {
    DLOG_DEBUG(kLog, "About to manage Invalid Cert.");
    if (CertStatus::representsVerificationSuccess(statuses)) {
        DLOG_DEBUG(kLog, "Accepting the provided cert because its status represents a valid cert.");
        return Decision::YES;
    }
    auto management = managementPolicy(policy);
    if (!management) {
        DLOG_WARNING(kLog, "Invalid certificate management policy not available, cannot take any action, rejecting");
        return Decision::NO;
    }
    const CertificateCacheAccessor accessor(fingerprintOf(certificateData), statuses, management);
    const Decision::Decision cached = accessor.buildDecisionFromCache();
    // UNKNOWN means the cache settled nothing, so the policy has to decide. Any other value,
    // POLICY_ENFORCEMENT_ERROR included, is final.
    if (cached == Decision::UNKNOWN) {
        return canBeAccepted(certificateData, referenceIdentifier, identifierToDisplay, statuses, management, accessor);
    }
    DLOG_DEBUG(kLog, "Cert Acceptance decision: " << cached);
    return cached;
}

// UNKNOWN tells the caller that no remembered decision applies. The lookup is not purely a read:
// it can widen or drop a cache entry, and an accepted hit replaces the accessor's statuses with
// VALID.
Decision::Decision CertVerificationFailureManager::checkCertificateCachedDecision(
    std::shared_ptr<CertificateData> certificateData, Statuses& statuses, std::shared_ptr<Policy> policy) {
    DLOG_DEBUG(kLog, "About to check cached decision for an Invalid Cert.");
    auto management = managementPolicy(policy);
    if (!management) {
        DLOG_WARNING(kLog, "Invalid certificate management policy not available");
        return Decision::UNKNOWN;
    }
    if (!management->interactsWithUser()) {
        DLOG_WARNING(kLog, "Invalid certificate management policy not interacting with the cache");
        return Decision::UNKNOWN;
    }
    const CertificateCacheAccessor accessor(fingerprintOf(certificateData), statuses, management);
    const Decision::Decision cached = accessor.buildDecisionFromCache();
    DLOG_DEBUG(kLog, "Cert Acceptance decision: " << cached);
    return cached;
}

// The policy's return value only says whether it could be enforced. What it decided is read
// afterwards from the statuses, which it receives in the enforce call.
Decision::Decision CertVerificationFailureManager::canBeAccepted(std::shared_ptr<CertificateData> certificateData,
                                                                 const std::string& referenceIdentifier,
                                                                 const std::string& identifierToDisplay,
                                                                 Statuses& statuses,
                                                                 std::shared_ptr<InvalidCertManagementPolicy> policy,
                                                                 const CertificateCacheAccessor& cacheAccessor) {
    DLOG_DEBUG(kLog, "About to check if the Invalid Cert can be accepted.");
    if (!policy) return managePolicyEnforcementResult(Policy::PolicyEnforcingResult::NOT_ENFORCEABLE, statuses);
    Policy::PolicyEnforcingResult::EnforcingResult result;
    auto interacting = std::dynamic_pointer_cast<UserInteractingInvalidCertManagementPolicy>(policy);
    // Both tests are needed: the policy must say that it interacts, and it must have the type
    // whose enforce takes the display data and the cache accessor. Otherwise the plain enforce is
    // used.
    if (policy->interactsWithUser() && interacting) {
        std::string commonName = certificateData ? certificateData->getCommonName() : std::string();
        if (commonName.empty()) {
            DLOG_WARNING(kLog, "The certificate common name is empty, replacing with Unknown.");
            commonName = "Unknown";
        }
        std::vector<std::string> pems = certificateData ? certificateData->getPem() : std::vector<std::string>();
        std::string leafPem;
        std::vector<std::string> chainPems;
        if (pems.empty()) {
            DLOG_WARNING(kLog, "The certificate data PEM list is empty.");
        } else {
            // The first PEM is taken as the leaf and the rest as its chain: three entries give one
            // leaf and two chain certificates, a single entry gives an empty chain.
            leafPem = pems.front();
            chainPems.assign(pems.begin() + 1, pems.end());
        }
        DLOG_DEBUG(kLog, "About to enforce UserInteractingInvalidCertManagementPolicy.");
        result = interacting->enforce(statuses, commonName, referenceIdentifier, identifierToDisplay,
                                      fingerprintOf(certificateData), leafPem, chainPems, cacheAccessor);
        DLOG_DEBUG(kLog, "UserInteractingInvalidCertManagementPolicy enforced with result: " << result);
    } else {
        DLOG_DEBUG(kLog, "About to enforce InvalidCertManagementPolicy.");
        result = policy->enforce(statuses, certificateData);
        DLOG_DEBUG(kLog, "InvalidCertManagementPolicy enforced with result: " << result);
    }
    return managePolicyEnforcementResult(result, statuses);
}

// Successful enforcement is not acceptance: the answer is YES only if the statuses now represent
// success, otherwise NO. A policy that could not be enforced gives its own error value, so callers
// can tell it from a refusal.
Decision::Decision CertVerificationFailureManager::managePolicyEnforcementResult(
    Policy::PolicyEnforcingResult::EnforcingResult result, const Statuses& statuses) {
    if (result != Policy::PolicyEnforcingResult::SUCCESS) {
        DLOG_WARNING(kLog, "Invalid certificate management policy not enforced");
        return Decision::POLICY_ENFORCEMENT_ERROR;
    }
    return CertStatus::representsVerificationSuccess(statuses) ? Decision::YES : Decision::NO;
}

}  // namespace cert
}  // namespace draxel
