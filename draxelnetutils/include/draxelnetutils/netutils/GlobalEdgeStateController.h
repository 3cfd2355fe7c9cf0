#pragma once
// Owner of the one global edge state of the process: builds the edge
// detection objects on the first init(), updates their domains on later
// calls, puts them on hold at sign-out, and hands the global edge state to
// every component that must know how the enterprise network is reached.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/ProcessContext.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace draxel {
namespace edge {
class EdgeDetectionController;
class EdgeInfrastructureEventControllerImpl;
class GlobalEdgeStateImpl;
}  // namespace edge

namespace netutils {

// Every function is static and thread-safe and works on the controller of
// the current process context (see draxel/ProcessContext.h), which stops
// and releases the edge objects at its shut-down; init, reset and
// resetForTesting serialise on the controller's recursive mutex (init holds
// it for the whole build).
class GlobalEdgeStateController : public draxel::ContextPart {
public:
    // Fills the access point through which the lower areas reach the global
    // edge state (edge/GlobalEdgeStateAccess.h) with this controller. Called
    // by the network start-up (GlobalInit.h) and by init(); later calls
    // change nothing. Any thread.
    static void installAccess();
    // The first call builds and starts the edge objects for the domains;
    // later calls (also after reset()) only update the domains and
    // reactivate them. Fills the access point first.
    static void init(const std::string& internalDomain, const std::string& externalDomain);
    // Asks the next init() (the discovery of a sign-in the user started) to
    // sense both sides of the network again before it returns, whatever the
    // detection machines' quiet periods, and to hand the global edge state
    // that reading: after a move in or out of the enterprise network the
    // sign-in then chooses by where the device is now. The machines' own
    // polling keeps its quiet periods. Only sets a flag (no lock, no
    // network): any thread, the services dispatcher included.
    static void requestFreshLook();
    // The initialised flag, read under the controller's mutex.
    static bool isInitialized();
    // The global edge state, waiting up to 1000 ms for an initialisation in
    // progress (and then for that init() to finish); throws
    // std::logic_error when there is none. Callers that may run early ask
    // isInitialized() first and still catch: a testing reset may come in
    // between.
    static std::shared_ptr<edge::GlobalEdgeState> getGlobalEdgeState();
    // Puts the edge objects on hold for the next sign-in; they are kept and
    // the controller stays initialised. Nothing when not initialised.
    static void reset();
    // Tears the edge objects down so that the next init() builds new ones.
    static void resetForTesting();
    // Whether the device's IP address changed, as the transition detection
    // controller saw it; true when there is none.
    static bool isIpAddressChanged();
    // Joins the thread that runs the first transition decision, if any.
    static void waitForEnqueueProperEdgeTransitionEventThreadFinished();

    // The context's shut-down: tears the edge objects down as
    // resetForTesting() does and joins the first decision's thread.
    void stop() noexcept override;

    ~GlobalEdgeStateController() override;
    GlobalEdgeStateController(const GlobalEdgeStateController&) = delete;
    GlobalEdgeStateController& operator=(const GlobalEdgeStateController&) = delete;

private:
    friend class GlobalEdgeStateControllerTestAccess;

    GlobalEdgeStateController();
    // The controller of the current process context, made on first use.
    static std::shared_ptr<GlobalEdgeStateController> instance();
    // What resetForTesting() does, on this controller.
    void tearDown();

    void initGlobalEdgeState(const std::string& internalDomain, const std::string& externalDomain) REQUIRES(mutex_);
    void updateGlobalEdgeState(const std::string& internalDomain, const std::string& externalDomain) REQUIRES(mutex_);
    // Takes the transition thread out under the mutex and joins it after the
    // mutex is released: the thread's work may ask this controller.
    std::thread takeTransitionThread() REQUIRES(mutex_);
    static void join(std::thread thread);

    draxel::Mutex mutex_;
    bool initialized_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<edge::GlobalEdgeState> globalEdgeState_ GUARDED_BY(mutex_);
    // The same object as globalEdgeState_ when the controller built it
    // (empty when a test installed a double).
    std::shared_ptr<edge::GlobalEdgeStateImpl> globalEdgeStateImpl_ GUARDED_BY(mutex_);
    std::shared_ptr<edge::EdgeDetectionController> edgeDetectionController_ GUARDED_BY(mutex_);
    std::shared_ptr<edge::EdgeInfrastructureEventControllerImpl> edgeInfrastructureEventController_ GUARDED_BY(mutex_);
    std::thread enqueueProperEdgeTransitionEventThread_ GUARDED_BY(mutex_);
    // Manual reset: once an initialisation has begun it stays signalled for
    // the life of the context.
    draxel::Event initializationEvent_{false};
    // Set by requestFreshLook(), taken by the next init().
    std::atomic<bool> freshLookRequested_{false};
};

}  // namespace netutils
}  // namespace draxel
