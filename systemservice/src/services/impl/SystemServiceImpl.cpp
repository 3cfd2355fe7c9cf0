/*
 * Assembles the parts behind the system service and gives access to them. The constructor builds
 * the handlers that need only the factory or each other; the life cycle, the configuration refetch
 * handler and the user profile manager are built at the first request. Calls are largely passed on
 * to one part, and this class adds the dispatcher check, the order of the steps and the
 * notification through one shared multicast observer. A data reset comes from the life cycle
 * through a weak relay, clears the discovery data first and then the credentials and keys on the
 * dispatcher. Several replaceable parts can be null or of another class, hence the casts and null
 * checks.
 */
#include "systemservice/service/SystemServiceImpl.h"

#include <set>
#include <utility>
#include <vector>

#include "AuthenticationHandlerImpl.h"
#include "DiscoveryHandlerImpl.h"
#include "FeatureSetsImpl.h"
#include "GlobalEdgeStateImpl.h"
#include "InvalidCertificateHandlerImpl.h"
#include "LifeCycleImpl.h"
#include "LifeCycleImplFactory.h"
#include "ManualConnectionSettingsImpl.h"
#include "ProductInformationImpl.h"
#include "ServerAddressImpl.h"
#include "ServiceEventImpl.h"
#include "StartupHandlerImpl.h"
#include "SystemServiceCapabilitiesImpl.h"
#include "SystemServiceNotifiersImpl.h"
#include "configrefetch/ConfigRefetchHandlerImpl.h"
#include "configservice/ConfigService.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "httpdownloader/HttpDownloader.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/ServiceDiscoveryHandler.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/VersionNumberBaseImpl.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "sso/SSODiscoverySource.h"
#include "system/CredentialsStorePersister.h"
#include "system/CredentialsSyncer.h"
#include "system/HealthManager.h"
#include "system/KeyStoreSeed.h"
#include "system/ServiceEventManager.h"
#include "system/StringManager.h"
#include "system/SystemServiceMulticastObserver.h"
#include "system/UserProfileBuilder.h"
#include "system/UserProfileManager.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "zarvikcoreutils/FipsUtils.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/SystemUtils.h"

namespace DraxelUnified {

namespace {

// UpdatePresenceServerAddressList() takes a list over only while the discovery handler reports
// this id as the manual authenticator.
constexpr unsigned kPresenceAuthenticatorId = 1200;
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.services.SystemServiceImpl");

constexpr unsigned int kKelvo90AuthenticatorId = 1000;
constexpr unsigned int kDirectoryAuthenticatorId = 1500;
// Credentials written under this id are stored with the OAuth_SSO mode; the two update methods use
// Password for other ids.
constexpr unsigned int kCloudAuthenticatorId = 1800;
constexpr ServerTypeEnum::ServerType kPresenceServerType = static_cast<ServerTypeEnum::ServerType>(10);

// Used for the log line of AddServiceEvent(Action). An action without a name here gives an empty
// string, and the event is still raised.
std::string actionName(ActionTypeEnum::ActionType action) {
    switch (action) {
        case ActionTypeEnum::None:
            return "None";
        case ActionTypeEnum::SignOut:
            return "Signout";
        case ActionTypeEnum::Reset:
            return "Reset";
        default:
            return std::string();
    }
}
// The certificate layer's listener is process-wide and outlives factories;
// it reaches the handler weakly, so that the handler (and through it the
// factory) goes with its system service. A prompt that comes after that is
// rejected once, so the verifying thread still gets its answer.
class WeakInvalidCertListener : public draxel::cert::InvalidCertListener {
public:
    explicit WeakInvalidCertListener(std::weak_ptr<InvalidCertificateHandlerImpl> handler)
        : handler_(std::move(handler)) {}

