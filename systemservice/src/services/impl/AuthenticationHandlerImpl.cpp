/*
 * Turns a direct authenticator call into a queued request with a queued answer. Authenticate and
 * AuthenticatorCleanup each post a task to the background dispatcher; its body goes through
 * guardedAuthenticatorCall, which looks the authenticator up, calls it with callMutex_ held and
 * hands the resulting events to a lambda that picks the callback method. The answer is then posted
 * to the services dispatcher. Login and clean-up share the one mutex, so on the same handler
 * neither overlaps the other. A request whose task was dropped or whose path threw ends in
 * reportNotRun instead.
 */
#include "AuthenticationHandlerImpl.h"

#include <exception>
#include <functional>
#include <utility>

#include "ServiceEventImpl.h"
#include "draxel/Task.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/SystemServiceIdsEnum.h"
#include "zarvikcoreutils/ScopedTimer.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("authentication-handler");

// Names of the tasks posted to the services dispatcher, each after the callback method that the
// task runs.
const char kOnAuthenticated[] = "AuthenticationHandlerCallback::OnAuthenticated";
const char kOnAuthenticationFailed[] = "AuthenticationHandlerCallback::OnAuthenticationFailed";
const char kOnCleanedUp[] = "AuthenticationHandlerCallback::OnAuthenticatorCleanedup";

}  // namespace

const std::string AuthenticationHandlerImpl::className = "AuthenticationHandlerImpl";

AuthenticationHandlerImpl::AuthenticationHandlerImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

// An observer that is already gone locks to null, so the base class then receives an empty weak
// pointer. The shared pointer made here lives only for the conversion and does not keep the
// observer alive.
void AuthenticationHandlerImpl::addObserver(std::weak_ptr<AuthenticationHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void AuthenticationHandlerImpl::removeObserver(std::weak_ptr<AuthenticationHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// initNotifiers has to come first, because notifiers() only hands out what is already there. The
// cast gives null if the set is of another type.
std::shared_ptr<AuthenticationHandlerNotifiers> AuthenticationHandlerImpl::getAuthenticationHandlerNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<AuthenticationHandlerNotifiers>(notifiers());
}

std::string AuthenticationHandlerImpl::getAuthenticatorDisplayName(unsigned authenticatorId) {
    return getFactory()->getAuthenticatorDisplayName(authenticatorId);
}

// The handler must already be owned by a shared_ptr, since shared_from_this depends on it. A null
// callback is accepted: the authenticator is still called, and the outcome then shows only in the
// log.
void AuthenticationHandlerImpl::Authenticate(unsigned authenticatorId,
                                             std::shared_ptr<AuthenticationHandlerCallback> callback) {
    ZarvikCoreUtils::ScopedTimer timer("AuthenticationHandler.Authenticate");
    // The task keeps the handler until it has finished with it: the callback
    // it posts may reach a caller that lets the handler go while the pool
    // thread is still leaving the call.
    const std::shared_ptr<AuthenticationHandlerImpl> handler = shared_from_this();
    getFactory()->getBackgroundDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        [handler, authenticatorId, callback]() { handler->AuthenticateImpl(authenticatorId, callback); },
        "AuthenticationHandlerImpl::AuthenticateImpl",
        reportWhenDropped("Authentication of ", "Could not report the failed authentication of ", authenticatorId,
                          callback, &AuthenticationHandlerImpl::postFailure)));
}

// Takes the same route as Authenticate, except that a dropped task answers through postCleanedUp:
// the caller hears OnAuthenticatorCleanedup with an error event, as there is no separate failure
// method for clean-up.
void AuthenticationHandlerImpl::AuthenticatorCleanup(unsigned authenticatorId,
                                                     std::shared_ptr<AuthenticationHandlerCallback> callback) {
    ZarvikCoreUtils::ScopedTimer timer("AuthenticationHandler.AuthenticatorCleanup");
    const std::shared_ptr<AuthenticationHandlerImpl> handler = shared_from_this();
    getFactory()->getBackgroundDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        [handler, authenticatorId, callback]() { handler->AuthenticatorCleanupImpl(authenticatorId, callback); },
        "AuthenticationHandlerImpl::AuthenticatorCleanupImpl",
        reportWhenDropped("Clean-up of ", "Could not report the clean-up of ", authenticatorId, callback,
                          &AuthenticationHandlerImpl::postCleanedUp)));
}

