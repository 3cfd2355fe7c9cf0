// The generated families: VersionNumber from the framework's descriptions and
// the sample families of this directory (list, enum, guarded, service,
// property-less and hand-written variants).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SampleFamilies.h"
#include "sampleobjects/SampleEmptyBaseImpl.h"
#include "sampleobjects/SampleGuardedBaseImpl.h"
#include "sampleobjects/SampleRosterBaseImpl.h"
#include "sampleobjects/SampleServiceBaseImpl.h"
#include "sampleobjects/SampleStateEnum.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/VersionNumberBaseImpl.h"

using namespace DraxelUnified;

namespace {

// Exercises generated object families: the tests build an implementation object on the fixture's
// factory, mostly take its notifiers object, connect lambdas to single properties, and then
// compare counters or event logs after setters and fire calls. In the generated families tested
// here for it, storing and announcing are separate steps, so a setter alone leaves the counters
// untouched until the matching fire call. A notifiers object is also an observer, which lets the
// tests cast it and call its change methods directly. Thread rules are checked by running
// accessors on a second thread and catching the dispatcher exception.
class CountingVersionObserver : public VersionNumberObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnMajorChanged() override { ++major; }
    void OnMiddleChanged() override {}
    void OnMinorChanged() override {}
    void OnBuildChanged() override {}
    int major = 0;
};

class Fixture : public ::testing::Test {
protected:
    // googletest constructs a new fixture for each test, so no test sees objects another one left
    // in a factory.
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
};

// A service implementation over the generated base.
class SampleServiceImpl : public SampleServiceBaseImpl {
public:
    explicit SampleServiceImpl(std::shared_ptr<UnifiedFactory> f) : SampleServiceBaseImpl(std::move(f)) {}
    // Reads the status through the generated getter, so a stored "up" and a detail of 2 give
    // "up/2".
    std::string Describe(int detail) const override { return getStatus() + "/" + std::to_string(detail); }
};

// Runs f on a new thread and reports whether it threw the dispatcher access exception. False means
// f returned normally; an exception of another type would escape the thread function and terminate
// the test program.
template <typename F>
bool throwsOffDispatcher(F&& f) {
    bool threw = false;
    std::thread t([&] {
        try {
            f();
        } catch (const DispatcherAccessExceptionImpl&) {
            threw = true;
        }
    });
    // Joining before the read makes the thread's write to threw visible here, so a plain bool is
    // enough, and it keeps the captured references valid for the thread's whole life.
    t.join();
    return threw;
}

}  // namespace

using GeneratedFamily = Fixture;

