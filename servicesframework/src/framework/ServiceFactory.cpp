/*
 * Keeps one service factory per process, which builds a single UnifiedFactory on first use and
 * forwards pumping, waiting and service lookups to it or its dispatcher. All of these go through
 * getUnifiedFactory(), so any of them may be the call that creates it; reset() alone leaves an
 * absent factory absent. GetFactory exposes the singleton to C callers as a raw pointer.
 */
#include "servicesframework/ServiceFactory.h"

#include "draxel/EntryPoint.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

namespace {

constexpr const wchar_t kFactoryName[] = L"QueltoServiceFactory";

struct SingletonHolder {
    draxel::Mutex lock;
    std::shared_ptr<ServiceFactoryImpl> instance GUARDED_BY(lock);
};

SingletonHolder& singletonHolder() {
    // A function-local static is initialised once, even when threads race to the first call.
    static SingletonHolder holder;
    return holder;
}

}  // namespace

std::shared_ptr<ServiceFactory> ServiceFactory::getInstance() {
    auto& holder = singletonHolder();
    draxel::ScopedLock lock(holder.lock);
    if (!holder.instance) {
        holder.instance = std::make_shared<ServiceFactoryImpl>();
    }
    return holder.instance;
}

ServiceFactoryImpl::~ServiceFactoryImpl() = default;

void ServiceFactoryImpl::initializeServiceFactory() { getUnifiedFactory(); }

std::shared_ptr<UnifiedFactory> ServiceFactoryImpl::getUnifiedFactory() {
    // Serialised, so that concurrent first operations create one factory.
    draxel::ScopedLock lock(lock_);
    if (!factory_) {
        auto factory = std::make_shared<UnifiedFactory>();
        // Runs before factory_ is assigned: if Init() throws, factory_ stays empty and the next
        // call starts afresh.
        factory->Init();
        factory_ = std::move(factory);
    }
    return factory_;
}

// lock_ is already released when pumpAll() runs, so it is not held while tasks execute, and they
// may take long or call back into this class.
void ServiceFactoryImpl::pumpAllDispatcherTasks() { getUnifiedFactory()->getServicesDispatcher()->pumpAll(); }

void ServiceFactoryImpl::pumpNextDispatcherTask() { getUnifiedFactory()->getServicesDispatcher()->pumpNext(); }

// Returns once work is queued or a wake-up arrives, but runs nothing; the caller still has to
// pump.
void ServiceFactoryImpl::waitForDispatcherTask() {
    getUnifiedFactory()->getServicesDispatcher()->waitForDispatcherTask();
}

void ServiceFactoryImpl::waitForDispatcherTask(long ms) {
    getUnifiedFactory()->getServicesDispatcher()->waitForDispatcherTask(ms);
}

void ServiceFactoryImpl::resetDispatcherThread() {
    getUnifiedFactory()->getServicesDispatcher()->resetDispatcherThread();
}

void ServiceFactoryImpl::setDispatcherCallback(std::shared_ptr<ServicesDispatcherCallback> callback) {
    getUnifiedFactory()->getServicesDispatcher()->setDispatcherCallback(std::move(callback));
}

void ServiceFactoryImpl::reset() {
    std::shared_ptr<UnifiedFactory> factory;
    {
        draxel::ScopedLock lock(lock_);
        // Only the pointer is copied under the lock; Reset() and Init() run outside it on the same
        // object, so pointers handed out earlier still refer to the current factory.
        factory = factory_;
    }
    if (factory) {
        factory->Reset();
        factory->Init();
    }
}

std::shared_ptr<UnifiedService> ServiceFactoryImpl::getService(unsigned int typeId) {
    return getUnifiedFactory()->getService(typeId);
}

std::shared_ptr<UnifiedService> ServiceFactoryImpl::getService(const std::string& name) {
    return getUnifiedFactory()->getService(name);
}

}  // namespace DraxelUnified

extern "C" __attribute__((visibility("default"))) void GetFactory(const wchar_t** name,
                                                                  DraxelUnified::ServiceFactory** factory) {
    // Either out-pointer may be null and is then skipped. The name is a static array, which the
    // caller must not free.
    if (name) {
        *name = DraxelUnified::kFactoryName;
    }
    if (factory) {
        // The holder keeps the singleton alive for the life of the process;
        // when it cannot be made the caller receives null.
        *factory = draxel::runEntryPoint("GetFactory", static_cast<DraxelUnified::ServiceFactory*>(nullptr),
                                         [] { return DraxelUnified::ServiceFactory::getInstance().get(); });
    }
}
