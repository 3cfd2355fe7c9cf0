#pragma once
// The start of a new sign-in attempt: whatever in discovery remembers
// something for one attempt registers as an observer, and resetSession()
// tells all of them to forget.

#include <memory>
#include <vector>

#include "draxel/ObserverList.h"
#include "systemservice/records/DiscoverySessionObserver.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace DraxelUnified {

// Any thread. Observers are held weakly and called on the thread that calls
// resetSession(), outside the session's lock (an observer may register more
// observers or reset again from its call).
class DiscoverySession {
public:
    explicit DiscoverySession(std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store);
    virtual ~DiscoverySession() = default;

    virtual std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> getSingleSignOnAuthenticationInfoStoreImpl();

    // Appends the observer: no removal and no duplicate check (an observer
    // registered twice is called twice; a dead one is dropped at the next
    // reset). Any thread.
    void registerObserver(std::shared_ptr<DiscoverySessionObserver> observer);
    // Calls onSessionReset() on every live observer in registration order,
    // outside the lock, on the calling thread.
    void resetSession();

private:
    struct Impl {
        std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store;
        draxel::WeakObserverList<DiscoverySessionObserver> observers;
    };
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
