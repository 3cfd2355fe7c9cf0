#pragma once
// The one place through which certificate verification reaches the user:
// warnings, prompts that block the verifying thread until answered, and
// reports of rejected certificates. At most one prompt or warning per
// fingerprint is outstanding.

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "draxel/Condition.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxelnetutils/cert/CertStatus.h"
#include "draxelnetutils/cert/InvalidCertListener.h"

namespace draxel {
namespace cert {

class InvalidCertNotificationManager {
public:
    struct PromptDecision {
        enum Decision : std::int32_t { ACCEPT_FOR_SESSION = 0, DENY = 1, UNKNOWN = 2 };
    };
    struct AcceptanceOptions {
        enum Options : std::int32_t { ACCEPT_FOR_SESSION = 0 };
    };

    static std::shared_ptr<InvalidCertNotificationManager> getInstance();

    InvalidCertNotificationManager();
    virtual ~InvalidCertNotificationManager();
    InvalidCertNotificationManager(const InvalidCertNotificationManager&) = delete;
    InvalidCertNotificationManager& operator=(const InvalidCertNotificationManager&) = delete;

    // Replaces the listener and clears the aborted state.
    void registerInvalidCertListener(std::shared_ptr<InvalidCertListener> listener);
    // A listener is registered.
    bool isInitialized();

    // Asks the user on the calling (verifying) thread and waits for the
    // answer. Throws std::logic_error without a listener, and passes on a
    // std::logic_error of the listener. Answers 3 when the manager was reset
    // while waiting.
    PromptDecision::Decision promptUserForAction(const std::string& commonName, const std::string& referenceIdentifier,
                                                 const std::string& identifierToDisplay,
                                                 const std::set<CertStatus::Status>& statuses,
                                                 const std::string& fingerprint, const std::string& leafPem,
                                                 const std::vector<std::string>& chainPems);
    // Shows a warning without waiting; remembered as an acceptance (`succeed`)
    // or a rejection.
    void displayCertWarning(const std::string& commonName, const std::string& referenceIdentifier,
                            const std::string& identifierToDisplay, const std::set<CertStatus::Status>& statuses,
                            const std::string& fingerprint, const std::string& leafPem,
                            const std::vector<std::string>& chainPems, bool succeed);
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

private:
    bool canDecisionBePersisted() const;
    PromptDecision::Decision getDecisionFromInProgressRequest(const std::string& fingerprint,
                                                              const std::set<CertStatus::Status>& statuses);
    void sendRequest(draxel::ScopedLock& requestLock, const InvalidCertInfo& info);
    bool responseAvailable(const std::string& fingerprint);
    PromptDecision::Decision manageResponse(const std::string& fingerprint,
                                            const std::set<CertStatus::Status>& statuses);
    void completeRequest(const std::string& fingerprint, PromptDecision::Decision decision,
                         const std::set<CertStatus::Status>& statuses);
    std::shared_ptr<InvalidCertListener> listener();
    // Records the answer to the prompt in progress for the fingerprint and
    // releases its waiting thread; false when there is none or it is answered.
    // answerKind names the answer in the logs ("an accept", "a reject"); the
    // options, when given and not empty, are moved into the request.
    bool answerRequest(const std::string& fingerprint, const char* answerKind, bool accepted, bool cacheable,
                       std::set<AcceptanceOptions::Options>* options);

    draxel::Mutex listenerMutex_;
    std::shared_ptr<InvalidCertListener> listener_;
    draxel::Mutex requestMutex_;
    std::map<std::string, std::shared_ptr<draxel::Event>> requestsInProgress_;
    draxel::Mutex responseMutex_;
    std::map<std::string, bool> responses_;
    std::map<std::string, bool> cacheable_;
    std::map<std::string, std::set<AcceptanceOptions::Options>> options_;
    draxel::Condition completion_;
    bool aborted_ = false;
};

std::ostream& operator<<(std::ostream& out, InvalidCertNotificationManager::PromptDecision::Decision decision);
std::ostream& operator<<(std::ostream& out, InvalidCertNotificationManager::AcceptanceOptions::Options option);

}  // namespace cert
}  // namespace draxel
