/*
 * Builds, compares and prints the verdict of a lookup, whether fresh or taken from a cache. The
 * full buildCasLookupResult() is the common gate: the short overload and the CachedNubraResult
 * constructor that takes a server both go through it. It keeps one rule, that a known verdict
 * carries the URL it came from. A cached result adds its own code beside the verdict, so the
 * reason for a cache miss is not lost when the verdict becomes unknown.
 */
#include "locationdiscovery/casdiscovery/CasLookupResult.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

CasLookupResult CasLookupResult::buildCasLookupResult(Code code, const std::string& url) {
    return buildCasLookupResult(code, url, false, false, std::string());
}

// For UNKNOWN_CUSTOMER the other arguments are dropped, so no flag or endpoint can ride along with
// a verdict nobody obtained. A known code with an empty `url` is demoted to the same unknown
// result, with a warning.
CasLookupResult CasLookupResult::buildCasLookupResult(Code code, const std::string& url, bool supportsSSO,
                                                      bool allowEmbeddedSafari, const std::string& zuqEndpoint) {
    if (code == UNKNOWN_CUSTOMER) return CasLookupResult(UNKNOWN_CUSTOMER);
    if (url.empty()) {
        DLOG_WARNING(kLog, "Attempted to build a successful cas lookup result with an empty queried URL");
        return CasLookupResult(UNKNOWN_CUSTOMER);
    }
    CasLookupResult result(code);
    result.supportsSSO = supportsSSO;
    result.allowEmbeddedSafari = allowEmbeddedSafari;
    result.zuqEndpoint = zuqEndpoint;
    result.casUrlQueried = url;
    return result;
}

std::string CasLookupResult::getNubraServerAttempted() const {
    return casUrlQueried.empty() ? std::string() : draxel::http::HttpUtils::extractBaseUrlFromHttpUrl(casUrlQueried);
}

bool CasLookupResult::operator==(const CasLookupResult& other) const {
    // Two unknown results are equal whatever their other fields hold. Known ones must also agree
    // on the URL, so the same verdict from two servers compares as different.
    if (code == UNKNOWN_CUSTOMER && other.code == UNKNOWN_CUSTOMER) return true;
    return code == other.code && supportsSSO == other.supportsSSO && allowEmbeddedSafari == other.allowEmbeddedSafari &&
           zuqEndpoint == other.zuqEndpoint && casUrlQueried == other.casUrlQueried;
}

std::ostream& operator<<(std::ostream& os, const CasLookupResult::Code& code) {
    switch (code) {
        case CasLookupResult::IS_NUBRA_CUSTOMER:
            return os << "IS_NUBRA_CUSTOMER";
        case CasLookupResult::NOT_NUBRA_CUSTOMER:
            return os << "NOT_NUBRA_CUSTOMER";
        case CasLookupResult::UNKNOWN_CUSTOMER:
            return os << "UNKNOWN_CUSTOMER";
    }
    return os << static_cast<std::uint32_t>(code);
}

std::ostream& operator<<(std::ostream& os, const CasLookupResult& result) {
    // The flags are turned into 1 and 0 by hand, so the text does not depend on the stream's
    // boolalpha setting.
    return os << "Code: " << result.code << "; CasUrl: " << result.casUrlQueried
              << "; supportsSSO: " << (result.supportsSSO ? 1 : 0)
              << "; allowEmbeddedSafari: " << (result.allowEmbeddedSafari ? 1 : 0)
              << "; zuqEndpoint: " << result.zuqEndpoint;
}

CachedNubraResult::CachedNubraResult(CachedNubraResultCode code)
    : cachedCode(code), result(CasLookupResult::UNKNOWN_CUSTOMER) {}

// The URL is rebuilt in the form the live lookup asks for. Its fixed path keeps it from ever being
// empty, so the verdict depends on `code` alone: a failure code yields UNKNOWN_CUSTOMER and the
// remaining arguments are dropped.
CachedNubraResult::CachedNubraResult(CachedNubraResultCode code, const std::string& serverBaseUrl, bool supportsSSO,
                                     bool allowEmbeddedSafari, const std::string& zuqEndpoint,
                                     const std::string& domain)
    : cachedCode(code),
      result(CasLookupResult::buildCasLookupResult(asCasLookupResultCode(code),
                                                   serverBaseUrl + "/cas/FederatedSSO?org=" + domain, supportsSSO,
                                                   allowEmbeddedSafari, zuqEndpoint)) {}

CasLookupResult::Code CachedNubraResult::asCasLookupResultCode(CachedNubraResultCode code) {
    switch (code) {
        case IS_NUBRA_CUSTOMER:
            return CasLookupResult::IS_NUBRA_CUSTOMER;
        case NOT_NUBRA_CUSTOMER:
            return CasLookupResult::NOT_NUBRA_CUSTOMER;
        // The FAILED codes all fold into one verdict here; `cachedCode` alone still tells them
        // apart.
        default:
            return CasLookupResult::UNKNOWN_CUSTOMER;
    }
}

std::ostream& operator<<(std::ostream& os, const CachedNubraResult::CachedNubraResultCode& code) {
    switch (code) {
        case CachedNubraResult::IS_NUBRA_CUSTOMER:
            return os << "IS_NUBRA_CUSTOMER";
        case CachedNubraResult::NOT_NUBRA_CUSTOMER:
            return os << "NOT_NUBRA_CUSTOMER";
        case CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND:
            return os << "FAILED_NO_NUBRA_RECORDS_FOUND";
        case CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN:
            return os << "FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN";
        case CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER:
            return os << "FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER";
    }
    return os << static_cast<std::uint32_t>(code);
}

// Prints both layers: after a miss the first part names the reason, while the second reads
// UNKNOWN_CUSTOMER.
std::ostream& operator<<(std::ostream& os, const CachedNubraResult& result) {
    return os << result.cachedCode << ", " << result.result;
}

}  // namespace DraxelUnified
