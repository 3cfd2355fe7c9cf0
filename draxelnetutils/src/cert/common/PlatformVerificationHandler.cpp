/*
 * Turns the outcome of a platform certificate check into a final answer by applying the
 * invalid-certificate policy, on the calling thread or in a pool task. The asynchronous entry
 * point answers directly, with request id 0, when the initial result is a success, the policy is
 * unknown or needs no input, or a cached decision exists. Otherwise, provided a shared pointer
 * owns the handler, it queues a CertificateAsyncTask that keeps the handler and the inputs alive.
 * That task later runs the same synchronous path and hands the outcome to the listener under the
 * request id, which comes from a process-wide counter guarded by a mutex.
 */
#include "draxelnetutils/cert/PlatformVerificationHandler.h"

#include <exception>
#include <stdexcept>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ProcessContext.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertVerificationFailureManager.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

using common::Policy;

namespace {

// The background verification pool of the current process context.
std::shared_ptr<draxel::ThreadPool> asyncPool() {
    return draxel::contextPool(draxel::contextkeys::kCertificateValidationPool, 0, 10, 60);
}

// Never destroyed: pool threads use them until the end.

draxel::Mutex& invocationMutex() {
    // Built on the first call; the language makes that initialisation thread-safe, so threads
    // racing here get the same mutex.
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}

// Returns a reference to the shared counter, so callers must hold invocationMutex() while they
// read or change it.
unsigned int& invocationCounter() {
    // Starts at 1 because request id 0 tells the caller that no background task was queued.
    static unsigned int counter = 1u;
    return counter;
}

// A null policy counts as unknown, and it is tested first so that getNature() is not called
// through a null pointer.
bool isUnknown(const std::shared_ptr<Policy>& policy) {
    return !policy || policy->getNature() == Policy::PolicyNature::UNKNOWN;
}

// Null, or a policy of another class, makes the cast yield null and so counts as not interacting.
bool interactsWithUser(const std::shared_ptr<Policy>& policy) {
    auto management = std::dynamic_pointer_cast<InvalidCertManagementPolicy>(policy);
    return management && management->interactsWithUser();
}

// Needs no user input: not interacting, or a user-interacting policy whose
// requires-user-input flag is clear (the two NOTIFY values).
bool needsNoUserInput(const std::shared_ptr<Policy>& policy) {
    auto management = std::dynamic_pointer_cast<InvalidCertManagementPolicy>(policy);
    if (!management || !management->interactsWithUser()) return true;
    auto interacting = std::dynamic_pointer_cast<UserInteractingInvalidCertManagementPolicy>(management);
    // A policy that reports interaction but is not of the user-interacting class gives false here,
    // so it takes the path that may queue a task instead of blocking the caller.
    return interacting && !interacting->requiresUserInput();
}

// The answer for a verification whose policy could not be applied.
CertResult notEnforced(CertResult initial) {
    // Works on its own copy and replaces the overall result only; the invalid reasons and
    // identifier status stay as the platform check reported them.
    initial.result = CertResult::POLICY_NOT_ENFORCED_ERROR;
    return initial;
}

}  // namespace

// Holding the owner through a shared pointer keeps the handler alive until the task itself is
// destroyed, even if its other users have let go of it.
CertificateAsyncTask::CertificateAsyncTask(std::shared_ptr<CertificateTaskData> data,
                                           std::shared_ptr<CertVerifierTask> owner)
    : data_(std::move(data)), owner_(std::move(owner)) {}

CertificateAsyncTask::~CertificateAsyncTask() = default;

// Read and increment happen under one lock, so two threads cannot draw the same value: the first
// call returns 1 and leaves 2 for the next.
unsigned int CertificateAsyncTask::GetAndIncrementInvocationId() {
    draxel::ScopedLock lock(invocationMutex());
    return invocationCounter()++;
}

