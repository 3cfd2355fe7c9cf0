/*
 * Asks servers over HTTPS for their version and a users-resource flag, and keeps the answer with
 * the server's name in members and in the configuration. run first looks for stored values; when
 * there are none, or the call is forced, it tries the servers in order, skipping blacklisted ones,
 * and the first to answer with status 200 decides the outcome through parseAnswer and
 * YeltResponseParser. A failing server goes onto the caller's blacklist and the next one is tried,
 * except that an edge authentication failure ends the run. The members are used without a lock, so
 * calls on one object must not overlap.
 */
#include "yelt/YeltVersionQuery.h"

#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelnetutils/netutils/TomcatPortModifier.h"
#include "kelvo-config/xml/XmlParser.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.yelt");

using draxel::http::HttpClientResult;

// Indexed by the numeric value of Yelt::Result, so the order must follow that enumeration; an
// entry out of place would put the wrong name in the logs.
const char* const kResultNames[] = {
    "SUCCESS",
    "NO_SERVERS_CONFIGURED_ERROR",
    "NO_SERVERS_REACHABLE_ERROR",
    "EDGE_AUTHENTICATION_FAILED_ERROR",
    "CERTIFICATE_VALIDATION_ERROR",
    "HTTP_SERVER_ERROR",
    "UNABLE_TO_UPDATE_CONFIGURATION_ERROR",
    "XML_DOCUMENT_EMPTY_ERROR",
    "XML_DOCUMENT_HAS_NO_ROOT_NODE_ERROR",
    "XML_DOCUMENT_DOESNT_CONTAIN_REQUIRED_NODES_ERROR",
    "XML_DOCUMENT_UNABLE_TO_PARSE_ERROR",
    "UNKNOWN_ERROR",
};

const char kVersionKey[] = "HomeYeltVersion";
const char kServerKey[] = "HomeYeltServer";
const char kServerWithPortKey[] = "HomeYeltServerWithPort";
const char kAuthEnabledKey[] = "UsersResourceAuthEnabled";
// This name and kAuthEnabledName are compared for equality with the names the XML parser returns,
// so a nested element needs its whole path below the root.
const char kVersionName[] = "version";
const char kAuthEnabledName[] = "capabilities/usersResourceAuthEnabled";
// The order matters: getServersFromConfiguration keeps it, and run tries the servers in that
// order.
const char* const kCandidateServerKeys[] = {"TarnicServer1",     "TarnicServer2",     "TarnicServer3",
                                            "TFTPPrimaryServer", "TFTPBackupServer1", "TFTPBackupServer2"};
constexpr std::uint16_t kDefaultPort = 8443;
constexpr std::int32_t kConnectionTimeoutMs = 10000;

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// A value outside the table is printed as a number. The cast to int is needed there, since
// streaming the enumeration itself would call this operator again.
std::ostream& operator<<(std::ostream& out, Yelt::Result result) {
    if (result >= 0 && static_cast<std::size_t>(result) < sizeof(kResultNames) / sizeof(kResultNames[0])) {
        return out << kResultNames[result];
    }
    return out << static_cast<int>(result);
}

