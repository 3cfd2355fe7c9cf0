// The sign-in life cycle's state texts and its notifier set.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "systemservice/LifeCycleNotifiersImpl.h"
#include "systemservice/LifeCycleStateEnum.h"
#include "systemservice/SingleSignOnSessionStateEnum.h"

using namespace DraxelUnified;

namespace {

// Casting raw integers to the enums pins each number as well as its text, so reordering or
// inserting an enumerator fails here even if every name still has its text.
TEST(LifeCycleStateTextTest, NamedValuesAndOthersEmpty) {
    using State = LifeCycleStateEnum::LifeCycleState;
    // 7 and -1 sit just outside the named range 0 to 6, one on each side, and must give an empty
    // text.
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
    // A row's position in the table is also its index in the counters below, so getter and change
    // must name the same property.
    struct Row {
        Getter getter;
        Change change;
    };
    const std::array<Row, 6> rows{{
        {&LifeCycleNotifiersImpl::getLoginAuthenticatorNotifier, &LifeCycleObserver::OnLoginAuthenticatorChanged},
        {&LifeCycleNotifiersImpl::getStateNotifier, &LifeCycleObserver::OnStateChanged},
        {&LifeCycleNotifiersImpl::getSSOSessionStateNotifier, &LifeCycleObserver::OnSSOSessionStateChanged},
        {&LifeCycleNotifiersImpl::getProductModeNotifier, &LifeCycleObserver::OnProductModeChanged},
        {&LifeCycleNotifiersImpl::getLifeCycleCapabilitiesNotifier, &LifeCycleObserver::OnLifeCycleCapabilitiesChanged},
        {&LifeCycleNotifiersImpl::getAllowEmbeddedSafariOnIosNotifier,
         &LifeCycleObserver::OnAllowEmbeddedSafariOnIosChanged},
    }};
    LifeCycleObserver& observer = *notifiers;

    // Nobody asked yet: the call-backs fire nothing and make nothing.
    for (const auto& row : rows) {
        (observer.*row.change)();
    }
    // This has to run before the first getter call, because asking for a notifier is what makes
    // it.
    observer.OnInfoChanged();

    // The braces start the counters at zero. The lambdas keep a reference to this array, so it
    // must outlive the last change fired below.
    std::array<int, 6> fired{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // This local pointer is gone after each pass, so the counts below also need the set itself
        // to keep its notifiers alive.
        auto notifier = ((*notifiers).*rows[i].getter)();
        ASSERT_NE(notifier, nullptr);
        EXPECT_EQ(notifier, ((*notifiers).*rows[i].getter)()) << "the same notifier every time, row " << i;
        // The index is captured by value because the loop variable moves on before the lambda
        // runs.
        notifier->connect([&fired, i] { ++fired[i]; });
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        (observer.*rows[i].change)();
        for (std::size_t j = 0; j < rows.size(); ++j) {
            // Changes add up over the outer loop: after change 2, counters 0 to 2 read 1 and 3 to
            // 5 still read 0. A double firing would show as 2, a wrong target as a 1 beyond the
            // current row.
            EXPECT_EQ(fired[j], j <= i ? 1 : 0) << "after change " << i << ", notifier " << j;
        }
    }
    observer.OnInfoChanged();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // One from the property's own change plus one from OnInfoChanged makes 2.
        EXPECT_EQ(fired[j], 2) << j;
    }
    EXPECT_EQ(observer.getInterfaceName(), "LifeCycleObserver");
}

}  // namespace
