/*
 * Finds the user's home cluster and fetches the user's configuration from one of its nodes. A
 * discovery first fills the member data from the cached home URL, the DNS service records or a
 * locator server, then checks SSO, then tries the collected home URLs and merges data into the
 * caller's configuration. The order matters: the SSO check needs the version and servers that the
 * first step stored, and the home query needs its URL list. Credentials are both input and output,
 * since usernames are rewritten along the way, and the blacklist carries failed servers from one
 * step to the next.
 */
#include "kelvo-config/yelt/YeltProvider.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "../EnumNames.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/EmailAddressParser.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo-config/yelt/YeltServersQuery.h"
#include "kelvo-config/yelt/YeltUtilities.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using DraxelUnified::BlacklistAddress;
using DraxelUnified::BlacklistMatchType;
using DraxelUnified::Yelt;

void summaryRecord(const std::string& name, const std::string& value, unsigned int flags) {
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(
        DraxelDiagnostics::RECORD_NORMAL, DraxelDiagnostics::SECTION_KELVO_SUMMARY, name, value, flags, std::string());
}

// Both the shortened login name and the e-mail fallback for 10.5 servers are derived here, so the
// two agree on what the user part of an address is.
std::string userPart(const std::string& address) { return draxel::common::EmailAddressParser(address).getUsername(); }

const char* flag(bool value) { return value ? "1" : "0"; }

// True for an IP address, although an IPv4 one has dots, and for a name without a dot: node1 is
// bare, node1.lab is not. The hybrid flow drops a whole server list over one such entry.
bool isBareHost(const std::string& name) {
    return draxel::ip::IpUtils::isIpAddress(name) || draxel::ip::IpUtils::isIpv6Address(name) ||
           name.find('.') == std::string::npos;
}
}  // namespace

// The names are matched by position, so their order has to follow the numbering of the
// enumerators.
std::ostream& operator<<(std::ostream& out, SourceToUseForHomeLocation::Source source) {
    static const char* const kNames[] = {"LOCATOR_YELT", "HOME_YELT_CACHE", "USE_SERVICE_RECORD"};
    return printEnumName(out, source, kNames);
}

// The home URLs contain the user's name and are masked before they reach the log. Server names and
// the servers URI are written as they are.
std::ostream& operator<<(std::ostream& out, const YeltProviderData& data) {
    out << "homeYeltUrl: " << YeltUtilities::maskUserNameInYeltLookupUrl(data.homeYeltUrl)
        << ", yeltServersUri: " << data.yeltServersUri << ", kelvoVersion: " << data.kelvoVersion
        << ", homeYeltDomain: " << data.homeYeltDomain << ", yeltServersList: [";
    for (const auto& server : data.yeltServersList) out << server << ", ";
    out << "], homeYeltServersList: [";
    for (const auto& url : data.homeYeltServersList) out << YeltUtilities::maskUserNameInYeltLookupUrl(url) << ", ";
    return out << "]";
}

// A null configuration is created only when the version is known, as its constructor needs one;
// otherwise config stays null and the caller has to test it. An existing configuration keeps its
// own version, and only the URL, domain and server lists are handed to it.
void setUserConfigurationData(std::shared_ptr<KelvoUserConfiguration>& config, const YeltProviderData& data) {
    if (!config) {
        if (data.kelvoVersion.empty()) return;
        config = std::make_shared<KelvoUserConfiguration>(data.kelvoVersion);
    }
    config->setCurrentHomeYeltUrl(data.homeYeltUrl);
    config->setKelvoDomain(data.homeYeltDomain);
    config->addServerList(ServerType::YELT_SERVERS, data.yeltServersList);
    config->addServerList(ServerType::HOME_YELT_NODES, data.homeYeltServersList);
}

// The director may be null: the paths that need it test for that and answer FAILED. The HTTP
// settings are copied, because the queries take them by non-const reference.
YeltProvider::YeltProvider(DnsProvider& dns, const HttpUtils& utils, std::shared_ptr<SSOEnabledQueryDirector> director)
    : dnsProvider(dns), ssoEnabledQueryDirector(std::move(director)), httpUtils(utils) {}

YeltProvider::~YeltProvider() = default;

// When locating the home or checking SSO fails, the method returns before getHomeYeltResult, so
// the caller's configuration is left as it was. The credentials and the blacklist may have changed
// by then.
KelvoConfigResult::Result YeltProvider::getYeltInformation(KelvoCredentials& credentials,
                                                           std::shared_ptr<KelvoUserConfiguration>& config,
                                                           DraxelUnified::Blacklist& blacklist,
                                                           SourceToUseForHomeLocation::Source source) {
    DLOG_INFO(kLog, "Doing KELVO discovery, source for Home Location : " << source);
    if (shouldHomeYeltCacheBeUsed(config, source)) {
        configureHomeYeltServerInfoFromCache(config);
    } else if (source == SourceToUseForHomeLocation::USE_SERVICE_RECORD) {
        // The records are read once and used twice: to locate the home, and later as the
        // replacement list when the cluster's own server list is missing or unusable.
        const std::vector<ServiceResourceRecord> records = dnsProvider.getDnsRecords();
        ServiceRecordHomeLocation home(httpUtils, credentials, blacklist);
        const HomeYeltLocation location = home.getHomeLocation(records);
        if (location.result != KelvoConfigResult::SUCCESS) return location.result;
        configureHomeYeltQueryForNubraHybridFlow(location, blacklist, records);
    } else {
        const KelvoConfigResult::Result result =
            configureHomeYeltServerInfoFromLocatorYeltServer(credentials, blacklist);
        if (result != KelvoConfigResult::SUCCESS) return result;
    }
    // The version and server list come from whichever branch ran above. Any answer but SUCCESS
    // ends the discovery before a home node is asked for the user.
    const KelvoConfigResult::Result sso = makeSSOEnabledRequest(data.kelvoVersion, data.yeltServersList);
    if (sso != KelvoConfigResult::SUCCESS) return sso;
    const KelvoConfigResult::Result result = getHomeYeltResult(credentials, config, blacklist);
    // This runs after a failed home query too, and after that query has added its bans, so the
    // servers that have just failed count in the new order.
    if (config) config->prioritiseReachableServers(blacklist);
    return result;
}

