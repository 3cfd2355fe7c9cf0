#pragma once
// The decision caches as one failed verification sees them: whether the
// user already decided about this certificate and these failure statuses,
// and the place where a new decision is recorded.
//
// Built per verification and not shared. Its operations are const but act
// on the verification's own status set (held by reference), which becomes
// {VALID} when a remembered acceptance covers it; the set must outlive the
// accessor. Each cache step takes only that cache's mutex, so a decision is
// not atomic as a whole.

#include <memory>
#include <set>
#include <string>

#include "draxelnetutils/cert/CertResult.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"

namespace draxel {
namespace cert {

class CertificateCacheAccessor {
public:
    enum class Lookup { FOUND = 0, NOT_FOUND = 1, ERROR = 2 };

    CertificateCacheAccessor(const std::string& fingerprint, std::set<CertStatus::Status>& statuses,
                             std::shared_ptr<InvalidCertManagementPolicy> policy);

    // NO when remembered as rejected (checked first), YES when remembered as
    // accepted or trusted as valid, POLICY_ENFORCEMENT_ERROR when the policy
    // could not settle, UNKNOWN otherwise (the policy has to be enforced).
    CertAcceptanceDecision::Decision buildDecisionFromCache() const;
    Lookup hasBeenAlreadyRejectedByUser(
        const std::shared_ptr<UserInteractingInvalidCertManagementPolicy>& policy) const;
    Lookup hasBeenAlreadyAcceptedByUser(
        const std::shared_ptr<UserInteractingInvalidCertManagementPolicy>& policy) const;
    // Adds the current status set to the accepted (rejected) entry.
    void updateCacheAccepted() const;
    void updateCacheRejected() const;

    const std::string& fingerprint() const { return fingerprint_; }

private:
    std::string fingerprint_;
    std::set<CertStatus::Status>& statuses_;
    std::shared_ptr<InvalidCertManagementPolicy> policy_;
};

}  // namespace cert
}  // namespace draxel
