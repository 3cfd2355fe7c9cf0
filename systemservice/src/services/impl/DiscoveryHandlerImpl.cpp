/*
 * Finds the server a user signs in to and answers a DiscoveryCallback with an authenticator id, a
 * request for missing input, or a failure. Discover and FastDiscover register configuration
 * listeners and set the network policies on the caller's thread, then hand DiscoverImpl to the
 * thread pool. DiscoverImpl holds discoveryMutex_ while it runs the service discovery handler
 * wired at construction and evaluates the result, whose answer is posted to the services
 * dispatcher. A running discovery also waits for tasks on that dispatcher, so the dispatcher
 * thread must not wait for discoveryMutex_.
 */
#include "DiscoveryHandlerImpl.h"

#include <array>
#include <exception>
#include <sstream>
#include <utility>

#include "AuthenticationServiceImpl.h"
#include "EdgeSsoExclusivityReactor.h"
#include "ManualConnectionSettingsMigration.h"
#include "QueltoSDKConfiguration.h"
#include "ServiceEventImpl.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigService.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxel/TaskSafety.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertCacheInterface.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"
#include "draxelnetutils/ip/Nat64Prefix.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "draxelstorage/CertificatePrivateKeyManagement.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "kelvo90configretriever/kelvo90configflows/Kelvo90ConfigRetrievalFlow.h"
#include "kelvo90configretriever/kelvo90configflows/NubraHybridFlow.h"
#include "kelvo90configretriever/kelvo90configretriever/Kelvo90ConfigRetriever.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigDownloader.h"
#include "locationdiscovery/AuthenticatorMap.h"
#include "locationdiscovery/DiscoveryCacheManager.h"
#include "locationdiscovery/DiscoveryConfigurationInterfaceImpl.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/ServiceDiscoveryHandler.h"
#include "locationdiscovery/ServiceLocationCache.h"
#include "locationdiscovery/casdiscovery/CasLookupQuery.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupDirector.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupUrlConfig.h"
#include "locationdiscovery/casdiscovery/NubraHybridOnPremSsoDirector.h"
#include "locationdiscovery/dns/EdgeServiceLocator.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "locationdiscovery/ssodiscovery/VoicemailSSODiscovery.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/AuthenticatorInfo.h"
#include "systemservice/Credentials.h"
#include "systemservice/ManualConnectionSettings.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/kelvo90configretriever/Kelvo90ConfigProviderWrapper.h"
#include "systemservice/kelvo90configretriever/ManualDiscoveryConfig.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/AuthenticationServiceLocationImpl.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FipsUtils.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");
const char kMarker[] = "*-----* ";
// Tag of the asynchronous timing flow. It is opened when a discovery is started and closed in
// post() after the callback has been called, so both ends must use the same text.
const char kDiscoverFlow[] = "DiscoveryHandler::Discover";

using Code = ServiceDiscoveryHandlerResultCode;
using EventCodes = SystemServiceEventCodesEnum;

// Authenticator ids this code compares against. kYelt and kEdge also tell the callback which of
// the two sets of credentials is missing or was refused.
constexpr unsigned kYelt = 1000;
constexpr unsigned kEdge = 1001;
constexpr unsigned kPresence = 1200;
constexpr unsigned kNubra = 1201;
constexpr unsigned kTelephony = 2100;

// Lowercases both sides, so "DUAL_STACK" matches "Dual_Stack". An empty value matches none of the
// words used here, which is why callers test for empty separately.
bool equalsIgnoreCase(const std::wstring& value, const char* word) {
    return ZarvikCoreUtils::toLowercase(ZarvikCoreUtils::toString(value)) ==
           ZarvikCoreUtils::toLowercase(std::string(word));
}

// Maps a failed result to the event code reported to the client. Missing credentials, refused
// authentication and a malformed email address do not come through here:
// evaluateServiceDiscoveryResult answers those with callbacks of their own.
std::uint32_t eventCodeFor(Code::Code code) {
    switch (code) {
        case Code::FAILED_NO_NETWORK_CONNECTIVITY:
            return EventCodes::ServiceDiscoveryNoNetworkConnectivity;
        case Code::FAILED_NO_SRV_RECORDS_FOUND:
            return EventCodes::ServiceDiscoveryNoSRVRecordsFound;
        case Code::FAILED_EDGE_CONNECTION:
            return EventCodes::ServiceDiscoveryCannotConnectToEdge;
        case Code::FAILED_KELVO90_CONNECTION:
            return EventCodes::ServiceDiscoveryCannotConnectToCorvixServer;
        case Code::FAILED_KELVO90_NO_CONFIGURATION:
            return EventCodes::ServiceDiscoveryNoCorvixConfiguration;
        case Code::FAILED_KELVO90_USER_LOOKUP_DEFAULT_EMAIL:
            return EventCodes::ServiceDiscoveryNoUserLookup;
        case Code::FAILED_UNTRUSTED_CERT:
            return EventCodes::ServiceDiscoveryUntrustedCertificate;
        default:
            // FAILED_DISCOVERY, FAILED_KELVO90_USER_LOOKUP, FAILED_UNKNOWN and above.
            return EventCodes::ServiceDiscoveryFailure;
    }
}

std::string eventName(std::uint32_t code) {
    return EventCodes::toString(static_cast<EventCodes::SystemServiceEventCodes>(code));
}

// The system service of `factory` as its implementation class, or empty.
std::shared_ptr<SystemServiceImpl> systemServiceOf(const std::shared_ptr<UnifiedFactory>& factory) {
    return factory ? std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService<SystemService>()) : nullptr;
}

constexpr std::uint32_t kConfigFeatureSetId = 1300;

// Whether the feature set is registered, without the module load a miss starts.
bool isRegistered(const std::shared_ptr<UnifiedFactory>& factory, std::uint32_t featureSetId) {
    for (const std::uint32_t id : factory->getFeatureSetIds()) {
        if (id == featureSetId) return true;
    }
    return false;
}

// Unlike isRegistered, this asks for the feature set itself, so it belongs in code that runs after
// start-up. Callers must handle an empty result.
std::shared_ptr<ConfigFeatureSet> configFeatureSet(const std::shared_ptr<UnifiedFactory>& factory) {
    return factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
}

// Runs `work`, logging anything it throws (no exception leaves a task).
template <typename Fn>
void guarded(const char* what, Fn&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, what << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, what << " failed with an unknown exception");
    }
}

// The files a discovery writes (its cache, the single sign-on store) go to
// disk in one batch just after it, not one by one, each with its fsyncs, on
// the way to the callback: a step of the persist layer's write-behind for as
// long as the discovery runs (inside a sign-in's own step it nests).
class DiscoveryWriteStep {
public:
    // Begin and end are tied to the object's lifetime so that they balance on every way out of a
    // discovery, exceptions included.
    DiscoveryWriteStep() { draxel::CoalescedFileWriter::process().beginStep(); }
    ~DiscoveryWriteStep() { draxel::CoalescedFileWriter::process().endStep(); }
    DiscoveryWriteStep(const DiscoveryWriteStep&) = delete;
    DiscoveryWriteStep& operator=(const DiscoveryWriteStep&) = delete;
};

}  // namespace

const std::string DiscoveryHandlerImpl::_className = "DiscoveryHandlerImpl";

// The factory must not be null, as its dispatcher is asked for in the initializer list. The
// parameter is copied rather than moved because several members are built from it. The wiring in
// the body runs before any shared_ptr owns the object, so it must not call shared_from_this().
DiscoveryHandlerImpl::DiscoveryHandlerImpl(std::shared_ptr<UnifiedFactory> factory,
                                           std::shared_ptr<DiscoverySession> session,
                                           std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store)
    : UnifiedBusinessObjectImpl(factory, _className),
      discoverySession_(std::move(session)),
      authenticationServices_(std::make_shared<std::vector<std::shared_ptr<AuthenticationService>>>()),
      alternativeAuthenticators_(std::make_shared<std::vector<std::uint32_t>>()),
      accessGuard_(std::make_shared<AccessGuard>(factory->getServicesDispatcher())),
      configurationProvider_(std::make_shared<FactoryConfigurationServiceProvider>(factory)),
      ssoStore_(std::move(store)),
      onPremSSOAwareDirector_(std::make_shared<OnPremSSOAwareDirector>()) {
    useDefaultServiceDiscoveryHandler();
}

DiscoveryHandlerImpl::~DiscoveryHandlerImpl() {
    DLOG_DEBUG(kLog, "DiscoveryHandlerImpl destructor called");
    // No shared_from_this() is possible during destruction. The cleanup therefore posts copies of
    // the weak connections instead of a reference to this object, and guarded keeps exceptions
    // inside the destructor.
    guarded("DiscoveryHandlerImpl::cleanupConfigListeners", [this] { cleanupConfigListeners(); });
    // The two listeners the logout leaves in place go too: nothing may call
    // into a handler that has ended.
    std::array<std::weak_ptr<PropertyNotifierConnection>, 2> rest;
    {
        draxel::ScopedLock lock(listenersMutex_);
        // Copied under the lock and dropped after it is released, so no disconnect runs while
        // listenersMutex_ is held.
        rest = {systemProxyUsageConnection_, edgeCredentialsVerifiedConnection_};
    }
    auto dispatcher = getFactory() ? getFactory()->getServicesDispatcher() : nullptr;
    if (!dispatcher || dispatcher->checkForUpdateAccess()) {
        for (auto& slot : rest) drop(slot);
        return;
    }
    // Notifier connections belong to the dispatcher thread.
    guarded("DiscoveryHandlerImpl::~DiscoveryHandlerImpl", [&] {
        // The task owns its copies of the two weak connections and must not touch the handler,
        // which no longer exists when it runs.
        dispatcher->enqueue(
            [rest]() mutable {
                for (auto& slot : rest) drop(slot);
            },
            "DiscoveryHandlerImpl::dropListeners");
    });
}

