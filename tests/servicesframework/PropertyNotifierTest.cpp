// Property notifiers and their connections.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/VersionNumber.h"

using namespace DraxelUnified;

// Exercises property notifiers: connect takes a function and returns a weak handle to its
// connection, fire calls the connected functions in order, and disconnecting through a locked
// handle ends the calls. List notifiers pass a reset flag and two lists along. Several tests
// change the notifier from inside a running fire, by disconnecting, connecting, firing again,
// dropping the last owner or throwing. Calls are mostly logged in vectors, so that order is
// compared as well as count.
TEST(PropertyNotifier, CallsInConnectionOrderAndStopsAfterDisconnect) {
    auto notifier = std::make_shared<PropertyNotifierImpl>();
    std::vector<int> calls;
    auto first = notifier->connect([&] { calls.push_back(1); });
    auto second = notifier->connect([&] { calls.push_back(2); });
    notifier->fire();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // Holding the locked pointer keeps the connection object alive after disconnect, so
    // connected() can still be asked. It does not count as a connection: the notifier reports 1 at
    // the end.
    auto locked = first.lock();
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->connected());
    locked->disconnect();
    locked->disconnect();  // harmless
    EXPECT_FALSE(locked->connected());
    calls.clear();
    notifier->fire();
    EXPECT_EQ(calls, (std::vector<int>{2}));
    EXPECT_EQ(notifier->connectionCount(), 1u);
}

TEST(PropertyNotifier, TheNotifierOwnsConnectionsAndTheCallerOnlyObservesThem) {
    // Declared outside the block so it outlives the notifier; its expiry then shows that nothing
    // else owned the connection.
    std::weak_ptr<PropertyNotifierConnection> connection;
    {
        auto notifier = std::make_shared<PropertyNotifierImpl>();
        connection = notifier->connect([] {});
        EXPECT_FALSE(connection.expired());
    }
    EXPECT_TRUE(connection.expired());
}

TEST(PropertyNotifier, ChangesDuringFireAffectOnlyLaterFires) {
    auto notifier = std::make_shared<PropertyNotifierImpl>();
    std::vector<std::string> calls;
    // Declared before the first lambda, which captures it by reference, and assigned after that
    // lambda is connected. It is set by the time fire runs.
    std::weak_ptr<PropertyNotifierConnection> next;
    notifier->connect([&] {
        calls.push_back("first");
        if (auto n = next.lock()) {
            n->disconnect();  // the next one is skipped in this very fire
        }
        // Joins the list during the walk but waits for a later fire, so "added" is missing from
        // the expected calls.
        notifier->connect([&] { calls.push_back("added"); });
    });
    next = notifier->connect([&] { calls.push_back("next"); });
    notifier->connect([&] { calls.push_back("last"); });
    notifier->fire();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "last"}));
}

TEST(PropertyNotifier, AConnectedEmptyFunctionThrowsBadFunctionCall) {
    auto notifier = std::make_shared<PropertyNotifierImpl>();
    // Connecting an empty function is accepted; the failure only shows when fire tries to call it.
    notifier->connect(std::function<void()>());
    EXPECT_THROW(notifier->fire(), std::bad_function_call);
}

TEST(PropertyNotifier, ListNotifiersPassTheListsOrResetWithEmptyPointers) {
    auto objects = std::make_shared<PropertyListNotifierImpl<VersionNumber>>();
    auto texts = std::make_shared<BasicPropertyListNotifierImpl<std::string>>();
    // Records whether each pointer was set apart from the size, because a size of 0 alone could
    // mean an empty list or a null one.
    struct Call {
        bool reset;
        bool addedSet;
        bool removedSet;
        std::size_t added;
    };
    std::vector<Call> objectCalls;
    std::vector<Call> textCalls;
    objects->connect([&](bool reset, PropertyListNotifier<VersionNumber>::List added,
                         PropertyListNotifier<VersionNumber>::List removed) {
        objectCalls.push_back({reset, bool(added), bool(removed), added ? added->size() : 0});
    });
    texts->connect([&](bool reset, std::shared_ptr<std::vector<std::string>> added,
                       std::shared_ptr<std::vector<std::string>> removed) {
        textCalls.push_back({reset, bool(added), bool(removed), added ? added->size() : 0});
        // A reset passes null lists, so the first element may only be read when a list came along.
        if (added) {
            EXPECT_EQ(added->front(), "a");
        }
    });
    auto addedTexts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    texts->fire(addedTexts, std::make_shared<std::vector<std::string>>());
    texts->fireReset();
    // The list holds one null pointer; that suffices because the lambda looks at the size and
    // never at the element.
    objects->fire(std::make_shared<std::vector<std::shared_ptr<VersionNumber>>>(1), nullptr);
    objects->fireReset();

    ASSERT_EQ(textCalls.size(), 2u);
    EXPECT_FALSE(textCalls[0].reset);
    EXPECT_EQ(textCalls[0].added, 2u);
    EXPECT_TRUE(textCalls[0].removedSet);
    EXPECT_TRUE(textCalls[1].reset);
    EXPECT_FALSE(textCalls[1].addedSet);
    EXPECT_FALSE(textCalls[1].removedSet);
    ASSERT_EQ(objectCalls.size(), 2u);
    EXPECT_FALSE(objectCalls[0].reset);
    EXPECT_EQ(objectCalls[0].added, 1u);
    EXPECT_TRUE(objectCalls[1].reset);
    EXPECT_FALSE(objectCalls[1].addedSet);
}

