/*
 * Asks a locator server which home cluster a user belongs to, trying the user's identifiers one
 * after another. A LocatorYeltPriority list, ordered according to the server version, supplies the
 * identifiers; LocatorYeltQuery::run builds a URL from the current one, skips it if blacklisted,
 * sends the GET and gives the body to LocatorYeltResponse. The first SUCCESS ends the search,
 * otherwise the list moves on until it is used up. The position in the list lives in the priority
 * object, and the blacklist is both read and extended during the run. HomeYeltUrlParser separately
 * takes the user id out of a home URL.
 */
#include "kelvo-config/yelt/LocatorYeltQuery.h"

#include <sstream>

#include "../EnumNames.h"
#include "draxel/SecureString.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/yelt/YeltUtilities.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using DraxelUnified::BlacklistAddress;
using DraxelUnified::BlacklistMatchType;
using ZarvikCoreUtils::maskUserIdentifier;

// Ends in '?' because run appends the name=value text of buildRequest to it directly.
const char kClusterUserPath[] = "/corvix-yelt/clusterUser?";
const char kHostnamePath[] = "/clusterUser/homeCluster/hostname";
// Parent of the hostname element, used for both the host text and the servers attribute when the
// answer has no hostname child.
const char kHomeClusterPath[] = "/clusterUser/homeCluster";
const char kUserMarker[] = "corvix-yelt/user/";
constexpr std::uint32_t kDefaultYeltPort = 8443;
constexpr unsigned int kLocatorConnectTimeoutMs = 5000;

void record(DraxelDiagnostics::RecordType type, const std::string& value) {
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(type, DraxelDiagnostics::SECTION_KELVO_SUMMARY, "Home YELT", value,
                                                     0, std::string());
}

}  // namespace

// The names must stay in the order of the enumerators' values, since they are picked by position.
std::ostream& operator<<(std::ostream& out, LocatorYeltResult::Result result) {
    static const char* const kNames[] = {"SUCCESS",
                                         "NO_LOCATOR_YELT_ERROR",
                                         "USER_IDENTIFIER_NOT_SET_ERROR",
                                         "LOCATOR_YELT_CONNECTION_FAILED",
                                         "LOCATOR_YELT_REQUEST_FAILED",
                                         "NO_HOME_YELT_FOUND",
                                         "FAILED_TO_PARSE_RESPONSE_ERROR",
                                         "FAILED_UNTRUSTED_CERT"};
    return printEnumName(out, result, kNames);
}

// Meant for failed HTTP results only: a SUCCESS passed in would also come back as
// LOCATOR_YELT_CONNECTION_FAILED. The caller tests for success first.
LocatorYeltResult::Result toLocatorYeltResult(HttpUtilsResult::Result result) {
    return result == HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR ? LocatorYeltResult::FAILED_UNTRUSTED_CERT
                                                                   : LocatorYeltResult::LOCATOR_YELT_CONNECTION_FAILED;
}

// With an empty list this returns NONE and leaves `value` untouched; run then gets an empty
// request from buildRequest and sends nothing.
IdentifierInformation::IdentifierType LocatorYeltPriority::getCurrentIdentifier(std::string& value) const {
    if (entries.empty()) return IdentifierInformation::NONE;
    value = entries[current].second;
    return entries[current].first;
}

// Moves forward only and stops on the last entry: with three entries, two calls return true (index
// 1, then 2) and the third returns false with the index still 2. An empty list returns false, so
// `current` never leaves the list's range.
bool LocatorYeltPriority::incrementIteration() {
    if (entries.empty() || current + 1 >= entries.size()) return false;
    ++current;
    return true;
}

// This text goes to the log, so identifiers must not appear in full: a username is replaced by a
// fixed row of stars, which does not even show its length, and the other types go through
// maskUserIdentifier.
std::string LocatorYeltPriority::toString() const {
    std::ostringstream out;
    out << "Locator YELT Priority:" << '\n';
    for (const auto& entry : entries) {
        out << entry.first;
        if (entry.first == IdentifierInformation::USERNAME) {
            out << " ********";
        } else {
            out << ' ' << maskUserIdentifier(entry.second);
        }
        out << '\n';
    }
    return out.str();
}

LocatorYeltPriorityEnhanced::LocatorYeltPriorityEnhanced(const IdentifierInformation& identifiers) {
    LocatorYeltPriorityEnhanced::createAndOrderList(identifiers);
}

