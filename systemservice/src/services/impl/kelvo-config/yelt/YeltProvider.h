#pragma once
// The Yelt step of a configuration query: finds the user's home call-control
// cluster (from the cached configuration, a locator query against the
// SRV-record servers, or the SRV-record servers themselves in the hybrid
// cloud flow), lists the cluster's Yelt servers, asks whether single sign-on
// is enabled, then runs the home Yelt user query node by node until one
// answers, and leaves the outcome in the user configuration. Failing servers
// go into the query's blacklist.
//
// Threads: one provider serves one fetch on the query's thread (the
// discovery worker) and shares the query's DNS provider without locking;
// the blocking requests run on that thread.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "kelvo-config/dns/DnsProvider.h"
#include "kelvo-config/http/HttpUtils.h"
#include "kelvo-config/yelt/HomeYeltQuery.h"
#include "kelvo-config/yelt/LocatorYeltQuery.h"
#include "systemservice/kelvo-config/dns/HomeYeltLocation.h"
#include "systemservice/records/KelvoCredentials.h"
#include "yelt/YeltVersionQuery.h"

namespace draxel {
namespace kelvo90 {

class SSOEnabledQueryDirector;

struct SourceToUseForHomeLocation {
    enum Source : int {
        LOCATOR_YELT = 0,
        HOME_YELT_CACHE = 1,
        USE_SERVICE_RECORD = 2,
    };
};

// The name; another value as its number.
std::ostream& operator<<(std::ostream& out, SourceToUseForHomeLocation::Source source);

// What the provider has learnt about the home cluster. A plain value.
struct YeltProviderData {
    std::string homeYeltUrl;     // home user URL; after success the node that answered
    std::string yeltServersUri;  // the cluster's servers resource
    std::string kelvoVersion;
    std::string homeYeltDomain;                    // best domain when the home query was set up
    std::vector<std::string> yeltServersList;      // host names of the cluster's Yelt servers
    std::vector<std::string> homeYeltServersList;  // home user URLs in the order tried
};

// One line; the user names in the URLs masked.
std::ostream& operator<<(std::ostream& out, const YeltProviderData& data);

// Copies the home URL, domain and server lists of `data` into `config`,
// creating it with the data's version when null (nothing when both are
// null and empty).
void setUserConfigurationData(std::shared_ptr<KelvoUserConfiguration>& config, const YeltProviderData& data);

class YeltProvider {
public:
    // `dnsProvider` must outlive the provider. `director` may be null.
    YeltProvider(DnsProvider& dnsProvider, const HttpUtils& httpUtils,
                 std::shared_ptr<SSOEnabledQueryDirector> ssoEnabledQueryDirector);
    virtual ~YeltProvider();
    YeltProvider(const YeltProvider&) = delete;
    YeltProvider& operator=(const YeltProvider&) = delete;

    // The whole Yelt step. `credentials` may be changed in place (user
    // names, verified identifier); `config` may be created or replaced;
    // `blacklist` gains the servers that failed.
    [[nodiscard]] KelvoConfigResult::Result getYeltInformation(KelvoCredentials& credentials,
                                                               std::shared_ptr<KelvoUserConfiguration>& config,
                                                               DraxelUnified::Blacklist& blacklist,
                                                               SourceToUseForHomeLocation::Source source);

    // SUCCESS for an empty or legacy version; else the director's answer
    // (FAILED without a director).
    [[nodiscard]] virtual KelvoConfigResult::Result makeSSOEnabledRequest(const std::string& version,
                                                                          const std::vector<std::string>& hosts);

    const YeltProviderData& getData() const { return data; }

    // The pre- and post-checks of the user identifiers against the version.
    [[nodiscard]] KelvoConfigResult::Result identifierPreCheck(const std::string& version,
                                                               const IdentifierInformation& identifiers);
    [[nodiscard]] KelvoConfigResult::Result identifierPostCheck(const std::string& version,
                                                                const IdentifierInformation& identifiers,
                                                                LocatorYeltResult::Result locatorResult);

    static KelvoConfigResult::Result convertHomeYeltResult(HomeYeltResult::Result result);
    static KelvoConfigResult::Result convertLocatorYeltResult(LocatorYeltResult::Result result);
    static LocatorYeltResult::Result buildReturnCodeOnYeltServerConnectionFailure(DraxelUnified::Yelt::Result answer);

private:
    static bool shouldHomeYeltCacheBeUsed(const std::shared_ptr<KelvoUserConfiguration>& config,
                                          SourceToUseForHomeLocation::Source source);
    void configureHomeYeltServerInfoFromCache(const std::shared_ptr<KelvoUserConfiguration>& config);
    KelvoConfigResult::Result configureHomeYeltServerInfoFromLocatorYeltServer(KelvoCredentials& credentials,
                                                                               DraxelUnified::Blacklist& blacklist);
    KelvoConfigResult::Result getLocatorYeltInformation(KelvoCredentials& credentials,
                                                        DraxelUnified::Blacklist& blacklist,
                                                        HomeYeltLocation& location);
    void configureHomeYeltQuery(const HomeYeltLocation& location, DraxelUnified::Blacklist& blacklist);
    KelvoConfigResult::Result doYeltServersQuery(DraxelUnified::Blacklist& blacklist);
    // Appends the home user URL on each node the service records name (not
    // banned, not listed yet) to the home nodes to try.
    void addClusterNodesOfTheServiceRecords(const DraxelUnified::Blacklist& blacklist);
    void configureHomeYeltQueryForNubraHybridFlow(const HomeYeltLocation& location, DraxelUnified::Blacklist& blacklist,
                                                  const std::vector<ServiceResourceRecord>& records);
    KelvoConfigResult::Result getHomeYeltResult(KelvoCredentials& credentials,
                                                std::shared_ptr<KelvoUserConfiguration>& config,
                                                DraxelUnified::Blacklist& blacklist);
    KelvoConfigResult::Result doHomeYeltQuery(std::shared_ptr<HomeYeltQuery>& query, KelvoCredentials& credentials,
                                              DraxelUnified::Blacklist& blacklist);
    KelvoConfigResult::Result disableSsoDiscoveryOr(KelvoConfigResult::Result withDirector);
    static void setupShortVersionOfUsername(KelvoCredentials& credentials);
    static void revertToLongVersionOfUsername(KelvoCredentials& credentials);

    DnsProvider& dnsProvider;
    std::shared_ptr<SSOEnabledQueryDirector> ssoEnabledQueryDirector;
    HttpUtils httpUtils;
    YeltProviderData data;
};

}  // namespace kelvo90
}  // namespace draxel
