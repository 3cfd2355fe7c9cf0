/*
 * Covers a list that refers to its observers weakly and calls them in the order they were added,
 * and tasks that do nothing once their owner is gone. A round of calls works on a snapshot, so
 * changes made meanwhile, from inside a call or from another thread, show up in a later round.
 * Entries of destroyed observers stay until they are pruned, which is why the live size and the
 * raw entry count are checked separately.
 */
#include "draxel/ObserverList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "draxel/TaskSafety.h"

namespace {

// Counts its calls before it runs the optional hook, so the count is already right if the hook
// changes the list or drops references.
struct Observer {
    int calls = 0;
    std::function<void()> onCall;
    void changed() {
        ++calls;
        if (onCall) onCall();
    }
};

TEST(WeakObserverList, AddsOncePrunesExpiredAndNotifiesInOrder) {
    draxel::WeakObserverList<Observer> list;
    auto a = std::make_shared<Observer>();
    auto b = std::make_shared<Observer>();
    EXPECT_TRUE(list.add(a));
    EXPECT_FALSE(list.add(a));
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_TRUE(list.add(b));
    {
        // Expires at the end of this block without being removed; size() and notify() below must
        // both see only a and b.
        auto gone = std::make_shared<Observer>();
        list.add(gone);
    }
    EXPECT_EQ(list.size(), 2u);
    std::vector<Observer*> order;
    EXPECT_EQ(list.notify([&](Observer& o) { order.push_back(&o); }), 2u);
    EXPECT_EQ(order, (std::vector<Observer*>{a.get(), b.get()}));
    EXPECT_TRUE(list.remove(a));
    EXPECT_FALSE(list.remove(a));
    EXPECT_FALSE(list.contains(a.get()));
    EXPECT_TRUE(list.contains(b.get()));
}

// For lists whose contract counts registrations: an observer appended twice
// is called twice, and one remove() takes one entry away.
TEST(WeakObserverList, AppendedTwiceIsNotifiedTwice) {
    draxel::WeakObserverList<Observer> list;
    auto a = std::make_shared<Observer>();
    EXPECT_FALSE(list.append(nullptr));
    EXPECT_TRUE(list.append(a));
    EXPECT_TRUE(list.append(a));
    EXPECT_EQ(list.notify([](Observer& o) { o.changed(); }), 2u);
    EXPECT_EQ(a->calls, 2);
    // Takes away one of the two entries, so the next round calls a once and its total goes from 2
    // to 3.
    EXPECT_TRUE(list.remove(a));
    EXPECT_EQ(list.notify([](Observer& o) { o.changed(); }), 1u);
    EXPECT_EQ(a->calls, 3);
}

// Observers are called outside the lock: one may remove itself, add another
// or drop the last reference to a third while being notified.
// Owners that count their entries or remove by weak pointer see expired
// entries until a snapshot prunes them, and learn how many went.
TEST(WeakObserverList, ExpiredEntriesAreCountedUntilPrunedAndRemovableByOwner) {
    draxel::WeakObserverList<Observer> list;
    auto live = std::make_shared<Observer>();
    auto first = std::make_shared<Observer>();
    auto second = std::make_shared<Observer>();
    list.add(first);
    list.add(live);
    list.add(second);
    std::weak_ptr<Observer> firstWeak = first;
    first.reset();
    second.reset();
    // Two of the three observers are gone, yet their entries still count because nothing has
    // pruned the list so far.
    EXPECT_EQ(list.entryCount(), 3u);
    // An expired weak pointer can no longer yield the object's address, so the entry has to be
    // matched by its ownership.
    EXPECT_TRUE(list.remove(firstWeak));  // found by owner although expired
    EXPECT_FALSE(list.remove(firstWeak));
    EXPECT_EQ(list.entryCount(), 2u);
    // A list of two entries cannot prune 99, so the 1 read below shows that snapshot() wrote the
    // value; the second call must overwrite it with 0. The entry pruned is that of second, as
    // first was removed by hand.
    std::size_t pruned = 99;
    EXPECT_EQ(list.snapshot(&pruned).size(), 1u);
    EXPECT_EQ(pruned, 1u);
    EXPECT_EQ(list.snapshot(&pruned).size(), 1u);
    EXPECT_EQ(pruned, 0u);
    EXPECT_TRUE(list.remove(std::weak_ptr<Observer>(live)));
    EXPECT_EQ(list.entryCount(), 0u);
}

TEST(WeakObserverList, ObserverMayChangeTheListFromItsCall) {
    draxel::WeakObserverList<Observer> list;
    auto self = std::make_shared<Observer>();
    auto added = std::make_shared<Observer>();
    auto dropped = std::make_shared<Observer>();
    // The hook captures the shared pointers by reference. Captured by value, self would own a hook
    // that owns self and would never be freed.
    self->onCall = [&] {
        list.remove(self.get());
        list.add(added);
        dropped.reset();
    };
    list.add(self);
    list.add(dropped);
    list.notify([](Observer& o) { o.changed(); });
    EXPECT_EQ(self->calls, 1);
    EXPECT_EQ(added->calls, 0);  // not in the snapshot
    // self has left the list and dropped has expired, so this round reaches only added, which also
    // is the one observer left in size().
    list.notify([](Observer& o) { o.changed(); });
    EXPECT_EQ(self->calls, 1);
    EXPECT_EQ(added->calls, 1);
    EXPECT_EQ(list.size(), 1u);
}

TEST(WeakObserverList, ConcurrentAddRemoveAndNotify) {
    draxel::WeakObserverList<Observer> list;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread notifier([&] {
        while (!stop) list.notify([&](Observer&) { ++calls; });
    });
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto o = std::make_shared<Observer>();
                list.add(o);
                // Odd rounds remove their observer; even ones leave it to expire when o goes out
                // of scope. Both kinds race with the notifier's snapshots.
                if (i % 2) list.remove(o);
            }
        });
    }
    for (auto& t : churn) t.join();
    stop = true;
    // Joined before the size is checked, because a round still running could keep an observer
    // alive.
    notifier.join();
    EXPECT_EQ(list.size(), 0u);
}

TEST(TaskSafety, TasksOfAGoneOwnerAreSkipped) {
    int runs = 0;
    std::function<void()> task;
    std::function<void()> beforeReset;
    {
        draxel::ScopedTaskSafety safety;
        auto first = draxel::safeTask(safety.flag(), [&] { ++runs; });
        first();
        EXPECT_EQ(runs, 1);
        beforeReset = draxel::safeTask(safety.flag(), [&] { ++runs; });
        // Ends the validity of tasks made so far but not of the object: the flag taken after it
        // belongs to a new period, which lasts until safety is destroyed at the end of the block.
        safety.reset();
        beforeReset();
        EXPECT_EQ(runs, 1);
        task = draxel::safeTask(safety.flag(), [&] { ++runs; });
    }
    task();
    EXPECT_EQ(runs, 1);

    auto owner = std::make_shared<Observer>();
    // This form hands the owner to the task as an argument, so the lambda need not capture it and
    // does not keep it alive.
    auto pinned = draxel::safeTask(std::weak_ptr<Observer>(owner), [](Observer& o) { o.changed(); });
    pinned();
    EXPECT_EQ(owner->calls, 1);
    owner.reset();
    pinned();  // skipped, no crash
}

}  // namespace
