/*
 * Builds authorize URLs that carry the user's identity, either by extending a given URL or by
 * rewriting a voicemail URL for the edge gateway. The user name, e-mail address and UPN are
 * gathered into a list of parameters, and each parameter yields its own URL instead of being
 * joined with the others. The voicemail path then combines that list with the edge domain, the
 * tokenized URL and the gateway locations taken from the global edge state. An input that is
 * missing shows up as an empty string, list or null pointer, and the public methods answer with an
 * empty list.
 */
#include "sso/EdgeAuthorizeUrlTransform.h"

#include <exception>
#include <utility>

#include "CredentialsImpl.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice/system/UpnRetriever.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("edge-voicemail-urltransform");

const unsigned int kCallControlAuthenticator = 1000;

// The URL as a log may show it: every query value masked as a user identifier
// (a voicemail URL may carry the user), the rest as it stands.
std::string maskedUrl(const std::string& url) {
    const auto query = url.find('?');
    if (query == std::string::npos) {
        return url;
    }
    std::string out = url.substr(0, query + 1);
    std::size_t start = query + 1;
    // The bound is inclusive so that a URL ending in "?" or "&" still gets a pass with an empty
    // pair. For "x?user=bob&flag" the first pass writes "user=" and the masked "bob", and the
    // second copies "flag" unchanged because it has no "=".
    while (start <= url.size()) {
        auto end = url.find('&', start);
        if (end == std::string::npos) {
            end = url.size();
        }
        const std::string pair = url.substr(start, end - start);
        const auto equals = pair.find('=');
        out += equals == std::string::npos
                   ? pair
                   : pair.substr(0, equals + 1) + ZarvikCoreUtils::maskUserIdentifier(pair.substr(equals + 1));
        // The last pair ends where the URL ends. Stopping here keeps an "&" that the input does
        // not have out of the result.
        if (end == url.size()) {
            break;
        }
        out += '&';
        start = end + 1;
    }
    return out;
}

// Asks the controller whether it is initialized before fetching the state, and turns a standard
// exception into null. Callers therefore have a single case to test.
std::shared_ptr<draxel::edge::GlobalEdgeState> globalEdgeState() {
    try {
        if (draxel::netutils::GlobalEdgeStateController::isInitialized()) {
            return draxel::netutils::GlobalEdgeStateController::getGlobalEdgeState();
        }
    } catch (const std::exception& e) {
        DLOG_DEBUG(kLog, "No global edge state: " << e.what());
    }
    return nullptr;
}

std::shared_ptr<SystemService> processSystemService() {
    auto factory = getUnifiedFactory();
    return factory ? factory->getService<SystemService>() : nullptr;
}

}  // namespace

// --- adapter ---------------------------------------------------------------------

std::vector<std::string> EdgeUtilsAdapter::getEdgeServiceLocations() {
    std::vector<std::string> locations;
    auto state = globalEdgeState();
    if (!state) {
        DLOG_WARNING(kLog, "Failed to transform Url because Edge Configuration is not available.");
        return locations;
    }
    unsigned int requestId = 0;
    // The result returned by the call is what the code below uses. The listener only logs a later
    // outcome and does not feed this list.
    const auto result =
        state->getEdgeConfigurationAsync(requestId, std::make_shared<GetEdgeServiceLocationsListener>());
    if (result.result != draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to transform Url because Edge Configuration is not available.");
        return locations;
    }
    const auto service = result.edgeConfig.getHttpEdgeService();
    if (!service.isServiceAvailable()) {
        DLOG_WARNING(kLog, "Failed to transform Url because Edge Http Server is not available.");
        return locations;
    }
    for (const auto& location : service.locations) {
        const std::string address =
            draxel::ip::IpUtils::appendPortToAddress(location.address, static_cast<std::uint32_t>(location.tlsPort));
        if (address.empty()) {
            continue;
        }
        // The closing slash matters: transformVoicemailAuthUrl appends the encoded domain directly
        // to this string as the first path segment.
        locations.push_back("https://" + address + "/");
    }
    return locations;
}

std::string EdgeUtilsAdapter::getEdgeDomain() {
    auto state = globalEdgeState();
    return state ? state->getEdgeDomain() : std::string();
}

