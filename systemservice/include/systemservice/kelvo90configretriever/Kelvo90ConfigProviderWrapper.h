#pragma once
// Runs one call-control configuration query per request: the query is made
// from the servers of one discovered Yelt service and the services domain,
// over a new home Yelt cache object, fetches the user's configuration files
// and its answer becomes a Kelvo90ConfigProviderResult: a result code, the
// service-profile, device and home-cluster settings as key maps, the Yelt and
// TFTP hosts, the home care path and the versions. Directory credentials
// found in the settings never reach a key map: they go to the system service
// on the services dispatcher.
//
// Threads: authenticate() runs on the caller's thread (a discovery thread,
// the edge flow's refetch or the hybrid flow's pool thread) and blocks for
// the whole query; several may run at once. cancelAllKelvoRequests() may be
// called on any thread, also while queries run: each running query's
// remaining requests answer cancelled and its authenticate() returns a
// failure. The list of running queries is a weak list with its own lock; the
// queries themselves are always called outside it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxel/ObserverList.h"
#include "draxel/SecureString.h"
#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"
#include "systemservice/records/KelvoCredentials.h"

namespace draxel {
namespace kelvo90 {
class ConfigSet;
class KelvoConfigQuery;
class SSODiscoveryRequestPolicy;
}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

class UnifiedFactory;

// What a retrieval may do; one to one the query's operations.
struct Kelvo90ProviderOperation {
    enum Operation : std::uint32_t {
        USE_CACHE_IF_POSSIBLE = 0,
        ONLY_USE_CACHE = 1,
        FETCH_USER_DATA = 2,
        FETCH_ALL = 3,
        FETCH_FOR_HYBRID_FLOW = 4,
    };
};

// The names of 0 to 3; any other value as its number.
std::ostream& operator<<(std::ostream& os, Kelvo90ProviderOperation::Operation operation);

// One server handed to a query. A plain value.
struct KelvoServiceResourceRecord {
    std::uint32_t priority = 0;
    std::uint32_t weight = 0;
    std::uint32_t port = 0;
    std::string target;  // host name or address
};

class Kelvo90ConfigProviderWrapper {
public:
    virtual ~Kelvo90ConfigProviderWrapper() = default;

    // Runs one query over `records` and `domain`. `credentials` may be
    // edited in place by the query (user names, verified identifier). The
    // caller's thread; blocks for the whole query.
    [[nodiscard]] virtual Kelvo90ConfigProviderResult authenticate(
        const std::vector<KelvoServiceResourceRecord>& records, draxel::kelvo90::KelvoCredentials& credentials,
        const std::string& domain, Kelvo90ProviderOperation::Operation operation) = 0;
    // Cancels every query in progress; nothing when none runs. Any thread.
    virtual void cancelAllKelvoRequests() = 0;
};

class Kelvo90ConfigProviderWrapperImpl : public Kelvo90ConfigProviderWrapper {
public:
    // `policy` gates the queries' SSO-enabled requests (may be empty);
    // `factory` reaches the system service and the services dispatcher for
    // the directory credentials (may be empty: then they are dropped with a
    // warning).
    Kelvo90ConfigProviderWrapperImpl(std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> policy,
                                     std::shared_ptr<UnifiedFactory> factory);
    ~Kelvo90ConfigProviderWrapperImpl() override;
    Kelvo90ConfigProviderWrapperImpl(const Kelvo90ConfigProviderWrapperImpl&) = delete;
    Kelvo90ConfigProviderWrapperImpl& operator=(const Kelvo90ConfigProviderWrapperImpl&) = delete;

    [[nodiscard]] Kelvo90ConfigProviderResult authenticate(const std::vector<KelvoServiceResourceRecord>& records,
                                                           draxel::kelvo90::KelvoCredentials& credentials,
                                                           const std::string& domain,
                                                           Kelvo90ProviderOperation::Operation operation) override;
    void cancelAllKelvoRequests() override;

    // The steps of authenticate(), for tests that hand in their own query.
    // The caller's thread.
    [[nodiscard]] Kelvo90ConfigProviderResult fetchKelvoConfigs(draxel::kelvo90::KelvoConfigQuery& query,
                                                                draxel::kelvo90::KelvoCredentials& credentials,
                                                                Kelvo90ProviderOperation::Operation operation);
    // 0 to 4 map to the query operation of the same value; any other value
    // logs a warning and gives USE_CACHE_IF_POSSIBLE. Any thread.
    static draxel::kelvo90::KelvoConfigOperation::Operation mapKelvo90ProviderOperationToKelvo90ConfigQueryOperation(
        Kelvo90ProviderOperation::Operation operation);
    // Inserts every key of `view` but the two directory keys into `map` (an
    // existing key keeps its first value); a directory user name and
    // password found together are posted to the system service and add
    // "LdapCredentialsOrigin" = "ServiceProfile". The caller's thread.
    void mapKelvoConfigSetToStdMap(const draxel::kelvo90::ConfigSet& view, std::map<std::wstring, std::wstring>& map);

    // Any thread; the list's lock only.
    void addInProgressKelvoConfigQuery(const std::shared_ptr<draxel::kelvo90::KelvoConfigQuery>& query);
    // Removes every entry whose live query is `query`; an empty `query`
    // removes the expired entries.
    void removeInProgressKelvoConfigQuery(const std::shared_ptr<draxel::kelvo90::KelvoConfigQuery>& query);
    // Queries in progress (live or not yet removed). Any thread.
    std::size_t inProgressCount() const;

private:
    void mapKelvo90ConfigValuesToConfigStoreMap(draxel::kelvo90::KelvoConfigQuery& query,
                                                draxel::kelvo90::ConfigStoreMap& map);
    void postDirectoryCredentials(const std::string& userName, const draxel::SecureString& password,
                                  std::map<std::wstring, std::wstring>& map);

    const std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy_;
    const std::shared_ptr<UnifiedFactory> factory_;
    draxel::WeakObserverList<draxel::kelvo90::KelvoConfigQuery> inProgressQueries_;
};

}  // namespace DraxelUnified