// Asking for the cache is not enough: without a configuration or a stored URL this is false, and
// getYeltInformation then falls through to the locator branch, not to the service records.
bool YeltProvider::shouldHomeYeltCacheBeUsed(const std::shared_ptr<KelvoUserConfiguration>& config,
                                             SourceToUseForHomeLocation::Source source) {
    return source == SourceToUseForHomeLocation::HOME_YELT_CACHE && config && !config->getCurrentHomeYeltUrl().empty();
}

// The cached URL goes in first, so it is tried before the stored nodes. It can occur again among
// those, as nothing here removes duplicates. No request is made; the version too is the stored
// one.
void YeltProvider::configureHomeYeltServerInfoFromCache(const std::shared_ptr<KelvoUserConfiguration>& config) {
    data.homeYeltUrl = config->getCurrentHomeYeltUrl();
    data.kelvoVersion = config->getKelvoVersion();
    data.homeYeltServersList.push_back(data.homeYeltUrl);
    (void)dnsProvider.addPotentialDomain(data.homeYeltUrl, DomainPriority::HOME_YELT_DOMAIN);
    data.homeYeltDomain = dnsProvider.getHighestPriorityDomain();
    std::vector<std::string> list;
    if (config->getServerList(ServerType::YELT_SERVERS, list)) {
        data.yeltServersList.insert(data.yeltServersList.end(), list.begin(), list.end());
    }
    // The vector is reused for the second list. If getServerList appends, plain server names would
    // otherwise end up among the home node URLs.
    list.clear();
    if (config->getServerList(ServerType::HOME_YELT_NODES, list)) {
        data.homeYeltServersList.insert(data.homeYeltServersList.end(), list.begin(), list.end());
    }
}

KelvoConfigResult::Result YeltProvider::configureHomeYeltServerInfoFromLocatorYeltServer(
    KelvoCredentials& credentials, DraxelUnified::Blacklist& blacklist) {
    HomeYeltLocation location;
    const KelvoConfigResult::Result result = getLocatorYeltInformation(credentials, blacklist, location);
    if (result != KelvoConfigResult::SUCCESS) {
        DLOG_WARNING(kLog, "Kelvo Locator query has failed with " << result);
        return result;
    }
    // A failed servers query is only logged inside this call. The located home can still be tried,
    // so the step counts as a success regardless.
    configureHomeYeltQuery(location, blacklist);
    return KelvoConfigResult::SUCCESS;
}

