#pragma once
// The default policy of each nature, one store per process context (see
// draxel/ProcessContext.h).

#include <memory>

#include "draxel/ObserverList.h"
#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/common/PolicySet.h"

namespace draxel {
namespace common {

class DefaultPoliciesStoreObserver {
public:
    virtual ~DefaultPoliciesStoreObserver() = default;
    virtual void onDefaultPoliciesStoreUpdate() = 0;
};

class DefaultPoliciesStore {
public:
    DefaultPoliciesStore() {}

    // Stores the policy unless an equal one is stored already; when it
    // changed something, notifies every observer on the calling thread.
    static void setPolicy(std::shared_ptr<Policy> policy);
    static std::shared_ptr<Policy> getPolicy(Policy::PolicyNature::Nature nature);
    static PolicySet::Policies getAllPolicies();
    // The same policies as one set that is never changed: every caller gets
    // the same set until the defaults change, when the next call builds a
    // new one. Cheap enough to take for every object made. Any thread.
    static std::shared_ptr<const PolicySet::Policies> getAllPoliciesShared();
    // Observers are not told.
    static void removePolicy(Policy::PolicyNature::Nature nature);

    // An observer is held once; it is not called at registration. Every
    // observer operation may be called on any thread.
    static void registerForDefaultPoliciesChanges(std::weak_ptr<DefaultPoliciesStoreObserver> observer);
    // Removes by owner, also an observer that has expired.
    static void unregister(std::weak_ptr<DefaultPoliciesStoreObserver> observer);
    // Entries held, expired ones not yet purged by a notification included.
    static std::size_t getNumObservers();
    // Purges expired observers and calls the live ones outside the lock, on
    // the calling thread, in registration order.
    static void notifyObservers();
    // Empties the store and forgets every observer, telling nobody.
    static void reset();

private:
    using Observers = draxel::WeakObserverList<DefaultPoliciesStoreObserver>;

    // The policies and observers of the current process context.
    struct Store;
    static std::shared_ptr<Store> store();
};

}  // namespace common
}  // namespace draxel
