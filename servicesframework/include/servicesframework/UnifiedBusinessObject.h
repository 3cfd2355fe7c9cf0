#pragma once
// Roots of every business object, observer, notifiers object and callback.
// Interfaces use UnifiedBusinessObject (and UnifiedBusinessObjectObserver) as
// virtual bases, so one object has one GUID however many interfaces it has.

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "servicesframework/PropertyNotifier.h"

namespace DraxelUnified {

class UnifiedBusinessObjectObserver {
public:
    virtual ~UnifiedBusinessObjectObserver() = default;
    virtual void OnInfoChanged() = 0;
    virtual void OnGuidChanged() = 0;
    virtual std::string getInterfaceName() const { return "UnifiedBusinessObjectObserver"; }
};

class UnifiedBusinessObjectNotifiers {
public:
    virtual ~UnifiedBusinessObjectNotifiers() = default;
    virtual std::shared_ptr<PropertyNotifier> getGuidNotifier() = 0;
};

class UnifiedBusinessObject {
public:
    virtual ~UnifiedBusinessObject() = default;
    virtual void addObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) = 0;
    virtual void removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) = 0;
    virtual std::shared_ptr<UnifiedBusinessObjectNotifiers> getUnifiedBusinessObjectNotifiers() = 0;
    virtual std::string getGuid() const = 0;
    // The most derived interface's name.
    virtual std::string toString() const = 0;
    virtual std::string getInterfaceName() const { return "UnifiedBusinessObject"; }
};

// Root of every callback interface handed to services.
class UnifiedCallback {
public:
    virtual ~UnifiedCallback() = default;
    virtual std::string getInterfaceName() const { return "UnifiedCallback"; }
};

template <typename T>
struct ObserverPtrVtr {
    using Type = std::vector<std::shared_ptr<T>>;
};

// One entry of a business object's observer list: a weak pointer to the
// observer, and the observer as the last observer type it was asked for, so
// that a notification casts each observer once rather than on every fire.
// Not thread-safe: the list belongs to one thread (the services dispatcher).
class ObserverEntry {
public:
    ObserverEntry() = default;
    // Anything a weak pointer to the root observer can be made from; implicit
    // so that lists take weak and shared pointers as they did. The constraint
    // keeps copies and moves of entries on the implicit members.
    template <typename P, typename = std::enable_if_t<
                              std::is_constructible<std::weak_ptr<UnifiedBusinessObjectObserver>, P&&>::value>>
    ObserverEntry(P&& observer)  // NOLINT(bugprone-forwarding-reference-overload): constrained as said
        : observer_(std::forward<P>(observer)) {}

    std::shared_ptr<UnifiedBusinessObjectObserver> lock() const { return observer_.lock(); }
    bool expired() const { return observer_.expired(); }
    const std::weak_ptr<UnifiedBusinessObjectObserver>& weak() const { return observer_; }

    // `observer` (this entry's, locked) as a T, or null if it is not one.
    template <typename T>
    T* as(UnifiedBusinessObjectObserver* observer) const {
        if constexpr (std::is_same<T, UnifiedBusinessObjectObserver>::value) {
            return observer;
        } else {
            const std::type_info* type = &typeid(T);
            if (castType_ != type) {
                cast_ = dynamic_cast<T*>(observer);
                castType_ = type;
            }
            return static_cast<T*>(cast_);
        }
    }

private:
    std::weak_ptr<UnifiedBusinessObjectObserver> observer_;
    mutable const std::type_info* castType_ = nullptr;
    mutable void* cast_ = nullptr;
};

using ObserverWeakVector = std::vector<ObserverEntry>;

