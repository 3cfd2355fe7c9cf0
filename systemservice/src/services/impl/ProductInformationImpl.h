#pragma once
// The product's running version: a window onto the process-wide version record.

#include <memory>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ProductInformation.h"

namespace DraxelUnified {

class UnifiedFactory;

class ProductInformationImpl : public UnifiedBusinessObjectImpl,
                               public virtual ProductInformation,
                               public std::enable_shared_from_this<ProductInformationImpl> {
public:
    static constexpr const char className[] = "ProductInformationImpl";

    explicit ProductInformationImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Any thread: a new committed version object copied from the record.
    std::shared_ptr<VersionNumber> getVersion() const override;
    // Dispatcher thread: stores the four parts as the record; no notification.
    void setVersion(const std::shared_ptr<VersionNumber>& version) override;
    std::shared_ptr<ProductInformationNotifiers> getProductInformationNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ProductInformationObserver> observer) override;
    void removeObserver(std::weak_ptr<ProductInformationObserver> observer) override;

    void fireOnVersionChanged();
};

}  // namespace DraxelUnified