void CertificateAsyncTask::execute() {
    if (!owner_ || !data_) {
        DLOG_WARNING(kLog,
                     "The task owner of the asynchronous certificate validation task is NULL, unable to continue.");
        return;
    }
    // The listener answers exactly once: with the decision, or with a
    // failure when the decision could not be made.
    CertResult final;
    // The decision and the notification have separate try blocks. With a single block, an
    // exception thrown by the listener would be taken for a failed decision and lead to a second
    // notification.
    try {
        DLOG_DEBUG(kLog, "About to execute the task for: " << data_->invocationId);
        final = owner_->executeTask(data_->initialResult, data_->referenceIdentifier, data_->certificateData,
                                    data_->identifierToDisplay);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Asynchronous certificate validation [" << data_->invocationId << "] failed: " << e.what());
        final = notEnforced(data_->initialResult);
    } catch (...) {
        DLOG_ERROR(kLog, "Asynchronous certificate validation [" << data_->invocationId
                                                                 << "] failed with an unknown exception");
        final = notEnforced(data_->initialResult);
    }
    // Without a listener the policy has still been applied, including any rejection report; only
    // the answer is dropped.
    if (!data_->listener) return;
    DLOG_DEBUG(kLog,
               "Notifying listener [" << data_->invocationId << "] of the certificate verification result: " << final);
    // A listener's exception stops here and is logged, so it does not unwind into the pool thread
    // that runs the task.
    try {
        data_->listener->onCertificateVerified(data_->invocationId, final);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Listener of certificate validation [" << data_->invocationId << "] threw: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog,
                   "Listener of certificate validation [" << data_->invocationId << "] threw an unknown exception");
    }
}

// Counterpart of execute() for a task that is dropped. The handler queues a task only after
// returning early for SUCCESS, so the initial result passed on here does not accept the
// certificate.
void CertificateAsyncTask::onDiscarded() {
    // Dropped unrun: the listener still gets one answer, the failed initial result.
    if (!data_ || !data_->listener) return;
    DLOG_WARNING(kLog, "Asynchronous certificate validation [" << data_->invocationId << "] dropped before it ran");
    try {
        data_->listener->onCertificateVerified(data_->invocationId, data_->initialResult);
    } catch (...) {
        DLOG_ERROR(kLog, "Listener of dropped certificate validation [" << data_->invocationId << "] threw");
    }
}

PlatformVerificationHandler::PlatformVerificationHandler() : common::PolicyDriven(false) {}

PlatformVerificationHandler::~PlatformVerificationHandler() = default;

// Entry point used by the background task. The certificate and the display identifier swap places
// in the call below; the two identifiers are both strings, so mixing them up would still compile.
CertResult PlatformVerificationHandler::executeTask(CertResult initialResult, const std::string& referenceIdentifier,
                                                    std::shared_ptr<CertificateData> certificateData,
                                                    const std::string& identifierToDisplay) {
    return handlePlatformVerificationResultSynchronously(initialResult, referenceIdentifier, identifierToDisplay,
                                                         std::move(certificateData));
}

// Applies the policy and blocks until there is a decision. For example, a FAILURE with one invalid
// reason and decision YES becomes SUCCESS, with the identifier, key usage and key strength set to
// SUCCESS and the matched id set to the reference identifier, while the invalid reason stays in
// the set.
CertResult PlatformVerificationHandler::handlePlatformVerificationResultSynchronously(
    const CertResult& initialResult, const std::string& referenceIdentifier, const std::string& identifierToDisplay,
    std::shared_ptr<CertificateData> certificateData) {
    DLOG_INFO(kLog, "Verification result : " << initialResult.result << " reason : " << initialResult.invalidReasons);
    // Fetched on each run, so a background task applies the policy in force when it runs, not the
    // one seen when it was queued. It may be null.
    const std::shared_ptr<Policy> policy = getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    CertResult result = initialResult;
    // The set of reasons, not the result field, decides whether the policy is consulted. If the
    // reasons represent success, the incoming result is kept as it is.
    if (!CertStatus::representsVerificationSuccess(result.invalidReasons)) {
        DLOG_DEBUG(kLog, "The policy has to be enforced.");
        const auto decision = CertVerificationFailureManager::manageCertValidationFailure(
            certificateData, referenceIdentifier, identifierToDisplay, result.invalidReasons, policy);
        switch (decision) {
            case CertAcceptanceDecision::YES:
                result.result = CertResult::SUCCESS;
                break;
            case CertAcceptanceDecision::NO:
                result.result = CertResult::FAILURE;
                break;
            default:
                // An error or no decision never accepts a failed certificate,
                // whatever failure class the policy has.
                DLOG_WARNING(kLog, "No decision for the failed certificate (" << decision << "): not enforced");
                result.result = CertResult::POLICY_NOT_ENFORCED_ERROR;
                break;
        }
    }
    // Also reached by a result that was SUCCESS from the start. An accepted certificate must not
    // carry a failing identifier, key usage or key strength, or a caller that looks at those parts
    // would see a contradiction.
    if (result.result == CertResult::SUCCESS) {
        DLOG_DEBUG(kLog, "Verification successful, forcing identifier verification status to SUCCESS");
        result.identifierStatus.result = CertIdentifierStatus::SUCCESS;
        result.keyUsageResult = CertKeyUsageResult::SUCCESS;
        result.keyStrengthResult = CertKeyStrengthResult::SUCCESS;
    }
    // Tested separately from the overall result: a certificate rejected for another reason still
    // reports the matched id if its identifier check had succeeded.
    if (result.identifierStatus.result == CertIdentifierStatus::SUCCESS) {
        result.identifierStatus.matchedId = referenceIdentifier;
    }
    // POLICY_NOT_ENFORCED_ERROR is left out, so the user is told about a rejection but not about a
    // missing decision.
    if (result.result == CertResult::FAILURE) {
        showRejection(result.invalidReasons, identifierToDisplay, certificateData, policy);
    }
    DLOG_DEBUG(kLog, "finalResult: " << result);
    return result;
}