// --- wiring ------------------------------------------------------------------------

void DiscoveryHandlerImpl::useDefaultServiceDiscoveryHandler() {
    // Builds the whole object graph of a discovery and installs the resulting handler. The order
    // matters: the reactor and the policy configurator come first, then the session listeners that
    // use them, then the locator and the flows that take those listeners.
    const auto& factory = getFactory();
    auto configuration = std::make_shared<DiscoveryConfigurationInterfaceImpl>(factory);
    // The system service (and with it this handler) is built while the
    // modules are injected, before the configuration feature set and the
    // outside services exist: asking for a missing one there would start a
    // second, nested module load. So what they decide is asked when a
    // discovery runs: the SDK mode at every cache access, the telemetry
    // service at the start of each discovery. Until the configuration is
    // registered no services are excluded here.
    const bool configurationUp = isRegistered(factory, kConfigFeatureSetId);
    auto excluded = std::make_shared<ServiceDiscoveryExcludedServicesManager>(
        configurationUp ? configuration->getExcludedServicesList() : std::string());
    auto manualConfig = std::make_shared<ManualDiscoveryConfigImpl>(factory);
    // The callback holds the factory weakly and answers false when the factory has gone or the
    // configuration feature set is not registered. The cache therefore falls back to the ordinary
    // mode instead of starting a module load.
    auto cacheManager =
        std::make_shared<ModeFollowingDiscoveryCacheManager>([weak = std::weak_ptr<UnifiedFactory>(factory)] {
            const auto owner = weak.lock();
            return owner && isRegistered(owner, kConfigFeatureSetId) &&
                   QueltoSDKConfiguration().getQueltoSDKModeEnabled();
        });
    // Must precede the next call, which passes edgePolicyConfigurator_ to the SSO detector. The
    // edge locator below needs what both calls create.
    resetEdgeSsoExclusivityReactor();
    buildAndRegisterDiscoverySessionListeners();
    auto edgeLocator = std::make_shared<EdgeServiceLocatorImpl>(edgePolicyConfigurator_, edgeSsoExclusivityReactor_,
                                                                edgeSSODetector_, configuration);

    // The store manager and the retriever are shared by the manual, the connectivity-based and the
    // hybrid flow, so all three work on the same instances. The session objects they are given are
    // the ones the discovery session was told about above.
    auto storeManager = std::make_shared<Kelvo90ConfigStoreManager>(factory);
    providerWrapper_ = std::make_shared<Kelvo90ConfigProviderWrapperImpl>(sessionSSORequestPolicy_, factory);
    auto retriever = std::make_shared<Kelvo90ConfigRetriever>(providerWrapper_, configuration, locatorYeltHostSession_);
    auto manualFlow =
        std::make_shared<ManualKelvo90ConfigRetrievalFlow>(retriever, storeManager, locatorYeltHostSession_, factory);
    auto flowFactory = std::make_shared<ConnectivityBasedKelvo90ConfigFlowFactory>(retriever, storeManager, ssoStore_,
                                                                                   sessionSSORequestPolicy_, factory);

    auto hybridConfig = std::make_shared<NubraHybridFlowConfigImpl>(factory);
    auto hybridFlow =
        std::make_shared<NubraHybridFlow>(retriever, storeManager, hybridFlowSession_, hybridConfig, factory);
    // Only built here. Its listeners are registered later, by a full discovery or a configuration
    // refetch.
    hybridFlowRegistration_ = NubraHybridFlowNotificationRegistration::build(factory, hybridFlow);

    auto queryDirector = draxel::kelvo90::SSOEnabledQueryDirector::build(voicemailSSORequestPolicy_);
    voicemailDiscoveryHandler_ =
        std::make_shared<VoicemailSSOEnabledDiscoveryHandler>(factory, voicemailSSORequestPolicy_, queryDirector);

    auto casDirector =
        NubraCasLookupDirectorImpl::build(std::make_shared<CasLookupQueryImpl>(), cacheManager,
                                          std::make_shared<NubraCasLookupUrlConfigImpl>(factory), ssoStore_, factory);
    // The lookup director and, below, the handler itself observe the session too, next to the
    // listeners registered in buildAndRegisterDiscoverySessionListeners.
    discoverySession_->registerObserver(casDirector);
    auto hybridDirector =
        std::make_shared<NubraHybridOnPremSsoDirector>(onPremSSOAwareDirector_, ssoStore_, configurationProvider_);

    auto handler = ServiceDiscoveryHandler::CreateServiceDiscoveryHandler(
        configuration, excluded, flowFactory, manualFlow, edgeLocator, casDirector, cacheManager, manualConfig,
        hybridDirector, nullptr, factory);
    // Goes through the setter because readers fetch the handler under handlerMutex_ from other
    // threads.
    setServiceDiscoveryHandler(handler);
    discoverySession_->registerObserver(handler);

    // The store and both request policies are added to the same director that the reactor, the
    // detector and the hybrid director were given, so they all share one view of on-premises
    // single sign-on.
    onPremSSOAwareDirector_->addOnPremSSOAwareComponent(ssoStore_);
    onPremSSOAwareDirector_->addOnPremSSOAwareComponent(sessionSSORequestPolicy_);
    onPremSSOAwareDirector_->addOnPremSSOAwareComponent(voicemailSSORequestPolicy_);
}

// Replaces the configurator and the reactor as a pair, since the reactor keeps the configurator it
// was built with. The detector and the locator take these objects at construction, so calling this
// later would leave them with the former pair.
void DiscoveryHandlerImpl::resetEdgeSsoExclusivityReactor() {
    edgePolicyConfigurator_ = std::make_shared<EdgePolicyConfigurator>(configurationProvider_);
    edgeSsoExclusivityReactor_ = std::make_shared<EdgeSsoExclusivityReactor>(
        configurationProvider_, onPremSSOAwareDirector_, edgePolicyConfigurator_);
}

// Creates the objects that follow the discovery session and registers them with it. They are kept
// as members because the wiring hands them to several flows and because DiscoverImpl resets the
// hybrid session directly.
void DiscoveryHandlerImpl::buildAndRegisterDiscoverySessionListeners() {
    const auto& factory = getFactory();
    auto discoverer = draxel::kelvo90::SSOServerDiscoverer::CreateSSOServerDiscoverer();
    edgeSSODetector_ = std::make_shared<EdgeSSODetector>(ssoStore_, discoverer, configurationProvider_,
                                                         onPremSSOAwareDirector_, edgePolicyConfigurator_);
    sessionSSORequestPolicy_ = std::make_shared<DiscoverySessionSSORequestPolicy>(ssoStore_, factory);
    voicemailSSORequestPolicy_ = std::make_shared<VoicemailSSORequestPolicy>(factory, ssoStore_);
    locatorYeltHostSession_ = std::make_shared<LocatorYeltHostSession>();
    hybridFlowSession_ = std::make_shared<NubraHybridFlowSession>();
    discoverySession_->registerObserver(sessionSSORequestPolicy_);
    discoverySession_->registerObserver(voicemailSSORequestPolicy_);
    discoverySession_->registerObserver(locatorYeltHostSession_);
    discoverySession_->registerObserver(hybridFlowSession_);
    discoverySession_->registerObserver(edgeSSODetector_);
}

// Asked when a sign-in discovery starts, not while wiring, because the feature switch comes from
// the configuration, which may not be registered during construction.
void DiscoveryHandlerImpl::registerSsoExclusivityReactorObservers() {
    if (edgeSsoExclusivityReactor_->isFeatureEnabled()) {
        ssoStore_->addObserver(edgeSsoExclusivityReactor_);
    }
}

// --- business object ---------------------------------------------------------------

void DiscoveryHandlerImpl::addObserver(std::weak_ptr<DiscoveryHandlerObserver> observer) {
    // The base class stores observers under their common base type;
    // fireOnAuthenticationServicesChanged filters the discovery observers out again. An observer
    // that has already expired turns into an empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void DiscoveryHandlerImpl::removeObserver(std::weak_ptr<DiscoveryHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<DiscoveryHandlerNotifiers> DiscoveryHandlerImpl::getDiscoveryHandlerNotifiers() {
    // The notifiers are set up on demand, so this call has to come before they are read. The
    // result is empty if the object returned is of another type.
    initNotifiers();
    return std::dynamic_pointer_cast<DiscoveryHandlerNotifiers>(notifiers());
}

// Returns the first entry with this id, so with duplicates the one earlier in the list wins. Null
// entries are skipped, and an unknown id gives a null pointer.
std::shared_ptr<AuthenticationService> DiscoveryHandlerImpl::GetAuthenticationServiceById(unsigned authenticatorId) {
    for (const auto& service : *authenticationServices_) {
        if (service && service->getAuthenticatorId() == authenticatorId) {
            return service;
        }
    }
    return nullptr;
}

void DiscoveryHandlerImpl::setAuthenticationServices(ServiceList services) {
    // Checked first because the list has no lock of its own: writers are expected to hold update
    // access.
    EnsureUpdateAccess(true);
    // The list is shared with every reader: it is refilled, never replaced.
    authenticationServices_->clear();
    if (services) {
        authenticationServices_->insert(authenticationServices_->end(), services->begin(), services->end());
    }
}

