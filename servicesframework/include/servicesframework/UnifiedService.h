/*
 * Declares the abstract interfaces of a service: the flag is read from the service itself, while
 * changes reach either a registered observer or a subscriber to the property notifier.
 */
#pragma once
// A service: a business object that the factory registers, with a bulk-update
// flag and its own observer type.

#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class UnifiedServiceObserver : public virtual UnifiedBusinessObjectObserver {
public:
    std::string getInterfaceName() const override { return "UnifiedServiceObserver"; }
    // Carries no value, so an observer that needs the flag has to read it from the service.
    virtual void OnBulkUpdateInProgressChanged() = 0;
};

class UnifiedServiceNotifiers : public virtual UnifiedBusinessObjectNotifiers {
public:
    virtual std::shared_ptr<PropertyNotifier> getBulkUpdateInProgressNotifier() = 0;
};

// Virtual inheritance lets an implementation reach the base along several virtual paths and still
// hold one copy.
class UnifiedService : public virtual UnifiedBusinessObject {
public:
    using UnifiedBusinessObject::addObserver;
    using UnifiedBusinessObject::removeObserver;

    std::string getInterfaceName() const override { return "UnifiedService"; }
    // Without the using-declarations above, this overload would hide the inherited ones; the weak
    // pointer does not keep the observer alive.
    virtual void addObserver(std::weak_ptr<UnifiedServiceObserver> observer) = 0;
    virtual void removeObserver(std::weak_ptr<UnifiedServiceObserver> observer) = 0;
    virtual std::shared_ptr<UnifiedServiceNotifiers> getUnifiedServiceNotifiers() = 0;
    virtual bool getBulkUpdateInProgress() const = 0;
};

}  // namespace DraxelUnified
