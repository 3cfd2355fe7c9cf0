/*
 * Works out a profile e-mail address and a suggested user name from remembered sign-in data. The
 * generator reads the configuration into one Inputs value and passes it to the builder's static
 * functions. For the address, a username step runs first and either fills the whole value or only
 * the user part; a domain step then completes what is still open, or clears everything when no
 * domain is known. The origin is recorded along the way and tells which rule supplied the address.
 * The suggested name shares the first two rules but never goes through the builder state.
 */
#include "system/UserProfileBuilder.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/system/UpnRetriever.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kBuilderLog = draxellogger::getLogger("draxel-unified.services.system.UserProfileBuilder");
const draxellogger::Logger& kGeneratorLog =
    draxellogger::getLogger("draxel-unified.services.system.UserProfileGenerator");
}  // namespace

bool UserProfileBuilder::isDefaultUser(const std::string& address) {
    const std::string prefix = std::string(kDefaultUsername) + "@";
    return address.size() >= prefix.size() && address.compare(0, prefix.size(), prefix) == 0;
}

// Only the presence of "@" is tested, so this is no check that the address is well formed.
bool UserProfileBuilder::isEmail(const std::string& text) { return text.find('@') != std::string::npos; }

// An address from a Lorvik sign-in is not taken over whole; later rules may keep its user part and
// attach a configured domain.
bool UserProfileBuilder::useLastLoginUserAsIs(const std::string& lastUser, bool lastServerIsLorvik) {
    return isEmail(lastUser) && !lastServerIsLorvik;
}

// A known services domain switches this rule off, because an address can then be built with that
// domain.
bool UserProfileBuilder::usePreviousMobileDiscoveryProfile(const std::string& servicesDomain,
                                                           const std::string& previousMobileProfile) {
    return servicesDomain.empty() && isEmail(previousMobileProfile);
}

