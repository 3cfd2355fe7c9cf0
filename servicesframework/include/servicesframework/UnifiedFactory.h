#pragma once
// The root object: registries of services, feature sets and authenticators,
// owner of the services dispatcher, the shared background dispatcher
// "CommonTaskDisp", the module loader, the resource monitor and the process
// context (draxel/ProcessContext.h: the shared pools, caches, edge objects
// and stores), which shutdown() ends.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ProcessContext.h"
#include "servicesframework/Authenticator.h"
#include "servicesframework/FeatureSet.h"
#include "servicesframework/ModuleLoader.h"
#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/TypeMap.h"
#include "servicesframework/UnifiedService.h"

namespace DraxelUnified {

class ServicesDispatcher;
class ResourceMonitor;
namespace Processing {
class TaskDispatcher;
}

class UnifiedFactory : public FeatureSetAdapter, public std::enable_shared_from_this<UnifiedFactory> {
public:
    // Empty registries, the background dispatcher "CommonTaskDisp" (four
    // threads) and a services dispatcher bound to the calling thread. Takes
    // the current process context as its own (a fresh one when the current
    // one is shut down).
    UnifiedFactory();
    virtual ~UnifiedFactory();
    UnifiedFactory(const UnifiedFactory&) = delete;
    UnifiedFactory& operator=(const UnifiedFactory&) = delete;

    // Feature sets by id, through the adapter registered for them.
    void StartFeatureSet(unsigned int id, ServiceEventVectorPtr events) override;
    void StopFeatureSet(unsigned int id, ServiceEventVectorPtr events) override;
    // Destroys every distinct registered adapter exactly once.
    void Destroy() override;
    bool IsFeatureSetStarted(unsigned int id) override;
    bool IsFeatureSetProvisioned(unsigned int id) override;
    std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int id) override;

    // Creates the module loader and the resource monitor once.
    virtual void Init();
    // Destroys the adapters and empties every registry; the dispatchers stay.
    // Must be called from outside a task that holds registry entries it needs.
    void Reset();
    // Ends the factory's work, in this order: Reset(); the process context's
    // shut-down (its edge objects, network, certificate and shared pools
    // stopped and their threads joined, by stage); the background
    // dispatcher's threads stopped and joined. Nothing is destroyed before
    // every thread has ended. Afterwards the factory answers no more tasks;
    // a factory made later gets a fresh context. Call it on the dispatcher
    // thread, outside any task of the factory's pools; a second call does
    // nothing.
    void shutdown();
    // The factory's process context. Any thread.
    std::shared_ptr<draxel::ProcessContext> getProcessContext() const { return context_; }

    virtual std::shared_ptr<ServicesDispatcher> getServicesDispatcher();
    virtual std::shared_ptr<Processing::TaskDispatcher> getBackgroundDispatcher();
    virtual std::shared_ptr<ResourceMonitor> getResourceMonitor();

    // --- services -------------------------------------------------------
    // `name` is a run-time type name ("N13DraxelUnified13ConfigServiceE").
    // A miss triggers module loading, then a second look.
    std::shared_ptr<UnifiedService> getService(const std::string& name);
    std::shared_ptr<UnifiedService> getService(unsigned int typeId);

    // The registered T, or empty; the first miss per T loads the modules.
    template <typename T>
    std::shared_ptr<T> getService() {
        const std::string key = TypeMap<UnifiedService>::typeName<T>();
        auto found = findService<T>(key);
        if (!found && markTried(&UnifiedFactory::serviceTypesTried_, key)) {
            loadService(key);
            found = findService<T>(key);
        }
        return found;
    }
    template <typename T>
    std::shared_ptr<T> getFeatureSet() {
        const std::string key = TypeMap<FeatureSet>::typeName<T>();
        auto found = findFeatureSet<T>(key);
        if (!found && markTried(&UnifiedFactory::featureSetTypesTried_, key)) {
            loadFeatureSet(key);
            found = findFeatureSet<T>(key);
        }
        return found;
    }

    // Registration by the module entries: under T's type name and `typeId`.
    template <typename T>
    void setService(std::uint32_t typeId, std::shared_ptr<T> service) {
        draxel::ScopedLock lock(registryLock_);
        services_->template setItem<T>(typeId, std::move(service));
    }
    template <typename T>
    void setFeatureSet(std::uint32_t id, std::shared_ptr<T> featureSet) {
        draxel::ScopedLock lock(registryLock_);
        featureSets_->template setItem<T>(id, std::move(featureSet));
    }

    // The feature set under `id` as an adapter; a miss loads the modules once more.
    std::shared_ptr<FeatureSetAdapter> getFeatureSetAdapter(unsigned int id);

