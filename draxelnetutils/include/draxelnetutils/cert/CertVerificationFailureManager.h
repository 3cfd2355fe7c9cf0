#pragma once
// Decides what becomes of a server certificate that failed verification:
// a remembered decision, or the invalid-certificate management policy
// (which may warn the user or ask and wait). Stateless: any thread; a
// prompt blocks the calling thread until the user answers.

#include <memory>
#include <set>
#include <string>

#include "draxelnetutils/cert/CertResult.h"
#include "draxelnetutils/cert/CertificateCacheAccessor.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace cert {

class CertVerificationFailureManager {
public:
    using Statuses = std::set<CertStatus::Status>;

    // The synchronous path: YES for a set that represents success, NO
    // without a management policy, else the caches' decision or the policy's.
    static CertAcceptanceDecision::Decision manageCertValidationFailure(
        std::shared_ptr<CertificateData> certificateData, const std::string& referenceIdentifier,
        const std::string& identifierToDisplay, Statuses& statuses, std::shared_ptr<common::Policy> policy);
    // The asynchronous path: the caches' decision only; UNKNOWN without a
    // user-interacting management policy.
    static CertAcceptanceDecision::Decision checkCertificateCachedDecision(
        std::shared_ptr<CertificateData> certificateData, Statuses& statuses, std::shared_ptr<common::Policy> policy);
    // Enforces the policy (may prompt and wait).
    static CertAcceptanceDecision::Decision canBeAccepted(std::shared_ptr<CertificateData> certificateData,
                                                          const std::string& referenceIdentifier,
                                                          const std::string& identifierToDisplay, Statuses& statuses,
                                                          std::shared_ptr<InvalidCertManagementPolicy> policy,
                                                          const CertificateCacheAccessor& cacheAccessor);
    // POLICY_ENFORCEMENT_ERROR unless SUCCESS; then YES when the set
    // represents success, else NO.
    static CertAcceptanceDecision::Decision managePolicyEnforcementResult(
        common::Policy::PolicyEnforcingResult::EnforcingResult result, const Statuses& statuses);
};

}  // namespace cert
}  // namespace draxel
