/*
 * Turns the results of certificate checks into text for streams, such as log lines. Enum values
 * are printed by name and the two result structures as bracketed lists of their fields, built from
 * the operators for the single values. The switches have no default branch, so a compiler that
 * warns about unhandled enumerators can point out a new one.
 */
#include "draxelnetutils/cert/CertResult.h"

namespace draxel {
namespace cert {

namespace {

// Takes an integer so that the number is printed; passing the enum to the stream would select its
// own operator again.
std::ostream& unexpected(std::ostream& out, std::int32_t value) { return out << "Unexpected value (" << value << ")"; }

}  // namespace

std::ostream& operator<<(std::ostream& out, CertIdentifierStatus::Status status) {
    switch (status) {
        case CertIdentifierStatus::SUCCESS:
            return out << "SUCCESS";
        case CertIdentifierStatus::INTERNAL_ERROR:
            return out << "INTERNAL_ERROR";
        case CertIdentifierStatus::NO_MATCH_FOUND:
            return out << "NO_MATCH_FOUND";
        case CertIdentifierStatus::NO_IDENTITY_INFO_IN_CERT:
            return out << "NO_IDENTITY_INFO_IN_CERT";
    }
    // Reached for a value that is not a listed enumerator. Without the cast this line would call
    // the same operator over and over.
    return out << static_cast<std::int32_t>(status);
}

// A match on example.com prints as "[result : SUCCESS , matched ID : example.com]".
std::ostream& operator<<(std::ostream& out, const CertIdentifierStatus& status) {
    return out << "["
               << "result : " << status.result << " , "
               << "matched ID : " << status.matchedId << "]";
}

std::ostream& operator<<(std::ostream& out, CertResult::Result result) {
    switch (result) {
        case CertResult::SUCCESS:
            return out << "SUCCESS";
        case CertResult::FAILURE:
            return out << "FAILURE";
        case CertResult::POLICY_NOT_ENFORCED_ERROR:
            return out << "POLICY_NOT_ENFORCED_ERROR";
    }
    return out << static_cast<std::int32_t>(result);
}

// The flag is spelled out because streams print a bool as 1 or 0 by default.
std::ostream& operator<<(std::ostream& out, const CertResult& result) {
    return out << "["
               << "result : " << result.result << " , "
               << "invalid reason : " << result.invalidReasons << " , "
               << "identifier validation : " << result.identifierStatus << " , "
               << "fingerprint marked as valid : " << (result.fingerprintMarkedAsValid ? "true" : "false") << "]";
}

std::ostream& operator<<(std::ostream& out, CertAcceptanceDecision::Decision decision) {
    switch (decision) {
        case CertAcceptanceDecision::YES:
            return out << "YES";
        case CertAcceptanceDecision::NO:
            return out << "NO";
        case CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR:
            return out << "POLICY_ENFORCEMENT_ERROR";
        case CertAcceptanceDecision::UNKNOWN:
            return out << "UNKNOWN";
    }
    // An unlisted 9 prints here as "Unexpected value (9)", while the identifier status and
    // CertResult operators print the bare number.
    return unexpected(out, decision);
}

std::ostream& operator<<(std::ostream& out, CertKeyUsageResult::Result result) {
    switch (result) {
        case CertKeyUsageResult::SUCCESS:
            return out << "SUCCESS";
        case CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND:
            return out << "NO_MATCHING_BASIC_KEY_USAGE_FOUND";
        case CertKeyUsageResult::NO_MATCHING_EXTENDED_KEY_USAGE_FOUND:
            return out << "NO_MATCHING_EXTENDED_KEY_USAGE_FOUND";
        case CertKeyUsageResult::INTERNAL_ERROR:
            return out << "INTERNAL_ERROR";
    }
    return unexpected(out, result);
}

std::ostream& operator<<(std::ostream& out, CertKeyStrengthResult::Result result) {
    switch (result) {
        case CertKeyStrengthResult::SUCCESS:
            return out << "SUCCESS";
        case CertKeyStrengthResult::FAILURE:
            return out << "FAILURE";
        case CertKeyStrengthResult::INTERNAL_ERROR:
            return out << "INTERNAL_ERROR";
    }
    return unexpected(out, result);
}

}  // namespace cert
}  // namespace draxel
