#pragma once
// The one entry point through which the system fetches a user's
// call-control configuration. A query is made from the Yelt SRV records and
// the domain service discovery found; fetchXmlFileSet decides per operation
// whether to answer from the encrypted cache, ask the Yelt service where the
// user's home cluster and files are, download the configuration files, and
// save the result back to the cache. The same object then answers host
// lists, the call-control version and the device model, refreshes the files,
// and clears its cache or cancels its requests.
//
// Threads: one fetch at a time, on the caller's thread (the discovery
// worker); the HTTP requests block it. cancelAllRequests and clearCache may
// be called from any thread, also during a fetch: the running fetch's
// remaining requests answer cancelled, it keeps working on the configuration
// it started with, writes no cache and answers FAILED.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "kelvo-config/CacheData.h"
#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "kelvo-config/KelvoXmlFileSet.h"
#include "kelvo-config/dns/DnsProvider.h"
#include "kelvo-config/dns/ServiceResourceRecord.h"
#include "kelvo-config/http/HttpUtils.h"
#include "kelvo-config/tftp/TftpFileSet.h"
#include "kelvo-config/yelt/YeltProvider.h"
#include "systemservice/kelvo-config/HomeYeltCacheCallback.h"
#include "systemservice/records/KelvoCredentials.h"
#include "systemservice/records/SSODiscoveryRequestPolicy.h"

namespace draxel {
namespace kelvo90 {

class SSOEnabledQueryDirector;

class KelvoConfigQuery {
public:
    // A query over a default HttpUtils (a client of the network utilities).
    static std::shared_ptr<KelvoConfigQuery> createKelvoConfigQueryObject(
        std::shared_ptr<HomeYeltCacheCallback> cacheCallback,
        std::shared_ptr<SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy,
        const std::vector<ServiceResourceRecord>& records, const std::string& serviceDiscoveryDomain);

    virtual ~KelvoConfigQuery() = default;

    // The caller's thread. `credentials` may be edited in place (user
    // names, verified identifier); the caller saves them back.
    [[nodiscard]] virtual KelvoConfigResult fetchXmlFileSet(KelvoCredentials& credentials, KelvoXmlFileSet& fileSet,
                                                            KelvoConfigOperation::Operation operation) = 0;
    // Refreshes the files listed in `fileSet`. The caller's thread.
    [[nodiscard]] virtual KelvoConfigResult::Result updateXmlFileSet(KelvoXmlFileSet& fileSet) = 0;
    // Any thread (not during a fetch for a consistent answer).
    [[nodiscard]] virtual KelvoConfigResult::Result getTftpHosts(std::vector<std::string>& out) const = 0;
    [[nodiscard]] virtual KelvoConfigResult::Result getYeltHosts(std::vector<std::string>& out) const = 0;
    virtual std::string getCorvixVersion() const = 0;
    virtual unsigned int getHomeYeltMajorVersion() const = 0;
    // Any thread.
    virtual KelvoConfigResult::Result clearCache() = 0;
    // Any thread; one-way: the query's requests stay cancelled. Returns after
    // a cache write in progress has ended; no write starts after it.
    virtual KelvoConfigResult::Result cancelAllRequests() = 0;
    virtual std::string getDeviceModel() = 0;
};

// The configuration-file step of a query; lives inside it.
class ConfigFilesProvider {
public:
    explicit ConfigFilesProvider(const HttpUtils& httpUtils);

    [[nodiscard]] KelvoConfigResult::Result downloadTftpFiles(KelvoXmlFileSet& fileSet,
                                                              const std::shared_ptr<KelvoUserConfiguration>& config,
                                                              DraxelUnified::Blacklist& blacklist);
    // FAILED unless downloadTftpFiles ran before on this object.
    [[nodiscard]] KelvoConfigResult::Result updateTftpFiles(KelvoXmlFileSet& fileSet,
                                                            const std::shared_ptr<KelvoUserConfiguration>& config,
                                                            DraxelUnified::Blacklist& blacklist);
    static KelvoConfigResult::Result convertTftpFileSetResult(TftpFileSetResult::Result result);

private:
    HttpUtils httpUtils;
    std::atomic<bool> downloadCalled{false};
};

// The version banner, built once.
struct VersionInfo {
    static std::string suffix;
    static std::string versionString;
    static std::string logString;
    // Builds the strings when still "unknown"; later calls change nothing.
    // Any thread (serialised inside).
    static const std::string& logVersion();
};

class KelvoConfigQueryImpl : public KelvoConfigQuery {
public:
    // `httpUtils` is copied; every step of a fetch gets a copy that shares
    // the query's cancel.
    static std::shared_ptr<KelvoConfigQuery> createKelvoConfigQueryObject(
        std::shared_ptr<HomeYeltCacheCallback> cacheCallback,
        std::shared_ptr<SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy,
        const std::vector<ServiceResourceRecord>& records, const std::string& serviceDiscoveryDomain,
        const HttpUtils& httpUtils);