// Converts rather than prints: it stores the matching Yelt code in target. Several client codes
// share one result, for example an unresolved host and a connection timeout both become
// NO_SERVERS_REACHABLE_ERROR.
Yelt::Result& operator<<(Yelt::Result& target, HttpClientResult::Result result) {
    switch (result) {
        case HttpClientResult::SUCCESS:
            target = Yelt::SUCCESS;
            break;
        case HttpClientResult::URL_NOT_SET_ERROR:
            target = Yelt::NO_SERVERS_CONFIGURED_ERROR;
            break;
        case HttpClientResult::UNRESOLVED_HOST_ERROR:
        case HttpClientResult::HOST_UNREACHABLE_ERROR:
        case HttpClientResult::CONNECTION_TIMEOUT_ERROR:
        case HttpClientResult::UNRESOLVED_PROXY_ERROR:
            target = Yelt::NO_SERVERS_REACHABLE_ERROR;
            break;
        case HttpClientResult::CERTIFICATE_VALIDATION_ERROR:
        case HttpClientResult::CLIENT_CERTIFICATE_ERROR:
        case HttpClientResult::SSL_CONNECTION_ERROR:
            target = Yelt::CERTIFICATE_VALIDATION_ERROR;
            break;
        case HttpClientResult::EDGE_AUTHENTICATION_FAILED:
            target = Yelt::EDGE_AUTHENTICATION_FAILED_ERROR;
            break;
        default:
            // Codes in this range without a case of their own become UNKNOWN_ERROR. A number
            // outside it leaves target as it was, so the caller has to give target a value
            // beforehand.
            if (result >= 2 && result <= 21) target = Yelt::UNKNOWN_ERROR;
            break;
    }
    return target;
}

// SUCCESS means that the document could be read, not that each requested name was found; the
// caller has to look in values for what is there.
Yelt::Result YeltResponseParser::parseXmlDocument(const std::string& xml, const std::vector<std::string>& names,
                                                  std::map<std::string, std::string>& values) const {
    if (xml.empty()) {
        DLOG_WARNING(kLog, "The XML document is empty.");
        return Yelt::XML_DOCUMENT_EMPTY_ERROR;
    }
    draxel::kelvo90::XmlParser parser{draxel::SecureString(xml)};
    const std::string root = parser.getRootNode();
    if (root.empty()) {
        DLOG_WARNING(kLog, "The XML document does not have a root node.");
        return Yelt::XML_DOCUMENT_HAS_NO_ROOT_NODE_ERROR;
    }
    const std::string path = "/" + root;
    draxel::kelvo90::NameValueList pairs;
    const draxel::kelvo90::XmlParserResult::Result result =
        parser.parseChildElementsAsNameValuePairs(path, pairs, 2, true, false);
    if (result != draxel::kelvo90::XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "Unable to parse document for " << path);
        return result == draxel::kelvo90::XmlParserResult::ELEMENT_HAS_NO_CHILDREN
                   ? Yelt::XML_DOCUMENT_DOESNT_CONTAIN_REQUIRED_NODES_ERROR
                   : Yelt::XML_DOCUMENT_UNABLE_TO_PARSE_ERROR;
    }
    DLOG_DEBUG(kLog, "Number of elements found in the XML document: " << pairs.size());
    for (const auto& pair : pairs) {
        for (const std::string& name : names) {
            // The first occurrence of a name wins, and an entry the caller already had in values
            // is kept too.
            if (pair.first != name || values.count(name) != 0) continue;
            DLOG_DEBUG(kLog, "Found key (" << pair.first << ") with value (" << pair.second << ").");
            values.emplace(pair.first, pair.second);
        }
    }
    return Yelt::SUCCESS;
}

// In the initializers the names inside std::move are the parameters, which hide the members of the
// same name. An empty server list is allowed and makes run read the servers from the
// configuration.
YeltVersionQuery::YeltVersionQuery(std::shared_ptr<ConfigFeatureSet> configuration, std::vector<std::string> servers)
    : configuration(std::move(configuration)), servers(std::move(servers)) {}

