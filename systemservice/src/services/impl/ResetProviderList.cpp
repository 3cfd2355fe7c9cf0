/*
 * Keeps weak references to reset callbacks in ascending order of priority number and runs them on
 * request. Running them first takes a snapshot of the live callbacks under the lock, dropping
 * expired entries on the way, and then calls them with the lock released. A callback may therefore
 * register or unregister providers while it runs.
 */
#include "ResetProviderList.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "systemservice_interface/ProviderResetDataCallback.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");

// Stable, so equal priorities keep their order: registering 10, 5, 10 gives 5, then the first 10,
// then the second.
void sortByPriority(ResetProviderList::Entries& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ResetProviderEntry& a, const ResetProviderEntry& b) { return a.priority < b.priority; });
}
}  // namespace

void ResetProviderList::registerProvider(std::uint32_t priority,
                                         const std::shared_ptr<ProviderResetDataCallback>& provider) {
    draxel::ScopedLock lock(mutex_);
    DLOG_DEBUG(kLog, "Registering Reset Callback");
    if (!provider) {
        DLOG_ERROR(kLog, "Can not register null reset callback");
        return;
    }
    // Duplicates are not filtered: a provider registered twice is called twice.
    entries_.push_back(ResetProviderEntry{priority, provider});
    sortByPriority(entries_);
}

void ResetProviderList::unregisterProvider(const std::shared_ptr<ProviderResetDataCallback>& provider) {
    draxel::ScopedLock lock(mutex_);
    DLOG_DEBUG(kLog, "Unregistering Reset Callback");
    if (!provider) {
        DLOG_ERROR(kLog, "Can not unregister null reset callback");
        return;
    }
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&provider](const ResetProviderEntry& entry) {
        // An expired entry locks to null and so cannot match, because the null argument was turned
        // away above.
        return entry.callback.lock() == provider;
    });
    if (it != entries_.end()) {
        // Removes only the first match; a provider registered twice needs two calls.
        entries_.erase(it);
    }
}

ResetProviderList::Providers ResetProviderList::validProviders() {
    // Declared before the lock so that, if an exception unwinds this method, the references are
    // released after the mutex.
    Providers live;
    draxel::ScopedLock lock(mutex_);
    live.reserve(entries_.size());
    const std::size_t before = entries_.size();
    Entries kept;
    kept.reserve(entries_.size());
    for (auto& entry : entries_) {
        if (auto provider = entry.callback.lock()) {
            live.push_back(std::move(provider));
            // Entries are kept in their sorted order, so no new sort is needed.
            kept.push_back(std::move(entry));
        }
    }
    const std::size_t invalid = before - kept.size();
    DLOG_DEBUG(kLog,
               "Reset Providers size: " << before << " (Valid: " << live.size() << ", Invalid: " << invalid << ")");
    if (invalid > 0) {
        DLOG_WARNING(kLog, "Deleting invalid ProviderResetDataCallback");
    }
    entries_ = std::move(kept);
    // The strong references leave with the caller's vector: no provider is
    // destroyed while the lock is held.
    return live;
}

std::size_t ResetProviderList::invokeAll() {
    // A provider unregistered after this point is still called in this round, and the snapshot
    // keeps it alive until then.
    const Providers providers = validProviders();
    for (const auto& provider : providers) {
        // Each call has its own guard, so one failing provider does not stop those after it.
        try {
            provider->InvokeResetData();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Reset data provider failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Reset data provider failed with an unknown exception");
        }
    }
    // Counts the providers called, including those that threw.
    return providers.size();
}

ResetProviderList::Entries ResetProviderList::entries() const {
    draxel::ScopedLock lock(mutex_);
    return entries_;
}

void ResetProviderList::setEntries(Entries entries) {
    // Sorts the private copy before locking, which keeps the locked part short.
    sortByPriority(entries);
    draxel::ScopedLock lock(mutex_);
    entries_ = std::move(entries);
}

std::size_t ResetProviderList::size() const {
    draxel::ScopedLock lock(mutex_);
    // Includes expired entries until validProviders next removes them.
    return entries_.size();
}

}  // namespace DraxelUnified
