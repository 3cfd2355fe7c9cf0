/*
 * Shared steps behind the home Yelt queries: choosing the query class from the server version,
 * sending the authenticated GET, turning HTTP outcomes into HomeYeltResult values and reducing URL
 * lists to host names. A request passes through performHttpRequest, which hands the transport
 * result and the status to convertHttpUtilsResult, so the mapping is kept in one place. Nothing
 * here holds state between calls; the stream operators at both ends only turn a result into text
 * for logs and blacklist entries.
 */
#include "kelvo-config/yelt/HomeYeltQuery.h"

#include <sstream>

#include "../EnumNames.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "kelvo-config/yelt/HomeYelt100Query.h"
#include "kelvo-config/yelt/HomeYelt90Query.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");
const draxellogger::Logger& kHttpLog = draxellogger::getLogger("draxel.log");
}  // namespace

// A name is found by its position, so this order must follow the enumerators' values. The table
// ends at 10, which is why EDGE_AUTHENTICATION_FAILED (11) comes out as a number.
std::ostream& operator<<(std::ostream& out, HomeYeltResult::Result result) {
    static const char* const kNames[] = {"SUCCESS",
                                         "HOME_YELT_URL_NOT_SET_ERROR",
                                         "HOME_YELT_AUTHENTICATION_FAILED",
                                         "HOME_YELT_CONNECTION_FAILED",
                                         "HOME_YELT_QUERY_FAILED",
                                         "FAILED_TO_PARSE_RESPONSE_ERROR",
                                         "FAILED_TO_FIND_URI_ERROR",
                                         "XML_DOCUMENT_EMPTY",
                                         "NO_PROVISION_URI",
                                         "FAILED_UNTRUSTED_CERT",
                                         "NO_SOFTPHONE_DEVICE_AVAILABLE"};
    return printEnumName(out, result, kNames);
}

HomeYeltResult::Result HomeYeltHttpRequest::performHttpRequest(const std::string& url,
                                                               AuthenticationInformation& authentication,
                                                               HttpUtils& httpUtils, std::string& body) {
    HttpUtilsConfiguration configuration;
    configuration.hideRequestInLogs = true;  // the path holds the user id
    DLOG_DEBUG(kHttpLog, "Getting the HTTP response using the HTTP utils.");
    // Starts at 0 so that the log line and the conversion below read a defined value even when no
    // HTTP status arrives.
    unsigned int status = 0;
    const auto httpResult = httpUtils.doGet(url, status, body, configuration, authentication);
    DLOG_DEBUG(kHttpLog, "Result of HTTP request - Result: " << httpResult << ", Response Code: " << status << ".");
    const auto result = HomeYeltUtilities::convertHttpUtilsResult(httpResult, status);
    DLOG_DEBUG(kHttpLog, "Result of YELT result conversion - YELT Result: " << result << ".");
    return result;
}

// The transport result is judged first, and the status counts only after a transport SUCCESS. Of
// the statuses, 200 alone is a success: a 204 or a 302 that reaches this point becomes
// HOME_YELT_QUERY_FAILED.
HomeYeltResult::Result HomeYeltUtilities::convertHttpUtilsResult(HttpUtilsResult::Result result, unsigned int status) {
    if (result != HttpUtilsResult::SUCCESS) {
        DLOG_ERROR(kLog, "Home Yelt connection failed httpResult=[" << result << "]");
        if (result == HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR) return HomeYeltResult::FAILED_UNTRUSTED_CERT;
        if (result == HttpUtilsResult::EDGE_AUTHENTICATION_FAILED) return HomeYeltResult::EDGE_AUTHENTICATION_FAILED;
        return HomeYeltResult::HOME_YELT_CONNECTION_FAILED;
    }
    if (status == 200) return HomeYeltResult::SUCCESS;
    if (status == 401) {
        DLOG_INFO(kLog, "Authentication failed");
        return HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED;
    }
    DLOG_ERROR(kLog, "Home Yelt query failed responseCode =[" << status << "]");
    return HomeYeltResult::HOME_YELT_QUERY_FAILED;
}

// URLs without a host are dropped, so `hosts` can be shorter than `urls` and the two must not be
// matched by index: three URLs, the second without a host, give two hosts.
void HomeYeltUtilities::extractHostsFromUrls(const std::vector<std::string>& urls, std::vector<std::string>& hosts) {
    if (!hosts.empty()) {
        DLOG_WARNING(kLog, "tftpHosts vector was not empty");
        hosts.clear();
    }
    for (const auto& url : urls) {
        std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(url);
        if (!host.empty()) hosts.push_back(std::move(host));
    }
}

// Whatever compareKelvoVersion refuses, an empty version text included, takes the 10.x branch. The
// query constructors take url, domain, version, while this method takes the version first; all
// three are strings, so the compiler will not notice a swap.
std::shared_ptr<HomeYeltQuery> HomeYeltQueryFactory::createHomeYeltInstance(const std::string& version,
                                                                            const std::string& url,
                                                                            const std::string& domain) {
    if (HomeYelt90Query::compareKelvoVersion(version)) {
        DLOG_INFO(kLog, "Creating a 9.X version of the HomeYeltQuery object.");
        return std::make_shared<HomeYelt90Query>(url, domain, version);
    }
    DLOG_INFO(kLog, "Creating a 10.X version of the HomeYeltQuery object.");
    return std::make_shared<HomeYelt100Query>(url, domain, version);
}

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

// Goes through a string stream so that the entry gets the enumerator's name. The operator for the
// enum is found through its own namespace, draxel::kelvo90; without it the enum would stream as a
// plain integer.
BlacklistAddress& operator<<(BlacklistAddress& address, const draxel::kelvo90::HomeYeltResult::Result& result) {
    std::ostringstream text;
    text << result;
    return address << text.str();
}

}  // namespace DraxelUnified
