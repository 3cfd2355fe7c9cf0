// The service event manager: the list, the unread count, the current event,
// sign-out suppression, the posting front, and who keeps whom alive.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServiceEventImpl.h"
#include "SystemServiceObserverSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "system/SystemServiceMulticastObserver.h"
#include "systemservice/records/ServiceEvents.h"

using namespace DraxelUnified;
using coretest::RecordingSystemObserver;

namespace {

using Severity = ServiceEventSeverityEnum::ServiceEventSeverity;

// The manager under test talks to a real multicast observer whose target list holds one recording
// observer. Tests drive the manager directly and read the outcome in two ways: from the manager's
// list and counts, and from the callbacks the recorder heard.
class ServiceEventManagerTest : public ::testing::Test {
protected:
    // The guard is tied to the factory's dispatcher and shared by the multicast and the manager,
    // so both apply the same thread rule. The recorder joins the list last; the multicast was
    // given the list's address, so it still reaches an observer added after it was built.
    void SetUp() override {
        auto guard = std::make_shared<AccessGuard>(factory->getServicesDispatcher());
        multicast = std::make_shared<SystemServiceMulticastObserver>(&list, guard);
        manager = std::make_shared<ServiceEventManager>(factory, multicast, guard);
        list.push_back(observer);
    }

    // Severity is a plain number here so that a test can name a value directly. A smaller priority
    // is more urgent: 1 goes before the default 1000, and 4294967295 keeps an event from becoming
    // current.
    std::shared_ptr<ServiceEventImpl> event(std::uint32_t code, int severity, std::uint32_t priority = 1000) {
        return std::make_shared<ServiceEventImpl>(factory, code, 1000, static_cast<Severity>(severity), priority, true,
                                                  true);
    }
    // Where event() passes a priority, this passes the SignOut action, which makes the manager
    // hold back the list notification during suppression. Severity 4 still counts as unread.
    std::shared_ptr<ServiceEventImpl> signOut(std::uint32_t code = 99) {
        return std::make_shared<ServiceEventImpl>(factory, code, 1000, static_cast<Severity>(4),
                                                  ActionTypeEnum::SignOut, true, true);
    }
    // The name must match the text the recorder passes to hear(); a misspelt one yields 0 rather
    // than an error, which would let an expectation of 0 pass for the wrong reason.
    int listChanges() const { return observer->count("OnServiceEventsChanged"); }
    int countChanges() const { return observer->count("OnUnreadErrorsCountChanged"); }

    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    // The multicast keeps a pointer to this list, so the list is declared before it: members are
    // destroyed in reverse order, and the list outlives both the multicast and the manager.
    ObserverWeakVector list;
    std::shared_ptr<RecordingSystemObserver> observer = std::make_shared<RecordingSystemObserver>();
    std::shared_ptr<SystemServiceMulticastObserver> multicast;
    std::shared_ptr<ServiceEventManager> manager;
};

}  // namespace

TEST_F(ServiceEventManagerTest, SignOutEventsWaitForTheEndOfTheSuppression) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    ASSERT_TRUE(manager->isSignOutSuppressed());  // from construction
    const auto first = signOut();
    manager->addEvent(first);
    EXPECT_EQ(manager->getEvents()->size(), 1u);
    EXPECT_EQ(manager->getUnreadErrorsCount(), 1u);
    EXPECT_EQ(listChanges(), 0);
    EXPECT_EQ(countChanges(), 1);
    EXPECT_TRUE(capture.contains("Signout event added, but do not fire it."));
    manager->addEvent(signOut(100));  // a second one during the same suppression

    // Two sign-outs are listed by now, 99 and 100, neither reported as a list change. Ending the
    // suppression appends one more entry with the values of the first, so the size is 3 and not 4,
    // and the last code is 99 and not 100.
    manager->unsuppressSignOutEvent();
    ASSERT_EQ(manager->getEvents()->size(), 3u);
    const auto raised = std::dynamic_pointer_cast<ServiceEventImpl>(manager->getEvents()->back());
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->getCode(), 99u);
    EXPECT_EQ(raised->getServiceId(), 1000u);
    EXPECT_EQ(static_cast<int>(raised->getSeverity()), 4);
    EXPECT_EQ(raised->getEventAction(), ActionTypeEnum::SignOut);
    EXPECT_TRUE(raised->getConnectionFailure());
    EXPECT_EQ(listChanges(), 1);
    ASSERT_EQ(observer->lastEventsAdded->size(), 1u);
    EXPECT_EQ(observer->lastEventsAdded->front(), raised);
    EXPECT_TRUE(capture.contains("There is a suppressed Signout event, fire it now"));

    // Not suppressed: notified like any event; unsuppressing again adds nothing.
    manager->addEvent(signOut());
    // One notification came from the raised event and one from this direct addition. The second
    // unsuppress finds nothing pending, so the list stays at the 4 entries it has.
    EXPECT_EQ(listChanges(), 2);
    manager->unsuppressSignOutEvent();
    EXPECT_EQ(manager->getEvents()->size(), 4u);

    // Suppressing again forgets a pending sign-out; the listed event stays.
    manager->suppressSignOutEvent();
    manager->addEvent(signOut());
    // The sign-out just added is the fifth entry, listed without a notification. Suppressing a
    // second time drops the pending mark; if it survived, the next unsuppress would raise a sixth
    // entry and a third list change.
    manager->suppressSignOutEvent();
    manager->unsuppressSignOutEvent();
    EXPECT_EQ(manager->getEvents()->size(), 5u);
    EXPECT_EQ(listChanges(), 2);
}

