#pragma once
// What the user is shown about a server certificate that failed verification.

#include <set>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertStatus.h"

namespace draxel {
namespace cert {

struct InvalidCertInfo {
    std::string fingerprint;
    // "Unknown" when the certificate has no common name.
    std::string commonName;
    // The identifier the certificate was checked against.
    std::string referenceIdentifier;
    std::string identifierToDisplay;
    std::set<CertStatus::Status> statuses;
    std::string leafPem;
    // The rest of the chain as the server sent it, without the leaf.
    std::vector<std::string> chainPems;
    // True for a prompt (the verification waits for the answer), false for a warning.
    bool userCanTakeDecision = false;
    // Whether the user's decision may outlive the session; information only.
    bool decisionCanBePersisted = false;
};

}  // namespace cert
}  // namespace draxel
