#pragma once
// Reading a store's ConfigValueMap the way every map-backed store answers
// getValue() and getKeys(). The caller holds whatever lock guards the map.

#include <string>
#include <vector>

#include "configservice/ConfigStore.h"

namespace DraxelUnified {
namespace ConfigValueLookup {

// The value under `key` (after the FIPS call rule), or an empty value and
// false when the key is not there.
inline bool findValue(const ConfigValueMap& values, const std::wstring& key, std::wstring& value) {
    const auto it = values.find(key);
    if (it == values.end()) {
        value.clear();
        return false;
    }
    value = it->second;
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(key, value);
    return true;
}

// Every key of the map, in map order.
inline std::vector<std::wstring> keysOf(const ConfigValueMap& values) {
    std::vector<std::wstring> keys;
    keys.reserve(values.size());
    for (const auto& pair : values) keys.push_back(pair.first);
    return keys;
}

}  // namespace ConfigValueLookup
}  // namespace DraxelUnified
