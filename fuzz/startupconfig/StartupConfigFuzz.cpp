// The start-up handler's deployment file "StartupHandlerConfig.xml": feature
// sets, product modes, selectable authenticators and credential sync
// defaults, then the queries that read what was stored.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "StartupHandlerImpl.h"
#include "servicesframework/UnifiedFactory.h"

namespace {

struct Handler {
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
    std::shared_ptr<DraxelUnified::StartupHandlerImpl> handler;
};

// One factory for the run: its dispatcher is bound to the fuzzing thread.
Handler& instance() {
    static Handler* made = [] {
        auto* h = new Handler;  // NOLINT: kept for the whole run on purpose
        h->factory = std::make_shared<DraxelUnified::UnifiedFactory>();
        h->factory->setAuthenticatorName(1800, "QUANDEL");
        h->handler = std::make_shared<DraxelUnified::StartupHandlerImpl>(h->factory);
        return h;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    (void)instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& handler = *instance().handler;
    if (!handler.loadTestConfigFromXML(zarvikfuzz::text(data, size))) {
        return 0;
    }
    const auto startSets = handler.getStartFeatureSets();
    for (std::uint32_t id : *startSets) {
        FUZZ_CHECK(id != 0, "a start feature set of id 0 was kept");
    }
    for (const auto& mode : handler.getProductModes()) {
        FUZZ_CHECK(mode.second.loginFeatureSets && mode.second.primaryConfigStores, "a mode without lists");
    }
    const auto selectable = handler.GetSelectableAuthenticators();
    for (std::uint32_t id : *selectable) {
        FUZZ_CHECK(id != 0, "a selectable authenticator of id 0");
    }
    for (std::uint32_t id : {0u, 1000u, 1800u, 4294967295u}) {
        (void)handler.GetCredentialSyncDefault(id);
    }
    return 0;
}
