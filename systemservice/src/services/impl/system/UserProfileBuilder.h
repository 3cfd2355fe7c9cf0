#pragma once
// Builds the profile e-mail address and the suggested user name from what
// configuration remembers of earlier sign-ins (the last signed-in user, the
// address mobile discovery last used, the services and presence domains, the
// user principal name), and generates them from the configuration keys.
//
// The builder is a plain value used by one thread at a time; its static
// helpers may be called on any thread. The generator may be called on any
// thread where its configuration accessor may be used. Logs mask user
// identifiers.

#include <memory>
#include <string>

#include "systemservice/records/UserProfileEmailAddress.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;

class UserProfileBuilder {
public:
    static constexpr const char* kDefaultUsername = "defaultuser";

    UserProfileBuilder() = default;

    // True when the address is at least as long as "defaultuser@" and starts
    // with exactly that text (case matters); "defaultuser" alone is not the
    // default user.
    static bool isDefaultUser(const std::string& address);

    // The address of the rules, first that applies: the last user as it is
    // when it is an address and the last presence server was not the
    // on-premises one (LAST_LOGGEDIN_USER); the mobile discovery address when
    // the services domain is empty (LAST_FROM_MOBILE_DISCOVERY); the user
    // part of the last user (GENERATED when it had a domain, else
    // LAST_LOGGEDIN_USER), the UPN (UPN) or "defaultuser" (GENERATED_DEFAULT),
    // completed with the services domain, else the presence domain. Without
    // either domain an incomplete address is empty with origin UNKNOWN.
    static UserProfileEmailAddress buildUserProfileEmailAddress(const std::string& lastUser, bool lastServerIsLorvik,
                                                                const std::string& presenceDomain,
                                                                const std::string& servicesDomain,
                                                                const std::string& previousMobileProfile);
    // The last user when it is an address (and the last presence server was
    // not the on-premises one), else the mobile discovery address when the
    // services domain is empty and it is an address, else the last user as
    // it is (possibly empty).
    static std::string buildSuggestedUsername(const std::string& lastUser, bool lastServerIsLorvik,
                                              const std::string& servicesDomain,
                                              const std::string& previousMobileProfile);

    // The text contains "@".
    static bool isEmail(const std::string& text);
    static bool useLastLoginUserAsIs(const std::string& lastUser, bool lastServerIsLorvik);
    static bool usePreviousMobileDiscoveryProfile(const std::string& servicesDomain,
                                                  const std::string& previousMobileProfile);
    // The text before the first "@", or the whole text without one.
    static std::string extractUsername(const std::string& text);
    // The text after the first "@", or empty without one.
    static std::string extractDomainFromEmail(const std::string& text);

    // --- builder state ---------------------------------------------------
    // UserProfileEmailAddress(value, origin) of the state.
    UserProfileEmailAddress buildUserProfileEmailAddress() const;
    // Keep the part; build user + "@" + domain once both parts are there.
    void setUsername(const std::string& part);
    void setDomain(const std::string& part);
    void setOrigin(UserProfileEmailAddress::UserProfileEmailAddressOrigin origin) { origin_ = origin; }
    // The value is non-empty.
    bool isComplete() const { return !value_.empty(); }
    // Origin UNKNOWN, every text empty.
    void clear();
    // Takes the process's UPN (UpnRetriever): user and domain parts from it;
    // false when the UPN is empty.
    bool retrieveUpn();

private:
    void setUsernameToUserProfileEmailAddress(const std::string& lastUser, bool lastServerIsLorvik,
                                              const std::string& servicesDomain,
                                              const std::string& previousMobileProfile);
    void setDomainToUserProfileEmailAddress(const std::string& presenceDomain, const std::string& servicesDomain);
    void build();

    UserProfileEmailAddress::UserProfileEmailAddressOrigin origin_ = UserProfileEmailAddress::UNKNOWN;
    std::string value_;
    std::string username_;
    std::string domain_;
};

// Generates the profile address and the suggested user name from the keys
// "LastLoggedInUserName", "PresenceServerType" ("LORVIK" in any case: the
// on-premises presence server), "PresenceDomain", "servicesDomain" and
// "previousMobileDiscoveryProfile".
class UserProfileGenerator {
public:
    explicit UserProfileGenerator(std::shared_ptr<ConfigurationServiceProvider> configurationProvider);
    virtual ~UserProfileGenerator();

    // The built address; the default one (empty, UNKNOWN) when its text is empty.
    virtual UserProfileEmailAddress getGeneratedUserProfileEmailAddress();
    virtual std::string getGeneratedSuggestedUsername();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