// Hands out a shared copy, so a caller can go on using its handler after
// setServiceDiscoveryHandler has installed another one. May be empty.
std::shared_ptr<ServiceDiscoveryHandler> DiscoveryHandlerImpl::getServiceDiscoveryHandler() const {
    draxel::FastScopedLock lock(handlerMutex_);
    return serviceDiscoveryHandler_;
}

void DiscoveryHandlerImpl::setServiceDiscoveryHandler(std::shared_ptr<ServiceDiscoveryHandler> handler) {
    std::shared_ptr<ServiceDiscoveryHandler> previous;
    {
        draxel::FastScopedLock lock(handlerMutex_);
        // Moved out so that the last reference to the former handler is not released under
        // handlerMutex_; its destructor may do any amount of work.
        previous = std::move(serviceDiscoveryHandler_);
        serviceDiscoveryHandler_ = std::move(handler);
    }
    // `previous` is released here, outside the lock.
}

// Tells whether the caller is on the services dispatcher thread. Methods here use it to decide
// between working directly and posting themselves; without a dispatcher the answer is false.
bool DiscoveryHandlerImpl::isOnDispatcher() const {
    auto dispatcher = getFactory()->getServicesDispatcher();
    return dispatcher && dispatcher->checkForUpdateAccess();
}

// --- discovery ---------------------------------------------------------------------

namespace {

// The outcome of a discovery is posted to its callback: without one nothing
// is started (as LifeCycle::Start refuses), so the refusal is seen at the call.
bool refusedWithoutCallback(const std::shared_ptr<DiscoveryCallback>& callback, const char* operation) {
    if (callback) {
        return false;
    }
    DLOG_ERROR(kLog, "A discovery needs a callback: " << operation << " starts nothing");
    return true;
}

}  // namespace

// Returns before the discovery has run. The outcome reaches the callback later, on the services
// dispatcher.
void DiscoveryHandlerImpl::Discover(std::shared_ptr<DiscoveryCallback> callback) {
    if (refusedWithoutCallback(callback, "Discover")) {
        return;
    }
    RunDiscoveryOnBackgroundThread(std::move(callback), false);
}

// Takes the same route as Discover but leaves out work a quick sign-in does not wait for: the
// hybrid flow listeners, the voicemail check and the TFTP download and listener. The handler's
// FastDiscover is used only when no manual authenticator is selected.
void DiscoveryHandlerImpl::FastDiscover(std::shared_ptr<DiscoveryCallback> callback) {
    if (refusedWithoutCallback(callback, "FastDiscover")) {
        return;
    }
    RunDiscoveryOnBackgroundThread(std::move(callback), true);
}

// Does the preparation on the caller's thread and only the discovery itself in the thread pool.
// The three setup calls return early once their flags are set, so repeated discoveries do not
// install the policies again until a reset or a configuration change clears the flags.
void DiscoveryHandlerImpl::RunDiscoveryOnBackgroundThread(std::shared_ptr<DiscoveryCallback> callback, bool fast) {
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow(kDiscoverFlow);
    {
        ZarvikCoreUtils::ScopedTimer timer(kDiscoverFlow);
        // Registered before the policies are read from the configuration, so a change made between
        // the two steps is not missed.
        registerListeners(fast);
        setupInvalidCertificateBehavior(false);
        setupIpFamilyPreferenceBehaviour();
        setupSystemProxyUsageBehaviour();
        registerSsoExclusivityReactorObservers();
    }
    // The strong reference keeps the handler alive until the pool thread has finished, even if its
    // owner lets go of it meanwhile.
    auto self = shared_from_this();
    ZarvikCoreUtils::ThreadUtils::runInThreadPool([self, callback, fast] { self->DiscoverImpl(callback, fast); },
                                                  "DiscoveryHandlerImpl::RunDiscoveryOnBackgroundThread");
}

// Runs one discovery from start to answer on a pool thread. The mutex is held through the
// evaluation as well, so a second discovery or a reset waits until this one has posted its answer.
// The write step is declared after the lock and so ends before the lock is released.
void DiscoveryHandlerImpl::DiscoverImpl(const std::shared_ptr<DiscoveryCallback>& callback, bool fast,
                                        bool resetSessionFirst) {
    ZarvikCoreUtils::ScopedTimer timer("DiscoveryHandler::DiscoverImpl");
    DLOG_INFO(kLog, kMarker << "Discovery has started. Fast Login: " << (fast ? 1 : 0));
    draxel::ScopedLock lock(discoveryMutex_);
    const DiscoveryWriteStep writeStep;
    // Starts as a failure, so a missing handler or an exception leads to a failed answer without
    // further handling.
    ServiceDiscoveryHandlerResult result(Code::FAILED_UNKNOWN, {});
    try {
        if (resetSessionFirst) {
            // The session belongs to the discovery that holds the lock.
            discoverySession_->resetSession();
            // Told directly, in addition to the session reset, so that the hybrid flow starts the
            // refetch from a clean state too.
            hybridFlowSession_->onSessionReset();
        }
        auto handler = getServiceDiscoveryHandler();
        if (handler) {
            // Credentials are initialised and the stored single sign-on data is read before any
            // discovery call, because the flows and request policies work with both.
            handler->initCredentials();
        }
        ssoStore_->readFromCache();
        // Read through the dispatcher thread while discoveryMutex_ is held. A non-zero id replaces
        // the search with a discovery for that authenticator, and the fast choice is then passed
        // along as an argument.
        const unsigned manualId = getManualAuthenticatorId();
        if (!handler) {
            DLOG_ERROR(kLog, "No service discovery handler: the discovery fails.");
        } else if (manualId != 0) {
            result = handler->ManualDiscovery(manualId, fast);
        } else {
            result = fast ? handler->FastDiscover() : handler->Discover();
        }
    } catch (const std::exception& e) {
        // The callback is still owed its one answer.
        DLOG_ERROR(kLog, "Discovery failed: " << e.what());
        result = ServiceDiscoveryHandlerResult(Code::FAILED_UNKNOWN, {});
    } catch (...) {
        DLOG_ERROR(kLog, "Discovery failed with an unknown exception");
        result = ServiceDiscoveryHandlerResult(Code::FAILED_UNKNOWN, {});
    }
    try {
        // Guarded separately, because an exception here would otherwise end the task without any
        // answer. The fallback posts OnDiscoveryFailed directly and skips the manual and fallback
        // authenticators.
        evaluateServiceDiscoveryResult(result, callback, fast);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Evaluating the discovery result failed: " << e.what());
        post([callback,
              events = makeEvents(EventCodes::ServiceDiscoveryFailure)] { callback->OnDiscoveryFailed(events); },
             "DiscoveryHandlerImpl::callOnFailedDiscoveryResultOnDispatcherThread");
    }
}

// Repeats the discovery after sign-in so that the configuration is fetched again. It leaves the
// network policies and the sign-in listeners as they are, and it differs from Discover in
// resetting the session first and in how it reacts to IP_Mode changes.
void DiscoveryHandlerImpl::DiscoverForConfigRefetch(std::shared_ptr<DiscoveryCallback> callback) {
    if (refusedWithoutCallback(callback, "DiscoverForConfigRefetch")) {
        return;
    }
    if (isOnDispatcher()) {
        DLOG_INFO(kLog,
                  "Enqueue DiscoverForConfigRefetch on BackgroundDispatcher. We are on the ServiceDispatcher Thread.");
        std::shared_ptr<DiscoveryHandler> self = shared_from_this();
        // Calls this method again from the background dispatcher, where isOnDispatcher() is false,
        // so the second pass goes on to the real work.
        getFactory()->getBackgroundDispatcher()->enqueue(
            [self, callback] {
                guarded("DiscoverForConfigRefetch", [&] { self->DiscoverForConfigRefetch(callback); });
            },
            "DiscoveryHandlerImpl::DiscoverForConfigRefetch");
        return;
    }
    DLOG_DEBUG(kLog, "DiscoverForConfigRefetch called");
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow(kDiscoverFlow);
    {
        ZarvikCoreUtils::ScopedTimer timer(kDiscoverFlow);
        hybridFlowRegistration_->registerListeners();
        registerForConfigChangeForRemoteAccess();
        // In refetch mode a real change of IP_Mode is meant to sign the user out, whereas during
        // sign-in it only replaces the IP family policy.
        registerForConfigChangeForIpMode(true);
        // Scheduled after the listeners are registered, so that they are in place by the time the
        // timer fires.
        hybridFlowRegistration_->scheduleFallbackTimer();
    }
    auto self = shared_from_this();
    // The last argument asks DiscoverImpl to reset the session. That is left to DiscoverImpl
    // because only there is discoveryMutex_ held; resetting here could pull the session away from
    // a discovery still running.
    ZarvikCoreUtils::ThreadUtils::runInThreadPool([self, callback] { self->DiscoverImpl(callback, false, true); },
                                                  "DiscoveryHandlerImpl::DiscoverForConfigRefetch");
}

void DiscoveryHandlerImpl::resetDiscoveryData() {
    if (isOnDispatcher()) {
        // The reset resets the edge layer, which may ask the gateway over the
        // network, and waits for a running discovery (which itself waits on
        // this thread): it never runs here, but on the background task
        // dispatcher.
        DLOG_INFO(kLog,
                  "Enqueue resetDiscoveryDataImpl on BackgroundDispatcher. We are on the ServiceDispatcher Thread.");
        // Progress marker: 1 while the reset is queued, 2 once it has started and may be waiting
        // for the mutex, 3 while it clears, and 0 when it is done.
        resetDiscoveryDataStatus_ = 1;
        auto self = shared_from_this();
        getFactory()->getBackgroundDispatcher()->enqueue(
            [self] { guarded("resetDiscoveryDataImpl", [&] { self->resetDiscoveryDataImpl(); }); },
            "DiscoveryHandlerImpl::resetDiscoveryDataImpl");
        return;
    }
    DLOG_INFO(kLog, "Not on ServiceDispatcher Thread.  Call resetDiscoveryDataImpl directly.");
    resetDiscoveryDataImpl();
}

