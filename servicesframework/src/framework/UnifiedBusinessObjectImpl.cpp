/*
 * Base behaviour of business objects and services: guid numbering, an observer list read through
 * per-thread snapshots, a thread access check, and notifiers built on first request. A change to
 * an observer list gives it a fresh stamp and empties the shared snapshot; keepSnapshot() later
 * rebuilds it and files it under that stamp in a slot of the calling thread. Service notifiers
 * join the list as ordinary observers, so a change travels through them to the property notifiers.
 * Attached objects must be created on a thread with update access, while detached ones skip that
 * check until they are committed.
 */
#include "servicesframework/UnifiedBusinessObjectImpl.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/UnifiedServiceImpl.h"

namespace DraxelUnified {

namespace {

std::atomic<std::uint64_t>& guidCounter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

}  // namespace

detail::NotificationThreadState& detail::notificationThreadState() {
    // Per thread, reused by every notification on it; its pin stack is empty
    // whenever no notification runs on the thread.
    thread_local NotificationThreadState state;
    return state;
}

std::vector<detail::ObserverPin>& detail::observerPinStack() { return notificationThreadState().pins; }

// Process-wide and starting at 1, so no two list states share a stamp, even across objects.
// Relaxed order is enough because only uniqueness matters here.
std::uint64_t detail::nextObserverListStamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t detail::nextObserverTypeKey() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string UnifiedBusinessObjectImpl::nextGuid() {
    return std::to_string(guidCounter().fetch_add(1, std::memory_order_relaxed) + 1);
}

// dispatcher_ is taken from the member factory_, as the parameter has been moved from, so factory_
// must stay declared ahead of it in the class. The raw pointer is borrowed: the factory held here
// keeps the dispatcher alive.
UnifiedBusinessObjectImpl::UnifiedBusinessObjectImpl(std::shared_ptr<UnifiedFactory> factory, bool detached,
                                                     const std::string& className)
    : detached_(detached),
      className_(className),
      factory_(std::move(factory)),
      dispatcher_(factory_ ? factory_->getServicesDispatcher().get() : nullptr) {
    // Must come before the access check, which dereferences dispatcher_; that pointer is null when
    // there is no factory.
    if (!factory_) {
        throw std::invalid_argument(className_ + ": a business object needs a factory");
    }
    EnsureUpdateAccess(true);
    guid_ = nextGuid();
}

UnifiedBusinessObjectImpl::UnifiedBusinessObjectImpl(std::shared_ptr<UnifiedFactory> factory,
                                                     const std::string& className)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

UnifiedBusinessObjectImpl::~UnifiedBusinessObjectImpl() = default;

// `stale` is declared before the lock and so destroyed after it, which keeps the freeing of an old
// snapshot out of the mutex. Duplicates are not filtered: an observer added twice is listed twice.
void UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) {
    std::shared_ptr<const detail::ObserverSnapshot> stale;
    draxel::ScopedLock lock(observersMutex_);
    observers_.push_back(std::move(observer));
    stale = listChangedLocked();
}

// Takes out the first match only, so an observer added twice needs two calls. For an expired
// observer nothing is changed.
void UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) {
    const auto target = observer.lock();
    if (!target) {
        return;
    }
    std::shared_ptr<const detail::ObserverSnapshot> stale;
    draxel::ScopedLock lock(observersMutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        // Compared by owner: no other observer's last reference is taken here.
        if (!it->weak().owner_before(target) && !target.owner_before(it->weak())) {
            observers_.erase(it);
            stale = listChangedLocked();
            return;
        }
    }
}

// The caller must hold observersMutex_. The old snapshot is returned rather than dropped, so that
// the caller can release it once the lock is gone.
std::shared_ptr<const detail::ObserverSnapshot> UnifiedBusinessObjectImpl::listChangedLocked() {
    observersStamp_.store(detail::nextObserverListStamp(), std::memory_order_release);
    return std::move(snapshot_);
}

