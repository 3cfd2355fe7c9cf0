#pragma once
// Base implementation of every service.

#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "servicesframework/UnifiedService.h"

namespace DraxelUnified {

// Notifiers object of a service: adds the bulk-update notifier.
class UnifiedServiceNotifiersImpl : public UnifiedBusinessObjectNotifiersImpl,
                                    public virtual UnifiedServiceNotifiers,
                                    public virtual UnifiedServiceObserver {
public:
    std::shared_ptr<PropertyNotifier> getBulkUpdateInProgressNotifier() override;
    void OnBulkUpdateInProgressChanged() override;
    // Fires the bulk-update notifier (its own property).
    void OnInfoChanged() override;
    std::string getInterfaceName() const override { return UnifiedServiceObserver::getInterfaceName(); }

protected:
    std::shared_ptr<PropertyNotifierImpl> bulkUpdateNotifier_;
};

class UnifiedServiceImpl : public UnifiedBusinessObjectImpl, public virtual UnifiedService {
public:
    UnifiedServiceImpl(std::shared_ptr<UnifiedFactory> factory, bool detached, const std::string& className)
        : UnifiedBusinessObjectImpl(std::move(factory), detached, className) {}
    UnifiedServiceImpl(std::shared_ptr<UnifiedFactory> factory, const std::string& className)
        : UnifiedBusinessObjectImpl(std::move(factory), className) {}

    // The notifier set-up of every service without a family of its own:
    // one UnifiedServiceNotifiersImpl, made once and registered as an
    // observer. On the services dispatcher thread.
    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    // Services share the business object's observer list.
    void addObserver(std::weak_ptr<UnifiedServiceObserver> observer) override;
    void removeObserver(std::weak_ptr<UnifiedServiceObserver> observer) override;
    std::shared_ptr<UnifiedServiceNotifiers> getUnifiedServiceNotifiers() override;
    bool getBulkUpdateInProgress() const override { return bulkUpdateInProgress_; }
    std::string getGuid() const override { return UnifiedBusinessObjectImpl::getGuid(); }
    std::string getClassName() const override { return "UnifiedServiceImpl"; }

private:
    bool bulkUpdateInProgress_ = false;
};

}  // namespace DraxelUnified
