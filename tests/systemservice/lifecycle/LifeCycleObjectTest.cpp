// The sign-in life cycle's state texts and its notifier set.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LifeCycleImpl.h"
#include "LifeCycleNotifiersImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice_interface/LifeCycleStateEnum.h"
#include "systemservice_interface/SingleSignOnSessionStateEnum.h"
#include "systemservice_interface/UnsupportedAuthenticatorCallback.h"

using namespace DraxelUnified;

namespace {

// Checks the texts of the sign-in and session states, the way a change call-back reaches its
// property notifier, and the starting values and authenticator restriction of the life cycle
// object. The notifier set is both an observer and the source of the notifiers: a caller fetches
// one, connects to it, and it fires when the observer method for that property is called.
// LifeCycleImpl registers such a set with itself, so firing a change on the object reaches
// connected callers. The fixture builds the object on its own factory and drains the dispatcher at
// the end of each test.
TEST(LifeCycleStateTextTest, NamedValuesAndOthersEmpty) {
    using State = LifeCycleStateEnum::LifeCycleState;
    // The rows for 7 and -1 lie just outside the named range 0 to 6 and must give an empty text,
    // so a caller can print a value it does not know.
    const std::array<std::pair<int, const char*>, 9> states{{{0, "SIGNEDOUT"},
                                                             {1, "SIGNINGOUT"},
                                                             {2, "SIGNEDIN"},
                                                             {3, "SIGNINGIN"},
                                                             {4, "DISCOVERING"},
                                                             {5, "BROWSER_DISPLAYED"},
                                                             {6, "RESETTING"},
                                                             {7, ""},
                                                             {-1, ""}}};
    for (const auto& [value, text] : states) {
        EXPECT_EQ(LifeCycleStateEnum::toString(static_cast<State>(value)), text) << value;
    }
    using Session = SingleSignOnSessionStateEnum::SingleSignOnSessionState;
    const std::array<std::pair<int, const char*>, 5> sessions{
        {{0, "NONE"}, {1, "ESTABLISHED"}, {2, "EXPIRED"}, {3, ""}, {-1, ""}}};
    for (const auto& [value, text] : sessions) {
        EXPECT_EQ(SingleSignOnSessionStateEnum::toString(static_cast<Session>(value)), text) << value;
    }
}

// Each change call-back fires only its own property's notifier, once, and
// only a notifier somebody asked for; OnInfoChanged fires every one made.
TEST(LifeCycleNotifiersTest, EachChangeFiresItsOwnNotifierOnce) {
    auto notifiers = std::make_shared<LifeCycleNotifiersImpl>();
    using Getter = std::shared_ptr<PropertyNotifier> (LifeCycleNotifiersImpl::*)();
    using Change = void (LifeCycleObserver::*)();
    struct Row {
        Getter getter;
        Change change;
    };
    // Each row pairs a getter with the call-back for the same property. The row number doubles as
    // the index into the fired counters.
    const std::array<Row, 6> rows{{
        {&LifeCycleNotifiersImpl::getLoginAuthenticatorNotifier, &LifeCycleObserver::OnLoginAuthenticatorChanged},
        {&LifeCycleNotifiersImpl::getStateNotifier, &LifeCycleObserver::OnStateChanged},
        {&LifeCycleNotifiersImpl::getSSOSessionStateNotifier, &LifeCycleObserver::OnSSOSessionStateChanged},
        {&LifeCycleNotifiersImpl::getProductModeNotifier, &LifeCycleObserver::OnProductModeChanged},
        {&LifeCycleNotifiersImpl::getLifeCycleCapabilitiesNotifier, &LifeCycleObserver::OnLifeCycleCapabilitiesChanged},
        {&LifeCycleNotifiersImpl::getAllowEmbeddedSafariOnIosNotifier,
         &LifeCycleObserver::OnAllowEmbeddedSafariOnIosChanged},
    }};
    // The change pointers belong to the observer base, so calling them through this reference goes
    // the way a notifying object would.
    LifeCycleObserver& observer = *notifiers;

    // Nobody asked yet: the call-backs fire nothing and make nothing.
    for (const auto& row : rows) {
        (observer.*row.change)();
    }
    observer.OnInfoChanged();

    std::array<int, 6> fired{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto notifier = ((*notifiers).*rows[i].getter)();
        ASSERT_NE(notifier, nullptr);
        // Asking twice must give the same object; otherwise a caller connected to the first would
        // miss changes fired on the second.
        EXPECT_EQ(notifier, ((*notifiers).*rows[i].getter)()) << "the same notifier every time, row " << i;
        // The row number is captured by value, so that each connection keeps its own index after
        // the loop moves on.
        notifier->connect([&fired, i] { ++fired[i]; });
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        (observer.*rows[i].change)();
        for (std::size_t j = 0; j < rows.size(); ++j) {
            // The counters are not cleared between changes: after change 2, notifiers 0 to 2 stand
            // at 1 and 3 to 5 still at 0. A call-back that fired a wrong notifier, or its own
            // twice, would break this pattern.
            EXPECT_EQ(fired[j], j <= i ? 1 : 0) << "after change " << i << ", notifier " << j;
        }
    }
    observer.OnInfoChanged();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // One firing from its own change plus one from OnInfoChanged makes two for each.
        EXPECT_EQ(fired[j], 2) << j;
    }
    EXPECT_EQ(observer.getInterfaceName(), "LifeCycleObserver");
}