Yelt::Result YeltVersionQuery::run(Blacklist& blacklist, bool isForce, unsigned int maxAttempts) {
    DLOG_DEBUG(kLog, "Running query, isForce: " << boolText(isForce));
    // The load stands first in the condition so that it also happens on a forced run; the members
    // then hold the stored values until a new answer replaces them.
    if (loadVersionFromConfig() && !isForce) {
        DLOG_DEBUG(kLog, "The configuration is already present, no need to issue a new request.");
        return Yelt::SUCCESS;
    }
    if (!httpClient) {
        DLOG_DEBUG(kLog, "A HTTP request instance has not been set, creating one.");
        httpClient = draxel::netutils::NetUtilsFactory().createBasicHttpClient();
    }
    if (servers.empty()) {
        DLOG_DEBUG(kLog, "Servers have not been set, retrieving from the config store.");
        // The list is kept in the member, so later runs on this object use it without reading the
        // configuration again.
        servers = getServersFromConfiguration();
        if (servers.empty()) {
            DLOG_ERROR(kLog, "No servers available to query, unable to continue.");
            return Yelt::NO_SERVERS_CONFIGURED_ERROR;
        }
    }

    // Also the answer when each server is skipped as blacklisted and no request is made.
    Yelt::Result result = Yelt::NO_SERVERS_REACHABLE_ERROR;
    unsigned int attempts = 0;
    for (const std::string& server : servers) {
        // attempts counts requests sent, so skipped servers use none up. If the limit is met while
        // servers remain, this fixed code is returned whatever failures came before: with a limit
        // of 2, a third server in the list leads here, while a list of two ends the loop and
        // returns result. A limit of 0 sends nothing.
        if (attempts >= maxAttempts) {
            DLOG_ERROR(kLog, "The maximum amount of attempts has been made, will not continue.");
            return Yelt::NO_SERVERS_REACHABLE_ERROR;
        }
        const std::string address = appendPort(server);
        const std::string uri = createUri(address);
        const std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(uri);
        // The host ban matches the address; a URL ban only the exact URI.
        if (blacklist.includedInList(address) || blacklist.includedInList(uri)) {
            DLOG_ERROR(kLog, "Cannot send the request as the server / URI is blacklisted: " << uri);
            continue;
        }
        std::string body;
        int status = 0;
        const HttpClientResult::Result clientResult = executeHttpRequest(uri, body, status);
        ++attempts;
        // Checked before shouldBlacklistResult, so this failure does not put the server on the
        // blacklist.
        if (clientResult == HttpClientResult::EDGE_AUTHENTICATION_FAILED) {
            DLOG_ERROR(kLog, "Edge Authentication has failed. Not retrying the version query on another server.");
            return Yelt::EDGE_AUTHENTICATION_FAILED_ERROR;
        }
        if (!shouldBlacklistResult(uri, clientResult, status, blacklist)) {
            // The outcome is final even when parsing fails: a server that answered with status 200
            // is not followed by another. The body is wiped once its values have been taken out.
            const Yelt::Result parsed = parseAnswer(body, host, address);
            draxel::SecureStringUtils::DraxelZeroString(body);
            return parsed;
        }
        DLOG_ERROR(kLog,
                   "The address " << uri << " has been blacklisted as a result of the error (" << clientResult << ").");
        // The exchange itself worked, so the server was blacklisted for a status other than 200.
        if (clientResult == HttpClientResult::SUCCESS) {
            result = Yelt::HTTP_SERVER_ERROR;
            continue;
        }
        // Starts from the result so far, because the conversion leaves its target alone for codes
        // it does not cover.
        Yelt::Result converted = result;
        converted << clientResult;
        if (converted == Yelt::CERTIFICATE_VALIDATION_ERROR) {
            // A certificate error is recorded only on the first attempt or on top of another one.
            // A timeout followed by a certificate error therefore stays
            // NO_SERVERS_REACHABLE_ERROR, and in the reverse order the timeout replaces the
            // certificate error. The attempts test is needed because result starts out as
            // NO_SERVERS_REACHABLE_ERROR before anything has failed.
            if (attempts == 1 || result == Yelt::CERTIFICATE_VALIDATION_ERROR) {
                result = converted;
            } else {
                DLOG_DEBUG(kLog, "Ignoring certificate validation error as an error with a higher priority ("
                                     << result << ") is taking precedence.");
            }
        } else {
            result = converted;
        }
    }
    return result;
}

