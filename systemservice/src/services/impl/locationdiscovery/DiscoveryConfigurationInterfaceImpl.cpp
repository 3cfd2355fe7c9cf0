/*
 * Supplies service discovery with domains, switches, user identity and credentials, and writes
 * credentials and discovery results back. Reads go through small helpers that turn a missing
 * factory, feature set or system service into null, which the members then log and turn into an
 * empty value or false. The domain comes from configuration first and from the profile e-mail
 * address second. Credential objects and the UPN are kept in members after the first successful
 * fetch, so later getters reuse them. Saves and the e-mail address read are routed to the services
 * dispatcher thread, or run directly when there is no dispatcher.
 */
#include "locationdiscovery/DiscoveryConfigurationInterfaceImpl.h"

#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/configuration/ServiceDiscoveryConfigStore.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/UserProfileBuilder.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice/system/UpnRetriever.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/TimeUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

using AuthenticatorId = SystemServiceAuthenticatorIdsEnum::SystemServiceAuthenticatorIds;

// Null covers both a missing factory and a factory without this feature set, so callers need only
// one check.
std::shared_ptr<ConfigFeatureSet> configFeatureSet(const std::shared_ptr<UnifiedFactory>& factory) {
    return factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
}

std::shared_ptr<SystemService> systemService(const std::shared_ptr<UnifiedFactory>& factory) {
    return factory ? factory->getService<SystemService>() : nullptr;
}

// The user relays of the registered system service; empty when there is no
// system service or it offers none.
std::shared_ptr<SystemServiceUserOperations> userOperations(const std::shared_ptr<UnifiedFactory>& factory) {
    // The cast yields null for a null service as well, so no separate check is needed. The result
    // shares ownership with the service, which therefore stays alive while a caller holds it.
    return std::dynamic_pointer_cast<SystemServiceUserOperations>(systemService(factory));
}

// Null means that no credentials could be had, for whatever reason. The callers that keep the
// result treat null as "not fetched yet" and ask again on the next use.
std::shared_ptr<Credentials> credentialsForService(const std::shared_ptr<UnifiedFactory>& factory, AuthenticatorId id) {
    auto operations = userOperations(factory);
    return operations ? operations->GetCredentialsForService(id) : nullptr;
}

// Dispatcher thread. Holds no pointer to the interface object, so a save
// posted by an interface destroyed since still runs safely. Named as the
// member it serves, so its log entries carry that name.
void saveCredentialsInDispatcherThread(const std::shared_ptr<UnifiedFactory>& factory,
                                       const DiscoveryCredentials& credentials, bool verified, AuthenticatorId id) {
    // Only Edge has its own label; any other id is logged as Kelvo90.
    const char* label = id == SystemServiceAuthenticatorIdsEnum::Edge ? "Edge login" : "Kelvo90";
    auto service = systemService(factory);
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(service);
    if (!operations) {
        DLOG_WARNING(kLog, "System service instance is invalid.");
    }
    auto stored = operations ? operations->GetCredentialsForService(id) : nullptr;
    if (stored) {
        // Skips a write that would change nothing. With "Ann" stored as unverified, a save for
        // "ann" with verified false returns here. A save with verified true goes on, as does one
        // for another user name or one that withdraws an existing verification.
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(credentials.username, stored->getUsername()) &&
            !stored->getVerified() && !verified) {
            DLOG_INFO(kLog, "The user we are attempting to unverify is already unverified. Not attempting update.");
            return;
        }
        // With OAuth_SSO only the verified flag is passed on, and the user name and password
        // handed in are not written. The mode is taken from the stored credentials, not from the
        // incoming ones.
        if (stored->getAuthorizationMode() == CredentialsAuthorizationModeEnum::OAuth_SSO) {
            // service cannot be null here: stored was obtained through operations, which is a cast
            // of this same pointer.
            service->VerifyCredentials(id, verified);
        } else {
            operations->SecureUpdateCredentials(credentials.username, credentials.password, id, verified);
        }
    }
    DLOG_DEBUG(kLog, label << " Credentials are saved.");
}

// Ignores case, so "on", "On" and "ON" match the same word. An empty value, which is what a
// missing key yields, matches none of the words used here.
bool equalsWord(const std::string& value, const char* word) {
    return ZarvikCoreUtils::caseInsensitiveStringEquals(value, std::string(word));
}

}  // namespace

