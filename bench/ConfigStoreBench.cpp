// Configuration lookups through the store manager over a realistic store
// set, against a plain std::unordered_map lookup of the same keys. The
// argument is the number of keys in the defaults file (1,000 as shipped,
// 100,000 for a large deployment's server-pushed defaults).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "configservice/ConfigStoreManager.h"
#include "configservice/InMemoryConfigStore.h"
#include "configservice/LocalFileConfigStore.h"
#include "configservice/XmlConfigStore.h"

using namespace DraxelUnified;

namespace {

struct Fixture {
    explicit Fixture(int defaultKeys) {
        char dirTemplate[] = "/tmp/configbench-XXXXXX";
        directory = ::mkdtemp(dirTemplate);
        ::setenv("APPDIR", directory.c_str(), 1);

        // Defaults file: read-only, lowest priority.
        {
            std::ofstream out(directory + "/quelto-config-defaults.xml");
            out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n";
            for (int i = 0; i < defaultKeys; ++i) {
                out << "  <userConfig name=\"Default_Setting_" << i << "\" value=\"default value " << i << "\"/>\n";
            }
            out << "</Quelto>\n";
        }
        auto defaults = std::make_shared<LocalFileConfigStore>("quelto-config-defaults.xml", 2147483647, directory,
                                                               "quelto-config-defaults.xml", true, true);
        // Server configuration: ~2,000 keys, some overriding defaults.
        auto server = std::make_shared<XmlConfigStore>("KelvoConfigStore", 40, true, true, "", false);
        for (int i = 0; i < 2000; ++i) {
            const std::wstring key =
                i < 300 ? L"Default_Setting_" + std::to_wstring(i * 3) : L"Server_Provided_Key_" + std::to_wstring(i);
            server->storeValue(key, L"server value " + std::to_wstring(i));
        }
        // The user's settings and the in-memory values.
        auto user = std::make_shared<InMemoryConfigStore>("LocalFileConfigStore", 20);
        for (int i = 0; i < 50; ++i)
            user->storeValue(L"User_Choice_" + std::to_wstring(i), L"user " + std::to_wstring(i));
        auto memory = std::make_shared<InMemoryConfigStore>("InMemoryConfigStore", 600);
        for (int i = 0; i < 20; ++i) memory->storeValue(L"Session_Value_" + std::to_wstring(i), L"mem");

        manager = std::make_unique<ConfigStoreManager>(nullptr);
        manager->addStore(defaults);
        manager->addStore(server);
        manager->addStore(user);
        manager->addStore(memory);

        // The keys looked up: every store's keys, mixed case as callers write them.
        for (int i = 0; i < defaultKeys; i += 7) keys.push_back(L"default_setting_" + std::to_wstring(i));
        for (int i = 300; i < 2000; i += 11) keys.push_back(L"Server_Provided_Key_" + std::to_wstring(i));
        for (int i = 0; i < 50; i += 3) keys.push_back(L"USER_CHOICE_" + std::to_wstring(i));
        for (int i = 0; i < 20; i += 2) keys.push_back(L"Session_Value_" + std::to_wstring(i));
        for (const auto& key : keys) {
            std::wstring value;
            manager->getValue(key, value, false);
            plain.emplace(key, value);
        }
    }
    ~Fixture() {
        manager.reset();
        std::remove((directory + "/quelto-config-defaults.xml").c_str());
        ::rmdir(directory.c_str());
    }

    std::string directory;
    std::unique_ptr<ConfigStoreManager> manager;
    std::vector<std::wstring> keys;
    std::unordered_map<std::wstring, std::wstring> plain;
};

Fixture& fixture(int defaultKeys) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;  // built once per size, kept for the run
    auto& f = fixtures[defaultKeys];
    if (!f) f = std::make_unique<Fixture>(defaultKeys);
    return *f;
}

void BM_ConfigStoreManagerGetValue(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    std::wstring value;
    value.reserve(64);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.manager->getValue(f.keys[i], value, false));
        if (++i == f.keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigStoreManagerGetValue)->Arg(1000)->Arg(100000);

// Baseline: one hash lookup of the same key, the value assigned into a
// reused buffer (no allocation).
void BM_UnorderedMapLookup(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    std::wstring value;
    value.reserve(64);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto it = f.plain.find(f.keys[i]);
        if (it != f.plain.end()) value.assign(it->second);
        benchmark::DoNotOptimize(value.data());
        if (++i == f.keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(1000)->Arg(100000);

}  // namespace
