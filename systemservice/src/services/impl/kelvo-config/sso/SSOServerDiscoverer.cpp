/*
 * Answers whether SSO is enabled for a user by handing usable calls to an SSOEnabledQueryDirector
 * and passing its answer back. A discovery gives the director a fresh EdgeDiscoveryRequestPolicy,
 * which collects the configuration saved during the query; that configuration is then copied out
 * to the caller. The director is the one thing kept between calls and may be null, in which case a
 * discovery fails and the support question gets UNKNOWN.
 */
#include "kelvo-config/sso/SSOServerDiscoverer.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");
}  // namespace

bool EdgeDiscoveryRequestPolicy::shouldSSOEnabledRequestBeMade(const std::string& host) {
    (void)host;
    return true;
}

void EdgeDiscoveryRequestPolicy::saveSSOEnabledResult(const SSOEnabledConfiguration& result, const std::string& host) {
    (void)host;
    configuration = result;
}

class SSOServerDiscovererImpl::Impl {
public:
    explicit Impl(std::shared_ptr<SSOEnabledQueryDirector> directorValue) : director(std::move(directorValue)) {}
    std::shared_ptr<SSOEnabledQueryDirector> director;
};

std::shared_ptr<SSOServerDiscoverer> SSOServerDiscoverer::CreateSSOServerDiscoverer() {
    return std::make_shared<SSOServerDiscovererImpl>(SSOEnabledQueryDirector::build());
}

SSOServerDiscovererImpl::SSOServerDiscovererImpl(std::shared_ptr<SSOEnabledQueryDirector> director)
    : impl(std::make_shared<Impl>(std::move(director))) {}

SSOServerDiscovererImpl::~SSOServerDiscovererImpl() = default;

KelvoConfigResult::Result SSOServerDiscovererImpl::discoverSSO(std::shared_ptr<std::vector<std::string>> hosts,
                                                               const IdentifierInformation& identifiers,
                                                               SSOEnabledConfiguration& configuration) {
    if (!hosts || hosts->empty() || !identifiers.isIdentifierSet() || !impl->director) {
        DLOG_ERROR(kLog, "The SSO Request Policy that was passed in was null. returning.");
        return KelvoConfigResult::FAILED;
    }
    // A new policy for each call keeps an answer saved by an earlier discovery from showing up in
    // this one.
    auto policy = std::make_shared<EdgeDiscoveryRequestPolicy>();
    const KelvoConfigResult::Result result = impl->director->discoverSSO(*hosts, identifiers, policy);
    // Copied whatever `result` is, so a query that fails in the director still replaces what the
    // caller passed in.
    configuration = policy->getConfiguration();
    return result;
}

SSOSupportedQueryResult::Code SSOServerDiscovererImpl::isSSOSupported(std::shared_ptr<std::vector<std::string>> hosts,
                                                                      bool repeatSingleHost) {
    if (!hosts || !impl->director) return SSOSupportedQueryResult::UNKNOWN;
    return impl->director->isSSOSupported(*hosts, repeatSingleHost);
}

}  // namespace kelvo90
}  // namespace draxel
