/*
 * Opens a connection to a host and port with libcurl, without sending a request, and reports the
 * local and remote IP addresses or a kind of error. getConnectionInformationForHost checks its
 * arguments, sets the options on a new easy handle, lets the IP family policy act on that handle,
 * performs the connect and then reads the addresses from it. The handle belongs to one call and
 * has to live until the addresses are read. The two build functions differ in where the policies
 * come from: the default policies store, or a single policy given by the caller.
 */
#include "draxelnetutils/ip/ConnectionInformation.h"

#include <curl/curl.h>

#include <climits>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/UrlParts.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace ip {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.ip");

using common::Policy;

namespace {

// 2^31 - 1, the highest value that survives the cast to long in setCurlOptions on platforms where
// long has 32 bits.
constexpr unsigned long kMaxTimeout = 2147483647UL;

// Releases the easy handle on every way out.
class EasyHandle {
public:
    EasyHandle() : handle_(netutils::curl().easy_init()) {}
    ~EasyHandle() {
        if (handle_ != nullptr) netutils::curl().easy_cleanup(handle_);
    }
    // A copy would hold the same handle, and the two destructors would clean it up twice.
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    CURL* get() const { return handle_; }

private:
    CURL* handle_;
};

// "http://" and the host; an IPv6 literal is bracketed so that libcurl reads
// it as a host and not as host and port.
std::string probeUrl(const std::string& host) {
    if (!common::urlScheme(host).empty()) return host;
    if (IpUtils::isIpv6Address(host)) return "http://[" + host + "]";
    return "http://" + host;
}

// Stops at the first option libcurl refuses. The handle is then only partly set up and must not be
// performed; the caller reports ErrorInternal.
bool setCurlOptions(CURL* handle, const std::string& host, unsigned long port, unsigned long timeout) {
    const std::string url = probeUrl(host);
    // libcurl copies string options, so url may go out of scope when this function returns.
    CURLcode code = netutils::curl().easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the URL option on the request: " << code);
        return false;
    }
    // easy_setopt is variadic and reads a long for numeric options. The casts and the L suffixes
    // matter, because no conversion takes place at the call.
    code = netutils::curl().easy_setopt(handle, CURLOPT_PORT, static_cast<long>(port));
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the port option on the request: " << code);
        return false;
    }
#if LIBCURL_VERSION_NUM >= 0x075500
    // The newer option takes protocol names, the older one a bit mask. The libcurl headers decide
    // at compile time which is used; either way the handle is limited to plain HTTP.
    code = netutils::curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
#else
    code = netutils::curl().easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the protocols option on the request: " << code);
        return false;
    }
    // Makes easy_perform return once the connection stands, with no HTTP request sent. The
    // connection's addresses can still be read from the handle afterwards.
    code = netutils::curl().easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the connect only option on the request: " << code);
        return false;
    }
    code = netutils::curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the verify peer option on the request: " << code);
        return false;
    }
    code = netutils::curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the verify host option on the request: " << code);
        return false;
    }
    // Counted in seconds and covers name resolution as well as the connect. A timeout of 0 selects
    // libcurl's built-in default, not an endless or an immediate one.
    code = netutils::curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the connection timeout option on the request: " << code);
        return false;
    }
    // Keeps libcurl from using signals to time out name resolution, since signals act on the whole
    // process and do not mix with several threads.
    code = netutils::curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Curl was unable to set the no signal option on the request: " << code);
        return false;
    }
    return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ConnectionInformationResult::Result result) {
    switch (result) {
        case ConnectionInformationResult::Success:
            return out << "Success";
        case ConnectionInformationResult::ErrorInvalidParameter:
            return out << "ErrorInvalidParameter";
        case ConnectionInformationResult::ErrorCouldNotConnect:
            return out << "ErrorCouldNotConnect";
        case ConnectionInformationResult::ErrorInternal:
            return out << "ErrorInternal";
    }
    // Reached by a value outside the enumerators, as a cast can make; it prints as its number.
    return out << static_cast<int>(result);
}

std::ostream& operator<<(std::ostream& out, const ConnectionInformationResult& result) {
    return out << "Result " << result.getResult() << ", localAddress " << result.getLocalAddress()
               << ", destinationAddress " << result.getDestinationAddress();
}

ConnectionInformation::ConnectionInformation(bool followDefaultPolicies) : PolicyDriven(followDefaultPolicies) {}

ConnectionInformation::~ConnectionInformation() = default;

std::shared_ptr<ConnectionInformation> ConnectionInformation::buildConnectionInformation() {
    auto probe = std::make_shared<ConnectionInformation>(true);
    // Registration needs a weak_ptr, which can be had only once a shared_ptr owns the object, so
    // it happens here and not in the constructor. The weak_ptr given to the store does not keep
    // the probe alive.
    common::DefaultPoliciesStore::registerForDefaultPoliciesChanges(
        std::weak_ptr<common::DefaultPoliciesStoreObserver>(probe));
    return probe;
}

