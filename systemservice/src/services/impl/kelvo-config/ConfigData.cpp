/*
 * Keeps string settings in an ordered map and wipes a value's characters before that value is
 * replaced or the store is destroyed; lookups hand out copies, which the wipe does not reach.
 */
#include "kelvo-config/ConfigData.h"

#include "draxel/SecureString.h"

namespace draxel {
namespace kelvo90 {

ConfigData::~ConfigData() { zeroValuesMemory(); }

std::string ConfigData::getValue(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

std::vector<std::string> ConfigData::getKeys() const {
    std::vector<std::string> keys;
    keys.reserve(values.size());
    for (const auto& entry : values) keys.push_back(entry.first);
    return keys;
}

bool ConfigData::contains(const std::string& key) const { return values.find(key) != values.end(); }

void ConfigData::setValue(const std::string& key, const std::string& value) {
    const auto found = values.find(key);
    if (found != values.end()) {
        draxel::SecureStringUtils::DraxelZeroString(found->second);
        values.erase(found);
    }
    // emplace leaves an existing entry alone, so the old one has to be erased above for the new
    // value to take hold.
    values.emplace(key, value);
}

void ConfigData::zeroValuesMemory() {
    for (auto& entry : values) draxel::SecureStringUtils::DraxelZeroString(entry.second);
}

}  // namespace kelvo90
}  // namespace draxel
