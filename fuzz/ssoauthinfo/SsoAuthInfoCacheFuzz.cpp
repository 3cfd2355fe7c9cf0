// The single sign-on information cache document: the input is the decrypted
// text of "SSOAuthInfoStore.dat" as the cache manager hands it over. What was
// read is written back in the cache's own format and must read back to the
// same authenticators.

#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "cache/CacheManager.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SingleSignOnAuthenticationInfoStoreCache.h"

using DraxelUnified::SingleSignOnAuthenticationInfoStoreCache;

namespace {

std::multiset<std::uint32_t> ids(const DraxelUnified::SSOAuthenticationInfoSet& entries) {
    std::multiset<std::uint32_t> out;
    for (const auto& entry : entries) out.insert(entry->getAuthenticatorId());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    draxel::CacheManager manager;
    draxel::CacheObject root;
    if (manager.parseXmlDocument(std::string(reinterpret_cast<const char*>(data), size), root) != 0) return 0;
    const auto entries = SingleSignOnAuthenticationInfoStoreCache::readDocument(root);
    FUZZ_CHECK(DraxelUnified::SSOStateInfo::isValidStateId(
                   SingleSignOnAuthenticationInfoStoreCache::processStateInfo().getStateId()),
               "a state id outside 1 .. 2147483647");
    for (const auto& entry : entries) {
        FUZZ_CHECK(entry->getAuthenticatorId() != 0, "an entry with id 0");
        FUZZ_CHECK(!entry->getLocations().empty(), "an entry without locations");
    }
    std::string written;
    FUZZ_CHECK(
        manager.createXmlDocument(SingleSignOnAuthenticationInfoStoreCache::buildDocument(entries), written) == 0,
        "what was read cannot be written");
    draxel::CacheObject again;
    FUZZ_CHECK(manager.parseXmlDocument(written, again) == 0, "the written document does not parse");
    FUZZ_CHECK(ids(SingleSignOnAuthenticationInfoStoreCache::readDocument(again)) == ids(entries),
               "the written document reads back to other authenticators");
    return 0;
}
