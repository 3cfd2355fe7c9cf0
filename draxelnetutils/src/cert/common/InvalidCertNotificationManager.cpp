/*
 * Asks a registered listener about an invalid certificate and holds the verifying thread until an
 * answer arrives. A prompt registers a request under the fingerprint, calls the listener and waits
 * on an event; the accept and reject methods store the answer and set that event. Other threads
 * that bring the same fingerprint wait for the request to end and then consult the cache instead
 * of prompting again. Where locks nest, the order is listenerMutex_, requestMutex_,
 * responseMutex_. The listener is called with none of the three held, so it may answer from inside
 * the call.
 */
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"

#include <sstream>
#include <stdexcept>

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

namespace {

const char* const kNoListener =
    "No InvalidCertListener registered to the InvalidCertNotificationManager. Unexpected condition!";
// Outside the decision enumeration: nothing to report (aborted, or the listener failed).
const auto kNoDecision = static_cast<InvalidCertNotificationManager::PromptDecision::Decision>(3);

// Kept for the whole life of the process: a pool thread may still ask for it
// while static objects are being destroyed at exit.
draxel::Mutex& instanceMutex() {
    // Built on first use, so callers that run during static initialisation of other sources
    // already find it.
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}

std::shared_ptr<InvalidCertNotificationManager>& instanceSlot() {
    static draxel::Immortal<std::shared_ptr<InvalidCertNotificationManager>> instance;
    return *instance;
}

// The strings share one type and so do the two flags at the end, so a swapped argument compiles
// silently. The flag prompt decides whether sendRequest() waits for an answer.
InvalidCertInfo makeInfo(const std::string& commonName, const std::string& referenceIdentifier,
                         const std::string& identifierToDisplay, const std::set<CertStatus::Status>& statuses,
                         const std::string& fingerprint, const std::string& leafPem,
                         const std::vector<std::string>& chainPems, bool prompt, bool persist) {
    InvalidCertInfo info;
    info.fingerprint = fingerprint;
    info.commonName = commonName;
    info.referenceIdentifier = referenceIdentifier;
    info.identifierToDisplay = identifierToDisplay;
    info.statuses = statuses;
    info.leafPem = leafPem;
    info.chainPems = chainPems;
    info.userCanTakeDecision = prompt;
    info.decisionCanBePersisted = persist;
    return info;
}

}  // namespace

std::shared_ptr<InvalidCertNotificationManager> InvalidCertNotificationManager::getInstance() {
    // Held until the instance is registered, so two threads cannot create two managers, and no
    // caller gets one that is not yet registered.
    draxel::ScopedLock lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) {
        slot = std::make_shared<InvalidCertNotificationManager>();
        // The store receives only a weak pointer and does not keep the manager alive. This happens
        // here and not in the constructor because a shared pointer to the object must exist first.
        common::DefaultPoliciesStore::registerForDefaultPoliciesChanges(
            std::weak_ptr<common::DefaultPoliciesStoreObserver>(slot));
    }
    return slot;
}

InvalidCertNotificationManager::InvalidCertNotificationManager() : common::PolicyDriven(true) {}
InvalidCertNotificationManager::~InvalidCertNotificationManager() = default;

void InvalidCertNotificationManager::registerInvalidCertListener(std::shared_ptr<InvalidCertListener> listener) {
    draxel::ScopedLock lock(listenerMutex_);
    // A null listener is accepted and means that none is registered; prompts then throw.
    listener_ = std::move(listener);
    // Taken while the listener lock is held. Code that already holds requestMutex_ must therefore
    // not call listener(), or two threads could block each other.
    draxel::ScopedLock requestLock(requestMutex_);
    // Ends the aborted state left by clearForTesting(); otherwise prompts would go on reporting no
    // decision.
    aborted_ = false;
}

bool InvalidCertNotificationManager::isInitialized() { return static_cast<bool>(listener()); }

std::shared_ptr<InvalidCertListener> InvalidCertNotificationManager::listener() {
    draxel::ScopedLock lock(listenerMutex_);
    // Answers a shared copy, so the callback can run without the lock and the listener survives
    // being replaced meanwhile.
    return listener_;
}

