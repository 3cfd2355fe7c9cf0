#pragma once
// The one listener the notification manager asks about invalid certificates
// (the system service's invalid-certificate handler).

#include <set>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertStatus.h"
#include "draxelnetutils/cert/InvalidCertInfo.h"

namespace draxel {
namespace cert {

class InvalidCertListener {
public:
    virtual ~InvalidCertListener() = default;
    // Shows a prompt (info.userCanTakeDecision) or a warning; returns at once.
    virtual void promptUserForAction(const InvalidCertInfo& info) = 0;
    // A certificate was finally rejected.
    virtual void OnRejectedInvalidCert(std::string fingerprint, std::string commonName, std::string identifierToDisplay,
                                       std::set<CertStatus::Status> statuses, std::string leafCertificatePem,
                                       std::vector<std::string> chainPems) = 0;
};

}  // namespace cert
}  // namespace draxel