std::string UserProfileBuilder::extractUsername(const std::string& text) {
    DLOG_DEBUG(kBuilderLog, "Extracting username - stripping out a portion before the @");
    const auto at = text.find('@');
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string UserProfileBuilder::extractDomainFromEmail(const std::string& text) {
    DLOG_DEBUG(kBuilderLog, "Extracting Domain - stripping out a portion after the @");
    const auto at = text.find('@');
    if (at == std::string::npos) {
        DLOG_DEBUG(kBuilderLog, "The user profile is not an email addess - unable to extract the domain.");
        return std::string();
    }
    return text.substr(at + 1);
}

UserProfileEmailAddress UserProfileBuilder::buildUserProfileEmailAddress(const std::string& lastUser,
                                                                         bool lastServerIsLorvik,
                                                                         const std::string& presenceDomain,
                                                                         const std::string& servicesDomain,
                                                                         const std::string& previousMobileProfile) {
    UserProfileBuilder builder;
    // The username step must come first: the domain step looks at whether a value is already there
    // and would otherwise attach a domain before the whole-address rules had their turn.
    builder.setUsernameToUserProfileEmailAddress(lastUser, lastServerIsLorvik, servicesDomain, previousMobileProfile);
    builder.setDomainToUserProfileEmailAddress(presenceDomain, servicesDomain);
    return builder.buildUserProfileEmailAddress();
}

// The tests run in the same order as in setUsernameToUserProfileEmailAddress; change both
// together, or the suggested name and the profile address will follow different rules.
std::string UserProfileBuilder::buildSuggestedUsername(const std::string& lastUser, bool lastServerIsLorvik,
                                                       const std::string& servicesDomain,
                                                       const std::string& previousMobileProfile) {
    DLOG_INFO(kBuilderLog, "Building SuggestedUsername");
    if (useLastLoginUserAsIs(lastUser, lastServerIsLorvik)) {
        DLOG_INFO(
            kBuilderLog,
            "lastLoggedInUser is email address and previous user is not LORVIK, using it for user profile address");
        return lastUser;
    }
    if (usePreviousMobileDiscoveryProfile(servicesDomain, previousMobileProfile)) {
        DLOG_INFO(kBuilderLog, "previousMobileDiscoveryProfile looks like email, using it");
        return previousMobileProfile;
    }
    return lastUser;
}

UserProfileEmailAddress UserProfileBuilder::buildUserProfileEmailAddress() const {
    return UserProfileEmailAddress(value_, origin_);
}

void UserProfileBuilder::build() {
    value_ = username_ + "@" + domain_;
    username_ = value_;
}

void UserProfileBuilder::setUsername(const std::string& part) {
    username_ = part;
    // Either setter may be called first; the one that supplies the second non-empty part triggers
    // build(). With only one part present value_ stays empty, and isComplete() relies on that.
    if (!domain_.empty()) build();
}

void UserProfileBuilder::setDomain(const std::string& part) {
    domain_ = part;
    if (!username_.empty()) build();
}

void UserProfileBuilder::clear() {
    origin_ = UserProfileEmailAddress::UNKNOWN;
    value_.clear();
    username_.clear();
    domain_.clear();
}

// Setting both parts completes the value at once, so the later domain step leaves it alone. An
// empty UPN, which is what NoUpnRetriever returns, leaves the state untouched and lets the caller
// go on to the default name.
bool UserProfileBuilder::retrieveUpn() {
    const auto retriever = UpnRetriever::createRetriever();
    const std::string upn = retriever ? retriever->getCurrentUserUpn() : std::string();
    if (upn.empty()) return false;
    setUsername(extractUsername(upn));
    setDomain(extractDomainFromEmail(upn));
    return true;
}

void UserProfileBuilder::setUsernameToUserProfileEmailAddress(const std::string& lastUser, bool lastServerIsLorvik,
                                                              const std::string& servicesDomain,
                                                              const std::string& previousMobileProfile) {
    if (useLastLoginUserAsIs(lastUser, lastServerIsLorvik)) {
        DLOG_INFO(kBuilderLog, "Using last logged in user as is");
        // Writes value_ directly and leaves the parts empty. That already makes the builder
        // complete, so the configured domains are not used.
        value_ = lastUser;
        origin_ = UserProfileEmailAddress::LAST_LOGGEDIN_USER;
        return;
    }
    if (usePreviousMobileDiscoveryProfile(servicesDomain, previousMobileProfile)) {
        DLOG_INFO(kBuilderLog, "previousMobileDiscoveryProfile looks like email, using it");
        value_ = previousMobileProfile;
        origin_ = UserProfileEmailAddress::LAST_FROM_MOBILE_DISCOVERY;
        return;
    }
    DLOG_INFO(kBuilderLog, "UserProfileEmailAddress email not available, setting the username");
    // From here on only the user part is known, apart from the UPN case, and the domain step has
    // to finish the address.
    if (!lastUser.empty()) {
        if (isEmail(lastUser)) {
            DLOG_INFO(kBuilderLog, "Extracting username from last logged in user");
            // An address gets here when it came from a Lorvik sign-in and the mobile discovery
            // rule did not apply. Its old domain is dropped, hence the origin GENERATED.
            setUsername(extractUsername(lastUser));
            origin_ = UserProfileEmailAddress::GENERATED;
        } else {
            DLOG_INFO(kBuilderLog, "Using last logged in user as is for username");
            setUsername(lastUser);
            origin_ = UserProfileEmailAddress::LAST_LOGGEDIN_USER;
        }
        return;
    }
    DLOG_INFO(kBuilderLog, "Trying to retrieve the UserProfileEmailAddress from the UPN.");
    if (retrieveUpn()) {
        origin_ = UserProfileEmailAddress::UPN;
        // The address is masked before it is logged; the other messages of this step name only the
        // rule that was chosen.
        DLOG_INFO(kBuilderLog, "UPN retrieved, successfully created the UserProfileEmailAddress: "
                                   << ZarvikCoreUtils::maskUserIdentifier(value_));
        return;
    }
    DLOG_INFO(kBuilderLog, "username is empty, using default string for username");
    setUsername(kDefaultUsername);
    origin_ = UserProfileEmailAddress::GENERATED_DEFAULT;
}

void UserProfileBuilder::setDomainToUserProfileEmailAddress(const std::string& presenceDomain,
                                                            const std::string& servicesDomain) {
    DLOG_INFO(kBuilderLog, "Setting UserProfileEmailAddress domain");
    // True after the last-user, mobile discovery and UPN rules, which supply a domain of their
    // own.
    if (isComplete()) {
        DLOG_INFO(kBuilderLog, "The UserProfileEmailAddress is ready, no domain to be set");
        return;
    }
    if (!servicesDomain.empty()) {
        DLOG_INFO(kBuilderLog, "servicesDomain is not empty, using it");
        setDomain(servicesDomain);
    } else if (!presenceDomain.empty()) {
        DLOG_INFO(kBuilderLog, "presenceDomain is not empty, using it");
        setDomain(presenceDomain);
    } else {
        DLOG_WARNING(kBuilderLog, "unable to set the domain, user profile building failed");
        // Drops the user part and the origin as well, so callers get an empty address with origin
        // UNKNOWN, not an origin that describes half an address.
        clear();
    }
}

// --- generator -----------------------------------------------------------------

struct UserProfileGenerator::Impl {
    explicit Impl(std::shared_ptr<ConfigurationServiceProvider> provider)
        : configurationProvider(std::move(provider)) {}

    // One set of values for a single call, so both steps of the builder work on the same reading
    // of the configuration.
    struct Inputs {
        std::string lastUser;
        bool lastServerIsLorvik = false;
        std::string presenceDomain;
        std::string servicesDomain;
        std::string previousMobileProfile;
    };

    Inputs read() const {
        Inputs in;
        // Without a provider all inputs stay empty. The address then falls to the default name,
        // finds no domain and ends up empty, and the suggested name is empty too.
        if (!configurationProvider) return in;
        in.lastUser = configurationProvider->getConfigValue(L"LastLoggedInUserName");
        // Case is ignored, so "Lorvik" and "LORVIK" both count as that server type.
        in.lastServerIsLorvik = ZarvikCoreUtils::caseInsensitiveStringEquals(
            configurationProvider->getConfigValue(L"PresenceServerType"), "LORVIK");
        in.presenceDomain = configurationProvider->getConfigValue(L"PresenceDomain");
        in.servicesDomain = configurationProvider->getConfigValue(L"servicesDomain");
        in.previousMobileProfile = configurationProvider->getConfigValue(L"previousMobileDiscoveryProfile");
        return in;
    }

    std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
};

UserProfileGenerator::UserProfileGenerator(std::shared_ptr<ConfigurationServiceProvider> configurationProvider)
    : impl_(std::make_shared<Impl>(std::move(configurationProvider))) {}

UserProfileGenerator::~UserProfileGenerator() = default;

UserProfileEmailAddress UserProfileGenerator::getGeneratedUserProfileEmailAddress() {
    DLOG_INFO(kGeneratorLog, "getGeneratedUserProfileEmailAddress");
    // The configuration is read anew on each call, so a changed setting shows in the next result.
    const Impl::Inputs in = impl_->read();
    UserProfileEmailAddress address = UserProfileBuilder::buildUserProfileEmailAddress(
        in.lastUser, in.lastServerIsLorvik, in.presenceDomain, in.servicesDomain, in.previousMobileProfile);
    // An empty text can still carry an origin: last user "@old.example" after a Lorvik sign-in has
    // an empty user part but is marked GENERATED. Returning a fresh object drops that origin.
    if (address.address.empty()) return UserProfileEmailAddress();
    return address;
}

std::string UserProfileGenerator::getGeneratedSuggestedUsername() {
    DLOG_INFO(kGeneratorLog, "getGeneratedSuggestedUsername");
    // The presence domain is read as well but not passed on, since the suggested name does not
    // depend on it.
    const Impl::Inputs in = impl_->read();
    return UserProfileBuilder::buildSuggestedUsername(in.lastUser, in.lastServerIsLorvik, in.servicesDomain,
                                                      in.previousMobileProfile);
}

}  // namespace DraxelUnified