// Persisting is allowed unless the policy is present, is enforced successfully and says no.
bool InvalidCertNotificationManager::canDecisionBePersisted() const {
    const auto policy = std::dynamic_pointer_cast<PersistInvalidCertDecisionPolicy>(
        getPolicy(common::Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION));
    if (!policy) {
        DLOG_WARNING(kLog, "Persist Invalid Cert Decision Policy not available, using default value");
        return true;
    }
    bool persist = true;
    // On any other result the value in persist is ignored.
    if (policy->enforce(persist) != common::Policy::PolicyEnforcingResult::SUCCESS) return true;
    return persist;
}

// Checks the rule that a stored answer, cacheable flag or option set belongs to a request in
// progress. The reverse is not required: a request still waiting has no answer. Both locks are
// held so that the four maps are seen at one moment.
bool InvalidCertNotificationManager::checkIntegrity() {
    draxel::ScopedLock requestLock(requestMutex_);
    draxel::FastScopedLock responseLock(responseMutex_);
    auto inProgress = [this](const std::string& fingerprint)
                          REQUIRES(requestMutex_) { return requestsInProgress_.count(fingerprint) != 0; };
    for (const auto& entry : responses_) {
        if (!inProgress(entry.first)) return false;
    }
    for (const auto& entry : cacheable_) {
        if (!inProgress(entry.first)) return false;
    }
    for (const auto& entry : options_) {
        if (!inProgress(entry.first)) return false;
    }
    return true;
}

// The request lock is handed to sendRequest(), which releases it: beyond what
// the lock analysis follows (here, in sendRequest() and in the wait helper
// that runs under the caller's lock).
InvalidCertNotificationManager::PromptDecision::Decision InvalidCertNotificationManager::promptUserForAction(
    const std::string& commonName, const std::string& referenceIdentifier, const std::string& identifierToDisplay,
    const std::set<CertStatus::Status>& statuses, const std::string& fingerprint, const std::string& leafPem,
    const std::vector<std::string>& chainPems,
    const CertificateCacheAccessor& cacheAccessor) NO_THREAD_SAFETY_ANALYSIS {
    // Checked before anything is registered, so this throw leaves no request behind. sendRequest()
    // checks again, because the listener can be removed in between.
    if (!listener()) {
        DLOG_ERROR(kLog, "Unable to prompt the user. InvalidCertListener not registered. Unexpected condition!");
        throw std::logic_error(kNoListener);
    }
    DLOG_DEBUG(kLog, "Prompting the user for invalid cert " << commonName << " with fingerprint " << fingerprint
                                                            << " reporting failure " << statuses);
    draxel::ScopedLock lock(requestMutex_);
    // The lock stays held from the final check in this call until sendRequest() registers the
    // request, so two threads cannot both find nothing and prompt for the same certificate.
    const PromptDecision::Decision inProgress = getDecisionFromInProgressRequest(fingerprint, cacheAccessor);
    // UNKNOWN means that this thread has to prompt. An aborted wait gives kNoDecision, which
    // differs from UNKNOWN and is also returned here.
    if (inProgress != PromptDecision::UNKNOWN) {
        DLOG_DEBUG(kLog, "Got a decision from in progress request : " << inProgress);
        return inProgress;
    }
    const InvalidCertInfo info = makeInfo(commonName, referenceIdentifier, identifierToDisplay, statuses, fingerprint,
                                          leafPem, chainPems, true, canDecisionBePersisted());
    // Returns with the request lock released, which is why it is taken afresh below.
    sendRequestOrEnd(lock, info, cacheAccessor);
    {
        draxel::ScopedLock requestLock(requestMutex_);
        // clearForTesting() wakes the waiting thread without an answer. Without this check
        // manageResponse() would find none and throw.
        if (aborted_) {
            DLOG_WARNING(kLog, "No decision to report. The request has been aborted");
            return kNoDecision;
        }
    }
    return manageResponse(fingerprint, cacheAccessor);
}

