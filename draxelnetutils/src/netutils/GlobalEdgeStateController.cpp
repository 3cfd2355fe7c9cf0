/*
 * Builds, updates, stops and tears down the process's edge objects (detection, transition
 * detection, state and infrastructure events) and hands the shared state to callers. init() builds
 * them on the first call and updates them on later ones. reset() stops them but keeps them, so the
 * next init() takes the update path, while tearDown() lets them go, so the next init() builds
 * anew. mutex_ guards the pointers, the thread handle and initialized_. A caller of
 * getGlobalEdgeState() that comes before init() waits for a limited time and then gets an
 * exception.
 */
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeDetectionControllerImpl.h"
#include "draxelnetutils/edge/EdgeInfrastructureEventControllerImpl.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionControllerImpl.h"
#include "draxelnetutils/edge/GlobalEdgeStateAccess.h"
#include "draxelnetutils/edge/GlobalEdgeStateImpl.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelnetutils/netutils/adapters/Nat64PrefixChangeAdapter.h"

namespace draxel {
namespace netutils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

namespace {

// Joins the current controller's transition thread when the process exits
// normally, so that it does not run on while static objects go; the
// controller itself stays with its context.
struct TransitionThreadJoinAtExit {
    ~TransitionThreadJoinAtExit() {
        GlobalEdgeStateController::waitForEnqueueProperEdgeTransitionEventThreadFinished();
    }
};
// At namespace scope, so the destructor runs during static destruction, after main() returns or
// exit() is called, but not after abort() or _exit().
const TransitionThreadJoinAtExit joinAtExit;

}  // namespace

std::shared_ptr<GlobalEdgeStateController> GlobalEdgeStateController::instance() {
    // The controller belongs to the process context that is current at the time of the call, so
    // callers ask for it anew rather than keeping it in a static.
    return draxel::ProcessContext::current()->part<GlobalEdgeStateController>(
        draxel::contextkeys::kGlobalEdgeStateController,
        [] { return std::shared_ptr<GlobalEdgeStateController>(new GlobalEdgeStateController()); });
}

GlobalEdgeStateController::GlobalEdgeStateController() = default;

// Being noexcept, this must let nothing out of tearDown(): an escaping exception would end the
// process.
void GlobalEdgeStateController::stop() noexcept {
    try {
        tearDown();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Stopping the edge objects failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Stopping the edge objects failed");
    }
}

GlobalEdgeStateController::~GlobalEdgeStateController() {
    // A std::thread destroyed while still joinable calls std::terminate, so the member has to be
    // emptied before it goes.
    std::thread thread;
    {
        draxel::ScopedLock lock(mutex_);
        thread = takeTransitionThread();
    }
    join(std::move(thread));
}

// Call with mutex_ held. Moving the handle out gives exactly one caller the duty to join; a later
// caller gets an empty thread, for which join() does nothing.
std::thread GlobalEdgeStateController::takeTransitionThread() {
    std::thread taken = std::move(enqueueProperEdgeTransitionEventThread_);
    enqueueProperEdgeTransitionEventThread_ = std::thread();
    return taken;
}

void GlobalEdgeStateController::join(std::thread thread) {
    // A thread that joins itself gets a deadlock error from the library, so that case is split
    // off. An empty thread fails both tests and falls through.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    } else if (thread.joinable()) {
        thread.detach();  // asked from the transition thread itself
    }
}

void GlobalEdgeStateController::installAccess() {
    edge::GlobalEdgeStateAccess::install(&GlobalEdgeStateController::isInitialized,
                                         &GlobalEdgeStateController::getGlobalEdgeState);
}

void GlobalEdgeStateController::init(const std::string& internalDomain, const std::string& externalDomain) {
    installAccess();
    const auto controller = instance();
    GlobalEdgeStateController& self = *controller;
    // A first build senses afresh anyway: the request is used up either way.
    const bool freshLook = self.freshLookRequested_.exchange(false);
    std::shared_ptr<edge::EdgeDetectionControllerImpl> detection;
    std::shared_ptr<edge::GlobalEdgeStateImpl> state;
    {
        draxel::ScopedLock lock(self.mutex_);
        // Set before the build and while mutex_ is held: a waiter in getGlobalEdgeState() wakes
        // early, then blocks on the mutex until the objects are complete.
        self.initializationEvent_.set();
        if (self.initialized_ && self.globalEdgeStateImpl_) {
            DLOG_DEBUG(kLog, "GlobalEdgeStateController already initialized, updating");
            self.updateGlobalEdgeState(internalDomain, externalDomain);
            if (freshLook) {
                // senseAgain() is called through the concrete type, hence the cast. If it fails,
                // detection stays null and the fresh look is skipped below.
                detection = std::dynamic_pointer_cast<edge::EdgeDetectionControllerImpl>(self.edgeDetectionController_);
                state = self.globalEdgeStateImpl_;
            }
        } else {
            DLOG_DEBUG(kLog, "GlobalEdgeStateController not previously initialized, initializing");
            self.initGlobalEdgeState(internalDomain, externalDomain);
        }
    }
    // Both are set only on the update path with a fresh look requested; a first build or a plain
    // update ends here.
    if (!detection || !state) return;
    // Outside the mutex: the state's observers, told of a change here, ask
    // this controller again from other threads.
    DLOG_INFO(kLog, "A sign-in the user started: sensing the network afresh");
    detection->senseAgain("SignInStarted");
    // The state takes the new reading now rather than when the detector's
    // notice arrives, so the caller's next question gets it.
    state->onVisibilityChange();
}

