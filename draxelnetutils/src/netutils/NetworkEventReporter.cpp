/*
 * Carries network hints and edge failures from the calling thread to registered callbacks and to
 * the edge controllers. A reporter wraps each report in a NetworkEventTask and queues it on a
 * processing pool held by the process context. When the task runs, it first tells the observer,
 * which queues one notification task per callback on a second pool, and then passes a matching
 * event to the transition detection or edge infrastructure controller if the edge state exists.
 * The pools and the observer belong to the process context, so reporter instances share them.
 */
#include "draxelnetutils/netutils/NetworkEventReporter.h"

#include <stdexcept>

#include "dnsutils/DnsUtils.h"
#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/EdgeInfrastructureEventController.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionController.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

namespace draxel {
namespace netutils {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

constexpr unsigned kIdleSeconds = 60;

// The processing pool of the process context, replaced only by the test
// hooks; the context's shut-down stops and joins the pool in place.
struct ProcessingPool : ContextPart {
    // Guards the pointer only, not the pool's work. Code copies or swaps the pointer under the
    // lock and uses the pool after releasing it.
    Mutex mutex;
    // One thread at most, so the tasks of this pool do not run side by side.
    std::shared_ptr<ThreadPool> pool GUARDED_BY(mutex) = std::make_shared<ThreadPool>(1, 1, "NetEventReport",
                                                                                      kIdleSeconds);
    void stop() noexcept override {
        std::shared_ptr<ThreadPool> current;
        {
            ScopedLock lock(mutex);
            current = pool;
        }
        // Joining happens outside the lock. A task still running may post another event, which
        // needs the mutex in eventProcessingThreadPool(), and joining with the mutex held would
        // then deadlock.
        current->shutdownAndJoin();
    }
};

std::shared_ptr<ProcessingPool> processingPool() {
    return ProcessContext::current()->part<ProcessingPool>(draxel::contextkeys::kNetworkEventReporterProcessing);
}

std::shared_ptr<ThreadPool> notificationPool() {
    // Kept apart from the processing pool so that a slow callback delays other callbacks but not
    // the handling of further network events.
    return contextPool(draxel::contextkeys::kNetworkEventNotificationPool, 1, 1, kIdleSeconds);
}

// Gives the name that callbacks receive for a hint type. The default branch serves
// HINT_HOST_OS_IP_INTERFACE_CHANGED, the one hint without its own case, because execute() lets
// only types in the hint range get here. A new hint type inside that range needs its own case, or
// it will be announced as an interface change.
const char* hintEventName(std::int32_t type) {
    switch (type) {
        case NetworkEventTask::HINT_NETWORK_INTERFACE_MIGHT_HAVE_DROPPED:
            return "hintNetworkInterfaceMightHaveDropped";
        case NetworkEventTask::HINT_NETWORK_STACK_NOT_READY:
            return "hintNetworkStackNotReady";
        case NetworkEventTask::HINT_NETWORK_IS_IN_USE:
            return "hintNetworkIsInUse";
        default:
            return "hintHostOsIpInterfaceChanged";
    }
}

// The global edge state when it is built; null otherwise (never throws).
std::shared_ptr<edge::GlobalEdgeState> builtGlobalEdgeState() {
    // The check avoids an exception in the ordinary case where the edge was never set up. The
    // catch is still needed because the state can go away after the check.
    if (!GlobalEdgeStateController::isInitialized()) return nullptr;
    try {
        return GlobalEdgeStateController::getGlobalEdgeState();
    } catch (const std::logic_error&) {
        return nullptr;  // reset between the two calls
    }
}

}  // namespace

// ---- observer ---------------------------------------------------------------

std::shared_ptr<NetworkEventReporterObserver> NetworkEventReporterObserver::getInstance() {
    // The context stores parts derived from ContextPart, so this small holder lets the observer
    // live there without being such a part itself.
    struct Held : ContextPart {
        const std::shared_ptr<NetworkEventReporterObserver> observer = std::make_shared<NetworkEventReporterObserver>();
    };
    return ProcessContext::current()->part<Held>(draxel::contextkeys::kNetworkEventReporterObserver)->observer;
}

void NetworkEventReporterObserver::registerForNetworkEvents(const std::shared_ptr<NetworkEventCallback>& callback) {
    callbacks_.append(callback);
}

void NetworkEventReporterObserver::onNetworkEvent(const std::string& eventName) {
    // Queued from a snapshot, in registration order; the tasks keep the
    // callbacks alive until they have run.
    const auto pool = notificationPool();
    // Each callback is moved out of the snapshot, which leaves the registered list as it was. A
    // callback registered during this loop first hears about the next event.
    for (auto& callback : callbacks_.snapshot()) {
        pool->enqueue(std::make_shared<NetworkEventNotificationTask>(std::move(callback), eventName), false, false);
    }
}

void NetworkEventReporterObserver::resetForTesting() { callbacks_.clear(); }

NetworkEventNotificationTask::NetworkEventNotificationTask(std::shared_ptr<NetworkEventCallback> callback,
                                                           std::string eventName)
    : callback_(std::move(callback)), eventName_(std::move(eventName)) {}

// Runs one callback on the notification pool. Whatever the callback throws is logged and swallowed
// here, so it reaches neither the pool's thread nor the tasks of other callbacks. A null callback
// is skipped.
void NetworkEventNotificationTask::execute() {
    DLOG_DEBUG(kLog, "Executing a NetworkEventNotificationTask for event: " << eventName_);
    try {
        if (callback_) callback_->onNetworkEvent(eventName_);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Network event callback failed for " << eventName_ << ": " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Network event callback failed for " << eventName_);
    }
}