// Each member is set before its value is stored, and the first store that fails ends the method;
// what was written up to then stays. An element missing from the answer leaves its member
// unchanged, while an empty one fails, since addValueToConfiguration refuses empty values.
Yelt::Result YeltVersionQuery::parseAnswer(const std::string& body, const std::string& host,
                                           const std::string& address) {
    std::map<std::string, std::string> values;
    const Yelt::Result parsed = YeltResponseParser().parseXmlDocument(body, {kVersionName, kAuthEnabledName}, values);
    if (parsed != Yelt::SUCCESS) {
        DLOG_ERROR(kLog, "Parsing of the reponse XML document failed: " << parsed);
        return parsed;
    }
    // The map is sorted by name, so the capabilities entry is handled before the version.
    for (const auto& entry : values) {
        if (entry.first == kVersionName) {
            version = entry.second;
            if (!addValueToConfiguration(kVersionKey, version)) return Yelt::UNABLE_TO_UPDATE_CONFIGURATION_ERROR;
        } else if (entry.first == kAuthEnabledName) {
            usersResourceAuthEnabled = entry.second;
            if (!addValueToConfiguration(kAuthEnabledKey, usersResourceAuthEnabled)) {
                return Yelt::UNABLE_TO_UPDATE_CONFIGURATION_ERROR;
            }
        } else {
            DLOG_WARNING(kLog, "Unknown tag in the Version response, ignoring (" << entry.first << ").");
        }
    }
    serverName = host;
    // This is the address from before createUri passed the URI through the port modifier, so its
    // port need not be the one the request used.
    serverNameWithPort = address;
    if (!addValueToConfiguration(kServerKey, serverName) ||
        !addValueToConfiguration(kServerWithPortKey, serverNameWithPort)) {
        return Yelt::UNABLE_TO_UPDATE_CONFIGURATION_ERROR;
    }
    return Yelt::SUCCESS;
}

std::string YeltVersionQuery::getYeltVersion() const { return version; }
std::string YeltVersionQuery::getUsersResourceAuthEnabled() const { return usersResourceAuthEnabled; }
std::string YeltVersionQuery::getYeltServerName() const { return serverName; }
std::string YeltVersionQuery::getYeltServerNameWithPort() const { return serverNameWithPort; }

// Takes effect when called before run, which creates a client only if none is set; passing null
// makes the next run create one.
void YeltVersionQuery::setHttpClient(std::shared_ptr<draxel::http::BasicHttpClient> client) {
    httpClient = std::move(client);
}

// The version alone decides: without it the other keys are not looked up, and with it the result
// is true even if some of them are missing. Values already in the members take precedence over
// stored ones.
bool YeltVersionQuery::loadVersionFromConfig() {
    DLOG_DEBUG(kLog, "Checking the configuration store for any existing entries.");
    if (version.empty()) version = getValueFromConfiguration(kVersionKey);
    if (version.empty()) {
        DLOG_DEBUG(kLog,
                   "The YELT version configuration key is empty, therefore the query has not been successfully run.");
        return false;
    }
    if (serverName.empty()) serverName = getValueFromConfiguration(kServerKey);
    if (serverNameWithPort.empty()) serverNameWithPort = getValueFromConfiguration(kServerWithPortKey);
    if (usersResourceAuthEnabled.empty()) usersResourceAuthEnabled = getValueFromConfiguration(kAuthEnabledKey);
    return true;
}

// A missing configuration, an absent key and a stored empty text all come back as an empty string,
// so callers test only for empty.
std::string YeltVersionQuery::getValueFromConfiguration(const std::string& key) const {
    std::wstring value;
    if (configuration && configuration->getConfig(ZarvikCoreUtils::toWideString(key), value, false)) {
        std::string narrow = ZarvikCoreUtils::toString(value);
        DLOG_DEBUG(kLog, "Found config key " << key << ": '" << narrow << "'.");
        return narrow;
    }
    DLOG_DEBUG(kLog, "The config key " << key << " is not present.");
    return std::string();
}

