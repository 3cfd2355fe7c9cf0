/*
 * Registry of services, feature sets and authenticators, guarded by registryLock_, and owner of
 * the services and background dispatchers. A typical lookup searches under the lock, on a miss has
 * the module loader load its libraries with the lock released, then searches again. Calls into
 * feature set adapters and the loader are likewise made without the lock, because they may come
 * back to the factory. Init() installs the loader and the resource monitor, Reset() empties
 * everything so that Init() can run again, and shutdown() also ends the process context and the
 * background threads.
 */
#include "servicesframework/UnifiedFactory.h"

#include <algorithm>

#include "draxel/FastMutex.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ResourceMonitor.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("unified-factory");

constexpr const char* kBackgroundDispatcherName = "CommonTaskDisp";
constexpr unsigned kBackgroundThreads = 4;
constexpr long kBackgroundIdleSeconds = 100;

// One creator for the whole process, with a lock of its own, so it can be set before a factory
// exists.
struct LoaderCreatorHolder {
    draxel::FastMutex lock;
    ModuleLoaderCreator creator GUARDED_BY(lock);
};

// Names compare ignoring ASCII case only.
bool namesEqual(const std::string& a, const std::string& b) {
    return ZarvikCoreUtils::caseInsensitiveStringEquals(a, b);
}

LoaderCreatorHolder& loaderCreatorHolder() {
    static LoaderCreatorHolder holder;
    return holder;
}

// Returns a copy, so the creator runs without this lock and may itself call
// setModuleLoaderCreator().
ModuleLoaderCreator currentLoaderCreator() {
    auto& holder = loaderCreatorHolder();
    draxel::FastScopedLock lock(holder.lock);
    return holder.creator;
}

}  // namespace

// Read by Init() only: a loader that a factory already holds is not replaced.
void UnifiedFactory::setModuleLoaderCreator(ModuleLoaderCreator creator) {
    auto& holder = loaderCreatorHolder();
    draxel::FastScopedLock lock(holder.lock);
    holder.creator = std::move(creator);
}

// The loader and the monitor are left to Init(), because both need shared_from_this(), which
// cannot be used inside a constructor.
UnifiedFactory::UnifiedFactory()
    : services_(std::make_shared<TypeMap<UnifiedService>>()),
      featureSets_(std::make_shared<TypeMap<FeatureSet>>()),
      context_(draxel::ProcessContext::adopt()),
      servicesDispatcher_(std::make_shared<ServicesDispatcher>()),
      backgroundDispatcher_(std::make_shared<Processing::TaskDispatcher>(kBackgroundDispatcherName, kBackgroundThreads,
                                                                         kBackgroundIdleSeconds)) {}

UnifiedFactory::~UnifiedFactory() = default;

// The flag is set under the lock before the work starts, so of several concurrent callers one
// creates the parts. The others return at once without waiting for it. The factory must be owned
// by a shared_ptr.
void UnifiedFactory::Init() {
    DLOG_INFO(kLog, "Initializing");
    bool create = false;
    {
        draxel::ScopedLock lock(registryLock_);
        if (!initialized_) {
            initialized_ = true;
            create = true;
        }
    }
    if (create) {
        auto self = shared_from_this();
        std::shared_ptr<ModuleLoader> loader;
        // Without a creator the loader stays null and later load requests do nothing; the
        // registries then offer only what was registered directly.
        if (auto creator = currentLoaderCreator()) {
            loader = creator(self);
        }
        auto monitor = std::make_shared<ResourceMonitor>(self);
        {
            draxel::ScopedLock lock(registryLock_);
            libraryLoader_ = loader;
            resourceMonitor_ = monitor;
        }
        // Started after libraryLoader_ is set and with the lock released, so code run by Startup()
        // can already reach the loader and the registries.
        if (loader) {
            loader->Startup();
        }
    }
    DLOG_INFO(kLog, "Initialized");
}

