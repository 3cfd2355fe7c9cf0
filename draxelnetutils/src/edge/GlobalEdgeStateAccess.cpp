/*
 * Gives access to the GlobalEdgeState through two function pointers that install() supplies at run
 * time. Until then isInitialized() answers false and get() throws.
 */
#include "draxelnetutils/edge/GlobalEdgeStateAccess.h"

#include <atomic>
#include <stdexcept>

namespace draxel {
namespace edge {

namespace {

// Constant-initialised, so they hold before any static constructor runs.
std::atomic<GlobalEdgeStateAccess::IsInitializedFunction> gIsInitialized{nullptr};
std::atomic<GlobalEdgeStateAccess::GetFunction> gGet{nullptr};

}  // namespace

void GlobalEdgeStateAccess::install(IsInitializedFunction isInitialized, GetFunction get) noexcept {
    // The getter is stored first, so a thread that sees the new predicate also finds the getter in
    // place.
    gGet.store(get);
    gIsInitialized.store(isInitialized);
}

bool GlobalEdgeStateAccess::isInitialized() {
    const IsInitializedFunction isInitialized = gIsInitialized.load();
    return isInitialized != nullptr && isInitialized();
}

std::shared_ptr<GlobalEdgeState> GlobalEdgeStateAccess::get() {
    const GetFunction get = gGet.load();
    if (get == nullptr) throw std::logic_error("GlobalEdgeState not initialized: no edge state controller");
    return get();
}

}  // namespace edge
}  // namespace draxel
