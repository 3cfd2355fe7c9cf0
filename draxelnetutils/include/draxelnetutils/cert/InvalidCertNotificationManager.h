#pragma once
// The one place through which certificate verification reaches the user:
// warnings, prompts that block the verifying thread until answered, and
// reports of rejected certificates. At most one prompt or warning per
// fingerprint is outstanding; a second verification of the same certificate
// waits for the first to complete and then takes the remembered decision.
//
// Threads: verifying threads (HTTP transfer threads, "AsyncCertValid" pool
// threads) prompt and warn; the answers come from any thread. A prompting
// thread waits on its own event without time-out until the user answers or
// clearForTesting() releases it (the answer is then 3).
//
// Lock order, everywhere: listener mutex, then request mutex, then response
// mutex; the decision caches' own mutexes are taken last and alone. No lock
// is held while the listener is called.

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "draxel/Condition.h"
#include "draxel/Event.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxelnetutils/cert/CertStatus.h"
#include "draxelnetutils/cert/CertificateCacheAccessor.h"
#include "draxelnetutils/cert/InvalidCertListener.h"
#include "draxelnetutils/common/PolicyDriven.h"

namespace draxel {
namespace cert {

// Follows the default policy store: its persistence policy is the
// process-wide default.
class InvalidCertNotificationManager : public common::PolicyDriven {
public:
    struct PromptDecision {
        enum Decision : std::int32_t { ACCEPT_FOR_SESSION = 0, DENY = 1, UNKNOWN = 2 };
    };
    struct AcceptanceOptions {
        enum Options : std::int32_t { ACCEPT_FOR_SESSION = 0 };
    };

    // The process-wide manager, created on the first call (serialised) and
    // registered with the default policy store. Any thread.
    static std::shared_ptr<InvalidCertNotificationManager> getInstance();

    InvalidCertNotificationManager();
    ~InvalidCertNotificationManager() override;
    InvalidCertNotificationManager(const InvalidCertNotificationManager&) = delete;
    InvalidCertNotificationManager& operator=(const InvalidCertNotificationManager&) = delete;

    // Replaces the listener and clears the aborted state.
    void registerInvalidCertListener(std::shared_ptr<InvalidCertListener> listener);
    // A listener is registered.
    bool isInitialized();

    // Asks the user on the calling (verifying) thread and waits for the
    // answer; the answer is remembered through the accessor unless the user
    // rejected once. Throws std::logic_error without a listener, and passes
    // on a std::logic_error of the listener. Answers 3 when the manager was
    // reset while waiting.
    PromptDecision::Decision promptUserForAction(const std::string& commonName, const std::string& referenceIdentifier,
                                                 const std::string& identifierToDisplay,
                                                 const std::set<CertStatus::Status>& statuses,
                                                 const std::string& fingerprint, const std::string& leafPem,
                                                 const std::vector<std::string>& chainPems,
                                                 const CertificateCacheAccessor& cacheAccessor);
    // Shows a warning without waiting; remembered as an acceptance (`succeed`)
    // or a rejection.
    void displayCertWarning(const std::string& commonName, const std::string& referenceIdentifier,
                            const std::string& identifierToDisplay, const std::set<CertStatus::Status>& statuses,
                            const std::string& fingerprint, const std::string& leafPem,
                            const std::vector<std::string>& chainPems, bool succeed,
                            const CertificateCacheAccessor& cacheAccessor);
    // Tells the listener, on the calling thread, that a certificate was rejected.
    void reportRejectedCert(const std::string& fingerprint, const std::string& commonName,
                            const std::string& identifierToDisplay, const std::set<CertStatus::Status>& statuses,
                            const std::string& leafPem, const std::vector<std::string>& chainPems);

    // Answers; true when a prompt for the fingerprint was in progress and
    // unanswered (its waiting thread is then released).
    virtual bool acceptInvalidCert(const std::string& fingerprint, std::set<AcceptanceOptions::Options> options);
    virtual bool rejectInvalidCert(const std::string& fingerprint);
    virtual bool rejectInvalidCertOnce(const std::string& fingerprint);
    virtual bool rejectInvalidCert(const std::string& fingerprint, bool remember);

    // Back to the initial state; waiting prompts are released with 3.
    void clearForTesting();

    // A response, cacheable flag or option set exists only for a fingerprint
    // with a request in progress.
    bool checkIntegrity();

private:
    bool canDecisionBePersisted() const;
    // Called with the request mutex held (once).
    PromptDecision::Decision getDecisionFromInProgressRequest(const std::string& fingerprint,
                                                              const CertificateCacheAccessor& cacheAccessor);
    void sendRequest(draxel::ScopedLock& requestLock, const InvalidCertInfo& info);
    // sendRequest(); when the listener throws, ends the request with no
    // decision (later verifications of the certificate would wait for it
    // otherwise) and rethrows.
    void sendRequestOrEnd(draxel::ScopedLock& requestLock, const InvalidCertInfo& info,
                          const CertificateCacheAccessor& cacheAccessor);
    bool responseAvailable(const std::string& fingerprint);
    PromptDecision::Decision manageResponse(const std::string& fingerprint,
                                            const CertificateCacheAccessor& cacheAccessor);
    void completeRequest(const std::string& fingerprint, PromptDecision::Decision decision,
                         const CertificateCacheAccessor& cacheAccessor);
    std::shared_ptr<InvalidCertListener> listener();
    // Records the answer to the prompt in progress for the fingerprint and
    // releases its waiting thread; false when there is none or it is answered.
    // answerKind names the answer in the logs ("an accept", "a reject"); the
    // options, when given and not empty, are moved into the request.
    bool answerRequest(const std::string& fingerprint, const char* answerKind, bool accepted, bool cacheable,
                       std::set<AcceptanceOptions::Options>* options);

    // recursive: listener_'s reset under it runs the old listener's destructor
    draxel::Mutex listenerMutex_ ACQUIRED_BEFORE(requestMutex_);
    std::shared_ptr<InvalidCertListener> listener_ GUARDED_BY(listenerMutex_);
    // recursive: sendRequestOrEnd() may end the request (completeRequest())
    // before sendRequest() released it; the cache accessor and the persist
    // policy are called under it.
    draxel::Mutex requestMutex_ ACQUIRED_BEFORE(responseMutex_);
    // One auto-reset event per outstanding prompt or warning.
    std::map<std::string, std::shared_ptr<draxel::Event>> requestsInProgress_ GUARDED_BY(requestMutex_);
    draxel::FastMutex responseMutex_;
    std::map<std::string, bool> responses_ GUARDED_BY(responseMutex_);
    std::map<std::string, bool> cacheable_ GUARDED_BY(responseMutex_);
    std::map<std::string, std::set<AcceptanceOptions::Options>> options_ GUARDED_BY(responseMutex_);
    draxel::Condition completion_;  // waited on with requestMutex_
    bool aborted_ GUARDED_BY(requestMutex_) = false;
};

std::ostream& operator<<(std::ostream& out, InvalidCertNotificationManager::PromptDecision::Decision decision);
std::ostream& operator<<(std::ostream& out, InvalidCertNotificationManager::AcceptanceOptions::Options option);
// "Certificate accepted|rejected", then " Options:" and " <name>" per option.
std::string describeResponse(bool accepted,
                             const std::set<InvalidCertNotificationManager::AcceptanceOptions::Options>& options);

}  // namespace cert
}  // namespace draxel
