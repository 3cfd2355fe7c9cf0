// The guest-call service as the module registers it: the names of the nine
// objects, the call's base implementation, its Event list and the
// enumerations' text forms.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "GuestCallFixture.h"
#include "queltocservice/QueltoCRestCallImpl.h"
#include "queltocservice/QueltoCRestErrorCategoryEnum.h"
#include "queltocservice/QueltoCRestWaitErrorImpl.h"
#include "queltocservice/QueltoCRestWaitEventImpl.h"
#include "queltocservice/VynCallImpl.h"
#include "queltocservice/VynCallNotifiersImpl.h"
#include "queltocservice/VynCallStateEnum.h"
#include "queltocservice/VynMediaStatisticsNotifiersImpl.h"
#include "queltocservice/VynStatisticsImpl.h"
#include "queltocservice/VynVideoSizeImpl.h"

using namespace DraxelUnified;
using guestcalltest::OffDispatcher;
using guestcalltest::runOffDispatcher;

namespace {

using Events = std::shared_ptr<std::vector<std::shared_ptr<QueltoCRestWaitEvent>>>;

// Casts across from the notifiers to their observer side. A null pointer or an object without that
// side gives a text that matches no expected name, so the comparison fails instead of crashing.
std::string observerName(const std::shared_ptr<UnifiedBusinessObjectNotifiers>& notifiers) {
    auto observer = std::dynamic_pointer_cast<UnifiedBusinessObjectObserver>(notifiers);
    return observer ? observer->getInterfaceName() : "not an observer";
}

// Adds nothing to the fixture; it gives these tests their own suite name.
class GuestCall : public guestcalltest::GuestCallFixture {};

}  // namespace

TEST_F(GuestCall, EveryObjectAnswersItsInterfaceObserverAndClassName) {
    // The object is held by its common base, so the names below are reached through the base
    // interface, as a caller without the concrete type would reach them.
    struct Row {
        std::shared_ptr<UnifiedBusinessObjectImpl> object;
        std::string interface;
        std::string observer;
        std::string className;
    };
    // Seven of the nine objects. The media level and the call itself are checked after the loop.
    const std::vector<Row> rows = {
        {std::make_shared<VynCodecStatisticsImpl>(factory), "VynCodecStatistics", "VynCodecStatisticsObserver",
         VynCodecStatisticsBaseImpl::className},
        {std::make_shared<VynAudioStatisticsImpl>(factory), "VynAudioStatistics", "VynAudioStatisticsObserver",
         VynAudioStatisticsBaseImpl::className},
        {std::make_shared<VynVideoStatisticsImpl>(factory), "VynVideoStatistics", "VynVideoStatisticsObserver",
         VynVideoStatisticsBaseImpl::className},
        {std::make_shared<VynVideoSizeImpl>(factory), "VynVideoSize", "VynVideoSizeObserver",
         VynVideoSizeBaseImpl::className},
        {std::make_shared<QueltoCRestCallImpl>(factory), "QueltoCRestCall", "QueltoCRestCallObserver",
         QueltoCRestCallBaseImpl::className},
        {std::make_shared<QueltoCRestWaitErrorImpl>(factory), "QueltoCRestWaitError", "QueltoCRestWaitErrorObserver",
         QueltoCRestWaitErrorBaseImpl::className},
        {std::make_shared<QueltoCRestWaitEventImpl>(factory), "QueltoCRestWaitEvent", "QueltoCRestWaitEventObserver",
         QueltoCRestWaitEventBaseImpl::className},
    };
    // Literal names in the same order as the rows, matched by index: a row added above needs its
    // entry at the same place here. They keep the className constants from being compared only
    // with themselves.
    const std::vector<std::string> classNames = {"VynCodecStatisticsBaseImpl",  "VynAudioStatisticsBaseImpl",
                                                 "VynVideoStatisticsBaseImpl",  "VynVideoSizeBaseImpl",
                                                 "QueltoCRestCallBaseImpl",     "QueltoCRestWaitErrorBaseImpl",
                                                 "QueltoCRestWaitEventBaseImpl"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(row.object->getInterfaceName(), row.interface);
        EXPECT_EQ(row.object->toString(), row.interface);
        EXPECT_EQ(observerName(row.object->getUnifiedBusinessObjectNotifiers()), row.observer) << row.interface;
        EXPECT_EQ(row.className, classNames[i]);
        // The getter asked through the base pointer and the static constant in the row must both
        // give the literal name.
        EXPECT_EQ(row.object->getClassName(), classNames[i]);
    }

    // The media level answers its own names only when asked by its own level.
    auto audio = std::make_shared<VynAudioStatisticsImpl>(factory);
    // The cast changes only the pointer's type; the virtual call still reaches the audio class.
    EXPECT_EQ(std::static_pointer_cast<VynMediaStatistics>(audio)->getInterfaceName(), "VynAudioStatistics");
    // Naming the class in the call switches virtual dispatch off, so the media level's own answer
    // comes back.
    EXPECT_EQ(audio->VynMediaStatistics::getInterfaceName(), "VynMediaStatistics");
    EXPECT_EQ(VynMediaStatisticsNotifiersImpl().getInterfaceName(), "VynMediaStatisticsObserver");

    auto call = std::make_shared<VynCallImpl>(factory);
    EXPECT_EQ(call->getInterfaceName(), "VynCall");
    EXPECT_EQ(observerName(call->getUnifiedBusinessObjectNotifiers()), "VynCallObserver");
    EXPECT_EQ(std::string(VynCallBaseImpl::className), "VynCallBaseImpl");
    // Both calls return one object, so a listener connected through one is known to the other.
    EXPECT_EQ(call->getVynCallNotifiers(), call->getVynCallNotifiers());
    // Fetching the notifiers three times above has left a single observer entry.
    EXPECT_EQ(call->observerEntryCount(), 1u);
}

