#pragma once
// The home Yelt queries: once the user's home Yelt server is known, one
// query asks it for the user's data and learns where the device and
// service-profile files live and which servers serve them. Servers of
// major version 9 and of version 10 and later answer differently; the
// factory picks the query class from the version text.
//
// Threading: a query runs synchronously on the calling thread (the
// provider's discovery thread) and blocks it for its HTTP requests; one
// query object belongs to one thread. The user configuration it fills does
// its own locking and outlives the query. No exception leaves a query:
// every outcome is a HomeYeltResult.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "kelvo-config/http/HttpUtils.h"
#include "systemservice/records/KelvoCredentials.h"

namespace draxel {
namespace kelvo90 {

struct HomeYeltResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        HOME_YELT_URL_NOT_SET_ERROR = 1,
        HOME_YELT_AUTHENTICATION_FAILED = 2,  // no authentication data, or status 401
        HOME_YELT_CONNECTION_FAILED = 3,      // the HTTP layer failed
        HOME_YELT_QUERY_FAILED = 4,           // a status other than 200 and 401
        FAILED_TO_PARSE_RESPONSE_ERROR = 5,
        FAILED_TO_FIND_URI_ERROR = 6,  // no service profile URI (10.x)
        XML_DOCUMENT_EMPTY = 7,
        NO_PROVISION_URI = 8,  // no provisioning URI (9.x)
        FAILED_UNTRUSTED_CERT = 9,
        NO_SOFTPHONE_DEVICE_AVAILABLE = 10,  // no usable device (10.x)
        EDGE_AUTHENTICATION_FAILED = 11,     // printed as its number
    };
};

// The enumerator's name for 0 to 10; any other value, 11 included, as its
// number.
std::ostream& operator<<(std::ostream& out, HomeYeltResult::Result result);

class HomeYeltQuery {
public:
    virtual ~HomeYeltQuery() = default;
    // Asks the home server; fills the user configuration. The
    // authentication's verified authenticator becomes what was sent.
    virtual HomeYeltResult::Result run(HttpUtils httpUtils, AuthenticationInformation& authentication) = 0;
    virtual std::shared_ptr<KelvoUserConfiguration> getKelvoUserConfiguration() = 0;
};

// The HTTP step shared by both queries.
class HomeYeltHttpRequest {
public:
    // One authenticated GET (the URL's path hidden in logs); the body is
    // replaced (the old one zeroed) by the answer's body, whatever the status.
    static HomeYeltResult::Result performHttpRequest(const std::string& url, AuthenticationInformation& authentication,
                                                     HttpUtils& httpUtils, std::string& body);
};

class HomeYeltUtilities {
public:
    // CERTIFICATE_VALIDATION_ERROR: FAILED_UNTRUSTED_CERT;
    // EDGE_AUTHENTICATION_FAILED: 11; another failure:
    // HOME_YELT_CONNECTION_FAILED; then 200 SUCCESS, 401
    // HOME_YELT_AUTHENTICATION_FAILED, any other status HOME_YELT_QUERY_FAILED.
    static HomeYeltResult::Result convertHttpUtilsResult(HttpUtilsResult::Result result, unsigned int status);
    // Empties `hosts`, then appends the non-empty host of each URL in order
    // (duplicates kept).
    static void extractHostsFromUrls(const std::vector<std::string>& urls, std::vector<std::string>& hosts);
};

class HomeYeltQueryFactory {
public:
    // A 9.x query when the version starts with "9.", otherwise a 10.x query;
    // each with a new user configuration of that version. Never empty.
    static std::shared_ptr<HomeYeltQuery> createHomeYeltInstance(const std::string& version, const std::string& url,
                                                                 const std::string& domain);
};

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

// Appends the result's printed name to the entry's reasons; returns the entry.
BlacklistAddress& operator<<(BlacklistAddress& address, const draxel::kelvo90::HomeYeltResult::Result& result);

}  // namespace DraxelUnified
