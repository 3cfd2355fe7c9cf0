#pragma once
// Decides which hosts an SSO-enabled query asks (at most three, 10 s for the
// first, 5 s for the others unless there are only two), lets the request
// policy allow each host, and hands the first definite answer, as an
// SSOEnabledConfiguration, to the policy.
//
// Calls run synchronously on the caller's thread; a director is used by one
// thread at a time (the three-argument discoverSSO replaces its policy).

#include <memory>
#include <string>
#include <vector>

#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo-config/sso/SSOEnabledQuery.h"
#include "kelvo-config/sso/SSOEnabledResults.h"
#include "systemservice/records/KelvoCredentials.h"
#include "systemservice/records/SSODiscoveryRequestPolicy.h"

namespace DraxelUnified {
class ConfigurationServiceProvider;
}

namespace draxel {
namespace kelvo90 {

// SUCCESS → SUCCESS; CERTIFICATE_VALIDATION_ERROR → FAILED_UNTRUSTED_CERT;
// CONNECTION_FAILED, NETWORK_ERROR → FAILED_CONNECTION; else
// FAILED_CONFIGURATION_ERROR.
KelvoConfigResult::Result mapSSOEnabledQueryResultToKelvoConfigResult(SSOEnabledQueryResultCode::Code code);

class SSOEnabledQueryDirector {
public:
    // A query without blacklist, a builder over a new resolver; no policy
    // or the given one.
    static std::shared_ptr<SSOEnabledQueryDirector> build();
    static std::shared_ptr<SSOEnabledQueryDirector> build(std::shared_ptr<SSODiscoveryRequestPolicy> policy);

    SSOEnabledQueryDirector() = default;
    SSOEnabledQueryDirector(std::shared_ptr<SSOEnabledQuery> query,
                            std::shared_ptr<SSOEnabledConfigurationBuilder> builder);
    SSOEnabledQueryDirector(std::shared_ptr<SSOEnabledQuery> query, std::shared_ptr<SSODiscoveryRequestPolicy> policy,
                            std::shared_ptr<SSOEnabledConfigurationBuilder> builder);
    virtual ~SSOEnabledQueryDirector();

    // Without a policy: FAILED_CONFIGURATION_ERROR.
    [[nodiscard]] virtual KelvoConfigResult::Result discoverSSO(const std::vector<std::string>& hosts);
    // Replaces the policy first; without one: FAILED.
    [[nodiscard]] virtual KelvoConfigResult::Result discoverSSO(const std::vector<std::string>& hosts,
                                                                const IdentifierInformation& identifiers,
                                                                std::shared_ptr<SSODiscoveryRequestPolicy> policy);
    // The first answer other than UNKNOWN; one host with `repeatSingleHost`
    // is asked up to three times.
    [[nodiscard]] virtual SSOSupportedQueryResult::Code isSSOSupported(const std::vector<std::string>& hosts,
                                                                       bool repeatSingleHost);
    virtual void disableSsoDiscovery();

    // The configuration read for "SSO_ENABLED" and "DisableTokenReuse"
    // (default: the configuration service). For tests and wiring; call
    // before use.
    void setConfigurationProvider(std::shared_ptr<DraxelUnified::ConfigurationServiceProvider> provider);

protected:
    virtual SSOEnabledQueryResult makeSSOEnabledRequest(unsigned int attempt, unsigned int hostCount,
                                                        const std::string& host,
                                                        const IdentifierInformation& identifiers);
    virtual SSOSupportedQueryResult::Code makeSSOSupportedRequest(unsigned int attempt, unsigned int hostCount,
                                                                  const std::string& host);

private:
    SSOEnabledQueryResultCode::Code attemptSSOEnabledServers(const std::vector<std::string>& hosts,
                                                             const IdentifierInformation& identifiers);

    std::shared_ptr<SSOEnabledQuery> query;
    std::shared_ptr<SSODiscoveryRequestPolicy> policy;
    std::shared_ptr<SSOEnabledConfigurationBuilder> configurationBuilder;
    std::shared_ptr<DraxelUnified::ConfigurationServiceProvider> configurationProvider;
};

}  // namespace kelvo90
}  // namespace draxel