// Informs without waiting: the listener is told that the user cannot decide, and the outcome comes
// from the caller's succeed flag.
void InvalidCertNotificationManager::displayCertWarning(
    const std::string& commonName, const std::string& referenceIdentifier, const std::string& identifierToDisplay,
    const std::set<CertStatus::Status>& statuses, const std::string& fingerprint, const std::string& leafPem,
    const std::vector<std::string>& chainPems, bool succeed, const CertificateCacheAccessor& cacheAccessor) {
    if (!listener()) {
        DLOG_ERROR(
            kLog, "Unable to display a warning to the user. InvalidCertListener not registered. Unexpected condition!");
        throw std::logic_error(kNoListener);
    }
    DLOG_DEBUG(kLog, "Warning the user for invalid cert " << commonName << " with fingerprint " << fingerprint
                                                          << " reporting failure " << statuses);
    draxel::ScopedLock lock(requestMutex_);
    const PromptDecision::Decision inProgress = getDecisionFromInProgressRequest(fingerprint, cacheAccessor);
    if (inProgress != PromptDecision::UNKNOWN) {
        DLOG_DEBUG(kLog, "Got a decision from in progress request: " << inProgress);
        // Another request for this certificate has already settled the matter, or the wait was
        // aborted, so no warning is shown.
        return;
    }
    const InvalidCertInfo info = makeInfo(commonName, referenceIdentifier, identifierToDisplay, statuses, fingerprint,
                                          leafPem, chainPems, false, canDecisionBePersisted());
    sendRequestOrEnd(lock, info, cacheAccessor);
    // No answer is awaited, so the request is ended here. If the listener answered anyway, the
    // accept or reject itself is discarded, but its cacheable flag still decides whether the cache
    // is updated.
    completeRequest(fingerprint, succeed ? PromptDecision::ACCEPT_FOR_SESSION : PromptDecision::DENY, cacheAccessor);
}

// A plain notification: no request is registered, no answer is expected and the caches are not
// touched.
void InvalidCertNotificationManager::reportRejectedCert(const std::string& fingerprint, const std::string& commonName,
                                                        const std::string& identifierToDisplay,
                                                        const std::set<CertStatus::Status>& statuses,
                                                        const std::string& leafPem,
                                                        const std::vector<std::string>& chainPems) {
    auto current = listener();
    if (!current) {
        DLOG_ERROR(kLog,
                   "Unable to report a rejected invalid certificate to the user. InvalidCertListener not "
                   "registered. Unexpected condition!");
        throw std::logic_error(kNoListener);
    }
    DLOG_DEBUG(kLog, "Sending a rejected invalid cert event to the InvalidCertListener for cert with fingerprint "
                         << fingerprint);
    current->OnRejectedInvalidCert(fingerprint, commonName, identifierToDisplay, statuses, leafPem, chainPems);
}

// Must be entered with requestMutex_ held, and returns with it held. Suppose two threads wait for
// a request that ends with a reject not to be remembered. Both wake and find nothing cached. The
// first sees no request, gets UNKNOWN and registers its own; the second then sees that request and
// waits again.
InvalidCertNotificationManager::PromptDecision::Decision
InvalidCertNotificationManager::getDecisionFromInProgressRequest(
    const std::string& fingerprint, const CertificateCacheAccessor& cacheAccessor) NO_THREAD_SAFETY_ANALYSIS {
    while (requestsInProgress_.count(fingerprint) != 0) {
        DLOG_DEBUG(kLog, "There is an in progress request for this cert. Waiting for its completion");
        // The wait gives up the lock while it sleeps, so the request can be completed, and takes
        // it again before returning. The wake may concern another certificate, hence the loop.
        completion_.wait(requestMutex_);
        DLOG_DEBUG(kLog, "In progress request completed");
        // Tested before the cache: after an abort the request map is empty, so the loop would end
        // with UNKNOWN and the thread would prompt again.
        if (aborted_) {
            return kNoDecision;
        }
        switch (cacheAccessor.buildDecisionFromCache()) {
            case CertAcceptanceDecision::YES:
                DLOG_DEBUG(kLog, "Found a cached response");
                return PromptDecision::ACCEPT_FOR_SESSION;
            case CertAcceptanceDecision::NO:
                DLOG_DEBUG(kLog, "Found a cached response");
                return PromptDecision::DENY;
            // Nothing was remembered, so the loop looks whether the request is still open or
            // another has started.
            default:
                DLOG_DEBUG(kLog, "No cached responses found checking if there is any other in progress request for it");
                break;
        }
    }
    DLOG_DEBUG(kLog, "No in progress requests");
    return PromptDecision::UNKNOWN;
}