TEST_F(GuestCall, ANewCallAnswersItsStartingValuesAndItsSettersRaiseOnlyChanges) {
    auto call = std::make_shared<VynCallImpl>(factory);
    using Text = std::string (VynCall::*)() const;
    // The getters are listed as member pointers and called on the object one by one. A new text
    // property belongs in this list if it starts empty.
    for (Text getter : {&VynCall::getServerName, &VynCall::getToAddress, &VynCall::getFullServerUrl,
                        &VynCall::getCustomizedCallerName, &VynCall::getClientType, &VynCall::getClientId,
                        &VynCall::getServerVersion, &VynCall::getRemoteDisplayName, &VynCall::getSentDTMF}) {
        EXPECT_EQ(((*call).*getter)(), "");
    }
    using Flag = bool (VynCall::*)() const;
    // The engine's starting mute states: out and audio in unmuted, video in muted.
    for (Flag getter : {&VynCall::getAudioOutUnmuted, &VynCall::getVideoOutUnmuted, &VynCall::getAudioInUnmuted,
                        &VynCall::getVideoInMuted}) {
        EXPECT_TRUE(((*call).*getter)());
    }
    // Holds the opposites of the flags above: audio out is unmuted, so its muted getter must be
    // false. Incoming video is the other way round, with muted true and unmuted false.
    for (Flag getter : {&VynCall::getVideoControlEnabled, &VynCall::getAudioOutMuted, &VynCall::getVideoOutMuted,
                        &VynCall::getAudioInMuted, &VynCall::getVideoInUnmuted, &VynCall::getSelfVideoActive,
                        &VynCall::getSelfAudioActive, &VynCall::getRemoteVideoActive, &VynCall::getRemoteAudioActive,
                        &VynCall::getRemotePresoVideoActive, &VynCall::getCanSwitchCamera, &VynCall::getCameraSwitched,
                        &VynCall::getIsFrontCamera}) {
        EXPECT_FALSE(((*call).*getter)());
    }
    // The record, the sizes and the statistics are null at first, so callers must test them before
    // use.
    EXPECT_FALSE(call->getCall());
    EXPECT_FALSE(call->getSelfVideoSize());
    EXPECT_FALSE(call->getRemoteVideoSize());
    EXPECT_FALSE(call->getRemotePresoVideoSize());
    EXPECT_FALSE(call->getAudioStatistics());
    EXPECT_FALSE(call->getVideoStatistics());
    EXPECT_FALSE(call->getShareStatistics());
    // Unlike those objects, the event list exists from the start and is merely empty.
    ASSERT_TRUE(call->getEvent());
    EXPECT_TRUE(call->getEvent()->empty());
    EXPECT_EQ(call->getAutoCallAfterSecs(), 0);
    EXPECT_EQ(call->getCallState(), VynCallStateEnum::NotInitialized);
    EXPECT_EQ(call->getAudioOutMuteState(), VynMuteStateEnum::Unmuted);
    EXPECT_EQ(call->getOrientation(), VynOrientationEnum::Portrait);  // the engine starts at 1
    EXPECT_FALSE(call->getBulkUpdateInProgress());

    auto notifiers = call->getVynCallNotifiers();
    // One counter for all four notifiers, so the totals below also show that no unexpected one was
    // raised.
    int notified = 0;
    // Weak pointers do not keep the connections alive. The callbacks still arrive, so the
    // connections are owned elsewhere.
    std::vector<std::weak_ptr<PropertyNotifierConnection>> connections;
    for (const auto& notifier : {notifiers->getServerNameNotifier(), notifiers->getCallStateNotifier(),
                                 notifiers->getCallNotifier(), notifiers->getOrientationNotifier()}) {
        connections.push_back(notifier->connect([&] { ++notified; }));
    }
    auto record = std::make_shared<QueltoCRestCallImpl>(factory);
    // The engine's setters raise a change once (the same value twice), and
    // the server name is written without a notification.
    for (int round = 0; round < 2; ++round) {
        call->setServerName("localhost:8443");
        call->setCallState(VynCallStateEnum::Connected);
        call->setCall(record);
    }
    // The first round brings all three; the second sets the same values and adds none.
    EXPECT_EQ(notified, 3);  // Initializing, Connected, the record
    EXPECT_EQ(call->getServerName(), "localhost:8443");
    EXPECT_EQ(call->getCallState(), VynCallStateEnum::Connected);
    EXPECT_EQ(call->getCall(), record);
    // The new value can be read at once, but the count stays at 3 because this call has no media
    // to apply it to.
    call->setOrientation(VynOrientationEnum::LandscapeLeft);  // raised once applied to media
    EXPECT_EQ(call->getOrientation(), VynOrientationEnum::LandscapeLeft);
    EXPECT_EQ(notified, 3);
    // Raises the state although it has not changed, unlike the setter, which stays silent for an
    // equal value: the count goes from 3 to 4.
    call->fireCallState();
    EXPECT_EQ(notified, 4);

    // The registered service is this class.
    InjectQueltoCService(factory);
    // The cast succeeds only if the service registered under this number is the implementation
    // class itself.
    EXPECT_TRUE(std::dynamic_pointer_cast<VynCallImpl>(factory->getService(100001u)));
    // The factory in turn holds the service, so emptying the slot breaks the cycle that would keep
    // both alive.
    factory->setService<VynCall>(100001, nullptr);  // the service holds the factory
}