// The returned reference points into the thread's slot and lasts until that slot is overwritten.
// Stamps that differ by a multiple of kSlots share a slot, so the displaced snapshot goes to the
// caller through `evicted` instead of being destroyed under the lock.
const detail::ObserverSnapshot& UnifiedBusinessObjectImpl::keepSnapshot(
    detail::NotificationThreadState& thread, std::shared_ptr<const detail::ObserverSnapshot>& evicted) {
    draxel::ScopedLock lock(observersMutex_);
    // Built once per list change and then shared by the threads that ask. It copies weak
    // references, so a snapshot keeps no observer alive.
    if (!snapshot_) {
        auto copy = std::make_shared<detail::ObserverSnapshot>();
        copy->reserve(observers_.size());
        for (const ObserverEntry& entry : observers_) {
            copy->emplace_back(entry.weak());
        }
        snapshot_ = std::move(copy);
    }
    const std::uint64_t stamp = observersStamp_.load(std::memory_order_relaxed);
    detail::NotificationThreadState::Slot& slot = thread.slots[stamp % detail::NotificationThreadState::kSlots];
    evicted = std::move(slot.snapshot);
    slot.snapshot = snapshot_;
    slot.stamp = stamp;
    return *slot.snapshot;
}

std::shared_ptr<UnifiedBusinessObjectNotifiers> UnifiedBusinessObjectImpl::getUnifiedBusinessObjectNotifiers() {
    initNotifiers();
    return notifiers_;
}

void UnifiedBusinessObjectImpl::commitToServicesDispatcher() { detached_ = false; }

// dispatcher_ needs no null test, since the constructor refuses an object without a factory.
void UnifiedBusinessObjectImpl::EnsureUpdateAccess(bool enforce) const {
    if (enforce && !detached_ && !dispatcher_->checkForUpdateAccess()) {
        dispatcher_->ensureUpdateAccess("");
    }
}

void UnifiedBusinessObjectImpl::fireOnInfoChanged() {
    fireObservers<UnifiedBusinessObjectObserver>(&UnifiedBusinessObjectObserver::OnInfoChanged);
}

// --- notifiers -------------------------------------------------------------

std::shared_ptr<PropertyNotifier> UnifiedBusinessObjectNotifiersImpl::getGuidNotifier() {
    if (!guidNotifier_) {
        guidNotifier_ = std::make_shared<PropertyNotifierImpl>();
    }
    return guidNotifier_;
}

// An info change also fires the guid notifier, so its listeners may be called while the guid is
// still the same.
void UnifiedBusinessObjectNotifiersImpl::OnInfoChanged() {
    if (guidNotifier_) {
        guidNotifier_->fire();
    }
}

void UnifiedBusinessObjectNotifiersImpl::OnGuidChanged() {
    if (guidNotifier_) {
        guidNotifier_->fire();
    }
}

std::shared_ptr<PropertyNotifier> UnifiedServiceNotifiersImpl::getBulkUpdateInProgressNotifier() {
    if (!bulkUpdateNotifier_) {
        bulkUpdateNotifier_ = std::make_shared<PropertyNotifierImpl>();
    }
    return bulkUpdateNotifier_;
}

void UnifiedServiceNotifiersImpl::OnBulkUpdateInProgressChanged() {
    if (bulkUpdateNotifier_) {
        bulkUpdateNotifier_->fire();
    }
}

void UnifiedServiceNotifiersImpl::OnInfoChanged() {
    if (bulkUpdateNotifier_) {
        bulkUpdateNotifier_->fire();
    }
}

// --- services --------------------------------------------------------------

void UnifiedServiceImpl::addObserver(std::weak_ptr<UnifiedServiceObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void UnifiedServiceImpl::removeObserver(std::weak_ptr<UnifiedServiceObserver> observer) {
    // The converted pointer shares ownership with the original, so the base's comparison by owner
    // still matches the entry that addObserver() stored.
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// The early return keeps a second call from registering a second set of notifiers.
void UnifiedServiceImpl::initNotifiers() {
    if (hasNotifiers()) {
        return;
    }
    auto created = std::make_shared<UnifiedServiceNotifiersImpl>();
    // The observer list holds weak references only; this stored pointer is what keeps the
    // notifiers alive and therefore notified.
    setNotifiers(created);
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(created));
}

std::shared_ptr<UnifiedServiceNotifiers> UnifiedServiceImpl::getUnifiedServiceNotifiers() {
    initNotifiers();
    // Null if the stored notifiers are not of the service kind.
    return std::dynamic_pointer_cast<UnifiedServiceNotifiers>(notifiers());
}

}  // namespace DraxelUnified