// Expects requestLock to be held and gives it back released. Registers the request first, because
// an answer for an unregistered fingerprint is refused.
void InvalidCertNotificationManager::sendRequest(draxel::ScopedLock& requestLock,
                                                 const InvalidCertInfo& info) NO_THREAD_SAFETY_ANALYSIS {
    DLOG_DEBUG(kLog, "Sending a request to the InvalidCertListener. The user "
                         << (info.userCanTakeDecision ? "can" : "cannot") << " take a decision");
    // The local pointer keeps the event alive while this thread waits, even if clearForTesting()
    // empties the map.
    auto event = std::make_shared<draxel::Event>(true);
    requestsInProgress_[info.fingerprint] = event;
    // The listener may answer from inside the call below, and answerRequest() needs this lock.
    // Calling listener() with it held would also reverse the lock order.
    requestLock.unlock();
    auto current = listener();
    if (!current) {
        throw std::logic_error(kNoListener);
    }
    current->promptUserForAction(info);
    DLOG_DEBUG(kLog, "Request sent");
    // If the listener answered during the call, the response is already stored and there is
    // nothing to wait for. Otherwise the wait has no time limit and ends with an answer or
    // clearForTesting().
    if (info.userCanTakeDecision && !responseAvailable(info.fingerprint)) {
        DLOG_DEBUG(kLog, "No response available yet, waiting for a response to come");
        // An auto-reset event keeps a signal given before the wait starts.
        event->wait();
    }
}

void InvalidCertNotificationManager::sendRequestOrEnd(draxel::ScopedLock& requestLock, const InvalidCertInfo& info,
                                                      const CertificateCacheAccessor& cacheAccessor)
    NO_THREAD_SAFETY_ANALYSIS {
    try {
        sendRequest(requestLock, info);
    } catch (const std::logic_error& e) {
        DLOG_ERROR(kLog, "received a logic_error from InvalidCertListener::prompUserForAction : " << e.what());
        // With kNoDecision neither cache is updated. Threads waiting for this certificate wake,
        // find nothing cached, and one of them prompts in its turn.
        completeRequest(info.fingerprint, kNoDecision, cacheAccessor);
        // The caller still gets the original exception once the request has been removed.
        throw;
    } catch (...) {
        // Any other failure of the listener also ends the request, or later
        // verifications of this certificate would wait for it for ever.
        DLOG_ERROR(kLog, "received an exception from InvalidCertListener::prompUserForAction");
        completeRequest(info.fingerprint, kNoDecision, cacheAccessor);
        throw;
    }
}

// Takes only the response lock, which is enough to look at the answers.
bool InvalidCertNotificationManager::responseAvailable(const std::string& fingerprint) {
    DLOG_DEBUG(kLog, "Checking if a response is available");
    draxel::FastScopedLock lock(responseMutex_);
    return responses_.count(fingerprint) != 0;
}