// ---- reporter task ----------------------------------------------------------

NetworkEventTask::NetworkEventTask(std::int32_t type, std::string label,
                                   std::shared_ptr<NetworkEventReporterObserver> observer)
    : type_(type), label_(std::move(label)), observer_(std::move(observer)) {}

// Stores the server that handleEdgeInfrastructureEvent() later hands to the controller. It has to
// be called before the task is posted, because the worker thread reads server_ without a lock. For
// any other task type the call is logged and server_ stays unchanged.
void NetworkEventTask::setServerForEdgeEvent(const std::string& server) {
    if (type_ != EDGE_INFRASTRUCTURE_EVENT) {
        DLOG_WARNING(kLog, "Got a call to setServerForEdgeEvent for a non EDGE_INFRASTRUCTURE_EVENT");
        return;
    }
    server_ = server;
}

// Picks the handler from the task type and keeps exceptions from leaving the pool's thread, so a
// failing event is logged and the next one still runs.
void NetworkEventTask::execute() {
    DLOG_DEBUG(kLog, "Executing a NetworkEventTask for label: " << label_);
    try {
        // A range test, so it relies on the hint enumerators being numbered without a gap, with
        // the dropped-interface hint first and the interface-changed hint last.
        if (type_ >= HINT_NETWORK_INTERFACE_MIGHT_HAVE_DROPPED && type_ <= HINT_HOST_OS_IP_INTERFACE_CHANGED) {
            handleHint();
        } else if (type_ == EDGE_INFRASTRUCTURE_EVENT) {
            handleEdgeInfrastructureEvent();
        } else {
            DLOG_WARNING(kLog, "Unrecognized NetworkEventTask::Type :'" << type_ << "'");
        }
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "NetworkEventTask for label " << label_ << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "NetworkEventTask for label " << label_ << " failed");
    }
}

