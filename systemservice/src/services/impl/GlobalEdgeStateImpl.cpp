/*
 * Answers connectivity questions from the network library's edge state and passes its change
 * notices on to registered callbacks. The queries and the change notice take their readings
 * through readConnectivity(), so a missing edge state is handled in one place. The object
 * registers itself with the library when the first callback arrives and leaves when none remain.
 * On a notice it reads the state afresh and calls one of three methods on the callbacks. The
 * callback collection is guarded by a recursive mutex, and the object must be owned by a
 * shared_ptr because it hands itself to the library.
 */
#include "GlobalEdgeStateImpl.h"

#include <stdexcept>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.GlobalEdgeStateImpl");

using Controller = draxel::netutils::GlobalEdgeStateController;
using Answer = ConnectivityAnswerEnum;
using Registration = ConnectivityRegistrationEnum;

namespace {

// The readings of the network library's edge state; false (with the warning)
// while it does not exist, also when it goes away between the test and the
// query.
bool readConnectivity(bool readEdge, bool& internal, bool& edge) {
    if (!Controller::isInitialized()) {
        DLOG_WARNING(kLog, "draxel::edge::GlobalEdgeState is not initialized.");
        return false;
    }
    try {
        internal = Controller::getGlobalEdgeState()->isInternalConnectivityAvailable();
        // With readEdge false the second query is skipped and edge becomes false, which then says
        // nothing about the edge. Only a std::logic_error is treated as a missing edge state;
        // other exceptions reach the caller.
        edge = readEdge && Controller::getGlobalEdgeState()->isEdgeConnectivityAvailable();
    } catch (const std::logic_error&) {
        DLOG_WARNING(kLog, "draxel::edge::GlobalEdgeState is not initialized.");
        return false;
    }
    return true;
}

}  // namespace

GlobalEdgeStateImpl::GlobalEdgeStateImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), className) {}

Answer::ConnectivityAnswer GlobalEdgeStateImpl::isInternalConnectivityAvailable() {
    bool internal = false;
    bool edge = false;
    // Only the internal reading is wanted; edge merely fills the parameter.
    if (!readConnectivity(false, internal, edge)) {
        return Answer::EDGE_STATE_NOT_INITIALIZED;
    }
    return internal ? Answer::INTERNAL_CONNECTIVITY_AVAILABLE : Answer::INTERNAL_CONNECTIVITY_UNAVAILABLE;
}

Answer::ConnectivityAnswer GlobalEdgeStateImpl::isNoConnectivityAvailable() {
    bool internal = false;
    bool edge = false;
    if (!readConnectivity(true, internal, edge)) {
        return Answer::EDGE_STATE_NOT_INITIALIZED;
    }
    // Either reading is enough for SOME_CONNECTIVITY_AVAILABLE. For example, internal false and
    // edge true gives that answer, and only two false readings give NO_CONNECTIVITY_AVAILABLE.
    return internal || edge ? Answer::SOME_CONNECTIVITY_AVAILABLE : Answer::NO_CONNECTIVITY_AVAILABLE;
}

Answer::ConnectivityAnswer GlobalEdgeStateImpl::isEdgeRequired() {
    bool internal = false;
    bool edge = false;
    if (!readConnectivity(true, internal, edge)) {
        return Answer::EDGE_STATE_NOT_INITIALIZED;
    }
    // Internal connectivity wins even when the edge is available too.
    if (internal) {
        return Answer::EDGE_NOT_REQUIRED;
    }
    // With neither available the answer is EDGE_NOT_REQUIRED as well, so that answer does not mean
    // there is a connection; isNoConnectivityAvailable() tells the two cases apart.
    return edge ? Answer::EDGE_REQUIRED : Answer::EDGE_NOT_REQUIRED;
}

Registration::ConnectivityRegistration GlobalEdgeStateImpl::RegisterForConnectivityChange(
    std::shared_ptr<GlobalEdgeStateCallback> callback) {
    if (!callback) {
        DLOG_ERROR(kLog, "Invalid parameter passed in: GlobalEdgeStateCallback is empty!");
        return Registration::EMPTY_CALLBACK;
    }
    // Held across the library registration and the insertion. A change notice arriving on another
    // thread in between waits for this mutex and then finds the new callback in place.
    draxel::ScopedLock lock(_globalEdgeStateListenersMutex);
    DLOG_DEBUG(kLog, "Lock (_globalEdgeStateListenersMutex)");
    // An empty collection stands for not being registered with the library, so only the first
    // callback triggers the registration.
    if (_globalEdgeStateListeners.empty()) {
        if (!Controller::isInitialized()) {
            DLOG_ERROR(kLog, "Error: draxel::edge::GlobalEdgeState is not initialized!");
            // Returns before the insertion, here and in the catch below. The collection stays
            // empty, so the next attempt tries the library registration again.
            return Registration::EDGE_STATE_NOT_INITIALIZED;
        }
        DLOG_INFO(kLog, "Register DraxelUnified::GlobalEdgeState as an observer to draxel::edge::GlobalEdgeState.");
        try {
            Controller::getGlobalEdgeState()->registerForConnectivityChanges(
                std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>(shared_from_this()));
        } catch (const std::logic_error&) {
            DLOG_ERROR(kLog, "Error: draxel::edge::GlobalEdgeState is not initialized!");
            return Registration::EDGE_STATE_NOT_INITIALIZED;
        }
    }
    DLOG_INFO(kLog, "Register GlobalEdgeStateCallback");
    _globalEdgeStateListeners.insert(callback);
    return Registration::REGISTRATION_DONE;
}