// Turns the stored answer into a decision. The answer is copied in an inner scope because
// completeRequest() takes the response lock itself and erases the entries.
InvalidCertNotificationManager::PromptDecision::Decision InvalidCertNotificationManager::manageResponse(
    const std::string& fingerprint, const CertificateCacheAccessor& cacheAccessor) {
    bool accepted = false;
    std::set<AcceptanceOptions::Options> options;
    {
        draxel::FastScopedLock lock(responseMutex_);
        auto response = responses_.find(fingerprint);
        if (response == responses_.end()) {
            DLOG_ERROR(kLog, "Unable to retrieve a response to prompt request. Unexpected condition!");
            throw std::logic_error("No response available for a completed prompt request. Unexpected condition!");
        }
        accepted = response->second;
        if (accepted) {
            auto found = options_.find(fingerprint);
            // An accept with an empty option set leaves no entry in options_, so this case is
            // logged and options stays empty.
            if (found == options_.end()) {
                DLOG_WARNING(
                    kLog,
                    "The prompt request has been accepted but no options have been provided. Unexpected condition!");
            } else {
                options = found->second;
            }
        }
    }
    PromptDecision::Decision decision = PromptDecision::DENY;
    if (accepted) {
        // An accept counts only through an option known here. A reject gives DENY, an accept with
        // ACCEPT_FOR_SESSION gives that decision, and an accept with no options stays UNKNOWN and
        // updates no cache.
        decision = PromptDecision::UNKNOWN;
        for (auto option : options) {
            if (option == AcceptanceOptions::ACCEPT_FOR_SESSION) {
                decision = PromptDecision::ACCEPT_FOR_SESSION;
            } else {
                DLOG_WARNING(kLog, "Received an unmanaged option" << static_cast<int>(option));
            }
        }
    }
    DLOG_INFO(kLog, "Managing the response received: " << describeResponse(accepted, options) << " User decision is "
                                                       << decision);
    // Comes last, because it removes the answer that was read above.
    completeRequest(fingerprint, decision, cacheAccessor);
    return decision;
}

// Ends a request in a fixed order: update the cache, erase the entries, wake the waiters. If the
// entries went first, another thread could find neither a request nor a cached decision and prompt
// a second time. The caller must not hold either lock.
void InvalidCertNotificationManager::completeRequest(const std::string& fingerprint, PromptDecision::Decision decision,
                                                     const CertificateCacheAccessor& cacheAccessor) {
    DLOG_DEBUG(kLog, "Completing the request");
    // Stays true when no answer was stored, as after displayCertWarning() or a failing listener.
    bool cacheable = true;
    {
        draxel::FastScopedLock lock(responseMutex_);
        auto flag = cacheable_.find(fingerprint);
        if (flag != cacheable_.end()) {
            cacheable = flag->second;
        }
    }
    if (cacheable) {
        // Other decisions, UNKNOWN and kNoDecision, leave the cache as it is.
        if (decision == PromptDecision::ACCEPT_FOR_SESSION) {
            cacheAccessor.updateCacheAccepted();
        } else if (decision == PromptDecision::DENY) {
            cacheAccessor.updateCacheRejected();
        }
    }
    draxel::ScopedLock requestLock(requestMutex_);
    draxel::FastScopedLock responseLock(responseMutex_);
    // The four entries go together under both locks, which keeps the rule tested by
    // checkIntegrity().
    requestsInProgress_.erase(fingerprint);
    responses_.erase(fingerprint);
    cacheable_.erase(fingerprint);
    options_.erase(fingerprint);
    DLOG_DEBUG(kLog, "Notifying any possible waiting request on this certificate");
    // Waiters for different certificates share this condition, so all of them are woken; a single
    // wake could reach a thread that waits for another fingerprint.
    completion_.broadcast();
    DLOG_DEBUG(kLog, "Request completed");
}

// Answers false when no request is open for the fingerprint or when one already has its answer.
bool InvalidCertNotificationManager::acceptInvalidCert(const std::string& fingerprint,
                                                       std::set<AcceptanceOptions::Options> options) {
    DLOG_DEBUG(kLog, "User has accepted the request with fingerprint " << fingerprint);
    return answerRequest(fingerprint, "an accept", true, true, &options);
}

bool InvalidCertNotificationManager::rejectInvalidCert(const std::string& fingerprint) {
    // Remembered: the DENY that follows also goes into the rejected cache.
    return rejectInvalidCert(fingerprint, true);
}

bool InvalidCertNotificationManager::rejectInvalidCertOnce(const std::string& fingerprint) {
    // The prompting thread still gets DENY, but the rejected cache is not updated, so a thread
    // waiting for the same certificate may have to prompt again.
    return rejectInvalidCert(fingerprint, false);
}

bool InvalidCertNotificationManager::rejectInvalidCert(const std::string& fingerprint, bool remember) {
    DLOG_DEBUG(kLog, "User has rejected the request with fingerprint " << fingerprint);
    // A reject carries no options, hence the null pointer.
    return answerRequest(fingerprint, "a reject", false, remember, nullptr);
}

