#pragma once
// The factory's view of the loader that injects the service modules on the
// first miss of a service, feature set or authenticator.

#include <cstdint>
#include <functional>
#include <memory>

namespace DraxelUnified {

class LibraryRecord;
class UnifiedFactory;

class ModuleLoader {
public:
    virtual ~ModuleLoader() = default;
    virtual void Startup() = 0;
    // Injects the modules once per factory initialisation, on the services
    // dispatcher thread (a caller elsewhere waits until it has run there).
    virtual void LoadLibrariesStatically() = 0;
    // The record of the library that lists `serviceId`, or empty.
    virtual std::shared_ptr<LibraryRecord> getLibraryRecord(std::uint32_t serviceId) = 0;
    // Drops every library record.
    virtual void UnloadLibraries() = 0;
};

// Builds the loader of a factory; called by UnifiedFactory::Init() with the
// factory itself. The loader should hold the factory weakly: the factory owns it.
using ModuleLoaderCreator = std::function<std::shared_ptr<ModuleLoader>(const std::shared_ptr<UnifiedFactory>&)>;

}  // namespace DraxelUnified
