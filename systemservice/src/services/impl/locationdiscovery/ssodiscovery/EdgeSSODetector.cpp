/*
 * Decides once per discovery session whether the edge servers use single sign-on, and sets the
 * on-premises SSO and edge policies to match. A detection first asks whether the servers support
 * SSO, then whether the user's identifier allows a query, then runs the SSO discovery, stores the
 * login addresses and applies the policies. Flags under one mutex remember how far the session
 * got, so a repeated call resumes at the unfinished step. A session reset clears them but carries
 * over whether SSO was in use, which stands in for an answer when the servers cannot be reached.
 * The public class forwards its calls to the inner one.
 */
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"

#include <ostream>
#include <string>
#include <utility>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/UuidFactory.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "system/OnPremSSOAwareDirector.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("edgeSSODetector");

// Id 1001 is the entry this detector writes and looks up. The other two serve only as exceptions
// when it looks for on-premises services with SSO.
const std::uint32_t kEdgeAuthenticatorId = 1001;
const std::uint32_t kNubraAuthenticatorId = 1201;
const std::uint32_t kZuqAuthenticatorId = 1800;
const wchar_t* const kSsoEnabledKey = L"SSO_ENABLED";
const wchar_t* const kDeviceIdKey = L"EdgeSSODeviceID";

}  // namespace

// There is no default case, so a value outside the three enumerators falls out of the switch and
// is printed as its number.
std::ostream& operator<<(std::ostream& out, EdgeSSODetectorResult::Code code) {
    switch (code) {
        case EdgeSSODetectorResult::Success:
            return out << "Success";
        case EdgeSSODetectorResult::EmailRequired:
            return out << "EmailRequired";
        case EdgeSSODetectorResult::ConnectionFailure:
            return out << "ConnectionFailure";
    }
    return out << static_cast<int>(code);
}

// Holds the session's state and does the work. Public members that use the flags take the mutex
// themselves; the helpers marked REQUIRES expect the caller to hold it, and detect does so from
// its first check to its return. A session reset on another thread therefore waits for a running
// detection and cannot clear flags in the middle of it.
class EdgeSSODetector::Impl : public DiscoverySessionObserver {
public:
    Impl(std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store,
         std::shared_ptr<draxel::kelvo90::SSOServerDiscoverer> discoverer,
         std::shared_ptr<ConfigurationServiceProvider> configuration, std::shared_ptr<OnPremSSOAwareDirector> director,
         std::shared_ptr<EdgePolicyConfigurator> edgePolicy)
        : store_(std::move(store)),
          discoverer_(std::move(discoverer)),
          configuration_(std::move(configuration)),
          director_(std::move(director)),
          edgePolicy_(std::move(edgePolicy)) {}

    EdgeSSODetectorResult::Code detect(const std::vector<draxel::edge::EdgeServiceRecordData>& records,
                                       const std::shared_ptr<DiscoveryConfigurationInterface>& config, bool transition)
        EXCLUDES(mutex_);
    bool hasDetectionCompleted() EXCLUDES(mutex_) {
        draxel::ScopedLock lock(mutex_);
        return detectionCompleted_;
    }
    bool isEdgeInSSOMode();
    void onSessionReset() override EXCLUDES(mutex_);

private:
    // Outcome of the support step. The other two fields count only when code is Success.
    // usePrevious means the servers gave no answer and last session's state is used, so the
    // discovery query is skipped.
    struct SupportCheck {
        EdgeSSODetectorResult::Code code = EdgeSSODetectorResult::Success;
        bool supported = false;
        bool usePrevious = false;
    };

    SupportCheck checkSupport(const std::shared_ptr<std::vector<std::string>>& hosts, bool transition) REQUIRES(mutex_);
    bool domainAllowsQuery(const std::shared_ptr<DiscoveryConfigurationInterface>& config,
                           EdgeSSODetectorResult::Code& code) REQUIRES(mutex_);
    EdgeSSODetectorResult::Code discover(const std::shared_ptr<std::vector<std::string>>& hosts,
                                         const std::shared_ptr<DiscoveryConfigurationInterface>& config,
                                         bool transition) REQUIRES(mutex_);
    void configureEdgeAndSSO(bool edgeSSO, bool transition) REQUIRES(mutex_);
    bool isOnPremSSOInUse();
    std::string deviceId();