// The live observers of `observers` that are T's, in list order, as strong
// references that keep them alive while a notification runs. Expired entries
// are dropped from `observers` on the way: each one is swapped with the last
// live candidate, so the order of the remaining entries may change. Live
// observers of another type stay in the list and are left out of the result.
template <typename T>
typename ObserverPtrVtr<T>::Type filterObservers(ObserverWeakVector& observers) {
    typename ObserverPtrVtr<T>::Type result;
    result.reserve(observers.size());
    std::size_t live = observers.size();
    std::size_t i = 0;
    while (i < live) {
        if (auto observer = observers[i].lock()) {
            if (T* typed = observers[i].as<T>(observer.get())) {
                result.emplace_back(std::move(observer), typed);  // aliasing: shares the observer's ownership
            }
            ++i;
        } else {
            std::swap(observers[i], observers[live - 1]);
            --live;
        }
    }
    observers.resize(live);
    return result;
}

namespace detail {

// Strong references taken by notifications under way on this thread, as one
// stack reused by every business object: a notification pushes the observers
// it calls above what outer notifications hold and pops them when it ends.
struct ObserverPin {
    std::shared_ptr<UnifiedBusinessObjectObserver> keep;
    void* typed;
};
std::vector<ObserverPin>& observerPinStack();

// Pops the pins above `base`, each released after it has left the stack: an
// observer's destructor may notify again.
inline void releasePinsAbove(std::vector<ObserverPin>& pins, std::size_t base) {
    while (pins.size() > base) {
        const std::shared_ptr<UnifiedBusinessObjectObserver> gone = std::move(pins.back().keep);
        pins.pop_back();
    }
}

// Pops the pins above `base` when a notification ends (also by an exception).
class ObserverPinScope {
public:
    ObserverPinScope(std::vector<ObserverPin>& pins, std::size_t base) : pins_(pins), base_(base) {}
    ~ObserverPinScope() { releasePinsAbove(pins_, base_); }
    ObserverPinScope(const ObserverPinScope&) = delete;
    ObserverPinScope& operator=(const ObserverPinScope&) = delete;

private:
    std::vector<ObserverPin>& pins_;
    std::size_t base_;
};

}  // namespace detail

namespace detail {

// The pruning walk of forEachObserver: pushes a pin for every live observer
// of `observers` (`typed` null for one that is not a T, so that its last
// reference is only dropped when the pins go) and drops expired entries.
// The caller holds whatever lock guards `observers`; nothing is called.
template <typename T>
void pinObservers(ObserverWeakVector& observers, std::vector<ObserverPin>& pins) {
    std::size_t live = observers.size();
    std::size_t i = 0;
    while (i < live) {
        if (auto observer = observers[i].lock()) {
            T* typed = observers[i].as<T>(observer.get());
            pins.push_back(ObserverPin{std::move(observer), typed});
            ++i;
        } else {
            std::swap(observers[i], observers[live - 1]);
            --live;
        }
    }
    observers.resize(live);
}

// Calls `call(T&)` on the T's pinned above `base`, in pin order.
template <typename T, typename Call>
void callPinned(std::vector<ObserverPin>& pins, std::size_t base, Call&& call) {
    const std::size_t end = pins.size();
    for (std::size_t k = base; k < end; ++k) {
        if (void* typed = pins[k].typed) {
            call(*static_cast<T*>(typed));  // index again: an inner notification may grow the stack
        }
    }
}

}  // namespace detail

// Calls `call(T&)` on the live observers of `observers` that are T's: the same
// observers, in the same order and with the same pruning as filterObservers,
// each kept alive until the walk ends, without building a result vector.
// Observers added or removed during the calls do not change this walk.
template <typename T, typename Call>
void forEachObserver(ObserverWeakVector& observers, Call&& call) {
    if (observers.empty()) {
        return;
    }
    std::vector<detail::ObserverPin>& pins = detail::observerPinStack();
    const std::size_t base = pins.size();
    const detail::ObserverPinScope scope(pins, base);
    detail::pinObservers<T>(observers, pins);
    detail::callPinned<T>(pins, base, std::forward<Call>(call));
}

}  // namespace DraxelUnified