// The order matters: adapters are destroyed while still registered, so their lookups keep working,
// then the registries and the dispatcher are cleared. The loader unloads last, when the factory
// has dropped its own references to objects from those libraries.
void UnifiedFactory::Reset() {
    DLOG_INFO(kLog, "Resetting");
    {
        draxel::ScopedLock lock(registryLock_);
        initialized_ = false;
    }
    Destroy();
    std::shared_ptr<ModuleLoader> loader;
    {
        // Readers on other threads see the registries either whole or empty.
        draxel::ScopedLock lock(registryLock_);
        featureSets_->clear();
        authenticatorNames_.clear();
        authenticatorDisplayNames_.clear();
        authenticators_.clear();
        services_->clear();
        // Forgetting the tried keys lets markTried() report each of them as new after the reset.
        serviceTypesTried_.clear();
        featureSetTypesTried_.clear();
        resourceMonitor_.reset();
        loader = std::move(libraryLoader_);
        libraryLoader_.reset();
    }
    servicesDispatcher_->clear();
    if (loader) {
        loader->UnloadLibraries();
    }
    DLOG_INFO(kLog, "Reset complete");
}

// A call made once the context is shut down returns at once. Reset() goes first, so adapters are
// destroyed while the context and the background threads are still up.
void UnifiedFactory::shutdown() {
    if (context_->isShutDown()) return;
    DLOG_INFO(kLog, "Shutting down");
    Reset();
    context_->shutdown();
    draxel::ProcessContext::leave(context_.get());
    backgroundDispatcher_->shutdownAndJoin();
    // Cleared a second time: background threads could still post work between the clear in Reset()
    // and the join above.
    servicesDispatcher_->clear();
    DLOG_INFO(kLog, "Shut down");
}

std::shared_ptr<ServicesDispatcher> UnifiedFactory::getServicesDispatcher() { return servicesDispatcher_; }

std::shared_ptr<Processing::TaskDispatcher> UnifiedFactory::getBackgroundDispatcher() { return backgroundDispatcher_; }

// Null before Init() and after Reset(). A caller's copy outlives a Reset() that drops the member.
std::shared_ptr<ResourceMonitor> UnifiedFactory::getResourceMonitor() {
    draxel::ScopedLock lock(registryLock_);
    return resourceMonitor_;
}

std::shared_ptr<ModuleLoader> UnifiedFactory::getModuleLoader() {
    draxel::ScopedLock lock(registryLock_);
    return libraryLoader_;
}

bool UnifiedFactory::isInitialized() {
    draxel::ScopedLock lock(registryLock_);
    return initialized_;
}

// --- services ----------------------------------------------------------------

std::shared_ptr<UnifiedService> UnifiedFactory::getService(const std::string& name) {
    // A miss costs a module load and a second search; null means the load did not bring the
    // service either.
    auto found = findService<UnifiedService>(name);
    if (!found) {
        loadService(name);
        found = findService<UnifiedService>(name);
    }
    return found;
}

std::shared_ptr<UnifiedService> UnifiedFactory::getService(unsigned int typeId) {
    // Takes and releases the lock on each call, leaving it free during the load in between, when
    // modules register their services.
    auto lookUp = [this, typeId] {
        draxel::ScopedLock lock(registryLock_);
        return services_->getItem(static_cast<std::uint32_t>(typeId));
    };
    auto found = lookUp();
    if (!found) {
        loadService(typeId);
        found = lookUp();
    }
    return found;
}

// The member pointer selects which set of tried keys is used. The first call with a key returns
// true and a repeat returns false, until Reset() empties the set.
bool UnifiedFactory::markTried(std::set<std::string> UnifiedFactory::*tried, const std::string& key) {
    draxel::ScopedLock lock(registryLock_);
    return (this->*tried).insert(key).second;
}