    // The pointers are const and set once in the constructor, so members can read them without the
    // mutex.
    const std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store_;
    const std::shared_ptr<draxel::kelvo90::SSOServerDiscoverer> discoverer_;
    const std::shared_ptr<ConfigurationServiceProvider> configuration_;
    const std::shared_ptr<OnPremSSOAwareDirector> director_;
    const std::shared_ptr<EdgePolicyConfigurator> edgePolicy_;

    // Recursive: a store observer or director component may call back.
    draxel::Mutex mutex_;
    // Set when the servers answer that SSO is not supported or when discover succeeds. It stays
    // false after a connection failure, a missing email or a fallback to the previous session, so
    // a later call tries again.
    bool detectionCompleted_ GUARDED_BY(mutex_) = false;
    // True only after a definite yes or no; supportAnswer_ is read as the cached answer only while
    // this is set.
    bool supportChecked_ GUARDED_BY(mutex_) = false;
    bool supportAnswer_ GUARDED_BY(mutex_) = false;
    // Makes the first policy decision of a session final until the next reset.
    bool configured_ GUARDED_BY(mutex_) = false;
    // Copied from ssoEnabledThisSession_ at a reset, and constant during a session.
    bool previouslySSOEnabled_ GUARDED_BY(mutex_) = false;
    bool ssoEnabledThisSession_ GUARDED_BY(mutex_) = false;
};

// Runs the steps in order and stops at the first that settles the result. Success means that
// nothing went wrong, not that SSO is in use: unsupported servers also give Success. The
// transition flag reaches both the support query and the policy choice.
EdgeSSODetectorResult::Code EdgeSSODetector::Impl::detect(
    const std::vector<draxel::edge::EdgeServiceRecordData>& records,
    const std::shared_ptr<DiscoveryConfigurationInterface>& config, bool transition) {
    DLOG_INFO(kLog, "Initialize Edge detector");
    draxel::ScopedLock lock(mutex_);
    DLOG_INFO(kLog, "edgeSSODetectorMutex acquired");
    auto hosts = std::make_shared<std::vector<std::string>>();
    for (const auto& record : records) {
        hosts->push_back(record.host);
    }
    const SupportCheck check = checkSupport(hosts, transition);
    if (check.code != EdgeSSODetectorResult::Success) {
        return check.code;
    }
    // Both cases are settled without a discovery query. Unsupported servers configure with false,
    // and the fallback to the previous session configures with true, because checkSupport sets
    // supported along with usePrevious.
    if (!check.supported || check.usePrevious) {
        configureEdgeAndSSO(check.supported, transition);
        return EdgeSSODetectorResult::Success;
    }
    // This comes after the support check, so a completed session with supporting servers passes
    // through the cached answer and stops here without a second discovery.
    if (detectionCompleted_) {
        DLOG_INFO(kLog, "Edge SSO already detected");
        return EdgeSSODetectorResult::Success;
    }
    EdgeSSODetectorResult::Code code = EdgeSSODetectorResult::Success;
    // On a refusal the code is either EmailRequired or the untouched Success. In both cases
    // detection stays incomplete and no policy is set, so a later call with a usable identifier
    // goes on from this point.
    if (!domainAllowsQuery(config, code)) {
        return code;
    }
    code = discover(hosts, config, transition);
    detectionCompleted_ = code == EdgeSSODetectorResult::Success;
    return code;
}