TEST_F(GuestCall, TheCallsAccessorsRefuseOtherThreadsAndStoreNothing) {
    auto call = std::make_shared<VynCallImpl>(factory);
    // Set on the permitted thread, to leave a known value that a refused write must not replace.
    call->setServerName("localhost");
    // Covers reads, writes and a notification: even a plain getter is bound to the dispatcher's
    // thread.
    const std::vector<std::function<void()>> accesses = {
        [&] { call->getServerName(); },      [&] { call->setServerName("after"); },
        [&] { call->getEvent(); },           [&] { call->setCallState(VynCallStateEnum::Connecting); },
        [&] { call->getAudioStatistics(); }, [&] { call->fireCallState(); },
    };
    // Taken after the server name is set and compared with itself later, so the test does not
    // depend on which state that leaves.
    const VynCallStateEnum::VynCallState stateBefore = call->getCallState();
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        // Every access runs on another thread. The index in the message tells which entry of the
        // list was let through.
        EXPECT_EQ(runOffDispatcher(accesses[i]), OffDispatcher::Refused) << "access " << i;
    }
    // The refused setter carried "after"; seeing the old name shows that the refusal came before
    // anything was stored.
    EXPECT_EQ(call->getServerName(), "localhost");
    EXPECT_EQ(call->getCallState(), stateBefore);
}

TEST_F(GuestCall, EventListIsSharedAndItsNotifierHearsAddsAndResets) {
    auto call = std::make_shared<VynCallImpl>(factory);
    Events held = call->getEvent();
    auto event = std::make_shared<QueltoCRestWaitEventImpl>(factory);
    event->setEvent("offer");
    // Appends straight to the call's own list through the pointer it handed out, with no setter in
    // between.
    held->push_back(event);
    EXPECT_EQ(call->getEvent(), held);  // the same vector: its holder sees later appends
    EXPECT_EQ(call->getEvent()->size(), 1u);

    auto notifier = call->getVynCallNotifiers()->getEventNotifier();
    // One entry for each callback: the reset flag, then the added and the removed events.
    std::vector<std::tuple<bool, Events, Events>> heard;
    auto connection =
        notifier->connect([&](bool reset, Events added, Events removed) { heard.emplace_back(reset, added, removed); });
    // A vector of one element, the event itself, not a copy of it.
    auto added = std::make_shared<std::vector<std::shared_ptr<QueltoCRestWaitEvent>>>(1, event);
    auto removed = std::make_shared<std::vector<std::shared_ptr<QueltoCRestWaitEvent>>>();
    // Reports a change by its parts: the reset flag is false and both lists reach the listener as
    // given.
    call->fireEvent(added, removed);
    // The cast is needed because OnInfoChanged() is called on the implementation class. It raises
    // a reset, which carries no lists.
    std::dynamic_pointer_cast<VynCallNotifiersImpl>(call->getVynCallNotifiers())->OnInfoChanged();

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(std::get<0>(heard[0]));
    ASSERT_TRUE(std::get<1>(heard[0]));
    // Compares the contents, which are pointers, so the listener must have received the very same
    // event object.
    EXPECT_EQ(*std::get<1>(heard[0]), std::vector<std::shared_ptr<QueltoCRestWaitEvent>>{event});
    ASSERT_TRUE(std::get<2>(heard[0]));
    // Nothing removed arrives here as an empty list, not as null.
    EXPECT_TRUE(std::get<2>(heard[0])->empty());
    EXPECT_TRUE(std::get<0>(heard[1]));
    // On a reset both lists are null, so a listener must look at the flag before it uses them and
    // read the whole list again through getEvent().
    EXPECT_FALSE(std::get<1>(heard[1]));
    EXPECT_FALSE(std::get<2>(heard[1]));
}

