#pragma once
// Helpers for the tests of the generated business-object families.

#include <memory>
#include <string>
#include <vector>

#include "sampleobjects/SampleAddress.h"
#include "sampleobjects/SampleAddressNotifiersImpl.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"

namespace DraxelUnified {

// A family whose implementation holds its properties itself: the setter
// fires after every store, with the family's own fire-member name.
class SampleAddressImpl : public UnifiedBusinessObjectImpl, public virtual SampleAddress {
public:
    explicit SampleAddressImpl(std::shared_ptr<UnifiedFactory> factory)
        : UnifiedBusinessObjectImpl(std::move(factory), "SampleAddressImpl") {}

    // Generated with the family (notifierSetUp).
    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<SampleAddressObserver> o) override {
        UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(o.lock()));
    }
    void removeObserver(std::weak_ptr<SampleAddressObserver> o) override {
        UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(o.lock()));
    }
    std::shared_ptr<SampleAddressNotifiers> getSampleAddressNotifiers() override {
        initNotifiers();
        return std::dynamic_pointer_cast<SampleAddressNotifiers>(notifiers());
    }
    std::string getAddress() const override {
        EnsureUpdateAccess(true);
        return address_;
    }
    void setAddress(const std::string& value) override {
        EnsureUpdateAccess(true);
        address_ = value;
        fireOnAddressChanged();
    }
    void fireOnAddressChanged() { fireObservers<SampleAddressObserver>(&SampleAddressObserver::OnAddressChanged); }

private:
    std::string address_;
};

}  // namespace DraxelUnified