// Works in stages: the version query picks a server that answers, the pre-check rejects
// identifiers this version cannot use, the locator query tries the rest, and the post-check
// refines a "no home" answer. The credentials can come back changed even when the result is a
// failure, for example with a shortened username after a lost connection.
KelvoConfigResult::Result YeltProvider::getLocatorYeltInformation(KelvoCredentials& credentials,
                                                                  DraxelUnified::Blacklist& blacklist,
                                                                  HomeYeltLocation& location) {
    const std::vector<ServiceResourceRecord> records = dnsProvider.getDnsRecords();
    if (records.empty()) {
        DLOG_WARNING(kLog, "No Dns Records found in DnsProvider!");
        return KelvoConfigResult::FAILED;
    }
    DLOG_DEBUG(kLog, "Number of servers (ServiceResourceRecord): " << records.size());
    std::vector<std::string> hosts;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string host =
            draxel::ip::IpUtils::appendPortToAddress(records[i].getTarget(), std::uint32_t{records[i].getPort()});
        // A record that yields no address is skipped, but it still uses up an index, so the
        // attempt numbers in the log are record positions and may have gaps.
        if (host.empty()) continue;
        DLOG_INFO(kLog, "Locator Yelt Attempt [" << i << "] using [" << host << "]");
        hosts.push_back(host);
    }
    DraxelUnified::YeltVersionQuery versionQuery(getConfigFeatureSet(), hosts);
    versionQuery.setHttpClient(httpUtils.getHttpClient());
    const Yelt::Result answer = versionQuery.run(blacklist, false, std::numeric_limits<unsigned int>::max());
    // A version answer that does not parse is the server's failure as much
    // as one that never came: without a version nothing below can work.
    const bool unreadable =
        answer >= Yelt::XML_DOCUMENT_EMPTY_ERROR && answer <= Yelt::XML_DOCUMENT_UNABLE_TO_PARSE_ERROR;
    // Both tests are ranges over the order of the Yelt enumerators. Moving or inserting an
    // enumerator there changes which answers count as a server failure.
    if ((answer >= Yelt::NO_SERVERS_CONFIGURED_ERROR && answer <= Yelt::HTTP_SERVER_ERROR) || unreadable) {
        return convertLocatorYeltResult(buildReturnCodeOnYeltServerConnectionFailure(answer));
    }
    const std::string version = versionQuery.getYeltVersion();
    // These are references, so when the helpers below rewrite the username in credentials, ids and
    // auth show the new value at once.
    IdentifierInformation& ids = credentials.identifiers;
    AuthenticationInformation& auth = credentials.authentication;
    const KelvoConfigResult::Result pre = identifierPreCheck(version, ids);
    if (pre != KelvoConfigResult::SUCCESS) {
        DLOG_DEBUG(kLog, "identifier pre-check will cause a return code of : " << pre);
        return pre;
    }
    // The locator request goes to the very server that reported the version, port included,
    // because the version decides which identifiers are sent and in what order.
    LocatorYeltQuery locator(versionQuery.getYeltServerNameWithPort());
    std::shared_ptr<LocatorYeltPriority> priority = LocatorYeltPriorityFactory::createLocatorYeltPriority(version, ids);
    LocatorYeltResult result;
    const bool legacy = YeltUtilities::isLegacyKelvo(version);
    // An older server is asked by username, and here that is a full e-mail address. With the user
    // part jdoe, the first run asks for jdoe and the second, only after NO_HOME_YELT_FOUND, for
    // the whole address. Another failure says nothing about the name, so it causes no second run.
    // The pre-check has already ensured that the username is not empty, so two empty strings
    // cannot match here.
    if (legacy && ZarvikCoreUtils::caseInsensitiveStringEquals(ids.username, ids.email) &&
        ZarvikCoreUtils::caseInsensitiveStringEquals(auth.username, ids.email)) {
        DLOG_INFO(kLog, "CORVIX < 10.5 and username populated with email address");
        setupShortVersionOfUsername(credentials);
        // The priority list holds its own copies of the identifiers, made when it is built.
        // Without a rebuild the request would still carry the long name.
        priority = LocatorYeltPriorityFactory::createLocatorYeltPriority(version, ids);
        result = locator.run(httpUtils, priority, blacklist);
        if (result.result == LocatorYeltResult::NO_HOME_YELT_FOUND) {
            revertToLongVersionOfUsername(credentials);
            priority = LocatorYeltPriorityFactory::createLocatorYeltPriority(version, ids);
            result = locator.run(httpUtils, priority, blacklist);
        }
    } else {
        result = locator.run(httpUtils, priority, blacklist);
    }
    // Last resort for newer servers once the listed identifiers found nothing: the user part of
    // the e-mail address is tried as a username. If it is jdoe and the username is already jdoe,
    // that request has been made and is not repeated; with an empty or different username, jdoe is
    // tried. The comparison is case-sensitive.
    if (result.result == LocatorYeltResult::NO_HOME_YELT_FOUND && !ids.email.empty() && !legacy) {
        DLOG_DEBUG(kLog, "CORVIX 10.5 or above, no home yelt found, returning true");
        const std::string user = userPart(ids.email);
        if (user == ids.username) {
            DLOG_INFO(kLog, "username was the same as email userid, not trying a further attempt");
        } else {
            DLOG_INFO(kLog, "will try email username for CORVIX 10.5 or above");
            // Only the username is set here, so the new list does not repeat the e-mail address
            // and UPN that have just failed.
            IdentifierInformation only;
            only.username = user;
            priority = LocatorYeltPriorityFactory::createLocatorYeltPriority(version, only);
            result = locator.run(httpUtils, priority, blacklist);
            // The derived name is stored only once the server has confirmed it. A wrong guess
            // leaves the user's own identifiers in place.
            if (result.result == LocatorYeltResult::SUCCESS) {
                ids.username = user;
                DLOG_DEBUG(kLog, "setting the username to : '" << ZarvikCoreUtils::maskUserIdentifier(user) << "'");
            }
        }
    }
    // The post-check judges the last run, so it has to come after the retries. SUCCESS here means
    // only that it has no objection; the locator result is still examined below.
    const KelvoConfigResult::Result post = identifierPostCheck(version, ids, result.result);
    if (post != KelvoConfigResult::SUCCESS) {
        DLOG_DEBUG(kLog, "identifier post-check will cause a return code of: " << post);
        return post;
    }
    if (result.result == LocatorYeltResult::SUCCESS) {
        std::string text;
        // This works because priority was reassigned before every retry: it is the list of the
        // last run, and its current entry is the one that found the home.
        ids.verifiedIdentifier = priority->getCurrentIdentifier(text);
        DLOG_DEBUG(kLog, "The current request succeeded with the user identifier: " << ids.verifiedIdentifier);
        // The login name becomes the user ID the server put in its resource URI. A user found by
        // e-mail address whose URI ends in corvix-yelt/user/jdoe therefore signs in as jdoe. If
        // the URI has no such part, the username is kept.
        const std::string id = HomeYeltUrlParser::getCorvixUserId(result.uri);
        if (!id.empty()) {
            auth.username = id;
            DLOG_INFO(kLog, "setting corvix username to be: " << ZarvikCoreUtils::maskUserIdentifier(id));
        }
    }
    if (blacklist.includedInList(result.uri)) {
        DLOG_ERROR(kLog, "newly discovered Home YELT is the same as the cached Home YELT that failed");
        return convertLocatorYeltResult(result.result);
    }
    if (result.result == LocatorYeltResult::SUCCESS) {
        location.version = result.version;
        location.homeUserUrl = result.uri;
        location.serversUrl = result.serversUri;
        location.serverName = result.homeClusterHost;
        return KelvoConfigResult::SUCCESS;
    }
    DLOG_WARNING(kLog, "LocatorYeltQuery has failed with result: " << result.result);
    return convertLocatorYeltResult(result.result);
}

