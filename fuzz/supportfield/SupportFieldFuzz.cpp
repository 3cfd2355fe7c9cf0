// The support field of a device configuration ("key=value;..."), parsed on
// its own and inside a call-control store built from it: every parsed key is
// non-empty with no surrounding space, and the store answers each pair under
// its lower-cased key.

#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace draxel::kelvo90;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    static const bool quiet = (zarvikfuzz::quietLogs(), true);
    (void)quiet;
    const std::wstring text = ZarvikCoreUtils::toWideString(std::string(reinterpret_cast<const char*>(data), length));

    std::map<std::wstring, std::wstring> pairs;
    Kelvo90SupportFieldParser::parse(text, pairs);
    for (const auto& pair : pairs) {
        FUZZ_CHECK(!pair.first.empty(), "empty key");
        FUZZ_CHECK(pair.first.front() != L' ' && pair.first.back() != L' ', "untrimmed key");
        FUZZ_CHECK(pair.first.find(L';') == std::wstring::npos, "separator in key");
        FUZZ_CHECK(pair.first.find(L'=') == std::wstring::npos, "equals sign in key");
        FUZZ_CHECK(pair.second.find(L';') == std::wstring::npos, "separator in value");
    }

    ConfigStoreMap map;
    map.deviceConfig[L"MorvaneSupportField"] = text;
    Kelvo90ConfigStore store(KelvoConfigStoreType::KELVO90CONFIGSTORE, map);
    for (const auto& pair : pairs) {
        if (pair.second.empty()) continue;
        std::wstring value;
        FUZZ_CHECK(store.getValue(pair.first, value), "parsed pair missing from the store");
    }
    return 0;
}
