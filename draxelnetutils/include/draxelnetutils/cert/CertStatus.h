#pragma once
// Outcome codes of a server certificate verification.

#include <cstdint>
#include <ostream>
#include <set>

namespace draxel {
namespace cert {

class CertStatus {
public:
    enum Status : std::int32_t {
        VALID = 0,
        INVALID_REVOKED = 1,
        INTERNAL_ERROR = 2,
        BASIC_CONSTRAINTS = 3,
        NO_REVOCATION_CHECK = 4,
        REVOCATION_OFFLINE = 5,
        UNTRUSTED_ROOT = 6,
        INVALID_SIGNATURE = 7,
        INVALID_CHAIN = 8,
        CN_NO_MATCH = 9,
        WRONG_USAGE = 10,
        EXPIRED = 11,
        INVALID_NAME = 12,
        INVALID_POLICY = 13,
        FAILED_TO_VERIFY_XMPP_SUBJECT_ALT_NAME = 14,
        REVOCATION_STATUS_UNKNOWN = 15,
        INVALID_EXTENSION = 16,
        CTL_IS_NOT_VALID = 17,
        INVALID_NAME_CONSTRAINT = 18,
        POLICY_NO_ISSUANCE = 19,
        EXPLICIT_DISTRUST = 20,
        NOT_SUPPORTED_CRITICAL_EXT = 21,
        IS_PARTIAL_CHAIN = 22,
        CERT_TRUST_CYCLIC = 23,
        NO_TIME_VALID = 24,
        WEAK_KEY = 25,
        UNKNOWN = 26,
        // Valid only from a time still to come (a clock far behind, or a
        // certificate dated ahead); EXPIRED is for one whose time has passed.
        NOT_YET_VALID = 27,
    };

    // The enumerator's name; nullptr for any other value.
    static const char* toCString(Status status);

    // True for an empty set and for exactly {VALID}; false for any other set,
    // {VALID, x} included. Any thread.
    static bool representsVerificationSuccess(const std::set<Status>& statuses);
};

// The name; any other value as "Unexpected value (<n>)".
std::ostream& operator<<(std::ostream& out, CertStatus::Status status);
// "[" + the names joined by one blank + "]"; "[]" for an empty set.
std::ostream& operator<<(std::ostream& out, const std::set<CertStatus::Status>& statuses);

}  // namespace cert
}  // namespace draxel