void GlobalEdgeStateController::requestFreshLook() { instance()->freshLookRequested_.store(true); }

// Runs with mutex_ held by init(). The order follows the dependencies: detection first, then the
// transition detector it is given, then the state built on detection, and last the event
// controller built on the state.
void GlobalEdgeStateController::initGlobalEdgeState(const std::string& internalDomain,
                                                    const std::string& externalDomain) {
    DLOG_DEBUG(kLog, "Initializing GlobalEdgeStateController. Domains: Internal- " << internalDomain << ", External- "
                                                                                   << externalDomain);
    auto detection = edge::EdgeDetectionControllerImpl::build(internalDomain, externalDomain);
    edgeDetectionController_ = detection;

    auto transition = edge::EdgeTransitionDetectionControllerImpl::build();
    // The machines' quiet periods, deadlines and timers run on the process's
    // time source (real time unless a test or host drives it).
    transition->setTimeSourceForTestOnly(draxel::processTimeSource());
    // Started only once its time source is set, so no timing begins on another clock.
    transition->start();
    detection->setNetworkTransitionDetectionController(transition);

    // A build after resetForTesting() finds the previous thread joined.
    join(takeTransitionThread());
    // The thread owns its own reference, so the detector stays alive while the thread runs even if
    // tearDown() has dropped the member.
    std::shared_ptr<edge::EdgeDetectionController> forThread = detection;
    // Assigning to a std::thread that is still joinable calls std::terminate, which is why the old
    // handle was taken and joined first.
    enqueueProperEdgeTransitionEventThread_ =
        std::thread([forThread]() { forThread->enqueueProperEdgeTransitionEvent(); });

    auto request = NetUtilsFactory().createEdgeConfigRequest();
    auto state = edge::GlobalEdgeStateImpl::build(request, detection, externalDomain);
    // Both members point to the same object: the concrete type serves this controller's own calls,
    // the interface is what callers receive.
    globalEdgeStateImpl_ = state;
    globalEdgeState_ = state;
    state->registerForiOSBackgroundEvent();

    auto infrastructure = std::make_shared<edge::EdgeInfrastructureEventControllerImpl>(globalEdgeState_);
    edgeInfrastructureEventController_ = infrastructure;
    edge::EdgeInfrastructureEventController::setInstance(infrastructure);
    infrastructure->start();

    detection->registerNetworkSensingObserver(adapters::Nat64PrefixChangeAdapter::buildNat64PrefixChangeAdapter());

    // Set last, so if a step above throws, it stays false and the next init() builds from the
    // start.
    initialized_ = true;
    DLOG_DEBUG(kLog, "GlobalEdgeStateController initialized.");
}

// Runs with mutex_ held by init(), on objects that already exist: it changes their domains in
// place, so callers holding the shared state keep a valid pointer.
void GlobalEdgeStateController::updateGlobalEdgeState(const std::string& internalDomain,
                                                      const std::string& externalDomain) {
    DLOG_DEBUG(kLog, "Updating GlobalEdgeStateController. Domains: Internal- " << internalDomain << ", External- "
                                                                               << externalDomain);
    if (edgeInfrastructureEventController_) {
        // Stopped by a reset: a new sign-in starts it again, with a fresh
        // refetch throttle and failover history.
        if (!edgeInfrastructureEventController_->isProcessingEvents()) edgeInfrastructureEventController_->start();
        edgeInfrastructureEventController_->activate();
    }
    if (edgeDetectionController_) {
        edgeDetectionController_->setDomains(internalDomain, externalDomain);
    }
    // Needs no null check: init() comes here only with initialized_ true and the concrete state
    // pointer set, and both state pointers are set and cleared together under mutex_.
    globalEdgeState_->setEdgeDomain(externalDomain);
}

// Stays true after reset(), which keeps the objects, and turns false only through tearDown().
bool GlobalEdgeStateController::isInitialized() {
    const auto self = instance();
    draxel::ScopedLock lock(self->mutex_);
    return self->initialized_;
}