TEST_F(ServiceEventManagerTest, BatchesAreAlwaysNotifiedAndThePostingFrontRunsOnTheDispatcher) {
    // An empty batch still notifies, with two empty lists rather than null ones, so a listener can
    // look into both without a check.
    manager->addEvents(std::make_shared<ServiceEventVector>());
    EXPECT_EQ(listChanges(), 1);
    EXPECT_TRUE(observer->lastEventsAdded->empty());
    EXPECT_TRUE(observer->lastEventsRemoved->empty());

    ServiceEvents front(manager, factory->getServicesDispatcher());
    const auto suppressed = signOut();
    // Both posts come from a thread that is not the dispatcher's. Joining it first means that the
    // two are queued, in this order, before the list is looked at, and that the captured locals
    // are still alive while the thread uses them.
    std::thread([&] {
        front.add(std::shared_ptr<ServiceEvent>(suppressed));
        front.add(std::make_shared<ServiceEventVector>(ServiceEventVector{event(6, 3), event(7, 5)}));
    }).join();
    EXPECT_EQ(manager->getEvents()->size(), 0u);  // nothing happens before the dispatcher runs
    factory->getServicesDispatcher()->pumpAll();
    ASSERT_EQ(manager->getEvents()->size(), 3u);
    EXPECT_EQ(manager->getEvents()->front(), suppressed);
    // One change came from the empty batch, one from the sign-out and one from the pair. A direct
    // addEvent would have kept the sign-out silent during suppression, so the front's single add
    // behaves like a batch.
    EXPECT_EQ(listChanges(), 3);  // the sign-out event too, although suppressed
    // Severities 4 (the sign-out) and 3 count as unread, severity 5 does not: three events, two
    // unread.
    EXPECT_EQ(manager->getUnreadErrorsCount(), 2u);

    // After a reset the front posts to the new manager.
    auto other = std::make_shared<ServiceEventManager>(factory, nullptr,
                                                       std::make_shared<AccessGuard>(factory->getServicesDispatcher()));
    // The new manager has no multicast observer at all, so this also shows that an event can be
    // added with nobody to notify.
    front.reset(other);
    front.add(std::shared_ptr<ServiceEvent>(event(1, 3)));
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(other->getEvents()->size(), 1u);
    EXPECT_EQ(manager->getEvents()->size(), 3u);
}

TEST_F(ServiceEventManagerTest, CurrentEventIsTheFirstUnreadOfTheSmallestPriority) {
    const auto first = event(6, 3);
    const auto second = event(7, 3);
    manager->addEvent(first);
    manager->addEvent(second);
    EXPECT_EQ(manager->getCurrentServiceEvent(), first);
    const int counts = countChanges();
    // The change is made on the event, not on the manager. It must reach the manager through the
    // event's link to it, or the count notification and the move to the second event would not
    // happen.
    first->setRead(true);
    EXPECT_EQ(countChanges(), counts + 1);
    EXPECT_EQ(manager->getUnreadErrorsCount(), 1u);
    EXPECT_EQ(manager->getCurrentServiceEvent(), second);

    const auto urgent = event(8, 3, 1);
    manager->addEvent(urgent);
    EXPECT_EQ(manager->getCurrentServiceEvent(), urgent);
    // Deleting through the event takes it out of the manager's list and reports it as removed. The
    // current event then falls back to the second one, since the first has been read.
    urgent->Delete();
    EXPECT_EQ(manager->getEvents()->size(), 2u);
    EXPECT_EQ(manager->getCurrentServiceEvent(), second);
    ASSERT_EQ(observer->lastEventsRemoved->size(), 1u);
    EXPECT_EQ(observer->lastEventsRemoved->front(), urgent);

    // The largest priority value is never current; notices are never unread.
    manager->clearEvents();
    manager->addEvent(event(9, 3, 4294967295u));
    manager->addEvent(event(10, 6, 1));
    // The one unread event is code 9, whose priority bars it from being current. Code 10 has the
    // urgent priority 1, but its severity 6 keeps it out of the choice, so no candidate is left.
    EXPECT_EQ(manager->getUnreadErrorsCount(), 1u);
    EXPECT_FALSE(manager->getCurrentServiceEvent());
}

