/*
 * Finds a user's device configuration URLs on a Home Yelt server by trying up to three sources in
 * turn. It reads the user's device list for provision URIs, then the resource of the device named
 * there, and finally the list again with a model filter. A later source is tried only while the
 * result is NO_PROVISION_URI. The URLs, the TFTP hosts derived from them and the last answer used
 * go into one shared KelvoUserConfiguration, and the two response classes turn the XML into URL
 * lists.
 */
#include "kelvo-config/yelt/HomeYelt90Query.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char kDevicesResource[] = "/devices";
// Appended directly to the list URL, so that URL must not carry a query yet. The "%20" parts are
// the encoded spaces of the model name.
const char kDeviceSearchFilter[] = "?model=Morvane%20Unified%20Draxelworks";
const char kVersionPrefix[] = "9.";
// Names are relative to the element being parsed: below a device list the path starts with
// "device/", while below a single device it starts at "provision".
const char kProvisionUri[] = "device/provision/uri";
const char kDeviceProvisionUri[] = "provision/uri";
constexpr unsigned int kDepth = 2;

// The body as a secure text; the clear copy is zeroed.
draxel::SecureString takeSecure(std::string& body) {
    draxel::SecureString secure(body);
    draxel::SecureStringUtils::DraxelZeroString(body);
    return secure;
}

// The first run of consecutive pairs of that name with non-empty values.
std::vector<std::string> firstRun(const NameValueList& pairs, const std::string& name) {
    // Values "", "a", "b" under the wanted name, then a pair of another name, then "c", give a and
    // b. An empty value ends the run just as another name does, so later matches are left out.
    std::vector<std::string> run;
    auto pair = pairs.begin();
    while (pair != pairs.end() && !(pair->first == name && !pair->second.empty())) ++pair;
    for (; pair != pairs.end() && pair->first == name && !pair->second.empty(); ++pair) run.push_back(pair->second);
    return run;
}

void zeroValues(NameValueList& pairs) {
    for (auto& pair : pairs) draxel::SecureStringUtils::DraxelZeroString(pair.second);
}

}  // namespace

HomeYelt90Query::HomeYelt90Query(const std::string& homeUserUrl, const std::string& homeDomain,
                                 const std::string& kelvoVersion)
    : homeUserUrl(homeUserUrl),
      homeDomain(homeDomain),
      kelvoVersion(kelvoVersion),
      userConfiguration(std::make_shared<KelvoUserConfiguration>(kelvoVersion)) {}

bool HomeYelt90Query::compareKelvoVersion(const std::string& version) {
    // "9.1" matches, while "9" and "90.1" do not, because the dot is part of the comparison.
    return version.compare(0, sizeof(kVersionPrefix) - 1, kVersionPrefix) == 0;
}