// These key names must match the configuration text exactly as it is spelled, and the spelling is
// not uniform: this one starts in lower case while others start with a capital or contain
// underscores. They are built during static initialisation, so static initialisers in other source
// files must not rely on them.
const std::wstring DiscoveryConfigurationInterfaceImpl::servicesDomainKey = L"servicesDomain";
const std::wstring DiscoveryConfigurationInterfaceImpl::voiceServicesDomainKey = L"VoiceServicesDomain";
const std::wstring DiscoveryConfigurationInterfaceImpl::presenceServerUrlKey = L"PresenceServerUrl";
const std::wstring DiscoveryConfigurationInterfaceImpl::excludedServicesListKey = L"ServiceDiscoveryExcludedServices";
const std::wstring DiscoveryConfigurationInterfaceImpl::servicesDomainSsoEmailPromptKey =
    L"ServicesDomainSsoEmailPrompt";
const std::wstring DiscoveryConfigurationInterfaceImpl::telephonyOnlyDiscoveryKey = L"TelephonyOnlyDiscovery";
const std::wstring DiscoveryConfigurationInterfaceImpl::queltoSDKModeKey = L"Quelto_SDK_Mode";

// --- values ------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, DomainOrigin::Origin origin) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added origin. A value outside the enumerators falls through to the return below the
    // switch.
    switch (origin) {
        case DomainOrigin::SERVICES_DOMAIN_KEY:
            return out << "'ServicesDomain' Key from ConfigService";
        case DomainOrigin::VOICE_SERVICES_DOMAIN_KEY:
            return out << "VoiceServicesDomain Key from ConfigService";
        case DomainOrigin::EMAIL_ADDRESS_FROM_USER_INPUT:
            return out << "Email Address from UserInput";
        case DomainOrigin::WINDOWS_UPN:
            return out << "Windows User Principal Name (UPN)";
        case DomainOrigin::UNKNOWN_ORIGIN:
            return out << "Unknown Origin";
    }
    // The cast to int is essential: streaming origin itself would select this same operator again
    // and recurse without end.
    return out << "Unexpected value (" << static_cast<int>(origin) << ")";
}

// username starts as the whole input, so both early returns leave the full text there and domain
// empty. For "ann" the result is username "ann" and an empty domain.
UserProfileEmailAddressParser::UserProfileEmailAddressParser(const std::string& emailAddress) : username(emailAddress) {
    if (emailAddress.empty()) {
        DLOG_WARNING(kLog, "Email Address is blank.");
        return;
    }
    const std::string::size_type at = emailAddress.rfind('@');
    if (at == std::string::npos) {
        DLOG_WARNING(kLog, "Malformed Email Address.");
        return;
    }
    // When '@' is the final character, at + 1 equals the length, which substr accepts by returning
    // an empty string. "ann@" therefore parses to username "ann" without a domain, and no warning
    // is logged here.
    domain = emailAddress.substr(at + 1);
    username = emailAddress.substr(0, at);
}

// --- construction ------------------------------------------------------------------

DiscoveryConfigurationInterfaceImpl::DiscoveryConfigurationInterfaceImpl(std::shared_ptr<UnifiedFactory> factory)
    : factory(std::move(factory)) {}

DomainOrigin::Origin DiscoveryConfigurationInterfaceImpl::userProfileOriginToDomainOrigin(
    UserProfileEmailAddress::UserProfileEmailAddressOrigin origin) {
    switch (origin) {
        case UserProfileEmailAddress::USER_PROVIDED:
            return DomainOrigin::EMAIL_ADDRESS_FROM_USER_INPUT;
        case UserProfileEmailAddress::UPN:
            return DomainOrigin::WINDOWS_UPN;
        // A generated default address also ends up here. Its domain can still be used by
        // getDomain, but is then reported with an unknown origin.
        default:
            return DomainOrigin::UNKNOWN_ORIGIN;
    }
}

// --- configuration reads -----------------------------------------------------------

std::string DiscoveryConfigurationInterfaceImpl::getConfigValue(const std::wstring& key) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "Requested to retrieve the config value for an empty config key string");
        return std::string();
    }
    // configFeatureSet copes with a null factory too; testing it here first lets the log tell a
    // missing factory, logged as an error, from a missing feature set, logged as a warning.
    if (!factory) {
        DLOG_ERROR(kLog, "The unified factory has not been initialised.");
        return std::string();
    }
    auto featureSet = configFeatureSet(factory);
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot get the key");
        return std::string();
    }
    std::wstring value;
    const std::string keyText = ZarvikCoreUtils::toString(key);
    if (!featureSet->getConfig(key, value, false)) {
        DLOG_DEBUG(kLog, keyText << " key has not been found.");
        return std::string();
    }
    // An absent key and a key with an empty value differ only in the log. Both return an empty
    // string, so callers cannot tell them apart.
    if (value.empty()) {
        DLOG_WARNING(kLog, keyText << " key has empty value");
        return std::string();
    }
    std::string text = ZarvikCoreUtils::toString(value);
    DLOG_DEBUG(kLog, keyText << " key retrieved value: " << text);
    return text;
}