void DiscoveryHandlerImpl::resetDiscoveryDataImpl() {
    DLOG_INFO(kLog, "About to remove caches related to discovery.");
    resetDiscoveryDataStatus_ = 2;
    // Waits for a running discovery to end. Clearing under the lock keeps that discovery from
    // writing caches that have just been removed.
    draxel::ScopedLock lock(discoveryMutex_);
    resetDiscoveryDataStatus_ = 3;
    clearDiscoveryData();
    resetDiscoveryDataStatus_ = 0;
}

// Returns every store and policy flag used by a discovery to its starting state. Expects
// discoveryMutex_ to be held, as resetDiscoveryDataImpl does. Failures of single steps are logged
// and the remaining steps still run, so one stubborn cache does not keep the others.
void DiscoveryHandlerImpl::clearDiscoveryData() {
    // Cancel first, remove the store after: a fetch still running would
    // otherwise add the previous user's store once it was removed.
    providerWrapper_->cancelAllKelvoRequests();
    if (auto featureSet = configFeatureSet(getFactory())) {
        (void)featureSet->removeConfigStore("Kelvo90ConfigStore");
    }
    edgeSsoExclusivityReactor_->resetEdgeSsoExclusivity();
    discoverySession_->resetSession();
    // With the flags cleared, the next sign-in discovery reads the configuration again and
    // installs the policies afresh. Until then the policies already installed stay in force.
    invalidCertificateBehaviorSetUp_ = false;
    ipFamilyPreferenceSetUp_ = false;
    systemProxyUsageSetUp_ = false;
    Kelvo90HomeYeltCache().clear();
    if (!draxel::ServiceLocationCache().clearCache()) {
        DLOG_WARNING(kLog, "The service location cache could not be removed.");
    }
    // Read through this handler's own factory.
    std::wstring sdkValue;
    auto configuration = configFeatureSet(getFactory());
    // A missing feature set or key counts as not being in SDK mode. The mode is passed to the
    // certificate management object and so has to be known before that object is created.
    const bool sdkMode = configuration && configuration->getConfig(L"Quelto_SDK_Mode", sdkValue, false) &&
                         ConfigurationParsingUtility::isKeyValuePositive(ZarvikCoreUtils::toString(sdkValue));
    auto certificates =
        draxel::storage::CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(sdkMode);
    const auto certificateResult = certificates->reset();
    if (certificateResult != draxel::storage::CertificatePrivateKeyManagementResult::SUCCESS) {
        DLOG_WARNING(kLog, "Error removing the Morvane Quelto certificate store: " << certificateResult);
    }
    // Reset only if something has initialised the controller; a sign-out without any earlier edge
    // use skips it.
    if (draxel::netutils::GlobalEdgeStateController::isInitialized()) {
        draxel::netutils::GlobalEdgeStateController::reset();
    }
    draxel::ip::Nat64Prefix::buildNat64Prefix()->clearCache();
    ssoStore_->clear();
}

// Returns the id of the manually selected authenticator, or 0 when there is none. The settings are
// read on the dispatcher thread, and the caller blocks until that is done.
unsigned DiscoveryHandlerImpl::getManualAuthenticatorId() {
    unsigned id = 0;
    // Capturing the local by reference works only because runOrWait returns after the task has
    // run. An ordinary enqueue would leave the reference dangling.
    getFactory()->getServicesDispatcher()->runOrWait(
        [self = shared_from_this(), &id] { self->getManualAuthenticatorIdFromDispatcherThread(id); },
        "DiscoveryHandlerImpl::getManualAuthenticatorIdFromDispatcherThread");
    return id;
}

// Sets the output to 0 first, so a missing system service, missing settings or no selection all
// come out as "no manual authenticator".
void DiscoveryHandlerImpl::getManualAuthenticatorIdFromDispatcherThread(unsigned& authenticatorId) {
    authenticatorId = 0;
    auto service = systemServiceOf(getFactory());
    auto settings = service ? service->getManualConnectionSettings() : nullptr;
    auto selected = settings ? settings->getSelectedAuthenticator() : nullptr;
    if (selected) {
        authenticatorId = selected->getAuthenticatorId();
    }
}

// The first entry of the list has priority. An empty list or a null first entry gives 0, which the
// success path treats as a failed discovery. Reads the list without a lock and therefore belongs
// on the dispatcher thread.
unsigned DiscoveryHandlerImpl::priorityAuthServiceId() const {
    if (authenticationServices_->empty() || !authenticationServices_->front()) {
        DLOG_WARNING(kLog, "No available Authentication Services are found- set priorityAuthId to be 0.");
        return 0;
    }
    return authenticationServices_->front()->getAuthenticatorId();
}

// For callers on other threads: runs priorityAuthServiceId on the dispatcher and waits for its
// value.
unsigned DiscoveryHandlerImpl::getPriorityAuthServiceIdFromDispactherThread() {
    return getFactory()->getServicesDispatcher()->runOrWait(
        [self = shared_from_this()] { return self->priorityAuthServiceId(); },
        "DiscoveryHandlerImpl::getPriorityAuthServiceId");
}

// Returns 0 for no fallback: no feature set, no configured value, or a name that maps to no id.
// Only the last case is logged, since the others are ordinary set-ups.
unsigned DiscoveryHandlerImpl::getFallbackAuthenticatorId() {
    auto featureSet = configFeatureSet(getFactory());
    std::wstring value;
    if (!featureSet || !featureSet->getConfig(L"fallbackauthenticator", value, true)) {
        return 0;
    }
    const std::string name = ZarvikCoreUtils::toString(value);
    const unsigned id = getFactory()->getAuthenticatorId(name);
    if (id == 0) {
        DLOG_WARNING(kLog, "Mapping from authenticator name "
                               << name << " to authenticator id failed. Returning 0 as authenticator id.");
    }
    return id;
}

// --- evaluation --------------------------------------------------------------------

ServiceEventVectorPtr DiscoveryHandlerImpl::makeEvents(std::uint32_t code) const {
    // Builds a list with exactly one event. Every event is given kYelt as its authenticator,
    // whichever server the failure came from; callbacks that need the real one receive it as a
    // separate argument.
    auto events = std::make_shared<ServiceEventVector>();
    events->push_back(std::make_shared<ServiceEventImpl>(
        getFactory(), code, kYelt, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true));
    return events;
}

// Queues a callback call on the services dispatcher and closes the timing flow after it. The name
// must contain "::", because the timer label is built from what follows it:
// "DiscoveryHandlerImpl::callX" and "DiscoveryCallback::callX" both become
// "DiscoveryHandler::callX". Post once per discovery, as each task ends the flow.
void DiscoveryHandlerImpl::post(std::function<void()> task, const std::string& name) {
    getFactory()->getServicesDispatcher()->enqueue(
        [task = std::move(task), name] {
            // The flow of this discovery ends with its one callback call.
            ZarvikCoreUtils::ScopedTimer timer("DiscoveryHandler::" + name.substr(name.find("::") + 2));
            task();
            ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow(kDiscoverFlow);
        },
        name);
}

// The id is captured by value, so the client receives the authenticator chosen during evaluation
// even if the settings change before the task runs.
void DiscoveryHandlerImpl::postFinished(const std::shared_ptr<DiscoveryCallback>& callback, unsigned id,
                                        const std::string& name) {
    post([callback, id] { callback->OnDiscoveryFinished(id); }, name);
}

// Turns a result code into one posted callback call. Missing credentials, refused authentication
// and a malformed address go to the client directly, because the user can correct them. Success
// and other failures take the manual, telephony or fallback authenticator into account first.
void DiscoveryHandlerImpl::evaluateServiceDiscoveryResult(const ServiceDiscoveryHandlerResult& result,
                                                          std::shared_ptr<DiscoveryCallback> callback, bool fast) {
    ZarvikCoreUtils::ScopedTimer timer("DiscoveryHandler::evaluateServiceDiscoveryResult");
    auto events = std::make_shared<ServiceEventVector>();
    DLOG_INFO(kLog, "ServiceDiscoveryHandlerResult return code " << result.code);
    // Each unsuccessful result leaves a diagnostic record, even when a manual or fallback
    // authenticator later lets the client continue.
    if (result.code != Code::SUCCESS) {
        std::ostringstream value;
        value << "Failure: " << result.code;
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_ERROR,
                                                         DraxelDiagnostics::SECTION_DISCOVERY, "Discovery Outcome",
                                                         value.str(), 0, "");
    }
    switch (result.code) {
        case Code::SUCCESS:
            // Waits until the list has been refilled, because the next call takes the priority id
            // from its first entry.
            updateAuthenticationServicesOnDispatcherThread(result);
            handleSuccessfulDiscoveryResult(callback, fast);
            return;
        case Code::FAILED_EDGE_CREDENTIALS_NOT_SET:
        case Code::FAILED_KELVO90_CREDENTIALS_NOT_SET: {
            // Only the edge result names kEdge; for the other code the credentials asked for are
            // those of kYelt.
            const unsigned id = result.code == Code::FAILED_EDGE_CREDENTIALS_NOT_SET ? kEdge : kYelt;
            post(
                [callback, id] {
                    DLOG_WARNING(kLog, kMarker << "Discovery - onCredentialsRequired.");
                    callback->OnCredentialsRequired(id);
                },
                "DiscoveryHandlerImpl::callOnCredentialsRequiredOnDispatcherThread");
            return;
        }
        case Code::FAILED_EDGE_AUTHENTICATION:
        case Code::FAILED_KELVO90_AUTHENTICATION: {
            const unsigned id = result.code == Code::FAILED_EDGE_AUTHENTICATION ? kEdge : kYelt;
            // The event list is shared with the task, so it outlives this function.
            events = makeEvents(EventCodes::ServiceDiscoveryAuthenticationFailure);
            post(
                [callback, events, id] {
                    DLOG_WARNING(kLog, kMarker << "Discovery failed: authentication failed.");
                    callback->OnAuthenticationFailed(events, id);
                },
                "DiscoveryHandlerImpl::callOnAuthenticationFailedDiscoveryResultOnDispatcherThread");
            return;
        }
        case Code::FAILED_MALFORMED_EMAIL_ADDRESS:
            post(
                [callback] {
                    DLOG_WARNING(kLog, kMarker << "Discovery - onEmailAddressRequired.");
                    callback->OnEmailAddressRequired();
                },
                "DiscoveryCallback::callOnEmailAddressRequiredOnDispatcherThread");
            return;
        default:
            // Also reached by codes without an event of their own; eventCodeFor gives those the
            // general failure code.
            handleFailedDiscoveryResult(callback, makeEvents(eventCodeFor(result.code)), fast);
            return;
    }
}

