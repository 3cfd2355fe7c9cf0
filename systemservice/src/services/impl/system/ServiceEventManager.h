#pragma once
// The system service's list of service events: it takes events in (and
// commits them to the services dispatcher), counts the unread ones, picks the
// current event (the first unread one of the smallest priority), withholds
// the notification of sign-out events while they are suppressed, and tells
// the system service's observers of every change through the multicast
// observer. It also holds the description templates of the events, read
// lazily from the service libraries' localised description files.
//
// Ownership: the list owns its events; an event refers to its manager weakly.
//
// Threading: addEvent, addEvents, removeEvent, clearEvents, getEvents,
// getUnreadErrorsCount, getCurrentServiceEvent and updateUnreadErrorsCount
// run on the services dispatcher thread only; each first asks the access
// guard ("ServiceEventManager::" + operation) and throws the dispatcher
// access exception elsewhere, before anything changes. The list fields have
// no lock. The locale and suppression operations make no check and belong to
// the dispatcher thread too. The description table (descriptions, locale) is
// guarded by descriptionsMutex_, because a still detached event may build its
// description on another thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "ServiceEventHandlerBaseImpl.h"
#include "draxel/Mutex.h"

namespace DraxelUnified {

class AccessGuard;
class ServiceEvent;
class ServiceEventImpl;
class SystemServiceMulticastObserver;

class ServiceEventManager : public ServiceEventHandlerBaseImpl,
                            public std::enable_shared_from_this<ServiceEventManager> {
public:
    using EventList = std::vector<std::shared_ptr<ServiceEvent>>;
    using EventListPtr = std::shared_ptr<EventList>;

    // Dispatcher thread. A null multicast observer notifies nobody.
    ServiceEventManager(std::shared_ptr<UnifiedFactory> factory,
                        std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
                        std::shared_ptr<AccessGuard> accessGuard);
    ~ServiceEventManager() override;

    // The first unread event of the smallest priority, or null.
    std::shared_ptr<ServiceEvent> getCurrentServiceEvent() const override;

    // Takes one event in and notifies it, unless it is a sign-out event
    // while those are suppressed; recounts; logs warnings and errors.
    virtual void addEvent(std::shared_ptr<ServiceEvent> event);
    // Takes every event in and notifies them all, always (sign-out events
    // included, an empty vector too); recounts.
    virtual void addEvents(EventListPtr events);
    // Removes the event (the same object) and notifies; nothing when absent.
    void removeEvent(const std::shared_ptr<ServiceEvent>& event);
    // Empties the list and notifies, also when it was empty.
    void clearEvents();
    // The list itself (not a copy).
    EventListPtr getEvents() const;
    std::uint32_t getUnreadErrorsCount() const;
    // Recounts the unread events, notifies the count (changed or not) and
    // recomputes the current event.
    void updateUnreadErrorsCount();

    void suppressSignOutEvent();
    // Ends the suppression; a sign-out event added meanwhile is followed by
    // a new sign-out event (code 99, severity 4), added and notified.
    void unsuppressSignOutEvent();
    bool isSignOutSuppressed() const { return signOutSuppressed_; }

    std::string getLocale() const;
    // Another locale empties the description table; the same one keeps it.
    void setLocale(const std::string& locale);

    // Description templates by service id and code. Any thread.
    void setEventDescription(std::uint32_t serviceId, std::uint32_t code, const std::wstring& text);
    // The template held for the pair; when there is none and `load` is set,
    // the description files of the service library that provides the
    // service id are read first ("en-US", then the locale's). Empty when
    // nothing holds the pair.
    std::wstring getEventDescription(std::uint32_t serviceId, std::uint32_t code, bool load);

    // File reading (called under the description lock by the lookup).
    void loadEventDescriptions(const std::string& prefix, const std::string& directory, void* handle);
    void loadEventDescriptionsResource(const std::string& fileName, const std::string& directory, void* handle);
    void loadEventDescriptionsXml(xmlDoc* document);

private:
    void insertEvent(const std::shared_ptr<ServiceEvent>& event);
    void CalculateCurrentEvent();
    // The recounts read the events of this library's own class without an
    // access check per event (the operation checked the caller once). The
    // cache holds, per list position, the event seen there (owned, so its
    // address cannot be reused meanwhile) and that event as a
    // ServiceEventImpl (null for other kinds); an entry whose event no longer
    // stands at its position is looked up again.
    const ServiceEventImpl* implAt(std::size_t i);
    bool isReadAt(std::size_t i);
    std::uint32_t priorityAt(std::size_t i);
    void ProcessServiceNodes(xmlNode* root) REQUIRES(descriptionsMutex_);
    bool ProcessServiceAttributes(xmlNode* service, std::uint32_t& serviceId);
    void ProcessEventNode(xmlNode* service, std::uint32_t serviceId) REQUIRES(descriptionsMutex_);
    void ProcessEventAttributes(xmlNode* event, std::uint32_t serviceId) REQUIRES(descriptionsMutex_);

    EventListPtr events_;
    std::shared_ptr<ServiceEvent> currentEvent_;
    std::vector<std::pair<std::shared_ptr<ServiceEvent>, const ServiceEventImpl*>> implCache_;
    std::shared_ptr<SystemServiceMulticastObserver> multicastObserver_;
    std::shared_ptr<AccessGuard> accessGuard_;
    std::uint32_t unreadErrorsCount_ = 0;
    bool signOutSuppressed_ = true;
    bool signOutPending_ = false;

    mutable draxel::Mutex descriptionsMutex_;
    std::map<std::uint32_t, std::map<std::uint32_t, std::wstring>> descriptions_ GUARDED_BY(descriptionsMutex_);
    std::string locale_ GUARDED_BY(descriptionsMutex_) = "en-US";
};

}  // namespace DraxelUnified