    void promptUserForAction(const draxel::cert::InvalidCertInfo& info) override {
        // The locked pointer keeps the handler alive until the call returns, even if the service
        // lets go of it on another thread meanwhile.
        if (auto handler = handler_.lock()) {
            handler->promptUserForAction(info);
        } else if (info.userCanTakeDecision) {
            // Reached only when the handler is gone and the choice was left to the user. With
            // userCanTakeDecision false nothing is sent.
            draxel::cert::InvalidCertNotificationManager::getInstance()->rejectInvalidCertOnce(info.fingerprint);
        }
    }
    void OnRejectedInvalidCert(std::string fingerprint, std::string commonName, std::string identifierToDisplay,
                               std::set<draxel::cert::CertStatus::Status> statuses, std::string leafCertificatePem,
                               std::vector<std::string> chainPems) override {
        // This is a report that asks for no decision, so it is simply dropped once the handler is
        // gone.
        if (auto handler = handler_.lock()) {
            handler->OnRejectedInvalidCert(std::move(fingerprint), std::move(commonName),
                                           std::move(identifierToDisplay), std::move(statuses),
                                           std::move(leafCertificatePem), std::move(chainPems));
        }
    }

private:
    std::weak_ptr<InvalidCertificateHandlerImpl> handler_;
};

}  // namespace

// The service holds the life cycle and this relay; the life cycle holds its
// providers weakly, and the relay refers to the service weakly (a host's own
// life cycle may hold it strongly), so that neither keeps the other alive.
class SystemServiceImpl::ResetProviderRelay : public ProviderResetDataCallback {
public:
    explicit ResetProviderRelay(std::weak_ptr<SystemServiceImpl> service) : service_(std::move(service)) {}
    void InvokeResetData() override {
        // A reset that arrives after the service is gone does nothing.
        if (auto service = service_.lock()) {
            service->InvokeResetData();
        }
    }

private:
    std::weak_ptr<SystemServiceImpl> service_;
};

// Members are initialised in the order of their declaration in the class, not in the order of this
// list. accessGuard_ must therefore be declared before multicastObserver_, and both before
// healthManager_ and eventManager_, which receive copies of these pointers. The base class is
// complete by then, so observers() and observersMutex() can be used. shared_from_this() cannot be
// used anywhere in this constructor, because no shared pointer owns the service yet.
SystemServiceImpl::SystemServiceImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedServiceImpl(factory, "SystemServiceImpl"),
      productInformation_(createProductInformation()),
      serverAddresses_(std::make_shared<std::vector<std::shared_ptr<ServerAddress>>>()),
      accessGuard_(std::make_shared<AccessGuard>(factory->getServicesDispatcher())),
      multicastObserver_(
          std::make_shared<SystemServiceMulticastObserver>(&observers(), accessGuard_, &observersMutex())),
      healthManager_(std::make_shared<HealthManager>(multicastObserver_, accessGuard_)),
      stringManager_(std::make_shared<StringManager>(factory)),
      eventManager_(std::make_shared<ServiceEventManager>(factory, multicastObserver_, accessGuard_)),
      primaryConfigStores_(std::make_shared<std::vector<std::string>>()),
      httpDownloader_(std::make_shared<HttpDownloader::HttpDownloader>()) {
    featureSets_ = std::make_shared<FeatureSetsImpl>(factory);
    authenticationHandler_ = std::make_shared<AuthenticationHandlerImpl>(factory);
    invalidCertificateHandler_ = std::make_shared<InvalidCertificateHandlerImpl>(factory);
    capabilities_ = std::make_shared<SystemServiceCapabilitiesImpl>(factory);
    globalEdgeState_ = std::make_shared<GlobalEdgeStateImpl>(factory);
    // From now on the certificate layer asks this handler about invalid
    // server certificates.
    draxel::cert::InvalidCertNotificationManager::getInstance()->registerInvalidCertListener(
        std::make_shared<WeakInvalidCertListener>(invalidCertificateHandler_));
    setupDefaultPolicies();
    // Owned by the discovery session; this service only observes it.
    auto store = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
    // Kept as a weak pointer, so the store can be gone later; users of ssoStore_ must lock it and
    // allow for null.
    ssoStore_ = store;
    auto discoverySession = std::make_shared<DiscoverySession>(store);
    discoveryHandler_ = std::make_shared<DiscoveryHandlerImpl>(factory, discoverySession, store);
    // Gets the same session as the discovery handler, so that the logout resets the session that
    // discovery works with.
    startupHandler_ = std::make_shared<StartupHandlerImpl>(factory, discoverySession);
    // Takes startupHandler_, so it has to be built after it.
    manualConnectionSettings_ = std::make_shared<ManualConnectionSettingsImpl>(factory, startupHandler_);
    initNotifiers();
    seedKeyStoreIfUnseeded();
}

SystemServiceImpl::~SystemServiceImpl() = default;

// Runs from the constructor's initialiser list, so it may use the base class (getFactory()) but no
// members of this class, which may not be initialised yet.
std::shared_ptr<ProductInformation> SystemServiceImpl::createProductInformation() {
    const ZarvikCoreUtils::QueltoVersion current = ZarvikCoreUtils::SystemUtils::getQueltoVersion();
    auto version = std::make_shared<VersionNumberBaseImpl>(getFactory());
    version->setMajor(current.major);
    version->setMiddle(current.middle);
    version->setMinor(current.minor);
    version->setBuild(current.build);
    auto info = std::make_shared<ProductInformationImpl>(getFactory());
    info->setVersion(version);
    return info;
}

// The policies go into a static store, so they are not tied to this service object and stay in
// place after it is destroyed. The constructor sets them before it creates the discovery session.
void SystemServiceImpl::setupDefaultPolicies() {
    using namespace draxel::cert;
    DLOG_DEBUG(kLog, "Setting up default policies for SystemService.");
    draxel::common::DefaultPoliciesStore::setPolicy(
        IgnoreInvalidCertConditionPolicy::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY);
    draxel::common::DefaultPoliciesStore::setPolicy(PersistInvalidCertDecisionPolicy::PERSIST_DECISION_POLICY);
    // The FIPS setting is read once, here: a later change does not replace the policy already
    // stored. With FIPS on, the policy is the one that notifies and fails, otherwise the one that
    // prompts.
    if (draxel::common::FipsUtils::isFipsEnabled()) {
        draxel::common::DefaultPoliciesStore::setPolicy(
            UserInteractingInvalidCertManagementPolicy::
                NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                    .build());
    } else {
        draxel::common::DefaultPoliciesStore::setPolicy(
            UserInteractingInvalidCertManagementPolicy::
                PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                    .build());
    }
    DLOG_DEBUG(kLog, "Default policies in place.");
}

void SystemServiceImpl::seedKeyStoreIfUnseeded() {
    // Without a seed the key store makes no keys, and every encrypted write
    // (configuration included) would be lost. The profile address is not
    // known yet; the seed only names the user, the keys stay random, and the
    // key-store source is still chosen at the first key lookup.
    if (draxel::storage::EncryptFileUtils::isEncryptKeySeedSet() ||
        draxel::storage::EncryptFileUtils::isEncryptKeyManagerInitialized()) {
        // Either sign means that keys are already provided for. The state is static, so a second
        // service in the same process keeps the seed set by the first.
        return;
    }
    KeyStoreSeed::seedEncryptKeyManager(std::string(), KeyStoreSeed::installationText(getFactory()));
}

// --- notifiers -----------------------------------------------------------------

void SystemServiceImpl::initNotifiers() {
    // The getter calls this each time. Replacing the notifiers on a later call would cut off the
    // listeners attached to the first ones.
    if (hasNotifiers()) {
        return;
    }
    auto created = std::make_shared<SystemServiceNotifiersImpl>();
    setNotifiers(created);
    // The registration passes only a weak pointer; it is setNotifiers() that keeps the object
    // alive after this method returns.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(created));
}

std::shared_ptr<SystemServiceNotifiers> SystemServiceImpl::getSystemServiceNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<SystemServiceNotifiers>(notifiers());
}