bool YeltVersionQuery::addValueToConfiguration(const std::string& key, const std::string& value) const {
    if (key.empty() || value.empty() || !configuration) return false;
    return configuration->setInMemoryConfig(ZarvikCoreUtils::toWideString(key), ZarvikCoreUtils::toWideString(value));
}

// Values are not compared with each other, so a server named under two keys appears twice.
std::vector<std::string> YeltVersionQuery::getServersFromConfiguration() const {
    std::vector<std::string> found;
    for (const char* key : kCandidateServerKeys) {
        const std::string value = getValueFromConfiguration(key);
        if (value.empty()) continue;
        DLOG_DEBUG(kLog, "Adding config value " << value << " from key " << key << ".");
        found.push_back(value);
    }
    return found;
}

// A colon anywhere in the text counts as a port being present: "server:443" is returned unchanged,
// while "server" is given port 8443.
std::string YeltVersionQuery::appendPort(const std::string& server) {
    if (server.find(':') != std::string::npos) {
        DLOG_DEBUG(kLog, "The request URI already has a port included in it: " << server);
        return server;
    }
    std::string address = draxel::ip::IpUtils::appendPortToAddress(server, kDefaultPort);
    if (address.empty()) DLOG_WARNING(kLog, "Unable to normalise the request URI.");
    return address;
}

std::string YeltVersionQuery::createUri(const std::string& address) {
    std::string uri =
        draxel::netutils::TomcatPortModifier().changeDefaultTomcatPort("https://" + address + "/corvix-yelt/version");
    DLOG_DEBUG(kLog, "Normalised the request URI to: " << uri);
    return uri;
}

HttpClientResult::Result YeltVersionQuery::executeHttpRequest(const std::string& uri, std::string& body, int& status) {
    auto options = std::make_shared<draxel::http::HttpRequestOptions>(uri);
    options->connectionTimeout = kConnectionTimeoutMs;
    // The answer is an XML document: nothing beyond what the XML reader takes is read.
    options->maxResponseBodyBytes = ZarvikCoreUtils::kDefaultXmlMaxBytes;
    const auto limit = transferTimeout.count();
    // Keeps the limit between 1 and INT32_MAX: 0 or a negative duration becomes 1, and 3000000000
    // becomes 2147483647 instead of overflowing in the cast.
    options->transferTimeout =
        static_cast<std::int32_t>(limit <= 0 ? 1 : (limit > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(limit)));
    draxel::http::Response response;
    const HttpClientResult::Result result =
        httpClient->execute(std::make_shared<draxel::http::Request>(options), response);
    // The outputs are written only on success. After a failure status keeps the 0 that run gave
    // it, and shouldBlacklistResult relies on that not being 200.
    if (result == HttpClientResult::SUCCESS) {
        body = response.body;
        status = response.statusCode;
    }
    // Wipes the response's own text on success and failure alike; it has to come after the copy
    // into body, which run wipes itself.
    draxel::SecureStringUtils::DraxelZeroString(response.body);
    return result;
}

bool YeltVersionQuery::shouldBlacklistResult(const std::string& uri, HttpClientResult::Result result, int status,
                                             Blacklist& blacklist) {
    // These failures mean the machine could not be reached, so the whole host is banned and not
    // just this URI.
    if (result == HttpClientResult::UNRESOLVED_HOST_ERROR || result == HttpClientResult::HOST_UNREACHABLE_ERROR ||
        result == HttpClientResult::CONNECTION_TIMEOUT_ERROR || result == HttpClientResult::UNRESOLVED_PROXY_ERROR) {
        blacklist.addAddress(BlacklistAddress(uri, BlacklistMatchType::HOST));
        return true;
    }
    // What remains is judged by status: 200 is the one value that bans nothing. A 404 bans the
    // URI, and so does a certificate error, whose status is still 0.
    if (status == 200) return false;
    blacklist.addAddress(BlacklistAddress(uri, BlacklistMatchType::URL));
    return true;
}

}  // namespace DraxelUnified