// Turns SSO discovery off and passes the given result through. Without a director there is nothing
// to turn off, and the answer is FAILED instead of the caller's result.
KelvoConfigResult::Result YeltProvider::disableSsoDiscoveryOr(KelvoConfigResult::Result withDirector) {
    if (!ssoEnabledQueryDirector) return KelvoConfigResult::FAILED;
    ssoEnabledQueryDirector->disableSsoDiscovery();
    return withDirector;
}

// Stops early when the locator could not be asked sensibly. An older server requires a username,
// and an e-mail address alone does not pass. From 10.5 on, a username, a UPN or an e-mail address
// that was not generated is enough.
KelvoConfigResult::Result YeltProvider::identifierPreCheck(const std::string& version,
                                                           const IdentifierInformation& ids) {
    DLOG_DEBUG(kLog, "version: " << version);
    if (YeltUtilities::isLegacyKelvo(version)) {
        if (!ids.username.empty()) return KelvoConfigResult::SUCCESS;
        DLOG_DEBUG(kLog,
                   "CORVIX Locator < 10.5 with no username set, disabling SSO discovery and returning "
                   "INVALID_CREDENTIALS_ERROR");
        return disableSsoDiscoveryOr(KelvoConfigResult::INVALID_CREDENTIALS_ERROR);
    }
    if (!ids.username.empty() || !ids.upn.empty()) return KelvoConfigResult::SUCCESS;
    DLOG_DEBUG(kLog, "no username, no upn available, isDefaultGeneratedEmail: " << flag(ids.isDefaultGeneratedEmail));
    // A generated address does not count as an identifier, because the list for newer servers
    // leaves it out. With nothing else set, no request could be formed.
    if (!ids.isDefaultGeneratedEmail) {
        if (!ids.email.empty()) return KelvoConfigResult::SUCCESS;
        DLOG_DEBUG(kLog, "CORVIX 10.5 with no email, returning NON_USER_INPUT_IDENTIFIER_ERROR");
        return KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR;
    }
    // With the e-mail prompt enabled, SSO discovery stays on and the result says that the
    // identifier did not come from the user. Otherwise discovery is turned off and the credentials
    // are reported as invalid.
    if (ids.servicesDomainSsoEmailPromptEnabled) {
        DLOG_DEBUG(kLog, "CORVIX 10.5 with generated email, returning NON_USER_INPUT_IDENTIFIER_ERROR");
        return KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR;
    }
    DLOG_DEBUG(kLog,
               "CORVIX 10.5 with no sso detection for generated email, disabling SSO Discovery and returning "
               "INVALID_CREDENTIALS_ERROR");
    return disableSsoDiscoveryOr(KelvoConfigResult::INVALID_CREDENTIALS_ERROR);
}

// Only NO_HOME_YELT_FOUND can lead to an error here; for other locator results the answer is
// SUCCESS and the caller converts them itself.
KelvoConfigResult::Result YeltProvider::identifierPostCheck(const std::string& version,
                                                            const IdentifierInformation& ids,
                                                            LocatorYeltResult::Result locatorResult) {
    DLOG_DEBUG(kLog, "version: " << version);
    if (YeltUtilities::isLegacyKelvo(version)) {
        DLOG_DEBUG(kLog, "Identifier post check for legacy call-control servers. < 10.5");
        // An older server that does not know the user is reported as a failed login, where the
        // general conversion would give FAILED_HOME_NOT_FOUND.
        return locatorResult == LocatorYeltResult::NO_HOME_YELT_FOUND
                   ? KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL
                   : KelvoConfigResult::SUCCESS;
    }
    const bool upnPopulatedButNoUserFound = !ids.upn.empty() && locatorResult == LocatorYeltResult::NO_HOME_YELT_FOUND;
    DLOG_DEBUG(kLog, "upnPopulatedButNoUserFound: " << flag(upnPopulatedButNoUserFound));
    // With a username set, an unknown user is left to the general conversion, which gives
    // FAILED_HOME_NOT_FOUND. The special results below are for a UPN without a username.
    if (!ids.username.empty() || !upnPopulatedButNoUserFound) return KelvoConfigResult::SUCCESS;
    DLOG_DEBUG(kLog, "CORVIX 10.5 with failed identifier, isDefaultGeneratedEmail: "
                         << flag(ids.isDefaultGeneratedEmail)
                         << " isUpnGeneratedEmail: " << flag(ids.isUpnGeneratedEmail));
    if (!ids.isDefaultGeneratedEmail && !ids.isUpnGeneratedEmail) return KelvoConfigResult::SUCCESS;
    if (ids.servicesDomainSsoEmailPromptEnabled) {
        // If both generated flags are set, the UPN one wins. An address that is only
        // default-generated gives FAILED_HOME_NOT_FOUND.
        if (ids.isUpnGeneratedEmail) {
            DLOG_DEBUG(kLog, "CORVIX 10.5 with upn based email, returning NON_USER_INPUT_IDENTIFIER_ERROR");
            return KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR;
        }
        return KelvoConfigResult::FAILED_HOME_NOT_FOUND;
    }
    DLOG_DEBUG(kLog,
               "CORVIX 10.5 with no sso detection for generated email, disabling SSO Discovery and returning "
               "INVALID_CREDENTIALS_ERROR");
    return disableSsoDiscoveryOr(KelvoConfigResult::INVALID_CREDENTIALS_ERROR);
}

