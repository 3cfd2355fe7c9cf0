/*
 * Carries the user's answer to one certificate prompt back to the notification manager. The object
 * keeps only the fingerprint and no record of having been answered; accept and both forms of
 * reject pass that fingerprint to the shared manager, whose result is returned unchanged.
 * Observers and notifiers are handled by the business object base class.
 */
#include "InvalidCertificateCallbackResponseImpl.h"

#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "systemservice/InvalidCertificateCallbackResponseNotifiersImpl.h"

namespace DraxelUnified {

using Manager = draxel::cert::InvalidCertNotificationManager;

// The true argument creates the object detached, so the dispatcher check does not apply to it
// until it is committed.
InvalidCertificateCallbackResponseImpl::InvalidCertificateCallbackResponseImpl(std::string certFingerprint,
                                                                               std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), true, className), certFingerprint_(std::move(certFingerprint)) {}

std::string InvalidCertificateCallbackResponseImpl::getCertFingerprint() const { return certFingerprint_; }

bool InvalidCertificateCallbackResponseImpl::AcceptInvalidCert(
    std::shared_ptr<std::vector<AcceptInvalidCertOptionEnum::AcceptInvalidCertOption>> options) {
    // Null options, an empty list or a list without ACCEPT_FOR_SESSION leave this set empty, and
    // the certificate is still accepted, just with no option. Duplicates collapse into one entry.
    std::set<Manager::AcceptanceOptions::Options> accepted;
    if (options) {
        for (auto option : *options) {
            if (option == AcceptInvalidCertOptionEnum::ACCEPT_FOR_SESSION) {
                accepted.insert(Manager::AcceptanceOptions::ACCEPT_FOR_SESSION);
            }
        }
    }
    return Manager::getInstance()->acceptInvalidCert(certFingerprint_, accepted);
}

bool InvalidCertificateCallbackResponseImpl::RejectInvalidCert() {
    return Manager::getInstance()->rejectInvalidCert(certFingerprint_);
}

bool InvalidCertificateCallbackResponseImpl::RejectInvalidCertOnce() {
    return Manager::getInstance()->rejectInvalidCertOnce(certFingerprint_);
}

void InvalidCertificateCallbackResponseImpl::addObserver(
    std::weak_ptr<InvalidCertificateCallbackResponseObserver> observer) {
    // An observer that has already expired locks to null, so the base class receives an empty weak
    // pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void InvalidCertificateCallbackResponseImpl::removeObserver(
    std::weak_ptr<InvalidCertificateCallbackResponseObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<InvalidCertificateCallbackResponseNotifiers>
InvalidCertificateCallbackResponseImpl::getInvalidCertificateCallbackResponseNotifiers() {
    // Must come before notifiers() is read, so that the first caller also finds them created.
    initNotifiers();
    return std::dynamic_pointer_cast<InvalidCertificateCallbackResponseNotifiers>(notifiers());
}

void InvalidCertificateCallbackResponseImpl::fireCertFingerprint() {
    fireObservers<InvalidCertificateCallbackResponseObserver>(
        &InvalidCertificateCallbackResponseObserver::OnCertFingerprintChanged);
}

}  // namespace DraxelUnified
