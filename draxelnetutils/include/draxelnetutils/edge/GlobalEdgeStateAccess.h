#pragma once
// How the lower areas of the network layer (the HTTP edge policy, edge
// rewriting, network sensing) reach the one global edge state of the process
// without depending on the top-level wiring that owns it: the owner,
// netutils::GlobalEdgeStateController, fills this access point in at the
// network start-up; until then there is no global edge state.

#include <memory>

namespace draxel {
namespace edge {

class GlobalEdgeState;

class GlobalEdgeStateAccess {
public:
    using IsInitializedFunction = bool (*)();
    using GetFunction = std::shared_ptr<GlobalEdgeState> (*)();

    // Called by the owner, from the network start-up (netutils/GlobalInit.h)
    // and when it initialises; a later call replaces the functions. Any
    // thread.
    static void install(IsInitializedFunction isInitialized, GetFunction get) noexcept;

    // Whether the owner has a global edge state; false while no owner is
    // installed. Any thread.
    static bool isInitialized();

    // The owner's global edge state, under the owner's contract (it may wait
    // for an initialisation in progress); throws std::logic_error when no
    // owner is installed or the owner has none. Any thread.
    static std::shared_ptr<GlobalEdgeState> get();
};

}  // namespace edge
}  // namespace draxel