// Asks the servers at most until they give a definite answer, which is then reused for the rest of
// the session. A cached answer comes back with code Success and usePrevious false.
EdgeSSODetector::Impl::SupportCheck EdgeSSODetector::Impl::checkSupport(
    const std::shared_ptr<std::vector<std::string>>& hosts, bool transition) {
    SupportCheck check;
    if (supportChecked_) {
        DLOG_INFO(kLog, "Check for SSO support was already done, RUVO "
                            << (supportAnswer_ ? "supports" : "doesn't support") << " SSO");
        check.supported = supportAnswer_;
        return check;
    }
    // Without a discoverer the answer is UNKNOWN, so it is handled like servers that did not
    // reply.
    const auto answer = discoverer_ ? discoverer_->isSSOSupported(hosts, transition)
                                    : draxel::kelvo90::SSOSupportedQueryResult::UNKNOWN;
    DLOG_INFO(kLog, "RUVO has " << answer << " SSO and it" << (previouslySSOEnabled_ ? " was" : " wasn't")
                                << " previously SSO Enabled");
    switch (answer) {
        case draxel::kelvo90::SSOSupportedQueryResult::NOT_SUPPORTED:
            check.supported = false;
            supportChecked_ = true;
            // Detection ends here because detect returns for unsupported servers before it reaches
            // the line that sets this flag.
            detectionCompleted_ = true;
            break;
        case draxel::kelvo90::SSOSupportedQueryResult::SUPPORTED:
            check.supported = true;
            supportChecked_ = true;
            break;
        case draxel::kelvo90::SSOSupportedQueryResult::UNKNOWN:
            // supportChecked_ stays false on both paths, so the next call asks the servers again.
            // If the last session used SSO, a lost connection keeps it on; otherwise the caller
            // gets ConnectionFailure.
            if (previouslySSOEnabled_) {
                check.supported = true;
                check.usePrevious = true;
            } else {
                check.code = EdgeSSODetectorResult::ConnectionFailure;
            }
            break;
        default:
            DLOG_WARNING(kLog, "Unexpected SSOSupportedQueryResult::Code " << static_cast<int>(answer)
                                                                           << " considering the check as failed");
            check.code = EdgeSSODetectorResult::ConnectionFailure;
            break;
    }
    supportAnswer_ = check.supported;
    return check;
}

// Refuses the query only when upn and username are both empty and the email was merely generated,
// by default or from the upn. A missing configuration or any one of the two names lets it through.
// For a refusal, code becomes EmailRequired if the prompt is enabled and is left as it was if not.
bool EdgeSSODetector::Impl::domainAllowsQuery(const std::shared_ptr<DiscoveryConfigurationInterface>& config,
                                              EdgeSSODetectorResult::Code& code) {
    if (!config) {
        return true;
    }
    const auto identifier = config->getKelvo90Identifier();
    if (identifier.upn.empty() && identifier.username.empty() &&
        (identifier.isDefaultGeneratedEmail || identifier.isUpnGeneratedEmail)) {
        const bool prompt = config->getServicesDomainSsoEmailPromptEnabled();
        DLOG_INFO(kLog, "Config ServicesDomainSsoEmailPrompt is : " << (prompt ? "Enabled" : "Disabled"));
        if (prompt) {
            code = EdgeSSODetectorResult::EmailRequired;
        }
        return false;
    }
    return true;
}