// Announces the hint to the callbacks, then turns it into an event for the transition detection
// controller. Any missing link on the way to that controller (state, detection controller,
// transition controller) ends the work with a log line instead of an error.
void NetworkEventTask::handleHint() const {
    DLOG_INFO(kLog, "Event Label:" << label_);
    // Comes before the edge checks so that callbacks are told even when no edge is in use.
    if (observer_) observer_->onNetworkEvent(hintEventName(type_));
    const auto state = builtGlobalEdgeState();
    if (!state) {
        DLOG_DEBUG(kLog, "Event ignored. Edge not initialized.");
        return;
    }
    const auto detection = state->getEdgeDetectionController();
    const auto transition = detection ? detection->getNetworkTransitionDetectionController() : nullptr;
    if (!transition) {
        DLOG_WARNING(kLog, "Event ignored. No transition detection controller.");
        return;
    }
    switch (type_) {
        case HINT_NETWORK_INTERFACE_MIGHT_HAVE_DROPPED:
            // The unique_ptr takes ownership of the event created by the controller and hands it
            // on to the queue.
            transition->enqueue(std::unique_ptr<const edge::EdgeTransitionDetectionController::ControllerEvent>(
                transition->createHintNetworkInterfaceDroppedEvent()));
            break;
        case HINT_NETWORK_STACK_NOT_READY:
            transition->enqueue(std::unique_ptr<const edge::EdgeTransitionDetectionController::ControllerEvent>(
                transition->createHintNetworkStackNotReadyEvent()));
            break;
        case HINT_NETWORK_IS_IN_USE:
            transition->enqueue(std::unique_ptr<const edge::EdgeTransitionDetectionController::ControllerEvent>(
                transition->createNetworkActivityEvent()));
            break;
        default:
            transition->enqueue(std::unique_ptr<const edge::EdgeTransitionDetectionController::ControllerEvent>(
                transition->createIpInterfaceChangedEvent()));
            break;
    }
}

// Announces the event to the callbacks, then selects a controller event by comparing the label
// with fixed strings. The labels are therefore a contract with the callers of
// edgeInfrastructureEvent(): a misspelt or new label still reaches the callbacks but ends as
// "unknown event" without reaching the controller.
void NetworkEventTask::handleEdgeInfrastructureEvent() const {
    DLOG_INFO(kLog, "Event Label: " << label_ << " server: '" << server_ << "'");
    // All edge infrastructure events share this one name, so a callback cannot tell from it which
    // failure occurred. Code that compares names must match this exact spelling, with a lower-case
    // "e" after "hint".
    if (observer_) observer_->onNetworkEvent("hintedgeInfrastructureEvent");
    if (!GlobalEdgeStateController::isInitialized()) {
        DLOG_INFO(kLog, "Event ignored. Edge not initialized.");
        return;
    }
    const auto controller = edge::EdgeInfrastructureEventController::getInstance();
    if (!controller) {
        DLOG_WARNING(kLog, "Event ignored. No edge infrastructure event controller installed.");
        return;
    }
    std::unique_ptr<edge::EdgeInfrastructureEvent> event;
    const std::string& l = label_;
    if (l == "draxelnetutils.edge.oauthExpired") {
        event = controller->createEdgeOauthExpiredEvent(server_);
    } else if (l == "draxelnetutils.edge.authenticationRequired") {
        event = controller->createEdgeAuthenticationRequiredEvent(server_);
    } else if (l == "draxelnetutils.edge.hostUnreachableError" || l == "draxelnetutils.edge.connectionTimeout" ||
               l == "draxelnetutils.edge.certValidationError") {
        // The flag separates the two label families. For example,
        // "draxelnetutils.edge.connectionTimeout" passes true here, while
        // "edge.successful.failover.connectionTimeout" creates the same kind of event with false
        // further down.
        event = controller->createEdgeConnectionFailedEvent(server_, true);
    } else if (l == "draxelnetutils.edge.unresolvedHostError") {
        event = controller->createEdgeUnresolvedHostEvent(server_, true);
    } else if (l == "draxelnetutils.edge.internalServerError") {
        event = controller->createEdgeInternalServerErrorEvent(server_);
    } else if (l == "draxelnetutils.edge.serviceUnavailable") {
        event = controller->createServiceUnavailableEvent(server_);
    } else if (l == "draxelnetutils.edge.nextHopFailed") {
        event = controller->createEdgeNextHopFailedEvent(server_);
    } else if (l == "edge.successful.failover.hostUnreachableError" ||
               l == "edge.successful.failover.connectionTimeout" ||
               l == "edge.successful.failover.certValidationError") {
        event = controller->createEdgeConnectionFailedEvent(server_, false);
    } else if (l == "edge.successful.failover.unresolvedHostError") {
        event = controller->createEdgeUnresolvedHostEvent(server_, false);
    } else {
        DLOG_INFO(kLog, "unknown event");
        return;
    }
    // A null event from the controller is dropped quietly.
    if (event) controller->enqueue(std::move(event));
}