std::vector<std::uint32_t> UnifiedFactory::getServiceTypeIds() {
    draxel::ScopedLock lock(registryLock_);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : services_->byId()) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::vector<std::uint32_t> UnifiedFactory::getFeatureSetIds() {
    draxel::ScopedLock lock(registryLock_);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : featureSets_->byId()) {
        ids.push_back(entry.first);
    }
    return ids;
}

// Ids with a name come first, then authenticators that have none. With names for 1 and 3 and
// authenticators for 2 and 3, the passes collect 1, 3 and 2, and the sort returns 1, 2, 3.
std::vector<unsigned int> UnifiedFactory::getAuthenticatorIds() {
    draxel::ScopedLock lock(registryLock_);
    std::vector<unsigned int> ids;
    for (const auto& entry : authenticatorNames_) {
        ids.push_back(entry.first);
    }
    for (const auto& entry : authenticators_) {
        if (authenticatorNames_.count(entry.first) == 0) {
            ids.push_back(entry.first);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// --- feature sets ------------------------------------------------------------

std::shared_ptr<FeatureSetAdapter> UnifiedFactory::findFeatureSetAdapter(unsigned int id) {
    std::shared_ptr<FeatureSet> featureSet;
    {
        draxel::ScopedLock lock(registryLock_);
        featureSet = featureSets_->getItem(static_cast<std::uint32_t>(id));
    }
    // Null for an unknown id and also for a feature set that is not an adapter;
    // getFeatureSetAdapter() answers both with a load.
    return std::dynamic_pointer_cast<FeatureSetAdapter>(featureSet);
}

std::shared_ptr<FeatureSetAdapter> UnifiedFactory::getFeatureSetAdapter(unsigned int id) {
    auto adapter = findFeatureSetAdapter(id);
    if (!adapter) {
        loadFeatureSet(id);
        adapter = findFeatureSetAdapter(id);
    }
    return adapter;
}

// The id is passed on to the adapter because one adapter can serve several feature sets. A refusal
// is only logged, so the caller gets no sign of it.
void UnifiedFactory::StartFeatureSet(unsigned int id, ServiceEventVectorPtr events) {
    auto adapter = getFeatureSetAdapter(id);
    if (adapter && adapter->IsFeatureSetProvisioned(id)) {
        DLOG_INFO(kLog, "Starting Feature Set " << id << " on provider");
        adapter->StartFeatureSet(id, std::move(events));
    } else {
        DLOG_ERROR(kLog, "Cannot Start Feature Set " << id << " on provider as its not provisioned");
    }
}

void UnifiedFactory::StopFeatureSet(unsigned int id, ServiceEventVectorPtr events) {
    auto adapter = getFeatureSetAdapter(id);
    if (adapter && adapter->IsFeatureSetProvisioned(id)) {
        if (adapter->IsFeatureSetStarted(id)) {
            DLOG_INFO(kLog, "Stopping Feature Set " << id << " on provider");
            adapter->StopFeatureSet(id, std::move(events));
        } else {
            DLOG_ERROR(kLog, "Cannot Stop Feature Set " << id << " on provider as its not started");
        }
    } else {
        DLOG_ERROR(kLog, "Cannot Stop Feature " << id << " on provider as its not provisioned");
    }
}

// Not a pure query: an id without an adapter triggers a module load first.
bool UnifiedFactory::IsFeatureSetStarted(unsigned int id) {
    auto adapter = getFeatureSetAdapter(id);
    return adapter ? adapter->IsFeatureSetStarted(id) : false;
}

bool UnifiedFactory::IsFeatureSetProvisioned(unsigned int id) {
    auto adapter = getFeatureSetAdapter(id);
    return adapter ? adapter->IsFeatureSetProvisioned(id) : false;
}

// An empty result can mean no dependencies, an unknown id or a feature set that is not
// provisioned.
std::vector<std::uint32_t> UnifiedFactory::GetFeatureSetDependencies(unsigned int id) {
    auto adapter = getFeatureSetAdapter(id);
    if (adapter && adapter->IsFeatureSetProvisioned(id)) {
        return adapter->GetFeatureSetDependencies(id);
    }
    return {};
}

// Entries stay registered here; Reset() removes them afterwards. The copied pointers keep the
// feature sets alive while the lock is released.
void UnifiedFactory::Destroy() {
    std::vector<std::shared_ptr<FeatureSet>> entries;
    {
        draxel::ScopedLock lock(registryLock_);
        for (const auto& entry : featureSets_->byName()) {
            entries.push_back(entry.second);
        }
    }
    // Called without the registry lock: an adapter may look things up.
    std::vector<std::shared_ptr<FeatureSetAdapter>> destroyed;
    for (const auto& entry : entries) {
        auto adapter = std::dynamic_pointer_cast<FeatureSetAdapter>(entry);
        // An adapter registered under two names turns up twice in the list; it is destroyed at the
        // first and skipped at the second.
        if (!adapter || std::find(destroyed.begin(), destroyed.end(), adapter) != destroyed.end()) {
            continue;
        }
        destroyed.push_back(adapter);
        adapter->Destroy();
    }
}

// --- authenticators ----------------------------------------------------------

void UnifiedFactory::setAuthenticator(unsigned int id, std::shared_ptr<Authenticator> authenticator) {
    // The id's decimal text becomes the name, so id 42 is called "42", replacing any name set
    // earlier. The display name is left as it was.
    draxel::ScopedLock lock(registryLock_);
    authenticators_[id] = std::move(authenticator);
    authenticatorNames_[id] = std::to_string(id);
}

void UnifiedFactory::setAuthenticator(unsigned int id, const std::string& name, const std::string& displayName,
                                      std::shared_ptr<Authenticator> authenticator) {
    // All three maps change in one hold of the lock, so no reader sees the new authenticator
    // without its names.
    draxel::ScopedLock lock(registryLock_);
    authenticators_[id] = std::move(authenticator);
    authenticatorNames_[id] = name;
    authenticatorDisplayNames_[id] = displayName;
}

// Needs no authenticator: a name alone puts the id into getAuthenticatorIds() and spares
// getAuthenticatorName() a load.
void UnifiedFactory::setAuthenticatorName(unsigned int id, const std::string& name) {
    draxel::ScopedLock lock(registryLock_);
    authenticatorNames_[id] = name;
}

void UnifiedFactory::setAuthenticatorDisplayName(unsigned int id, const std::string& displayName) {
    draxel::ScopedLock lock(registryLock_);
    authenticatorDisplayNames_[id] = displayName;
}

std::shared_ptr<Authenticator> UnifiedFactory::getAuthenticator(unsigned int id) {
    auto lookUp = [this, id] {
        draxel::ScopedLock lock(registryLock_);
        auto it = authenticators_.find(id);
        return it == authenticators_.end() ? std::shared_ptr<Authenticator>() : it->second;
    };
    auto found = lookUp();
    // An id registered with a null pointer counts as missing and leads to a load too.
    if (!found) {
        loadAuthenticator(id);
        found = lookUp();
    }
    return found;
}

bool UnifiedFactory::hasAuthenticatorName(unsigned int id) {
    draxel::ScopedLock lock(registryLock_);
    return authenticatorNames_.count(id) != 0;
}

std::string UnifiedFactory::getAuthenticatorName(unsigned int id) {
    if (!hasAuthenticatorName(id)) {
        loadAuthenticator(id);
    }
    draxel::ScopedLock lock(registryLock_);
    auto it = authenticatorNames_.find(id);
    if (it == authenticatorNames_.end()) {
        // When the load brings no name, the decimal id is stored as one. For id 7, later calls
        // return "7" without loading again, and getAuthenticatorId("7") finds 7.
        it = authenticatorNames_.emplace(id, std::to_string(id)).first;
    }
    return it->second;
}

std::string UnifiedFactory::getAuthenticatorDisplayName(unsigned int id) {
    // The result tells whether an entry exists, so a stored empty display name counts as found and
    // stops the fallbacks.
    auto lookUp = [this, id](std::string& out) {
        draxel::ScopedLock lock(registryLock_);
        auto it = authenticatorDisplayNames_.find(id);
        if (it == authenticatorDisplayNames_.end()) {
            return false;
        }
        out = it->second;
        return true;
    };
    std::string displayName;
    if (lookUp(displayName)) {
        return displayName;
    }
    loadAuthenticator(id);
    if (lookUp(displayName)) {
        return displayName;
    }
    // The last fallback is the plain name, which may load modules once more and so must be fetched
    // without the lock. Once stored, it does not follow a later setAuthenticatorName().
    displayName = getAuthenticatorName(id);
    setAuthenticatorDisplayName(id, displayName);
    return displayName;
}

// Writes `id` only on a match; callers rely on their initial 0 surviving a miss. If several names
// match, the first in map order wins.
bool UnifiedFactory::findAuthenticatorId(const std::string& name, unsigned int& id) {
    draxel::ScopedLock lock(registryLock_);
    for (const auto& entry : authenticatorNames_) {
        if (namesEqual(entry.second, name)) {
            id = entry.first;
            return true;
        }
    }
    return false;
}

// 0 stands for "not found", so an authenticator with id 0 cannot be told from a miss.
unsigned int UnifiedFactory::getAuthenticatorId(const std::string& name) {
    unsigned int id = 0;
    if (!findAuthenticatorId(name, id)) {
        loadAuthenticator(name);
        findAuthenticatorId(name, id);
    }
    if (id == 0) {
        DLOG_WARNING(kLog, "No AuthenticatorId found for " << name);
    }
    return id;
}

// True on a thread with update access or when there is no dispatcher. Elsewhere the two methods
// below answer from the registry alone.
bool UnifiedFactory::mayWaitForModules() {
    const auto dispatcher = getServicesDispatcher();
    return !dispatcher || dispatcher->checkForUpdateAccess();
}

std::string UnifiedFactory::getAuthenticatorNameWithoutWaiting(unsigned int id) {
    if (mayWaitForModules()) return getAuthenticatorName(id);
    draxel::ScopedLock lock(registryLock_);
    const auto it = authenticatorNames_.find(id);
    // Unlike in getAuthenticatorName(), the decimal text is not stored, so a later call that may
    // wait can still load the real name.
    return it != authenticatorNames_.end() ? it->second : std::to_string(id);
}

unsigned int UnifiedFactory::getAuthenticatorIdWithoutWaiting(const std::string& name) {
    if (mayWaitForModules()) return getAuthenticatorId(name);
    unsigned int id = 0;
    // The result can be ignored: on a miss `id` is still 0.
    findAuthenticatorId(name, id);
    return id;
}

// --- module loading ----------------------------------------------------------

void UnifiedFactory::loadModules() {
    // The local copy keeps the loader alive through the call even if Reset() runs on another
    // thread.
    if (auto loader = getModuleLoader()) {
        loader->LoadLibrariesStatically();
    }
}

// The argument is ignored in all six: whatever is missing, the same load is requested, and every
// further miss requests it again.
void UnifiedFactory::loadService(const std::string&) { loadModules(); }
void UnifiedFactory::loadService(unsigned int) { loadModules(); }
void UnifiedFactory::loadFeatureSet(const std::string&) { loadModules(); }
void UnifiedFactory::loadFeatureSet(unsigned int) { loadModules(); }
void UnifiedFactory::loadAuthenticator(unsigned int) { loadModules(); }
void UnifiedFactory::loadAuthenticator(const std::string&) { loadModules(); }

// Null when there is no loader, that is before Init(), after Reset() or without a creator.
std::shared_ptr<LibraryRecord> UnifiedFactory::getLibraryRecord(unsigned int serviceId) {
    auto loader = getModuleLoader();
    return loader ? loader->getLibraryRecord(serviceId) : std::shared_ptr<LibraryRecord>();
}

}  // namespace DraxelUnified
