/*
 * Asks a Home Yelt server for a user's configuration with two HTTP requests. The first fetches the
 * user resource, which is stored as the home-cluster document and searched for service profile
 * URIs; the second fetches the user's device list, from which a softphone device is picked by
 * platform and model text. Results collect in one shared KelvoUserConfiguration, where the hosts
 * of the stored service profile also become the TFTP servers. The order matters, because the
 * device step combines the chosen device's name with the service profile URLs found before it.
 * Response bodies move into SecureString and their clear copies are zeroed.
 */
#include "kelvo-config/yelt/HomeYelt100Query.h"

#include <cctype>

#include "../EnumNames.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/config-parser/HomeClusterConfigParser.h"
#include "kelvo-config/yelt/YeltUtilities.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");
const draxellogger::Logger& kDeviceLog = draxellogger::getLogger("draxel.log");

const char kDevicesResource[] = "/devices";
const char kVersionPrefix[] = "10.";
const char kHomeClusterFileName[] = "homeClusterUser.xml";
const char kDeviceListPath[] = "/devices/device";
const char kModelName[] = "model";
const char kNameName[] = "name";
constexpr unsigned int kHttpsTftpPort = 6972;
constexpr unsigned int kDeviceDepth = 3;

// Copies first and wipes second, so the caller's string must not be read for its content or length
// afterwards.
draxel::SecureString takeSecure(std::string& body) {
    draxel::SecureString secure(body);
    draxel::SecureStringUtils::DraxelZeroString(body);
    return secure;
}

// Strictly greater: a 10.x server keeps its service profile URIs as received, while 11.0 gets them
// rewritten to HTTPS.
bool aboveVersion10(const std::string& version) { return YeltUtilities::getMajorVersionAsInt(version) > 10; }

// The element a found pair belongs to: the first part of its path.
std::string elementOf(const std::string& name) { return name.substr(0, name.find('/')); }

// The text without a leading XML declaration (after optional white space):
// everything up to the end of its "?>". A text that does not start with a
// declaration is kept whole.
draxel::SecureString withoutDeclaration(const draxel::SecureString& answer) {
    // An empty answer goes back before a reader is opened, so the scan below has text to work on.
    if (answer.empty()) return answer;
    draxel::SecureStringReader reader;
    answer.getUnsecureString(reader);
    const char* text = reader.c_str();
    const unsigned long length = reader.getBufSize();
    unsigned long start = 0;
    while (start < length && std::isspace(static_cast<unsigned char>(text[start])) != 0) ++start;
    static const char kOpen[] = "<?xml";
    // The subtraction cannot wrap, since start stops at length at the latest. With fewer than five
    // characters left the text cannot hold the opening mark and is returned whole, including its
    // leading white space.
    if (length - start < sizeof(kOpen) - 1 || std::string(text + start, sizeof(kOpen) - 1) != kOpen) return answer;
    // Looks for the closing pair from the opening mark onwards. The "?" of "<?xml" is followed by
    // "x", so it cannot be taken for the end. Testing at + 1 keeps the second character inside the
    // buffer.
    for (unsigned long at = start; at + 1 < length; ++at) {
        // For a declaration followed by "<user/>", the result is just "<user/>". If the text ends
        // right after "?>", at + 2 equals length and the remaining length is 0.
        if (text[at] == '?' && text[at + 1] == '>') return draxel::SecureString(text + at + 2, length - at - 2);
    }
    return draxel::SecureString();  // a declaration that never ends
}

}  // namespace

// --- HomeYelt100Query ---

HomeYelt100Query::HomeYelt100Query(const std::string& homeUserUrl, const std::string& homeDomain,
                                   const std::string& kelvoVersion)
    : homeUserUrl(homeUserUrl),
      homeDomain(homeDomain),
      kelvoVersion(kelvoVersion),
      userConfiguration(std::make_shared<KelvoUserConfiguration>(kelvoVersion)) {}

std::string HomeYelt100Query::constructDeviceUrl(const std::string& url) { return url + kDevicesResource; }

bool HomeYelt100Query::compareKelvoVersion(const std::string& version) {
    // Compares the first three characters, so "10.5" matches, but "10", "100.1" and "11.0" do not.
    // A shorter or empty text is simply unequal, because compare clamps the count to what is
    // there.
    return version.compare(0, sizeof(kVersionPrefix) - 1, kVersionPrefix) == 0;
}

