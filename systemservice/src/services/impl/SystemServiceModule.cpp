// Module entry of the system service and its placeholder authenticator.

#include "draxel/EntryPoint.h"

#include "ServiceEventImpl.h"
#include "draxel/MemoryManager.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/service/Kelvo90Authenticator.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace DraxelUnified {

namespace {
// The service is registered with the factory under this type id, and the placeholder's failure
// event carries it too. It has the same value as the authenticator id below, but the two go to
// different factory calls and are not interchangeable.
constexpr unsigned int kSystemServiceTypeId = 1000;
constexpr unsigned int kKelvo90AuthenticatorId = 1000;
}  // namespace

Kelvo90Authenticator::Kelvo90Authenticator(const std::shared_ptr<UnifiedFactory>& factory) : factory_(factory) {}

namespace {
// Authentication with the placeholder always fails: one "Unknown" event.
ServiceEventVectorPtr placeholderFailure(const std::shared_ptr<UnifiedFactory>& factory) {
    // Once the factory is gone the result is an empty list, not a null pointer; the event needs a
    // live factory to be built with.
    auto events = std::make_shared<ServiceEventVector>();
    if (!factory) {
        return events;
    }
    events->push_back(std::make_shared<ServiceEventImpl>(
        factory, 1, kSystemServiceTypeId, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true));
    return events;
}
}  // namespace

ServiceEventVectorPtr Kelvo90Authenticator::Authenticate() { return placeholderFailure(factory_.lock()); }

ServiceEventVectorPtr Kelvo90Authenticator::AuthenticatorCleanup() { return placeholderFailure(factory_.lock()); }

std::vector<AuthenticatorKeyInfo> Kelvo90Authenticator::GetAuthenticatorKeys() {
    auto factory = factory_.lock();
    // GetLocalisedString is called on the concrete class, hence the cast. Without a factory, or
    // with another implementation registered, the pointer is null and the key is labelled with the
    // raw string id.
    auto service =
        factory ? std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService<SystemService>()) : nullptr;
    AuthenticatorKeyInfo key;
    key.displayName = service ? service->GetLocalisedString(kKelvo90AuthenticatorId, "Kelvo90ServerKeyName")
                              : std::string("Kelvo90ServerKeyName");
    key.configKey = "CentralYelt1";
    key.mandatory = true;
    return {key};
}

}  // namespace DraxelUnified

// C linkage keeps the symbol name unmangled and default visibility exports it, so it can be looked
// up by name. The parameter is still a C++ shared_ptr, so the caller must use a matching C++ ABI.
extern "C" __attribute__((visibility("default"))) void InjectSystemService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory) {
    draxel::runEntryPoint("InjectSystemService", [&] {
        using namespace DraxelUnified;
        // Leaves before the allocator is installed or anything is registered.
        if (!factory) {
            return;
        }
        // The network layer sets itself up with its first request: libcurl is
        // loaded then, with its wiping allocation hooks (common/CurlLibrary.h).
        // libxml2 gets the zeroing allocator.
        draxel::memorymanager::installXmlZeroingAllocator();
        auto service = std::make_shared<SystemServiceImpl>(factory);
        // Goes before the authenticator is registered, because GetAuthenticatorKeys looks the
        // service up through the factory.
        factory->setService<SystemService>(kSystemServiceTypeId, service);
        auto authenticator = std::make_shared<Kelvo90Authenticator>(factory);
        const std::string displayName = service->GetLocalisedString(kKelvo90AuthenticatorId, "Kelvo90ProductName");
        factory->setAuthenticator(kKelvo90AuthenticatorId, "KELVO90", displayName, authenticator);
        // Ids 1001, 1800 and 1801 get names only: no authenticator object is set for them here,
        // and their labels are fixed text rather than localised strings.
        factory->setAuthenticatorName(1001, "EDGE");
        factory->setAuthenticatorDisplayName(1001, "Edge");
        factory->setAuthenticatorName(1800, "QUANDEL");
        factory->setAuthenticatorDisplayName(1800, "Quandel");
        factory->setAuthenticatorName(1801, "QUANDELREFRESH");
        factory->setAuthenticatorDisplayName(1801, "Quandel Refresh");
    });
}