// The identifier and the login name are changed together so that they stay equal. The old value is
// not saved: callers first check that both match the e-mail address, from which it can be
// restored.
void YeltProvider::setupShortVersionOfUsername(KelvoCredentials& credentials) {
    DLOG_INFO(kLog, "setting up short version of username");
    const std::string user = userPart(credentials.identifiers.username);
    credentials.identifiers.username = user;
    credentials.authentication.username = user;
}

// Restores from the e-mail address, so it is correct only after setupShortVersionOfUsername ran on
// names equal to that address. If they differed in case, the spelling of the address is what
// remains.
void YeltProvider::revertToLongVersionOfUsername(KelvoCredentials& credentials) {
    DLOG_INFO(kLog, "reverting to long version of username");
    credentials.identifiers.username = credentials.identifiers.email;
    credentials.authentication.username = credentials.identifiers.email;
}

void YeltProvider::configureHomeYeltQuery(const HomeYeltLocation& location, DraxelUnified::Blacklist& blacklist) {
    data.homeYeltUrl = location.homeUserUrl;
    data.yeltServersUri = location.serversUrl;
    data.kelvoVersion = location.version;
    data.yeltServersList.push_back(location.serverName);
    data.homeYeltServersList.push_back(draxel::http::HttpUtils::extractFqdnFromStr(location.homeUserUrl));
    // When the home URL adds no domain, its host is taken to lack one, and both URLs are completed
    // with the best domain known. This has to precede doYeltServersQuery, which sends a request to
    // one URL and uses the other as the pattern for the node URLs.
    if (!dnsProvider.addPotentialDomain(location.homeUserUrl, DomainPriority::HOME_YELT_DOMAIN)) {
        const std::string domain = dnsProvider.getHighestPriorityDomain();
        data.homeYeltUrl = DnsProvider::convertHostnametoFQDNForAndroid(data.homeYeltUrl, domain);
        data.yeltServersUri = DnsProvider::convertHostnametoFQDNForAndroid(data.yeltServersUri, domain);
    }
    // Read again, because adding the home domain above can change which domain ranks highest.
    data.homeYeltDomain = dnsProvider.getHighestPriorityDomain();
    const KelvoConfigResult::Result result = doYeltServersQuery(blacklist);
    if (result != KelvoConfigResult::SUCCESS) DLOG_WARNING(kLog, "Kelvo Servers query has failed with " << result);
    DLOG_INFO(kLog, "YeltProviderData for home YELT query: " << data);
}

KelvoConfigResult::Result YeltProvider::doYeltServersQuery(DraxelUnified::Blacklist& blacklist) {
    // Keeps the outcome of the request even when a fallback list is found later. The caller only
    // logs it.
    KelvoConfigResult::Result answer = KelvoConfigResult::SUCCESS;
    // What the location named, kept for a servers query that lists nothing.
    const std::vector<std::string> located = data.yeltServersList;
    // With an empty or banned URI no request is made. The list then still holds the located server
    // name, and the code below continues with that one node.
    if (!data.yeltServersUri.empty() && !blacklist.includedInList(data.yeltServersUri)) {
        const YeltServersResult::Result servers =
            YeltServersQuery(data.yeltServersUri).run(httpUtils, data.yeltServersList);
        if (servers != YeltServersResult::SUCCESS) {
            DLOG_WARNING(kLog, "Unable to get the list of YELT servers: " << servers);
            answer = KelvoConfigResult::FAILED_HOME_NOT_FOUND;
        }
    }
    if (data.yeltServersList.empty()) {
        // The cluster listed no servers (a refused, failed or unreadable
        // answer, or an empty list): the located home node is still the
        // user's home, so its user URL is the one node to try.
        DLOG_INFO(kLog, "No YELT servers listed, trying the located home YELT URL: "
                            << YeltUtilities::maskUserNameInYeltLookupUrl(data.homeYeltUrl));
        // The names are put back because the SSO check needs hosts to ask and the configuration
        // stores this list.
        data.yeltServersList = located;
        data.homeYeltServersList.clear();
        if (!data.homeYeltUrl.empty()) data.homeYeltServersList.push_back(data.homeYeltUrl);
        addClusterNodesOfTheServiceRecords(blacklist);
        return answer;
    }
    // The sort is there for unique, which drops only neighbouring duplicates: b, a, b becomes a,
    // b, b and then a, b. Randomising has to follow, or the alphabet would decide which node is
    // tried first.
    std::sort(data.yeltServersList.begin(), data.yeltServersList.end());
    data.yeltServersList.erase(std::unique(data.yeltServersList.begin(), data.yeltServersList.end()),
                               data.yeltServersList.end());
    YeltServersQuery::randomiseYeltServers(data.yeltServersList);
    const std::string domain = dnsProvider.getHighestPriorityDomain();
    // Names are completed before the transformation, so that the home URLs built from them contain
    // full host names.
    for (auto& server : data.yeltServersList) server = DnsProvider::convertHostnametoFQDNForAndroid(server, domain);
    const YeltServersResult::Result transformed = YeltServersQuery::transformYeltServersToYeltHome(
        data.homeYeltServersList, data.yeltServersList, data.homeYeltUrl);
    if (transformed != YeltServersResult::SUCCESS) {
        DLOG_WARNING(kLog,
                     "There was an issue transforming the list of YELT servers to home YELT URI: " << transformed);
    }
    return answer;
}