// Does nothing when called. The tests need an object to hand in and to recognise again when the
// restriction is released.
class NoteUnsupported : public UnsupportedAuthenticatorCallback {
public:
    void OnUnsupportedAuthenticator(unsigned int) override {}
};

// The object on a factory whose services dispatcher the test thread pumps.
class LifeCycleObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory = std::make_shared<UnifiedFactory>();
        // All the arguments after the factory are null, so tests on this fixture must keep to what
        // works without them, such as the properties, the notifier set and the support
        // restriction.
        lifeCycle =
            LifeCycleImpl::create(factory, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // The object is released first, so that anything it still has queued runs in pumpAll. The
        // dispatcher is fetched from the factory, so the pumping has to come before Reset.
        lifeCycle.reset();
        factory->getServicesDispatcher()->pumpAll();
        factory->Reset();
    }
    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<LifeCycleImpl> lifeCycle;
};

TEST_F(LifeCycleObjectTest, PropertiesStartSignedOutAndTheNotifierSetIsMadeOnce) {
    EXPECT_EQ(lifeCycle->getInterfaceName(), "LifeCycle");
    EXPECT_EQ(lifeCycle->getClassName(), "LifeCycleImpl");
    EXPECT_EQ(lifeCycle->getLoginAuthenticator(), 0u);
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::NONE);
    EXPECT_EQ(lifeCycle->getSSOSessionTimeRemaining(), 0);

    auto notifiers = lifeCycle->getLifeCycleNotifiers();
    ASSERT_NE(notifiers, nullptr);
    EXPECT_EQ(notifiers, lifeCycle->getLifeCycleNotifiers());
    // The set has been fetched twice by now, so a count of 1 shows that the second call did not
    // register it again.
    EXPECT_EQ(lifeCycle->observerEntryCount(), 1u) << "the set registers itself once";
    int stateFired = 0;
    notifiers->getStateNotifier()->connect([&stateFired] { ++stateFired; });
    // Goes from the object through the registered set to the connected notifier, proving that the
    // registration counted above is live.
    lifeCycle->fireOnInfoChanged();
    EXPECT_EQ(stateFired, 1);
}

TEST_F(LifeCycleObjectTest, SupportRestrictionAllowsListedOnlyAndEndsWithTheAttempt) {
    using Ids = std::vector<std::uint32_t>;
    auto callback = std::make_shared<NoteUnsupported>();
    struct Row {
        const char* name;
        LifeCycleImpl::AuthenticatorIds ids;
        bool allows1000;
        bool allows1001;
        const char* log;
    };
    // A null list and an empty list both leave every authenticator asked about here allowed, and
    // the log text tells them apart. With 1000 and 1800 listed, 1001 is refused.
    const std::array<Row, 3> rows{{
        {"null list", nullptr, true, true, "A null List of Authenticators was recieved"},
        {"empty list", std::make_shared<Ids>(), true, true, "Limiting Support to the following AuthenticatorIds: "},
        {"1000 and 1800", std::make_shared<Ids>(Ids{1000, 1800}), true, false,
         "Limiting Support to the following AuthenticatorIds: 1000 1800 "},
    }};
    for (const auto& row : rows) {
        // A new capture for each row, so that a text logged by an earlier row cannot satisfy this
        // one.
        draxellogger::LogCapture capture;
        lifeCycle->limitSupport(callback, row.ids);
        EXPECT_TRUE(capture.contains("A new UnsupportedAuthenticatorCallback was recieved")) << row.name;
        EXPECT_TRUE(capture.contains(row.log)) << row.name;
        EXPECT_EQ(lifeCycle->isAuthenticatorSupported(1000), row.allows1000) << row.name;
        EXPECT_EQ(lifeCycle->isAuthenticatorSupported(1001), row.allows1001) << row.name;
        // Releasing hands back the call-back given to limitSupport and drops the list with it:
        // 1001 is allowed again, and a second release returns null.
        EXPECT_EQ(lifeCycle->releaseSupportRestriction(), callback) << row.name;
        EXPECT_TRUE(lifeCycle->isAuthenticatorSupported(1001)) << "gone after the attempt: " << row.name;
        EXPECT_EQ(lifeCycle->releaseSupportRestriction(), nullptr) << row.name;
    }
    draxellogger::LogCapture capture;
    lifeCycle->limitSupport(nullptr, std::make_shared<Ids>(Ids{1000}));
    EXPECT_TRUE(capture.contains("A null UnsupportedAuthenticatorCallback was recieved"));
    // A null call-back is logged but does not cancel the list: with 1000 alone listed, 1001 is
    // still refused.
    EXPECT_FALSE(lifeCycle->isAuthenticatorSupported(1001));
}

}  // namespace
