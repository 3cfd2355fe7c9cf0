#pragma once
// Discovery's one view of configuration and of the signed-in user: which
// domain to discover, where the voice services and the presence server are,
// the excluded services, the switches that change how discovery runs, the
// identifiers and credentials to present to the call-control server and to
// the edge gateway, and the two places where discovery writes back
// (credentials after a verification, and its own configuration store).

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "draxel/SecureString.h"
#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/KelvoCredentials.h"

namespace DraxelUnified {

// Credentials as discovery passes them. A plain value.
struct DiscoveryCredentials {
    DiscoveryCredentials() = default;
    DiscoveryCredentials(const DiscoveryCredentials&) = default;
    DiscoveryCredentials& operator=(const DiscoveryCredentials&) = default;
    // User name, password and OAuth token copied; the token counts as valid.
    explicit DiscoveryCredentials(const draxel::kelvo90::AuthenticationInformation& authentication)
        : username(authentication.username), password(authentication.password), token(authentication.oauthToken) {}

    std::string username;
    draxel::SecureString password;
    // The OAuth token.
    draxel::SecureString token;
    // False when the stored credentials' expiry time has passed.
    bool tokenValid = true;
};

// Where a discovered domain came from.
struct DomainOrigin {
    enum Origin {
        SERVICES_DOMAIN_KEY = 0,
        VOICE_SERVICES_DOMAIN_KEY = 1,
        EMAIL_ADDRESS_FROM_USER_INPUT = 2,
        WINDOWS_UPN = 3,
        UNKNOWN_ORIGIN = 4,
    };
};
// The origin's description ("'ServicesDomain' Key from ConfigService", ...);
// a value outside the enumeration prints "Unexpected value (<number>)".
std::ostream& operator<<(std::ostream& out, DomainOrigin::Origin origin);

// A discovered domain and where it came from. A plain value.
struct DomainData {
    DomainData() = default;
    DomainData(std::string domainText, DomainOrigin::Origin domainOrigin)
        : domain(std::move(domainText)), origin(domainOrigin) {}

    std::string domain;
    DomainOrigin::Origin origin = DomainOrigin::UNKNOWN_ORIGIN;
};

// Splits an e-mail address at its last "@". Warns "Email Address is blank."
// for an empty text and "Malformed Email Address." for a text without "@"
// (whose user name is then the whole text and whose domain is empty).
class UserProfileEmailAddressParser {
public:
    explicit UserProfileEmailAddressParser(const std::string& emailAddress);

    std::string getDomain() const { return domain; }
    std::string getUsername() const { return username; }

private:
    std::string domain;
    std::string username;
};

// One instance serves one discovery wiring. It holds no lock: one caller at
// a time (discovery uses it from its worker thread under the discovery
// handler's lock). Configuration reads run on the calling thread; reading
// the profile e-mail address runs on the services dispatcher thread and
// blocks a caller elsewhere until it has run (so a caller must not hold a
// lock that a dispatcher task waits for); saving credentials runs on the
// services dispatcher thread and never blocks the caller.
class DiscoveryConfigurationInterface {
public:
    // "servicesDomain" with origin SERVICES_DOMAIN_KEY when set; otherwise
    // the domain of the profile e-mail address with the address's origin
    // (empty with UNKNOWN_ORIGIN when there is no address).
    virtual DomainData getDomain() = 0;
    // "VoiceServicesDomain" with origin VOICE_SERVICES_DOMAIN_KEY, also when empty.
    virtual DomainData getVoiceServicesDomain() = 0;
    // "PresenceServerUrl", empty when absent.
    virtual std::string getPresenceServerUrl() = 0;
    // Fetches the stored credentials of the edge gateway and of the
    // call-control server again (dispatcher thread).
    virtual void initCredentials() = 0;
    // The edge gateway's credentials; all empty when there are none.
    virtual DiscoveryCredentials getEdgeCredentials() = 0;
    // Saves the edge gateway's credentials on the dispatcher thread; returns
    // at once when called elsewhere.
    virtual void saveEdgeCredentials(const DiscoveryCredentials& credentials, bool verified) = 0;
    // User name and token (single sign-on) or password of the call-control
    // server's credentials; empty when there are none.
    virtual draxel::kelvo90::AuthenticationInformation getKelvo90Authenticator() = 0;
    // The identifiers for the call-control user look-up.
    virtual draxel::kelvo90::IdentifierInformation getKelvo90Identifier() = 0;
    // Saves the call-control server's credentials as saveEdgeCredentials does.
    virtual void saveKelvo90Credentials(const draxel::kelvo90::KelvoCredentials& credentials, bool verified) = 0;
    // The user principal name, asked of the platform once while empty.
    virtual std::string getUpnName() = 0;
    // The call-control server's stored user name, or empty.
    virtual std::string getUsername() = 0;
    // The profile e-mail address, or empty.
    virtual std::string getEmailAddress() = 0;
    // "ServiceDiscoveryExcludedServices", empty when absent.
    virtual std::string getExcludedServicesList() = 0;
    // Adds a new discovery configuration store built from the services.
    virtual void saveServiceDiscoveryInfoToConfigStore(const std::vector<ServiceInformation>& services) = 0;
    // Writes "DiscoveredPresenceServerType" to the in-memory store.
    virtual void saveManualPresenceServerTypeToConfigStore(const std::wstring& type) = 0;
    // "ServicesDomainSsoEmailPrompt" is "ON" (any case).
    virtual bool getServicesDomainSsoEmailPromptEnabled() = 0;
    // "TelephonyOnlyDiscovery" is "TRUE" (any case).
    virtual bool getTelephonyOnlyDiscoveryEnabled() = 0;
    // "Quelto_SDK_Mode" is "TRUE" (any case).
    virtual bool getQueltoSDKModeEnabled() = 0;
    // The user profile manager's fast-login switch; false without one.
    virtual bool isFastLoginEnabled() = 0;
    virtual ~DiscoveryConfigurationInterface() = default;
};

}  // namespace DraxelUnified
