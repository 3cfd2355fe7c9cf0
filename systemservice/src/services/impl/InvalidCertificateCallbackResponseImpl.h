#pragma once
// The object through which the user interface answers one certificate prompt.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/InvalidCertificateCallbackResponse.h"

namespace DraxelUnified {

class UnifiedFactory;

class InvalidCertificateCallbackResponseImpl
    : public UnifiedBusinessObjectImpl,
      public virtual InvalidCertificateCallbackResponse,
      public std::enable_shared_from_this<InvalidCertificateCallbackResponseImpl> {
public:
    static constexpr const char className[] = "InvalidCertificateCallbackResponseImpl";

    // Created uncommitted.
    InvalidCertificateCallbackResponseImpl(std::string certFingerprint, std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Any thread. Each answer returns the notification manager's result:
    // true only for the first answer to a prompt still in progress.
    std::string getCertFingerprint() const override;
    bool AcceptInvalidCert(
        std::shared_ptr<std::vector<AcceptInvalidCertOptionEnum::AcceptInvalidCertOption>> options) override;
    bool RejectInvalidCert() override;
    bool RejectInvalidCertOnce() override;

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<InvalidCertificateCallbackResponseObserver> observer) override;
    void removeObserver(std::weak_ptr<InvalidCertificateCallbackResponseObserver> observer) override;
    std::shared_ptr<InvalidCertificateCallbackResponseNotifiers> getInvalidCertificateCallbackResponseNotifiers()
        override;

    void fireCertFingerprint();

private:
    const std::string certFingerprint_;
};

}  // namespace DraxelUnified
