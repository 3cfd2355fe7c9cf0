#pragma once
// Turns a fetched call-control configuration into a configuration store and
// derives the one service discovery puts first: the presence service the
// call-control server names or, without one, the legacy phone service built
// from the TFTP and legacy phone-service servers.
//
// Threads: called on the thread of the flow that retrieved the configuration
// (a discovery or pool thread). It holds only the factory; the configuration
// feature set serialises the store list and the lookups.
//
// Contract: getServiceFromKelvo90ConfigStore is a getter that writes: it adds
// the fetched configuration as the type-0 store first, and a retrieval flow's
// success path relies on that store being in place once it has the service.
// Keep the name and the order (store, then service).

#include <memory>
#include <string>

#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"
#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"
#include "systemservice/records/ConnectionInformation.h"

namespace DraxelUnified {

class UnifiedFactory;

class Kelvo90ConfigStoreManager {
public:
    explicit Kelvo90ConfigStoreManager(std::shared_ptr<UnifiedFactory> factory);
    virtual ~Kelvo90ConfigStoreManager() = default;

    // Adds the hybrid store (type 1) built from the result.
    virtual void addKelvoConfigMapToKelvoHybridConfigStore(const Kelvo90ConfigProviderResult& providerResult);
    // Adds a self-care store holding `url`; without a configuration feature
    // set nothing is added.
    virtual void addSelfCareUrlToKelvoHybridConfigStore(const std::string& url);
    // Marks "ConnectionPassword" and the store's own sensitive keys, then
    // adds the store; type 0 also sets "KelvoServiceProfileActive".
    virtual void addKelvoConfigMapToConfigStore(draxel::kelvo90::KelvoConfigStoreType::Type type,
                                                const Kelvo90ConfigProviderResult& providerResult);
    // The presence service or the legacy phone service; code 8 without
    // services when there is nothing (or no configuration feature set).
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult getPriorityServiceInformationItemFromKelvo90ConfigStore();

    // addKelvoConfigMapToConfigStore(0, result), then the priority service.
    [[nodiscard]] ServiceDiscoveryHandlerResult getServiceFromKelvo90ConfigStore(
        const Kelvo90ConfigProviderResult& providerResult);

private:
    const std::shared_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
