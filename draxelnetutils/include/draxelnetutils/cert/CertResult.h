#pragma once
// The outcome of a certificate verification and the sub-results of its
// identifier, key-usage and key-strength checks. Plain values: any thread,
// no shared state.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "draxelnetutils/cert/CertStatus.h"

namespace draxel {
namespace cert {

class CertIdentifierStatus {
public:
    // Also the answers of the alternative-name parser.
    enum Status : std::int32_t {
        SUCCESS = 0,
        INTERNAL_ERROR = 1,
        NO_MATCH_FOUND = 2,
        NO_IDENTITY_INFO_IN_CERT = 3,
    };

    CertIdentifierStatus() = default;
    CertIdentifierStatus(Status status, std::string matched) : result(status), matchedId(std::move(matched)) {}

    Status result = NO_MATCH_FOUND;
    // The reference identifier that matched.
    std::string matchedId;
};

class CertKeyUsageResult {
public:
    enum [[nodiscard]] Result : std::int32_t{
        SUCCESS = 0,
        NO_MATCHING_BASIC_KEY_USAGE_FOUND = 1,
        NO_MATCHING_EXTENDED_KEY_USAGE_FOUND = 2,
        INTERNAL_ERROR = 3,
    };
};

class CertKeyStrengthResult {
public:
    enum [[nodiscard]] Result : std::int32_t{
        SUCCESS = 0,
        FAILURE = 1,
        INTERNAL_ERROR = 2,
    };
};

// The failure path's verdict on a failed certificate.
class CertAcceptanceDecision {
public:
    enum Decision : std::int32_t {
        YES = 0,
        NO = 1,
        POLICY_ENFORCEMENT_ERROR = 2,
        UNKNOWN = 3,
    };
};

class CertEncoding {
public:
    enum Format : std::int32_t {
        DER = 0,
        PEM = 1,
    };
};

// A default result is a failure until a check fills it.
class CertResult {
public:
    enum [[nodiscard]] Result : std::int32_t{
        SUCCESS = 0,
        FAILURE = 1,
        // A failed certificate whose management policy could not be enforced
        // and whose failure may not be ignored.
        POLICY_NOT_ENFORCED_ERROR = 2,
    };

    Result result = FAILURE;
    // Carried through copies and printed; the verification never sets it.
    bool fingerprintMarkedAsValid = false;
    std::set<CertStatus::Status> invalidReasons;
    CertIdentifierStatus identifierStatus;
    CertKeyUsageResult::Result keyUsageResult = CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND;
    CertKeyStrengthResult::Result keyStrengthResult = CertKeyStrengthResult::FAILURE;
};

// Names; an unnamed CertIdentifierStatus::Status or CertResult::Result prints
// as its bare number, the other enumerations as "Unexpected value (<n>)".
std::ostream& operator<<(std::ostream& out, CertIdentifierStatus::Status status);
// "[result : <status> , matched ID : <id>]"
std::ostream& operator<<(std::ostream& out, const CertIdentifierStatus& status);
std::ostream& operator<<(std::ostream& out, CertResult::Result result);
// "[result : <code> , invalid reason : <set> , identifier validation : <id status>
//  , fingerprint marked as valid : true|false]"
std::ostream& operator<<(std::ostream& out, const CertResult& result);
std::ostream& operator<<(std::ostream& out, CertAcceptanceDecision::Decision decision);
std::ostream& operator<<(std::ostream& out, CertKeyUsageResult::Result result);
std::ostream& operator<<(std::ostream& out, CertKeyStrengthResult::Result result);

}  // namespace cert
}  // namespace draxel