// The order of insertion is the order in which run asks the server: email, then UPN, then
// username. Empty identifiers get no entry, nor does an email that is flagged as generated by
// default. With a generated email, no UPN and a username, the list therefore holds the username
// alone.
void LocatorYeltPriorityEnhanced::createAndOrderList(const IdentifierInformation& identifiers) {
    if (!identifiers.email.empty() && !identifiers.isDefaultGeneratedEmail) {
        DLOG_DEBUG(kLog, "Adding email to enhanced KELVO priority object: " << maskUserIdentifier(identifiers.email));
        entries.emplace_back(IdentifierInformation::EMAIL, identifiers.email);
    }
    if (!identifiers.upn.empty()) {
        DLOG_DEBUG(kLog, "Adding UPN to enhanced KELVO priority object: " << maskUserIdentifier(identifiers.upn));
        entries.emplace_back(IdentifierInformation::UPN, identifiers.upn);
    }
    if (!identifiers.username.empty()) {
        DLOG_DEBUG(kLog, "Adding username to enhanced KELVO priority object: ********");
        entries.emplace_back(IdentifierInformation::USERNAME, identifiers.username);
    }
}

LocatorYeltPriorityLegacy::LocatorYeltPriorityLegacy(const IdentifierInformation& identifiers) {
    LocatorYeltPriorityLegacy::createAndOrderList(identifiers);
}

// Yields at most one entry, always of type USERNAME, so a legacy search sends at most one request.
// The email serves only when there is no username, and then through the username that the address
// parser takes from it; the UPN and the generated-email flag are not looked at here.
void LocatorYeltPriorityLegacy::createAndOrderList(const IdentifierInformation& identifiers) {
    if (!identifiers.username.empty()) {
        DLOG_DEBUG(kLog, "Adding username to legacy KELVO priority object: ********");
        entries.emplace_back(IdentifierInformation::USERNAME, identifiers.username);
    } else if (!identifiers.email.empty()) {
        DLOG_DEBUG(kLog, "Adding converted username to legacy KELVO priority object from email: "
                             << maskUserIdentifier(identifiers.email));
        entries.emplace_back(IdentifierInformation::USERNAME,
                             DraxelUnified::UserProfileEmailAddressParser(identifiers.email).getUsername());
    }
}

// The constructors fill the list, so the returned object is ready for run and stands on its first
// entry.
std::shared_ptr<LocatorYeltPriority> LocatorYeltPriorityFactory::createLocatorYeltPriority(
    const std::string& version, const IdentifierInformation& identifiers) {
    if (YeltUtilities::isLegacyKelvo(version)) {
        DLOG_DEBUG(kLog, "Creating legacy YELT priority object.");
        return std::make_shared<LocatorYeltPriorityLegacy>(identifiers);
    }
    DLOG_DEBUG(kLog, "Creating enhanced YELT priority object.");
    return std::make_shared<LocatorYeltPriorityEnhanced>(identifiers);
}

// The parameter name tells the server which kind of identifier follows; note that a UPN is sent as
// "useridentifier". Other types, such as the NONE of an empty list, give an empty string, which
// run takes as a sign to skip the entry.
std::string LocatorYeltRequestBuilder::buildRequest(IdentifierInformation::IdentifierType type,
                                                    const std::string& value) {
    switch (type) {
        case IdentifierInformation::EMAIL:
            return "email=" + ZarvikCoreUtils::percentEncode(value, "@");
        case IdentifierInformation::UPN:
            return "useridentifier=" + ZarvikCoreUtils::percentEncode(value, "@");
        case IdentifierInformation::USERNAME:
            return "username=" + ZarvikCoreUtils::percentEncode(value, "@");
        default:
            break;
    }
    DLOG_WARNING(kLog, "Locator YELT query could not be built given the provided IdentifierType "
                           << type << " Returning an empty string");
    return std::string();
}

// Emptiness is noted here so that parse can report an empty body without asking the parser.
LocatorYeltResponse::LocatorYeltResponse(const std::string& body)
    : empty(body.empty()), parser(draxel::SecureString(body)) {}

// The outcome rests on the result element alone. parseHomeCluster runs only after that succeeded
// and returns nothing, so SUCCESS can come with an empty host or servers URI, and callers must be
// ready for that.
LocatorYeltResult::Result LocatorYeltResponse::parse(std::string& uri, std::string& version,
                                                     std::string& homeClusterHost, std::string& serversUri) {
    if (empty) {
        DLOG_ERROR(kLog, "Failed to parse LocatorYeltResponse: response body is empty.");
        return LocatorYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    }
    const LocatorYeltResult::Result result = parseResult(uri, version);
    if (result != LocatorYeltResult::SUCCESS) {
        DLOG_ERROR(kLog, "Failed to parse LocatorYeltResponse: " << result);
        return result;
    }
    parseHomeCluster(homeClusterHost, serversUri);
    DLOG_DEBUG(kLog, "Finished parsing LocatorYeltResponse with result: " << result);
    return result;
}

