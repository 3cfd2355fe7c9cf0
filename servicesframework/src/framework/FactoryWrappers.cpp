/*
 * Gives callers a narrow view of the factory and its dispatcher: they can test for update access
 * and enqueue tasks, nothing more.
 */
#include "servicesframework/FactoryWrappers.h"

#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

ServicesDispatcherWrapper::ServicesDispatcherWrapper(std::shared_ptr<ServicesDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)) {}

std::shared_ptr<ServicesDispatcherWrapper> ServicesDispatcherWrapper::build(
    std::shared_ptr<ServicesDispatcher> dispatcher) {
    return std::make_shared<ServicesDispatcherWrapper>(std::move(dispatcher));
}

// The wrapped dispatcher must not be empty, as it is used without a test.
bool ServicesDispatcherWrapper::checkForUpdateAccess() { return dispatcher_->checkForUpdateAccess(); }

void ServicesDispatcherWrapper::enqueue(std::shared_ptr<draxel::Task> task) {
    dispatcher_->enqueue(std::move(task), false);
}

UnifiedFactoryWrapper::UnifiedFactoryWrapper(std::shared_ptr<UnifiedFactory> factory) : factory_(std::move(factory)) {}

std::shared_ptr<ServicesDispatcherWrapper> UnifiedFactoryWrapper::getServicesDispatcher() {
    // Each call builds a new wrapper, so compare neither wrapper addresses nor identities.
    return ServicesDispatcherWrapper::build(factory_->getServicesDispatcher());
}

}  // namespace DraxelUnified
