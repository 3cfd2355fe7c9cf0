#pragma once
// Base implementation of every business object: GUID, observer list, the
// lazily created notifiers object and the services-dispatcher access guard.

#include <memory>
#include <string>
#include <utility>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class ServicesDispatcher;
class UnifiedFactory;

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
    // `args` on every live observer that is a T. Fire members of generated
    // and hand-written families use it. The list is read under its lock and
    // the observers are called after it is released.
    template <typename T, typename... Params, typename... Args>
    void fireObservers(void (T::*callback)(Params...), const Args&... args) EXCLUDES(observersMutex_) {
        EnsureUpdateAccess(true);
        std::vector<detail::ObserverPin>& pins = detail::observerPinStack();
        const std::size_t base = pins.size();
        const detail::ObserverPinScope scope(pins, base);
        {
            draxel::ScopedLock lock(observersMutex_);
            detail::pinObservers<T>(observers_, pins);
        }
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
    // read and changed only with observersMutex() held.
    ObserverWeakVector& observers() NO_THREAD_SAFETY_ANALYSIS { return observers_; }
    draxel::Mutex& observersMutex() RETURN_CAPABILITY(observersMutex_) { return observersMutex_; }

private:
    std::string guid_;
    bool detached_;
    std::string className_;
    std::shared_ptr<UnifiedFactory> factory_;
    // The factory's services dispatcher, which the factory keeps for its whole
    // life (and factory_ keeps the factory): the access guard needs no copy.
    ServicesDispatcher* dispatcher_;
    mutable draxel::Mutex observersMutex_;
    ObserverWeakVector observers_ GUARDED_BY(observersMutex_);
    std::shared_ptr<UnifiedBusinessObjectNotifiersImpl> notifiers_;
};

}  // namespace DraxelUnified