TEST_F(GeneratedFamily, NotifiersGetterCreatesOneObjectRegisteredOnce) {
    auto version = std::make_shared<VersionNumberBaseImpl>(factory);
    auto first = version->getVersionNumberNotifiers();
    auto second = version->getVersionNumberNotifiers();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // The getter typed for the base interface must hand out the same object, not a second one; the
    // cast only makes the two pointer types comparable.
    EXPECT_EQ(version->getUnifiedBusinessObjectNotifiers(),
              std::dynamic_pointer_cast<UnifiedBusinessObjectNotifiers>(first));
    // Three getter calls have run by now, yet one entry is registered. A second entry for the same
    // object would deliver each change to it twice.
    EXPECT_EQ(version->observerEntryCount(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<VersionNumberObserver>(first)->getInterfaceName(), "VersionNumberObserver");
}

TEST_F(GeneratedFamily, SetterOnlyStoresAndFireReachesObserversAndNotifier) {
    auto version = std::make_shared<VersionNumberBaseImpl>(factory);
    EXPECT_EQ(version->getMajor(), 0u);
    auto observer = std::make_shared<CountingVersionObserver>();
    // The observer is handed over as a weak_ptr, so the local shared_ptr is what keeps it alive
    // for the fires below.
    version->addObserver(std::weak_ptr<VersionNumberObserver>(observer));
    int notified = 0;
    int otherNotified = 0;
    // Two functions go to the Major notifier through separate getter calls, so both calls must
    // return the same notifier for one fire to add 2. The Minor connection is the control that has
    // to stay at 0.
    version->getVersionNumberNotifiers()->getMajorNotifier()->connect([&] { ++notified; });
    version->getVersionNumberNotifiers()->getMajorNotifier()->connect([&] { ++notified; });
    version->getVersionNumberNotifiers()->getMinorNotifier()->connect([&] { ++otherNotified; });

    version->setMajor(5);
    EXPECT_EQ(version->getMajor(), 5u);
    EXPECT_EQ(observer->major, 0);
    EXPECT_EQ(notified, 0);

    version->fireMajor();
    EXPECT_EQ(observer->major, 1);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(otherNotified, 0);

    // OnInfoChanged of the notifiers object fires every created notifier of
    // the family's own properties, but not the GUID notifier.
    int guid = 0;
    version->getVersionNumberNotifiers()->getGuidNotifier()->connect([&] { ++guid; });
    // Each Major function runs once more, taking notified from 2 to 4, and the Minor one runs for
    // the first time. The cast is needed because the getter returns the notifiers interface, while
    // OnInfoChanged is called through the observer interface.
    std::dynamic_pointer_cast<VersionNumberObserver>(version->getVersionNumberNotifiers())->OnInfoChanged();
    EXPECT_EQ(notified, 4);
    EXPECT_EQ(otherNotified, 1);
    EXPECT_EQ(guid, 0);
    std::dynamic_pointer_cast<VersionNumberObserver>(version->getVersionNumberNotifiers())->OnGuidChanged();
    EXPECT_EQ(guid, 1);
}

TEST_F(GeneratedFamily, DefaultsLowercaseNamesEnumsAndListsFromTheDescription) {
    auto roster = std::make_shared<SampleRosterBaseImpl>(factory);
    EXPECT_EQ(roster->getTitle(), "untitled");
    EXPECT_EQ(roster->getminimumAlpha(), 3u);
    EXPECT_EQ(roster->getState(), SampleStateEnum::Idle);
    EXPECT_FALSE(roster->getVersion());
    // The two list defaults differ: Members starts as an empty list, Codes as a null pointer, so a
    // caller has to test Codes before using it. ASSERT_TRUE ends the test before the next line
    // could dereference a null list.
    ASSERT_TRUE(roster->getMembers());
    EXPECT_TRUE(roster->getMembers()->empty());
    EXPECT_FALSE(roster->getCodes());  // described with a null default
    EXPECT_EQ(roster->getInterfaceName(), "SampleRoster");

    // Getters hand out copies of the text and of the list pointer.
    auto list = roster->getnotAcceptableStrings();
    // Only the pointer was copied, so the push goes into the vector the roster itself holds and
    // its size reads 1.
    list->push_back("x");
    EXPECT_EQ(roster->getnotAcceptableStrings()->size(), 1u);
    // The setter swaps the pointer and leaves the old vector alone: the earlier copy still holds
    // "x" while the roster now reads empty.
    roster->setnotAcceptableStrings(std::make_shared<std::vector<std::string>>());
    EXPECT_EQ(list->size(), 1u);
    EXPECT_TRUE(roster->getnotAcceptableStrings()->empty());

    EXPECT_EQ(SampleStateEnum::toString(SampleStateEnum::Running), "Running");
    EXPECT_EQ(SampleStateEnum::toString(SampleStateEnum::Done), "Done");
    // A value without a name gives an empty string instead of an exception, both for 2 and for 99.
    EXPECT_EQ(SampleStateEnum::toString(static_cast<SampleStateEnum::SampleState>(2)), "");
    EXPECT_EQ(SampleStateEnum::toString(static_cast<SampleStateEnum::SampleState>(99)), "");
}

TEST_F(GeneratedFamily, ListPropertyFiresWithListsAndInfoChangeResetsEveryCreatedNotifier) {
    auto roster = std::make_shared<SampleRosterBaseImpl>(factory);
    auto notifiers = roster->getSampleRosterNotifiers();
    std::vector<std::string> events;
    // Logs kind, added count and removed count, writing "null" for an absent list so that it
    // differs from an empty one: two added and an empty removed list give "change:2:0".
    notifiers->getnotAcceptableStringsNotifier()->connect([&](bool reset,
                                                              std::shared_ptr<std::vector<std::string>> added,
                                                              std::shared_ptr<std::vector<std::string>> removed) {
        events.push_back(std::string(reset ? "reset" : "change") + ":" +
                         (added ? std::to_string(added->size()) : "null") + ":" +
                         (removed ? std::to_string(removed->size()) : "null"));
    });
    notifiers->getMembersNotifier()->connect(
        [&](bool reset, PropertyListNotifier<VersionNumber>::List added, PropertyListNotifier<VersionNumber>::List) {
            // Reads the first element, so a non-null added list must hold at least one object.
            events.push_back(std::string("members:") + (reset ? "reset" : "change") + ":" +
                             (added ? (*added)[0]->getInterfaceName() : "null"));
        });
    // Connected last but expected first after the info change, which shows that the order comes
    // from the family and not from the order of connecting.
    notifiers->getTitleNotifier()->connect([&] { events.push_back("title"); });

    auto added = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    roster->firenotAcceptableStrings(added, std::make_shared<std::vector<std::string>>());
    auto member = std::make_shared<VersionNumberBaseImpl>(factory);
    roster->fireMembers(std::make_shared<std::vector<std::shared_ptr<VersionNumber>>>(1, member), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"change:2:0", "members:change:VersionNumber"}));

    events.clear();
    // List notifiers can't tell what changed here, so they report a reset with both lists null.
    std::dynamic_pointer_cast<SampleRosterObserver>(notifiers)->OnInfoChanged();
    // Declaration order: Title, ..., Members, notAcceptableStrings.
    EXPECT_EQ(events, (std::vector<std::string>{"title", "members:reset:null", "reset:null:null"}));
}