// Tries at once, then waits once and tries again. The wait is made without mutex_, since init()
// needs that mutex to make progress.
std::shared_ptr<edge::GlobalEdgeState> GlobalEdgeStateController::getGlobalEdgeState() {
    const auto self = instance();
    {
        draxel::ScopedLock lock(self->mutex_);
        if (self->initialized_ && self->globalEdgeState_) {
            return self->globalEdgeState_;
        }
    }
    // An init() that has begun signals at once; the lock below then waits
    // until it has finished.
    self->initializationEvent_.timedWait(1000);
    {
        draxel::ScopedLock lock(self->mutex_);
        if (self->initialized_ && self->globalEdgeState_) {
            return self->globalEdgeState_;
        }
    }
    DLOG_ERROR(kLog, "GlobalEdgeStateController not initialized");
    // Flushed before the throw so that the error is written out even if nobody catches the
    // exception and the process ends.
    draxellogger::flush();
    throw std::logic_error(
        "Unable to access GlobalEdgeState instance. GlobalEdgeStateController not initialized. "
        "Call init method before");
}

// Leaves initialized_ and the pointers as they are, so getGlobalEdgeState() goes on returning the
// stopped state until the next init() updates it. Does nothing if there was no build.
void GlobalEdgeStateController::reset() {
    const auto controller = instance();
    GlobalEdgeStateController& self = *controller;
    std::thread thread;
    std::shared_ptr<edge::EdgeInfrastructureEventControllerImpl> infrastructure;
    {
        draxel::ScopedLock lock(self.mutex_);
        if (!self.initialized_ || !self.globalEdgeStateImpl_) {
            return;
        }
        DLOG_DEBUG(kLog, "Resetting GlobalEdgeStateController");
        if (self.edgeDetectionController_) {
            if (auto transition = self.edgeDetectionController_->getNetworkTransitionDetectionController()) {
                transition->reset();
            }
            self.edgeDetectionController_->stop();
        }
        self.globalEdgeStateImpl_->stop();
        if (self.edgeInfrastructureEventController_) {
            self.edgeInfrastructureEventController_->hold();
            // A second reference keeps the event controller alive for the stop() after the lock is
            // released, even if another thread tears down in between.
            infrastructure = self.edgeInfrastructureEventController_;
        }
        thread = self.takeTransitionThread();
    }
    // Stopped (its thread joined) outside the lock: an event being handled
    // may still ask this controller for the state.
    if (infrastructure) infrastructure->stop();
    join(std::move(thread));
}

void GlobalEdgeStateController::resetForTesting() { instance()->tearDown(); }

void GlobalEdgeStateController::tearDown() {
    GlobalEdgeStateController& self = *this;
    std::thread thread;
    // Declared ahead of the locked block so that they outlive the lock; moving the members into
    // them empties the controller without running destructors under mutex_.
    std::shared_ptr<edge::GlobalEdgeState> releasedState;
    std::shared_ptr<edge::EdgeDetectionController> releasedDetection;
    std::shared_ptr<edge::EdgeInfrastructureEventControllerImpl> releasedInfrastructure;
    {
        draxel::ScopedLock lock(self.mutex_);
        if (!self.initialized_) {
            return;
        }
        DLOG_DEBUG(kLog, "Resetting GlobalEdgeStateController");
        // Cleared first, so if a later step throws, the half-dismantled objects are no longer
        // handed out; the destructor still joins the thread.
        self.initialized_ = false;
        if (self.globalEdgeState_) {
            self.globalEdgeState_->removeEdgeConfig();
        }
        if (self.edgeInfrastructureEventController_) {
            self.edgeInfrastructureEventController_->stop();
            edge::EdgeInfrastructureEventController::setInstance(nullptr);
        }
        releasedInfrastructure = std::move(self.edgeInfrastructureEventController_);
        if (self.edgeDetectionController_) {
            if (auto transition = self.edgeDetectionController_->getNetworkTransitionDetectionController()) {
                transition->stop();
            }
            if (self.globalEdgeState_) {
                // Must come before the two moves below, which empty the pointers it uses.
                self.edgeDetectionController_->unregisterVisibilityChangeObserver(self.globalEdgeState_);
            }
        }
        releasedDetection = std::move(self.edgeDetectionController_);
        releasedState = std::move(self.globalEdgeState_);
        self.globalEdgeStateImpl_.reset();
        thread = self.takeTransitionThread();
    }
    join(std::move(thread));
    // The released objects go here, outside the controller's mutex.
}

// Answers true when there is no detector to ask, so a caller treats an unknown address as a
// changed one. The pointer is copied under mutex_ and used after it is released.
bool GlobalEdgeStateController::isIpAddressChanged() {
    std::shared_ptr<edge::EdgeDetectionController> detection;
    {
        const auto self = instance();
        draxel::ScopedLock lock(self->mutex_);
        detection = self->edgeDetectionController_;
    }
    if (!detection) {
        return true;
    }
    auto transition = detection->getNetworkTransitionDetectionController();
    return transition ? transition->isIpAddressChanged() : true;
}

// Only the caller that gets the handle waits. A second caller finds it empty and returns at once,
// even if the thread is still running.
void GlobalEdgeStateController::waitForEnqueueProperEdgeTransitionEventThreadFinished() {
    const auto self = instance();
    std::thread thread;
    {
        draxel::ScopedLock lock(self->mutex_);
        thread = self->takeTransitionThread();
    }
    join(std::move(thread));
}

}  // namespace netutils
}  // namespace draxel
