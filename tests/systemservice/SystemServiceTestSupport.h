#pragma once
// Shared helpers of the system service tests.

#include <pthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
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

}  // namespace systemservicetest