// Picks the authenticator id to report. A manual id other than kYelt wins, telephony-only
// discovery comes next but only without a manual id, and otherwise the first discovered service is
// used. For example, with 1201 discovered and 1200 selected by hand, the client receives 1200.
void DiscoveryHandlerImpl::handleSuccessfulDiscoveryResult(const std::shared_ptr<DiscoveryCallback>& callback,
                                                           bool fast) {
    const unsigned priorityId = getPriorityAuthServiceIdFromDispactherThread();
    // Happens when no service was found or when the first one could not be mapped to an id. The
    // discovery is then reported through the failure path, where a manual or fallback
    // authenticator can still be used.
    if (priorityId == 0) {
        DLOG_WARNING(kLog, "Failed to map authenticator Id. Discovery failed.");
        handleFailedDiscoveryResult(callback, makeEvents(EventCodes::ServiceDiscoveryFailure), fast);
        return;
    }
    // With true, the previous manual settings are reset; the failure path passes false and
    // migrates them instead. It runs before the manual id is read further down.
    migrateManualConfigurationSettings(true);
    // Follow-up work for a full discovery. None of it delays the answer: the voicemail check goes
    // to the thread pool, and the registrations post themselves to the dispatcher.
    if (!fast) {
        registerForEdgeCredentialsVerifiedChangeIfNubra(priorityId);
        DiscoverIsVoicemailSSOEnabled();
        registerForConfigChangeForTFTPServer();
    }
    auto handler = getServiceDiscoveryHandler();
    // Decided once and used twice, for the product mode here and for the reported id below.
    const bool telephonyOnly = handler && handler->isTelephonyOnlyDiscoveryEnabled();
    if (telephonyOnly) {
        DLOG_INFO(kLog, "set ProductMode as phone_mode");
        if (auto featureSet = configFeatureSet(getFactory())) {
            if (!featureSet->setConfig(L"ProductMode", L"Phone_Mode")) {
                DLOG_WARNING(kLog, "ProductMode could not be set.");
            }
        }
    }
    // kYelt as the manual choice does not override the result: the code falls through to the first
    // discovered service. The telephony branch is skipped in that case as well, because it is
    // tested only when the manual id is 0.
    const unsigned manualId = getManualAuthenticatorId();
    if (manualId == kYelt) {
        DLOG_INFO(kLog, "the manual authenticator is KELVO90, returning the discovered Authenticator Id");
    } else if (manualId != 0) {
        DLOG_INFO(kLog,
                  "\n\n** Discovery was successful. Manual Authenticator Id was found. Returning Manual "
                  "Authenticator: "
                      << getFactory()->getAuthenticatorDisplayName(manualId) << " - Id: " << manualId
                      << ". Firing result to client through callback. **\n");
        postFinished(callback, manualId,
                     "DiscoveryCallback::callOnDiscoveryFinishedWithManuallySetAuthIdOnDispatcherThread");
        return;
    } else if (telephonyOnly) {
        DLOG_INFO(kLog,
                  "\n\n** Discovery was successful. Telephony only discovery enabled. Returning Telephony as "
                  "Authenticator: "
                      << getFactory()->getAuthenticatorDisplayName(kTelephony) << " - Id: " << kTelephony
                      << ". Firing result to client through callback. **\n");
        postFinished(callback, kTelephony,
                     "DiscoveryCallback::callOnDiscoveryFinishedWithManuallySetAuthIdOnDispatcherThread");
        return;
    }
    auto self = shared_from_this();
    // The priority id is read again inside the posted task, so the client gets the first service
    // as it stands when the callback runs.
    post([self, callback] { self->callOnSuccessfulDiscoveryResultOnDispatcherThread(callback); },
         "DiscoveryCallback::callOnSuccessfulDiscoveryResultOnDispatcherThread");
}

// A failed discovery may still end in OnDiscoveryFinished. A manual authenticator other than kYelt
// is reported first, then the configured fallback, and only without either does the client see the
// failure. With a manual id of kYelt the fallback is not considered.
void DiscoveryHandlerImpl::handleFailedDiscoveryResult(const std::shared_ptr<DiscoveryCallback>& callback,
                                                       const ServiceEventVectorPtr& events, bool fast) {
    ZarvikCoreUtils::ScopedTimer timer("DiscoveryHandler::handleFailedDiscoveryResult");
    // Done before the manual id is read, so the choice below is based on the settings the
    // migration has left.
    migrateManualConfigurationSettings(false);
    const unsigned manualId = getManualAuthenticatorId();
    const unsigned fallbackId = getFallbackAuthenticatorId();
    // Used for the log line only; an empty event list is logged with code 0.
    const std::uint32_t firstCode = events->empty() ? 0 : events->front()->getCode();
    DLOG_WARNING(kLog, kMarker << "Discovery failed: " << eventName(firstCode) << ".");
    if (manualId == kYelt) {
        DLOG_INFO(kLog, "the manual authenticator is KELVO90, will return onDiscoveryFailed");
    } else if (manualId != 0) {
        DLOG_INFO(kLog,
                  "\n\n** Actual Discovery has failed. However the manually set authenticator Id was found. "
                  "Going to Call OnDiscoveryFinished. Returning Manual Authenticator: "
                      << getFactory()->getAuthenticatorDisplayName(manualId) << " - Id: " << manualId
                      << ". Firing result to client through callback. **\n");
        postFinished(callback, manualId, "DiscoveryCallback::callOnDiscoveryFinishedWithAuthIdOnDispatcherThread");
        return;
    } else if (fallbackId != 0) {
        // No configuration came from the discovery, so a full discovery tries the TFTP server now
        // and listens for a later change of its address. A fast one does neither.
        if (!fast) {
            attemptTFTPServerFileDownload();
            registerForConfigChangeForTFTPServer();
        }
        // Only these two ids are presence servers here. The name is written to the in-memory
        // configuration, where a successful discovery would otherwise have left the type it found.
        if (fallbackId == kPresence || fallbackId == kNubra) {
            if (auto featureSet = configFeatureSet(getFactory())) {
                if (!featureSet->setInMemoryConfig(
                        L"DiscoveredPresenceServerType",
                        ZarvikCoreUtils::toWideString(getFactory()->getAuthenticatorName(fallbackId)))) {
                    DLOG_WARNING(kLog, "DiscoveredPresenceServerType could not be set.");
                }
            }
        }
        DLOG_INFO(kLog,
                  "\n\n** Actual Discovery has failed and no Manual Authenticator Set. However the fallback "
                  "authenticator was found. Fallback authenticator is set Authenticator: "
                      << getFactory()->getAuthenticatorDisplayName(fallbackId) << " - Id: " << fallbackId
                      << "from bootstrap. About to call OnDiscoveryFinished with fallback authenticator Id. "
                         "**\n");
        postFinished(callback, fallbackId, "DiscoveryCallback::callOnDiscoveryFinishedWithAuthIdOnDispatcherThread");
        return;
    }
    auto self = shared_from_this();
    // Posted rather than called, as the client is to be called on the dispatcher thread. The
    // strong reference keeps the handler alive until then.
    post([self, callback, events] { self->callOnFailedDiscoveryResultOnDispatcherThread(callback, events); },
         "DiscoveryHandlerImpl::callOnFailedDiscoveryResultOnDispatcherThread");
}

void DiscoveryHandlerImpl::callOnSuccessfulDiscoveryResultOnDispatcherThread(
    const std::shared_ptr<DiscoveryCallback>& callback) {
    // Already on the dispatcher thread, so the list is read directly and no wait is needed.
    const unsigned id = priorityAuthServiceId();
    const std::string name = getFactory()->getAuthenticatorDisplayName(id);
    DLOG_INFO(kLog, kMarker << "Discovery successful: " << name << ".");
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                     DraxelDiagnostics::SECTION_DISCOVERY, "Discovery Outcome",
                                                     "Success: " + name, 0, "");
    callback->OnDiscoveryFinished(id);
}

