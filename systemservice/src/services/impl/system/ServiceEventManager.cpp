#include "systemservice/ServiceEventManager.h"

#include <algorithm>
#include <utility>

#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServiceEventImpl.h"

namespace DraxelUnified {

ServiceEventManager::ServiceEventManager(std::shared_ptr<UnifiedFactory> factory)
    : ServiceEventHandlerBaseImpl(factory), guard_(factory->getServicesDispatcher()) {}

ServiceEventManager::~ServiceEventManager() = default;

std::shared_ptr<ServiceEvent> ServiceEventManager::getCurrentServiceEvent() const {
    guard_.check("ServiceEventManager::getCurrentServiceEvent", true);
    return ServiceEventHandlerBaseImpl::getCurrentServiceEvent();
}

void ServiceEventManager::addEvent(std::shared_ptr<ServiceEvent> event) {
    if (!event) {
        return;
    }
    EnsureUpdateAccess(true);
    if (auto impl = std::dynamic_pointer_cast<ServiceEventImpl>(event)) {
        impl->commitToServicesDispatcher();
    }
    events_.push_back(std::move(event));
}

void ServiceEventManager::removeEvent(std::shared_ptr<ServiceEvent> event) {
    EnsureUpdateAccess(true);
    events_.erase(std::remove(events_.begin(), events_.end(), event), events_.end());
}

std::vector<std::shared_ptr<ServiceEvent>> ServiceEventManager::getEvents() const {
    EnsureUpdateAccess(true);
    return events_;
}

void ServiceEventManager::setEventDescription(std::uint32_t serviceId, std::uint32_t code, const std::wstring& text) {
    descriptions_[serviceId][code] = text;
}

std::wstring ServiceEventManager::getEventDescription(std::uint32_t serviceId, std::uint32_t code, bool) {
    const auto service = descriptions_.find(serviceId);
    if (service != descriptions_.end()) {
        const auto found = service->second.find(code);
        if (found != service->second.end()) {
            return found->second;
        }
    }
    return std::wstring();
}

}  // namespace DraxelUnified
