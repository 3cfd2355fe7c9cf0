#pragma once
// The loader that injects the built-in service modules on the first miss of a
// service, feature set or authenticator, and keeps one record per library
// manifest found below the resources directory's "services" directory.
//
// Manifests only describe libraries: this library opens no other library.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "servicesframework/ModuleLoader.h"

struct _xmlAttr;  // NOLINT(bugprone-reserved-identifier): libxml2's own tag, declared ahead

namespace DraxelUnified {

class UnifiedFactory;

// What one library manifest says about its library.
class LibraryRecord {
public:
    std::string name;
    // "lib" + the manifest's path + ".dylib".
    std::string path;
    // Registry keys (run-time type names) of the services, or the names as
    // written when they are not namespace::class.
    std::vector<std::string> services;
    std::vector<std::uint32_t> serviceIds;
    std::vector<std::string> featureSets;
    std::vector<std::uint32_t> featureSetIds;
    std::vector<std::uint32_t> authenticatorIds;
    std::vector<std::string> authenticatorNames;
    // Never set: no library is opened.
    void* handle = nullptr;
};

class LibraryLoader : public ModuleLoader, public std::enable_shared_from_this<LibraryLoader> {
public:
    // Holds the factory weakly: the factory owns its loader.
    explicit LibraryLoader(const std::shared_ptr<UnifiedFactory>& factory);

    void Startup() override;
    // Reads the manifests and injects the three built-in modules, once, on the
    // services dispatcher thread; from any other thread it posts itself as
    // "LibraryLoader::LoadLibrariesStatically" and waits until it has run.
    void LoadLibrariesStatically() override;
    void LoadService(const std::string& name);
    void LoadService(unsigned int typeId);
    void LoadFeatureSet(const std::string& name);
    void LoadFeatureSet(unsigned int id);
    void LoadAuthenticator(unsigned int id);
    void LoadAuthenticator(const std::string& name);

    // Reads every manifest below <resources>/services into the records.
    void LoadManifests();
    // The manifest of one sub-directory D: D/<last component of D>.xml.
    void LoadLibraryManifest(const std::string& directory);
    void ProcessLibraryManifest(const std::string& file);

    std::shared_ptr<LibraryRecord> getLibraryRecord(std::uint32_t serviceId) override;
    void UnloadLibraries() override;

    // Copies of the records, in manifest order.
    std::vector<std::shared_ptr<LibraryRecord>> getRecords();
    bool isLoadedStatically() const { return loadedStatically_.load(); }

    // The concatenated text children of an attribute.
    static std::string extractStringFromXmlNode(_xmlAttr* attribute);
    // "namespace::class" as the run-time type name of that class
    // ("N13DraxelUnified13ConfigServiceE"); false (and `name` unchanged in
    // `key`) when the name is not exactly two parts.
    static bool toRegistryKey(const std::string& name, std::string& key);

    // The creator UnifiedFactory::Init() uses; installed at library load.
    static ModuleLoaderCreator creator();

private:
    std::weak_ptr<UnifiedFactory> factory_;
    draxel::Mutex recordsLock_;
    std::vector<std::shared_ptr<LibraryRecord>> records_ GUARDED_BY(recordsLock_);
    // Written on the dispatcher thread only; atomic for readers elsewhere.
    std::atomic<bool> loadedStatically_{false};
};

// Calls InjectSystemService, InjectConfigService and InjectQueltoCService, in
// this order, each with its own copy of `factory`.
void InjectStaticServices(std::shared_ptr<UnifiedFactory> factory);

}  // namespace DraxelUnified
