/*
 * Keeps the settings of one XML source in memory and serves reads and changes under a read-write
 * lock. Loading happens in the constructor through XmlConfigParser, and changes stay in memory.
 * The cache variant adds writing: it saves the values it is constructed with, and later changes
 * reach the file when persistValues is called.
 */
#include "configservice/XmlConfigStore.h"

#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

XmlConfigStore::XmlConfigStore(std::string name, int priority, bool local, bool encrypted, std::string path, bool load)
    : path_(std::move(path)), local_(local), priority_(priority), name_(std::move(name)) {
    // Without load the store starts empty and the encrypted flag has no effect.
    if (!load) return;
    if (encrypted) {
        XmlConfigParser::readFromEncryptedFile(path_, values_, sensitiveKeys_);
    } else {
        XmlConfigParser::readFromFile(path_, values_, sensitiveKeys_);
    }
}

bool XmlConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    draxel::ScopedReadRWLock lock(lock_);
    const auto it = values_.find(key);
    // This key is reported as absent even when the store holds it, though getKeys still lists it.
    if (it == values_.end() || ZarvikCoreUtils::caseInsensitiveStringEquals(key, L"CertificateValidationEnabled")) {
        value.clear();
        return false;
    }
    value = it->second;
    // Needed on each read because storeValue keeps values exactly as given.
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(key, value);
    return true;
}

bool XmlConfigStore::storeValue(const std::wstring& key, const std::wstring& value) {
    draxel::ScopedWriteRWLock lock(lock_);
    values_[key] = value;
    return true;
}

std::vector<std::wstring> XmlConfigStore::getKeys() {
    draxel::ScopedReadRWLock lock(lock_);
    std::vector<std::wstring> keys;
    keys.reserve(values_.size());
    for (const auto& pair : values_) keys.push_back(pair.first);
    return keys;
}

bool XmlConfigStore::removeValue(const std::wstring& key) {
    draxel::ScopedWriteRWLock lock(lock_);
    // The key's sensitive mark stays. The cache document is built from the values, so a mark
    // without a value writes nothing.
    return values_.erase(key) != 0;
}

std::vector<std::wstring> XmlConfigStore::getSensitiveKeys() {
    draxel::ScopedReadRWLock lock(lock_);
    // Returns a copy, so the caller can use it after the lock is released.
    return std::vector<std::wstring>(sensitiveKeys_.begin(), sensitiveKeys_.end());
}

CacheConfigStore::CacheConfigStore(std::string name, int priority, std::string path)
    : XmlConfigStore(std::move(name), priority, true, true, std::move(path), true) {}

CacheConfigStore::CacheConfigStore(std::string name, int priority, std::string path, const ConfigValueMap& values)
    : CacheConfigStore(std::move(name), priority, std::move(path), values, ConfigKeySet()) {}

CacheConfigStore::CacheConfigStore(std::string name, int priority, std::string path, const ConfigValueMap& values,
                                   const ConfigKeySet& sensitiveKeys)
    : XmlConfigStore(std::move(name), priority, true, true, std::move(path), false) {
    for (const auto& pair : values) values_[pair.first] = pair.second;
    for (const auto& key : sensitiveKeys) {
        // Marks without a value are dropped: values a and b with sensitive keys b and c leave only
        // b marked.
        if (values_.count(key) != 0) sensitiveKeys_.insert(key);
    }
    draxel::ScopedWriteRWLock lock(lock_);
    XmlConfigParser::writeToFile(path_, values_, sensitiveKeys_);
}

void CacheConfigStore::persistValues() {
    // Held during the whole write, so the values cannot change midway and two saves from this
    // store cannot overlap.
    draxel::ScopedWriteRWLock lock(lock_);
    XmlConfigParser::writeToFile(path_, values_, sensitiveKeys_);
}

}  // namespace DraxelUnified
