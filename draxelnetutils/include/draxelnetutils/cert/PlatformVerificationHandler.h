#pragma once
// Turns the initial result of a verification into the final one: a
// successful result is only made consistent; a failed one goes through the
// invalid-certificate management policy (remembered decisions, warnings, a
// prompt that waits for the user), and a result that stays failed is
// reported to the invalid-certificate listener. Only an explicit decision
// (the user's, a remembered one, or a policy that succeeds on purpose)
// turns a failed result into success: a policy that cannot be enforced, or
// no decision, gives POLICY_NOT_ENFORCED_ERROR whatever its failure class.
//
// The synchronous form runs on the caller's thread (usually a TLS handshake
// on an HTTP transfer thread) and may block it without time-out while the
// user decides. The asynchronous form answers at once when the outcome is
// known, and otherwise queues the work on the process context's pool
// "AsyncCertValid" (0 to 10 threads, 60 s idle, joined by its shut-down), where the listener is
// called once with the final result. Any thread may call either form.

#include <memory>
#include <string>

#include "draxel/Task.h"
#include "draxelnetutils/cert/CertResult.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/common/PolicyDriven.h"

namespace draxel {
namespace cert {

class CertVerifierTask {
public:
    virtual ~CertVerifierTask() = default;
    virtual CertResult executeTask(CertResult initialResult, const std::string& referenceIdentifier,
                                   std::shared_ptr<CertificateData> certificateData,
                                   const std::string& identifierToDisplay) = 0;
};

// Implemented by a caller of the asynchronous form; called on an
// "AsyncCertValid" thread, exactly once per request id that was handed out.
class CertificateVerificationListener {
public:
    virtual ~CertificateVerificationListener() = default;
    virtual void onCertificateVerified(unsigned int requestId, CertResult result) = 0;
};

struct CertificateTaskData {
    std::shared_ptr<CertificateData> certificateData;
    std::string referenceIdentifier;
    std::string identifierToDisplay;
    unsigned int invocationId = 0;
    std::shared_ptr<CertificateVerificationListener> listener;
    CertResult initialResult;
};

class CertificateAsyncTask : public draxel::Task {
public:
    CertificateAsyncTask(std::shared_ptr<CertificateTaskData> data, std::shared_ptr<CertVerifierTask> owner);
    // Runs the owner's synchronous handling and tells the listener once
    // (POLICY_NOT_ENFORCED_ERROR over the initial result when the handling
    // threw); never throws, whatever the handling or the listener throws.
    void execute() override;
    ~CertificateAsyncTask() override;
    // Dropped by the pool unrun: the listener receives the initial result.
    void onDiscarded() override;

    // The next request id: 1 for the first call of the process, then 2, 3, ...
    static unsigned int GetAndIncrementInvocationId();

private:
    std::shared_ptr<CertificateTaskData> data_;
    std::shared_ptr<CertVerifierTask> owner_;
};

class PlatformVerificationHandler : public common::PolicyDriven,
                                    public CertVerifierTask,
                                    public std::enable_shared_from_this<PlatformVerificationHandler> {
public:
    // Seeded with the failure-management default and the default policies
    // present now; later changes only through addPolicy(). Always owned by a
    // shared pointer (the asynchronous form hands one to its task).
    PlatformVerificationHandler();
    ~PlatformVerificationHandler() override;

    CertResult executeTask(CertResult initialResult, const std::string& referenceIdentifier,
                           std::shared_ptr<CertificateData> certificateData,
                           const std::string& identifierToDisplay) override;

    CertResult handlePlatformVerificationResultSynchronously(const CertResult& initialResult,
                                                             const std::string& referenceIdentifier,
                                                             const std::string& identifierToDisplay,
                                                             std::shared_ptr<CertificateData> certificateData);
    // On return `requestId` is 0 when `result` is final, or the id under
    // which the listener receives the final result (then `result` holds the
    // initial one).
    void handlePlatformVerificationResultAsynchronously(std::shared_ptr<CertificateData> certificateData,
                                                        const std::string& referenceIdentifier,
                                                        const std::string& identifierToDisplay,
                                                        std::shared_ptr<CertificateVerificationListener> listener,
                                                        CertResult initialResult, CertResult& result,
                                                        unsigned int& requestId);

private:
    void showRejection(const std::set<CertStatus::Status>& statuses, const std::string& identifierToDisplay,
                       const std::shared_ptr<CertificateData>& certificateData,
                       const std::shared_ptr<common::Policy>& policy);
};

}  // namespace cert
}  // namespace draxel
