/*
 * Moves certificate verification events onto the services dispatcher. A prompt goes from
 * promptUserForAction through a PromptTask to promptUserForActionImpl, which offers it to the
 * registered callbacks together with one response object. When no callback takes a prompt that
 * needs a decision, rejectOnUsersBehalf answers it through the background dispatcher. Rejected
 * certificates follow a separate path and become service events. The callback list is the shared
 * state: callbacksMutex_ is held to count, copy or edit it, but not while a callback handles a
 * prompt.
 */
#include "InvalidCertificateHandlerImpl.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "InvalidCertificateCallbackResponseImpl.h"
#include "ServiceEventImpl.h"
#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertCacheInterface.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "systemservice/InvalidCertificateHandlerNotifiersImpl.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/SystemServiceIdsEnum.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("invalid-certificate-handler");

using draxel::cert::CertStatus;

namespace {

std::string addressOf(const void* object) {
    std::ostringstream text;
    text << object;
    return text.str();
}

// The dispatcher half of a prompt. A prompt that needs a decision is answered
// even when this task never gets to run (handler gone, task dropped), since
// the verifying thread waits for exactly one answer.
class PromptTask : public draxel::Task {
public:
    // The info is held by value because the task runs after the verifying thread's call has
    // returned, when the caller's reference may no longer be valid.
    PromptTask(std::weak_ptr<InvalidCertificateHandlerImpl> handler, std::shared_ptr<UnifiedFactory> factory,
               draxel::cert::InvalidCertInfo info)
        : handler_(std::move(handler)), factory_(std::move(factory)), info_(std::move(info)) {}

    void execute() override {
        // The lock keeps the handler alive until the prompt has been handed out, even if its last
        // outside owner lets go meanwhile.
        if (auto handler = handler_.lock()) {
            handler->promptUserForActionImpl(info_);
            return;
        }
        DLOG_ERROR(kLog, "InvalidCertificateHandler gone before the prompt could be shown");
        rejectIfRequired();
    }

    // Also called directly by promptUserForAction when there is no services dispatcher, so both
    // cases end in the same rejection.
    void onDiscarded() override {
        DLOG_ERROR(kLog, "Prompt User For Action dropped by the dispatcher before it ran");
        rejectIfRequired();
    }

    std::string name() const override { return "InvalidCertificateHandlerImpl::promptUserForActionImpl"; }

private:
    void rejectIfRequired() {
        // Without a decision to take, nobody waits for an answer, so a lost prompt of that kind is
        // only logged.
        if (info_.userCanTakeDecision) {
            InvalidCertificateHandlerImpl::rejectOnUsersBehalf(factory_, info_.fingerprint);
        }
    }

    std::weak_ptr<InvalidCertificateHandlerImpl> handler_;
    // Held strongly and apart from the handler, because the rejection needs a factory precisely
    // when the handler is gone.
    std::shared_ptr<UnifiedFactory> factory_;
    draxel::cert::InvalidCertInfo info_;
};

}  // namespace

InvalidCertificateHandlerImpl::InvalidCertificateHandlerImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), className),
      callbacks_(std::make_shared<std::vector<std::shared_ptr<InvalidCertificateCallback>>>()) {}

// Translates by position: the statuses from INVALID_REVOKED to NO_TIME_VALID map to the reason
// whose number is one lower, so both enums must keep the same order over that range. UNKNOWN and
// NOT_YET_VALID lie outside the shift and are matched by name. For example, the set
// {INVALID_REVOKED, UNKNOWN} yields two reasons, the first being INVALID_REVOKED's number minus
// one. A set with no matching status yields an empty vector, not null.
std::shared_ptr<std::vector<InvalidCertReasonEnum::InvalidCertReason>> InvalidCertificateHandlerImpl::toReasons(
    const std::set<CertStatus::Status>& statuses) {
    auto reasons = std::make_shared<std::vector<InvalidCertReasonEnum::InvalidCertReason>>();
    for (auto status : statuses) {
        if (status >= CertStatus::INVALID_REVOKED && status <= CertStatus::NO_TIME_VALID) {
            reasons->push_back(static_cast<InvalidCertReasonEnum::InvalidCertReason>(status - 1));
        } else if (status == CertStatus::UNKNOWN) {
            reasons->push_back(InvalidCertReasonEnum::UNKNOWN);
        } else if (status == CertStatus::NOT_YET_VALID) {
            reasons->push_back(InvalidCertReasonEnum::NOT_YET_VALID);
        }
    }
    return reasons;
}

