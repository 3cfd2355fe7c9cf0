// Lookups in the call-control configuration store and the client
// configuration file's store against a std::map find
// over the same 2,000 keys (asked in mixed case, as the configuration
// service's callers do).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

constexpr int kKeys = 2000;

std::vector<std::wstring> askedKeys() {
    std::vector<std::wstring> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(L"Server_Setting_" + std::to_wstring(i));
    return keys;
}

draxel::kelvo90::Kelvo90ConfigStore buildStore() {
    std::wstring field;
    for (int i = 0; i < kKeys; ++i)
        field += L"Server_Setting_" + std::to_wstring(i) + L"=value " + std::to_wstring(i) + L";";
    draxel::kelvo90::ConfigStoreMap map;
    map.deviceConfig[L"MorvaneSupportField"] = field;
    return draxel::kelvo90::Kelvo90ConfigStore(draxel::kelvo90::KelvoConfigStoreType::KELVO90CONFIGSTORE, map);
}

void BM_CallControlStoreGetValue(benchmark::State& state) {
    auto store = buildStore();
    const auto keys = askedKeys();
    std::wstring value;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.getValue(keys[i++ % keys.size()], value));
    }
}
BENCHMARK(BM_CallControlStoreGetValue);

void BM_TftpConfigStoreGetValue(benchmark::State& state) {
    // The store removes a legacy file of the configuration directory: keep
    // it inside a directory of its own.
    char dirTemplate[] = "/tmp/ccstorebench-XXXXXX";
    if (::mkdtemp(dirTemplate)) ::setenv("APPDIR", dirTemplate, 1);
    DraxelUnified::ConfigValueMap values;
    const auto keys = askedKeys();
    for (int i = 0; i < kKeys; ++i) values[ZarvikCoreUtils::toLowercase(keys[i])] = L"value " + std::to_wstring(i);
    DraxelUnified::TftpConfigStore store(nullptr);
    store.updateConfig(values);
    std::wstring value;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.getValue(keys[i++ % keys.size()], value));
    }
}
BENCHMARK(BM_TftpConfigStoreGetValue);

void BM_StdMapFind(benchmark::State& state) {
    std::map<std::wstring, std::wstring> map;
    const auto keys = askedKeys();
    for (int i = 0; i < kKeys; ++i) map[keys[i]] = L"value " + std::to_wstring(i);
    std::wstring value;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto it = map.find(keys[i++ % keys.size()]);
        if (it != map.end()) value = it->second;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_StdMapFind);

}  // namespace
