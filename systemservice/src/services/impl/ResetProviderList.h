#pragma once
// The life cycle's reset-data providers: weak entries kept sorted by
// ascending priority (lower runs first; registration order within one
// priority), a provider registered twice held twice.
//
// Threading: every member may be called on any thread. The entries are
// guarded by mutex_, held only while the list is read or changed; the
// providers are called after it is released, so a provider may register or
// unregister providers (from any thread) while it resets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

namespace DraxelUnified {

class ProviderResetDataCallback;

// One registration. Movable; the list holds the provider only weakly, so
// registering does not keep it alive.
struct ResetProviderEntry {
    std::uint32_t priority = 1000;
    std::weak_ptr<ProviderResetDataCallback> callback;
};

class ResetProviderList {
public:
    using Entries = std::vector<ResetProviderEntry>;
    using Providers = std::vector<std::shared_ptr<ProviderResetDataCallback>>;

    // The priority of a provider registered without one.
    static constexpr std::uint32_t kDefaultPriority = 1000;

    ResetProviderList() = default;
    ResetProviderList(const ResetProviderList&) = delete;
    ResetProviderList& operator=(const ResetProviderList&) = delete;

    // Adds an entry (no duplicate check) and keeps the list sorted. A null
    // provider is refused with an error log.
    void registerProvider(std::uint32_t priority, const std::shared_ptr<ProviderResetDataCallback>& provider)
        EXCLUDES(mutex_);
    // Removes the first entry whose live provider is `provider` (one entry
    // only). A null provider is refused with an error log.
    void unregisterProvider(const std::shared_ptr<ProviderResetDataCallback>& provider) EXCLUDES(mutex_);

    // The live providers in list order; entries whose provider is gone are
    // dropped (logged).
    [[nodiscard]] Providers validProviders() EXCLUDES(mutex_);
    // Calls InvokeResetData() of every live provider in list order, on the
    // calling thread and outside the lock. A provider that throws is logged
    // and the others still run. Returns the number of providers called.
    std::size_t invokeAll() EXCLUDES(mutex_);

    // A copy of the entries (gone providers included).
    [[nodiscard]] Entries entries() const EXCLUDES(mutex_);
    // Replaces the entries, sorted by priority.
    void setEntries(Entries entries) EXCLUDES(mutex_);
    // Number of entries held, gone providers not yet dropped included.
    [[nodiscard]] std::size_t size() const EXCLUDES(mutex_);

private:
    mutable draxel::Mutex mutex_;
    Entries entries_ GUARDED_BY(mutex_);
};

}  // namespace DraxelUnified