// Reports a rejection only under a known policy that interacts with the user. It changes no
// result, and both the synchronous path and the cached-rejection branch use it.
void PlatformVerificationHandler::showRejection(const std::set<CertStatus::Status>& statuses,
                                                const std::string& identifierToDisplay,
                                                const std::shared_ptr<CertificateData>& certificateData,
                                                const std::shared_ptr<Policy>& policy) {
    if (isUnknown(policy)) {
        DLOG_INFO(kLog, "No INVALID_CERT_MANAGEMENT policy available, not showing rejected certificate warning");
        return;
    }
    if (!interactsWithUser(policy)) {
        DLOG_INFO(kLog,
                  "INVALID_CERT_MANAGEMENT policy not interacting with the user, not showing rejected certificate "
                  "warning");
        return;
    }
    DLOG_DEBUG(kLog, "Notifying the InvalidCertListener about certificate rejection");
    // The first PEM entry is taken as the leaf and the rest as its chain: three entries give one
    // leaf and two chain items. A null certificate or an empty list gives an empty leaf and chain,
    // which also keeps begin() + 1 from running past the end.
    const std::vector<std::string> pems = certificateData ? certificateData->getPem() : std::vector<std::string>();
    const std::string leafPem = pems.empty() ? std::string() : pems.front();
    const std::vector<std::string> chainPems =
        pems.empty() ? std::vector<std::string>() : std::vector<std::string>(pems.begin() + 1, pems.end());
    // Failures to notify are logged and swallowed, so the caller still returns its rejection. The
    // logic_error handler must come before the one for std::exception, its base class, or it would
    // never be reached.
    try {
        InvalidCertNotificationManager::getInstance()->reportRejectedCert(
            certificateData ? certificateData->getFingerprint() : std::string(),
            certificateData ? certificateData->getCommonName() : std::string(), identifierToDisplay, statuses, leafPem,
            chainPems);
    } catch (const std::logic_error& e) {
        DLOG_ERROR(kLog,
                   "Unable to Notifying the InvalidCertListener, received a logic_error from "
                   "InvalidCertNotificationManager: "
                       << e.what());
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Unable to notify the InvalidCertListener about the rejection: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Unable to notify the InvalidCertListener about the rejection: unknown exception");
    }
}

