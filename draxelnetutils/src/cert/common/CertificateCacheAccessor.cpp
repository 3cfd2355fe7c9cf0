/*
 * Finds out whether an earlier decision on an invalid certificate, remembered by fingerprint,
 * settles the present verification without a new prompt. buildDecisionFromCache looks among the
 * rejected certificates first and then among the accepted ones. When the remembered failures do
 * not cover the present ones, the policy judges the difference, and the cache entry is widened or
 * dropped. The two update methods store a new decision together with the current statuses, which
 * an accepted hit replaces with VALID.
 */
#include "draxelnetutils/cert/CertificateCacheAccessor.h"

#include <algorithm>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.common");

using Cache = CertificateValidityCache;
using Lookup = CertificateCacheAccessor::Lookup;
using common::Policy;

namespace {

// True when each present status was already remembered: {CN_NO_MATCH, WEAK_KEY} covers
// {CN_NO_MATCH}, but not the other way round. std::includes needs both ranges sorted alike, which
// std::set guarantees.
bool covers(const std::set<CertStatus::Status>& remembered, const std::set<CertStatus::Status>& statuses) {
    return std::includes(remembered.begin(), remembered.end(), statuses.begin(), statuses.end());
}

}  // namespace

// Takes the statuses by non-const reference; the accepted lookup assigns to statuses_ even though
// it is a const method.
CertificateCacheAccessor::CertificateCacheAccessor(const std::string& fingerprint,
                                                   std::set<CertStatus::Status>& statuses,
                                                   std::shared_ptr<InvalidCertManagementPolicy> policy)
    : fingerprint_(fingerprint), statuses_(statuses), policy_(std::move(policy)) {}

// UNKNOWN means that the cache may not or cannot answer and the policy has to be enforced. A
// failed lookup gives POLICY_ENFORCEMENT_ERROR instead, which manageCertValidationFailure returns
// without enforcing the policy.
CertAcceptanceDecision::Decision CertificateCacheAccessor::buildDecisionFromCache() const {
    if (!policy_ || !policy_->interactsWithUser()) {
        DLOG_DEBUG(kLog, "Policy does not interact with the user");
        return CertAcceptanceDecision::UNKNOWN;
    }
    auto interacting = std::dynamic_pointer_cast<UserInteractingInvalidCertManagementPolicy>(policy_);
    if (!interacting || !interacting->isUserInteractionAvoidable()) {
        DLOG_DEBUG(kLog, "User interaction is unavoidable");
        return CertAcceptanceDecision::UNKNOWN;
    }
    // The rejected cache goes first, so a rejection wins if a fingerprint is in both caches. This
    // lookup may drop a rejected entry that no longer fits and report NOT_FOUND, after which the
    // accepted cache still gets its say.
    switch (hasBeenAlreadyRejectedByUser(interacting)) {
        case Lookup::FOUND:
            DLOG_DEBUG(kLog, "Certificate cached as rejected for fingerprint [" << fingerprint_ << "]");
            return CertAcceptanceDecision::NO;
        case Lookup::ERROR:
            DLOG_WARNING(kLog, "Unable to check rejected certificate cache content: "
                                   << "2"
                                   << " Fingerprint: [" << fingerprint_ << "]");
            return CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR;
        case Lookup::NOT_FOUND:
            break;
    }
    switch (hasBeenAlreadyAcceptedByUser(interacting)) {
        case Lookup::FOUND:
            DLOG_DEBUG(kLog, "Certificate cached as accepted for fingerprint [" << fingerprint_ << "]");
            return CertAcceptanceDecision::YES;
        case Lookup::ERROR:
            DLOG_WARNING(kLog, "Unable to check accepted certificate cache content: "
                                   << "2"
                                   << " Fingerprint: [" << fingerprint_ << "]");
            return CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR;
        case Lookup::NOT_FOUND:
            break;
    }
    return CertAcceptanceDecision::UNKNOWN;
}

