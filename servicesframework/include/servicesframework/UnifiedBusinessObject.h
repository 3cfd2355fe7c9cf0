#pragma once
// Roots of every business object, observer, notifiers object and callback.
// Interfaces use UnifiedBusinessObject (and UnifiedBusinessObjectObserver) as
// virtual bases, so one object has one GUID however many interfaces it has.

#include <memory>
#include <string>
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

using ObserverWeakVector = std::vector<std::weak_ptr<UnifiedBusinessObjectObserver>>;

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
            if (auto typed = std::dynamic_pointer_cast<T>(observer)) {
                result.push_back(std::move(typed));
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

}  // namespace DraxelUnified