// Static, so that PromptTask can still call it once the handler has been destroyed; everything it
// needs comes in through the arguments.
void InvalidCertificateHandlerImpl::rejectOnUsersBehalf(const std::shared_ptr<UnifiedFactory>& factory,
                                                        const std::string& fingerprint) {
    auto response = std::make_shared<InvalidCertificateCallbackResponseImpl>(fingerprint, factory);
    response->commitToServicesDispatcher();
    auto background = factory ? factory->getBackgroundDispatcher() : nullptr;
    if (!background) {
        DLOG_ERROR(kLog, "No background dispatcher to reject the invalid certificate on the user's behalf");
        return;
    }
    // The verifying thread waits for this answer: when the pool drops the
    // task unrun, the same rejection is given at once on the dropping thread.
    auto reject = [response] { response->RejectInvalidCert(); };
    auto dropped = [reject] {
        DLOG_ERROR(kLog, "Rejection on the user's behalf dropped by the background dispatcher; rejecting now");
        // Nothing may escape from here, because this runs inside whatever thread is dropping the
        // task, which does not expect an exception from the rejection.
        try {
            reject();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Rejecting the invalid certificate failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Rejecting the invalid certificate failed with an unknown exception");
        }
    };
    background->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(reject, "rejectResponseLambda", dropped));
}

// Returns a copy so that callers can loop without the lock. The copied shared pointers also keep
// each callback alive until the loop is over.
std::vector<std::shared_ptr<InvalidCertificateCallback>> InvalidCertificateHandlerImpl::callbacksSnapshot() const {
    draxel::ScopedLock lock(callbacksMutex_);
    return *callbacks_;
}

std::size_t InvalidCertificateHandlerImpl::callbackCount() const {
    draxel::ScopedLock lock(callbacksMutex_);
    return callbacks_->size();
}

void InvalidCertificateHandlerImpl::promptUserForAction(const draxel::cert::InvalidCertInfo& info) {
    DLOG_DEBUG(kLog, "About to queue Prompt User For Action on Dispatcher Thread!!");
    // An early exit that saves queueing a prompt nobody could show. It is not a guarantee, because
    // callbacks can be unregistered before the task runs, so promptUserForActionImpl tests again.
    if (callbackCount() == 0) {
        DLOG_ERROR(kLog, "No InvalidCertificateCallback available to interact with the User");
        if (info.userCanTakeDecision) {
            rejectOnUsersBehalf(getFactory(), info.fingerprint);
        }
        return;
    }
    // Only a weak pointer to the handler travels with the task, so a queued prompt does not
    // prolong the handler's life.
    auto task = std::make_shared<PromptTask>(weak_from_this(), getFactory(), info);
    auto dispatcher = getFactory() ? getFactory()->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        task->onDiscarded();
        return;
    }
    dispatcher->enqueue(task, false);
}

void InvalidCertificateHandlerImpl::promptUserForActionImpl(const draxel::cert::InvalidCertInfo& info) {
    // Working on a snapshot lets a callback register or unregister callbacks from inside
    // OnInvalidCert without disturbing this loop. One that is removed during the loop is still
    // offered the current prompt.
    const auto callbacks = callbacksSnapshot();
    if (callbacks.empty()) {
        // The callbacks went away after the prompt was posted: answer as if
        // there had been none, or the verifying thread would wait for ever.
        DLOG_ERROR(kLog, "No InvalidCertificateCallback available to interact with the User");
        if (info.userCanTakeDecision) {
            rejectOnUsersBehalf(getFactory(), info.fingerprint);
        }
        return;
    }
    auto chain = std::make_shared<std::vector<std::string>>(info.chainPems);
    // All callbacks share this response, so whichever of them answers first settles the prompt and
    // later answers return false.
    auto response = std::make_shared<InvalidCertificateCallbackResponseImpl>(info.fingerprint, getFactory());
    // A callback that throws must neither keep the others from the prompt
    // nor leave the verifying thread waiting: when none took the prompt, it
    // is rejected on the user's behalf as if there had been no callback.
    bool delivered = false;
    for (const auto& callback : callbacks) {
        try {
            callback->OnInvalidCert(info.fingerprint, info.identifierToDisplay, info.commonName,
                                    info.referenceIdentifier, toReasons(info.statuses), info.leafPem, chain,
                                    info.userCanTakeDecision, info.decisionCanBePersisted, response);
            // Reached only if the callback returned normally. With two callbacks of which the
            // first throws, the second still sets this and no automatic rejection follows; if both
            // throw, it stays false and a prompt needing a decision is rejected once below.
            delivered = true;
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "InvalidCertificateCallback " << callback.get() << " threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "InvalidCertificateCallback " << callback.get() << " threw an unknown exception");
        }
    }
    if (!delivered && info.userCanTakeDecision) {
        rejectOnUsersBehalf(getFactory(), info.fingerprint);
    }
}

