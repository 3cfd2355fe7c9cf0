/*
 * Builds the cloud lookup's base URL and SSO page URL from configuration, falling back to the
 * deployment settings. Reads go through configValue(), which fetches the feature set anew each
 * time, so a configuration change takes effect on the next call. The SSO page URL builds on
 * getPresenceBaseUrl() and so follows the same choice of server.
 */
#include "locationdiscovery/casdiscovery/NubraCasLookupUrlConfig.h"

#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

const wchar_t kPresenceServerUrl[] = L"presenceServerUrl";
const wchar_t kSsoPartner[] = L"SsoPartner";
const wchar_t kLastCasLookupUrl[] = L"last_cas_lookup_url";

}  // namespace

NubraCasLookupUrlConfigImpl::NubraCasLookupUrlConfigImpl(std::shared_ptr<UnifiedFactory> factory)
    : factory_(std::move(factory)) {}

std::string NubraCasLookupUrlConfigImpl::DEFAULT_PRESENCE_BASE_URL() {
    return NubraCasLookupSettings::presenceBaseUrl();
}

// A missing factory, a missing feature set and an unset key all yield an empty string, which the
// callers treat as "not configured".
std::string NubraCasLookupUrlConfigImpl::configValue(const std::wstring& key) {
    auto featureSet = factory_ ? factory_->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!featureSet) return std::string();
    std::wstring value;
    if (!featureSet->getConfig(key, value, false)) return std::string();
    return ZarvikCoreUtils::toString(value);
}

std::string NubraCasLookupUrlConfigImpl::getPresenceUrlFromConfig() { return configValue(kPresenceServerUrl); }

std::string NubraCasLookupUrlConfigImpl::getNubraPartnerIdFromConfig() { return configValue(kSsoPartner); }

// A configured value from which no base URL can be extracted is treated like an unset one and
// gives the default.
std::string NubraCasLookupUrlConfigImpl::getPresenceBaseUrl() {
    const std::string configured = getPresenceUrlFromConfig();
    std::string base =
        configured.empty() ? std::string() : draxel::http::HttpUtils::extractBaseUrlFromHttpUrl(configured);
    if (!base.empty()) {
        DLOG_INFO(kLog, "Returning the Presence Server Base Url from config '" << base << "'.");
        return base;
    }
    return DEFAULT_PRESENCE_BASE_URL();
}

// Example: domain "a&b" with useConnect2 true and partner "x y" ends in
// "?org=a%26b&type=connect2&Partner=x%20y". An empty partner adds no parameter.
std::string NubraCasLookupUrlConfigImpl::createNubraSSOAuthUrl(const std::string& domain, const bool& useConnect2) {
    // The domain is typed by the user and the partner comes from
    // configuration: both are encoded so that neither adds nor cuts a
    // parameter.
    std::string url = getPresenceBaseUrl() + "/cas/FederatedSSO?org=" + ZarvikCoreUtils::percentEncode(domain);
    if (useConnect2) {
        url += "&type=connect2";
    } else {
        url += "&clientid=" + NubraCasLookupSettings::cloudClientId();
    }
    const std::string partner = getNubraPartnerIdFromConfig();
    if (!partner.empty()) url += "&Partner=" + ZarvikCoreUtils::percentEncode(partner);
    return url;
}

// The write is best effort: the caller gets no status, and a missing feature set is logged the
// same way as a rejected write.
void NubraCasLookupUrlConfigImpl::setLastCasUrl(const std::string& url) {
    auto featureSet = factory_ ? factory_->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!featureSet || !featureSet->setConfig(kLastCasLookupUrl, ZarvikCoreUtils::toWideString(url))) {
        DLOG_WARNING(kLog, "failed to set the config key : " << ZarvikCoreUtils::toString(kLastCasLookupUrl));
    }
}

}  // namespace DraxelUnified