// Appends only, so the located home URL stays first in line. It reads the blacklist but adds
// nothing to it.
void YeltProvider::addClusterNodesOfTheServiceRecords(const DraxelUnified::Blacklist& blacklist) {
    // A servers query that failed often means the located node is down (the
    // query goes to it): the other nodes of the cluster, those the service
    // records name and the version query tried, are asked for the user after
    // it, the way the version query moves on to the next record.
    if (data.homeYeltUrl.empty()) return;
    std::vector<std::string> nodes;
    for (const ServiceResourceRecord& record : dnsProvider.getDnsRecords()) {
        if (record.getTarget().empty() || blacklist.includedInList(record.getTarget())) continue;
        nodes.push_back(record.getTarget());
    }
    // A separate vector takes the transformed URLs, so the located URL already in the member list
    // is not disturbed and the two can be compared.
    std::vector<std::string> urls;
    if (nodes.empty() ||
        YeltServersQuery::transformYeltServersToYeltHome(urls, nodes, data.homeYeltUrl) != YeltServersResult::SUCCESS) {
        return;
    }
    for (const std::string& url : urls) {
        // Host names do not depend on case, so a record spelled NODE1 must not add a second try of
        // node1. The search covers URLs added earlier in this loop, which also drops repeated
        // records.
        const bool known = std::any_of(
            data.homeYeltServersList.begin(), data.homeYeltServersList.end(),
            [&url](const std::string& listed) { return ZarvikCoreUtils::caseInsensitiveStringEquals(listed, url); });
        if (known) continue;
        DLOG_INFO(kLog,
                  "Adding the cluster node of a service record: " << YeltUtilities::maskUserNameInYeltLookupUrl(url));
        data.homeYeltServersList.push_back(url);
    }
}

// Unlike configureHomeYeltQuery, this does not put the located server name in the list, so a
// servers query that returns nothing leads to the service records. The records passed in are those
// used to locate the home.
void YeltProvider::configureHomeYeltQueryForNubraHybridFlow(const HomeYeltLocation& location,
                                                            DraxelUnified::Blacklist& blacklist,
                                                            const std::vector<ServiceResourceRecord>& records) {
    data.homeYeltUrl = location.homeUserUrl;
    data.yeltServersUri = location.serversUrl;
    data.kelvoVersion = location.version;
    if (!data.yeltServersUri.empty() && !blacklist.includedInList(data.yeltServersUri)) {
        const YeltServersResult::Result servers =
            YeltServersQuery(data.yeltServersUri).run(httpUtils, data.yeltServersList);
        if (servers != YeltServersResult::SUCCESS) {
            DLOG_WARNING(kLog, "Unable to get the list of YELT servers: " << servers);
        }
    }
    bool useRecords = data.yeltServersList.empty();
    if (!useRecords) {
        YeltServersQuery::randomiseYeltServers(data.yeltServersList);
        for (const auto& server : data.yeltServersList) {
            // One bare entry rejects the whole list: node1.lab together with node2 means that both
            // are replaced by the record targets.
            if (isBareHost(server)) {
                DLOG_DEBUG(kLog,
                           "Detected hostname from /yelt/servers response not in FQDN format: '" << server << "'");
                useRecords = true;
                break;
            }
        }
    }
    if (useRecords) {
        DLOG_DEBUG(kLog,
                   "Using the server list of the cloud organisation's administration service instead of the "
                   "/yelt/servers response");
        data.yeltServersList.clear();
        data.homeYeltServersList.clear();
        for (const auto& record : records) {
            // Servers banned earlier are left out. If that removes every record, both lists are
            // empty at this point.
            if (blacklist.includedInList(record.getTarget())) {
                DLOG_DEBUG(kLog, "Omitting blacklisted server: " << record.getTarget());
                continue;
            }
            data.yeltServersList.push_back(record.getTarget());
            data.homeYeltServersList.push_back(record.getTarget());
        }
    }
    (void)dnsProvider.addPotentialDomain(location.homeUserUrl, DomainPriority::HOME_YELT_DOMAIN);
    // The domain has to be settled before the loop below, which completes the server names with
    // it.
    data.homeYeltDomain = dnsProvider.getHighestPriorityDomain();
    for (auto& server : data.yeltServersList) {
        server = DnsProvider::convertHostnametoFQDNForAndroid(server, data.homeYeltDomain);
    }
    const YeltServersResult::Result transformed = YeltServersQuery::transformYeltServersToYeltHome(
        data.homeYeltServersList, data.yeltServersList, data.homeYeltUrl);
    if (transformed != YeltServersResult::SUCCESS) {
        DLOG_WARNING(kLog,
                     "There was an issue transforming the list of YELT servers to home YELT URI: " << transformed);
    }
    DLOG_DEBUG(kLog, "YeltProviderData for home YELT query: " << data);
}