// Attributes are handled in document order, and found="false" returns at once. A `version` or
// `uri` standing before it has then already been written, so the outputs mean something only with
// SUCCESS. An answer without a `found` attribute counts as found.
LocatorYeltResult::Result LocatorYeltResponse::parseResult(std::string& uri, std::string& version) {
    NameValueList attributes;
    const XmlParserResult::Result parsed = parser.parseAttributesAsNameValuePairs("/clusterUser/result", attributes);
    if (parsed != XmlParserResult::SUCCESS) {
        record(DraxelDiagnostics::RECORD_ERROR, "XML Parse Error.");
        DLOG_ERROR(kLog, "Xml Parsing failed, error : " << parsed);
        return LocatorYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    }
    for (const auto& attribute : attributes) {
        if (attribute.first == "version") {
            version = attribute.second;
        } else if (attribute.first == "uri") {
            uri = attribute.second;
        } else if (attribute.first == "found" && attribute.second == "false") {
            record(DraxelDiagnostics::RECORD_WARNING, "Not Found.");
            DLOG_INFO(kLog, "No Home YELT Location found");
            return LocatorYeltResult::NO_HOME_YELT_FOUND;
        }
    }
    return LocatorYeltResult::SUCCESS;
}

void LocatorYeltResponse::parseHomeCluster(std::string& host, std::string& serversUri) {
    std::string path = kHostnamePath;
    XmlParserResult::Result parsed = parser.parseTextContentOfElement(path, host);
    // Only a missing element leads to the parent; other parser errors keep the first path. `path`
    // is changed along with it because the attributes below must be read from the same element as
    // the host.
    if (parsed == XmlParserResult::ELEMENT_DOES_NOT_EXIST) {
        DLOG_DEBUG(kLog, "Home YELT query does not have the element '" << kHostnamePath << "' using '"
                                                                       << kHomeClusterPath << "' instead.");
        path = kHomeClusterPath;
        parsed = parser.parseTextContentOfElement(path, host);
    }
    if (parsed != XmlParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "failed to parse homeCluster element, parserResult : " << parsed);
    }
    DLOG_INFO(kLog, "Home Yelt Location found : homeYeltHost=[" << host << "]");
    NameValueList attributes;
    parsed = parser.parseAttributesAsNameValuePairs(path, attributes);
    if (parsed != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "Could not parse the homeCluster element for YELT Servers: " << parsed);
    }
    // Both spellings of the attribute are accepted; if an element carries both, the later one
    // wins.
    for (const auto& attribute : attributes) {
        if (attribute.first == "yeltServersUri" || attribute.first == "serversUri") serversUri = attribute.second;
    }
    // Without a servers attribute the URI is derived from the host, with port 8443 and the fixed
    // servers path. If no address can be formed, the URI stays empty.
    if (serversUri.empty()) {
        const std::string address = draxel::ip::IpUtils::appendPortToAddress(host, kDefaultYeltPort);
        if (!address.empty()) {
            serversUri = "https://" + address + "/corvix-yelt/servers";
            DLOG_WARNING(kLog, "No YELT Servers element found, a default one has been created: " << serversUri);
        } else {
            DLOG_WARNING(kLog, "No YELT Servers element found. Unable to create a default one");
        }
    }
}

LocatorYeltQuery::LocatorYeltQuery(std::string locatorHost) : locator(std::move(locatorHost)) {}

