/*
 * Keeps a list of service events and derives two values from it, the unread count and the current
 * event. A change to the list passes the access check, updates the list, sends the change
 * notification, and then recounts and chooses the current event. The change notification therefore
 * goes out while both derived values are still the old ones. Suppression holds back that
 * notification for a sign-out event added singly, and a new event stands in for it later. Separate
 * from the list is a table of description texts with its own lock, filled from XML files when a
 * lookup misses.
 */
#include "system/ServiceEventManager.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "LocalisedXml.h"
#include "ServiceEventImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/SystemServiceMulticastObserver.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-event-manager");

constexpr std::uint32_t kSystemServiceId = 1000;
constexpr std::uint32_t kSignOutCode = 99;
constexpr char kDefaultLocale[] = "en-US";

}  // namespace

// The list is created once and then changed in place, so a pointer from getEvents keeps showing
// later changes.
ServiceEventManager::ServiceEventManager(std::shared_ptr<UnifiedFactory> factory,
                                         std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
                                         std::shared_ptr<AccessGuard> accessGuard)
    : ServiceEventHandlerBaseImpl(std::move(factory)),
      events_(std::make_shared<EventList>()),
      multicastObserver_(std::move(multicastObserver)),
      accessGuard_(std::move(accessGuard)) {}

ServiceEventManager::~ServiceEventManager() = default;

// The operation must be a string literal, because it is joined to the prefix at compile time.
// Without a guard the check is skipped.
#define SEM_CHECK(operation)                                              \
    do {                                                                  \
        if (accessGuard_) {                                               \
            accessGuard_->check("ServiceEventManager::" operation, true); \
        }                                                                 \
    } while (false)

std::shared_ptr<ServiceEvent> ServiceEventManager::getCurrentServiceEvent() const {
    SEM_CHECK("getCurrentServiceEvent");
    return currentEvent_;
}

// Committing, linking to the manager and the info notification come before push_back, so if one of
// them throws, the list is unchanged. Events of other classes are just appended. There is no
// duplicate check: the same event can stand in the list twice.
void ServiceEventManager::insertEvent(const std::shared_ptr<ServiceEvent>& event) {
    if (auto impl = std::dynamic_pointer_cast<ServiceEventImpl>(event)) {
        impl->commitToServicesDispatcher();
        // shared_from_this needs a manager that a shared_ptr already holds.
        if (!impl->getManager()) {
            // Made before the system service existed: it belongs to this list now.
            impl->InjectDependency(shared_from_this());
        }
        impl->fireOnInfoChanged();
    }
    events_->push_back(event);
}

void ServiceEventManager::addEvent(std::shared_ptr<ServiceEvent> event) {
    SEM_CHECK("addEvent");
    if (!event) {
        DLOG_WARNING(kLog, "addEvent: null event ignored");
        return;
    }
    auto added = std::make_shared<EventList>();
    auto removed = std::make_shared<EventList>();
    insertEvent(event);
    added->push_back(event);
    // The withheld event is already in the list and is counted like any other; a flag takes the
    // place of its change notification. Several withheld sign-out events set the same flag and so
    // lead to one replay.
    if (event->getEventAction() == ActionTypeEnum::SignOut && signOutSuppressed_) {
        DLOG_INFO(kLog, "Signout event added, but do not fire it.");
        signOutPending_ = true;
    } else if (multicastObserver_) {
        multicastObserver_->fireOnServiceEventsChanged(added, removed);
    }
    updateUnreadErrorsCount();
    CalculateCurrentEvent();
    // Lower numbers are more severe: 4 logs a warning, 3 or less an error, 5 or more nothing.
    const auto severity = static_cast<std::int32_t>(event->getSeverity());
    if (severity == 4) {
        DLOG_WARNING(kLog, "*** Warning:" << event->getCode() << "; severity:" << severity << " ***");
    } else if (severity <= 3) {
        DLOG_ERROR(kLog, "*** ERROR:" << event->getCode() << "; severity:" << severity << " ***");
    }
}

// Recounts and sends the change notification once for the whole batch. Suppression is not
// consulted, so a sign-out event taken in here leaves no replay pending. A null vector acts like
// an empty one.
void ServiceEventManager::addEvents(EventListPtr events) {
    SEM_CHECK("addEvents");
    auto added = std::make_shared<EventList>();
    if (events) {
        for (const auto& event : *events) {
            if (!event) {
                DLOG_WARNING(kLog, "addEvents: null event ignored");
                continue;
            }
            insertEvent(event);
            added->push_back(event);
        }
    }
    if (multicastObserver_) {
        multicastObserver_->fireOnServiceEventsChanged(added, std::make_shared<EventList>());
    }
    updateUnreadErrorsCount();
    CalculateCurrentEvent();
}