void DiscoveryHandlerImpl::callOnFailedDiscoveryResultOnDispatcherThread(
    const std::shared_ptr<DiscoveryCallback>& callback, const ServiceEventVectorPtr& events) {
    {
        ZarvikCoreUtils::ScopedTimer timer(
            "DiscoveryHandler::callOnAuthenticationFailedDiscoveryResultOnDispatcherThread_clearingcertcache");
        // Cleared before the client hears of the failure, so that a retry started from the
        // callback has certificates judged anew.
        draxel::cert::CertCacheInterface::clearInvalidCertificateCache();
    }
    if (!events->empty()) {
        const std::uint32_t code = events->front()->getCode();
        DLOG_WARNING(kLog, "Discovery Failure -> (id) name :: (" << code << ") " << eventName(code));
    }
    // Called even when the event list is empty; the check above protects only the log line.
    callback->OnDiscoveryFailed(events);
}

// The result is captured by reference, which is sound only because runOrWait blocks until the task
// has finished.
void DiscoveryHandlerImpl::updateAuthenticationServicesOnDispatcherThread(const ServiceDiscoveryHandlerResult& result) {
    getFactory()->getServicesDispatcher()->runOrWait(
        [self = shared_from_this(), &result] { self->updateAuthenticationServices(result); },
        "DiscoveryHandlerImpl::updateAuthenticationServices");
}

// Refills the shared list in the order of the result, so the first service found becomes the
// priority one. Runs on the dispatcher thread, like the readers of the list.
void DiscoveryHandlerImpl::updateAuthenticationServices(const ServiceDiscoveryHandlerResult& result) {
    authenticationServices_->clear();
    for (const auto& service : result.services) {
        auto mapped = mapServiceLocatorNetworkService(service);
        authenticationServices_->push_back(mapped);
        DLOG_INFO(kLog, "Set Discovery Service  : Name = " << mapped->getName()
                                                           << " , AuthenticatorId = " << mapped->getAuthenticatorId());
    }
    // Fired after the whole list is in place, as observers answer by reading it again.
    fireOnAuthenticationServicesChanged();
}

// Must run with update access, which the guard checks. It calls each observer from a copy of the
// list, so the mutex is free during the calls and an observer may add or remove itself.
void DiscoveryHandlerImpl::fireOnAuthenticationServicesChanged() {
    accessGuard_->check("DiscoveryHandlerImpl::fireOnPrimaryAuthenticationServiceChanged", true);
    std::vector<std::shared_ptr<DiscoveryHandlerObserver>> live;
    {
        draxel::ScopedLock lock(observersMutex());
        // Keeps strong references to the observers still alive, so none of them can be destroyed
        // between here and its call.
        live = filterObservers<DiscoveryHandlerObserver>(observers());
    }
    // Told that the list changed, not what: they read the property again.
    auto empty = std::make_shared<std::vector<std::shared_ptr<AuthenticationService>>>();
    for (std::size_t index = 0; index < live.size(); ++index) {
        // Caught one by one, so an observer that throws does not keep the later ones from being
        // told.
        try {
            live[index]->OnAuthenticationServicesChanged(empty, empty);
        } catch (...) {
            DLOG_ERROR(kLog, "Call to mObservers->at(" << index << ")->OnAuthenticationServicesChanged failed");
        }
    }
}

// Translates a discovered service into the business object clients see: the converted name, its
// authenticator id and one location per connection, in the order given.
std::shared_ptr<AuthenticationService> DiscoveryHandlerImpl::mapServiceLocatorNetworkService(
    const ServiceInformation& service) {
    auto mapped = std::make_shared<AuthenticationServiceImpl>(getFactory());
    const std::string key = AuthenticatorMap::convertConnectionInformationServiceName(service.getServiceName());
    DLOG_DEBUG(kLog, "Converted service name: " << key);
    // The return value is ignored and the id starts at 0. A service left at 0 stays in the list,
    // but if it is the first one, handleSuccessfulDiscoveryResult reports the discovery as failed.
    unsigned id = 0;
    (void)AuthenticatorMap::getAuthenticator(key, id);
    mapped->setName(key);
    mapped->setAuthenticatorId(id);
    auto locations = std::make_shared<std::vector<std::shared_ptr<AuthenticationServiceLocation>>>();
    for (const auto& connection : service.getConnectionInformation()) {
        auto location = std::make_shared<AuthenticationServiceLocationImpl>(getFactory());
        location->setHost(connection.getServiceAddress());
        location->setPort(connection.getPort());
        locations->push_back(location);
    }
    mapped->setLocation(locations);
    return mapped;
}

void DiscoveryHandlerImpl::migrateManualConfigurationSettings(bool reset) {
    // Capturing the raw this pointer is enough here, because the call below waits for the task to
    // finish.
    auto run = [this, reset] {
        ManualConnectionSettingsMigration migration(configurationProvider_);
        if (reset) {
            migration.ResetPreviousManualSettings();
        } else {
            migration.MigratePreviousConfigurationSettings();
        }
    };
    // The migration belongs to the dispatcher thread.
    getFactory()->getServicesDispatcher()->runOrWait(run, "DiscoveryHandlerImpl::migrateManualConfigurationSettings");
}

// --- side tasks --------------------------------------------------------------------

void DiscoveryHandlerImpl::attemptTFTPServerFileDownload() {
    // The listener for the TFTP server calls this too, possibly on the dispatcher thread. It then
    // posts itself to the background dispatcher, where this test is false and the download starts,
    // so the services dispatcher is not held up.
    if (isOnDispatcher()) {
        DLOG_INFO(kLog,
                  "Enqueue attemptTFTPServerFileDownload on BackgroundDispatcher. We are on the ServiceDispatcher "
                  "Thread.");
        auto self = shared_from_this();
        getFactory()->getBackgroundDispatcher()->enqueue(
            [self] { guarded("attemptTFTPServerFileDownload", [&] { self->attemptTFTPServerFileDownload(); }); },
            "DiscoveryHandlerImpl::attemptTFTPServerFileDownload");
        return;
    }
    DLOG_INFO(kLog, "Commence TFTP download.");
    TftpConfigDownloader::create(getFactory())->commenceDownload();
}

// Runs the check in the thread pool because the check waits for the dispatcher thread to learn the
// authenticator. It is started after a full successful discovery, on a voicemail server change,
// and when the edge credential becomes verified.
void DiscoveryHandlerImpl::DiscoverIsVoicemailSSOEnabled() {
    auto self = shared_from_this();
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [self] { guarded("DiscoverIsVoicemailSSOEnabledImpl", [&] { self->DiscoverIsVoicemailSSOEnabledImpl(); }); },
        "DiscoveryHandlerImpl::DiscoverIsVoicemailSSOEnabledImpl");
}

void DiscoveryHandlerImpl::DiscoverIsVoicemailSSOEnabledImpl() {
    unsigned id = getManualAuthenticatorId();
    // The manual choice takes precedence; without one the first discovered service is used. The
    // result can still be 0 if neither exists.
    if (id == 0) {
        id = getPriorityAuthServiceIdFromDispactherThread();
    }
    // Registered before the check, so a change of the voicemail server during the check starts
    // another one. The handler is held weakly, and a change after its end does nothing.
    voicemailDiscoveryHandler_->registerForConfigChangeForVoicemailServer(
        draxel::safeTask(this, [](DiscoveryHandlerImpl& handler) { handler.DiscoverIsVoicemailSSOEnabled(); }));
    voicemailDiscoveryHandler_->voicemailSSOEnabledDiscovery(id);
}

// Other authenticators skip the listener, since only for kNubra does a verified edge credential
// trigger the voicemail check.
void DiscoveryHandlerImpl::registerForEdgeCredentialsVerifiedChangeIfNubra(unsigned authenticatorId) {
    if (authenticatorId == kNubra) {
        registerForEdgeCredentialVerifiedChange();
    }
}

void DiscoveryHandlerImpl::registerForEdgeCredentialVerifiedChange() {
    // From another thread the method posts itself and returns, so the connection is not yet made
    // when the caller goes on.
    if (!isOnDispatcher()) {
        // Notifier connections are made on the dispatcher thread.
        auto self = shared_from_this();
        getFactory()->getServicesDispatcher()->enqueue([self] { self->registerForEdgeCredentialVerifiedChange(); },
                                                       "DiscoveryHandlerImpl::registerForEdgeCredentialVerifiedChange");
        return;
    }
    DLOG_INFO(kLog, "Registering for credentials verified changes on the edge credential");
    auto service = systemServiceOf(getFactory());
    auto credentials = service ? service->GetCredentialsForService(kEdge) : nullptr;
    // Without edge credentials a connection made earlier is left untouched.
    if (!credentials) {
        return;
    }
    draxel::ScopedLock lock(listenersMutex_);
    // The former connection goes first, so that repeated discoveries do not stack up listeners on
    // the same credential.
    drop(edgeCredentialsVerifiedConnection_);
    // Held weakly because the connected function is kept by the credential's own notifier; a
    // strong reference would tie the credential to itself and keep it alive.
    std::weak_ptr<Credentials> weakCredentials = credentials;
    edgeCredentialsVerifiedConnection_ = credentials->getCredentialsNotifiers()->getVerifiedNotifier()->connect(
        draxel::safeTask(this, [weakCredentials](DiscoveryHandlerImpl& handler) {
            if (auto held = weakCredentials.lock()) {
                handler.onEdgeCredentialVerified(held);
            }
        }));
}

