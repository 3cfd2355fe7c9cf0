// The life cycle's reset-data providers: priority order, weak entries,
// duplicates, and providers called outside the list's lock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ResetProviderList.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice_interface/ProviderResetDataCallback.h"

using namespace DraxelUnified;

namespace {

// Records the order of the calls into a log shared by every provider.
class RecordingProvider : public ProviderResetDataCallback {
public:
    RecordingProvider(std::string name, std::vector<std::string>& calls, draxel::Mutex& mutex)
        : name_(std::move(name)), calls_(calls), mutex_(mutex) {}
    // Takes the log's mutex before the append, because a provider may be called on a thread other
    // than the one that reads the log.
    void InvokeResetData() override {
        draxel::ScopedLock lock(mutex_);
        calls_.push_back(name_);
        // The log's mutex is still held here, so a hook that waits for another thread must not let
        // that thread write to or read the same log.
        if (during) during();
    }
    std::function<void()> during;

private:
    std::string name_;
    // The log and its mutex belong to the fixture, which has to outlive every provider it hands
    // out.
    std::vector<std::string>& calls_;
    draxel::Mutex& mutex_;
};

class ResetProviderListTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingProvider> provider(const std::string& name) {
        return std::make_shared<RecordingProvider>(name, calls, callsMutex);
    }
    // Copies and clears under one lock, so each call returns just the names logged since the
    // previous call.
    std::vector<std::string> takeCalls() {
        draxel::ScopedLock lock(callsMutex);
        auto taken = calls;
        calls.clear();
        return taken;
    }
    draxel::Mutex callsMutex;
    std::vector<std::string> calls;
    ResetProviderList list;
};

TEST_F(ResetProviderListTest, ProvidersRunByAscendingPriorityAndGoneOnesAreDropped) {
    auto normal = provider("1000");
    auto late = provider("5000");
    auto early = provider("10");
    auto gone = provider("gone");
    list.registerProvider(ResetProviderList::kDefaultPriority, normal);
    list.registerProvider(5000, late);
    // Registered out of order (1000, 5000, 700, 10), so the expected run order 10, 1000, 5000 can
    // only come from the priorities.
    list.registerProvider(700, gone);
    list.registerProvider(10, early);
    // Drops the only strong reference. The entry at 700 still counts in size() until invokeAll
    // finds it expired, which is why 4 becomes 3 below.
    gone.reset();
    ASSERT_EQ(list.size(), 4u);

    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    EXPECT_EQ(list.invokeAll(), 3u);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"10", "1000", "5000"}));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(capture.contains("Reset Providers size: 4 (Valid: 3, Invalid: 1)"));
    EXPECT_TRUE(capture.contains("Deleting invalid ProviderResetDataCallback"));

    const auto entries = list.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].priority, 10u);
    EXPECT_EQ(entries[1].priority, 1000u);
    EXPECT_EQ(entries[2].priority, 5000u);
}

TEST_F(ResetProviderListTest, DuplicatesAreKeptAndUnregisterRemovesOneEntry) {
    auto twice = provider("twice");
    list.registerProvider(20, twice);
    list.registerProvider(20, twice);
    list.invokeAll();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"twice", "twice"}));

    // Both entries have the same provider and priority; one goes and the other still runs.
    list.unregisterProvider(twice);
    list.invokeAll();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"twice"}));

    draxellogger::LogCapture capture(draxellogger::Level::Error);
    // Null is logged as an error and leaves the list alone, so the one remaining entry is still
    // all there is.
    list.registerProvider(1, nullptr);
    list.unregisterProvider(nullptr);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(capture.contains("Can not register null reset callback"));
    EXPECT_TRUE(capture.contains("Can not unregister null reset callback"));
}

// The entries can be read and replaced; a replacement is kept sorted.
TEST_F(ResetProviderListTest, ReplacedEntriesStaySorted) {
    auto normal = provider("normal");
    auto early = provider("early");
    // One provider may stand under two priorities. The log can't tell its two runs apart, so the
    // priorities are checked as well: 5 first and 3000 last.
    list.setEntries({{3000, normal}, {5, early}, {2000, normal}});
    list.invokeAll();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"early", "normal", "normal"}));
    const auto entries = list.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].priority, 5u);
    EXPECT_EQ(entries[2].priority, 3000u);
}

// A provider runs without the list's lock: another thread may register and
// unregister while it resets (with the lock held, the helper thread would
// wait for ever and the join with it).
TEST_F(ResetProviderListTest, ProvidersRunOutsideTheLock) {
    auto first = provider("first");
    auto added = provider("added");
    list.registerProvider(1, first);
    // The helper registers at 2, unregisters, then registers at 3, which leaves one entry for the
    // added provider. It is joined inside the hook, so all three changes happen while invokeAll is
    // still running.
    first->during = [this, added] {
        std::thread other([this, added] {
            list.registerProvider(2, added);
            list.unregisterProvider(added);
            list.registerProvider(3, added);
        });
        other.join();
    };
    std::thread background([this] { list.invokeAll(); });
    background.join();
    // The entry added during the pass is not called in that pass; it waits for the next invokeAll.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"first"}));
    EXPECT_EQ(list.size(), 2u);
    // Without this the second pass would run the helper again and change the list once more.
    first->during = nullptr;
    list.invokeAll();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"first", "added"}));
}

}  // namespace
