/*
 * Runs SSO discovery over a list of hosts and turns the outcome into a KelvoConfigResult. Both
 * discoverSSO forms make sure a policy is set and then enter attemptSSOEnabledServers, which walks
 * the list in order: the policy allows or refuses a host, the query asks it, the builder shapes a
 * successful answer, the local config keys can switch parts of it off, and the policy stores it.
 * Connection and network failures move on to the next host, while other results end the walk.
 * isSSOSupported is a separate, simpler walk that needs neither policy nor builder. The policy and
 * the lazily created configuration provider stay in the director between calls, without a lock.
 */
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "zarvikcoreutils/LogMasking.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

// The limit counts list positions, not requests sent: a host that the policy refuses still uses up
// one of the three.
const unsigned int kMaxHosts = 3;
const unsigned int kLongTimeoutMs = 10000;
const unsigned int kShortTimeoutMs = 5000;

// The sizes are compared first because std::equal reads as many characters from `wanted` as `text`
// has. The lambda takes unsigned char since std::tolower is undefined for negative values other
// than EOF. "TRUE" matches "true"; "true " with a trailing blank does not.
bool equalsIgnoringCase(const std::string& text, const char* expected) {
    const std::string wanted(expected);
    return text.size() == wanted.size() &&
           std::equal(text.begin(), text.end(), wanted.begin(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// Zero makes the callers' loops end at once. The minimum is taken as size_t before the cast, so a
// very long list cannot be truncated to a wrong count: 2 hosts give 2, 7 give 3.
unsigned int getNumberOfHostsToAttempt(std::size_t hostCount) {
    DLOG_INFO(kLog, "The number of hosts are '" << hostCount << "'.");
    if (hostCount == 0) {
        DLOG_INFO(kLog, "No Hosts exist. Unable to discover SSO.");
        return 0;
    }
    const auto count = static_cast<unsigned int>(std::min<std::size_t>(hostCount, kMaxHosts));
    DLOG_INFO(kLog, "Will attempt at most " << count << " sso enabled hosts.");
    return count;
}

// `attempt` counts from 0 and `hostCount` is the capped count, not the size of the list. One host
// gets 10000 ms, two get 10000 each, three get 10000, 5000 and 5000, so the values for two and for
// three hosts both add up to 20000 ms.
unsigned int getRequestTimeOut(unsigned int attempt, unsigned int hostCount) {
    if (attempt == 0 || (attempt == 1 && hostCount == 2)) return kLongTimeoutMs;
    return kShortTimeoutMs;
}

}  // namespace

// The two codes that share FAILED_CONNECTION are the same two after which attemptSSOEnabledServers
// tries another host, so a caller sees that result when the last host asked could not be reached.
KelvoConfigResult::Result mapSSOEnabledQueryResultToKelvoConfigResult(SSOEnabledQueryResultCode::Code code) {
    switch (code) {
        case SSOEnabledQueryResultCode::SUCCESS:
            return KelvoConfigResult::SUCCESS;
        case SSOEnabledQueryResultCode::CERTIFICATE_VALIDATION_ERROR:
            return KelvoConfigResult::FAILED_UNTRUSTED_CERT;
        case SSOEnabledQueryResultCode::CONNECTION_FAILED:
        case SSOEnabledQueryResultCode::NETWORK_ERROR:
            return KelvoConfigResult::FAILED_CONNECTION;
        default:
            return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
    }
}

// With no policy the one-argument discoverSSO fails and disableSsoDiscovery does nothing until the
// three-argument discoverSSO has supplied one. isSSOSupported works without it.
std::shared_ptr<SSOEnabledQueryDirector> SSOEnabledQueryDirector::build() { return build(nullptr); }

std::shared_ptr<SSOEnabledQueryDirector> SSOEnabledQueryDirector::build(
    std::shared_ptr<SSODiscoveryRequestPolicy> policy) {
    return std::make_shared<SSOEnabledQueryDirector>(
        SSOEnabledQuery::CreateSSOEnabledQuery(), std::move(policy),
        std::make_shared<SSOEnabledConfigurationBuilder>(std::make_shared<draxel::dns::DnsHostResolver>()));
}

SSOEnabledQueryDirector::SSOEnabledQueryDirector(std::shared_ptr<SSOEnabledQuery> queryValue,
                                                 std::shared_ptr<SSOEnabledConfigurationBuilder> builder)
    : query(std::move(queryValue)), configurationBuilder(std::move(builder)) {}

SSOEnabledQueryDirector::SSOEnabledQueryDirector(std::shared_ptr<SSOEnabledQuery> queryValue,
                                                 std::shared_ptr<SSODiscoveryRequestPolicy> policyValue,
                                                 std::shared_ptr<SSOEnabledConfigurationBuilder> builder)
    : query(std::move(queryValue)), policy(std::move(policyValue)), configurationBuilder(std::move(builder)) {}

SSOEnabledQueryDirector::~SSOEnabledQueryDirector() = default;

// Passing null makes the next discovery create the default provider again.
void SSOEnabledQueryDirector::setConfigurationProvider(
    std::shared_ptr<DraxelUnified::ConfigurationServiceProvider> provider) {
    configurationProvider = std::move(provider);
}

// The policy check is needed here because attemptSSOEnabledServers dereferences the policy without
// testing it. Empty identifiers mean that the request does not take the edge form.
KelvoConfigResult::Result SSOEnabledQueryDirector::discoverSSO(const std::vector<std::string>& hosts) {
    if (!policy) {
        DLOG_WARNING(kLog, "The SSO Request Policy that was passed in was null. returning.");
        return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
    }
    return mapSSOEnabledQueryResultToKelvoConfigResult(attemptSSOEnabledServers(hosts, IdentifierInformation()));
}

// The new policy stays in place for later calls, including the one-argument form and
// disableSsoDiscovery. A null one also replaces the old policy before the call fails.
KelvoConfigResult::Result SSOEnabledQueryDirector::discoverSSO(const std::vector<std::string>& hosts,
                                                               const IdentifierInformation& identifiers,
                                                               std::shared_ptr<SSODiscoveryRequestPolicy> newPolicy) {
    policy = std::move(newPolicy);
    if (!policy) {
        DLOG_WARNING(kLog, "The SSO Request Policy that was passed in was null. returning.");
        return KelvoConfigResult::FAILED;
    }
    return mapSSOEnabledQueryResultToKelvoConfigResult(attemptSSOEnabledServers(hosts, identifiers));
}

// Works on a copy so that a single host can be repeated without touching the caller's list. With
// `repeatSingleHost`, one host that keeps answering UNKNOWN is asked three times, with 10000, 5000
// and 5000 ms; SUPPORTED or NOT_SUPPORTED ends the loop early. An empty list gives UNKNOWN.
SSOSupportedQueryResult::Code SSOEnabledQueryDirector::isSSOSupported(const std::vector<std::string>& hosts,
                                                                      bool repeatSingleHost) {
    std::vector<std::string> list = hosts;
    if (list.size() == 1 && repeatSingleHost) {
        list.push_back(list.front());
        list.push_back(list.front());
        DLOG_INFO(kLog, "The number of hosts were increased from 1 to 3");
    }
    const unsigned int count = getNumberOfHostsToAttempt(list.size());
    for (unsigned int i = 0; i < count; ++i) {
        const SSOSupportedQueryResult::Code code = makeSSOSupportedRequest(i, count, list[i]);
        if (code != SSOSupportedQueryResult::UNKNOWN) return code;
    }
    return SSOSupportedQueryResult::UNKNOWN;
}

void SSOEnabledQueryDirector::disableSsoDiscovery() {
    if (!policy) {
        DLOG_WARNING(kLog,
                     "Failed to disable SSO Discovery, the SSO Request Policy that was passed in was null. returning.");
        return;
    }
    DLOG_INFO(kLog, "Disabling SSO Discovery");
    policy->disableSSOEnabledRequest();
}

// A default-constructed director has no query. CONFIGURATION_ERROR then ends the walk at the first
// allowed host, as the other hosts would fare no better.
SSOEnabledQueryResult SSOEnabledQueryDirector::makeSSOEnabledRequest(unsigned int attempt, unsigned int hostCount,
                                                                     const std::string& host,
                                                                     const IdentifierInformation& identifiers) {
    if (!query) return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CONFIGURATION_ERROR);
    return query->isSSOEnabled(SSOEnabledQueryRequest(host, identifiers, getRequestTimeOut(attempt, hostCount)));
}

SSOSupportedQueryResult::Code SSOEnabledQueryDirector::makeSSOSupportedRequest(unsigned int attempt,
                                                                               unsigned int hostCount,
                                                                               const std::string& host) {
    if (!query) return SSOSupportedQueryResult::UNKNOWN;
    // The last argument asks for the edge form, although this request carries no user identifiers.
    return query->isSSOSupported(SSOQueryRequest(host, getRequestTimeOut(attempt, hostCount), true));
}

// Callers must have checked that `policy` is set. The value returned is the code of the last host
// actually asked: if the first host gives CONNECTION_FAILED and the policy refuses the second,
// CONNECTION_FAILED is returned.
SSOEnabledQueryResultCode::Code SSOEnabledQueryDirector::attemptSSOEnabledServers(
    const std::vector<std::string>& hosts, const IdentifierInformation& identifiers) {
    // This value survives when the list is empty or the policy refuses each host tried, so SUCCESS
    // alone does not prove that a configuration was saved.
    SSOEnabledQueryResultCode::Code result = SSOEnabledQueryResultCode::SUCCESS;
    DLOG_INFO(kLog, "About to discover whether any host in list of size "
                        << hosts.size()
                        << " are sso enabled. Email adress:" << ZarvikCoreUtils::maskUserIdentifier(identifiers.email));

    if (!configurationProvider) {
        configurationProvider = std::make_shared<DraxelUnified::ConfigurationServiceProviderImpl>();
    }
    // Both keys are read once per run, before the first request. Only "true" here and only "false"
    // for SSO_ENABLED, in upper or lower case, have an effect; other values leave the server's
    // answer as it is.
    const bool tokenReuseDisabled =
        equalsIgnoringCase(configurationProvider->getConfigValue(L"DisableTokenReuse"), "true");
    DLOG_DEBUG(kLog, "TokenReuse " << (tokenReuseDisabled ? "IS" : "IS NOT") << " disabled");
    const bool ssoDisabled = equalsIgnoringCase(configurationProvider->getConfigValue(L"SSO_ENABLED"), "false");

    const unsigned int count = getNumberOfHostsToAttempt(hosts.size());
    for (unsigned int i = 0; i < count; ++i) {
        const std::string& host = hosts[i];
        const char* tail = i + 1 < count ? "Attempting next host in list." : "";
        DLOG_INFO(kLog, "Attempting SSO Enabled request to be made against host: '" << host << "'. " << tail);
        if (!policy->shouldSSOEnabledRequestBeMade(host)) {
            DLOG_INFO(kLog, "The SSO Enabled request policy has disallowed an sso enabled request for host: '"
                                << host << "'. " << tail);
            continue;
        }
        SSOEnabledQueryResult answer = makeSSOEnabledRequest(i, count, host, identifiers);
        result = answer.code;
        if (result == SSOEnabledQueryResultCode::CONNECTION_FAILED) {
            DLOG_WARNING(kLog, "The SSO Enabled request made against host : '"
                                   << host << "' has failed due to a connection failure. " << tail);
            continue;
        }
        if (result == SSOEnabledQueryResultCode::NETWORK_ERROR) {
            DLOG_WARNING(kLog, "The SSO Enabled request made against host : '"
                                   << host << "' has failed due to a network error. " << tail);
            continue;
        }
        if (result == SSOEnabledQueryResultCode::SUCCESS) {
            DLOG_INFO(kLog, "The SSO Enabled request made against host : '"
                                << host << " was successful. Saving SSO configuration.");
            // The builder gets the whole host list, not just the hosts tried, so login URLs can
            // also name a host beyond the third. Without a builder a default configuration is
            // saved.
            SSOEnabledConfiguration configuration =
                configurationBuilder ? configurationBuilder->buildSSOEnabledConfiguration(answer.httpData, hosts)
                                     : SSOEnabledConfiguration();
            // The local keys can only switch features off, never on. Turning SSO off takes token
            // reuse with it, whereas DisableTokenReuse leaves SSO on. Login URLs already built
            // stay in the configuration.
            if (configuration.ssoEnabled && ssoDisabled) {
                DLOG_INFO(kLog,
                          "Server response: SSO is enabled, but the config key SSO_Enabled is false. turn off "
                          "SSO.");
                configuration.ssoEnabled = false;
                configuration.tokenReuse = false;
            }
            if (configuration.tokenReuse && tokenReuseDisabled) {
                DLOG_INFO(kLog,
                          "Server response: token reuse is true, but the config key DisableTokenReuse is "
                          "true. turn off OAuth2.");
                configuration.tokenReuse = false;
            }
            // Must follow the two overrides above, so that the policy receives the final flags
            // together with the host that answered.
            policy->saveSSOEnabledResult(configuration, host);
            break;
        }
        // Reached for CERTIFICATE_VALIDATION_ERROR and CONFIGURATION_ERROR: the host's result is
        // final, and later hosts are not asked even if they might answer differently.
        DLOG_INFO(kLog, "The SSO Enabled request made against host : '" << host << "' has resulted in '" << result
                                                                        << "'. Not attempting any more hosts in list.");
        break;
    }
    DLOG_INFO(kLog, "Finished SSOEnabled attempt. Returning result " << result);
    return result;
}

}  // namespace kelvo90
}  // namespace draxel
