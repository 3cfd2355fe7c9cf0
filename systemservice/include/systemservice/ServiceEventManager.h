#pragma once
// The system service's service events: the list shown to the user, the
// current event and the description templates by service id and code.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/AccessGuard.h"
#include "systemservice/ServiceEventHandlerBaseImpl.h"

namespace DraxelUnified {

class ServiceEventManager : public ServiceEventHandlerBaseImpl {
public:
    explicit ServiceEventManager(std::shared_ptr<UnifiedFactory> factory);
    ~ServiceEventManager() override;

    // Dispatcher thread only ("ServiceEventManager::getCurrentServiceEvent").
    std::shared_ptr<ServiceEvent> getCurrentServiceEvent() const override;

    // Takes the event into the list (commits it); dispatcher thread.
    virtual void addEvent(std::shared_ptr<ServiceEvent> event);
    virtual void removeEvent(std::shared_ptr<ServiceEvent> event);
    std::vector<std::shared_ptr<ServiceEvent>> getEvents() const;

    // Description templates.
    void setEventDescription(std::uint32_t serviceId, std::uint32_t code, const std::wstring& text);
    std::wstring getEventDescription(std::uint32_t serviceId, std::uint32_t code, bool load);

private:
    AccessGuard guard_;
    std::vector<std::shared_ptr<ServiceEvent>> events_;
    std::map<std::uint32_t, std::map<std::uint32_t, std::wstring>> descriptions_;
};

}  // namespace DraxelUnified
