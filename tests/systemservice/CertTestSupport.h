/*
 * Gives tests a way to wait for work queued on a factory's dispatcher, and a network edge state
 * whose two readings they set by hand. The waiting helper runs the queued tasks on the calling
 * thread between looks at the condition, so it must be called from the thread the dispatcher is
 * bound to. The fake edge state keeps its readings, observers and call counts behind one mutex.
 * Changing the readings tells nobody: a test sets them first and then notifies the observers
 * registered at that moment.
 */
#pragma once
// Helpers of the certificate, edge and password policy tests.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GlobalEdgeStateTestAccess.h"
#include "NullGlobalEdgeState.h"
#include "TestSupport.h"
#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace certtest {

// Pumps the factory's dispatcher (from its bound thread) until `condition` holds.
template <typename Condition>
bool pumpUntil(const std::shared_ptr<DraxelUnified::UnifiedFactory>& factory, Condition condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Pumping comes before the condition, so the condition sees the effect of tasks queued until
    // then.
    return zarviktest::waitFor(
        [&]() {
            factory->getServicesDispatcher()->pumpAll();
            return condition();
        },
        limit);
}

// A network-library edge state whose readings the test sets.
class FakeEdgeState : public NullGlobalEdgeState {
public:
    bool isEdgeConnectivityAvailable() override {
        draxel::ScopedLock lock(mutex_);
        return edge_;
    }
    bool isInternalConnectivityAvailable() override {
        draxel::ScopedLock lock(mutex_);
        return internal_;
    }
    void registerForConnectivityChanges(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver> observer) override {
        draxel::ScopedLock lock(mutex_);
        ++registrations_;
        // Registering the same observer twice leaves one entry in the set, while the registration
        // count still rises by 2.
        observers_.insert(observer);
    }
    void unregister(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver> observer) override {
        draxel::ScopedLock lock(mutex_);
        ++unregistrations_;
        observers_.erase(observer);
    }

    void set(bool internal, bool edge) {
        draxel::ScopedLock lock(mutex_);
        internal_ = internal;
        edge_ = edge;
    }
    // Tells every observer, as the detection machinery does on its own thread.
    void notify() {
        std::set<std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>> observers;
        {
            // The observers are copied under the lock and called without it, so that one may
            // unregister from its callback without blocking on the mutex.
            draxel::ScopedLock lock(mutex_);
            observers = observers_;
        }
        for (const auto& observer : observers) {
            observer->onGlobalEdgeStateConnectivityChanges();
        }
    }
    std::size_t observerCount() {
        draxel::ScopedLock lock(mutex_);
        return observers_.size();
    }
    int registrations() {
        draxel::ScopedLock lock(mutex_);
        return registrations_;
    }
    int unregistrations() {
        draxel::ScopedLock lock(mutex_);
        return unregistrations_;
    }

private:
    draxel::Mutex mutex_;
    bool internal_ = false;
    bool edge_ = false;
    int registrations_ = 0;
    int unregistrations_ = 0;
    std::set<std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>> observers_;
};

}  // namespace certtest
