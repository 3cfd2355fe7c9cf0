// The system service's multicast observer and the server-type words of older
// stored credentials.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SystemServiceObserverSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/UnifiedService.h"
#include "system/SystemServiceMulticastObserver.h"
#include "system/SystemServiceUtil.h"

using namespace DraxelUnified;
using coretest::RecordingSystemObserver;

namespace {

// Registered on the service but not a system-service observer.
class PlainServiceObserver : public UnifiedServiceObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnBulkUpdateInProgressChanged() override {}
};

// The multicast works on the address of the fixture's list, so tests register observers by pushing
// into it directly. Members are built in order of declaration: the factory supplies the dispatcher
// for the guard, and the list precedes the object that points to it.
class MulticastObserverTest : public ::testing::Test {
protected:
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    // Holds weak pointers, so a test has to keep its own shared pointer for as long as an observer
    // should hear.
    ObserverWeakVector list;
    SystemServiceMulticastObserver multicast{&list, std::make_shared<AccessGuard>(factory->getServicesDispatcher())};
};

}  // namespace

TEST_F(MulticastObserverTest, ThrowingObserverIsLoggedByIndexAndTheOthersStillHear) {
    auto first = std::make_shared<RecordingSystemObserver>();
    auto thrower = std::make_shared<RecordingSystemObserver>();
    // The recorder throws from the callbacks named here; the strings must match the callback names
    // exactly.
    thrower->throwing = {"OnUnreadErrorsCountChanged", "OnServiceEventsChanged"};
    auto last = std::make_shared<RecordingSystemObserver>();
    // The order fixes the indexes: the thrower is at 1, with one observer before it and one after.
    for (const auto& observer : {first, thrower, last}) {
        list.push_back(observer);
    }

    draxellogger::LogCapture capture(draxellogger::Level::Error);
    multicast.fireOnUnreadErrorsCountChanged();
    EXPECT_EQ(first->count("OnUnreadErrorsCountChanged"), 1);
    // This observer comes after the thrower, so its count shows that the loop went on past the
    // exception.
    EXPECT_EQ(last->count("OnUnreadErrorsCountChanged"), 1);
    EXPECT_TRUE(capture.contains("Call to mObservers->at(1)->OnUnreadErrorsCountChanged() failed"));

    // List callbacks hand every observer the same two vectors.
    auto added = std::make_shared<std::vector<std::shared_ptr<ServiceEvent>>>();
    auto removed = std::make_shared<std::vector<std::shared_ptr<ServiceEvent>>>();
    multicast.fireOnServiceEventsChanged(added, removed);
    // Compares pointers, so a copy with equal content would fail.
    EXPECT_EQ(first->lastEventsAdded, added);
    EXPECT_EQ(last->lastEventsAdded, added);
    EXPECT_EQ(last->lastEventsRemoved, removed);
    EXPECT_TRUE(capture.contains("Call to mObservers->at(1)->OnServiceEventsChanged() failed"));
}

TEST_F(MulticastObserverTest, ExpiredObserversLeaveTheListAndOtherKindsStay) {
    auto live = std::make_shared<RecordingSystemObserver>();
    auto plain = std::make_shared<PlainServiceObserver>();
    list.push_back(live);
    {
        // The list's weak pointer does not keep this observer alive; it expires at the end of the
        // block.
        auto gone = std::make_shared<RecordingSystemObserver>();
        list.push_back(gone);
    }
    list.push_back(plain);

    multicast.fireOnCombinedServerHealthStatusChanged();
    EXPECT_EQ(live->count("OnCombinedServerHealthStatusChanged"), 1);
    // Three entries become two: the expired one at index 1 goes and the plain observer moves up
    // from 2 to 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].lock(), live);
    EXPECT_EQ(list[1].lock(), plain);
    // The plain observer keeps its place in the list but is left out here, as it does not
    // implement the system-service callbacks.
    EXPECT_EQ(multicast.getFilteredObservers(), (std::vector<std::shared_ptr<SystemServiceObserver>>{live}));
}