// SUCCESS for an older or unknown version means that there is nothing to check, not that SSO is
// available. The version is tested before the director, so a missing director matters only from
// 10.5 on.
KelvoConfigResult::Result YeltProvider::makeSSOEnabledRequest(const std::string& version,
                                                              const std::vector<std::string>& hosts) {
    if (version.empty() || YeltUtilities::isLegacyKelvo(version)) {
        DLOG_INFO(kLog, "The home yelt cluster's Corvix version '" << version << "' does not support SSO detection.");
        return KelvoConfigResult::SUCCESS;
    }
    DLOG_INFO(kLog,
              "The home yelt cluster's Corvix version '" << version << "' supports SSO. Checking if SSO is enabled");
    if (!ssoEnabledQueryDirector) {
        DLOG_WARNING(kLog, "The ssoEnabledQueryDirector does not exist. Returning Illegal state.");
        return KelvoConfigResult::FAILED;
    }
    return ssoEnabledQueryDirector->discoverSSO(hosts);
}

KelvoConfigResult::Result YeltProvider::getHomeYeltResult(KelvoCredentials& credentials,
                                                          std::shared_ptr<KelvoUserConfiguration>& config,
                                                          DraxelUnified::Blacklist& blacklist) {
    // Nobody can be signed in yet, but what was learned about the cluster is stored all the same,
    // so a later discovery can start from the cached home URL.
    if (!credentials.authentication.isAuthenticatorSet()) {
        DLOG_WARNING(kLog, "Unable to perform the YELT requests, an empty credentials object has been passed in.");
        DLOG_DEBUG(kLog,
                   "Merging the information received from the locator YELT and YELT servers queries into the "
                   "KelvoUserConfiguration object.");
        setUserConfigurationData(config, data);
        return KelvoConfigResult::INVALID_CREDENTIALS_ERROR;
    }
    if (data.homeYeltServersList.empty()) {
        DLOG_WARNING(kLog, "There are no servers to try a YELT request on.");
        return KelvoConfigResult::FAILED;
    }
    std::shared_ptr<HomeYeltQuery> query;
    const KelvoConfigResult::Result result = doHomeYeltQuery(query, credentials, blacklist);
    // A refused login also updates the configuration, since the home cluster did answer and its
    // data is valid. After other failures the caller's configuration is left alone.
    if ((result == KelvoConfigResult::SUCCESS && query) ||
        result == KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL) {
        // Replace first, merge second: the other way round, the merged URL, domain and lists would
        // be lost with the old object. The result can still be null when the version is empty,
        // hence the test below.
        if (query) config = query->getKelvoUserConfiguration();
        setUserConfigurationData(config, data);
        if (config) summaryRecord("KELVO Version", config->getKelvoVersion(), 0);
    } else {
        DLOG_DEBUG(kLog,
                   "Did not update the KelvoUserConfiguration object, could not connect with the latest "
                   "information, reason: "
                       << result);
    }
    return result;
}

// Tries the home URLs in order until one succeeds or refuses the login, and bans nodes that cannot
// be reached or queried. The query parameter ends as the last instance requested from the factory
// and may be null. The last result obtained decides the outcome: a lost connection on the first
// node and an unreadable answer on the second give FAILED_CONFIGURATION_ERROR.
KelvoConfigResult::Result YeltProvider::doHomeYeltQuery(std::shared_ptr<HomeYeltQuery>& query,
                                                        KelvoCredentials& credentials,
                                                        DraxelUnified::Blacklist& blacklist) {
    // This value stands if every URL is skipped, so a fully banned list is reported as
    // FAILED_CONNECTION.
    HomeYeltResult::Result last = HomeYeltResult::HOME_YELT_QUERY_FAILED;
    IdentifierInformation& ids = credentials.identifiers;
    AuthenticationInformation& auth = credentials.authentication;
    for (const std::string& url : data.homeYeltServersList) {
        const std::string domain = dnsProvider.getHighestPriorityDomain();
        DLOG_DEBUG(kLog, "Trying to connect to Home YELT URI: " << YeltUtilities::maskUserNameInYeltLookupUrl(url)
                                                                << ", with domain (retrieved from network requests): "
                                                                << data.homeYeltDomain
                                                                << ", domain (provided by application): " << domain);
        if (blacklist.includedInList(url)) {
            DLOG_INFO(kLog, "skipping blacklisted server");
            continue;
        }
        query = HomeYeltQueryFactory::createHomeYeltInstance(data.kelvoVersion, url, domain);
        if (!query) {
            DLOG_WARNING(kLog, "Home YELT query instance is NULL.");
            continue;
        }
        summaryRecord("Home YELT", YeltUtilities::maskUserNameInYeltLookupUrl(url), 2);
        last = query->run(httpUtils, auth);
        DLOG_DEBUG(kLog, "Result from Home YELT query: " << last);
        // The refused name may just be in the wrong form, so the same node is asked once more with
        // the user part alone. The query object can be reused because run receives the credentials
        // again, and auth refers to the ones just changed. If the short name fails as well, the
        // long one is restored.
        if (last == HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED && ids.username == ids.email &&
            auth.username == ids.email) {
            DLOG_INFO(kLog, "Username is populated with email address");
            setupShortVersionOfUsername(credentials);
            last = query->run(httpUtils, auth);
            if (last != HomeYeltResult::SUCCESS) revertToLongVersionOfUsername(credentials);
        }
        if (last == HomeYeltResult::SUCCESS) {
            // The node that answered becomes the home URL, which setUserConfigurationData then
            // stores for the next discovery from the cache.
            data.homeYeltUrl = url;
            break;
        }
        // The server was reached and turned the login down, so it is not banned, and the remaining
        // nodes are not tried with the same credentials.
        if (last == HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED ||
            last == HomeYeltResult::EDGE_AUTHENTICATION_FAILED) {
            DLOG_DEBUG(kLog, "Home YELT Authentication or Edge Authentication has failed. Result: " << last);
            break;
        }
        // A lost connection bans the whole host, a failed query only this URL, which leaves other
        // resources on the host usable. Other results, such as an unreadable answer or an
        // untrusted certificate, ban nothing, and the loop moves on.
        if (last == HomeYeltResult::HOME_YELT_CONNECTION_FAILED) {
            BlacklistAddress address(url, BlacklistMatchType::HOST);
            address << "Unable to connect to the Home YELT host during discovery: " << static_cast<unsigned int>(last);
            blacklist.addAddress(address);
        } else if (last == HomeYeltResult::HOME_YELT_QUERY_FAILED) {
            BlacklistAddress address(url, BlacklistMatchType::URL);
            address << "Unable to connect to the Home YELT server during discovery: "
                    << static_cast<unsigned int>(last);
            blacklist.addAddress(address);
        }
    }
    return convertHomeYeltResult(last);
}