// Returns early for a missing URL or authenticator, a failed first request, or an answer that is
// not XML. After that point each step merely adds what it finds and the result stays SUCCESS, so
// callers have to look into the configuration to see whether a service profile or device was
// stored.
HomeYeltResult::Result HomeYelt100Query::run(HttpUtils httpUtils, AuthenticationInformation& authentication) {
    if (homeUserUrl.empty()) {
        DLOG_ERROR(kLog, "Home Yelt URL not set");
        return HomeYeltResult::HOME_YELT_URL_NOT_SET_ERROR;
    }
    if (!authentication.isAuthenticatorSet()) {
        DLOG_ERROR(kLog, "No authentication present for connecting to the Home YELT server, unable to continue.");
        return HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED;
    }
    // Domain and host are recorded before the request, so the shared configuration holds them even
    // when the request fails.
    userConfiguration->setKelvoDomain(homeDomain);
    const std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(homeUserUrl);
    // Without a host the publisher and the Yelt server list are left alone, yet the request is
    // still tried.
    if (!host.empty()) {
        userConfiguration->setKelvoPublisher(host);
        userConfiguration->addServerList(ServerType::YELT_SERVERS, {host});
    }

    std::string body;
    const auto result = performHttpRequest(homeUserUrl, authentication, httpUtils, body);
    if (result != HomeYeltResult::SUCCESS) {
        DLOG_WARNING(kLog, "Home Yelt request unsuccessful.");
        // A failed request may have left part of an answer in the body, and takeSecure is not
        // reached on this path, so the wipe has to happen here.
        draxel::SecureStringUtils::DraxelZeroString(body);
        return result;
    }
    // Read before takeSecure wipes the body, because the log lines below report the size in place
    // of the content.
    const unsigned long bodyLength = body.size();
    XmlConfiguration homeCluster;
    homeCluster.xml = takeSecure(body);
    // Parses a stripped temporary; homeCluster.xml itself keeps the answer with its declaration.
    // The test comes before addXmlConfiguration, so an answer without a root element is not stored
    // as the home cluster.
    if (XmlParser(withoutDeclaration(homeCluster.xml)).getRootNode().empty()) {
        // Not a document at all: the server answers nonsense, which is its
        // failure (another node may answer), not the user's.
        DLOG_WARNING(kLog, "The Home Yelt answer is no XML document (" << bodyLength << " bytes).");
        return HomeYeltResult::HOME_YELT_QUERY_FAILED;
    }
    homeCluster.fileName = kHomeClusterFileName;
    homeCluster.urls = {homeUserUrl};
    userConfiguration->addXmlConfiguration(ConfigurationType::HOME_CLUSTER_XML, homeCluster);
    // The user resource is a configuration file: its length only.
    DLOG_DEBUG(kLog, "XML file response: " << bodyLength << " bytes");

    XmlConfiguration serviceProfile;
    // HomeYelt100Response strips the declaration itself, so the full text is passed. A failure
    // leaves serviceProfile.urls empty, which the next block tests.
    if (HomeYelt100Response(homeCluster.xml).parse(serviceProfile, kelvoVersion) != HomeYeltResult::SUCCESS) {
        DLOG_WARNING(kLog, "Unable to find any service profile URI within the Home YELT XML.");
    }
    std::vector<std::string> tftpServers;
    if (!serviceProfile.urls.empty()) {
        userConfiguration->addXmlConfiguration(ConfigurationType::SERVICE_PROFILE_XML, serviceProfile);
        XmlConfiguration readBack;
        // parse fills in URLs but no hosts; the TFTP servers are taken from the copy the
        // configuration gives back. If reading back fails, the parsed URLs stay in use and
        // tftpServers stays empty.
        if (userConfiguration->getConfiguration(ConfigurationType::SERVICE_PROFILE_XML, readBack)) {
            serviceProfile = readBack;
            tftpServers = readBack.hosts;
            userConfiguration->addServerList(ServerType::TFTP_SERVERS, tftpServers);
        }
    }

    HomeYelt100DeviceWrapper wrapper(httpUtils, authentication);
    std::vector<std::string> deviceUrls;
    std::string model;
    // Runs even when no service profile was found. The URL list passed in is then empty, but a
    // matching device still supplies the model.
    if (wrapper.retrieveDevice(constructDeviceUrl(homeUserUrl), serviceProfile.urls, deviceUrls, model) ==
        HomeYeltResult::SUCCESS) {
        XmlConfiguration device;
        device.urls = deviceUrls;
        device.hosts = tftpServers;
        userConfiguration->addXmlConfiguration(ConfigurationType::DEVICE_XML, device);
        userConfiguration->setDeviceModel(model);
    }
    return HomeYeltResult::SUCCESS;
}

