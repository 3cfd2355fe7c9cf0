#pragma once
// The outcome of a call-control configuration query and the operations a
// query can be asked for, with their printed names. Plain values.

#include <ostream>

namespace draxel {
namespace kelvo90 {

struct KelvoConfigResult {
    enum Result : int {
        SUCCESS = 0,
        FAILED = 1,
        FAILED_HOME_NOT_FOUND = 2,
        FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL = 3,
        FAILED_EDGE_AUTHENTICATION = 4,
        FAILED_CONNECTION = 5,
        INVALID_CREDENTIALS_ERROR = 6,
        FAILED_UNTRUSTED_CERT = 7,
        FAILED_CONFIGURATION_ERROR = 8,
        NON_USER_INPUT_IDENTIFIER_ERROR = 9,
        // The query was cancelled while it ran: no server's failure, and
        // nothing to answer from a cache backup either.
        CANCELLED = 10,
    };

    // True when the Yelt data or the configuration files came from the cache.
    static bool isResultFromCache(const KelvoConfigResult& result) {
        return !result.yeltQueried || !result.configFilesFetched;
    }

    // A result nobody filled in never reads as a success.
    Result result = FAILED;
    // The Yelt data was not taken from the cache.
    bool yeltQueried = false;
    // The configuration files were not taken from the cache.
    bool configFilesFetched = false;
};

// The enumerator's name, except FAILED_HOME_NOT_FOUND and
// FAILED_EDGE_AUTHENTICATION, which print as "2" and "4"; a value above 10 as
// its number.
std::ostream& operator<<(std::ostream& out, KelvoConfigResult::Result result);

struct KelvoConfigOperation {
    enum Operation : int {
        USE_CACHE_IF_POSSIBLE = 0,
        ONLY_USE_CACHE = 1,
        FETCH_USER_DATA = 2,
        FETCH_ALL = 3,
        FETCH_FOR_HYBRID_FLOW = 4,  // the hybrid cloud flow's operation
    };
};

// The enumerator's name for 0 to 3; any value above 3 (the hybrid flow's
// operation too) as its number.
std::ostream& operator<<(std::ostream& out, KelvoConfigOperation::Operation operation);

}  // namespace kelvo90
}  // namespace draxel