std::shared_ptr<PropertyListNotifier<ServerHealthInformation>> SystemServiceImpl::getServerHealthInformationNotifier() {
    auto notifiers = getSystemServiceNotifiers();
    // The notifiers are null when the stored object is not a SystemServiceNotifiers, and the
    // caller then gets null too.
    return notifiers ? notifiers->getServerHealthInformationNotifier() : nullptr;
}

void SystemServiceImpl::cleanupDiscoveryConfigListeners() {
    if (discoveryHandler_) discoveryHandler_->cleanupConfigListeners();
}

void SystemServiceImpl::addObserver(std::weak_ptr<SystemServiceObserver> observer) {
    // An expired observer arrives at the base class as an empty weak pointer, because lock()
    // yields null for it.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void SystemServiceImpl::removeObserver(std::weak_ptr<SystemServiceObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// --- parts -----------------------------------------------------------------------

std::shared_ptr<ServiceEventHandler> SystemServiceImpl::getServiceEventHandler() const { return eventManager_; }

std::shared_ptr<AuthenticationHandler> SystemServiceImpl::getAuthenticationHandler() const {
    // This check binds the caller to the dispatcher, like the other checked getters. That is why
    // those members are read and replaced without a lock.
    EnsureUpdateAccess(true);
    return authenticationHandler_;
}

std::shared_ptr<ProductInformation> SystemServiceImpl::getProductInformation() const {
    // Guarded by a mutex in place of the dispatcher check, so other threads may ask as well. The
    // pointer is copied while the lock is held.
    draxel::ScopedLock lock(productInformationMutex_);
    return productInformation_;
}

std::shared_ptr<FeatureSets> SystemServiceImpl::getFeatureSets() const { return featureSets_; }

std::shared_ptr<StartupHandler> SystemServiceImpl::getStartupHandler() const {
    EnsureUpdateAccess(true);
    return startupHandler_;
}

std::shared_ptr<DiscoveryHandler> SystemServiceImpl::getDiscoveryHandler() const {
    EnsureUpdateAccess(true);
    return discoveryHandler_;
}

std::shared_ptr<InvalidCertificateHandler> SystemServiceImpl::getInvalidCertificateHandler() const {
    EnsureUpdateAccess(true);
    return invalidCertificateHandler_;
}

std::shared_ptr<GlobalEdgeState> SystemServiceImpl::getGlobalEdgeState() const {
    EnsureUpdateAccess(true);
    return globalEdgeState_;
}

std::shared_ptr<ManualConnectionSettings> SystemServiceImpl::getManualConnectionSettings() const {
    EnsureUpdateAccess(true);
    return manualConnectionSettings_;
}

std::shared_ptr<SystemServiceCapabilities> SystemServiceImpl::getSystemServiceCapabilities() const {
    EnsureUpdateAccess(true);
    return capabilities_;
}

void SystemServiceImpl::setSystemServiceCapabilities(std::shared_ptr<SystemServiceCapabilities> capabilities) {
    EnsureUpdateAccess(true);
    // Observers registered with the previous object stay with it, and no change is announced from
    // here. A null pointer is taken as it is, and the getter then returns null.
    capabilities_ = std::move(capabilities);
}

void SystemServiceImpl::setFeatureSets(std::shared_ptr<FeatureSetsImpl> featureSets) {
    EnsureUpdateAccess(true);
    featureSets_ = std::move(featureSets);
}

std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> SystemServiceImpl::getSingleSignOnAuthenticationInfoStore()
    const {
    EnsureUpdateAccess(true);
    // Gives the caller a strong reference, or null once the owners of the store are gone.
    return ssoStore_.lock();
}

// --- life cycle ---------------------------------------------------------------------

std::shared_ptr<LifeCycle> SystemServiceImpl::getLifeCycle() {
    EnsureUpdateAccess(true);
    // Built on request and not in the constructor, because shared_from_this() below works only
    // once a shared pointer owns the service. Whatever the life cycle depends on, such as the time
    // source, has to be set before the first call.
    if (!lifeCycle_) {
        // It signs in with the user profile manager's credentials and the
        // discovery handler's single sign-on entries.
        // The edge URL transform asks this service (not the process-wide
        // factory's) for the user's identifiers.
        auto adapter = std::make_shared<EdgeUtilsAdapter>();
        auto source = std::make_shared<SSODiscoverySource>(
            discoveryHandler_->getSSOAuthInfoStoreImpl(),
            std::make_shared<EdgeAuthorizeUrlTransform>(adapter, shared_from_this(), nullptr), adapter,
            std::make_shared<ConfigurationServiceProviderImpl>());
        // ssoTimerTime_ is read at this moment only. A time source set later does not reach this
        // life cycle.
        lifeCycleImpl_ = LifeCycleImplFactory(getFactory(), std::move(source), getUserProfileManager(), eventManager_,
                                              ssoTimerTime_);
        // Two pointers to one object: the interface for callers, and the implementation for the
        // reset-on-start flag, which the interface does not offer here. setTestLifeCycle() has to
        // keep the two in step.
        lifeCycle_ = lifeCycleImpl_;
        // If the factory delivers nothing, lifeCycle_ stays null and the next call goes through
        // the whole construction again.
        if (lifeCycle_) {
            lifeCycle_->RegisterPriorityResetCallback(kResetPriority, resetProvider());
        }
        // Has to follow the assignment of lifeCycle_, since it gives up while that is null.
        buildConfigRefetchHandler();
    }
    return lifeCycle_;
}

void SystemServiceImpl::buildConfigRefetchHandler() {
    // An existing handler is kept, so this can be called on each request. Only setTestLifeCycle()
    // clears the handler and so allows a new one.
    if (configRefetchHandler_) {
        return;
    }
    if (!lifeCycle_) {
        // The handler lives on the life cycle's states: it is built with the
        // first real one (a later getLifeCycle() tries to build it again).
        DLOG_WARNING(kLog, "No life cycle: the configuration refetch handler is not built yet.");
        return;
    }
    // The time source and the store are taken as they are at this moment; the store is passed as
    // null if its owners are already gone.
    configRefetchHandler_ =
        ConfigRefetchHandlerImpl::build(getFactory(), discoveryHandler_, lifeCycle_, getUserProfileManager(),
                                        eventManager_, ssoStore_.lock(), configRefetchTime_);
}

void SystemServiceImpl::setConfigRefetchTimeSource(std::shared_ptr<draxel::TimeSource> time) {
    EnsureUpdateAccess(true);
    // Has an effect only on a handler built later. As the first getLifeCycle() builds the handler
    // too, the time source must be set before it, or before the next build after
    // setTestLifeCycle().
    configRefetchTime_ = std::move(time);
}

void SystemServiceImpl::setSSOTimerTimeSource(std::shared_ptr<draxel::TimeSource> time) {
    EnsureUpdateAccess(true);
    // Read only when getLifeCycle() builds a life cycle, so setting it afterwards changes nothing
    // for the existing one.
    ssoTimerTime_ = std::move(time);
}

std::shared_ptr<ConfigRefetchHandler> SystemServiceImpl::getConfigRefetchHandler() {
    return getConfigRefetchHandlerImpl();
}

std::shared_ptr<ConfigRefetchHandlerImpl> SystemServiceImpl::getConfigRefetchHandlerImpl() {
    EnsureUpdateAccess(true);
    getLifeCycle();
    // Normally getLifeCycle() has just built the handler and this returns at once. It is needed
    // after setTestLifeCycle(): lifeCycle_ is then already set, so getLifeCycle() skips its
    // construction block and the handler with it.
    buildConfigRefetchHandler();
    return configRefetchHandler_;
}

void SystemServiceImpl::setTestLifeCycle(std::shared_ptr<LifeCycle> lifeCycle) {
    EnsureUpdateAccess(true);
    if (lifeCycle_) {
        // The old life cycle has to drop the relay first. Otherwise a reset run by the replaced
        // object would still wipe the data of this service.
        lifeCycle_->UnregisterResetCallback(resetProvider());
    }
    lifeCycle_ = std::move(lifeCycle);
    // Null when the replacement is of another class. The reset code and
    // setUserProfileEmailAddress() test for that and do without the flag.
    lifeCycleImpl_ = std::dynamic_pointer_cast<LifeCycleImpl>(lifeCycle_);
    if (lifeCycle_) {
        lifeCycle_->RegisterPriorityResetCallback(kResetPriority, resetProvider());
    }
    // The refetch handler belongs to the life cycle it was built with: the
    // next request builds one for the replacement.
    configRefetchHandler_.reset();
}

std::shared_ptr<ProviderResetDataCallback> SystemServiceImpl::resetProvider() {
    // One relay serves the whole life of the service, so that unregistering passes the very
    // pointer that was registered. It must be created after a shared pointer owns the service;
    // before that, weak_from_this() is empty and the relay would do nothing.
    if (!resetProvider_) {
        resetProvider_ = std::make_shared<ResetProviderRelay>(weak_from_this());
    }
    return resetProvider_;
}

void SystemServiceImpl::InvokeResetData() {
    // The discovery part first, where it may wait (for a running discovery,
    // for the edge gateway): on this thread when it is not the dispatcher's,
    // else queued to the background task dispatcher. Only the credentials and
    // keys need the dispatcher.
    discoveryHandler_->resetDiscoveryData();
    // The task holds a strong reference, so the service cannot be destroyed between handing the
    // task over and running it.
    getFactory()->getServicesDispatcher()->runOrWait([self = shared_from_this()] { self->resetCredentialsAndKeys(); },
                                                     "SystemServiceImpl::InvokeResetData");
}

void SystemServiceImpl::resetCredentialsAndKeys() {
    // The reset-on-start flag is kept by the life cycle, so one has to exist before the flag is
    // read.
    if (!lifeCycle_) {
        getLifeCycle();
    }
    // A life cycle of another class keeps no reset-on-start flag: then
    // nothing is pending and everything is reset.
    const bool resetOnStart = lifeCycleImpl_ && lifeCycleImpl_->getResetOnStartPending();
    auto manager = getUserProfileManager();
    // The flag is set by setUserProfileEmailAddress() when one user's address replaces another's.
    // By the time of the reset the manager already has the new address, so only the stored
    // credentials are reset; without the flag the wider reset runs.
    if (resetOnStart) {
        manager->resetStoredCredentials();
    } else {
        manager->resetAllCredentials();
    }
    // Must come before the new seeding below, which returns at once while a seed or a key manager
    // is still in place.
    manager->resetEncryptKeyManager();
    // Writes after the reset still need keys.
    seedKeyStoreIfUnseeded();
    if (lifeCycleImpl_) {
        // Cleared as the last step, so a reset broken off by an exception leaves the flag set for
        // the next attempt.
        lifeCycleImpl_->setResetOnStartPending(false);
    }
}

// --- user profile and credentials ------------------------------------------------------

std::shared_ptr<UserProfileManager> SystemServiceImpl::getUserProfileManager() {
    // The lock covers both the test and the construction, so threads that ask at the same time get
    // the same manager. There is no dispatcher check, which lets getters such as
    // getSuggestedUsername() be called from other threads.
    draxel::ScopedLock lock(userProfileManagerMutex_);
    if (!userProfileManager_) {
        auto syncProvider = std::make_shared<DefaultSyncProvider>(startupHandler_);
        auto configurationProvider = std::make_shared<ConfigurationServiceProviderImpl>();
        // The generator and the manager share one configuration provider.
        auto generator = std::make_shared<UserProfileGenerator>(configurationProvider);
        userProfileManager_ = std::make_shared<UserProfileManager>(
            configurationProvider, generator, std::make_shared<CredentialsStorePersister>(), syncProvider);
    }
    return userProfileManager_;
}

std::string SystemServiceImpl::getSuggestedUsername() { return getUserProfileManager()->getSuggestedUsername(); }

UserProfileEmailAddress SystemServiceImpl::GetUserProfileEmailAddressWithOrigin() {
    return getUserProfileManager()->getUserProfileEmailAddressWithOrigin();
}

std::string SystemServiceImpl::getUserProfileEmailAddress() {
    const UserProfileEmailAddress address = GetUserProfileEmailAddressWithOrigin();
    // A generated address or the default user counts as no address, so callers get an empty
    // string. getDomainFromUserProfileEmailAddress() does not filter this way and works on the
    // unfiltered address.
    if (address.origin == UserProfileEmailAddress::GENERATED_DEFAULT ||
        UserProfileBuilder::isDefaultUser(address.address)) {
        return std::string();
    }
    return address.address;
}

std::string SystemServiceImpl::getDomainFromUserProfileEmailAddress() {
    const std::string address = GetUserProfileEmailAddressWithOrigin().address;
    // The last '@' counts: for "a@b@c" it is at index 3 and substr(4) gives "c". Text without an
    // '@' gives an empty string, and so does text that ends with one.
    const auto at = address.rfind('@');
    return at == std::string::npos ? std::string() : address.substr(at + 1);
}

void SystemServiceImpl::setUserProfileEmailAddress(const std::string& address) {
    EnsureUpdateAccess(true);
    const std::string shown = getUserProfileEmailAddress();
    // Compared with the filtered address. If only a generated one exists, shown is empty, so
    // setting that same text explicitly is not taken as unchanged: it is stored and announced.
    // Setting an empty address while none is shown does nothing.
    if (address == shown) {
        return;
    }
    // A first address (nothing shown before) replaces nobody's data, so no reset is marked.
    // Changing from user A to user B marks one, and so does changing from A to an empty address.
    if (!shown.empty()) {
        // Another user's profile: the next start resets the data first.
        if (!lifeCycle_) {
            getLifeCycle();
        }
        if (lifeCycleImpl_) {
            // Marked before the new address is stored, so the profile is not changed without the
            // mark if something below throws.
            lifeCycleImpl_->setResetOnStartPending(true);
        } else {
            DLOG_WARNING(kLog, "The life cycle keeps no reset-on-start flag; the profile changes without it.");
        }
    }
    getUserProfileManager()->setUserProfileEmailAddress(address);
    // Announced after the store, so that observers who read the address get the new one.
    multicastObserver_->fireOnUserProfileEmailAddressChanged();
}

// Unlike the setter, this neither marks a reset nor notifies observers from here.
void SystemServiceImpl::clearUserProfileEmailAddress() { getUserProfileManager()->clearUserProfileEmailAddress(); }

void SystemServiceImpl::restoreProfileAndSuggestedUsernameToConfigAfterReset() {
    getUserProfileManager()->restoreProfileAndSuggestedUsernameToConfigAfterReset();
}

bool SystemServiceImpl::getFastLoginEnabled() { return getUserProfileManager()->getFastLoginEnabled(); }

void SystemServiceImpl::setFastLoginEnabled(bool enabled) {
    // Its notification needs the dispatcher: checked first, so a call from
    // elsewhere changes nothing.
    EnsureUpdateAccess(true);
    // Setting the present value is silent: nothing is written and no observer is called.
    if (getFastLoginEnabled() == enabled) {
        return;
    }
    getUserProfileManager()->setFastLoginEnabled(enabled);
    multicastObserver_->fireOnFastLoginEnabledChanged();
}

std::shared_ptr<UserProfileFastLogin> SystemServiceImpl::getUserProfileFastLogin() {
    draxel::ScopedLock lock(userProfileManagerMutex_);
    // Does not build the manager: the result is null until getUserProfileManager() has been called
    // once.
    return userProfileManager_;
}

void SystemServiceImpl::SecureUpdateCredentials(const std::string& username, const draxel::SecureString& password,
                                                unsigned int authenticatorId, bool verified) {
    EnsureUpdateAccess(true);
    auto manager = getUserProfileManager();
    if (authenticatorId == kDirectoryAuthenticatorId) {
        auto stored = GetCredentialsForService(kDirectoryAuthenticatorId);
        // Synchronised directory credentials follow another authenticator, and a separate write
        // here would make the two differ. With none stored, or with unsynchronised ones, the
        // update goes on.
        if (stored && stored->getSynced()) {
            DLOG_DEBUG(kLog,
                       "The LDAP credentials are synchronised to another authenticator, no need to update them "
                       "with the configuration.");
            return;
        }
    }
    // The mode follows from the authenticator alone: 1800 gives OAuth_SSO, while 1000 or 1500
    // gives Password.
    const auto mode = authenticatorId == kCloudAuthenticatorId ? CredentialsAuthorizationModeEnum::OAuth_SSO
                                                               : CredentialsAuthorizationModeEnum::Password;
    manager->updateCredentials(username, password, mode, authenticatorId, verified);
}

void SystemServiceImpl::SecureUpdateCredentialsSimplified(const std::string& username, unsigned int authenticatorId,
                                                          bool verified) {
    EnsureUpdateAccess(true);
    // Same choice of mode as in SecureUpdateCredentials(), so the two must be changed together.
    // This path carries no password and does not test for synchronised directory credentials.
    const auto mode = authenticatorId == kCloudAuthenticatorId ? CredentialsAuthorizationModeEnum::OAuth_SSO
                                                               : CredentialsAuthorizationModeEnum::Password;
    getUserProfileManager()->updateCredentialsSimplified(username, mode, authenticatorId, verified);
}

void SystemServiceImpl::VerifyCredentials(unsigned int authenticatorId, bool verified) {
    EnsureUpdateAccess(true);
    DLOG_DEBUG(kLog, "VerifyCredentials authenticatorId = " << authenticatorId);
    getUserProfileManager()->verifyCredentials(authenticatorId, verified);
}

void SystemServiceImpl::SetCredentialAsNonLocal(unsigned int authenticatorId) {
    EnsureUpdateAccess(true);
    getUserProfileManager()->setCredentialAsNonLocal(authenticatorId);
}

void SystemServiceImpl::VerifyCredentialsAndAlterUsername(const std::string& username, unsigned int authenticatorId,
                                                          bool verified) {
    EnsureUpdateAccess(true);
    getUserProfileManager()->verifyCredentialsAndAlterUsername(username, authenticatorId, verified);
}

std::shared_ptr<Credentials> SystemServiceImpl::GetCredentialsForService(unsigned int authenticatorId) {
    return getUserProfileManager()->getCredentialsForAuthenticator(authenticatorId);
}

void SystemServiceImpl::setHistoryUserId(unsigned int authenticatorId, const std::string& userId) {
    // Checked first: its notification needs the dispatcher.
    EnsureUpdateAccess(true);
    historyUserIds_[authenticatorId] = userId;
    // An id is stored for each authenticator, but getHistoryUserId() returns only that of the
    // login authenticator. With 1000 as login authenticator, a new id for 1200 is stored without a
    // notification, because the visible value has not changed.
    if (authenticatorId == startupHandler_->GetLoginAuthenticator()) {
        multicastObserver_->fireOnHistoryUserIdChanged();
    }
}

std::string SystemServiceImpl::getHistoryUserId() const {
    // The answer depends on the current login authenticator, so it can change through
    // setAuthenticatorId() without any id being stored. A missing entry gives an empty string and
    // is not added to the map.
    const auto found = historyUserIds_.find(startupHandler_->GetLoginAuthenticator());
    return found == historyUserIds_.end() ? std::string() : found->second;
}

// An id that was not stored is ignored, and no notification is sent from here.
void SystemServiceImpl::removeHistoryUserId(unsigned int authenticatorId) { historyUserIds_.erase(authenticatorId); }

void SystemServiceImpl::setAuthenticatorId(unsigned int authenticatorId) {
    EnsureUpdateAccess(true);
    // SetLoginAuthenticator() is reached through the implementation class. With a handler of
    // another class the id is dropped without a message.
    if (auto handler = std::dynamic_pointer_cast<StartupHandlerImpl>(getStartupHandler())) {
        handler->SetLoginAuthenticator(authenticatorId);
    }
}

// --- locale ------------------------------------------------------------------------------

void SystemServiceImpl::setLocale(const std::string& locale) {
    eventManager_->setLocale(locale);
    stringManager_->setLocale(locale);
    // Has to come last: the display name is looked up through stringManager_, which must already
    // have the new locale.
    updateKelvo90AuthenticatorWithNewLocale();
}

// The event manager can answer for both managers, since setLocale() gives them the same value.
std::string SystemServiceImpl::getLocale() const { return eventManager_->getLocale(); }

std::string SystemServiceImpl::GetLocalisedString(unsigned int serviceId, const std::string& key) {
    return stringManager_->getLocalString(serviceId, key, true);
}

void SystemServiceImpl::updateKelvo90AuthenticatorWithNewLocale() {
    // The factory is handed finished text, not a key, so the name has to be looked up and set
    // again after each change of locale.
    getFactory()->setAuthenticatorDisplayName(kKelvo90AuthenticatorId,
                                              GetLocalisedString(kKelvo90AuthenticatorId, "Kelvo90ProductName"));
}

// --- service events and health ---------------------------------------------------------------

void SystemServiceImpl::raiseEvent(unsigned int code, unsigned int serviceId, Severity severity,
                                   const std::wstring& description, const StringList& arguments,
                                   bool connectionFailure) {
    // Common path of the AddServiceEvent() overloads that carry no action.
    auto event = std::make_shared<ServiceEventImpl>(getFactory(), code, serviceId, severity, connectionFailure, true);
    // A null list means that the event has no description arguments.
    if (arguments) {
        event->setDescriptionArguments(*arguments);
    }
    // The text is filed with the event manager under service id and code, not in the event. It is
    // set before the event is added, so whoever hears of the event can already find its text.
    eventManager_->setEventDescription(serviceId, code, description);
    eventManager_->addEvent(event);
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity) {
    // Without a text from the caller, the one known for this service and code is looked up and
    // filed again unchanged. The overloads that have no connectionFailure parameter pass true for
    // it; a caller that reports something else must use one that has it.
    raiseEvent(code, serviceId, severity, eventManager_->getEventDescription(serviceId, code, true), nullptr, true);
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity,
                                        const std::wstring& description) {
    raiseEvent(code, serviceId, severity, description, nullptr, true);
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity,
                                        const std::wstring& description, StringList arguments) {
    raiseEvent(code, serviceId, severity, description, arguments, true);
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity,
                                        const std::wstring& description, bool connectionFailure) {
    raiseEvent(code, serviceId, severity, description, nullptr, connectionFailure);
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity,
                                        const std::wstring& description, StringList arguments, bool connectionFailure) {
    raiseEvent(code, serviceId, severity, description, arguments, connectionFailure);
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity,
                                        const std::wstring& description, Action action) {
    // Does not go through raiseEvent(), because the action is handed to the event's constructor.
    // The order is the same: text first, then the event.
    auto event = std::make_shared<ServiceEventImpl>(getFactory(), code, serviceId, severity, action, true, true);
    eventManager_->setEventDescription(serviceId, code, description);
    eventManager_->addEvent(event);
}

void SystemServiceImpl::AddServiceEvent(Action action) {
    DLOG_DEBUG(kLog, "AddServiceEvent - fire service event with action: " << actionName(action));
    // None leaves a log line but raises no event.
    if (action == ActionTypeEnum::None) {
        return;
    }
    // The code follows from the action: SignOut gives 99, Reset gives 100 and another action gives
    // 1. The code also selects the description looked up below, under this service's own type id.
    const unsigned int code = action == ActionTypeEnum::SignOut ? 99 : action == ActionTypeEnum::Reset ? 100 : 1;
    const std::wstring description = eventManager_->getEventDescription(kTypeId, code, true);
    auto event =
        std::make_shared<ServiceEventImpl>(getFactory(), code, kTypeId, static_cast<Severity>(4), action, true, true);
    eventManager_->setEventDescription(kTypeId, code, description);
    eventManager_->addEvent(event);
}

void SystemServiceImpl::ClearServiceEvents() { eventManager_->clearEvents(); }

SystemServiceImpl::ServiceEventList SystemServiceImpl::getServiceEvents() const { return eventManager_->getEvents(); }

std::uint32_t SystemServiceImpl::getUnreadErrorsCount() const { return eventManager_->getUnreadErrorsCount(); }

std::shared_ptr<std::vector<std::shared_ptr<ServerHealthInformation>>> SystemServiceImpl::getServerHealthInformation()
    const {
    return healthManager_->getServerHealthInformation();
}

ServerHealthStatusEnum::ServerHealthStatus SystemServiceImpl::getCombinedServerHealthStatus() const {
    return healthManager_->getCombinedServerHealthStatus();
}

// --- server addresses and stores -------------------------------------------------------------------

SystemServiceImpl::ServerAddressList SystemServiceImpl::getServerAddresses() const {
    EnsureUpdateAccess(true);
    // Returns the shared list itself, not a copy, so entries added later show up in a list that a
    // caller already holds. After setServerAddresses() such a caller still has the old list.
    return serverAddresses_;
}

void SystemServiceImpl::setServerAddresses(ServerAddressList addresses) {
    EnsureUpdateAccess(true);
    // Null is replaced by an empty list, because the methods below use serverAddresses_ without a
    // null test. Observers are not told from here.
    serverAddresses_ =
        addresses ? std::move(addresses) : std::make_shared<std::vector<std::shared_ptr<ServerAddress>>>();
}

void SystemServiceImpl::UpdateServerAddress(const std::string& address, ServerTypeEnum::ServerType type) {
    EnsureUpdateAccess(true);
    for (const auto& entry : *serverAddresses_) {
        // The search ends at the first entry of this type, and null entries are skipped. A changed
        // address is announced by the entry itself; the list's observers are told only when an
        // entry is added.
        if (entry && entry->getType() == type) {
            DLOG_DEBUG(kLog, "Updating server address");
            if (auto impl = std::dynamic_pointer_cast<ServerAddressImpl>(entry)) {
                impl->setAddress(address);
                impl->fireOnAddressChanged();
            }
            return;
        }
    }
    auto added = std::make_shared<ServerAddressImpl>(getFactory());
    added->setAddress(address);
    added->setType(type);
    serverAddresses_->push_back(added);
    DLOG_DEBUG(kLog, "Added new server address");
    // Observers get a list with just the new entry and an empty second list, not the whole of
    // serverAddresses_.
    multicastObserver_->fireOnServerAddressesChanged(
        std::make_shared<std::vector<std::shared_ptr<ServerAddress>>>(1, added),
        std::make_shared<std::vector<std::shared_ptr<ServerAddress>>>());
}

void SystemServiceImpl::setupServerAddresses() {
    std::wstring value;
    if (auto config = getFactory()->getService<ConfigService>()) {
        if (auto entry = config->getConfig(L"PresenceServer")) {
            value = entry->getValue();
        }
    }
    // A missing service, a missing entry and an empty value all end here: no server is listed and
    // nobody is notified.
    if (value.empty()) {
        return;
    }
    const std::string address = ZarvikCoreUtils::toString(value);
    auto added = std::make_shared<ServerAddressImpl>(getFactory());
    added->setAddress(address);
    added->setType(kPresenceServerType);
    serverAddresses_->push_back(added);
    multicastObserver_->fireOnServerAddressesChanged(serverAddresses_,
                                                     std::make_shared<std::vector<std::shared_ptr<ServerAddress>>>());
    DLOG_DEBUG(kLog, "Added PRESENCE server address: " << address);
}

SystemServiceImpl::StringList SystemServiceImpl::getPrimaryConfigStores() const { return primaryConfigStores_; }

void SystemServiceImpl::setPrimaryConfigStores(StringList stores) {
    // Checked first: its notification needs the dispatcher.
    EnsureUpdateAccess(true);
    // The old list is kept so that observers can compare it with the new one. Replacing the
    // pointer, and not the contents, leaves lists already handed out unchanged.
    StringList previous = primaryConfigStores_;
    // Null becomes an empty list, so the getter does not return null after such a call. The
    // notification follows even if the contents are the same as before.
    primaryConfigStores_ = stores ? std::move(stores) : std::make_shared<std::vector<std::string>>();
    multicastObserver_->fireOnPrimaryConfigStoresChanged(primaryConfigStores_, previous);
}

// --- discovery queries --------------------------------------------------------------------------------

bool SystemServiceImpl::UpdatePresenceServerAddressList(StringList addresses) {
    EnsureUpdateAccess(true);
    if (!discoveryHandler_) {
        DLOG_WARNING(kLog, "Failed to store. discoveryHandlerImpl is empty");
        return false;
    }
    // Starts at 0, so if the call below leaves it unset it does not match the presence id.
    unsigned manualId = 0;
    discoveryHandler_->getManualAuthenticatorIdFromDispatcherThread(manualId);
    auto handler = discoveryHandler_->getServiceDiscoveryHandler();
    // The list is passed on only for the manual authenticator 1200. With 0 or 1000, or without a
    // discovery handler, the answer is false and nothing is stored.
    if (manualId != kPresenceAuthenticatorId || !handler) {
        return false;
    }
    return handler->UpdatePresenceServerAddressList(std::move(addresses));
}

bool SystemServiceImpl::isTelephonyOnlyDiscoveryEnabled() {
    // A missing discovery handler and a missing service discovery handler are treated alike: one
    // warning and false as the answer.
    auto handler = discoveryHandler_ ? discoveryHandler_->getServiceDiscoveryHandler() : nullptr;
    if (!handler) {
        DLOG_WARNING(kLog, "Failed to retrieve if Telephony Only discovery is enabled - discoveryHandlerImpl is NULL");
        return false;
    }
    return handler->isTelephonyOnlyDiscoveryEnabled();
}

bool SystemServiceImpl::isQueltoSDKModeEnabled() {
    auto handler = discoveryHandler_ ? discoveryHandler_->getServiceDiscoveryHandler() : nullptr;
    if (!handler) {
        DLOG_WARNING(kLog, "Failed to retrieve if Quelto SDK mode is enabled - discoveryHandlerImpl is NULL");
        return false;
    }
    // False can therefore mean either that the mode is off or that there was no handler to ask;
    // only the log tells the two apart.
    return handler->isQueltoSDKModeEnabled();
}

}  // namespace DraxelUnified
