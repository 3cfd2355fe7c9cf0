/*
 * Copies the version between version objects and the process-wide record. Nothing is cached in the
 * object, so a version set through one instance is what another reads next. Observers hear of a
 * change only when fireOnVersionChanged is called.
 */
#include "ProductInformationImpl.h"

#include <utility>

#include "servicesframework/VersionNumberBaseImpl.h"
#include "zarvikcoreutils/SystemUtils.h"

namespace DraxelUnified {

ProductInformationImpl::ProductInformationImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

// The result is a snapshot: a later change of the record does not reach it, and changing the
// returned object does not alter the record.
std::shared_ptr<VersionNumber> ProductInformationImpl::getVersion() const {
    const ZarvikCoreUtils::QueltoVersion record = ZarvikCoreUtils::SystemUtils::getQueltoVersion();
    // Built detached so that any thread may ask; committed before it is handed out.
    auto version = std::make_shared<VersionNumberBaseImpl>(getFactory(), true);
    version->setMajor(record.major);
    version->setMiddle(record.middle);
    version->setMinor(record.minor);
    version->setBuild(record.build);
    // Follows the setters because the parts are filled in while the object is still detached.
    version->commitToServicesDispatcher();
    return version;
}

void ProductInformationImpl::setVersion(const std::shared_ptr<VersionNumber>& version) {
    EnsureUpdateAccess(true);
    // A null version leaves the record untouched instead of setting it to zeros.
    if (!version) {
        return;
    }
    ZarvikCoreUtils::QueltoVersion record;
    record.major = version->getMajor();
    record.middle = version->getMiddle();
    record.minor = version->getMinor();
    record.build = version->getBuild();
    // Handed over as one record after all four parts are read, so no part is stored on its own.
    ZarvikCoreUtils::SystemUtils::setQueltoVersion(record);
}

std::shared_ptr<ProductInformationNotifiers> ProductInformationImpl::getProductInformationNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<ProductInformationNotifiers>(notifiers());
}

void ProductInformationImpl::addObserver(std::weak_ptr<ProductInformationObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ProductInformationImpl::removeObserver(std::weak_ptr<ProductInformationObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ProductInformationImpl::fireOnVersionChanged() {
    fireObservers<ProductInformationObserver>(&ProductInformationObserver::OnVersionChanged);
}

}  // namespace DraxelUnified