TEST_F(ServiceEventManagerTest, RemovingAndClearing) {
    // An empty list is cleared with a notification all the same.
    manager->clearEvents();
    EXPECT_EQ(listChanges(), 1);
    // The unread count was 0 before and is 0 after, and its callback is sent nevertheless.
    EXPECT_EQ(countChanges(), 1);
    EXPECT_TRUE(observer->lastEventsRemoved->empty());

    const auto kept = event(6, 3);
    manager->addEvent(kept);
    const int changes = listChanges();
    // Removal compares objects, not codes or severities. A miss leaves the list alone and sends no
    // notification.
    manager->removeEvent(event(6, 3));  // equal content, another object
    EXPECT_EQ(listChanges(), changes);
    EXPECT_EQ(manager->getEvents()->size(), 1u);

    manager->addEvent(event(7, 4));
    manager->clearEvents();
    EXPECT_EQ(observer->lastEventsRemoved->size(), 2u);
    // The removed events are reported in the order in which they were listed.
    EXPECT_EQ(observer->lastEventsRemoved->front(), kept);
    EXPECT_TRUE(manager->getEvents()->empty());
    EXPECT_EQ(manager->getUnreadErrorsCount(), 0u);
    EXPECT_FALSE(manager->getCurrentServiceEvent());
}

TEST_F(ServiceEventManagerTest, CommittedEventsAndListOperationsBelongToTheDispatcher) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    const auto taken = event(6, 3);
    manager->addEvent(taken);
    manager->addEvent(event(101, 4));
    manager->addEvent(event(102, 7));
    EXPECT_TRUE(capture.contains("*** ERROR:6; severity:3 ***"));
    EXPECT_TRUE(capture.contains("*** Warning:101; severity:4 ***"));
    // Severity 7 leaves no trace at the Warning level, while 3 is logged as an error and 4 as a
    // warning.
    EXPECT_EQ(capture.count("102"), 0u);

    // The other thread fills this and the test reads it after the join, so it needs no lock. The
    // order of the attempts matters, because the names are compared as a sequence.
    std::vector<std::string> refused;
    std::thread([&] {
        const auto attempt = [&](const char* name, const std::function<void()>& f) {
            try {
                f();
            } catch (const DispatcherAccessExceptionImpl&) {
                refused.push_back(name);
            }
        };
        attempt("addEvent", [&] { manager->addEvent(event(1, 3)); });
        attempt("clearEvents", [&] { manager->clearEvents(); });
        attempt("getUnreadErrorsCount", [&] { manager->getUnreadErrorsCount(); });
        // Once an event has been added to a manager, even reading its code is bound to the
        // dispatcher thread.
        attempt("getCode", [&] { taken->getCode(); });
    }).join();
    EXPECT_EQ(refused, (std::vector<std::string>{"addEvent", "clearEvents", "getUnreadErrorsCount", "getCode"}));
    EXPECT_EQ(manager->getEvents()->size(), 3u);
}

TEST_F(ServiceEventManagerTest, EventAndManagerDoNotKeepEachOtherAlive) {
    const auto kept = event(6, 3);
    manager->addEvent(kept);
    ASSERT_EQ(kept->getManager(), manager);

    std::weak_ptr<ServiceEventManager> watch = manager;
    std::weak_ptr<ServiceEvent> listedOnly;
    {
        auto transient = event(7, 3);
        manager->addEvent(transient);
        listedOnly = transient;
    }
    EXPECT_FALSE(listedOnly.expired());  // the list owns its events
    // The recorder's last lists share ownership of the events it was told about. Unless they are
    // dropped here, the transient event would outlive the manager and the expiry check below would
    // fail.
    observer->lastEventsAdded.reset();
    observer->lastEventsRemoved.reset();
    manager.reset();
    EXPECT_TRUE(watch.expired());  // the events do not own their manager
    EXPECT_TRUE(listedOnly.expired());

    // An event that outlives its manager still answers.
    EXPECT_EQ(kept->getEventDescription(), L"");
    kept->setRead(true);
    kept->Delete();
    EXPECT_TRUE(kept->getRead());
}

TEST_F(ServiceEventManagerTest, LocaleChangeEmptiesTheTablesOnlyWhenItDiffers) {
    manager->setEventDescription(1000, 6, L"Configuration unreadable");
    // This names the locale already in force, so the description survives; the switch to "de-DE"
    // below is a real change and drops it.
    manager->setLocale("en-US");
    EXPECT_EQ(manager->getEventDescription(1000, 6, false), L"Configuration unreadable");
    manager->setLocale("de-DE");
    EXPECT_EQ(manager->getLocale(), "de-DE");
    EXPECT_EQ(manager->getEventDescription(1000, 6, false), L"");

    // An explicit description serves every event of that pair, with its arguments.
    manager->setEventDescription(1000, 101, L"Certificate of {$1} rejected");
    auto withArguments = event(101, 4);
    withArguments->setDescriptionArguments({"server.example.test"});
    manager->addEvent(withArguments);
    EXPECT_EQ(withArguments->getEventDescription(), L"Certificate of server.example.test rejected");
    auto tooMany = event(101, 4);
    tooMany->setDescriptionArguments({"a", "b"});
    manager->addEvent(tooMany);
    // Two arguments meet a text with the single placeholder {$1}. On such a mismatch the
    // placeholder becomes XXX instead of taking the first argument "a".
    EXPECT_EQ(tooMany->getEventDescription(), L"Certificate of XXX rejected");
}
