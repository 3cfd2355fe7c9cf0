#pragma once
// The call-control configuration one retrieval fetched, as the configuration
// stores read it, and the retrieval's result code.
//
// Values: no locks; a value is built on the retrieval's thread and then
// handed on by copy.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace draxel {
namespace kelvo90 {

// The fetched configuration as the call-control stores read it.
struct ConfigStoreMap {
    std::map<std::wstring, std::wstring> serviceProfileConfig;
    std::map<std::wstring, std::wstring> deviceConfig;
    std::map<std::wstring, std::wstring> homeClusterConfig;
    // The first three Yelt hosts of the query; published as the legacy
    // phone-service server keys.
    std::wstring yeltHost1;
    std::wstring yeltHost2;
    std::wstring yeltHost3;
    std::wstring tftpHost1;
    std::wstring tftpHost2;
    std::wstring tftpHost3;
    std::wstring homeCarePath;  // the global settings' home care path
    std::wstring kelvoVersion;  // the call-control version of the query
};

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

struct Kelvo90ConfigProviderResultCode {
    enum Code : std::uint32_t {
        SUCCESS_FROM_CACHE = 0,
        SUCCESS_FROM_SERVER = 1,
        FAILED_USER_LOOKUP = 2,
        FAILED_USER_LOOKUP_GENERATED_EMAIL = 3,
        FAILED_AUTHENTICATION = 4,
        FAILED_CREDENTIALS_NOT_SET = 5,
        FAILED_CONFIGURATION_ERROR = 6,
        FAILED_CONNECTION = 7,
        FAILED_UNTRUSTED_CERT = 8,
        FAILED_WITH_GENERATED_IDENTIFIER = 9,
        FAILED = 10,
        // The query was cancelled (a discovery reset): the flows answer it
        // as it is and never from the cache.
        CANCELLED = 11,
    };
    // True for the two success codes. Any thread.
    static bool isSuccessful(Code code) { return code < 2; }
};

// The enumerator's name; 2, 3 and values above 11 print as their number.
std::ostream& operator<<(std::ostream& os, Kelvo90ConfigProviderResultCode::Code code);

struct Kelvo90ConfigProviderResult {
    Kelvo90ConfigProviderResultCode::Code code = Kelvo90ConfigProviderResultCode::FAILED;
    draxel::kelvo90::ConfigStoreMap configStoreMap;
    std::uint32_t homeYeltMajorVersion = 0;
    std::vector<std::string> yeltHosts;  // every Yelt host of the query
};

}  // namespace DraxelUnified