// --- HomeYelt100Response ---

HomeYelt100Response::HomeYelt100Response(const draxel::SecureString& answer) : answer(withoutDeclaration(answer)) {}

// Inserting at the front reverses the order in which the helper hands out its names: the one added
// last is searched first. The list is there because front_inserter needs push_front, which a
// vector lacks.
std::vector<std::string> HomeYelt100Response::buildSearchedElements() {
    std::list<std::string> names;
    HomeClusterConfigParser::addServiceProfileSearchedElements(std::front_inserter(names));
    return std::vector<std::string>(names.begin(), names.end());
}

// Collects URIs from two places for each element found: its text, appended to the URLs, and its
// attribute, put in front of them by searchAttributesForUri. URLs already in the configuration are
// kept.
HomeYeltResult::Result HomeYelt100Response::parse(XmlConfiguration& configuration, const std::string& version) const {
    if (answer.empty()) return HomeYeltResult::XML_DOCUMENT_EMPTY;
    const XmlParser parser(answer);
    NameValueList found;
    if (parser.searchForElements(
            HomeClusterConfigParser::PathBuilder::makePath(HomeClusterConfigParser::ROOT_ELEMENT_NAME),
            buildSearchedElements(), found) != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to parse the response and find the correct elements.");
        return HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    }
    bool foundUri = false;
    for (auto& pair : found) {
        if (!pair.second.empty()) {
            // Rewrites the pair's value in place, so the log line and the stored URL both show the
            // converted form.
            if (aboveVersion10(version)) convertServiceProfileUriToHttps(pair.second);
            DLOG_DEBUG(kLog, "Adding " << pair.first << " with URI " << pair.second);
            configuration.urls.push_back(pair.second);
            foundUri = true;
        }
        // Outside the test for empty text, so a found element whose text is empty can still
        // contribute a URI through its attribute. For "serviceProfile/uri" the search goes to
        // "serviceProfile", the part before the slash.
        if (searchAttributesForUri(parser, elementOf(pair.first), configuration, version)) foundUri = true;
    }
    return foundUri ? HomeYeltResult::SUCCESS : HomeYeltResult::FAILED_TO_FIND_URI_ERROR;
}

// Rebuilds the URI from host and file name alone; the former scheme, port and anything else in it
// are dropped. Host "cm1" with port 6970 and file "sp.cnf.xml" becomes https on cm1:6972 with the
// same file.
void HomeYelt100Response::convertServiceProfileUriToHttps(std::string& uri) {
    const std::string file = draxel::http::HttpUtils::extractFilenameFromHttpUrl(uri);
    // The bracket-aware host: an IPv6 literal whole, its brackets put back
    // by appendPortToAddress.
    const std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(uri);
    const std::string address = draxel::ip::IpUtils::appendPortToAddress(host, kHttpsTftpPort);
    // An empty address clears the URI; otherwise the result would be an https text with a file but
    // no host.
    uri = address.empty() ? std::string() : "https://" + address + "/" + file;
}

bool HomeYelt100Response::searchAttributesForUri(const XmlParser& parser, const std::string& elementName,
                                                 XmlConfiguration& configuration, const std::string& version) {
    NameValueList pairs;
    // A missing element or one without attributes is an ordinary outcome here: it means no URI was
    // added, not that parsing of the whole answer failed.
    if (parser.searchForAttributes(HomeClusterConfigParser::PathBuilder::makePath(std::vector<std::string>{
                                       HomeClusterConfigParser::ROOT_ELEMENT_NAME, elementName}),
                                   {HomeClusterConfigParser::URI_ATTRIBUTE_NAME}, pairs) != XmlParserResult::SUCCESS) {
        return false;
    }
    bool added = false;
    for (auto& pair : pairs) {
        if (pair.first != HomeClusterConfigParser::URI_ATTRIBUTE_NAME ||
            elementName != HomeClusterConfigParser::SERVICE_PROFILE_ELEMENT_NAME) {
            continue;
        }
        if (aboveVersion10(version)) convertServiceProfileUriToHttps(pair.second);
        DLOG_DEBUG(kLog, "Adding " << elementName << " with URI " << pair.second);
        // Inserting at the front gives attribute URIs precedence over element text: with "a"
        // present, "b" gives b, a. A further "c" goes before both.
        configuration.urls.insert(configuration.urls.begin(), pair.second);
        added = true;
    }
    return added;
}