std::string EdgeUtilsAdapter::buildTokenizedBaseUrlEncoded(const std::string& url) {
    std::string tokenized;
    auto utils = draxel::edge::EdgeUtils::getInstance();
    if (!utils) {
        return tokenized;
    }
    const auto result = utils->buildTokenizedBaseUrlEncoded(url, tokenized);
    // On a nonzero result, whatever the rewriter may have written to the output is dropped, so the
    // caller gets an empty string and not a partial one.
    if (result != 0) {
        DLOG_DEBUG(kLog, "Failed to encode Url with TransformHttpUrlResult: " << static_cast<int>(result));
        return std::string();
    }
    return tokenized;
}

bool EdgeUtilsAdapter::isInEdgeMode() {
    auto state = globalEdgeState();
    // The null test comes first, so a missing global state answers false without being
    // dereferenced.
    const bool edge = state && state->isEdgeConnectivityAvailable() && !state->isInternalConnectivityAvailable();
    DLOG_WARNING(kLog, "isInEdgeMode: " << (edge ? 1 : 0));
    return edge;
}

void GetEdgeServiceLocationsListener::onEdgeConfigurationRetrieved(
    unsigned int requestId, const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result) {
    DLOG_INFO(kLog, "getEdgeConfigurationAsync triggered by EdgeUtilsAdapter::getEdgeServiceLocations() : requestId: "
                        << requestId << " result : " << result.result);
}

// --- transform -------------------------------------------------------------------

EdgeAuthorizeUrlTransform::EdgeAuthorizeUrlTransform()
    : EdgeAuthorizeUrlTransform(std::make_shared<EdgeUtilsAdapter>(), processSystemService(), nullptr) {}

EdgeAuthorizeUrlTransform::EdgeAuthorizeUrlTransform(std::shared_ptr<EdgeUtilsAdapter> adapter,
                                                     std::shared_ptr<SystemService> systemService,
                                                     std::shared_ptr<UpnRetriever> upnRetriever)
    : adapter_(std::move(adapter)), systemService_(systemService), upnRetriever_(std::move(upnRetriever)) {}

std::string EdgeAuthorizeUrlTransform::Parameter::text() const {
    return name + ZarvikCoreUtils::percentEncode(value, "@");
}

std::string EdgeAuthorizeUrlTransform::Parameter::masked() const {
    return name + ZarvikCoreUtils::maskUserIdentifier(value);
}

std::string EdgeAuthorizeUrlTransform::getEmailAddress() {
    // Locking the weak pointer keeps the service alive for this call. If the service is gone, or
    // does not offer the user operations, the cast gives null and the address is empty.
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(systemService_.lock());
    return operations ? operations->GetUserProfileEmailAddressWithOrigin().address : std::string();
}

// Works in two locked steps with the retriever called in between, so the mutex is not held while
// the UPN is fetched. Two threads may both reach the retriever; the first to store a non-empty UPN
// decides what both return. An empty answer is not remembered as final, so the next call asks
// again.
std::string EdgeAuthorizeUrlTransform::currentUpn() {
    std::shared_ptr<UpnRetriever> retriever;
    {
        draxel::ScopedLock lock(mutex_);
        if (!upn_.empty()) {
            return upn_;
        }
        if (!upnRetriever_) {
            upnRetriever_ = UpnRetriever::createRetriever();
        }
        retriever = upnRetriever_;
    }
    const std::string upn = retriever ? retriever->getCurrentUserUpn() : std::string();
    draxel::ScopedLock lock(mutex_);
    // Checked again because another thread may have stored a UPN while the lock was released.
    if (upn_.empty()) {
        upn_ = upn;
    }
    return upn_;
}