// The notifier fires for a change in either direction. Only the change to verified matters, as the
// check may need a usable edge credential.
void DiscoveryHandlerImpl::onEdgeCredentialVerified(const std::shared_ptr<Credentials>& credentials) {
    if (credentials->getVerified()) {
        DLOG_INFO(kLog, "Edge Credential is verified, attempting to determine if voicemail is SSO Enabled");
        DiscoverIsVoicemailSSOEnabled();
    }
}

// --- configuration listeners -------------------------------------------------------

std::wstring DiscoveryHandlerImpl::configValue(const std::wstring& key) const {
    // Returns an empty string when the service, the key or the value is missing, so callers cannot
    // tell an unset key from an empty one. The change handlers read empty as the default:
    // Dual_Stack for IP_Mode and on for RemoteAccess.
    auto service = getFactory()->getService<ConfigService>();
    auto value = service ? service->getConfig(key) : nullptr;
    return value ? value->getValue() : std::wstring();
}

// Disconnects if the connection is still there and connected, then empties the slot. Calling it on
// an empty or already dropped slot does nothing, so clean-up paths may overlap. Except on private
// copies, call it with listenersMutex_ held.
void DiscoveryHandlerImpl::drop(std::weak_ptr<PropertyNotifierConnection>& slot) {
    if (auto connection = slot.lock()) {
        if (connection->connected()) {
            connection->disconnect();
        }
    }
    slot.reset();
}

// Points a slot at the notifier of one configuration key and calls the given member function on
// each change. The caller must hold listenersMutex_, which guards the slots.
void DiscoveryHandlerImpl::listen(std::weak_ptr<PropertyNotifierConnection>& slot, const std::wstring& key,
                                  void (DiscoveryHandlerImpl::*onChange)()) {
    // Each slot holds at most one connection, so registering again replaces the old listener and a
    // change is not handled twice.
    drop(slot);
    auto service = getFactory()->getService<ConfigService>();
    auto value = service ? service->getConfig(key) : nullptr;
    auto notifiers = value ? value->getConfigValueNotifiers() : nullptr;
    auto notifier = notifiers ? notifiers->getValueNotifier() : nullptr;
    // Any missing link in the chain ends here with a warning. The slot was emptied above, so the
    // key then has no listener until the next registration.
    if (!notifier) {
        DLOG_WARNING(kLog, "No notifier for the configuration key " << ZarvikCoreUtils::toString(key));
        return;
    }
    // Weak: the configuration service never keeps the handler alive, and a
    // change notified after the handler has gone does nothing.
    slot = notifier->connect(draxel::safeTask(this, [onChange](DiscoveryHandlerImpl& handler) {
        guarded("configuration listener", [&] { (handler.*onChange)(); });
    }));
}

// Prepares the listeners of a sign-in discovery. The false argument selects the sign-in reaction
// to IP_Mode, and the hybrid flow listeners are left out of a fast discovery.
void DiscoveryHandlerImpl::registerListeners(bool fast) {
    registerForConfigChangeForVoiceServicesDomain();
    registerForConfigChangeForIpMode(false);
    registerForConfigChangeForSystemProxyUsage();
    registerForConfigChangeForInvalidCertificateBehavior();
    if (!fast) {
        hybridFlowRegistration_->registerListeners();
    }
}

void DiscoveryHandlerImpl::registerForConfigChangeForVoiceServicesDomain() {
    draxel::ScopedLock lock(listenersMutex_);
    listen(voiceServicesDomainConnection_, L"VoiceServicesDomain", &DiscoveryHandlerImpl::onVoiceServicesDomainChanged);
}

// Fetches the handler at the time of the change, so the notice goes to the one installed then and
// not to one captured at registration.
void DiscoveryHandlerImpl::onVoiceServicesDomainChanged() {
    if (auto handler = getServiceDiscoveryHandler()) {
        handler->onConfigChanged("VoiceServicesDomain");
    }
}

// cleanupConfigListeners leaves this listener in place, so the proxy policy goes on following the
// configuration; only the destructor drops it for good.
void DiscoveryHandlerImpl::registerForConfigChangeForSystemProxyUsage() {
    draxel::ScopedLock lock(listenersMutex_);
    listen(systemProxyUsageConnection_, L"SystemProxyUsage", &DiscoveryHandlerImpl::onSystemProxyUsageChanged);
}

void DiscoveryHandlerImpl::registerForConfigChangeForInvalidCertificateBehavior() {
    draxel::ScopedLock lock(listenersMutex_);
    listen(invalidCertificateBehaviorConnection_, L"InvalidCertificateBehavior",
           &DiscoveryHandlerImpl::onInvalidCertificateBehaviorChanged);
}

// Runs on the dispatcher thread; from elsewhere it posts itself with the same mode. Both modes
// share one slot, so the latest registration decides how a change is handled: a refetch after
// sign-in replaces the sign-in reaction.
void DiscoveryHandlerImpl::registerForConfigChangeForIpMode(bool refetchMode) {
    if (!isOnDispatcher()) {
        auto self = shared_from_this();
        getFactory()->getServicesDispatcher()->enqueue(
            [self, refetchMode] { self->registerForConfigChangeForIpMode(refetchMode); },
            "DiscoveryHandlerImpl::registerForConfigChangeForIpMode");
        return;
    }
    DLOG_INFO(kLog, "Registering for IP_Mode config change notifications");
    // Recorded as the value that onIpModeChanged compares the first change with. Without it a
    // refetch could take an unchanged setting for a new one.
    const std::wstring current = configValue(L"IP_Mode");
    draxel::ScopedLock lock(listenersMutex_);
    lastIpModeValue_ = current;
    listen(ipModeConnection_, L"IP_Mode",
           refetchMode ? &DiscoveryHandlerImpl::onIpModeChangedRefetch : &DiscoveryHandlerImpl::onIpModeChangedSignIn);
}

// Registered only for a configuration refetch, so a change of RemoteAccess during sign-in itself
// raises no sign-out.
void DiscoveryHandlerImpl::registerForConfigChangeForRemoteAccess() {
    if (!isOnDispatcher()) {
        auto self = shared_from_this();
        getFactory()->getServicesDispatcher()->enqueue([self] { self->registerForConfigChangeForRemoteAccess(); },
                                                       "DiscoveryHandlerImpl::registerForConfigChangeForRemoteAccess");
        return;
    }
    DLOG_INFO(kLog, "Registering for RemoteAccess config change notifications");
    // The starting point for the comparison in onRemoteAccessChanged, stored under the same lock
    // that guards the slot.
    const std::wstring current = configValue(L"RemoteAccess");
    draxel::ScopedLock lock(listenersMutex_);
    lastRemoteAccessValue_ = current;
    listen(remoteAccessConnection_, L"RemoteAccess", &DiscoveryHandlerImpl::onRemoteAccessChanged);
}

// Called from the discovery's pool thread, so it normally posts itself. The caller does not wait,
// and the listener starts working once the dispatcher gets to the task.
void DiscoveryHandlerImpl::registerForConfigChangeForTFTPServer() {
    if (!isOnDispatcher()) {
        DLOG_INFO(kLog, "About to enqueue a non-blocking task (_propertyNotifierForTFTPServerChanged) to Dispatcher.");
        auto self = shared_from_this();
        getFactory()->getServicesDispatcher()->enqueue([self] { self->registerForConfigChangeForTFTPServer(); },
                                                       "DiscoveryHandlerImpl::registerForConfigChangeForTFTPServer");
        return;
    }
    draxel::ScopedLock lock(listenersMutex_);
    listen(tftpServerConnection_, L"TFTPPrimaryServer", &DiscoveryHandlerImpl::onTFTPServerChanged);
}

void DiscoveryHandlerImpl::unregisterForConfigChangeForVoiceServicesDomain() {
    DLOG_INFO(kLog, "unregistering for VoiceServicesDomain config change notifications");
    draxel::ScopedLock lock(listenersMutex_);
    drop(voiceServicesDomainConnection_);
}

void DiscoveryHandlerImpl::unregisterForConfigChangeForRemoteAccess() {
    DLOG_INFO(kLog, "unregistering for RemoteAccess config change notifications");
    draxel::ScopedLock lock(listenersMutex_);
    drop(remoteAccessConnection_);
}

// Drops five configuration connections and the voicemail listener. The proxy and edge credential
// connections are left for the destructor. Also called from the destructor, so it must not use
// shared_from_this().
void DiscoveryHandlerImpl::cleanupConfigListeners() {
    auto dispatcher = getFactory() ? getFactory()->getServicesDispatcher() : nullptr;
    if (dispatcher && !dispatcher->checkForUpdateAccess()) {
        // Connections belong to the dispatcher thread: drop them there.
        std::array<std::weak_ptr<PropertyNotifierConnection>, 5> slots;
        {
            draxel::ScopedLock lock(listenersMutex_);
            // Copies are taken and the members stay as they are. If a new discovery registers
            // listeners before the task runs, the task cuts only the old connections, because the
            // slots then refer to new ones.
            slots = {voiceServicesDomainConnection_, invalidCertificateBehaviorConnection_, remoteAccessConnection_,
                     ipModeConnection_, tftpServerConnection_};
        }
        // Copied for the same reason: the task may run after this object has gone.
        auto voicemail = voicemailDiscoveryHandler_;
        dispatcher->enqueue(
            [slots, voicemail]() mutable {
                if (voicemail) voicemail->unregisterForConfigChangeForVoicemailServer();
                for (auto& slot : slots) drop(slot);
            },
            "DiscoveryHandlerImpl::cleanupConfigListeners");
        return;
    }
    // On the dispatcher thread, or without a dispatcher, everything is dropped at once. This call
    // takes and releases listenersMutex_ itself and so stands before the lock below.
    unregisterForConfigChangeForVoiceServicesDomain();
    if (voicemailDiscoveryHandler_) {
        voicemailDiscoveryHandler_->unregisterForConfigChangeForVoicemailServer();
    }
    draxel::ScopedLock lock(listenersMutex_);
    drop(invalidCertificateBehaviorConnection_);
    drop(remoteAccessConnection_);
    drop(ipModeConnection_);
    drop(tftpServerConnection_);
}