// ---- reporter ---------------------------------------------------------------

NetworkEventReporterImpl::NetworkEventReporterImpl(std::shared_ptr<NetworkEventReporterObserver> observer)
    : observer_(std::move(observer)) {}

// Returns a copy of the pointer made under the lock. The caller's copy keeps the pool alive even
// if a test hook swaps in another one straight afterwards.
std::shared_ptr<ThreadPool> NetworkEventReporterImpl::eventProcessingThreadPool() {
    const auto slot = processingPool();
    ScopedLock lock(slot->mutex);
    return slot->pool;
}

void NetworkEventReporterImpl::post(const std::shared_ptr<NetworkEventTask>& task) {
    // The pool is looked up for each post and not cached, so a swapped pool takes effect from the
    // next event on.
    eventProcessingThreadPool()->enqueue(task, false, false);
}

void NetworkEventReporterImpl::hintNetworkInterfaceMightHaveDropped(const std::string& label) {
    // Done on the calling thread before the task is queued, so it does not wait for the processing
    // pool. The stack-not-ready and in-use hints leave the DNS contexts alone.
    dns::DnsUtils::dropReusedContexts();  // the next lookups choose their servers afresh
    post(std::make_shared<NetworkEventTask>(NetworkEventTask::HINT_NETWORK_INTERFACE_MIGHT_HAVE_DROPPED, label,
                                            observer_));
}

void NetworkEventReporterImpl::hintNetworkStackNotReady(const std::string& label) {
    post(std::make_shared<NetworkEventTask>(NetworkEventTask::HINT_NETWORK_STACK_NOT_READY, label, observer_));
}

void NetworkEventReporterImpl::hintNetworkIsInUse(const std::string& label) {
    post(std::make_shared<NetworkEventTask>(NetworkEventTask::HINT_NETWORK_IS_IN_USE, label, observer_));
}

void NetworkEventReporterImpl::hintHostOsIpInterfaceChanged(const std::string& label) {
    dns::DnsUtils::dropReusedContexts();  // the next lookups choose their servers afresh
    post(std::make_shared<NetworkEventTask>(NetworkEventTask::HINT_HOST_OS_IP_INTERFACE_CHANGED, label, observer_));
}

void NetworkEventReporterImpl::edgeInfrastructureEvent(const std::string& label, const std::string& server) {
    auto task = std::make_shared<NetworkEventTask>(NetworkEventTask::EDGE_INFRASTRUCTURE_EVENT, label, observer_);
    // Must precede post(), since the worker may start on the task at once.
    task->setServerForEdgeEvent(server);
    post(task);
}

// Discards waiting tasks but leaves the pool in place, so later events can still be posted. The
// queue is shared, so tasks queued by other reporter instances in the same process context go as
// well.
void NetworkEventReporterImpl::stop() { eventProcessingThreadPool()->clearQueue(); }

void NetworkEventReporterImpl::disableNetworkEventReporterForTesting() {
    auto replacement = std::make_shared<ThreadPool>(0, 0, "NetEventReport", kIdleSeconds);
    const auto slot = processingPool();
    ScopedLock lock(slot->mutex);
    slot->pool.swap(replacement);
    // The previous pool is released after the lock, by `replacement`.
}

void NetworkEventReporterImpl::enableNetworkEventReporterForTesting() {
    // Declared before the lock on purpose. Locals are destroyed in reverse order, so the mutex is
    // free by the time the swapped-out pool is released.
    auto replacement = std::make_shared<ThreadPool>(1, 1, "NetEventReport", kIdleSeconds);
    const auto slot = processingPool();
    ScopedLock lock(slot->mutex);
    slot->pool.swap(replacement);
}

}  // namespace netutils
}  // namespace draxel