// Starts from FAILED, so a value without a case of its own still comes out as an error. An
// untrusted certificate and a refused edge login keep separate results, so the caller can tell
// them from a lost connection.
KelvoConfigResult::Result YeltProvider::convertHomeYeltResult(HomeYeltResult::Result result) {
    KelvoConfigResult::Result out = KelvoConfigResult::FAILED;
    switch (result) {
        case HomeYeltResult::SUCCESS:
            out = KelvoConfigResult::SUCCESS;
            break;
        case HomeYeltResult::HOME_YELT_URL_NOT_SET_ERROR:
        case HomeYeltResult::HOME_YELT_CONNECTION_FAILED:
        case HomeYeltResult::HOME_YELT_QUERY_FAILED:
            out = KelvoConfigResult::FAILED_CONNECTION;
            break;
        case HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED:
            out = KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL;
            break;
        case HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR:
            out = KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
            break;
        case HomeYeltResult::FAILED_UNTRUSTED_CERT:
            out = KelvoConfigResult::FAILED_UNTRUSTED_CERT;
            break;
        case HomeYeltResult::EDGE_AUTHENTICATION_FAILED:
            out = KelvoConfigResult::FAILED_EDGE_AUTHENTICATION;
            break;
        default:
            break;
    }
    if (out != KelvoConfigResult::SUCCESS) {
        DLOG_ERROR(kLog, "homeYeltResult=[" << result << "] kelvoConfigResult=[" << out << "]");
    }
    return out;
}

// A missing identifier and an unknown user both become FAILED_HOME_NOT_FOUND.
// NO_LOCATOR_YELT_ERROR has no case of its own and ends as the preset FAILED.
KelvoConfigResult::Result YeltProvider::convertLocatorYeltResult(LocatorYeltResult::Result result) {
    KelvoConfigResult::Result out = KelvoConfigResult::FAILED;
    switch (result) {
        case LocatorYeltResult::SUCCESS:
            out = KelvoConfigResult::SUCCESS;
            break;
        case LocatorYeltResult::USER_IDENTIFIER_NOT_SET_ERROR:
        case LocatorYeltResult::NO_HOME_YELT_FOUND:
            out = KelvoConfigResult::FAILED_HOME_NOT_FOUND;
            break;
        case LocatorYeltResult::LOCATOR_YELT_CONNECTION_FAILED:
        case LocatorYeltResult::LOCATOR_YELT_REQUEST_FAILED:
            out = KelvoConfigResult::FAILED_CONNECTION;
            break;
        case LocatorYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR:
            out = KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
            break;
        case LocatorYeltResult::FAILED_UNTRUSTED_CERT:
            out = KelvoConfigResult::FAILED_UNTRUSTED_CERT;
            break;
        default:
            break;
    }
    if (out != KelvoConfigResult::SUCCESS) {
        DLOG_ERROR(kLog, "locatorYeltResult=[" << result << "] kelvoConfigResult=[" << out << "]");
    }
    return out;
}

// Expresses a version query failure as a locator result, so that convertLocatorYeltResult can
// handle both. Only the certificate error stays distinct; an unreadable version answer therefore
// ends as FAILED_CONNECTION.
LocatorYeltResult::Result YeltProvider::buildReturnCodeOnYeltServerConnectionFailure(Yelt::Result answer) {
    DLOG_WARNING(kLog, "Yelt Version Query has failed with result: " << answer << ".");
    return answer == Yelt::CERTIFICATE_VALIDATION_ERROR ? LocatorYeltResult::FAILED_UNTRUSTED_CERT
                                                        : LocatorYeltResult::LOCATOR_YELT_CONNECTION_FAILED;
}

}  // namespace kelvo90
}  // namespace draxel
