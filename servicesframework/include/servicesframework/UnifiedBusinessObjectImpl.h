#pragma once
// Base implementation of every business object: GUID, observer list, the
// lazily created notifiers object and the services-dispatcher access guard.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class ServicesDispatcher;
class UnifiedFactory;

namespace detail {

// One entry of an unchanging copy of a business object's observer list. `cast`
// keeps the observer as the last observer type a notification asked for, in
// one word so that notifications on several threads may fill it at once: the
// type's key (observerTypeKey) in the top 16 bits and, in the low 48, the
// signed distance from the root observer to the typed one, or kNotThisType; 0 while
// unknown.
struct ObserverSnapshotEntry {
    explicit ObserverSnapshotEntry(std::weak_ptr<UnifiedBusinessObjectObserver> weak) : observer(std::move(weak)) {}
    // Only while the copy is being made, before any notification sees it.
    ObserverSnapshotEntry(ObserverSnapshotEntry&& other) noexcept
        : observer(std::move(other.observer)), cast(other.cast.load(std::memory_order_relaxed)) {}
    ObserverSnapshotEntry(const ObserverSnapshotEntry&) = delete;
    ObserverSnapshotEntry& operator=(const ObserverSnapshotEntry&) = delete;
    ObserverSnapshotEntry& operator=(ObserverSnapshotEntry&&) = delete;

    std::weak_ptr<UnifiedBusinessObjectObserver> observer;  // not changed once the copy is shared
    mutable std::atomic<std::uint64_t> cast{0};
};
using ObserverSnapshot = std::vector<ObserverSnapshotEntry>;

constexpr unsigned kCastKeyShift = 48;
constexpr std::uint64_t kCastKeyLimit = std::uint64_t{1} << (64 - kCastKeyShift);
constexpr std::uint64_t kCastDistanceMask = (std::uint64_t{1} << kCastKeyShift) - 1;
constexpr std::uint64_t kNotThisType = std::uint64_t{1} << (kCastKeyShift - 1);  // no distance is this large

// A number of its own for every observer type notifications ask for (1, 2, ...).
std::uint64_t nextObserverTypeKey();
template <typename T>
std::uint64_t observerTypeKey() {
    static const std::uint64_t key = nextObserverTypeKey();
    return key;
}

// A process-wide number never handed out before (1, 2, ...): a business
// object takes a new one each time its observer list changes, so a number
// names one object's list in one state.
std::uint64_t nextObserverListStamp();

// What notifications on one thread keep between calls: the pin stack, and the
// copies of the lists they read last, each under the stamp it was taken at, so
// that a notification of an unchanged list reads its copy without a lock. A
// kept copy holds weak references only; it goes when its slot is reused or the
// thread ends.
struct NotificationThreadState {
    static constexpr std::size_t kSlots = 64;
    struct Slot {
        std::uint64_t stamp = 0;
        std::shared_ptr<const ObserverSnapshot> snapshot;
    };

    // The copy kept under `stamp`, or null.
    const ObserverSnapshot* find(std::uint64_t stamp) const {
        const Slot& slot = slots[stamp % kSlots];
        return slot.stamp == stamp ? slot.snapshot.get() : nullptr;
    }