    // --- authenticators -------------------------------------------------
    // Registers `authenticator`; its name becomes the id in decimal.
    void setAuthenticator(unsigned int id, std::shared_ptr<Authenticator> authenticator);
    void setAuthenticator(unsigned int id, const std::string& name, const std::string& displayName,
                          std::shared_ptr<Authenticator> authenticator);
    void setAuthenticatorName(unsigned int id, const std::string& name);
    void setAuthenticatorDisplayName(unsigned int id, const std::string& displayName);
    std::shared_ptr<Authenticator> getAuthenticator(unsigned int id);
    // Registers and answers the id in decimal when no name is known.
    std::string getAuthenticatorName(unsigned int id);
    // Registers and answers getAuthenticatorName(id) when no display name is known.
    std::string getAuthenticatorDisplayName(unsigned int id);
    // First id (in id order) whose name equals `name` ignoring ASCII case; 0 if none.
    unsigned int getAuthenticatorId(const std::string& name);
    // The same two lookups for callers that may hold a lock a dispatcher task
    // takes: off the services dispatcher a miss does not load the modules
    // (which waits for the dispatcher) and answers the id in decimal, or 0,
    // registering nothing. On the dispatcher they are the lookups above.
    std::string getAuthenticatorNameWithoutWaiting(unsigned int id);
    unsigned int getAuthenticatorIdWithoutWaiting(const std::string& name);

    // --- module loading -------------------------------------------------
    void loadService(const std::string& name);
    void loadService(unsigned int typeId);
    void loadFeatureSet(const std::string& name);
    void loadFeatureSet(unsigned int id);
    void loadAuthenticator(unsigned int id);
    void loadAuthenticator(const std::string& name);
    std::shared_ptr<LibraryRecord> getLibraryRecord(unsigned int serviceId);
    std::shared_ptr<ModuleLoader> getModuleLoader();

    // Process-wide: how Init() builds the module loader of every factory.
    // Without a creator a factory has no loader and misses load nothing. The
    // library loader installs its creator here; tests install their own.
    static void setModuleLoaderCreator(ModuleLoaderCreator creator);

    bool isInitialized();
    // Registered type ids, in id order (for hosts that list what is there).
    std::vector<std::uint32_t> getServiceTypeIds();
    std::vector<std::uint32_t> getFeatureSetIds();
    std::vector<unsigned int> getAuthenticatorIds();

private:
    template <typename T>
    std::shared_ptr<T> findService(const std::string& key) {
        draxel::ScopedLock lock(registryLock_);
        return services_->template getItem<T>(key);
    }
    template <typename T>
    std::shared_ptr<T> findFeatureSet(const std::string& key) {
        draxel::ScopedLock lock(registryLock_);
        return featureSets_->template getItem<T>(key);
    }
    // Adds `key` to the set `tried` names; answers whether it was new.
    bool markTried(std::set<std::string> UnifiedFactory::*tried, const std::string& key);
    std::shared_ptr<FeatureSetAdapter> findFeatureSetAdapter(unsigned int id);
    bool hasAuthenticatorName(unsigned int id);
    // True where a module load may run (or wait for the dispatcher).
    bool mayWaitForModules();
    bool findAuthenticatorId(const std::string& name, unsigned int& id);
    void loadModules();

    std::shared_ptr<ModuleLoader> libraryLoader_ GUARDED_BY(registryLock_);
    std::shared_ptr<TypeMap<UnifiedService>> services_ GUARDED_BY(registryLock_);
    std::shared_ptr<TypeMap<FeatureSet>> featureSets_ GUARDED_BY(registryLock_);
    std::map<unsigned int, std::shared_ptr<Authenticator>> authenticators_ GUARDED_BY(registryLock_);
    std::map<unsigned int, std::string> authenticatorNames_ GUARDED_BY(registryLock_);
    std::map<unsigned int, std::string> authenticatorDisplayNames_ GUARDED_BY(registryLock_);
    const std::shared_ptr<draxel::ProcessContext> context_;
    std::shared_ptr<ServicesDispatcher> servicesDispatcher_;
    std::shared_ptr<Processing::TaskDispatcher> backgroundDispatcher_;
    std::shared_ptr<ResourceMonitor> resourceMonitor_ GUARDED_BY(registryLock_);
    std::set<std::string> serviceTypesTried_ GUARDED_BY(registryLock_);
    std::set<std::string> featureSetTypesTried_ GUARDED_BY(registryLock_);
    bool initialized_ GUARDED_BY(registryLock_) = false;
    // Guards every field above but the context and the two dispatchers,
    // which never change.
    // Held only around map access, never while loading or calling out.
    draxel::Mutex registryLock_;
};

}  // namespace DraxelUnified