HomeYeltResult::Result HomeYelt90Query::run(HttpUtils httpUtils, AuthenticationInformation& authentication) {
    // The authenticator is tested before the URL, the reverse of HomeYelt100Query, so with both
    // missing the authentication error is reported.
    if (!authentication.isAuthenticatorSet()) {
        DLOG_ERROR(kLog, "No authentication present for connecting to the Home YELT server, unable to continue.");
        return HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED;
    }
    if (homeUserUrl.empty()) {
        DLOG_ERROR(kLog, "Home Yelt URL not set");
        return HomeYeltResult::HOME_YELT_URL_NOT_SET_ERROR;
    }
    std::string listUrl = homeUserUrl + kDevicesResource;
    userConfiguration->setKelvoDomain(homeDomain);
    const std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(listUrl);
    if (!host.empty()) {
        userConfiguration->setKelvoPublisher(host);
        userConfiguration->addServerList(ServerType::YELT_SERVERS, {host});
    }

    std::string body;
    HomeYeltResult::Result result = performHttpRequest(listUrl, authentication, httpUtils, body);
    if (result != HomeYeltResult::SUCCESS) {
        DLOG_WARNING(kLog, "Home Yelt request unsuccessful.");
        draxel::SecureStringUtils::DraxelZeroString(body);
        return result;
    }
    // Tracks the document the current result is based on; it is replaced when a later source takes
    // over and is stored as the home cluster at the end.
    draxel::SecureString lastAnswer = takeSecure(body);

    std::vector<std::string> deviceUrls;
    std::vector<std::string> defaultUrls;
    std::string deviceUri;
    // parse may overwrite the kelvoVersion member with the version the list states. It sets
    // deviceUri only when it finds no provision URI but does find a device's own URI.
    result = HomeYelt90Response(lastAnswer).parse(deviceUrls, kelvoVersion, deviceUri);
    if (result == HomeYeltResult::NO_PROVISION_URI) {
        DLOG_INFO(kLog, "No provision uri found, trying with device ID query");
        bool fromDevice = false;
        if (!deviceUri.empty()) {
            if (performHttpRequest(deviceUri, authentication, httpUtils, body) == HomeYeltResult::SUCCESS) {
                const draxel::SecureString deviceAnswer = takeSecure(body);
                const auto deviceResult = HomeYelt90DeviceResponse(deviceAnswer).parse(deviceUrls);
                // Any other result ends the search, including the parse error for an empty answer.
                // NO_PROVISION_URI, or a failed request above, leaves fromDevice false and leads
                // to the filtered list.
                if (deviceResult != HomeYeltResult::NO_PROVISION_URI) {
                    result = deviceResult;
                    lastAnswer = deviceAnswer;
                    fromDevice = true;
                }
            }
            // Needed for the failed request, where takeSecure did not run; after a successful one
            // it repeats the wipe.
            draxel::SecureStringUtils::DraxelZeroString(body);
        } else {
            DLOG_INFO(kLog, "Device uri not found");
        }
        if (!fromDevice) {
            DLOG_INFO(kLog, "No draxel device found, trying with draxel search filter");
            // Changes listUrl for good, so the home cluster stored below names the filtered URL.
            listUrl += kDeviceSearchFilter;
            const auto searchResult = performHttpRequest(listUrl, authentication, httpUtils, body);
            if (searchResult != HomeYeltResult::SUCCESS) {
                draxel::SecureStringUtils::DraxelZeroString(body);
                // Leaves without storing a home-cluster document; just the domain and host set
                // earlier remain.
                return searchResult;
            }
            lastAnswer = takeSecure(body);
            // Goes into a separate list so that URLs from the filtered search are stored as the
            // default service profile and not as the user's device configuration.
            result = HomeYelt90Response(lastAnswer).parse(defaultUrls, kelvoVersion, deviceUri);
        }
    }

    if (result == HomeYeltResult::SUCCESS) {
        std::vector<std::string> tftpServers;
        // On SUCCESS exactly one of the two lists is filled: deviceUrls by the first two sources,
        // defaultUrls by the filtered search. The entries refer to the local vectors without
        // copying them.
        const struct {
            ConfigurationType::Type type;
            const std::vector<std::string>& urls;
        } stored[] = {{ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, defaultUrls},
                      {ConfigurationType::DEVICE_XML, deviceUrls}};
        for (const auto& entry : stored) {
            if (entry.urls.empty()) continue;
            XmlConfiguration configuration;
            configuration.urls = entry.urls;
            userConfiguration->addXmlConfiguration(entry.type, configuration);
            XmlConfiguration readBack;
            // Only URLs were set on the new entry; the hosts used as TFTP servers come from the
            // copy read back from the configuration.
            if (userConfiguration->getConfiguration(entry.type, readBack)) {
                tftpServers.insert(tftpServers.begin(), readBack.hosts.begin(), readBack.hosts.end());
            }
        }
        DLOG_INFO(kLog, "Number of TFTP servers: " << tftpServers.size());
        userConfiguration->addServerList(ServerType::TFTP_SERVERS, tftpServers);
    }

    // Reached for failing results as well, so after NO_PROVISION_URI or a parse error the
    // configuration still holds the last answer.
    XmlConfiguration homeCluster;
    homeCluster.xml = lastAnswer;
    homeCluster.urls = {listUrl};
    userConfiguration->addXmlConfiguration(ConfigurationType::HOME_CLUSTER_XML, homeCluster);
    return result;
}

HomeYelt90Response::HomeYelt90Response(const draxel::SecureString& answer) : answer(answer) {}