DomainData DiscoveryConfigurationInterfaceImpl::getDomain() {
    DomainData result(getConfigValue(servicesDomainKey), DomainOrigin::SERVICES_DOMAIN_KEY);
    if (result.domain.empty()) {
        DLOG_DEBUG(kLog, "ServicesDomain key not found, parsing email address.");
        const UserProfileEmailAddress address = getUserProfileEmailAddress();
        if (!address.address.empty()) {
            const UserProfileEmailAddressParser parser(address.address);
            // The origin follows the address even if parsing finds no domain, so a known origin
            // does not imply that domain is filled.
            result = DomainData(parser.getDomain(), userProfileOriginToDomainOrigin(address.origin));
            if (result.domain.empty()) {
                DLOG_WARNING(kLog, "Domain is not set. Edge Login may fail!!");
            }
        } else {
            DLOG_WARNING(kLog, "Unable to get the email address. Edge Login may fail!!");
            // The origin has to be reset because result still carries SERVICES_DOMAIN_KEY from the
            // failed key lookup above.
            result = DomainData(std::string(), DomainOrigin::UNKNOWN_ORIGIN);
        }
    }
    DLOG_INFO(kLog, "Domain is set to: " << result.domain);
    return result;
}

// Unlike getDomain this has no fallback. The origin is VOICE_SERVICES_DOMAIN_KEY even when the key
// is missing, so callers must test the domain itself, as getKelvo90Identifier does.
DomainData DiscoveryConfigurationInterfaceImpl::getVoiceServicesDomain() {
    DomainData result(getConfigValue(voiceServicesDomainKey), DomainOrigin::VOICE_SERVICES_DOMAIN_KEY);
    DLOG_INFO(kLog, "Retrieved VoiceServicesDomain: " << result.domain);
    return result;
}

std::string DiscoveryConfigurationInterfaceImpl::getPresenceServerUrl() { return getConfigValue(presenceServerUrlKey); }

std::string DiscoveryConfigurationInterfaceImpl::getExcludedServicesList() {
    std::string list = getConfigValue(excludedServicesListKey);
    DLOG_INFO(kLog, "Retrieved ServiceDiscoveryExcludedServices: " << list);
    return list;
}

bool DiscoveryConfigurationInterfaceImpl::getServicesDomainSsoEmailPromptEnabled() {
    // Only the word "ON" switches the prompt on. A missing key, an empty value or "TRUE" leaves it
    // off.
    const bool enabled = equalsWord(getConfigValue(servicesDomainSsoEmailPromptKey), "ON");
    DLOG_INFO(kLog, (enabled ? "'Services Domain Sso Email Prompt' set to ON."
                             : "'Services Domain Sso Email Prompt' set to OFF."));
    return enabled;
}

bool DiscoveryConfigurationInterfaceImpl::getTelephonyOnlyDiscoveryEnabled() {
    // This switch expects "TRUE" where the e-mail prompt expects "ON", so a value of "ON" reads as
    // disabled here.
    const bool enabled = equalsWord(getConfigValue(telephonyOnlyDiscoveryKey), "TRUE");
    DLOG_INFO(kLog, (enabled ? "'Telephony Only Discovery' set to TRUE." : "'Telephony Only Discovery' set to FALSE."));
    return enabled;
}

bool DiscoveryConfigurationInterfaceImpl::getQueltoSDKModeEnabled() {
    const bool enabled = equalsWord(getConfigValue(queltoSDKModeKey), "TRUE");
    DLOG_INFO(kLog, (enabled ? "'Quelto SDK Mode' set to TRUE." : "'Quelto SDK Mode' set to FALSE."));
    return enabled;
}

// --- user identity -----------------------------------------------------------------

