#include "configservice/InMemoryConfigStore.h"

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-InMemoryConfigStore");

InMemoryConfigStore::InMemoryConfigStore(std::string name, int priority)
    : name_(std::move(name)), priority_(priority) {}

bool InMemoryConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    draxel::ScopedLock lock(lock_);
    const auto it = values_.find(key);
    if (it == values_.end()) {
        value.clear();
        return false;
    }
    value = it->second;
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(key, value);
    return true;
}

bool InMemoryConfigStore::storeValue(const std::wstring& key, const std::wstring& value) {
    draxel::ScopedLock lock(lock_);
    values_[key] = value;  // an existing key keeps its first spelling
    return true;
}

std::vector<std::wstring> InMemoryConfigStore::getKeys() {
    draxel::ScopedLock lock(lock_);
    std::vector<std::wstring> keys;
    keys.reserve(values_.size());
    for (const auto& pair : values_) keys.push_back(pair.first);
    return keys;
}

bool InMemoryConfigStore::removeValue(const std::wstring& key) {
    draxel::ScopedLock lock(lock_);
    return values_.erase(key) != 0;
}

void InMemoryConfigStore::removeAllValues() {
    draxel::ScopedLock lock(lock_);
    values_.clear();
}

void InMemoryConfigStore::persistValues() {
    DLOG_DEBUG(kLog, "PersistValues() is not implemented for InMemoryConfigStore ignoring");
}

}  // namespace DraxelUnified