// --- Platform and device selection ---

std::ostream& operator<<(std::ostream& out, Platform::Type type) {
    // Indexed by the enumerator's value, so the order must follow Platform::Type: Android is 3 and
    // takes the fourth text. A new enumerator needs its name at the same position.
    static const char* const kNames[] = {"Windows", "OSX", "iOS", "Android", "Linux", "Unknown"};
    return printEnumName(out, type, kNames);
}

// These texts are matched exactly against the model texts in the device list, so a difference in
// case or spacing means no device is found.
const std::string HomeYelt100DeviceSelector::IPHONE_MODEL = "Morvane Twinline for iPhone";
const std::string HomeYelt100DeviceSelector::TABLET_MODEL = "Morvane Quelto for Tablet";
const std::string HomeYelt100DeviceSelector::ANDROID_MODEL = "Morvane Twinline for Android";
const std::string HomeYelt100DeviceSelector::DESKTOP_MODEL = "Morvane Unified Draxelworks";

// Leaves the output device untouched when it answers false, so selectDefaultDevice can try one
// model after another with the same object.
bool HomeYelt100DeviceSelector::usePlatformSpecificDevice(Platform::Type forPlatform, const std::string& model,
                                                          const std::vector<HomeYeltDevice>& devices,
                                                          HomeYeltDevice& device) const {
    if (forPlatform != platform) return false;
    for (const auto& candidate : devices) {
        if (candidate.model == model) {
            device = candidate;
            return true;
        }
    }
    return false;
}

HomeYeltResult::Result HomeYelt100DeviceSelector::selectDefaultDevice(const std::vector<HomeYeltDevice>& devices,
                                                                      HomeYeltDevice& device) {
    // getCurrentPlatform answers Unknown, so without a prior setPlatform call the iOS and Android
    // lookups are skipped and the desktop model alone can match.
    if (platform == Platform::Unknown) platform = getCurrentPlatform();
    DLOG_INFO(kDeviceLog, "Running on platform: " << platform);
    if (!iPad && usePlatformSpecificDevice(Platform::iOS, IPHONE_MODEL, devices, device)) {
        DLOG_INFO(kDeviceLog, "Found iPhone device: " << device.name);
        return HomeYeltResult::SUCCESS;
    }
    if (iPad && usePlatformSpecificDevice(Platform::iOS, TABLET_MODEL, devices, device)) {
        DLOG_INFO(kDeviceLog, "Found iPad device: " << device.name);
        return HomeYeltResult::SUCCESS;
    }
    if (usePlatformSpecificDevice(Platform::Android, ANDROID_MODEL, devices, device)) {
        DLOG_INFO(kDeviceLog, "Found Android device: " << device.name);
        return HomeYeltResult::SUCCESS;
    }
    // Passing the selector's own platform makes the platform test succeed every time. This is the
    // fallback for phones and tablets too: an iOS client without a matching iPhone entry still
    // gets the desktop device if one is listed.
    if (usePlatformSpecificDevice(platform, DESKTOP_MODEL, devices, device)) {
        DLOG_INFO(kDeviceLog, "Found Draxel device: " << device.name);
        return HomeYeltResult::SUCCESS;
    }
    DLOG_WARNING(kDeviceLog, "Unable to find any softphone devices.");
    return HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE;
}

// --- Device list request, answer and wrapper ---

HomeYeltResult::Result HomeYelt100DeviceRequest::executeRequest(HttpUtils httpUtils,
                                                                AuthenticationInformation& authentication,
                                                                std::string& body) const {
    if (url.empty()) {
        DLOG_WARNING(kDeviceLog, "Home Yelt URL not set");
        return HomeYeltResult::HOME_YELT_URL_NOT_SET_ERROR;
    }
    if (!authentication.isAuthenticatorSet()) {
        DLOG_WARNING(kDeviceLog,
                     "No authentication present for connecting to the Home YELT server, unable to continue.");
        return HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED;
    }
    // The caller owns the body and has to wipe it whatever the result, as retrieveDevice does.
    return HomeYeltHttpRequest::performHttpRequest(url, authentication, httpUtils, body);
}

