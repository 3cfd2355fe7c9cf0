#pragma once
// The keys of the process context's parts (draxel/ProcessContext.h), all in
// one place. A key names its part and the stage at which the context's
// shutdown() stops it, so a part is always asked for under one name and one
// stage; code asks for a part by its key here, never by a spelled-out name.
// A pool's key names the pool (its threads carry that name) and is kept
// under "pool:<name>".
//
// Constants only: any thread.

#include <string>

namespace draxel {

// The order in which ProcessContext::shutdown() stops the parts: the users
// of a pool stop before the pool.
enum class ContextStage : int {
    kEdge = 0,          // the edge controller's objects (reactors, timers, the first decision)
    kNetwork = 1,       // the network event reporter's pools
    kEdgeState = 2,     // the global edge state's pool "GlobEdgeState"
    kCertificates = 3,  // the verification pool "AsyncCertValid" and the decision caches
    kShared = 4,        // the shared pool "ZarvikThreadUtils"
    kStores = 5,        // stores without threads: policies, keys, the time source
};

// A part's name and stage. Literal type: keys are constants.
class ContextKey {
public:
    constexpr ContextKey(const char* name, ContextStage stage) : name_(name), stage_(stage) {}
    constexpr const char* name() const { return name_; }
    constexpr ContextStage stage() const { return stage_; }

private:
    const char* name_;
    ContextStage stage_;
};

// The key of a setting kept as a ContextValue<T> (ProcessContext.h,
// contextValue / setContextValue): the type travels with the key.
template <class T>
class ContextValueKey : public ContextKey {
public:
    using Value = T;
    constexpr ContextValueKey(const char* name, ContextStage stage) : ContextKey(name, stage) {}
};

namespace contextkeys {

// The edge controller's objects.
inline constexpr ContextKey kGlobalEdgeStateController{"GlobalEdgeStateController", ContextStage::kEdge};
inline constexpr ContextKey kEdgeInfrastructureEventController{"EdgeInfrastructureEventController",
                                                               ContextStage::kEdge};

// The network event reporter.
inline constexpr ContextKey kNetworkEventReporterProcessing{"NetEventReport", ContextStage::kNetwork};
inline constexpr ContextKey kNetworkEventReporterObserver{"NetworkEventReporterObserver", ContextStage::kNetwork};
inline constexpr ContextKey kNetworkEventNotificationPool{"NetEventRepObs", ContextStage::kNetwork};

// The global edge state's pool.
inline constexpr ContextKey kGlobalEdgeStatePool{"GlobEdgeState", ContextStage::kEdgeState};

// Certificate verification.
inline constexpr ContextKey kCertificateValidationPool{"AsyncCertValid", ContextStage::kCertificates};
inline constexpr ContextKey kCertificateValidityCache{"CertificateValidityCache", ContextStage::kCertificates};

// The shared pools.
inline constexpr ContextKey kSharedPool{"ZarvikThreadUtils", ContextStage::kShared};
inline constexpr ContextKey kCredentialsSyncPool{"CredSyncCfgUpd", ContextStage::kShared};

// Stores without threads.
inline constexpr ContextKey kDefaultPoliciesStore{"DefaultPoliciesStore", ContextStage::kStores};
inline constexpr ContextKey kEncryptKeyStorageManager{"EncryptKeyStorageManager", ContextStage::kStores};
inline constexpr ContextKey kCoalescedFileWrites{"coalesced-file-writes", ContextStage::kStores};
inline constexpr ContextKey kTimeSource{"time", ContextStage::kStores};

// Settings that tests (and hosts) replace; each is its type's empty value
// until replaced.
// The file opened instead of the libcurl the build found (empty: that one);
// looked at only before the first load.
inline constexpr ContextValueKey<std::string> kCurlLibraryFile{"curl-library-file", ContextStage::kStores};
// The files opened instead of libunbound and libldns (empty: the build's);
// looked at only before the first load.
inline constexpr ContextValueKey<std::string> kUnboundLibraryFile{"unbound-library-file", ContextStage::kStores};
inline constexpr ContextValueKey<std::string> kLdnsLibraryFile{"ldns-library-file", ContextStage::kStores};
// True: the processing thread of the multi-request clients made from now on
// fails to start.
inline constexpr ContextValueKey<bool> kMultiHttpThreadStartFails{"multi-http-thread-start-fails",
                                                                  ContextStage::kStores};

}  // namespace contextkeys
}  // namespace draxel
