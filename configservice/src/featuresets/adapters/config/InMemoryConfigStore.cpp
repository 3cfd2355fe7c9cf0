/*
 * Keeps settings in a map that lives only as long as the store. Each method that reads or changes
 * the map holds lock_ for its whole body, which the ConfigValueLookup helpers need because they
 * take no lock themselves. Nothing here reaches disk: persistValues() just logs.
 */
#include "configservice/InMemoryConfigStore.h"

#include "ConfigValueLookup.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-InMemoryConfigStore");

InMemoryConfigStore::InMemoryConfigStore(std::string name, int priority)
    : name_(std::move(name)), priority_(priority) {}

bool InMemoryConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    draxel::FastScopedLock lock(lock_);
    return ConfigValueLookup::findValue(values_, key, value);
}

bool InMemoryConfigStore::storeValue(const std::wstring& key, const std::wstring& value) {
    draxel::FastScopedLock lock(lock_);
    values_[key] = value;  // an existing key keeps its first spelling
    return true;
}

std::vector<std::wstring> InMemoryConfigStore::getKeys() {
    draxel::FastScopedLock lock(lock_);
    return ConfigValueLookup::keysOf(values_);
}

// The erase count is 0 or 1, so removing the same key twice gives true and then false.
bool InMemoryConfigStore::removeValue(const std::wstring& key) {
    draxel::FastScopedLock lock(lock_);
    return values_.erase(key) != 0;
}

void InMemoryConfigStore::removeAllValues() {
    draxel::FastScopedLock lock(lock_);
    values_.clear();
}

void InMemoryConfigStore::persistValues() {
    DLOG_DEBUG(kLog, "PersistValues() is not implemented for InMemoryConfigStore ignoring");
}

}  // namespace DraxelUnified
