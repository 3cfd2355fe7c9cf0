#pragma once
// The process-wide entry the host reaches first. The singleton creates the
// unified factory on its first operation, so the thread of that operation
// becomes the services dispatcher thread.

#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "servicesframework/ServicesDispatcherCallback.h"
#include "servicesframework/UnifiedService.h"

namespace DraxelUnified {

class UnifiedFactory;

// Every operation is virtual, so a host that loads the library by name and
// gets this object from GetFactory needs no other symbol. Never deleted
// through this interface: the singleton holder owns it.
class ServiceFactory {
public:
    virtual void pumpAllDispatcherTasks() = 0;
    virtual void pumpNextDispatcherTask() = 0;
    virtual void waitForDispatcherTask() = 0;
    virtual void waitForDispatcherTask(long ms) = 0;
    virtual void resetDispatcherThread() = 0;
    virtual void setDispatcherCallback(std::shared_ptr<ServicesDispatcherCallback> callback) = 0;
    virtual void reset() = 0;
    virtual std::shared_ptr<UnifiedService> getService(unsigned int typeId) = 0;
    virtual std::shared_ptr<UnifiedService> getService(const std::string& name) = 0;

    // The one instance (created on the first call, kept until process exit).
    static std::shared_ptr<ServiceFactory> getInstance();

protected:
    ServiceFactory() = default;
    ServiceFactory(const ServiceFactory&) = delete;
    ServiceFactory& operator=(const ServiceFactory&) = delete;
    ~ServiceFactory() = default;
};

class ServiceFactoryImpl final : public ServiceFactory {
public:
    ServiceFactoryImpl() = default;
    ~ServiceFactoryImpl();

    // Creates and initialises the unified factory once, however many threads
    // call at the same time.
    void initializeServiceFactory();
    // The unified factory, created if needed.
    std::shared_ptr<UnifiedFactory> getUnifiedFactory();

    void pumpAllDispatcherTasks() override;
    void pumpNextDispatcherTask() override;
    void waitForDispatcherTask() override;
    void waitForDispatcherTask(long ms) override;
    void resetDispatcherThread() override;
    void setDispatcherCallback(std::shared_ptr<ServicesDispatcherCallback> callback) override;
    // Resets and re-initialises the unified factory; before any other
    // operation it does nothing.
    void reset() override;
    std::shared_ptr<UnifiedService> getService(unsigned int typeId) override;
    std::shared_ptr<UnifiedService> getService(const std::string& name) override;

private:
    draxel::Mutex lock_;
    std::shared_ptr<UnifiedFactory> factory_ GUARDED_BY(lock_);
};

}  // namespace DraxelUnified

// Exported: stores the constant wide text "QueltoServiceFactory" into `name`
// and the singleton (owned by the library, not by the caller) into `factory`.
// Either argument may be null.
extern "C" __attribute__((visibility("default"))) void GetFactory(const wchar_t** name,
                                                                  DraxelUnified::ServiceFactory** factory);
