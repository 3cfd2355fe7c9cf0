#pragma once
// Shared helpers of the system service tests.

#include <pthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace systemservicetest {

inline std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return reader.c_str() ? std::string(reader.c_str(), reader.getBufSize()) : std::string();
}

inline std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Pumps the factory's dispatcher (from its bound thread) until `condition` holds.
template <typename Condition>
bool pumpUntil(const std::shared_ptr<DraxelUnified::UnifiedFactory>& factory, Condition condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return zarviktest::waitFor(
        [&]() {
            factory->getServicesDispatcher()->pumpAll();
            return condition();
        },
        limit);
}

// A thread-safe list of texts.
class Journal {
public:
    void add(const std::string& entry) {
        draxel::ScopedLock lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() const {
        draxel::ScopedLock lock(mutex_);
        return entries_;
    }
    std::size_t size() const { return entries().size(); }
    void clear() {
        draxel::ScopedLock lock(mutex_);
        entries_.clear();
    }

private:
    mutable draxel::Mutex mutex_;
    std::vector<std::string> entries_;
};

// A factory whose background work goes to a one-thread dispatcher that the
// test stalls and then destroys, so that the tasks queued behind the stall
// are dropped unrun. Afterwards the factory's own dispatcher serves again.
class DroppingFactory : public DraxelUnified::UnifiedFactory {
public:
    DroppingFactory()
        : stalled_(std::make_shared<DraxelUnified::Processing::TaskDispatcher>("StalledDisp", 1, 60)),
          gate_(std::make_shared<draxel::Event>(false)) {}
    ~DroppingFactory() override { gate_->set(); }

    std::shared_ptr<DraxelUnified::Processing::TaskDispatcher> getBackgroundDispatcher() override {
        draxel::ScopedLock lock(mutex_);
        return stalled_ ? stalled_ : UnifiedFactory::getBackgroundDispatcher();
    }
    // Returns once the only thread of the stalled dispatcher is held.
    void stall() {
        auto started = std::make_shared<draxel::Event>(false);
        auto gate = gate_;
        getBackgroundDispatcher()->enqueue(
            [started, gate] {
                started->set();
                gate->wait();
            },
            "stall");
        started->wait();
    }
    // Tasks waiting behind the stall.
    std::size_t queued() {
        draxel::ScopedLock lock(mutex_);
        return stalled_ ? stalled_->queueSize() : 0;
    }
    // Destroys the stalled dispatcher, which drops the queued tasks, then
    // lets the held thread go.
    void dropQueued() {
        std::shared_ptr<DraxelUnified::Processing::TaskDispatcher> doomed;
        {
            draxel::ScopedLock lock(mutex_);
            doomed.swap(stalled_);
        }
        doomed.reset();
        gate_->set();
    }

private:
    draxel::Mutex mutex_;
    std::shared_ptr<DraxelUnified::Processing::TaskDispatcher> stalled_;
    std::shared_ptr<draxel::Event> gate_;
};

}  // namespace systemservicetest