void ServiceEventManager::removeEvent(const std::shared_ptr<ServiceEvent>& event) {
    SEM_CHECK("removeEvent");
    // Compares pointers; if the same event was added twice, the first entry goes and the other
    // stays.
    const auto found = std::find(events_->begin(), events_->end(), event);
    if (event && found != events_->end()) {
        events_->erase(found);
        // Erasing shifts the later events to other positions, and the cache would also keep the
        // removed event alive.
        implCache_.clear();
        auto removed = std::make_shared<EventList>(1, event);
        if (multicastObserver_) {
            multicastObserver_->fireOnServiceEventsChanged(std::make_shared<EventList>(), removed);
        }
        updateUnreadErrorsCount();
    }
    // Runs even when nothing was removed, so an event marked read since the last calculation stops
    // being current.
    CalculateCurrentEvent();
}

void ServiceEventManager::clearEvents() {
    SEM_CHECK("clearEvents");
    // Copied first because clear empties the shared list in place, and observers still need the
    // removed events.
    auto removed = std::make_shared<EventList>(*events_);
    events_->clear();
    implCache_.clear();
    if (multicastObserver_) {
        multicastObserver_->fireOnServiceEventsChanged(std::make_shared<EventList>(), removed);
    }
    updateUnreadErrorsCount();
    currentEvent_.reset();
}

ServiceEventManager::EventListPtr ServiceEventManager::getEvents() const {
    SEM_CHECK("getEvents");
    return events_;
}

std::uint32_t ServiceEventManager::getUnreadErrorsCount() const {
    SEM_CHECK("getUnreadErrorsCount");
    return unreadErrorsCount_;
}

// Goes by read state alone: an unread event counts whatever its severity.
void ServiceEventManager::updateUnreadErrorsCount() {
    SEM_CHECK("updateUnreadErrorsCount");
    std::uint32_t unread = 0;
    for (std::size_t i = 0; i < events_->size(); ++i) {
        if (!isReadAt(i)) {
            ++unread;
        }
    }
    unreadErrorsCount_ = unread;
    if (multicastObserver_) {
        multicastObserver_->fireOnUnreadErrorsCountChanged();
    }
    CalculateCurrentEvent();
}

// The index must be below the list size. Resizing adds entries with a null event, which differs
// from the listed one, so the first visit to a position does the cast and later recounts reuse its
// result.
const ServiceEventImpl* ServiceEventManager::implAt(std::size_t i) {
    const auto& event = (*events_)[i];
    if (implCache_.size() != events_->size()) {
        implCache_.resize(events_->size());
    }
    auto& entry = implCache_[i];
    if (entry.first != event) {
        entry = {event, dynamic_cast<const ServiceEventImpl*>(event.get())};
    }
    return entry.second;
}

bool ServiceEventManager::isReadAt(std::size_t i) {
    const ServiceEventImpl* impl = implAt(i);
    return impl ? impl->readUnchecked() : (*events_)[i]->getRead();
}

std::uint32_t ServiceEventManager::priorityAt(std::size_t i) {
    const ServiceEventImpl* impl = implAt(i);
    return impl ? impl->priorityUnchecked() : (*events_)[i]->getPriority();
}

// A list without unread events leaves the current event null. The strict comparison keeps the
// earlier event on a tie: unread priorities 5, 2, 2 select the second event.
void ServiceEventManager::CalculateCurrentEvent() {
    currentEvent_.reset();
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < events_->size(); ++i) {
        if (isReadAt(i)) {
            continue;
        }
        const std::uint32_t priority = priorityAt(i);
        if (priority < best) {
            currentEvent_ = (*events_)[i];
            best = priority;
        }
    }
}

#undef SEM_CHECK

// Suppression is already on after construction. Calling this again while it is on forgets a
// sign-out event noted so far, so nothing is replayed for it.
void ServiceEventManager::suppressSignOutEvent() {
    DLOG_INFO(kLog, "Suppress signout event");
    signOutSuppressed_ = true;
    signOutPending_ = false;
}

void ServiceEventManager::unsuppressSignOutEvent() {
    DLOG_INFO(kLog, "Unsuppress signout event");
    // Both flags change before addEvent runs; with suppression still on, addEvent would withhold
    // the new event and mark it pending again.
    signOutSuppressed_ = false;
    if (signOutPending_) {
        DLOG_INFO(kLog, "There is a suppressed Signout event, fire it now");
        signOutPending_ = false;
        // This is an additional event; the withheld one is not taken out of the list.
        addEvent(std::make_shared<ServiceEventImpl>(getFactory(), kSignOutCode, kSystemServiceId,
                                                    static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(4),
                                                    ActionTypeEnum::SignOut, true, true));
    }
}

std::string ServiceEventManager::getLocale() const {
    draxel::ScopedLock lock(descriptionsMutex_);
    return locale_;
}

// The old locale's texts go, including those from setEventDescription, and a later lookup with
// load reads the new locale's files. Clearing and switching under one lock keeps readers from
// mixing the two.
void ServiceEventManager::setLocale(const std::string& locale) {
    draxel::ScopedLock lock(descriptionsMutex_);
    if (locale == locale_) {
        return;
    }
    descriptions_.clear();
    locale_ = locale;
}

void ServiceEventManager::setEventDescription(std::uint32_t serviceId, std::uint32_t code, const std::wstring& text) {
    draxel::ScopedLock lock(descriptionsMutex_);
    descriptions_[serviceId][code] = text;
}

