/*
 * Checks the context that owns the parts shared by a process: a part is made on first request,
 * found again by its key, and stopped at shutdown in the order of its stage. Parts that write
 * their names into a shared journal make that order visible. Further tests follow the current
 * context through shutdown, adoption of a fresh one and leaving, with the thread pools and the
 * time source that hang on it.
 */
#include "draxel/ProcessContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"

namespace {

using draxel::ContextStage;
using draxel::ProcessContext;

// Collects the names in the order the parts stop; the mutex keeps the list whole should parts stop
// on different threads.
struct Journal {
    draxel::Mutex mutex;
    std::vector<std::string> stops;
    void add(const std::string& name) {
        draxel::ScopedLock lock(mutex);
        stops.push_back(name);
    }
};

// Journals its stop; may run something while it stops.
class RecordingPart : public draxel::ContextPart {
public:
    RecordingPart(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    // Journals first, then runs the hook, so a part made by the hook appears later in the list. An
    // exception leaving the hook would end the process, since stop() is noexcept.
    void stop() noexcept override {
        journal_.add(name_);
        if (onStop) onStop();
    }
    std::function<void()> onStop;

private:
    // A reference, so the journal has to outlive its parts; the tests declare it before the
    // context, which is then destroyed first.
    Journal& journal_;
    std::string name_;
};

// Asks for the part under this name and makes it only if the context has none. With a known name
// the maker is not used and the earlier part comes back.
std::shared_ptr<RecordingPart> partOf(ProcessContext& context, Journal& journal, const std::string& name,
                                      ContextStage stage) {
    return context.part<RecordingPart>(draxel::ContextKey(name.c_str(), stage),
                                       [&] { return std::make_shared<RecordingPart>(journal, name); });
}

TEST(ProcessContext, ShutdownStopsEachPartOnceByStageNewestFirstAndKeepsThem) {
    Journal journal;
    ProcessContext context;
    const auto sharedOld = partOf(context, journal, "shared-old", ContextStage::kShared);
    partOf(context, journal, "edge", ContextStage::kEdge);
    partOf(context, journal, "stores", ContextStage::kStores);
    partOf(context, journal, "shared-new", ContextStage::kShared);
    // A maker may ask the same context for another part.
    context.part<RecordingPart>(draxel::ContextKey("outer", ContextStage::kNetwork), [&] {
        partOf(context, journal, "inner", ContextStage::kNetwork);
        return std::make_shared<RecordingPart>(journal, "outer");
    });
    // Found under the name although the stage differs. The part also keeps its first stage: it
    // stops among the shared ones below, not with the edge.
    EXPECT_EQ(partOf(context, journal, "shared-old", ContextStage::kEdge), sharedOld) << "made once per key";
    // A part made while the others stop is stopped too, in a later round.
    const auto edge = partOf(context, journal, "edge", ContextStage::kEdge);
    edge->onStop = [&] { partOf(context, journal, "late", ContextStage::kEdge); };

    context.shutdown();
    EXPECT_TRUE(context.isShutDown());
    context.shutdown();
    // The first round goes edge, network, shared, stores, with the newest first inside a stage.
    // late is an edge part too but was made during that round, so it follows stores. The second
    // shutdown() adds nothing to these seven names.
    EXPECT_EQ(journal.stops,
              (std::vector<std::string>{"edge", "outer", "inner", "shared-new", "shared-old", "stores", "late"}));
    // Kept for late readers; a part first asked for now is stopped at once.
    EXPECT_EQ(partOf(context, journal, "shared-old", ContextStage::kShared), sharedOld);
    partOf(context, journal, "after", ContextStage::kShared);
    EXPECT_EQ(journal.stops.back(), "after");
    EXPECT_EQ(journal.stops.size(), 8u);
}

TEST(ProcessContext, ReplaceAnswersThePreviousPart) {
    Journal journal;
    ProcessContext context;
    const auto first = partOf(context, journal, "slot", ContextStage::kStores);
    const auto second = std::make_shared<RecordingPart>(journal, "second");
    EXPECT_EQ(context.replace(draxel::ContextKey("slot", ContextStage::kStores), second), first);
    // The key alone decides: second is returned though its own name is not "slot". Replacing it
    // with null then empties the slot, so shutdown() finds nothing to stop, and parts taken out
    // this way are left to whoever holds them.
    EXPECT_EQ(partOf(context, journal, "slot", ContextStage::kStores), second);
    EXPECT_EQ(context.replace(draxel::ContextKey("slot", ContextStage::kStores), nullptr), second);
    context.shutdown();
    EXPECT_TRUE(journal.stops.empty());
}

// The factory's view: the current context is adopted until it is shut down;
// afterwards a fresh one takes its place, with pools of its own.
TEST(ProcessContext, AShutDownContextGivesWayToAFreshOneWithItsOwnPools) {
    constexpr draxel::ContextKey kTestPool{"CtxTestPool", ContextStage::kShared};
    const auto current = ProcessContext::current();
    EXPECT_EQ(ProcessContext::current(), current);
    EXPECT_EQ(ProcessContext::adopt(), current);

    const auto pool = draxel::contextPool(kTestPool, 1, 1, 60);
    // The key already has a pool, so the different sizes given here have no effect.
    EXPECT_EQ(draxel::contextPool(kTestPool, 5, 5, 5), pool);
    draxel::Event ran(false);
    pool->enqueue([&] { ran.set(); }, "CtxTestTask", false, false);
    // Waits until the task has run, so the worker thread surely exists when it is counted. Pool
    // and task names both begin with the counted text.
    ASSERT_TRUE(ran.timedWait(30000));
    EXPECT_EQ(zarviktest::countThreadsNamed("CtxTest"), 1u);

    current->shutdown();
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("CtxTest", 0), 0u) << "joined by the shut-down";
    const auto fresh = ProcessContext::adopt();
    EXPECT_NE(fresh, current);
    EXPECT_EQ(ProcessContext::current(), fresh);
    // The old pool is still held here, so its address cannot be reused and the comparison really
    // tells two pools apart.
    EXPECT_NE(draxel::contextPool(kTestPool, 1, 1, 60), pool);

    ProcessContext::leave(fresh.get());
    EXPECT_NE(ProcessContext::current(), fresh);
    // The context left behind is no longer the current one, so its own pool is ended through the
    // pointer still held.
    fresh->shutdown();
}

TEST(ProcessContext, TimeSourceIsTheRealClockUntilSet) {
    // Null stands for the real clock.
    EXPECT_EQ(draxel::processTimeSource(), nullptr);
    auto manual = std::make_shared<draxel::ManualTimeSource>();
    draxel::setProcessTimeSource(manual);
    EXPECT_EQ(draxel::processTimeSource(), manual);
    // A fresh context starts on the real clocks again.
    const auto current = ProcessContext::current();
    current->shutdown();
    ProcessContext::adopt();
    EXPECT_EQ(draxel::processTimeSource(), nullptr);
}

}  // namespace
