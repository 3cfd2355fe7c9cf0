/*
 * Gives certificate statuses their printed names and decides whether a set of them means success.
 * The stream operator for one status relies on toCString, and the one for a set prints its
 * elements through the former.
 */
#include "draxelnetutils/cert/CertStatus.h"

namespace draxel {
namespace cert {

// The returned text is a literal, so it needs no freeing and stays usable. A value without a case
// gives null, which callers have to test for.
const char* CertStatus::toCString(Status status) {
    switch (status) {
        case VALID:
            return "VALID";
        case INVALID_REVOKED:
            return "INVALID_REVOKED";
        case INTERNAL_ERROR:
            return "INTERNAL_ERROR";
        case BASIC_CONSTRAINTS:
            return "BASIC_CONSTRAINTS";
        case NO_REVOCATION_CHECK:
            return "NO_REVOCATION_CHECK";
        case REVOCATION_OFFLINE:
            return "REVOCATION_OFFLINE";
        case UNTRUSTED_ROOT:
            return "UNTRUSTED_ROOT";
        case INVALID_SIGNATURE:
            return "INVALID_SIGNATURE";
        case INVALID_CHAIN:
            return "INVALID_CHAIN";
        case CN_NO_MATCH:
            return "CN_NO_MATCH";
        case WRONG_USAGE:
            return "WRONG_USAGE";
        case EXPIRED:
            return "EXPIRED";
        case INVALID_NAME:
            return "INVALID_NAME";
        case INVALID_POLICY:
            return "INVALID_POLICY";
        case FAILED_TO_VERIFY_XMPP_SUBJECT_ALT_NAME:
            return "FAILED_TO_VERIFY_XMPP_SUBJECT_ALT_NAME";
        case REVOCATION_STATUS_UNKNOWN:
            return "REVOCATION_STATUS_UNKNOWN";
        case INVALID_EXTENSION:
            return "INVALID_EXTENSION";
        case CTL_IS_NOT_VALID:
            return "CTL_IS_NOT_VALID";
        case INVALID_NAME_CONSTRAINT:
            return "INVALID_NAME_CONSTRAINT";
        case POLICY_NO_ISSUANCE:
            return "POLICY_NO_ISSUANCE";
        case EXPLICIT_DISTRUST:
            return "EXPLICIT_DISTRUST";
        case NOT_SUPPORTED_CRITICAL_EXT:
            return "NOT_SUPPORTED_CRITICAL_EXT";
        case IS_PARTIAL_CHAIN:
            return "IS_PARTIAL_CHAIN";
        case CERT_TRUST_CYCLIC:
            return "CERT_TRUST_CYCLIC";
        case NO_TIME_VALID:
            return "NO_TIME_VALID";
        case WEAK_KEY:
            return "WEAK_KEY";
        case NOT_YET_VALID:
            return "NOT_YET_VALID";
        case UNKNOWN:
            return "UNKNOWN";
    }
    return nullptr;
}

std::ostream& operator<<(std::ostream& out, CertStatus::Status status) {
    const char* name = CertStatus::toCString(status);
    // Streaming a null character pointer is undefined behaviour, hence the test before printing.
    if (name) {
        return out << name;
    }
    return out << "Unexpected value (" << static_cast<long long>(status) << ")";
}

// Elements appear in the order of the set and not in the order in which failures were met. An
// empty set prints "[]", and two statuses are separated by one space with none at the ends.
std::ostream& operator<<(std::ostream& out, const std::set<CertStatus::Status>& statuses) {
    out << "[";
    bool first = true;
    for (auto status : statuses) {
        if (!first) {
            out << " ";
        }
        first = false;
        out << status;
    }
    return out << "]";
}

// An empty set and {VALID} both mean success. VALID next to anything else, as in {VALID, EXPIRED},
// does not. The size is tested first because begin() of an empty set must not be dereferenced.
bool CertStatus::representsVerificationSuccess(const std::set<Status>& statuses) {
    return statuses.empty() || (statuses.size() == 1 && *statuses.begin() == VALID);
}

}  // namespace cert
}  // namespace draxel