// The statuses and the certificate texts are left unnamed because the event does not use them.
void InvalidCertificateHandlerImpl::OnRejectedInvalidCert(std::string fingerprint, std::string commonName,
                                                          std::string identifierToDisplay, std::set<CertStatus::Status>,
                                                          std::string, std::vector<std::string>) {
    DLOG_DEBUG(kLog, "About to queue a ServiceEvent reporting \"invalid certificate rejected\" to Dispatcher Thread");
    auto factory = getFactory();
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_ERROR(kLog, "No services dispatcher: the rejected certificate is not recorded");
        return;
    }
    auto event = std::make_shared<ServiceEventImpl>(
        factory, SystemServiceEventCodesEnum::InvalidCertRejected, SystemServiceIdsEnum::SystemService,
        static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(4), true, true);
    // The arguments are positional and in a different order from this method's parameters: common
    // name, display identifier, then fingerprint. The event's description text depends on that
    // order.
    event->setDescriptionArguments({commonName, identifierToDisplay, fingerprint});
    std::weak_ptr<UnifiedFactory> weakFactory = factory;
    dispatcher->enqueue(
        [weakFactory, event] {
            // The service and its event manager are looked up when the task runs, not when it is
            // queued. If the factory, the service or the manager is gone by then, the event is
            // dropped with a warning.
            auto owner = weakFactory.lock();
            auto service =
                owner ? std::dynamic_pointer_cast<SystemServiceImpl>(owner->getService<SystemService>()) : nullptr;
            auto manager = service ? service->getEventManager() : nullptr;
            if (!manager) {
                DLOG_WARNING(kLog, "No service event manager: the rejected certificate is not recorded");
                return;
            }
            manager->addEvent(event);
        },
        "&ServiceEventManager::addEvent " + addressOf(event.get()), false);
    DLOG_DEBUG(kLog, "ServiceEvent enqueued correctly");
}

void InvalidCertificateHandlerImpl::RegisterInvalidCertificateCallback(
    std::shared_ptr<InvalidCertificateCallback> callback) {
    // Tested before the access check, so a null pointer raises invalid_argument whichever thread
    // calls.
    if (!callback) {
        DLOG_ERROR(kLog,
                   "RegisterCertValidationFailedCallback: Received a null pointer as InvalidCertificateCallback "
                   "argument");
        throw std::invalid_argument("Unable to register InvalidCertificateCallback. Received a null pointer argument");
    }
    EnsureUpdateAccess(true);
    draxel::ScopedLock lock(callbacksMutex_);
    // Compares pointers, not contents: registering the same object twice keeps one entry, so it
    // sees each prompt once and a single unregister removes it.
    if (std::find(callbacks_->begin(), callbacks_->end(), callback) != callbacks_->end()) {
        DLOG_WARNING(kLog, "RegisterCertValidationFailedCallback: call " << callback.get() << " is already registered");
        return;
    }
    callbacks_->push_back(callback);
    DLOG_DEBUG(kLog, "RegisterCertValidationFailedCallback completed: " << callback.get());
}

// A null or unknown callback is quietly ignored. Removal drops the list's shared ownership, which
// until then keeps a registered callback alive.
void InvalidCertificateHandlerImpl::UnRegisterInvalidCertificateCallback(
    std::shared_ptr<InvalidCertificateCallback> callback) {
    EnsureUpdateAccess(true);
    draxel::ScopedLock lock(callbacksMutex_);
    auto found = std::find(callbacks_->begin(), callbacks_->end(), callback);
    if (found == callbacks_->end()) {
        return;
    }
    callbacks_->erase(found);
    DLOG_DEBUG(kLog, "UnRegisterCertValidationFailedCallback: " << callback.get());
}

// Touches neither the callback list nor prompts already queued, and so takes no lock here.
void InvalidCertificateHandlerImpl::ClearInvalidCertificateCache() {
    draxel::cert::CertCacheInterface::clearInvalidCertificateCache();
}

void InvalidCertificateHandlerImpl::addObserver(std::weak_ptr<InvalidCertificateHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void InvalidCertificateHandlerImpl::removeObserver(std::weak_ptr<InvalidCertificateHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<InvalidCertificateHandlerNotifiers>
InvalidCertificateHandlerImpl::getInvalidCertificateHandlerNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<InvalidCertificateHandlerNotifiers>(notifiers());
}

}  // namespace DraxelUnified