namespace {

// The two caches of remembered decisions on invalid certificates.
enum class Remembered { REJECTED, ACCEPTED_INVALID };

// Both lookups once `cache` remembers a status set for the certificate: FOUND
// when it covers `statuses`; otherwise the policy decides from the
// remembered set, and the entry is widened to `statuses` (FOUND) or dropped
// (NOT_FOUND); ERROR when the policy could not be enforced.
Lookup settleRemembered(Remembered cache, const std::string& fingerprint,
                        const std::set<CertStatus::Status>& remembered, const std::set<CertStatus::Status>& statuses,
                        const UserInteractingInvalidCertManagementPolicy& policy) {
    const char* name = cache == Remembered::REJECTED ? "rejected cache" : "accepted invalid cache";
    if (covers(remembered, statuses)) {
        DLOG_TRACE(kLog,
                   "The certificate has been found in " << name << ", the failure reason have already been accepted");
        return Lookup::FOUND;
    }
    DLOG_TRACE(kLog, "The certificate has been found in "
                         << name
                         << ", not all the failure reason have already been accepted. Enforcing invalid certificate "
                            "management policy on the result");
    // Filled in by the policy and meaningful only if enforcement succeeded, which is why the
    // result is tested first.
    bool accept = false;
    const auto result = policy.enforceWithoutUserInteraction(remembered, statuses, accept);
    if (result != Policy::PolicyEnforcingResult::SUCCESS) {
        DLOG_WARNING(kLog, "UserInteractingInvalidCertManagementPolicy not enforced: " << result);
        return Lookup::ERROR;
    }
    // Here accept means that the remembered decision extends to the present statuses, not that the
    // certificate is accepted: for the rejected cache, FOUND leads to the decision NO.
    if (accept) {
        DLOG_DEBUG(kLog,
                   "Invalid Certificate management Policy accepted the failure reason give the cached ones, updating "
                   "the cache with those reasons");
        if (cache == Remembered::REJECTED) {
            Cache::addRejectedInvalidCertificate(fingerprint, statuses);
        } else {
            Cache::addAcceptedInvalidCertificate(fingerprint, statuses);
        }
        return Lookup::FOUND;
    }
    DLOG_DEBUG(kLog,
               "Invalid Certificate management Policy rejected the failure reason give the cached ones, removing cache "
               "entry if any");
    // The old decision no longer fits, so its entry goes and NOT_FOUND lets the search continue.
    if (cache == Remembered::REJECTED) {
        Cache::removeFromRejectedInvalidCache(fingerprint);
    } else {
        Cache::removeFromAcceptedInvalidCache(fingerprint);
    }
    return Lookup::NOT_FOUND;
}

}  // namespace

// A fingerprint without an entry (an empty fingerprint included) is not
// found: an empty remembered set never covers a verification.
Lookup CertificateCacheAccessor::hasBeenAlreadyRejectedByUser(
    const std::shared_ptr<UserInteractingInvalidCertManagementPolicy>& policy) const {
    const auto remembered = Cache::getRejectedInvalidCacheValue(fingerprint_);
    if (remembered.empty()) return Lookup::NOT_FOUND;
    return settleRemembered(Remembered::REJECTED, fingerprint_, remembered, statuses_, *policy);
}

Lookup CertificateCacheAccessor::hasBeenAlreadyAcceptedByUser(
    const std::shared_ptr<UserInteractingInvalidCertManagementPolicy>& policy) const {
    // A hit in the accepted valid cache answers at once, without comparing statuses or asking the
    // policy.
    if (Cache::findInAcceptedValidCache(fingerprint_)) {
        DLOG_TRACE(kLog, "The certificate has been found in accepted valid cache");
        statuses_ = {CertStatus::VALID};
        return Lookup::FOUND;
    }
    const auto remembered = Cache::getAcceptedInvalidCacheValue(fingerprint_);
    if (remembered.empty()) return Lookup::NOT_FOUND;
    // The lookup has to see the original failures, because it may store them in the cache; only
    // after that are the statuses replaced with VALID, so that a test for success on them agrees
    // with the decision YES.
    const Lookup found = settleRemembered(Remembered::ACCEPTED_INVALID, fingerprint_, remembered, statuses_, *policy);
    if (found == Lookup::FOUND) statuses_ = {CertStatus::VALID};
    return found;
}

// Stores the failures as they stand now, so a later verification with the same or fewer failures
// is covered by this entry. It has to run while statuses_ still holds the failures and not VALID.
void CertificateCacheAccessor::updateCacheAccepted() const {
    DLOG_INFO(kLog,
              "Adding the certificate to accepted invalid certificate cache, fingerprint [" << fingerprint_ << "]");
    Cache::addAcceptedInvalidCertificate(fingerprint_, statuses_);
}

// Remembers the refusal for the present failures; since the rejected cache is searched first, this
// entry takes precedence over an accepted one for the same fingerprint.
void CertificateCacheAccessor::updateCacheRejected() const {
    DLOG_INFO(kLog,
              "Adding the certificate to rejected invalid certificate cache, fingerprint [" << fingerprint_ << "]");
    Cache::addRejectedInvalidCertificate(fingerprint_, statuses_);
}

}  // namespace cert
}  // namespace draxel