// With requestId 0, result is final and the listener is not called. With a task's id, result is
// only the initial outcome and the listener receives the final one under that id.
void PlatformVerificationHandler::handlePlatformVerificationResultAsynchronously(
    std::shared_ptr<CertificateData> certificateData, const std::string& referenceIdentifier,
    const std::string& identifierToDisplay, std::shared_ptr<CertificateVerificationListener> listener,
    CertResult initialResult, CertResult& result, unsigned int& requestId) {
    const std::shared_ptr<Policy> policy = getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    // This test comes first so that the steps below can rely on a non-null, known policy and an
    // initial result other than SUCCESS.
    if (initialResult.result == CertResult::SUCCESS || isUnknown(policy)) {
        if (initialResult.result == CertResult::SUCCESS) {
            DLOG_DEBUG(kLog, "Certificate is valid. No background task will be enqueued.");
        } else {
            DLOG_INFO(kLog, "No INVALID_CERT_MANAGEMENT policy available, returning the cert verification result.");
        }
        result = initialResult;
        requestId = 0;
        return;
    }
    // Nobody has to be waited for, so the policy can be applied on the calling thread without
    // holding it up for an answer.
    if (needsNoUserInput(policy)) {
        DLOG_DEBUG(kLog, "policy does not interact with the user, applying policy");
        result = handlePlatformVerificationResultSynchronously(initialResult, referenceIdentifier, identifierToDisplay,
                                                               certificateData);
        requestId = 0;
        return;
    }
    DLOG_DEBUG(kLog, "policy interacts with the user, checking for a cached decision-");
    // A copy is passed on, so initialResult keeps its reasons whatever the lookup does with its
    // argument.
    std::set<CertStatus::Status> statuses = initialResult.invalidReasons;
    switch (CertVerificationFailureManager::checkCertificateCachedDecision(certificateData, statuses, policy)) {
        case CertAcceptanceDecision::YES: {
            DLOG_DEBUG(kLog, "Certificate is cached as accepted. No background task will be enqueued.");
            // Built afresh instead of copied from initialResult, so the earlier invalid reasons
            // are not carried over; only the fingerprint flag is.
            CertResult accepted;
            accepted.result = CertResult::SUCCESS;
            accepted.fingerprintMarkedAsValid = initialResult.fingerprintMarkedAsValid;
            accepted.identifierStatus = CertIdentifierStatus(CertIdentifierStatus::SUCCESS, referenceIdentifier);
            accepted.keyUsageResult = CertKeyUsageResult::SUCCESS;
            accepted.keyStrengthResult = CertKeyStrengthResult::SUCCESS;
            result = accepted;
            requestId = 0;
            return;
        }
        case CertAcceptanceDecision::NO:
            DLOG_DEBUG(kLog, "Certificate is cached as rejected. No background task will be enqueued.");
            showRejection(initialResult.invalidReasons, identifierToDisplay, certificateData, policy);
            // The initial result can be returned as it is, because SUCCESS has already been
            // handled above.
            result = initialResult;
            requestId = 0;
            return;
        // Neither an error nor an unknown cache state settles the matter, so both leave the switch
        // and go on to the background task.
        case CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR:
            DLOG_WARNING(kLog, "Unable to get a valid status of certificate cache: POLICY_ENFORCEMENT_ERROR");
            break;
        case CertAcceptanceDecision::UNKNOWN:
            break;
    }
    // The task outlives this call, so the identifiers and the initial result are copied into data
    // that it shares ownership of.
    auto data = std::make_shared<CertificateTaskData>();
    data->certificateData = certificateData;
    data->invocationId = CertificateAsyncTask::GetAndIncrementInvocationId();
    data->listener = std::move(listener);
    data->identifierToDisplay = identifierToDisplay;
    data->referenceIdentifier = referenceIdentifier;
    data->initialResult = initialResult;
    DLOG_DEBUG(kLog, "Adding task to a thread pool for request [" << data->invocationId << "].");
    // Both outputs are written before the task is queued, since a pool thread may run it and call
    // the listener before this function returns.
    requestId = data->invocationId;
    result = initialResult;
    // lock() gives null if no shared pointer owns the handler, where shared_from_this() would
    // throw.
    auto self = weak_from_this().lock();
    if (!self) {
        // Not owned by a shared pointer: nothing can keep the handler alive
        // for a background task, so the work runs here.
        DLOG_ERROR(kLog, "The handler is not owned by a shared pointer; verifying on the calling thread");
        result = handlePlatformVerificationResultSynchronously(initialResult, referenceIdentifier, identifierToDisplay,
                                                               certificateData);
        // The answer is already in result, so the id drawn above goes unused and the listener is
        // not called.
        requestId = 0;
        return;
    }
    asyncPool()->enqueue(std::make_shared<CertificateAsyncTask>(data, std::move(self)), false, false);
}

}  // namespace cert
}  // namespace draxel
