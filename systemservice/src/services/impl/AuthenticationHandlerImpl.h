#pragma once
// Runs sign-in authenticators on the background dispatcher, one call at a
// time, and reports each result to its callback on the services dispatcher.

#include <functional>
#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/AuthenticationHandler.h"

namespace DraxelUnified {

class UnifiedFactory;

class AuthenticationHandlerImpl : public UnifiedBusinessObjectImpl,
                                  public virtual AuthenticationHandler,
                                  public std::enable_shared_from_this<AuthenticationHandlerImpl> {
public:
    static const std::string className;

    // Dispatcher thread.
    explicit AuthenticationHandlerImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<AuthenticationHandlerObserver> observer) override;
    void removeObserver(std::weak_ptr<AuthenticationHandlerObserver> observer) override;
    std::shared_ptr<AuthenticationHandlerNotifiers> getAuthenticationHandlerNotifiers() override;

    std::string getAuthenticatorDisplayName(unsigned authenticatorId) override;
    // Any thread; return at once, the work runs on the background dispatcher.
    void Authenticate(unsigned authenticatorId, std::shared_ptr<AuthenticationHandlerCallback> callback) override;
    void AuthenticatorCleanup(unsigned authenticatorId,
                              std::shared_ptr<AuthenticationHandlerCallback> callback) override;

    // The background halves, run by the posted tasks.
    void AuthenticateImpl(unsigned authenticatorId, std::shared_ptr<AuthenticationHandlerCallback> callback);
    void AuthenticatorCleanupImpl(unsigned authenticatorId, std::shared_ptr<AuthenticationHandlerCallback> callback);

private:
    // One event: code 4, service 1000, severity 3, connection failure, detached.
    ServiceEventVectorPtr unknownAuthenticatorEvents();
    void postFailure(const std::shared_ptr<AuthenticationHandlerCallback>& callback, ServiceEventVectorPtr events);
    void postCleanedUp(const std::shared_ptr<AuthenticationHandlerCallback>& callback, ServiceEventVectorPtr events);
    using PostMethod = void (AuthenticationHandlerImpl::*)(const std::shared_ptr<AuthenticationHandlerCallback>&,
                                                           ServiceEventVectorPtr);
    // The discard function of a posted request: when the pool drops its task
    // unrun, reports it through `post` as a call that never reached the
    // authenticator (see reportNotRun). `request` names it in the log.
    std::function<void()> reportWhenDropped(const char* request, const char* notReportedPrefix,
                                            unsigned authenticatorId,
                                            std::shared_ptr<AuthenticationHandlerCallback> callback, PostMethod post);

    // What one guarded call path writes in its logs and names its timer.
    struct GuardedCallTexts {
        const char* timerName;
        const char* startText;
        const char* threwWhat;          // between the id and the exception text
        const char* threwUnknown;       // after the id, for an unknown exception
        const char* failedPrefix;       // before the id, when the path itself fails
        const char* notReportedPrefix;  // before the id, when even the last report fails
    };
    // Looks the authenticator up, calls it under the call lock, and makes
    // sure the callback hears exactly once: answer(threw, events) after a
    // call, report(events) when the authenticator is unknown or the path fails.
    template <typename Call, typename Answer, typename Report>
    void guardedAuthenticatorCall(const GuardedCallTexts& texts, unsigned authenticatorId, Call call, Answer answer,
                                  Report report);
    // Reports a call that never reached the authenticator (its path failed,
    // or its task was dropped unrun): report(events) with the
    // unknown-authenticator event, or an empty list when that cannot be built.
    template <typename Report>
    void reportNotRun(const char* notReportedPrefix, unsigned authenticatorId, Report report) noexcept;

    draxel::Mutex callMutex_;  // recursive: held across the injected authenticator's call
};

}  // namespace DraxelUnified