TEST_F(MulticastObserverTest, EveryFireOperationReachesItsOwnCallback) {
    auto observer = std::make_shared<RecordingSystemObserver>();
    list.push_back(observer);
    // Pairs a callback name with the operation that should reach it. A new fire operation needs a
    // row here to be covered. Null lists are enough, since the recorder is merely asked which
    // callback ran.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"OnFeatureSetsChanged", [&] { multicast.fireOnFeatureSetsChanged(); }},
        {"OnServiceEventsChanged", [&] { multicast.fireOnServiceEventsChanged(nullptr, nullptr); }},
        {"OnSystemServiceCapabilitiesChanged", [&] { multicast.fireOnSystemServiceCapabilitiesChanged(); }},
        {"OnProductInformationChanged", [&] { multicast.fireOnProductInformationChanged(); }},
        {"OnServerHealthInformationChanged", [&] { multicast.fireOnServerHealthInformationChanged(nullptr, nullptr); }},
        {"OnCombinedServerHealthStatusChanged", [&] { multicast.fireOnCombinedServerHealthStatusChanged(); }},
        {"OnUnreadErrorsCountChanged", [&] { multicast.fireOnUnreadErrorsCountChanged(); }},
        {"OnServerAddressesChanged", [&] { multicast.fireOnServerAddressesChanged(nullptr, nullptr); }},
        {"OnPrimaryConfigStoresChanged", [&] { multicast.fireOnPrimaryConfigStoresChanged(nullptr, nullptr); }},
        {"OnUserProfileEmailAddressChanged", [&] { multicast.fireOnUserProfileEmailAddressChanged(); }},
        {"OnHistoryUserIdChanged", [&] { multicast.fireOnHistoryUserIdChanged(); }},
        {"OnFastLoginEnabledChanged", [&] { multicast.fireOnFastLoginEnabledChanged(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        observer->calls.clear();
        c.second();
        // Comparing the whole map checks two things at once: the named callback ran exactly once,
        // and no other one ran. An operation wired to a neighbour would give that neighbour's name
        // instead.
        EXPECT_EQ(observer->calls, (std::map<std::string, int>{{c.first, 1}}));
    }
}

TEST_F(MulticastObserverTest, CallOffTheDispatcherIsRefusedBeforeAnyoneHears) {
    auto observer = std::make_shared<RecordingSystemObserver>();
    list.push_back(observer);
    std::string refusedName;
    // The exception is caught inside the thread, because one that leaves a thread function ends
    // the process. The join makes the name and the observer's calls readable afterwards without a
    // lock.
    std::thread([&] {
        try {
            multicast.fireOnUnreadErrorsCountChanged();
        } catch (const DispatcherAccessExceptionImpl& e) {
            refusedName = e.getName();
        }
    }).join();
    EXPECT_EQ(refusedName, "SystemServiceMulticastObserver::fireOnUnreadErrorsCountChanged") << refusedName;
    // The access check has to come before the walk through the list, or observers would hear on
    // the wrong thread.
    EXPECT_TRUE(observer->calls.empty());
}

TEST(SystemServiceUtilTest, ServerTypeWordsMatchExactly) {
    // Words that do not match give 0. The rows after the five known words vary case, blanks at
    // either end, a suffix, a blank inside and the empty word, so trimming or case folding would
    // show up.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"Lorvik", 1200}, {"Nubra", 1201}, {"Voicemail", 1404}, {"Corvix", 2100}, {"Skelby", 3000}, {"lorvik", 0},
        {"Lorvik ", 0},   {" Lorvik", 0},  {"CORVIX", 0},       {"", 0},          {"Lorvik1", 0},   {"Voice mail", 0},
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing blanks visible.
        EXPECT_EQ(SystemServiceUtil::toAuthenticatorId(c.first), c.second) << "\"" << c.first << "\"";
    }
}