// The lock stays held through the file reading and the second lookup, and the functions called
// take it again, so the mutex must allow repeated locking by one thread. A miss is not remembered:
// the next call with load reads the files again.
std::wstring ServiceEventManager::getEventDescription(std::uint32_t serviceId, std::uint32_t code, bool load) {
    draxel::ScopedLock lock(descriptionsMutex_);
    const auto service = descriptions_.find(serviceId);
    if (service != descriptions_.end()) {
        const auto found = service->second.find(code);
        if (found != service->second.end()) {
            return found->second;
        }
    }
    if (!load) {
        return std::wstring();
    }
    const auto& factory = getFactory();
    const auto record = factory ? factory->getLibraryRecord(serviceId) : nullptr;
    if (!record) {
        return std::wstring();
    }
    // For a record named Mail and the locale de-DE, services/Mail under the resources directory is
    // searched for MailEventDescriptions_en-US.xml, then MailEventDescriptions_de-DE.xml.
    const std::string directory = ZarvikCoreUtils::FileUtils::getResourcesDirectory() +
                                  ZarvikCoreUtils::FileUtils::FileSeparator() + "services" +
                                  ZarvikCoreUtils::FileUtils::FileSeparator() + record->name;
    loadEventDescriptions(record->name + "EventDescriptions_", directory, record->handle);
    // Passing false ends the recursion: a pair that is still missing gives an empty text.
    return getEventDescription(serviceId, code, false);
}

void ServiceEventManager::loadEventDescriptions(const std::string& prefix, const std::string& directory, void* handle) {
    draxel::ScopedLock lock(descriptionsMutex_);
    DLOG_INFO(kLog, "Loading Event Descriptions XML with prefix " << prefix);
    // The en-US file goes first so that the locale's entries overwrite it; codes the locale's file
    // lacks keep their en-US text. When the locale is en-US, both names match and the file is read
    // once.
    const std::string first = prefix + kDefaultLocale + ".xml";
    const std::string second = prefix + locale_ + ".xml";
    loadEventDescriptionsResource(first, directory, handle);
    if (second != first) {
        loadEventDescriptionsResource(second, directory, handle);
    }
}

void ServiceEventManager::loadEventDescriptionsResource(const std::string& fileName, const std::string& directory,
                                                        void*) {
    DLOG_INFO(kLog, "Loading event descriptions XML " << fileName);
    const std::string path = directory + ZarvikCoreUtils::FileUtils::FileSeparator() + fileName;
    // A missing file is logged and skipped, which leaves the other file of the pair free to load.
    if (!ZarvikCoreUtils::FileUtils::fileExists(path)) {
        DLOG_ERROR(kLog, "Could not load event description file: " << path);
        return;
    }
    const auto parsed = ZarvikCoreUtils::parseXmlFile(path);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "Failed to read xml from file: " << path);
        return;
    }
    loadEventDescriptionsXml(parsed.doc.get());
}

void ServiceEventManager::loadEventDescriptionsXml(xmlDoc* document) {
    xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    if (root == nullptr) {
        DLOG_ERROR(kLog, "Error reading event descriptions XML");
        return;
    }
    draxel::ScopedLock lock(descriptionsMutex_);
    ProcessServiceNodes(root);
}

// Children that are not Service elements are passed over, such as the white space that libxml2 can
// keep as text nodes. A Service without an id is skipped with its events.
void ServiceEventManager::ProcessServiceNodes(xmlNode* root) {
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
        if (!localisedxml::isElement(node, "Service")) {
            continue;
        }
        std::uint32_t serviceId = 0;
        if (ProcessServiceAttributes(node, serviceId)) {
            ProcessEventNode(node, serviceId);
        }
    }
}

// The id is written only when the answer is true. atoi stops at the first character that is not a
// digit, and text without leading digits gives 0.
bool ServiceEventManager::ProcessServiceAttributes(xmlNode* service, std::uint32_t& serviceId) {
    std::string id;
    if (!localisedxml::firstAttribute(service, "id", id)) {
        return false;
    }
    serviceId = static_cast<std::uint32_t>(std::atoi(id.c_str()));
    return true;
}

void ServiceEventManager::ProcessEventNode(xmlNode* service, std::uint32_t serviceId) {
    for (xmlNode* node = service->children; node != nullptr; node = node->next) {
        if (localisedxml::isElement(node, "Event")) {
            ProcessEventAttributes(node, serviceId);
        }
    }
}

// An Event without a code is skipped. A pair already in the table is overwritten, whether it came
// from an earlier file or from setEventDescription.
void ServiceEventManager::ProcessEventAttributes(xmlNode* event, std::uint32_t serviceId) {
    std::string code;
    if (!localisedxml::firstAttribute(event, "code", code)) {
        return;
    }
    descriptions_[serviceId][static_cast<std::uint32_t>(std::atoi(code.c_str()))] =
        ZarvikCoreUtils::toWideString(localisedxml::firstChildText(event));
}

}  // namespace DraxelUnified