// A missing locator is reported before a missing priority list. After that the returned result is
// that of the last identifier that got as far as the blacklist check; skipped ones leave it alone.
// The priority object is advanced and not reset, so a second run with the same object starts at
// the entry where this one stopped.
LocatorYeltResult LocatorYeltQuery::run(HttpUtils& httpUtils, const std::shared_ptr<LocatorYeltPriority>& priority,
                                        DraxelUnified::Blacklist& blacklist) {
    if (locator.empty()) return LocatorYeltResult(LocatorYeltResult::NO_LOCATOR_YELT_ERROR);
    LocatorYeltResult result(LocatorYeltResult::USER_IDENTIFIER_NOT_SET_ERROR);
    if (!priority) {
        DLOG_ERROR(kLog, "Locator YELT request has failed");
        return result;
    }
    DLOG_INFO(kLog, priority->toString());
    // Inside a do-while, `continue` jumps to the condition, so skipped entries still advance the
    // list. The body runs at least once, so an empty list ends with USER_IDENTIFIER_NOT_SET_ERROR.
    // The condition tests for success before incrementing, which leaves the list on the identifier
    // that worked.
    do {
        std::string value;
        const IdentifierInformation::IdentifierType type = priority->getCurrentIdentifier(value);
        const std::string request = LocatorYeltRequestBuilder::buildRequest(type, value);
        // The order matters: the request has already been built from `value`, and maskInMessages
        // needs the text before it is zeroed. `value` is a copy, so the entry in the list keeps
        // its identifier.
        draxellogger::maskInMessages(value);
        draxel::SecureStringUtils::DraxelZeroString(value);
        if (request.empty()) {
            DLOG_WARNING(kLog,
                         "A Locator YELT query could not be created, moving on the list to find another query that "
                         "is suitable.");
            continue;
        }
        const std::string url = "https://" + locator + kClusterUserPath + request;
        // A listed URL counts as a failed connection without any traffic, and the search goes on
        // with the next identifier.
        if (blacklist.includedInList(url)) {
            result = LocatorYeltResult(LocatorYeltResult::LOCATOR_YELT_CONNECTION_FAILED);
            continue;
        }
        HttpUtilsConfiguration configuration;
        configuration.connectionTimeout = kLocatorConnectTimeoutMs;
        configuration.hideRequestInLogs = true;  // the query holds a user identifier
        unsigned int status = 0;
        std::string body;
        const HttpUtilsResult::Result httpResult = httpUtils.doGet(url, status, body, configuration);
        if (httpResult != HttpUtilsResult::SUCCESS) {
            result = LocatorYeltResult(toLocatorYeltResult(httpResult));
            DLOG_WARNING(kLog, "failed to connect result=[" << httpResult << "]");
            // A connection failure concerns the server whatever the identifier, hence the HOST
            // match; the status failure below concerns this one query and is entered with URL.
            BlacklistAddress address(url, BlacklistMatchType::HOST);
            address << "Unable to connect to the Locator YELT server: " << static_cast<unsigned int>(httpResult);
            blacklist.addAddress(address);
        } else if (status != 200) {
            result = LocatorYeltResult(LocatorYeltResult::LOCATOR_YELT_REQUEST_FAILED);
            DLOG_WARNING(kLog, "request failed responseCode=[" << status << "]");
            BlacklistAddress address(url, BlacklistMatchType::URL);
            address << "Unable to connect to the Locator YELT server, server responded with: " << status;
            blacklist.addAddress(address);
        } else {
            // A fresh object per answer keeps fields of an earlier attempt out of the result. A
            // 200 answer that does not parse, or that reports no home cluster, is not blacklisted;
            // the next identifier is simply tried.
            LocatorYeltResult parsed;
            parsed.result =
                LocatorYeltResponse(body).parse(parsed.uri, parsed.version, parsed.homeClusterHost, parsed.serversUri);
            result = parsed;
            if (result.result == LocatorYeltResult::SUCCESS) {
                DLOG_WARNING(kLog, "LocatorYeltQuery is successful.");
            } else {
                DLOG_WARNING(kLog, "Unable to get a valid home YELT server from the locator YELT xml response ["
                                       << result.result << "]");
            }
        }
        // Must come after the parsing, which reads the body. The `continue` paths above leave
        // before a body exists, so they have nothing to zero.
        draxel::SecureStringUtils::DraxelZeroString(body);
    } while (result.result != LocatorYeltResult::SUCCESS && priority->incrementIteration());
    if (result.result != LocatorYeltResult::SUCCESS) DLOG_ERROR(kLog, "Locator YELT request has failed");
    return result;
}

// Returns an empty string both for an empty URL and for one without the user marker, so callers
// cannot tell the two apart except by the log.
std::string HomeYeltUrlParser::getCorvixUserId(const std::string& url) {
    if (url.empty()) {
        DLOG_WARNING(kLog, "homeYeltUrl is empty, returning empty string");
        return std::string();
    }
    const auto at = url.find(kUserMarker);
    if (at == std::string::npos) {
        DLOG_WARNING(kLog, "malformed home yelt url, returning empty string");
        return std::string();
    }
    std::string id;
    // sizeof counts the terminating zero, hence the -1: the marker is 18 characters long and the
    // id starts right behind it. All slashes are dropped, not just a trailing one, so "abc/" gives
    // "abc" and "ab/cd" gives "abcd". A URL that ends with the marker gives an empty id.
    for (const char c : url.substr(at + sizeof(kUserMarker) - 1)) {
        if (c != '/') id.push_back(c);
    }
    DLOG_INFO(kLog, "Corvix user id: " << maskUserIdentifier(id));
    return id;
}

}  // namespace kelvo90
}  // namespace draxel