// Queries the SSO configuration, stores the edge entry if SSO or token reuse is on, and applies
// the policies. A SUCCESS answer with both flags false still returns Success, but configures the
// edge without SSO.
EdgeSSODetectorResult::Code EdgeSSODetector::Impl::discover(
    const std::shared_ptr<std::vector<std::string>>& hosts,
    const std::shared_ptr<DiscoveryConfigurationInterface>& config, bool transition) {
    const draxel::kelvo90::IdentifierInformation identifier =
        config ? config->getKelvo90Identifier() : draxel::kelvo90::IdentifierInformation();
    draxel::kelvo90::SSOEnabledConfiguration result;
    const auto answer =
        discoverer_ ? discoverer_->discoverSSO(hosts, identifier, result) : draxel::kelvo90::KelvoConfigResult::FAILED;
    bool edgeSSO = false;
    if (answer != draxel::kelvo90::KelvoConfigResult::SUCCESS) {
        // Only FAILED_CONNECTION may fall back on the last session; any other failure is reported
        // even if SSO was in use then. The fallback turns SSO on without writing a store entry,
        // since no login addresses were received.
        if (answer == draxel::kelvo90::KelvoConfigResult::FAILED_CONNECTION && previouslySSOEnabled_) {
            edgeSSO = true;
        } else {
            DLOG_INFO(kLog, "discoverSSO returned a connection failure");
            return EdgeSSODetectorResult::ConnectionFailure;
        }
    } else {
        DLOG_DEBUG(kLog, "ssoConfiguration->isSSOEnabled: " << (result.ssoEnabled ? 1 : 0));
        if (result.ssoEnabled || result.tokenReuse) {
            // Token reuse asks for a code, plain SSO for a token: with tokenReuse true every
            // address ends in "?response_type=code&realm=local&client_id=...&device_id=...". The
            // suffix is built once, so all addresses carry the same device id. It starts with "?",
            // so the login addresses must not already have a query part.
            const std::string suffix = std::string("?response_type=") + (result.tokenReuse ? "code" : "token") +
                                       "&realm=local&client_id=" + SingleSignOnClientSettings::onPremClientId() +
                                       "&device_id=" + deviceId();
            std::vector<std::string> locations;
            for (const auto& url : result.loginUrls) {
                locations.push_back(url + suffix);
            }
            store_->addSSOEnabledServicesInfo(kEdgeAuthenticatorId, result.ssoEnabled, result.tokenReuse,
                                              result.allowEmbeddedSafariOnIos, std::move(locations));
            edgeSSO = true;
        }
    }
    configureEdgeAndSSO(edgeSSO, transition);
    return EdgeSSODetectorResult::Success;
}

// Returns the stored id, or creates one and saves it so that later requests carry the same id.
// Without a configuration provider nothing can be saved, and each call yields a new id.
std::string EdgeSSODetector::Impl::deviceId() {
    std::string id = configuration_ ? configuration_->getConfigValue(kDeviceIdKey) : std::string();
    if (id.empty()) {
        DLOG_DEBUG(kLog, "Generating Device ID to use with Edge SSO requests.");
        id = draxel::UuidFactory().createUuid();
        if (configuration_) {
            configuration_->setConfigValue(kDeviceIdKey, id);
        }
    }
    return id;
}

// Tells whether SSO is switched on and the store holds an entry other than 1201 and 1800. Entries
// 1201 and 1800 alone give false; adding 1000 gives true.
bool EdgeSSODetector::Impl::isOnPremSSOInUse() {
    const std::string value = configuration_ ? configuration_->getConfigValue(kSsoEnabledKey) : std::string();
    // Only the text "FALSE", in upper or lower case, switches SSO off. A missing or empty setting
    // counts as enabled.
    const bool enabled = !ZarvikCoreUtils::caseInsensitiveStringEquals(value, std::string("FALSE"));
    DLOG_INFO(kLog, "SSO " << (enabled ? "IS" : "IS NOT") << " enabled");
    if (!enabled) {
        return false;
    }
    for (const auto& info : store_->getSSOEnabledServicesInfo()) {
        const auto id = info->getAuthenticatorId();
        if (id != kNubraAuthenticatorId && id != kZuqAuthenticatorId) {
            DLOG_DEBUG(kLog, "Found an SSO enabled service that isn't Nubra or Zuq");
            return true;
        }
    }
    return false;
}