// Builds the discard function in two layers. The inner one needs the handler to post the answer;
// the outer one only logs, so a drop is still logged when the handler no longer exists.
std::function<void()> AuthenticationHandlerImpl::reportWhenDropped(
    const char* request, const char* notReportedPrefix, unsigned authenticatorId,
    std::shared_ptr<AuthenticationHandlerCallback> callback, PostMethod post) {
    // A task the pool drops unrun still answers, as a call that never reached
    // the authenticator; it may be dropped after the handler went away.
    // The report is skipped when the handler is gone by then.
    auto report = draxel::safeTask(this, [notReportedPrefix, authenticatorId, callback,
                                          post](AuthenticationHandlerImpl& owner) {
        // Capturing by reference is enough here, because reportNotRun calls this lambda before it
        // returns.
        owner.reportNotRun(notReportedPrefix, authenticatorId, [&owner, &callback, post](ServiceEventVectorPtr events) {
            (owner.*post)(callback, std::move(events));
        });
    });
    // `request` and `notReportedPrefix` are kept as bare pointers until the task is dropped, so
    // callers must pass text that lives that long; both callers pass string literals.
    return [report = std::move(report), request, authenticatorId]() mutable {
        DLOG_ERROR(kLog, request << authenticatorId << " dropped before it ran");
        report();
    };
}

// Makes a new one-event list on each call. Besides a failed lookup, it also stands for a call that
// threw, a null result and a dropped task. Severity 3 still belongs to the errors, which run from
// 0 to 3.
ServiceEventVectorPtr AuthenticationHandlerImpl::unknownAuthenticatorEvents() {
    auto events = std::make_shared<ServiceEventVector>();
    events->push_back(std::make_shared<ServiceEventImpl>(
        getFactory(), SystemServiceEventCodesEnum::UnknownAuthenticator, SystemServiceIdsEnum::SystemService,
        static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true));
    return events;
}

// Posts rather than calls, so the callback runs on the services dispatcher and not on the pool
// thread, which may still hold callMutex_. The task's copies of both pointers keep the callback
// and the list alive until it has run.
void AuthenticationHandlerImpl::postFailure(const std::shared_ptr<AuthenticationHandlerCallback>& callback,
                                            ServiceEventVectorPtr events) {
    if (!callback) {
        return;
    }
    getFactory()->getServicesDispatcher()->enqueue(
        std::make_shared<ZarvikCoreUtils::FunctionTask>(
            [callback, events]() { callback->OnAuthenticationFailed(events); }, kOnAuthenticationFailed),
        false);
}

// Makes no distinction between success and failure: the list is passed on as it is, and the
// receiver tells them apart by its content.
void AuthenticationHandlerImpl::postCleanedUp(const std::shared_ptr<AuthenticationHandlerCallback>& callback,
                                              ServiceEventVectorPtr events) {
    if (!callback) {
        return;
    }
    getFactory()->getServicesDispatcher()->enqueue(
        std::make_shared<ZarvikCoreUtils::FunctionTask>(
            [callback, events]() { callback->OnAuthenticatorCleanedup(events); }, kOnCleanedUp),
        false);
}

// Login and clean-up differ only in the texts and the three functions they pass. With an id the
// factory does not know, `call` and `answer` are skipped and `report` gets the
// unknown-authenticator event. `answer` runs with callMutex_ held, so it should do no more than
// queue the result.
template <typename Call, typename Answer, typename Report>
void AuthenticationHandlerImpl::guardedAuthenticatorCall(const GuardedCallTexts& texts, unsigned authenticatorId,
                                                         Call call, Answer answer, Report report) {
    // Runs on a pool thread: nothing may leave it, and the callback hears
    // exactly once whatever happens.
    bool reported = false;
    try {
        // Started before the lock is taken, so the measured time includes waiting for another call
        // to finish.
        ZarvikCoreUtils::ScopedTimer timer(texts.timerName);
        // Held over the lookup, the call and the posting of the answer, so answers are queued in
        // the order in which the calls were made. Leaving the try block releases it, so the
        // last-resort report below runs without it.
        draxel::ScopedLock lock(callMutex_);
        DLOG_INFO(kLog, texts.startText);
        const std::shared_ptr<Authenticator> authenticator = getFactory()->getAuthenticator(authenticatorId);
        if (!authenticator) {
            DLOG_ERROR(kLog, "Authenticator " << authenticatorId << " not found");
            report(unknownAuthenticatorEvents());
            // Set only after the report went through: if it throws, the flag stays false and the
            // block at the end tries once more.
            reported = true;
            return;
        }
        ServiceEventVectorPtr events;
        bool threw = false;
        {
            // Times the authenticator alone, without the wait for the lock. The display name is
            // fetched outside the inner try, so an exception from it counts as a failure of the
            // path and the authenticator is not called.
            ZarvikCoreUtils::ScopedTimer callTimer("AuthenticationHandler.AuthenticateImpl_CallingAuthenicateOn_" +
                                                   getFactory()->getAuthenticatorDisplayName(authenticatorId));
            // An exception from the authenticator becomes threw = true with `events` left null, so
            // `answer` still runs and chooses the outcome.
            try {
                events = call(*authenticator);
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "Authenticator " << authenticatorId << texts.threwWhat << e.what());
                threw = true;
            } catch (...) {
                DLOG_ERROR(kLog, "Authenticator " << authenticatorId << texts.threwUnknown);
                threw = true;
            }
        }
        answer(threw, std::move(events));
        reported = true;
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, texts.failedPrefix << authenticatorId << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, texts.failedPrefix << authenticatorId << " failed with an unknown exception");
    }
    // Reached with the flag unset when the lookup, the display name, `answer` or the first report
    // threw.
    if (!reported) {
        reportNotRun(texts.notReportedPrefix, authenticatorId, report);
    }
}