// The list is walked in place; disconnections inside a fire take effect when
// the outermost fire ends, and nothing a function does to the notifier
// (disconnecting itself, firing again, dropping the notifier) breaks the walk.
TEST(PropertyNotifier, ChangesInsideNestedFiresAndTheNotifiersEndAreSafe) {
    auto notifier = std::make_shared<PropertyNotifierImpl>();
    std::vector<std::string> calls;
    std::weak_ptr<PropertyNotifierConnection> self;
    // Labels each call with its nesting level and stops the recursion: only the call at level 0
    // fires again.
    int depth = 0;
    self = notifier->connect([&] {
        calls.push_back("self" + std::to_string(depth));
        if (depth == 0) {
            ++depth;
            notifier->fire();  // re-entrant: the inner walk sees the same connections
            --depth;
            // Runs after the inner fire but inside the outer one. The outer walk must still move
            // on from this disconnected entry to reach "other0".
            if (auto me = self.lock()) me->disconnect();
        }
    });
    notifier->connect([&] { calls.push_back("other" + std::to_string(depth)); });
    notifier->fire();
    EXPECT_EQ(calls, (std::vector<std::string>{"self0", "self1", "other1", "other0"}));
    EXPECT_TRUE(self.expired());  // left the list when the fire ended
    EXPECT_EQ(notifier->connectionCount(), 1u);

    // A function that drops the last owner of its notifier mid-fire.
    calls.clear();
    auto doomed = std::make_shared<PropertyNotifierImpl>();
    std::weak_ptr<PropertyNotifierImpl> watch = doomed;
    // A raw pointer adds no owner, so the reset inside the first function really drops the last
    // one. A second shared_ptr here would keep the notifier alive and defeat the check.
    PropertyNotifierImpl* raw = doomed.get();
    doomed->connect([&] {
        calls.push_back("drop");
        doomed.reset();
    });
    doomed->connect([&] { calls.push_back("after"); });
    raw->fire();
    // The walk still reaches the second function after the last outside owner is gone, and the
    // notifier is destroyed by the time fire has returned.
    EXPECT_EQ(calls, (std::vector<std::string>{"drop", "after"}));
    EXPECT_TRUE(watch.expired());
}

TEST(PropertyNotifier, AThrowingFunctionEndsTheFireButLaterFiresWalkNormally) {
    auto notifier = std::make_shared<PropertyNotifierImpl>();
    std::vector<int> calls;
    std::weak_ptr<PropertyNotifierConnection> thrower;
    thrower = notifier->connect([&] {
        calls.push_back(1);
        // Disconnects before throwing, so the test covers removal on the path where fire is left
        // by an exception.
        if (auto me = thrower.lock()) me->disconnect();
        throw std::runtime_error("observer failed");
    });
    notifier->connect([&] { calls.push_back(2); });
    EXPECT_THROW(notifier->fire(), std::runtime_error);
    // The entry is gone although the fire did not finish normally, which leaves one connection.
    EXPECT_TRUE(thrower.expired());
    EXPECT_EQ(notifier->connectionCount(), 1u);
    auto late = notifier->connect([&] { calls.push_back(3); });
    late.lock()->disconnect();  // outside a fire: leaves at once
    EXPECT_EQ(notifier->connectionCount(), 1u);
    notifier->fire();
    // The 1 comes from the fire that threw, which never reached the second function; the 2 comes
    // from the later fire. The 3 is absent because its connection was removed before that fire.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}
