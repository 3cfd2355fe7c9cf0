#pragma once
// The entry point of the edge SSO detection: asks, through the edge gateway,
// whether the enterprise's servers enable SSO for a user. Calls run
// synchronously on the caller's thread; one call at a time per discoverer.

#include <memory>
#include <string>
#include <vector>

#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo-config/sso/SSOEnabledQuery.h"
#include "systemservice/records/KelvoCredentials.h"
#include "systemservice/records/SSODiscoveryRequestPolicy.h"

namespace draxel {
namespace kelvo90 {

class SSOEnabledQueryDirector;

// Allows every host and keeps the last answer saved. Used by one discovery
// call (one thread) at a time.
class EdgeDiscoveryRequestPolicy : public SSODiscoveryRequestPolicy {
public:
    void inhibitOnPremSSO() override {}
    void allowOnPremSSO() override {}
    void inhibitOnPremAndEdgeSSO() override {}
    void allowOnPremAndEdgeSSO() override {}
    void inhibitOAuthLocalAuthentication() override {}
    void allowOAuthLocalAuthentication() override {}

    [[nodiscard]] bool shouldSSOEnabledRequestBeMade(const std::string& host) override;
    void saveSSOEnabledResult(const SSOEnabledConfiguration& result, const std::string& host) override;
    void disableSSOEnabledRequest() override {}

    const SSOEnabledConfiguration& getConfiguration() const { return configuration; }

private:
    SSOEnabledConfiguration configuration;
};

class SSOServerDiscoverer {
public:
    // Over SSOEnabledQueryDirector::build() (no policy, no blacklist).
    static std::shared_ptr<SSOServerDiscoverer> CreateSSOServerDiscoverer();

    virtual ~SSOServerDiscoverer() = default;
    // FAILED for a null or empty host list or no identifier (then
    // `configuration` is unchanged); otherwise the director's answer, and
    // `configuration` receives what was saved (the default when nothing).
    [[nodiscard]] virtual KelvoConfigResult::Result discoverSSO(std::shared_ptr<std::vector<std::string>> hosts,
                                                                const IdentifierInformation& identifiers,
                                                                SSOEnabledConfiguration& configuration) = 0;
    // The director's answer; UNKNOWN for a null list.
    [[nodiscard]] virtual SSOSupportedQueryResult::Code isSSOSupported(std::shared_ptr<std::vector<std::string>> hosts,
                                                                       bool repeatSingleHost) = 0;
};

class SSOServerDiscovererImpl : public SSOServerDiscoverer {
public:
    explicit SSOServerDiscovererImpl(std::shared_ptr<SSOEnabledQueryDirector> director);
    ~SSOServerDiscovererImpl() override;

    [[nodiscard]] KelvoConfigResult::Result discoverSSO(std::shared_ptr<std::vector<std::string>> hosts,
                                                        const IdentifierInformation& identifiers,
                                                        SSOEnabledConfiguration& configuration) override;
    [[nodiscard]] SSOSupportedQueryResult::Code isSSOSupported(std::shared_ptr<std::vector<std::string>> hosts,
                                                               bool repeatSingleHost) override;

private:
    class Impl;
    std::shared_ptr<Impl> impl;
};

}  // namespace kelvo90
}  // namespace draxel
