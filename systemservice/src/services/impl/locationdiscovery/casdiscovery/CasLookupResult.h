#pragma once
// The verdict of the cloud lookup (is the user's domain a cloud customer),
// and that verdict as read back from the discovery cache.

#include <cstdint>
#include <ostream>
#include <string>

namespace DraxelUnified {

class CasLookupResult {
public:
    enum Code : std::uint32_t { IS_NUBRA_CUSTOMER = 0, NOT_NUBRA_CUSTOMER = 1, UNKNOWN_CUSTOMER = 2 };

    explicit CasLookupResult(Code code) : code(code) {}

    // A known verdict needs the URL that produced it: with an empty URL the
    // result is UNKNOWN_CUSTOMER (logged at warning level).
    static CasLookupResult buildCasLookupResult(Code code, const std::string& url);
    static CasLookupResult buildCasLookupResult(Code code, const std::string& url, bool supportsSSO,
                                                bool allowEmbeddedSafari, const std::string& zuqEndpoint);

    std::string getCasUrlQueried() const { return casUrlQueried; }
    // The base URL of the lookup URL; empty when there is none.
    std::string getNubraServerAttempted() const;

    // Two UNKNOWN_CUSTOMER results are equal whatever else they hold.
    bool operator==(const CasLookupResult& other) const;
    bool operator!=(const CasLookupResult& other) const { return !(*this == other); }

    Code code;
    bool supportsSSO = false;
    bool allowEmbeddedSafari = false;
    std::string zuqEndpoint;
    std::string casUrlQueried;
};

std::ostream& operator<<(std::ostream& os, const CasLookupResult::Code& code);
// "Code: <name>; CasUrl: <url>; supportsSSO: 0|1; allowEmbeddedSafari: 0|1; zuqEndpoint: <endpoint>"
std::ostream& operator<<(std::ostream& os, const CasLookupResult& result);

class CachedNubraResult {
public:
    enum CachedNubraResultCode : std::uint32_t {
        IS_NUBRA_CUSTOMER = 0,
        NOT_NUBRA_CUSTOMER = 1,
        FAILED_NO_NUBRA_RECORDS_FOUND = 2,
        FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN = 3,
        FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER = 4,
    };

    explicit CachedNubraResult(CachedNubraResultCode code);
    // The lookup URL is `serverBaseUrl` + "/cas/FederatedSSO?org=" + `domain`.
    CachedNubraResult(CachedNubraResultCode code, const std::string& serverBaseUrl, bool supportsSSO,
                      bool allowEmbeddedSafari, const std::string& zuqEndpoint, const std::string& domain);

    static CasLookupResult::Code asCasLookupResultCode(CachedNubraResultCode code);

    CachedNubraResultCode cachedCode;
    CasLookupResult result;
};

std::ostream& operator<<(std::ostream& os, const CachedNubraResult::CachedNubraResultCode& code);
// "<code name>, <result>"
std::ostream& operator<<(std::ostream& os, const CachedNubraResult& result);

}  // namespace DraxelUnified