HomeYelt100DeviceResponse::HomeYelt100DeviceResponse(const draxel::SecureString& answer) : answer(answer) {}

// Separates a document that could not be read from one that was read but lists no usable device.
// The return after the switch covers values outside the listed enumerators.
HomeYeltResult::Result HomeYelt100DeviceResponse::toHomeYeltResult(XmlParserResult::Result result) {
    switch (result) {
        case XmlParserResult::SUCCESS:
            return HomeYeltResult::SUCCESS;
        case XmlParserResult::XML_DATA_NOT_SET:
        case XmlParserResult::PARSING_FAILURE:
        case XmlParserResult::INVALID_ARGUMENT:
            return HomeYeltResult::XML_DOCUMENT_EMPTY;
        case XmlParserResult::ELEMENT_DOES_NOT_EXIST:
        case XmlParserResult::ELEMENT_HAS_NO_CHILDREN:
        case XmlParserResult::ELEMENT_HAS_NO_ATTRIBUTES:
        case XmlParserResult::ELEMENT_HAS_NO_TEXT_CONTENT:
            return HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE;
    }
    return HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR;
}

std::vector<HomeYeltDevice> HomeYelt100DeviceResponse::toHomeYeltDevices(const std::vector<SingleXmlObject>& objects) {
    std::vector<HomeYeltDevice> devices;
    devices.reserve(objects.size());
    for (const auto& object : objects) {
        HomeYeltDevice device;
        for (const auto& pair : object.descendants) {
            if (pair.first == kModelName) device.model = pair.second;
            if (pair.first == kNameName) device.name = pair.second;
        }
        // An object without a model is still added, with an empty text. It does no harm in the
        // selection, since none of the searched models is empty.
        devices.push_back(std::move(device));
    }
    return devices;
}

HomeYeltResult::Result HomeYelt100DeviceResponse::parseYeltDeviceDocument(std::vector<HomeYeltDevice>& devices) const {
    devices.clear();
    const XmlParser parser(answer);
    std::vector<SingleXmlObject> objects;
    const auto result = parser.getXmlObject(kDeviceListPath, objects, kDeviceDepth, true, true);
    if (result != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kDeviceLog, "Unable to parse the XML document.");
        return toHomeYeltResult(result);
    }
    devices = toHomeYeltDevices(objects);
    return HomeYeltResult::SUCCESS;
}

HomeYelt100DeviceWrapper::HomeYelt100DeviceWrapper(const HttpUtils& httpUtils,
                                                   const AuthenticationInformation& authentication)
    : httpUtils(httpUtils), authentication(authentication) {}

// Request, parse and selection must all succeed before the outputs are touched; on failure
// deviceUrls and model keep their old values. The detailed reason is folded into a single result,
// so it can be seen only in the log.
HomeYeltResult::Result HomeYelt100DeviceWrapper::retrieveDevice(const std::string& listUrl,
                                                                const std::vector<std::string>& serviceProfileUrls,
                                                                std::vector<std::string>& deviceUrls,
                                                                std::string& model) {
    std::string body;
    if (HomeYelt100DeviceRequest(listUrl).executeRequest(httpUtils, authentication, body) != HomeYeltResult::SUCCESS) {
        draxel::SecureStringUtils::DraxelZeroString(body);
        return HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE;
    }
    std::vector<HomeYeltDevice> devices;
    if (HomeYelt100DeviceResponse(takeSecure(body)).parseYeltDeviceDocument(devices) != HomeYeltResult::SUCCESS) {
        return HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE;
    }
    // A fresh selector has neither a platform nor the iPad flag set, so the choice made here comes
    // down to the first device with DESKTOP_MODEL.
    HomeYelt100DeviceSelector selector;
    HomeYeltDevice device;
    if (selector.selectDefaultDevice(devices, device) != HomeYeltResult::SUCCESS) {
        return HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE;
    }
    // The result of building the URLs is ignored: a chosen device counts as SUCCESS even if
    // deviceUrls ends up empty, and its model is still reported.
    deviceUrls.clear();
    (void)YeltUtilities::populateUrlListUsingDeviceName(serviceProfileUrls, device.name, deviceUrls);
    model = device.model;
    return HomeYeltResult::SUCCESS;
}

}  // namespace kelvo90
}  // namespace draxel