    std::vector<ObserverPin> pins;
    Slot slots[kSlots];
};
NotificationThreadState& notificationThreadState();

enum class PinOutcome { pinned, skipped, died };

// The key under which T's casts are kept in copies' entries: observerTypeKey,
// or 0 for the root type (no cast) and for a key too large to be kept.
template <typename T>
std::uint64_t castKeyOf() {
    if constexpr (std::is_same<T, UnifiedBusinessObjectObserver>::value) {
        return 0;
    } else {
        const std::uint64_t key = observerTypeKey<T>();
        return key < kCastKeyLimit ? key : 0;
    }
}

// The distance kept in `cast`, which may be negative (a type laid out before
// the root observer), sign-extended from its 48 bits.
inline std::ptrdiff_t castDistance(std::uint64_t cast) {
    const std::uint64_t low = cast & kCastDistanceMask;
    constexpr std::uint64_t kSign = std::uint64_t{1} << (kCastKeyShift - 1);
    return (low & kSign) != 0 ? -static_cast<std::ptrdiff_t>((kCastDistanceMask + 1) - low)
                              : static_cast<std::ptrdiff_t>(low);
}

// `root` (the observer of `entry`) as a T, or null; kept in the entry under
// `key` unless it is 0.
template <typename T>
void* castObserver(const ObserverSnapshotEntry& entry, UnifiedBusinessObjectObserver* root, std::uint64_t key) {
    T* typed = dynamic_cast<T*>(root);
    if (key != 0) {
        const std::uint64_t distance = typed != nullptr ? (reinterpret_cast<std::uintptr_t>(static_cast<void*>(typed)) -
                                                           reinterpret_cast<std::uintptr_t>(static_cast<void*>(root))) &
                                                              kCastDistanceMask
                                                        : kNotThisType;
        entry.cast.store((key << kCastKeyShift) | distance, std::memory_order_relaxed);
    }
    return typed;
}

// Takes a strong reference to the observer of `entry` into `pin` (`typed`:
// the observer as a T, or null while its type was not yet known for T, so
// that nothing is destroyed and no observer code runs while a copy is read).
// skipped: known not to be a T, and not taken; died: it has expired. `key`
// is castKeyOf<T>().
template <typename T>
PinOutcome pinEntry(const ObserverSnapshotEntry& entry, std::uint64_t key, ObserverPin& pin) {
    constexpr bool kRoot = std::is_same<T, UnifiedBusinessObjectObserver>::value;
    const std::uint64_t cast = kRoot ? 0 : entry.cast.load(std::memory_order_relaxed);
    const bool known = !kRoot && key != 0 && (cast >> kCastKeyShift) == key;
    if (known && (cast & kCastDistanceMask) == kNotThisType) {
        return entry.observer.expired() ? PinOutcome::died : PinOutcome::skipped;
    }
    pin.keep = entry.observer.lock();
    UnifiedBusinessObjectObserver* root = pin.keep.get();
    if (root == nullptr) {
        return PinOutcome::died;
    }
    if (kRoot) {
        pin.typed = root;
    } else if (known) {
        pin.typed = reinterpret_cast<char*>(root) + castDistance(cast);
    } else {
        pin.typed = castObserver<T>(entry, root, key);
    }
    return PinOutcome::pinned;
}

// Pins the observers of `snapshot` that are T's, in order, as pinObservers
// does for the list itself. Returns false, the walk stopped, at the first
// observer that has died: the caller then walks the list itself, which
// prunes it.
template <typename T>
bool pinSnapshot(const ObserverSnapshot& snapshot, std::vector<ObserverPin>& pins) {
    const std::uint64_t key = castKeyOf<T>();
    for (const ObserverSnapshotEntry& entry : snapshot) {
        // Taken in place: a pin filled elsewhere and copied in would be read
        // back before its stores have landed.
        pins.push_back(ObserverPin{nullptr, nullptr});
        const PinOutcome outcome = pinEntry<T>(entry, key, pins.back());
        if (outcome != PinOutcome::pinned) {
            pins.pop_back();
            if (outcome == PinOutcome::died) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace detail

// Notifiers object of a plain business object: fires the GUID notifier. Each
// generated family derives its own from this one.
class UnifiedBusinessObjectNotifiersImpl : public virtual UnifiedBusinessObjectNotifiers,
                                           public virtual UnifiedBusinessObjectObserver,
                                           public std::enable_shared_from_this<UnifiedBusinessObjectNotifiersImpl> {
public:
    std::shared_ptr<PropertyNotifier> getGuidNotifier() override;
    void OnInfoChanged() override;
    void OnGuidChanged() override;

protected:
    std::shared_ptr<PropertyNotifierImpl> guidNotifier_;
};

class UnifiedBusinessObjectImpl : public virtual UnifiedBusinessObject {
public:
    // Both check dispatcher access unless `detached` (a committed object
    // constructed off the dispatcher thread throws DispatcherAccessExceptionImpl
    // and is not created), then take the next process-wide GUID.
    UnifiedBusinessObjectImpl(std::shared_ptr<UnifiedFactory> factory, bool detached, const std::string& className);
    UnifiedBusinessObjectImpl(std::shared_ptr<UnifiedFactory> factory, const std::string& className);
    ~UnifiedBusinessObjectImpl() override;
    UnifiedBusinessObjectImpl(const UnifiedBusinessObjectImpl&) = delete;
    UnifiedBusinessObjectImpl& operator=(const UnifiedBusinessObjectImpl&) = delete;

    // Appends (duplicates allowed); no access check. Any thread, also while
    // a notification runs (it reaches the observers of its start only).
    void addObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) override;
    // Removes the first entry of a still living observer; an expired one
    // removes nothing. Any thread, as addObserver.
    void removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) override;
    std::shared_ptr<UnifiedBusinessObjectNotifiers> getUnifiedBusinessObjectNotifiers() override;
    std::string getGuid() const override { return guid_; }
    std::string toString() const override { return getInterfaceName(); }

    // Creates the notifiers object once (each concrete class its own kind).
    virtual void initNotifiers() = 0;
    // From now on every guarded access is checked.
    virtual void commitToServicesDispatcher();

    // With `enforce` and unless detached: throws DispatcherAccessExceptionImpl
    // (empty name) off the services dispatcher thread.
    void EnsureUpdateAccess(bool enforce) const;

    void fireOnInfoChanged();

    bool isDetached() const { return detached_; }
    virtual std::string getClassName() const { return className_; }
    const std::shared_ptr<UnifiedFactory>& getFactory() const { return factory_; }

    // Checks access, prunes the observer list and calls `callback` with
    // `args` on every live observer that is a T, in list order, each kept
    // alive until the walk ends; no lock is held while they are called. Fire
    // members of generated and hand-written families use it; any thread that
    // has access, also from inside an observer's call. The observers called
    // are those listed when the notification starts: one removed (or added)
    // on another thread while it runs may still get (or miss) this call, and
    // one removed before it starts (removeObserver returned first) is not
    // called. Unless an observer has died, the list is read from an unchanging
    // copy that this thread keeps (taken under the list's lock once per change
    // of the list); a died observer sends the walk to the list itself, under
    // its lock, which prunes it.
    template <typename T, typename... Params, typename... Args>
    void fireObservers(void (T::*callback)(Params...), const Args&... args) EXCLUDES(observersMutex_) {
        EnsureUpdateAccess(true);
        const std::uint64_t stamp = observersStamp_.load(std::memory_order_acquire);
        if (stamp == 0) {
            return;  // no observer was ever added
        }
        detail::NotificationThreadState& thread = detail::notificationThreadState();
        std::shared_ptr<const detail::ObserverSnapshot> evicted;  // released once the walk is over
        const detail::ObserverSnapshot* snapshot = thread.find(stamp);
        if (snapshot == nullptr) {
            snapshot = &keepSnapshot(thread, evicted);
        }
        if (snapshot->size() == 1) {
            // One observer, the common case: its reference is kept here
            // rather than on the pin stack.
            detail::ObserverPin pin{nullptr, nullptr};
            const detail::PinOutcome outcome = detail::pinEntry<T>(snapshot->front(), detail::castKeyOf<T>(), pin);
            if (outcome != detail::PinOutcome::died) {
                if (pin.typed != nullptr) {
                    (static_cast<T*>(pin.typed)->*callback)(args...);
                }
                return;
            }
        }
        std::vector<detail::ObserverPin>& pins = thread.pins;
        const std::size_t base = pins.size();
        const detail::ObserverPinScope scope(pins, base);
        if (!detail::pinSnapshot<T>(*snapshot, pins)) {
            pinFromList<T>(pins, base);
        }
        // From here on the copy is not read again: an observer may change
        // this thread's kept copies.
        detail::callPinned<T>(pins, base, [&](T& observer) { (observer.*callback)(args...); });
    }

    // Number of entries in the observer list (expired ones included until the
    // next notification prunes them).
    std::size_t observerEntryCount() const EXCLUDES(observersMutex_) {
        draxel::ScopedLock lock(observersMutex_);
        return observers_.size();
    }

    // The next process-wide GUID (1, 2, ...); atomic.
    static std::string nextGuid();

protected:
    bool hasNotifiers() const { return static_cast<bool>(notifiers_); }
    const std::shared_ptr<UnifiedBusinessObjectNotifiersImpl>& notifiers() const { return notifiers_; }
    void setNotifiers(std::shared_ptr<UnifiedBusinessObjectNotifiersImpl> notifiers) {
        notifiers_ = std::move(notifiers);
    }
    // The list itself, for a class that notifies through its own walk; it is
    // read and changed only with observersMutex() held. Such a walk may drop
    // expired entries and reorder the list as filterObservers does; entries
    // are added and removed only through addObserver and removeObserver,
    // which renew the copy that fireObservers reads.
    ObserverWeakVector& observers() NO_THREAD_SAFETY_ANALYSIS { return observers_; }
    draxel::Mutex& observersMutex() RETURN_CAPABILITY(observersMutex_) { return observersMutex_; }

private:
    // Puts the list's current copy (made now if there is none) into this
    // thread's slot for the list's stamp and returns it; what the slot held
    // before goes to `evicted`, for the caller to release after its walk.
    const detail::ObserverSnapshot& keepSnapshot(detail::NotificationThreadState& thread,
                                                 std::shared_ptr<const detail::ObserverSnapshot>& evicted)
        EXCLUDES(observersMutex_);
    // After a change of the list: a new stamp, and the copy (returned, for
    // the caller to release after the lock) is made again when next needed.
    std::shared_ptr<const detail::ObserverSnapshot> listChangedLocked() REQUIRES(observersMutex_);

    // The walk of fireObservers when its copy holds an observer that has
    // died: what the copy's walk pinned goes, the list itself is walked
    // and pruned under its lock, and the copy is made again.
    template <typename T>
    void pinFromList(std::vector<detail::ObserverPin>& pins, std::size_t base) EXCLUDES(observersMutex_) {
        detail::releasePinsAbove(pins, base);
        std::shared_ptr<const detail::ObserverSnapshot> stale;
        draxel::ScopedLock lock(observersMutex_);
        detail::pinObservers<T>(observers_, pins);
        stale = listChangedLocked();
    }

    std::string guid_;
    bool detached_;
    std::string className_;
    std::shared_ptr<UnifiedFactory> factory_;
    // The factory's services dispatcher, which the factory keeps for its whole
    // life (and factory_ keeps the factory): the access guard needs no copy.
    ServicesDispatcher* dispatcher_;
    mutable draxel::Mutex observersMutex_;
    ObserverWeakVector observers_ GUARDED_BY(observersMutex_);
    // The list as fireObservers reads it; null until the first notification
    // after a change.
    std::shared_ptr<const detail::ObserverSnapshot> snapshot_ GUARDED_BY(observersMutex_);
    // The list's stamp (nextObserverListStamp), renewed with every change;
    // written under observersMutex_, read without it. 0: never changed.
    std::atomic<std::uint64_t> observersStamp_{0};
    std::shared_ptr<UnifiedBusinessObjectNotifiersImpl> notifiers_;
};

}  // namespace DraxelUnified