// Applies the policies for the first result of a session; later calls return at once until a
// reset. With edge SSO, on-premises SSO is allowed and the edge enabled. Without it, on-premises
// SSO wins only during a transition, at the price of disabling the edge. For example, with entry
// 1000 stored and no edge SSO, a transition allows on-premises SSO and disables the edge, while
// initialize inhibits on-premises SSO and keeps the edge enabled.
void EdgeSSODetector::Impl::configureEdgeAndSSO(bool edgeSSO, bool transition) {
    if (configured_) {
        return;
    }
    const bool onPremInUse = isOnPremSSOInUse();
    DLOG_INFO(kLog, "Edge is" << (edgeSSO ? "" : " NOT") << " sso enabled and there are" << (onPremInUse ? "" : " NO")
                              << " on prem services sso Enabled");
    if (edgeSSO) {
        director_->allowOnPremSSO();
        edgePolicy_->setEdgeEnabledPolicy();
        // Also set when the previous session's state was the reason for SSO, so the fallback
        // carries over several unreachable sessions in a row.
        ssoEnabledThisSession_ = true;
    } else if (onPremInUse && transition) {
        director_->allowOnPremSSO();
        edgePolicy_->setEdgeDisablePolicy();
    } else {
        director_->inhibitOnPremSSO();
        edgePolicy_->setEdgeEnabledPolicy();
    }
    configured_ = true;
}

// Looks at the store rather than at the session flags, so it reflects whatever entry 1001 holds
// now, under either token reuse or SSO.
bool EdgeSSODetector::Impl::isEdgeInSSOMode() {
    const bool ssoMode = store_->getTokenReuseEnabledServiceById(kEdgeAuthenticatorId) != nullptr ||
                         store_->getSSOEnabledServiceById(kEdgeAuthenticatorId) != nullptr;
    DLOG_INFO(kLog, (ssoMode ? "Edge is in SSO Mode" : "Edge is not in SSO Mode"));
    return ssoMode;
}

void EdgeSSODetector::Impl::onSessionReset() {
    DLOG_INFO(kLog, "Resetting edge detection variables.");
    draxel::ScopedLock lock(mutex_);
    DLOG_INFO(kLog, "edgeSSODetectorMutex acquired");
    // The copy must come before the next line clears its source, or the fallback for unreachable
    // servers would never apply. The memory reaches back one session: a session that did not turn
    // edge SSO on leaves false for the one after it.
    previouslySSOEnabled_ = ssoEnabledThisSession_;
    ssoEnabledThisSession_ = false;
    detectionCompleted_ = false;
    supportChecked_ = false;
    supportAnswer_ = false;
    configured_ = false;
}

EdgeSSODetector::EdgeSSODetector(std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store,
                                 std::shared_ptr<draxel::kelvo90::SSOServerDiscoverer> discoverer,
                                 std::shared_ptr<ConfigurationServiceProvider> configuration,
                                 std::shared_ptr<OnPremSSOAwareDirector> director,
                                 std::shared_ptr<EdgePolicyConfigurator> edgePolicy)
    : impl_(std::make_shared<Impl>(std::move(store), std::move(discoverer), std::move(configuration),
                                   std::move(director), std::move(edgePolicy))) {}

EdgeSSODetector::~EdgeSSODetector() = default;

// Starts a detection in which existing on-premises SSO does not hold the edge back: without edge
// SSO it is inhibited.
EdgeSSODetectorResult::Code EdgeSSODetector::initialize(std::vector<draxel::edge::EdgeServiceRecordData> records,
                                                        std::shared_ptr<DiscoveryConfigurationInterface> config) {
    DLOG_DEBUG(kLog, "Initializing the EdgeSSODetector for a new session");
    return impl_->detect(records, config, false);
}

// Shares all state with initialize, so after a detection completed in the same session this call
// neither queries again nor changes the policies.
EdgeSSODetectorResult::Code EdgeSSODetector::transitionIntoEdgeDetected(
    std::vector<draxel::edge::EdgeServiceRecordData> records, std::shared_ptr<DiscoveryConfigurationInterface> config) {
    DLOG_DEBUG(kLog, "Initializing the EdgeSSODetector for a transition");
    return impl_->detect(records, config, true);
}

bool EdgeSSODetector::hasDetectionCompleted() { return impl_->hasDetectionCompleted(); }

bool EdgeSSODetector::isEdgeInSSOMode() { return impl_->isEdgeInSSOMode(); }

void EdgeSSODetector::onSessionReset() { impl_->onSessionReset(); }

}  // namespace DraxelUnified