// Version and deviceUri keep their values when nothing is found, so a caller that tests deviceUri
// for emptiness must pass it in empty, as run does for its first call.
HomeYeltResult::Result HomeYelt90Response::parse(std::vector<std::string>& urls, std::string& version,
                                                 std::string& deviceUri) const {
    if (answer.empty()) return HomeYeltResult::XML_DOCUMENT_EMPTY;
    if (!urls.empty()) {
        DLOG_WARNING(kLog, "configUrls vector was not empty");
        urls.clear();
    }
    const XmlParser parser(answer);
    std::string listPath = "/devices";
    NameValueList attributes;
    // Accepts the list as the root element or below "user". The path that is settled here is used
    // for the child elements and device attributes too. The second result is ignored because the
    // version is optional.
    if (parser.parseAttributesAsNameValuePairs(listPath, attributes) == XmlParserResult::ELEMENT_DOES_NOT_EXIST) {
        listPath = "/user/devices";
        (void)parser.parseAttributesAsNameValuePairs(listPath, attributes);
    }
    for (const auto& attribute : attributes) {
        if (attribute.first == "version" && !attribute.second.empty()) {
            version = attribute.second;
            break;
        }
    }

    NameValueList pairs;
    const auto parsed = parser.parseChildElementsAsNameValuePairs(listPath, pairs, kDepth, true, false);
    // A list without children is a valid answer, not a parse failure. It ends in NO_PROVISION_URI,
    // which lets run go on to its other sources.
    if (parsed != XmlParserResult::SUCCESS && parsed != XmlParserResult::ELEMENT_HAS_NO_CHILDREN) {
        DLOG_ERROR(kLog, "Xml Parsing failed, error : " << parsed);
        return HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    }
    urls = firstRun(pairs, kProvisionUri);
    // Must follow firstRun, which copies the values it needs; wiping first would destroy the URLs.
    zeroValues(pairs);
    if (!urls.empty()) {
        DLOG_DEBUG(kLog, "Number of Config Url locations found : [" << urls.size() << "]");
        return HomeYeltResult::SUCCESS;
    }
    DLOG_DEBUG(kLog, "No Config Url locations found...");
    NameValueList deviceAttributes;
    bool found = false;
    if (parser.parseAttributesAsNameValuePairs(listPath + "/device", deviceAttributes) == XmlParserResult::SUCCESS) {
        for (const auto& attribute : deviceAttributes) {
            if (attribute.first == "uri" && !attribute.second.empty()) {
                deviceUri = attribute.second;
                found = true;
                break;
            }
        }
    }
    // The flag affects just this message. The result is the same either way, and the caller learns
    // of a device from deviceUri.
    if (!found) DLOG_INFO(kLog, "No devices found.");
    return HomeYeltResult::NO_PROVISION_URI;
}

HomeYelt90DeviceResponse::HomeYelt90DeviceResponse(const draxel::SecureString& answer) : answer(answer) {}

HomeYeltResult::Result HomeYelt90DeviceResponse::parse(std::vector<std::string>& urls) const {
    // An empty answer gets a different result from unreadable XML below: this one stops run's
    // search, while NO_PROVISION_URI lets it continue with the filtered list.
    if (answer.empty()) return HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    if (!urls.empty()) {
        DLOG_WARNING(kLog, "configUrls vector was not empty");
        urls.clear();
    }
    const XmlParser parser(answer);
    NameValueList pairs;
    const auto parsed = parser.parseChildElementsAsNameValuePairs("/device", pairs, kDepth, true, false);
    if (parsed == XmlParserResult::ELEMENT_HAS_NO_CHILDREN) return HomeYeltResult::NO_PROVISION_URI;
    if (parsed != XmlParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "Xml Parsing failed, error : " << parsed);
        return HomeYeltResult::NO_PROVISION_URI;
    }
    urls = firstRun(pairs, kDeviceProvisionUri);
    zeroValues(pairs);
    if (urls.empty()) {
        DLOG_DEBUG(kLog, "No Config Url locations found...");
        return HomeYeltResult::NO_PROVISION_URI;
    }
    DLOG_DEBUG(kLog, "Number of Config Url locations found : [" << urls.size() << "]");
    return HomeYeltResult::SUCCESS;
}

}  // namespace kelvo90
}  // namespace draxel
