#pragma once
// The discovery configuration interface over the unified factory:
// configuration keys through the configuration feature set, credentials and
// the profile e-mail address through the system service registered in the
// factory (its SystemServiceUserOperations), fast login through its user
// profile manager. Threads: as DiscoveryConfigurationInterface says; the
// held credential pointers and the UPN are filled lazily by the one caller.

#include <memory>
#include <string>
#include <vector>

#include "systemservice/SystemServiceAuthenticatorIdsEnum.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "systemservice/records/UserProfileEmailAddress.h"

namespace DraxelUnified {

class Credentials;
class UnifiedFactory;

class DiscoveryConfigurationInterfaceImpl : public DiscoveryConfigurationInterface {
public:
    // Fetches nothing.
    explicit DiscoveryConfigurationInterfaceImpl(std::shared_ptr<UnifiedFactory> factory);

    DomainData getDomain() override;
    DomainData getVoiceServicesDomain() override;
    std::string getPresenceServerUrl() override;
    void initCredentials() override;
    DiscoveryCredentials getEdgeCredentials() override;
    void saveEdgeCredentials(const DiscoveryCredentials& credentials, bool verified) override;
    draxel::kelvo90::AuthenticationInformation getKelvo90Authenticator() override;
    draxel::kelvo90::IdentifierInformation getKelvo90Identifier() override;
    void saveKelvo90Credentials(const draxel::kelvo90::KelvoCredentials& credentials, bool verified) override;
    std::string getUpnName() override;
    std::string getUsername() override;
    std::string getEmailAddress() override;
    std::string getExcludedServicesList() override;
    void saveServiceDiscoveryInfoToConfigStore(const std::vector<ServiceInformation>& services) override;
    void saveManualPresenceServerTypeToConfigStore(const std::wstring& type) override;
    bool getServicesDomainSsoEmailPromptEnabled() override;
    bool getTelephonyOnlyDiscoveryEnabled() override;
    bool getQueltoSDKModeEnabled() override;
    bool isFastLoginEnabled() override;

    // The key's value as UTF-8; empty when the key is empty, absent or
    // empty, or the configuration feature set is missing. Calling thread.
    std::string getConfigValue(const std::wstring& key);
    // The profile e-mail address with its origin, read on the services
    // dispatcher thread (a caller elsewhere waits for it).
    UserProfileEmailAddress getUserProfileEmailAddress();
    // Replaces the stored user principal name.
    void setUpnName(const std::string& name);
    // Saves the credentials of authenticator `id` (dispatcher thread): an
    // unverification of credentials already unverified for the same user
    // (any case) writes nothing; token sign-on credentials are only
    // verified; others are replaced with user name and password.
    void saveCredentialsInDispatcherThread(const DiscoveryCredentials& credentials, bool verified,
                                           SystemServiceAuthenticatorIdsEnum::SystemServiceAuthenticatorIds id);

    static const std::wstring servicesDomainKey;
    static const std::wstring voiceServicesDomainKey;
    static const std::wstring presenceServerUrlKey;
    static const std::wstring excludedServicesListKey;
    static const std::wstring servicesDomainSsoEmailPromptKey;
    static const std::wstring telephonyOnlyDiscoveryKey;
    static const std::wstring queltoSDKModeKey;

    // USER_PROVIDED -> EMAIL_ADDRESS_FROM_USER_INPUT, UPN -> WINDOWS_UPN,
    // every other origin -> UNKNOWN_ORIGIN.
    static DomainOrigin::Origin userProfileOriginToDomainOrigin(
        UserProfileEmailAddress::UserProfileEmailAddressOrigin origin);

private:
    void initEdgeCredentials();
    void initKelvo90Credentials();
    UserProfileEmailAddress getUserProfileEmailAddressFromDispatcherThread();
    bool isGeneratedDefaultUser(const UserProfileEmailAddress& address);
    void saveCredentials(const DiscoveryCredentials& credentials, bool verified,
                         SystemServiceAuthenticatorIdsEnum::SystemServiceAuthenticatorIds id);

    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<Credentials> edgeCredentials;
    std::shared_ptr<Credentials> kelvo90Credentials;
    std::string upnName;
};

}  // namespace DraxelUnified