// The two steps have separate try blocks so that failing to build the event does not prevent the
// answer. If `report` itself throws, logging is all that remains.
template <typename Report>
void AuthenticationHandlerImpl::reportNotRun(const char* notReportedPrefix, unsigned authenticatorId,
                                             Report report) noexcept {
    // Callers read the first event of a failure: give them the usual one
    // when it can be built, an empty list otherwise.
    ServiceEventVectorPtr events;
    try {
        events = unknownAuthenticatorEvents();
    } catch (...) {
        events = std::make_shared<ServiceEventVector>();
    }
    try {
        report(std::move(events));
    } catch (...) {
        DLOG_ERROR(kLog, notReportedPrefix << authenticatorId);
    }
}

// An empty list means success and a non-empty one failure. A list with one event thus leads to
// OnAuthenticationFailed with that same list, while an exception or a null list leads to it with
// the unknown-authenticator event.
void AuthenticationHandlerImpl::AuthenticateImpl(unsigned authenticatorId,
                                                 std::shared_ptr<AuthenticationHandlerCallback> callback) {
    static const GuardedCallTexts texts = {"AuthenticationHandler.AuthenticateImpl",
                                           "Starting Authentication",
                                           " threw: ",
                                           " threw an unknown exception",
                                           "Authentication of ",
                                           "Could not report the failed authentication of "};
    guardedAuthenticatorCall(
        texts, authenticatorId, [](Authenticator& authenticator) { return authenticator.Authenticate(); },
        [this, &callback, authenticatorId](bool threw, ServiceEventVectorPtr events) {
            // Logged only for a null list without an exception, since an exception has already
            // been logged by guardedAuthenticatorCall.
            if (!threw && !events) {
                DLOG_ERROR(kLog, "Authenticator " << authenticatorId << " answered no result");
            }
            if (threw || !events) {
                DLOG_ERROR(kLog, "Authentication Failed");
                postFailure(callback, unknownAuthenticatorEvents());
            } else if (events->empty()) {
                DLOG_INFO(kLog, "Authentication Succeeded");
                if (callback) {
                    getFactory()->getServicesDispatcher()->enqueue(
                        std::make_shared<ZarvikCoreUtils::FunctionTask>([callback]() { callback->OnAuthenticated(); },
                                                                        kOnAuthenticated),
                        false);
                }
            } else {
                DLOG_ERROR(kLog, "Authentication Failed");
                postFailure(callback, events);
            }
        },
        [this, &callback](ServiceEventVectorPtr events) { postFailure(callback, std::move(events)); });
}

// Every outcome ends in OnAuthenticatorCleanedup. An empty or filled list from the authenticator
// is passed on unchanged; only an exception or a null list is replaced by the
// unknown-authenticator event.
void AuthenticationHandlerImpl::AuthenticatorCleanupImpl(unsigned authenticatorId,
                                                         std::shared_ptr<AuthenticationHandlerCallback> callback) {
    static const GuardedCallTexts texts = {"AuthenticationHandler.AuthenticatorCleanupImpl",
                                           "Starting Authenticator Cleanup",
                                           " threw during clean-up: ",
                                           " threw an unknown exception during clean-up",
                                           "Clean-up of ",
                                           "Could not report the clean-up of "};
    guardedAuthenticatorCall(
        texts, authenticatorId, [](Authenticator& authenticator) { return authenticator.AuthenticatorCleanup(); },
        [this, &callback, authenticatorId](bool threw, ServiceEventVectorPtr events) {
            DLOG_INFO(kLog, "Authenticator Cleanup Completed");
            if (threw || !events) {
                if (!threw) {
                    DLOG_ERROR(kLog, "Authenticator " << authenticatorId << " answered no clean-up result");
                }
                events = unknownAuthenticatorEvents();
            }
            postCleanedUp(callback, events);
        },
        [this, &callback](ServiceEventVectorPtr events) { postCleanedUp(callback, std::move(events)); });
}

}  // namespace DraxelUnified
