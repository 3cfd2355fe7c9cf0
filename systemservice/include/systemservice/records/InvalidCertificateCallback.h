#pragma once
// The user interface's callback for invalid server certificates.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedBusinessObject.h"
#include "systemservice/InvalidCertReasonEnum.h"
#include "systemservice/InvalidCertificateCallbackResponse.h"

namespace DraxelUnified {

class InvalidCertificateCallback : public UnifiedCallback {
public:
    ~InvalidCertificateCallback() override = default;
    std::string getInterfaceName() const override { return "InvalidCertificateCallback"; }
    // Called on the services dispatcher. `decisionRequired` is false for a
    // warning; otherwise the user answers later through `response`.
    virtual void OnInvalidCert(std::string certFingerprint, std::string identifierToDisplay, std::string certCommonName,
                               std::string referenceIdentifier,
                               std::shared_ptr<std::vector<InvalidCertReasonEnum::InvalidCertReason>> reasons,
                               std::string leafCertificate, std::shared_ptr<std::vector<std::string>> chain,
                               bool decisionRequired, bool decisionCanBeKept,
                               std::shared_ptr<InvalidCertificateCallbackResponse> response) = 0;
};

}  // namespace DraxelUnified
