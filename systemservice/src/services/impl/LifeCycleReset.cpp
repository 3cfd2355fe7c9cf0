// Reset of the user's data: the refusal outside signed-out, stopping the
// start-up handler, the providers by priority on a background-dispatcher
// thread, the restart (two doStartImpl runs), the reset-on-start flag and
// the switch to a first sign-in after a change of authentication method.

#include <memory>

#include "LifeCycleImplImpl.h"
#include "ServiceEventImpl.h"
#include "StartupHandlerImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "zarvikcoreutils/ScopedTimer.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");

constexpr std::uint32_t kConfigChangeSignout = 99;
}  // namespace

// Only records the wish and its log line; nothing is reset by this call.
void LifeCycleImpl::Impl::setResetOnStartPending(bool pending) {
    DLOG_DEBUG(kLog, "Setting reset to " << (pending ? "true" : "false"));
    resetOnStartPending_ = pending;
}

// A refused call is only logged: the callback passed in is neither stored nor called here, so the
// caller gets no outcome through it.
void LifeCycleImpl::Impl::ResetData(std::shared_ptr<LifeCycleCallback> callback) {
    EnsureUpdateAccess();
    // Refused before anything changes: the flag and a stored callback (which
    // still owes an outcome) stay as they are.
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDOUT) {
        DLOG_ERROR(kLog,
                   "Error: The current lifecycle state is not able to have reset called on it as it is not in "
                   "a Signed Out State");
        return;
    }
    if (lifeCycleCallback_) {
        DLOG_ERROR(kLog, "Error: The current lifecycle state is not ready to start");
        return;
    }
    // The reset asked for now takes the place of one left pending for the next start, so the flag
    // is cleared before the work begins.
    setResetOnStartPending(false);
    // Stored before the reset starts because the work carries on after this call has returned, by
    // way of other threads.
    lifeCycleCallback_ = std::move(callback);
    resetDataImpl();
}

// Tests the state again, so the signed-out rule also holds for a caller that does not come through
// ResetData. Unlike there, a stored callback is no obstacle, since ResetData has just stored one.
void LifeCycleImpl::Impl::resetDataImpl() {
    EnsureUpdateAccess();
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDOUT) {
        DLOG_ERROR(kLog,
                   "Error: The current lifecycle state is not able to have reset called on it as it is not in "
                   "a Signed Out State");
        return;
    }
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("LifeCycle.Reset");
    // Measures this call alone; the providers and the restart run later, outside its scope.
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.Reset");
    DLOG_INFO(kLog, "Resetting....");
    // Leaving SIGNEDOUT before any work is handed out makes a second ResetData fail its state
    // check while this one is still under way.
    updateState(LifeCycleStateEnum::RESETTING);
    if (startupHandler_->getCurrentState() == StartupStateEnum::STARTED) {
        DLOG_INFO(kLog, "Startuphandler started so stopping it ...");
        DLOG_INFO(kLog,
                  "All featuresets must be stopped or undefined behaviour may occur, if featuresets don't stop "
                  "its probably due to client code independently starting featuresets and not stopping them "
                  "prior to reset.");
        // Stop receives this object, and the return keeps the providers from being queued while
        // the start-up handler may still be stopping. Only a handler that is not STARTED goes
        // straight on to postResetAndRestart.
        startupHandler_->Stop(shared_from_this());
        return;
    }
    postResetAndRestart();
}

// Moves the provider work off the calling thread. The task holds a shared pointer to this object,
// which keeps it alive until the task has run.
void LifeCycleImpl::Impl::postResetAndRestart() {
    factory_->getBackgroundDispatcher()->enqueue([self = shared_from_this()] { self->fireResetAndRestart(); },
                                                 "fireResetAndRestart");
}

// Runs on the background dispatcher. The start is queued only after invokeAll has returned, and it
// goes back to the services dispatcher instead of being called from this thread.
void LifeCycleImpl::Impl::fireResetAndRestart() {
    DLOG_DEBUG(kLog, "Firing reset providers");
    resetProviders_.invokeAll();
    DLOG_DEBUG(kLog, "Reset complete about to start the lifecycle");
    factory_->getServicesDispatcher()->enqueue([self = shared_from_this()] { self->doStartImpl(); }, "doStartImpl");
}

// Prepares the switch without resetting data or changing the life-cycle state here: it sets the
// pending mark, turns fast login off and raises a sign-out event. The mark and the fast-login
// setting come first, so they are in place when the event is added.
void LifeCycleImpl::Impl::ResetToDay0Login() {
    EnsureUpdateAccess();
    DLOG_DEBUG(kLog, "reset the login flow to day 0 login for authentication switch.");
    authSwitchPending_ = true;
    credentialsProvider_->setFastLoginEnabled(false);
    auto event = std::make_shared<ServiceEventImpl>(factory_, kConfigChangeSignout, 1000,
                                                    ServiceEventSeverityEnum::ServiceEventSeverity(4),
                                                    ActionTypeEnum::ActionType(1), true, true);
    // Without an event manager the mark and the fast-login setting still apply, but no event is
    // raised.
    if (serviceEventManager_) {
        serviceEventManager_->addEvent(event);
        // A sign-out event held back by an earlier suppression is raised now.
        serviceEventManager_->unsuppressSignOutEvent();
    }
}

// --- the life-cycle object's operations -------------------------------------------------

void LifeCycleImpl::ResetData(std::shared_ptr<LifeCycleCallback> callback) { impl_->ResetData(std::move(callback)); }
// Registration goes directly to the provider list, without the update-access check that ResetData
// makes. A provider has to be on the list before fireResetAndRestart invokes it.
void LifeCycleImpl::RegisterPriorityResetCallback(unsigned int priority,
                                                  std::shared_ptr<ProviderResetDataCallback> provider) {
    impl_->resetProviders().registerProvider(priority, provider);
}
void LifeCycleImpl::UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) {
    impl_->resetProviders().unregisterProvider(provider);
}
std::size_t LifeCycleImpl::resetCallbackCount() const { return impl_->resetProviders().size(); }
ResetProviderList::Entries LifeCycleImpl::getResetProviders() const { return impl_->resetProviders().entries(); }
// The entries are taken by value and moved on, so a caller can give its list away without a
// further copy being made here.
void LifeCycleImpl::setResetProviders(ResetProviderList::Entries entries) {
    impl_->resetProviders().setEntries(std::move(entries));
}
bool LifeCycleImpl::getResetOnStartPending() const { return impl_->getResetOnStartPending(); }
void LifeCycleImpl::setResetOnStartPending(bool pending) { impl_->setResetOnStartPending(pending); }
void LifeCycleImpl::ResetToDay0Login() { impl_->ResetToDay0Login(); }

}  // namespace DraxelUnified