TEST_F(GeneratedFamily, GuardedFamilyChecksEveryAccessorButNotGuidOrNotifiers) {
    auto guarded = std::make_shared<SampleGuardedBaseImpl>(factory);
    EXPECT_EQ(guarded->getValue(), -1);
    EXPECT_TRUE(guarded->getEnabled());
    guarded->setValue(4);
    // A getter, a setter and a fire call are each tried off the dispatcher, since each carries its
    // own check.
    EXPECT_TRUE(throwsOffDispatcher([&] { guarded->getValue(); }));
    EXPECT_TRUE(throwsOffDispatcher([&] { guarded->setEnabled(false); }));
    EXPECT_TRUE(throwsOffDispatcher([&] { guarded->fireOnValueChanged(); }));
    EXPECT_FALSE(throwsOffDispatcher([&] {
        guarded->getGuid();
        guarded->getSampleGuardedNotifiers();
    }));
    EXPECT_EQ(guarded->getValue(), 4);

    // Detached, the same accessors work anywhere until committed.
    std::shared_ptr<SampleGuardedBaseImpl> detached;
    // The object is built and written entirely on another thread; the join comes first so that the
    // pointer and the value 9 can be read here.
    std::thread([&] {
        detached = std::make_shared<SampleGuardedBaseImpl>(factory, true);
        detached->setValue(9);
    }).join();
    EXPECT_EQ(detached->getValue(), 9);
    // Committing turns the thread check on: setValue worked on a foreign thread before, and
    // getValue throws on one afterwards.
    detached->commitToServicesDispatcher();
    EXPECT_TRUE(throwsOffDispatcher([&] { detached->getValue(); }));
}

TEST_F(GeneratedFamily, ServiceFamilyHasBulkUpdateFlagNotifierAndCommands) {
    auto service = std::make_shared<SampleServiceImpl>(factory);
    EXPECT_FALSE(service->getBulkUpdateInProgress());
    EXPECT_EQ(service->getInterfaceName(), "SampleService");
    // The class name is that of the service base, while the interface name above is the family's
    // own.
    EXPECT_EQ(service->getClassName(), "UnifiedServiceImpl");
    service->setStatus("up");
    EXPECT_EQ(service->Describe(2), "up/2");

    int bulk = 0;
    int status = 0;
    auto notifiers = service->getSampleServiceNotifiers();
    ASSERT_TRUE(notifiers);
    EXPECT_EQ(service->getUnifiedServiceNotifiers(), std::dynamic_pointer_cast<UnifiedServiceNotifiers>(notifiers));
    notifiers->getBulkUpdateInProgressNotifier()->connect([&] { ++bulk; });
    notifiers->getStatusNotifier()->connect([&] { ++status; });
    service->fireStatus();
    EXPECT_EQ(status, 1);
    auto asObserver = std::dynamic_pointer_cast<SampleServiceObserver>(notifiers);
    // Calling the observer method directly drives the bulk update notifier alone, without a flag
    // change in this test.
    asObserver->OnBulkUpdateInProgressChanged();
    EXPECT_EQ(bulk, 1);
    asObserver->OnInfoChanged();  // the family's own properties only
    EXPECT_EQ(status, 2);
    EXPECT_EQ(bulk, 1);
    EXPECT_EQ(asObserver->getInterfaceName(), "SampleServiceObserver");

    // A UnifiedServiceObserver registered through the service overload shares the list.
    struct ServiceWatcher : UnifiedServiceObserver {
        void OnInfoChanged() override { ++info; }
        void OnGuidChanged() override {}
        void OnBulkUpdateInProgressChanged() override {}
        int info = 0;
    };
    auto watcher = std::make_shared<ServiceWatcher>();
    service->addObserver(std::weak_ptr<UnifiedServiceObserver>(watcher));
    service->fireOnInfoChanged();
    EXPECT_EQ(watcher->info, 1);
    // The weak_ptr is a new one made from the same shared_ptr, so removal has to match the
    // observed object, not the handle used to register. The count staying at 1 after the next fire
    // confirms it.
    service->removeObserver(std::weak_ptr<UnifiedServiceObserver>(watcher));
    service->fireOnInfoChanged();
    EXPECT_EQ(watcher->info, 1);
}

TEST_F(GeneratedFamily, PropertylessFamilyAndHandWrittenImplementation) {
    auto empty = std::make_shared<SampleEmptyBaseImpl>(factory);
    // A family without properties still supplies a notifiers object, so callers need no special
    // case for it.
    auto notifiers = empty->getSampleEmptyNotifiers();
    ASSERT_TRUE(notifiers);
    std::dynamic_pointer_cast<SampleEmptyObserver>(notifiers)->OnInfoChanged();  // does nothing
    EXPECT_EQ(empty->toString(), "SampleEmpty");

    auto address = std::make_shared<SampleAddressImpl>(factory);
    int changes = 0;
    address->getSampleAddressNotifiers()->getAddressNotifier()->connect([&] { ++changes; });
    // This hand-written setter announces the change itself: one call gives one notification with
    // no separate fire, unlike the generated setters above.
    address->setAddress("10.0.0.1");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(address->getAddress(), "10.0.0.1");
    // The setter also checks its thread, so it throws when called off the dispatcher.
    EXPECT_TRUE(throwsOffDispatcher([&] { address->setAddress("x"); }));
}
