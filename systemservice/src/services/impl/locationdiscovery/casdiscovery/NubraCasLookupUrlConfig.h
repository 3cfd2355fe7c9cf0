#pragma once
// Where the cloud lookup goes and the cloud single sign-on page it hands to
// the SSO information store: the base URL (the configured presence server,
// else the deployment's default), the SSO page URL, and the record of the
// last successful lookup URL.
//
// Threads: holds only the factory; every member may be called on any thread
// (the configuration feature set is safe to use from any thread).

#include <memory>
#include <string>

namespace DraxelUnified {

class UnifiedFactory;

class NubraCasLookupUrlConfig {
public:
    virtual ~NubraCasLookupUrlConfig() = default;
    // The base (scheme, host, port) of "presenceServerUrl" when set, else
    // DEFAULT_PRESENCE_BASE_URL().
    virtual std::string getPresenceBaseUrl() = 0;
    // getPresenceBaseUrl() + "/cas/FederatedSSO?org=" + domain, then
    // "&type=connect2" or "&clientid=" + the cloud client id, then
    // "&Partner=" + "SsoPartner" when set; domain and partner percent-encoded.
    virtual std::string createNubraSSOAuthUrl(const std::string& domain, const bool& useConnect2) = 0;
    // Writes "last_cas_lookup_url" (a failure is logged).
    virtual void setLastCasUrl(const std::string& url) = 0;
    // "presenceServerUrl" and "SsoPartner"; empty when not set.
    virtual std::string getPresenceUrlFromConfig() = 0;
    virtual std::string getNubraPartnerIdFromConfig() = 0;
};

class NubraCasLookupUrlConfigImpl : public NubraCasLookupUrlConfig {
public:
    explicit NubraCasLookupUrlConfigImpl(std::shared_ptr<UnifiedFactory> factory);

    // The base URL of the cloud login service: the deployment setting
    // NubraCasLookupSettings::presenceBaseUrl().
    static std::string DEFAULT_PRESENCE_BASE_URL();

    std::string getPresenceBaseUrl() override;
    std::string createNubraSSOAuthUrl(const std::string& domain, const bool& useConnect2) override;
    void setLastCasUrl(const std::string& url) override;
    std::string getPresenceUrlFromConfig() override;
    std::string getNubraPartnerIdFromConfig() override;

private:
    std::string configValue(const std::wstring& key);

    std::shared_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