UserProfileEmailAddress DiscoveryConfigurationInterfaceImpl::getUserProfileEmailAddressFromDispatcherThread() {
    // Stays default-constructed when the system service is missing, and the caller gets that
    // object back rather than an error.
    UserProfileEmailAddress address;
    auto operations = userOperations(factory);
    if (!operations) {
        DLOG_WARNING(kLog, "System service instance is invalid.");
    } else {
        address = operations->GetUserProfileEmailAddressWithOrigin();
    }
    if (address.address.empty()) {
        DLOG_WARNING(kLog, "Email Address is not set.");
    }
    return address;
}

UserProfileEmailAddress DiscoveryConfigurationInterfaceImpl::getUserProfileEmailAddress() {
    UserProfileEmailAddress address;
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    // Without a dispatcher there is no thread to hand over to, so the read happens on the calling
    // thread. A null factory also takes this branch and ends with an empty address, since
    // userOperations then returns null.
    if (!dispatcher) {
        address = getUserProfileEmailAddressFromDispatcherThread();
    } else {
        // Capturing this raw is possible because runOrWait hands back the lambda's result, so the
        // member call has finished before this function goes on.
        address =
            dispatcher->runOrWait([this] { return getUserProfileEmailAddressFromDispatcherThread(); },
                                  "DiscoveryConfigurationInterface::getUserProfileEmailAddressFromDispatcherThread");
    }
    if (address.address.empty()) {
        DLOG_WARNING(kLog, "Email Address is not set.");
    }
    return address;
}

std::string DiscoveryConfigurationInterfaceImpl::getEmailAddress() { return getUserProfileEmailAddress().address; }

std::string DiscoveryConfigurationInterfaceImpl::getUpnName() {
    // Only a non-empty name counts as cached. If no retriever is available or it returns nothing,
    // the next call asks again.
    if (upnName.empty()) {
        auto retriever = UpnRetriever::createRetriever();
        if (retriever) {
            upnName = retriever->getCurrentUserUpn();
        }
    }
    // The name is masked for the log only; the caller receives it in full.
    DLOG_INFO(kLog, "UPN Name: " << ZarvikCoreUtils::maskUserIdentifier(upnName));
    return upnName;
}

// A name set here takes precedence over the system's, because getUpnName looks it up only when the
// member is empty. Setting an empty string therefore triggers a new lookup on the next read.
void DiscoveryConfigurationInterfaceImpl::setUpnName(const std::string& name) { upnName = name; }

std::string DiscoveryConfigurationInterfaceImpl::getUsername() {
    // The credentials object is fetched once and then kept, but the user name is read from it on
    // each call.
    if (!kelvo90Credentials) {
        initKelvo90Credentials();
    }
    std::string username = kelvo90Credentials ? kelvo90Credentials->getUsername() : std::string();
    if (username.empty()) {
        DLOG_WARNING(kLog, "The username is empty.");
    }
    return username;
}

// Either sign is enough: the address itself is recognised as the default user, or its origin says
// that it was generated.
bool DiscoveryConfigurationInterfaceImpl::isGeneratedDefaultUser(const UserProfileEmailAddress& address) {
    const bool generated = UserProfileBuilder::isDefaultUser(address.address) ||
                           address.origin == UserProfileEmailAddress::GENERATED_DEFAULT;
    DLOG_INFO(kLog, "userProfileEmailAddress : " << ZarvikCoreUtils::maskUserIdentifier(address.address)
                                                 << " result: " << (generated ? 1 : 0));
    return generated;
}

draxel::kelvo90::IdentifierInformation DiscoveryConfigurationInterfaceImpl::getKelvo90Identifier() {
    draxel::kelvo90::IdentifierInformation identifier;
    identifier.upn = getUpnName();
    const UserProfileEmailAddress address = getUserProfileEmailAddress();
    // A generated address is not a real mailbox of the user, so email stays unset and only the
    // flag tells the receiver why.
    if (isGeneratedDefaultUser(address)) {
        identifier.isDefaultGeneratedEmail = true;
    } else {
        identifier.email = address.address;
    }
    // Tested separately from the default-user check above, so both flags can be set for one
    // address.
    if (address.origin == UserProfileEmailAddress::UPN) {
        DLOG_DEBUG(kLog, "user profile is upn");
        identifier.isUpnGeneratedEmail = true;
    }
    identifier.servicesDomainSsoEmailPromptEnabled = getServicesDomainSsoEmailPromptEnabled();
    identifier.username = getUsername();
    // The voice domain takes priority. With VoiceServicesDomain "voice.example.com" and
    // servicesDomain "example.com" the identifier gets "voice.example.com"; without the voice key
    // it gets "example.com", and without both keys the domain of the e-mail address.
    identifier.domain = getVoiceServicesDomain().domain;
    if (identifier.domain.empty()) {
        identifier.domain = getDomain().domain;
    }
    return identifier;
}