std::vector<EdgeAuthorizeUrlTransform::Parameter> EdgeAuthorizeUrlTransform::userParameters() {
    std::vector<Parameter> parameters;
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(systemService_.lock());
    auto credentials = operations ? operations->GetCredentialsForService(kCallControlAuthenticator) : nullptr;
    const std::string username = credentials ? credentials->getUsername() : std::string();
    if (!username.empty()) {
        DLOG_DEBUG(kLog, "Extracting the username from the KELVO90 credentials store.");
        parameters.push_back({"&username=", username});
    } else {
        DLOG_WARNING(kLog, "The username is empty.");
    }
    const std::string email = getEmailAddress();
    if (!email.empty()) {
        parameters.push_back({"&email=", email});
        // Without a stored user name, one is derived from the e-mail address. It then follows the
        // e-mail entry instead of leading the list.
        if (username.empty()) {
            parameters.push_back({"&username=", ZarvikCoreUtils::extractUsernameFromUri(email)});
        }
    }
    const std::string upn = currentUpn();
    if (!upn.empty()) {
        parameters.push_back({"&useridentifier=", upn});
    }
    return parameters;
}

// Each parameter begins with "&", so the given URL must already contain a query part for the
// result to be well formed.
std::vector<std::string> EdgeAuthorizeUrlTransform::addUserToEdgeAuthUrl(const std::string& url) {
    std::vector<std::string> urls;
    const auto parameters = userParameters();
    if (url.empty() || parameters.empty()) {
        DLOG_WARNING(kLog, "Failed to addUserToEdgeAuthUrl because the original Url or user parameter is empty.");
        return urls;
    }
    for (const auto& parameter : parameters) {
        urls.push_back(url + parameter.text());
    }
    return urls;
}

std::vector<std::string> EdgeAuthorizeUrlTransform::addStateToEdgeAuthUrl(const std::vector<std::string>& urls,
                                                                          unsigned int state) {
    std::vector<std::string> out;
    // State 0 counts as no state and produces no URLs. Otherwise "h?x=1" with state 7 becomes
    // "h?x=1&state=7".
    if (urls.empty() || state == 0) {
        DLOG_WARNING(kLog, "Failed to addStateToEdgeAuthUrl because the original Url or state parameter is zero.");
        return out;
    }
    for (const auto& url : urls) {
        out.push_back(url + "&state=" + std::to_string(state));
    }
    return out;
}

// Produces every pairing of gateway location and identity parameter: two locations and three
// parameters give six URLs, the first three for the first location. The cheap checks on URL,
// identity and domain come before the rewriter and the gateway locations are asked.
std::vector<std::string> EdgeAuthorizeUrlTransform::transformVoicemailAuthUrl(const std::string& url) {
    std::vector<std::string> urls;
    const auto parameters = userParameters();
    if (url.empty()) {
        DLOG_WARNING(kLog, "Failed to transform Url because the original Url is empty.");
        return urls;
    }
    if (parameters.empty()) {
        DLOG_WARNING(kLog, "Failed to transform Url because the user parameter is empty.");
        return urls;
    }
    DLOG_WARNING(kLog, "Auth Url to transform: " << maskedUrl(url));
    const std::string domain = adapter_ ? adapter_->getEdgeDomain() : std::string();
    // This return also covers a null adapter, which yields an empty domain above. The unguarded
    // adapter calls below depend on it.
    if (domain.empty()) {
        DLOG_WARNING(kLog, "Failed to transform Url because the edge domain is empty.");
        return urls;
    }
    const std::string tokenized = adapter_->buildTokenizedBaseUrlEncoded(url);
    // The encoded domain becomes a path segment. Standard Base64 can contain "/", "+" and "=",
    // which have meanings of their own in a URL, so the URL-safe alphabet without padding is used.
    const std::string encodedDomain = draxel::base64url_encode_without_padding(
        reinterpret_cast<const unsigned char*>(domain.data()), static_cast<unsigned long>(domain.size()));
    const auto locations = adapter_->getEdgeServiceLocations();
    for (const auto& location : locations) {
        // The base already has its "?" and first query fields, which is why the parameters can be
        // appended with a leading "&".
        const std::string base = location + encodedDomain + "/authorize?response_type=token&client_id=" +
                                 SingleSignOnClientSettings::onPremClientId() + "&realm=local&service=" + tokenized;
        for (const auto& parameter : parameters) {
            urls.push_back(base + parameter.text());
            // Logs the masked form of the parameter, while the returned URL carries the real
            // value.
            DLOG_WARNING(kLog, "transformedUrl: " << base << parameter.masked());
        }
    }
    return urls;
}

}  // namespace DraxelUnified