TEST_F(GuestCall, AListConnectionDisconnectedDuringAFireIsNotCalled) {
    auto call = std::make_shared<VynCallImpl>(factory);
    auto notifier = call->getVynCallNotifiers()->getEventNotifier();
    std::vector<std::string> calls;
    // Declared before the first connection because that callback captures it by reference. It is
    // still empty then and is filled when the second listener connects.
    std::weak_ptr<PropertyNotifierConnection> second;
    auto first = notifier->connect([&](bool, Events, Events) {
        calls.push_back("first");
        // The pointer is locked on each fire, so once the second connection is gone the callback
        // simply skips this step.
        if (auto other = second.lock()) {
            other->disconnect();
        }
    });
    second = notifier->connect([&](bool, Events, Events) { calls.push_back("second"); });
    auto third = notifier->connect([&](bool, Events, Events) { calls.push_back("third"); });
    // Listeners run in the order they connected. The first cuts off the second while the fire is
    // under way, and the third must still be reached.
    call->fireEvent(std::make_shared<std::vector<std::shared_ptr<QueltoCRestWaitEvent>>>(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    // The connection may be destroyed or may live on disconnected; both are accepted. The
    // expired() test comes first, so a null pointer is not followed.
    EXPECT_TRUE(second.expired() || !second.lock()->connected());
    calls.clear();
    // A second fire shows that the disconnection lasts, and that both lists may be null without a
    // reset.
    call->fireEvent(nullptr, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
}

TEST(GuestCallEnumerations, TextFormsNameTheValuesAndNothingElse) {
    // The values run from 0 to 7 without a gap. The last two rows lie just outside either end and
    // must give an empty text.
    const std::vector<std::pair<int, std::string>> states = {
        {0, "NotInitialized"}, {1, "Initializing"}, {2, "Disconnected"},  {3, "Allocating"}, {4, "Allocated"},
        {5, "Connecting"},     {6, "Connected"},    {7, "Disconnecting"}, {8, ""},           {-1, ""}};
    for (const auto& state : states) {
        // The table holds plain integers, so the cast can also pass numbers that the enumeration
        // does not name.
        EXPECT_EQ(VynCallStateEnum::toString(static_cast<VynCallStateEnum::VynCallState>(state.first)), state.second);
    }
    // The numbers come in separate groups, so the text cannot be looked up by a simple upper
    // limit. 13, 54 and 1005 each follow the last named value of a group and must give an empty
    // text, as 0 does.
    const std::vector<std::pair<int, std::string>> categories = {{0, ""},
                                                                 {1, "SIP_ERROR"},
                                                                 {12, "TURN_CRED_ACQUIRE_FAILED"},
                                                                 {13, ""},
                                                                 {50, "LINK_NOT_FOUND_ERROR"},
                                                                 {53, "LINK_DISABLED_ERROR"},
                                                                 {54, ""},
                                                                 {1000, "HTTP_ERROR"},
                                                                 {1001, "NET_ERROR"},
                                                                 {1003, "INVALID_API_VERSION_ERROR"},
                                                                 {1004, "UNSUPPORTED_API_VERSION_ERROR"},
                                                                 {1005, ""}};
    for (const auto& category : categories) {
        EXPECT_EQ(QueltoCRestErrorCategoryEnum::toString(
                      static_cast<QueltoCRestErrorCategoryEnum::QueltoCRestErrorCategory>(category.first)),
                  category.second);
    }
}