// --- credentials -------------------------------------------------------------------

void DiscoveryConfigurationInterfaceImpl::initCredentials() {
    // Both fetches run even if credentials are already held, so this call refreshes the pointers,
    // while the getters fetch only when a pointer is null.
    initEdgeCredentials();
    initKelvo90Credentials();
}

void DiscoveryConfigurationInterfaceImpl::initEdgeCredentials() {
    // The assignment is unconditional: a failed fetch replaces an earlier pointer with null, and
    // the next getter tries again.
    edgeCredentials = credentialsForService(factory, SystemServiceAuthenticatorIdsEnum::Edge);
    if (!edgeCredentials) {
        DLOG_WARNING(kLog, "Edge Credential is NULL.");
    }
}

void DiscoveryConfigurationInterfaceImpl::initKelvo90Credentials() {
    kelvo90Credentials = credentialsForService(factory, SystemServiceAuthenticatorIdsEnum::Kelvo90);
    if (!kelvo90Credentials) {
        DLOG_WARNING(kLog, "Kelvo90 Credential is NULL.");
    }
}

DiscoveryCredentials DiscoveryConfigurationInterfaceImpl::getEdgeCredentials() {
    if (!edgeCredentials) {
        DLOG_DEBUG(kLog, "Edge Credential object is NULL. Getting it from SystemService");
        initEdgeCredentials();
    }
    // Returned in its default state when no credentials object can be obtained, so callers see
    // blank fields instead of a failure.
    DiscoveryCredentials result;
    if (!edgeCredentials) {
        DLOG_WARNING(kLog, "Edge Credentials set do not exist.");
        return result;
    }
    result.username = edgeCredentials->getUsername();
    result.password = edgeCredentials->getSecurePassword();
    result.token = edgeCredentials->getSecureOAuthToken();
    // The comparison is strict: with an expiry of 1000 the token is valid at 999 and no longer
    // valid at 1000. The flag is worked out from the expiry alone at the time of this call, so a
    // result kept for later can go stale.
    result.tokenValid = ZarvikCoreUtils::TimeUtils::getCurrentTimeInSeconds() <
                        static_cast<std::int64_t>(edgeCredentials->getExpiryTime());
    if (result.username.empty() && result.password.empty() && result.token.empty()) {
        DLOG_WARNING(kLog, "The Edge Credentials are blank.");
    }
    return result;
}

draxel::kelvo90::AuthenticationInformation DiscoveryConfigurationInterfaceImpl::getKelvo90Authenticator() {
    if (!kelvo90Credentials) {
        initKelvo90Credentials();
    }
    draxel::kelvo90::AuthenticationInformation result;
    if (!kelvo90Credentials) {
        DLOG_WARNING(kLog, "Kelvo90 Credentials set do not exist.");
        return result;
    }
    result.username = kelvo90Credentials->getUsername();
    // Exactly one secret is copied: the token for single sign-on, otherwise the password.
    // getEdgeCredentials differs in that it copies both.
    if (kelvo90Credentials->getIsSSOEnabled()) {
        result.oauthToken = kelvo90Credentials->getSecureOAuthToken();
    } else {
        result.password = kelvo90Credentials->getSecurePassword();
    }
    if (!result.isAuthenticatorSet()) {
        DLOG_WARNING(kLog, "The Kelvo90 Authenticator is blank.");
    }
    return result;
}