Registration::ConnectivityRegistration GlobalEdgeStateImpl::UnRegisterForConnectivityChange(
    std::shared_ptr<GlobalEdgeStateCallback> callback) {
    if (!callback) {
        DLOG_ERROR(kLog, "Invalid parameter passed in: GlobalEdgeStateCallback is empty!");
        return Registration::EMPTY_CALLBACK;
    }
    draxel::ScopedLock lock(_globalEdgeStateListenersMutex);
    DLOG_INFO(kLog, "Unregister GlobalEdgeStateCallback.");
    // An unknown callback is only logged; it does not change the returned value by itself.
    if (_globalEdgeStateListeners.erase(callback) == 0) {
        DLOG_INFO(kLog,
                  "This GlobalEdgeStateCallback is not registed. No element is removed from "
                  "_globalEdgeStateListeners.");
    }
    // Tests the collection and not whether something was erased, so an unknown callback passed
    // while the collection is empty also leads to the library call.
    if (_globalEdgeStateListeners.empty()) {
        if (!Controller::isInitialized()) {
            DLOG_WARNING(kLog, "draxel::edge::GlobalEdgeState is not initialized.");
            // The callback has already been removed by now. This answer concerns only the library
            // side, and the caller need not unregister again.
            return Registration::EDGE_STATE_NOT_INITIALIZED;
        }
        DLOG_INFO(kLog, "Unregister DraxelUnified::GlobalEdgeState from draxel::edge::GlobalEdgeState.");
        try {
            Controller::getGlobalEdgeState()->unregister(
                std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>(shared_from_this()));
        } catch (const std::logic_error&) {
            DLOG_WARNING(kLog, "draxel::edge::GlobalEdgeState is not initialized.");
            return Registration::EDGE_STATE_NOT_INITIALIZED;
        }
    }
    return Registration::REGISTRATION_DONE;
}

void GlobalEdgeStateImpl::onGlobalEdgeStateConnectivityChanges() {
    bool internal = false;
    bool edge = false;
    // The result is not tested. If the edge state is not initialized, both flags keep their
    // initial false and the callbacks are told that there is no connectivity. The library is
    // queried here before the mutex is taken.
    readConnectivity(true, internal, edge);

    // Held until the last callback returns. Once an unregistration on another thread has returned,
    // its callback is therefore no longer called from here. In turn, a callback must not wait for
    // another thread that is registering or unregistering, as that thread waits for this mutex.
    // Changes a callback makes itself take effect with the next notice, since the loops run over
    // the copy.
    draxel::ScopedLock lock(_globalEdgeStateListenersMutex);
    DLOG_DEBUG(kLog, "Locked (_globalEdgeStateListenersMutex)");
    // A copy: a callback may register or unregister callbacks from inside
    // its notification (the mutex is recursive).
    const Callbacks callbacks = _globalEdgeStateListeners;
    // Same precedence as in isEdgeRequired(): with both readings true, the callbacks hear only
    // OnInternalConnectivityAvailable(), and OnEdgeRequired() needs internal to be false.
    if (internal) {
        DLOG_INFO(kLog, "Notifying " << callbacks.size()
                                     << " DraxelUnified::GlobalEdgeState observers Internal Connectivity is "
                                        "Available(OnInternalConnectivityAvailable).");
        for (const auto& callback : callbacks) {
            callback->OnInternalConnectivityAvailable();
        }
    } else if (edge) {
        DLOG_INFO(kLog, "Notifying " << callbacks.size()
                                     << " DraxelUnified::GlobalEdgeState observers Only Edge Connectivity is "
                                        "Available(OnEdgeRequired).");
        for (const auto& callback : callbacks) {
            callback->OnEdgeRequired();
        }
    } else {
        DLOG_INFO(kLog, "Notifying " << callbacks.size()
                                     << " DraxelUnified::GlobalEdgeState observers No Connectivity is "
                                        "Available(OnNoConnectivityAvailable).");
        for (const auto& callback : callbacks) {
            callback->OnNoConnectivityAvailable();
        }
    }
}

std::size_t GlobalEdgeStateImpl::callbackCount() {
    // The count may be outdated as soon as the lock is released, so it must not decide whether a
    // registration is needed.
    draxel::ScopedLock lock(_globalEdgeStateListenersMutex);
    return _globalEdgeStateListeners.size();
}

std::shared_ptr<GlobalEdgeStateNotifiers> GlobalEdgeStateImpl::getGlobalEdgeStateNotifiers() {
    // Creates the basis for the cast below, so it has to come before notifiers() is read.
    initNotifiers();
    return std::dynamic_pointer_cast<GlobalEdgeStateNotifiers>(notifiers());
}

// These observers go to the base class and are separate from the callbacks above: callbackCount()
// does not include them, and onGlobalEdgeStateConnectivityChanges() does not call them. The
// parameter type is also distinct from the library's draxel::edge::GlobalEdgeStateObserver, which
// this object itself is.
void GlobalEdgeStateImpl::addObserver(std::weak_ptr<DraxelUnified::GlobalEdgeStateObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void GlobalEdgeStateImpl::removeObserver(std::weak_ptr<DraxelUnified::GlobalEdgeStateObserver> observer) {
    // As in addObserver(), an expired observer arrives at the base class as an empty weak pointer,
    // so callers should remove it while it is still alive.
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

}  // namespace DraxelUnified
