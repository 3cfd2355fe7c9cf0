#pragma once
// A list of weakly held observers. Adding and removing take a short lock;
// notification takes a snapshot of the live observers under the lock and
// calls them after releasing it, so an observer may add or remove observers
// (itself included) or destroy the list's owner's other state from inside
// its call without deadlocking. Expired entries are pruned whenever a
// snapshot is taken.
//
// Thread safety: every member may be called on any thread. An observer
// removed while a notification is running on another thread may still get
// that one call (it was in the snapshot); it is never called after a
// notification that started after remove() returned.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "draxel/FastMutex.h"

namespace draxel {

template <class T>
class WeakObserverList {
public:
    WeakObserverList() = default;
    WeakObserverList(const WeakObserverList&) = delete;
    WeakObserverList& operator=(const WeakObserverList&) = delete;

    // Adds an observer; false (and nothing added) when it is empty or already
    // listed.
    bool add(const std::shared_ptr<T>& observer) {
        if (!observer) return false;
        FastScopedLock lock(mutex_);
        pruneLocked();
        for (const auto& entry : entries_) {
            if (entry.raw == observer.get()) return false;
        }
        entries_.push_back(Entry{observer, observer.get()});
        return true;
    }

    // Adds an observer even when it is listed already: it is then notified
    // once per entry (for lists whose contract counts registrations); false
    // only when it is empty. remove() takes one entry away.
    bool append(const std::shared_ptr<T>& observer) {
        if (!observer) return false;
        FastScopedLock lock(mutex_);
        pruneLocked();
        entries_.push_back(Entry{observer, observer.get()});
        return true;
    }

    // Removes an observer by identity; true when it was listed. Works for an
    // observer that is being destroyed (compared by address only).
    bool remove(const T* observer) {
        FastScopedLock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->raw == observer) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }
    bool remove(const std::shared_ptr<T>& observer) { return remove(observer.get()); }
    // Removes by owner, so an observer that has already expired is found too.
    bool remove(const std::weak_ptr<T>& observer) {
        FastScopedLock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->weak.owner_before(observer) && !observer.owner_before(it->weak)) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }

    bool contains(const T* observer) const {
        FastScopedLock lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.raw == observer && !entry.weak.expired()) return true;
        }
        return false;
    }

    void clear() {
        FastScopedLock lock(mutex_);
        entries_.clear();
    }

    // The live observers in the order they were added; prunes the expired
    // and, with `pruned`, says how many were dropped.
    std::vector<std::shared_ptr<T>> snapshot(std::size_t* pruned = nullptr) const {
        std::vector<std::shared_ptr<T>> live;
        FastScopedLock lock(mutex_);
        live.reserve(entries_.size());
        const std::size_t before = entries_.size();
        pruneLocked(&live);
        if (pruned != nullptr) *pruned = before - entries_.size();
        return live;
    }

    // Calls fn(observer) for every live observer, outside the lock. Returns
    // the number of observers called.
    template <class Fn>
    std::size_t notify(Fn&& fn) const {
        const auto live = snapshot();
        for (const auto& observer : live) {
            fn(*observer);
        }
        return live.size();
    }

    // Number of entries still alive (prunes the expired).
    std::size_t size() const {
        FastScopedLock lock(mutex_);
        pruneLocked();
        return entries_.size();
    }
    bool empty() const { return size() == 0; }
    // Number of entries held, expired ones not yet pruned included.
    std::size_t entryCount() const {
        FastScopedLock lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::weak_ptr<T> weak;
        const T* raw;
    };

    // Drops expired entries; with `live`, also collects the others.
    void pruneLocked(std::vector<std::shared_ptr<T>>* live = nullptr) const REQUIRES(mutex_) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (live != nullptr) {
                // The strong reference leaves with the caller's vector, so no
                // observer is destroyed while the lock is held.
                auto strong = entries_[i].weak.lock();
                if (!strong) continue;
                live->push_back(std::move(strong));
            } else if (entries_[i].weak.expired()) {
                continue;
            }
            if (kept != i) entries_[kept] = std::move(entries_[i]);
            ++kept;
        }
        entries_.resize(kept);
    }

    mutable FastMutex mutex_;
    mutable std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace draxel