bool InvalidCertNotificationManager::answerRequest(const std::string& fingerprint, const char* answerKind,
                                                   bool accepted, bool cacheable,
                                                   std::set<AcceptanceOptions::Options>* options) {
    // Held to the end together with the response lock, so the request cannot be completed between
    // the search and the moment its event is set.
    draxel::ScopedLock requestLock(requestMutex_);
    auto request = requestsInProgress_.find(fingerprint);
    if (request == requestsInProgress_.end()) {
        DLOG_ERROR(kLog, "Received " << answerKind << " response for a prompt request not in progress");
        return false;
    }
    draxel::FastScopedLock responseLock(responseMutex_);
    // The first answer wins; a later one is refused and changes nothing.
    if (responses_.count(fingerprint) != 0) {
        DLOG_ERROR(kLog, "Received " << answerKind << " response for a prompt request that has already a response");
        return false;
    }
    responses_[fingerprint] = accepted;
    cacheable_[fingerprint] = cacheable;
    if (options != nullptr && !options->empty()) {
        // Moves the set out of the caller's variable, which acceptInvalidCert() holds as its own
        // copy.
        options_[fingerprint] = std::move(*options);
    }
    // Set after the answer is stored, so the woken thread finds it.
    request->second->set();
    DLOG_DEBUG(kLog, "Signal has been sent.");
    return true;
}

void InvalidCertNotificationManager::clearForTesting() {
    DLOG_DEBUG(kLog, "Cleaning the state. We MUST be in a test");
    {
        draxel::ScopedLock lock(listenerMutex_);
        // Dropped first, so that prompts starting from now on throw instead of adding new
        // requests.
        listener_.reset();
    }
    {
        draxel::ScopedLock requestLock(requestMutex_);
        draxel::FastScopedLock responseLock(responseMutex_);
        for (auto& request : requestsInProgress_) {
            // Wakes the threads that wait in sendRequest(). This must come before the maps are
            // cleared, since the events are reached through them.
            request.second->set();
        }
        requestsInProgress_.clear();
        responses_.clear();
        cacheable_.clear();
        options_.clear();
        // Set under the same lock as the clearing, so woken threads see the abort and report
        // kNoDecision. It lasts until a listener is registered on this manager.
        aborted_ = true;
        completion_.broadcast();
    }
    draxel::ScopedLock lock(instanceMutex());
    // The next getInstance() creates a new manager; threads that still share the old one keep it
    // alive until they let go.
    instanceSlot().reset();
}

std::ostream& operator<<(std::ostream& out, InvalidCertNotificationManager::PromptDecision::Decision decision) {
    switch (decision) {
        case InvalidCertNotificationManager::PromptDecision::ACCEPT_FOR_SESSION:
            return out << "ACCEPT_FOR_SESSION";
        case InvalidCertNotificationManager::PromptDecision::DENY:
            return out << "DENY";
        case InvalidCertNotificationManager::PromptDecision::UNKNOWN:
            return out << "UNKNOWN";
    }
    // Reached by values outside the enumeration; kNoDecision prints as "Unexpected value (3)".
    return out << "Unexpected value (" << static_cast<int>(decision) << ")";
}

std::string describeResponse(bool accepted,
                             const std::set<InvalidCertNotificationManager::AcceptanceOptions::Options>& options) {
    std::ostringstream text;
    text << "Certificate " << (accepted ? "accepted" : "rejected");
    // Without options the text ends after the verdict, as in "Certificate rejected".
    if (!options.empty()) {
        text << " Options:";
        for (auto option : options) text << " " << option;
    }
    return text.str();
}

std::ostream& operator<<(std::ostream& out, InvalidCertNotificationManager::AcceptanceOptions::Options option) {
    if (option == InvalidCertNotificationManager::AcceptanceOptions::ACCEPT_FOR_SESSION) {
        return out << "ACCEPT_FOR_SESSION";
    }
    // Options without a name here are shown by their number, so a log line still tells them apart.
    return out << "Unexpected value (" << static_cast<int>(option) << ")";
}

}  // namespace cert
}  // namespace draxel