void DiscoveryHandlerImpl::onTFTPServerChanged() {
    DLOG_INFO(kLog, "download config due to TFTPPrimaryServer key change");
    attemptTFTPServerFileDownload();
}

void DiscoveryHandlerImpl::onSystemProxyUsageChanged() {
    DLOG_INFO(kLog, "SYSTEM_PROXY_USAGE Config Changed, resetting SystemProxyUsagePolicy.");
    // The flag must be cleared first, otherwise the setup returns early and the old policy stays.
    systemProxyUsageSetUp_ = false;
    setupSystemProxyUsageBehaviour();
}

// Posts the sign-out instead of performing it, because both callers hold listenersMutex_. The
// service is held weakly, so a queued event does not prolong its life and is dropped if the
// service has ended.
void DiscoveryHandlerImpl::raiseSignOutEvent() {
    std::weak_ptr<SystemServiceImpl> service = systemServiceOf(getFactory());
    getFactory()->getServicesDispatcher()->enqueue(
        [service] {
            if (auto held = service.lock()) {
                held->AddServiceEvent(ActionTypeEnum::SignOut);
            }
        },
        "&SystemService::AddServiceEvent");
}

void DiscoveryHandlerImpl::onIpModeChanged(bool refetchMode) {
    // During sign-in there is no session to end, so it is enough to clear the flag and install the
    // policy for the new value.
    if (!refetchMode) {
        DLOG_INFO(kLog, "IP_Mode Config Changed, resetting IpFamilyPreferencePolicy.");
        ipFamilyPreferenceSetUp_ = false;
        setupIpFamilyPreferenceBehaviour();
        return;
    }
    const std::wstring value = configValue(L"IP_Mode");
    // Held from reading the old value to storing the new one, so that two changes close together
    // are compared in turn.
    draxel::ScopedLock lock(listenersMutex_);
    const std::wstring old = lastIpModeValue_;
    DLOG_INFO(kLog,
              ZarvikCoreUtils::toString(L"IP_Mode config value changed from [" + old + L"] to [" + value + L"]."));
    // An unset IP_Mode means dual stack, so moving between empty and Dual_Stack changes nothing
    // and is ignored. A change from Dual_Stack to IPV6_Only, by contrast, signs the user out.
    const bool ignored = (old.empty() && equalsIgnoreCase(value, "Dual_Stack")) ||
                         (equalsIgnoreCase(old, "Dual_Stack") && value.empty());
    if (ignored) {
        DLOG_INFO(kLog, "invalid values or values no change ignored.");
    } else {
        DLOG_INFO(kLog, "raising a ServiceEvent due to IP_Mode key change");
        raiseSignOutEvent();
    }
    // Stored for ignored changes as well, so the next comparison starts from the latest value.
    lastIpModeValue_ = value;
}

// Signs the user out when remote access really switches between on and off, comparing with the
// value stored at registration or at the last change.
void DiscoveryHandlerImpl::onRemoteAccessChanged() {
    const std::wstring value = configValue(L"RemoteAccess");
    draxel::ScopedLock lock(listenersMutex_);
    const std::wstring old = lastRemoteAccessValue_;
    DLOG_INFO(kLog,
              ZarvikCoreUtils::toString(L"RemoteAccess config value changed from [" + old + L"] to [" + value + L"]."));
    // Empty counts as on. So "" to "on" is no change, while "off" to "" is a switch and raises the
    // sign-out. Any other text is neither on nor off.
    auto isOn = [](const std::wstring& text) { return text.empty() || equalsIgnoreCase(text, "on"); };
    auto isOff = [](const std::wstring& text) { return equalsIgnoreCase(text, "off"); };
    if ((isOff(old) && isOn(value)) || (isOn(old) && isOff(value))) {
        DLOG_INFO(kLog, "raising a ServiceEvent due to RemoteAccess key change");
        raiseSignOutEvent();
    } else {
        DLOG_INFO(kLog, "invalid values or values no change ignored.");
    }
    lastRemoteAccessValue_ = value;
}

// --- network policies --------------------------------------------------------------

void DiscoveryHandlerImpl::setupInvalidCertificateBehavior(bool force) {
    using namespace draxel::cert;
    using draxel::common::DefaultPoliciesStore;
    // The flag makes repeated discoveries skip this work. With force the flag is ignored, which
    // lets a configuration change take effect at once.
    if (invalidCertificateBehaviorSetUp_ && !force) {
        return;
    }
    // In FIPS mode the configured value is not consulted and no policy is changed here. The flag
    // is set all the same, so later calls return early unless forced.
    if (draxel::common::FipsUtils::isFipsEnabled()) {
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                         DraxelDiagnostics::SECTION_DISCOVERY, "FIPS", "ON", 0, "");
        invalidCertificateBehaviorSetUp_ = true;
        return;
    }
    const std::wstring value = configValue(L"InvalidCertificateBehavior");
    if (equalsIgnoreCase(value, "RejectAndNotify")) {
        DLOG_INFO(kLog, "Setting invalid certificate behavior to be 'RejectAndNotify'.");
        DefaultPoliciesStore::setPolicy(UserInteractingInvalidCertManagementPolicy::
                                            NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                                .build());
        // A notifying policy asks the user nothing, so there is no decision left to persist.
        // Certificates accepted earlier are forgotten as well, so that the rejection applies to
        // them too.
        DefaultPoliciesStore::removePolicy(draxel::common::Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION);
        CertCacheInterface::clearAcceptedInvalidCerts();
    } else if (equalsIgnoreCase(value, "PromptPerSession")) {
        DLOG_INFO(kLog, "Setting invalid certificate behavior to be 'PromptPerSession'.");
        DefaultPoliciesStore::setPolicy(UserInteractingInvalidCertManagementPolicy::
                                            PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                                .build());
        // The user is still asked, but the answer is not persisted; this is the only difference
        // from the default below.
        DefaultPoliciesStore::setPolicy(PersistInvalidCertDecisionPolicy::DO_NOT_PERSIST_DECISION_POLICY);
    } else if (force) {
        // Reached only with force. On a first set-up an unknown or empty value leaves the policies
        // alone, but after a change the default has to be written back to undo, for example, an
        // earlier RejectAndNotify.
        DLOG_INFO(kLog, "Setting invalid certificate behavior to be 'Default'.");
        DefaultPoliciesStore::setPolicy(UserInteractingInvalidCertManagementPolicy::
                                            PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                                .build());
        DefaultPoliciesStore::setPolicy(PersistInvalidCertDecisionPolicy::PERSIST_DECISION_POLICY);
    }
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                     DraxelDiagnostics::SECTION_DISCOVERY, "FIPS", "OFF", 0, "");
    invalidCertificateBehaviorSetUp_ = true;
}

void DiscoveryHandlerImpl::setupIpFamilyPreferenceBehaviour() {
    using draxel::ip::IpFamilyPreferencePolicy;
    // Stays set until clearDiscoveryData or a change of IP_Mode during sign-in clears it, so the
    // policy is otherwise installed only once.
    if (ipFamilyPreferenceSetUp_) {
        return;
    }
    const std::wstring value = configValue(L"IP_MODE");
    if (equalsIgnoreCase(value, "IPV6_Only")) {
        DLOG_INFO(kLog, "Setting IP family preference behavior to be 'IPV6_Only'.");
        draxel::common::DefaultPoliciesStore::setPolicy(IpFamilyPreferencePolicy::IPV6_ONLY_POLICY);
    } else if (equalsIgnoreCase(value, "IPV4_Only")) {
        DLOG_INFO(kLog, "Setting IP family preference behavior to be 'IPV4_Only'.");
        draxel::common::DefaultPoliciesStore::setPolicy(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    } else {
        // Also the choice for an empty or unknown value, in line with onIpModeChanged, which
        // treats an empty value and Dual_Stack as equal.
        DLOG_INFO(kLog, "Setting IP family preference behavior to be 'Dual Stack'.");
        draxel::common::DefaultPoliciesStore::setPolicy(IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    }
    ipFamilyPreferenceSetUp_ = true;
}

void DiscoveryHandlerImpl::setupSystemProxyUsageBehaviour() {
    using draxel::http::SystemProxyUsagePolicy;
    // onSystemProxyUsageChanged clears this flag before calling, while a discovery finds it set
    // after the first time and leaves the policy alone.
    if (systemProxyUsageSetUp_) {
        return;
    }
    // Only this one value, in any letter case, turns the system proxy off. Every other value,
    // empty included, uses it when requested.
    if (equalsIgnoreCase(configValue(L"SystemProxyUsage"), "NEVER_USE_SYSTEM_PROXY")) {
        DLOG_INFO(kLog, "Setting to Never Use System Proxy.");
        draxel::common::DefaultPoliciesStore::setPolicy(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY);
    } else {
        DLOG_INFO(kLog, "Setting to use System Proxy when requested.");
        draxel::common::DefaultPoliciesStore::setPolicy(SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY);
    }
    systemProxyUsageSetUp_ = true;
}

}  // namespace DraxelUnified