void DiscoveryConfigurationInterfaceImpl::saveCredentials(const DiscoveryCredentials& credentials, bool verified,
                                                          AuthenticatorId id) {
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    const bool edge = id == SystemServiceAuthenticatorIdsEnum::Edge;
    const draxellogger::Level level = edge ? draxellogger::Level::Info : draxellogger::Level::Debug;
    // Two cases save at once: there is no dispatcher, or checkForUpdateAccess reports that this
    // thread may already do the work. In these cases the save is finished when the function
    // returns; otherwise it is only queued.
    if (!dispatcher || dispatcher->checkForUpdateAccess()) {
        DRAXEL_LOG(kLog, level,
                   (edge ? "Running On Disptacher Thread. Calling Directly to save Edge Credentials, verified "
                         : "Running On Disptacher Thread. Calling Directly to save Kelvo90 Authenticator, verified ")
                       << (verified ? 1 : 0));
        // Inside the class the unqualified name finds the three-parameter member, which adds the
        // factory and forwards to the free function.
        saveCredentialsInDispatcherThread(credentials, verified, id);
        return;
    }
    DRAXEL_LOG(kLog, level,
               (edge ? "Enqueuing saving of edge credentials task onto dispatcher thread, verified "
                     : "Enqueuing saving of kelvo90 Authenticator task onto dispatcher thread, verified ")
                   << (verified ? 1 : 0));
    // The queued task refers to the factory only weakly, so waiting in the queue does not keep it
    // alive. The credentials are captured by value because the caller's object may be gone when
    // the task runs.
    dispatcher->enqueue(draxel::safeTask(std::weak_ptr<UnifiedFactory>(factory),
                                         [credentials, verified, id](UnifiedFactory& owner) {
                                             // The qualification picks the free function; without
                                             // it the member of the same name would be found,
                                             // which needs this object. shared_from_this requires
                                             // the factory to be owned by a shared_ptr.
                                             DraxelUnified::saveCredentialsInDispatcherThread(
                                                 owner.shared_from_this(), credentials, verified, id);
                                         }),
                        edge ? "DiscoveryConfigurationInterface::saveEdgeCredentialsInDispatcherThread"
                             : "DiscoveryConfigurationInterface::saveKelvo90AuthenticatorInDispatcherThread");
}

void DiscoveryConfigurationInterfaceImpl::saveEdgeCredentials(const DiscoveryCredentials& credentials, bool verified) {
    saveCredentials(credentials, verified, SystemServiceAuthenticatorIdsEnum::Edge);
}

void DiscoveryConfigurationInterfaceImpl::saveKelvo90Credentials(const draxel::kelvo90::KelvoCredentials& credentials,
                                                                 bool verified) {
    // Only the authentication part is passed on. Of that, the save step uses the user name and
    // password and does not write a token.
    saveCredentials(DiscoveryCredentials(credentials.authentication), verified,
                    SystemServiceAuthenticatorIdsEnum::Kelvo90);
}

void DiscoveryConfigurationInterfaceImpl::saveCredentialsInDispatcherThread(const DiscoveryCredentials& credentials,
                                                                            bool verified, AuthenticatorId id) {
    DraxelUnified::saveCredentialsInDispatcherThread(factory, credentials, verified, id);
}

// --- writes to configuration -------------------------------------------------------

void DiscoveryConfigurationInterfaceImpl::saveServiceDiscoveryInfoToConfigStore(
    const std::vector<ServiceInformation>& services) {
    auto featureSet = configFeatureSet(factory);
    if (!featureSet) {
        DLOG_WARNING(kLog,
                     "The Config Service Feature set does not exist. Cannot add the Service Discovery Config Store to "
                     "the Config Service!!");
        return;
    }
    // Each call wraps the services in a new store and adds it; nothing here removes a store added
    // by an earlier call.
    featureSet->addConfigStore(std::make_shared<ServiceDiscovery::ServiceDiscoveryConfigStore>(services));
}

void DiscoveryConfigurationInterfaceImpl::saveManualPresenceServerTypeToConfigStore(const std::wstring& type) {
    auto featureSet = configFeatureSet(factory);
    if (!featureSet) {
        DLOG_ERROR(kLog,
                   "The Config Service Feature set does not exist. Cannot set the presence server type to the Config "
                   "Service!!");
        return;
    }
    // A refused write is only logged. The function returns nothing, so the caller does not learn
    // that the type was not set.
    if (!featureSet->setInMemoryConfig(L"DiscoveredPresenceServerType", type)) {
        DLOG_WARNING(kLog, "The presence server type could not be written to the Config Service.");
    }
}

// --- other -------------------------------------------------------------------------

bool DiscoveryConfigurationInterfaceImpl::isFastLoginEnabled() {
    // False can mean that fast login is off, that there is no system service or that there is no
    // profile; only the log tells these apart. The lookup runs on the calling thread and is
    // repeated on each call.
    auto operations = userOperations(factory);
    if (!operations) {
        DLOG_WARNING(kLog, "System service instance is invalid.");
        return false;
    }
    auto profile = operations->getUserProfileFastLogin();
    if (!profile) {
        DLOG_WARNING(kLog, "UserProfileManager instance is invalid.");
        return false;
    }
    return profile->getFastLoginEnabled();
}

}  // namespace DraxelUnified
