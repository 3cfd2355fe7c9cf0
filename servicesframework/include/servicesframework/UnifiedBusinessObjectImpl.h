#pragma once
// Base implementation of every business object: GUID, observer list, the
// lazily created notifiers object and the services-dispatcher access guard.

#include <memory>
#include <string>
#include <utility>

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

    // Appends (duplicates allowed); no access check.
    void addObserver(std::weak_ptr<UnifiedBusinessObjectObserver> observer) override;
    // Removes the first entry of a still living observer; an expired one removes nothing.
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
    // and hand-written families use it.
    template <typename T, typename... Params, typename... Args>
    void fireObservers(void (T::*callback)(Params...), const Args&... args) {
        EnsureUpdateAccess(true);
        forEachObserver<T>(observers_, [&](T& observer) { (observer.*callback)(args...); });
    }

    // Number of entries in the observer list (expired ones included until the
    // next notification prunes them).
    std::size_t observerEntryCount() const { return observers_.size(); }

    // The next process-wide GUID (1, 2, ...); atomic.
    static std::string nextGuid();

protected:
    bool hasNotifiers() const { return static_cast<bool>(notifiers_); }
    const std::shared_ptr<UnifiedBusinessObjectNotifiersImpl>& notifiers() const { return notifiers_; }
    void setNotifiers(std::shared_ptr<UnifiedBusinessObjectNotifiersImpl> notifiers) {
        notifiers_ = std::move(notifiers);
    }
    ObserverWeakVector& observers() { return observers_; }

private:
    std::string guid_;
    bool detached_;
    std::string className_;
    std::shared_ptr<UnifiedFactory> factory_;
    // The factory's services dispatcher, which the factory keeps for its whole
    // life (and factory_ keeps the factory): the access guard needs no copy.
    ServicesDispatcher* dispatcher_;
    ObserverWeakVector observers_;
    std::shared_ptr<UnifiedBusinessObjectNotifiersImpl> notifiers_;
};

}  // namespace DraxelUnified