    KelvoConfigQueryImpl(std::shared_ptr<HomeYeltCacheCallback> cacheCallback,
                         std::shared_ptr<SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy,
                         const std::vector<ServiceResourceRecord>& records, const std::string& serviceDiscoveryDomain,
                         const HttpUtils& httpUtils);
    ~KelvoConfigQueryImpl() override;

    [[nodiscard]] KelvoConfigResult fetchXmlFileSet(KelvoCredentials& credentials, KelvoXmlFileSet& fileSet,
                                                    KelvoConfigOperation::Operation operation) override;
    [[nodiscard]] KelvoConfigResult::Result updateXmlFileSet(KelvoXmlFileSet& fileSet) override;
    [[nodiscard]] KelvoConfigResult::Result getTftpHosts(std::vector<std::string>& out) const override;
    [[nodiscard]] KelvoConfigResult::Result getYeltHosts(std::vector<std::string>& out) const override;
    std::string getCorvixVersion() const override;
    unsigned int getHomeYeltMajorVersion() const override;
    KelvoConfigResult::Result clearCache() override;
    KelvoConfigResult::Result cancelAllRequests() override;
    std::string getDeviceModel() override;

private:
    std::shared_ptr<KelvoUserConfiguration> currentConfiguration() const;
    std::shared_ptr<SSOEnabledQueryDirector> createSSOEnabledQueryDirector(DraxelUnified::Blacklist& blacklist);
    SourceToUseForHomeLocation::Source sourceFor(KelvoConfigOperation::Operation operation,
                                                 const std::shared_ptr<KelvoUserConfiguration>& config) const;
    bool shouldYeltCacheBeUsed(KelvoConfigOperation::Operation operation, const KelvoConfigResult& result,
                               const std::shared_ptr<KelvoUserConfiguration>& config) const;
    bool shouldConfigFilesBeFetched(KelvoConfigOperation::Operation operation, const KelvoConfigResult& result,
                                    const std::shared_ptr<KelvoUserConfiguration>& config) const;
    static bool isAuthenticationFailureAcceptable(const KelvoConfigResult& result,
                                                  SourceToUseForHomeLocation::Source source);
    static void addDiagnosticsData(const KelvoUserConfiguration& config);

    DnsProvider dnsProvider;  // the fetch's thread only
    mutable draxel::Mutex configurationMutex;
    std::shared_ptr<KelvoUserConfiguration> userConfiguration GUARDED_BY(configurationMutex);
    // Bumped by clearCache: a fetch that started before stores nothing back.
    unsigned long generation GUARDED_BY(configurationMutex) = 0;
    CacheData cacheData;
    std::shared_ptr<SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy;
    HttpUtils httpUtils;  // shares its cancel with every copy handed to a step
    ConfigFilesProvider configFilesProvider;
    // Held across a fetch's cache write and by cancelAllRequests.
    draxel::Mutex cacheWriteMutex;
    bool cancelled GUARDED_BY(cacheWriteMutex) = false;
};

// Start-up and shut-down of the configuration library. Any thread.
int GlobalInit();
void GlobalCleanup();

}  // namespace kelvo90
}  // namespace draxel

extern "C" {
// The embedding application's entry points: GlobalInit (0) and GlobalCleanup.
__attribute__((visibility("default"))) int KELVO90ConfigGlobalInit();
__attribute__((visibility("default"))) void KELVO90ConfigGlobalCleanup();
}
