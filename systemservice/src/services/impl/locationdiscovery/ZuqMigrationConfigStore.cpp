/*
 * Answers lookups of a single key with a text chosen once at construction. The mutating calls
 * either report failure or do nothing, so the answer stays the same for the object's whole life.
 */
#include "locationdiscovery/ZuqMigrationConfigStore.h"

#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {
const wchar_t kKey[] = L"Telephony_P2P_Enabled";
}

ZuqMigrationConfigStore::ZuqMigrationConfigStore(bool enabled) : value_(enabled ? L"true" : L"false") {}

// The key matches in any letter case. For any other key the result is false and `value` is left
// untouched, so callers must test the return first.
bool ZuqMigrationConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    if (!ZarvikCoreUtils::caseInsensitiveStringEquals(key, std::wstring(kKey))) {
        return false;
    }
    value = value_;
    return true;
}

// Refuses even the store's own key, in line with isReadOnly().
bool ZuqMigrationConfigStore::storeValue(const std::wstring&, const std::wstring&) { return false; }
std::vector<std::wstring> ZuqMigrationConfigStore::getKeys() { return {kKey}; }
bool ZuqMigrationConfigStore::removeValue(const std::wstring&) { return false; }
void ZuqMigrationConfigStore::removeAllValues() {}
bool ZuqMigrationConfigStore::isReadOnly() { return true; }
std::string ZuqMigrationConfigStore::getName() { return kName; }
int ZuqMigrationConfigStore::getPriority() { return kPriority; }
void ZuqMigrationConfigStore::persistValues() {}
void ZuqMigrationConfigStore::destroy() {}
bool ZuqMigrationConfigStore::isLocal() { return false; }
bool ZuqMigrationConfigStore::waitForStoreReady() { return true; }

}  // namespace DraxelUnified
