#pragma once
// Small injectable faces of the dispatcher and the factory, so that code can
// be handed stand-ins for them.

#include <memory>

#include "draxel/Task.h"

namespace DraxelUnified {

class ServicesDispatcher;
class UnifiedFactory;
class ConfigFeatureSet;

class ServicesDispatcherWrapper {
public:
    explicit ServicesDispatcherWrapper(std::shared_ptr<ServicesDispatcher> dispatcher);
    virtual ~ServicesDispatcherWrapper() = default;
    static std::shared_ptr<ServicesDispatcherWrapper> build(std::shared_ptr<ServicesDispatcher> dispatcher);

    virtual bool checkForUpdateAccess();
    // A non-urgent enqueue.
    virtual void enqueue(std::shared_ptr<draxel::Task> task);

private:
    std::shared_ptr<ServicesDispatcher> dispatcher_;
};

class UnifiedFactoryWrapper {
public:
    explicit UnifiedFactoryWrapper(std::shared_ptr<UnifiedFactory> factory);
    virtual ~UnifiedFactoryWrapper() = default;

    // The configuration feature set (may be empty). Defined by the
    // configuration service, which owns the type; callers link it.
    virtual std::shared_ptr<ConfigFeatureSet> getConfigFeatureSet();
    // A new wrapper over the factory's dispatcher on every call.
    virtual std::shared_ptr<ServicesDispatcherWrapper> getServicesDispatcher();
    const std::shared_ptr<UnifiedFactory>& getFactory() const { return factory_; }

private:
    std::shared_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