std::shared_ptr<ConnectionInformation> ConnectionInformation::buildConnectionInformationWithStaticPolicy(
    std::shared_ptr<Policy> policy) {
    // Not registered with the default policies store, in contrast to buildConnectionInformation;
    // the policy added below is the one the caller chose.
    auto probe = std::make_shared<ConnectionInformation>(false);
    probe->addPolicy(std::move(policy));
    return probe;
}

// Blocks the calling thread until the connect succeeds, fails or times out. Bad arguments are
// reported as ErrorInvalidParameter before an easy handle is created.
ConnectionInformationResult ConnectionInformation::getConnectionInformationForHost(const std::string& host,
                                                                                   unsigned long port,
                                                                                   unsigned long timeout) const {
    DLOG_DEBUG(kLog, "hostname '" << host << "' port '" << port << "' timeout '" << timeout << "'");
    ConnectionInformationResult result;
    if (timeout > kMaxTimeout) {
        DLOG_WARNING(kLog, "A timeout greater than " << kMaxTimeout << " has been passed in.");
        result.setResult(ConnectionInformationResult::ErrorInvalidParameter);
        return result;
    }
    if (port == 0 || port > 65535) {
        DLOG_WARNING(kLog,
                     "An invalid port has been passed in, cannot connect to the remote endpoint. "
                     "Ensure the port is between 1 and 65535.");
        result.setResult(ConnectionInformationResult::ErrorInvalidParameter);
        return result;
    }
    if (!HostnameValidator::isValidHostname(host)) {
        DLOG_WARNING(kLog, "The hostname '" << host << "' is not valid.");
        result.setResult(ConnectionInformationResult::ErrorInvalidParameter);
        return result;
    }

    EasyHandle handle;
    if (handle.get() == nullptr) {
        DLOG_WARNING(kLog, "Curl was unable to create an easy handle.");
        result.setResult(ConnectionInformationResult::ErrorInternal);
        return result;
    }
    // The answer for the paths below that end before easy_perform: an option that was refused, or
    // a policy failure that may not be ignored.
    result.setResult(ConnectionInformationResult::ErrorInternal);
    if (setCurlOptions(handle.get(), host, port, timeout)) {
        bool proceed = true;
        const std::shared_ptr<Policy> policy = getPolicy(Policy::PolicyNature::IP_FAMILY_PREFERENCE);
        // A missing policy and a policy of another type both give null here. The probe then goes
        // on with libcurl's own choice of address family.
        const auto family = std::dynamic_pointer_cast<IpFamilyPreferencePolicy>(policy);
        if (!family) {
            DLOG_WARNING(kLog, "IP family policy not available.");
        } else if (family->enforce(handle.get()) != Policy::PolicyEnforcingResult::SUCCESS) {
            // When the failure can be ignored the connect still runs, with whatever family setting
            // the handle has at that point.
            if (!policyFailureCanBeIgnored(*family)) {
                DLOG_WARNING(kLog, "IP family policy enforcement failed and policy cannot be ignored.");
                proceed = false;
            } else {
                DLOG_DEBUG(kLog, "IP family policy enforcement failed but the policy can be ignored.");
            }
        }
        if (proceed) {
            const CURLcode code = netutils::curl().easy_perform(handle.get());
            if (code == CURLE_OK) {
                std::string local;
                std::string remote;
                // The connect alone decides on Success: the result says so even when neither
                // address could be read. If just one is known, the other is set to an empty
                // IpAddress.
                if (IpUtils::getIpAddressesFromCurl(handle.get(), local, remote)) {
                    result.setLocalAddress(IpAddress::createIpAddress(local));
                    result.setDestinationAddress(IpAddress::createIpAddress(remote));
                }
                result.setResult(ConnectionInformationResult::Success);
            } else {
                DLOG_WARNING(kLog, "Curl was unable to perform the request and returned result code: " << code);
                // Failures to resolve, to reach the host, to do so in time or to use the local
                // interface count as "could not connect". Other codes are reported as internal
                // errors.
                switch (code) {
                    case CURLE_COULDNT_RESOLVE_PROXY:
                    case CURLE_COULDNT_RESOLVE_HOST:
                    case CURLE_COULDNT_CONNECT:
                    case CURLE_OPERATION_TIMEDOUT:
                    case CURLE_INTERFACE_FAILED:
                        result.setResult(ConnectionInformationResult::ErrorCouldNotConnect);
                        break;
                    default:
                        result.setResult(ConnectionInformationResult::ErrorInternal);
                        break;
                }
            }
        }
    }
    DLOG_DEBUG(kLog, result);
    return result;
}

}  // namespace ip
}  // namespace draxel
