// Resource monitor counts and queries.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servicesframework/ResourceMonitor.h"
#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"

using namespace DraxelUnified;
using namespace DraxelUnified::ResourceNS;

namespace {
// Every call builds and initialises a new factory, so each test's counts start apart from the
// others. The reference parameter leaves the test itself owning the factory while it uses the
// monitor.
std::shared_ptr<ResourceMonitor> makeMonitor(std::shared_ptr<UnifiedFactory>& factory) {
    factory = std::make_shared<UnifiedFactory>();
    factory->Init();
    return factory->getResourceMonitor();
}
}  // namespace

TEST(ResourceMonitor, CountsLiveAndCreatedAndBuildsTheListing) {
    std::shared_ptr<UnifiedFactory> factory;
    auto monitor = makeMonitor(factory);
    ASSERT_TRUE(monitor);
    monitor->incrementObjectCount("A");
    monitor->incrementObjectCount("A");
    monitor->decrementObjectCount("A");
    monitor->decrementObjectCount("B");
    EXPECT_EQ(monitor->getNumObjectsByObjectName(Live, "A"), 1);
    EXPECT_EQ(monitor->getNumObjectsByObjectName(Created, "A"), 2);
    // B was decremented but never incremented, so -1 is its real live count. The next two -1
    // answers mean something else: no created entry for B, and a name that was never counted.
    EXPECT_EQ(monitor->getNumObjectsByObjectName(Live, "B"), -1);
    EXPECT_EQ(monitor->getNumObjectsByObjectName(Created, "B"), -1);
    EXPECT_EQ(monitor->getNumObjectsByObjectName(Live, "C"), -1);
    EXPECT_EQ(monitor->buildString(Live), "A: 1\nB: -1\n");
    // The total adds up all names: 1 for A and -1 for B give 0. B adds nothing to the created
    // total, so that stays at 2.
    EXPECT_EQ(monitor->getNumObjects(Live), 0);
    EXPECT_EQ(monitor->getNumObjects(Created), 2);

    const auto beyond = static_cast<MapCountType>(4);
    // An option none of the queries know yields -2, which keeps it apart from the -1 of an unknown
    // name.
    EXPECT_EQ(monitor->getNumObjects(beyond), -2);
    EXPECT_EQ(monitor->getNumObjectsByObjectName(beyond, "A"), -2);
    EXPECT_EQ(monitor->buildString(beyond), "Invalid Option");
}

TEST(ResourceMonitor, SnapshotCountsOnlyWhileCapturingAndKeepsItsValues) {
    std::shared_ptr<UnifiedFactory> factory;
    auto monitor = makeMonitor(factory);
    monitor->incrementObjectCount("A");
    monitor->startSnapshotCapture();
    monitor->incrementObjectCount("A");
    // The increment made before the capture began is left out, so the snapshot holds 1 although
    // two objects are live.
    EXPECT_EQ(monitor->getNumObjectsByObjectName(SnapshotLive, "A"), 1);
    EXPECT_EQ(monitor->getNumObjectsByObjectName(SnapshotCreated, "A"), 1);
    monitor->endSnapshotCapture();
    monitor->incrementObjectCount("A");
    monitor->decrementObjectCount("A");
    EXPECT_EQ(monitor->getNumObjects(SnapshotLive), 1);
    EXPECT_EQ(monitor->getNumObjects(SnapshotCreated), 1);
    EXPECT_EQ(monitor->getNumObjects(Live), 2);
    // Starting again empties the earlier snapshot, so its listing has no lines until something is
    // counted.
    monitor->startSnapshotCapture();
    EXPECT_EQ(monitor->buildString(SnapshotLive), "");
}

TEST(ResourceMonitor, CountsFromManyThreadsWhileTheDispatcherQueries) {
    std::shared_ptr<UnifiedFactory> factory;
    auto monitor = makeMonitor(factory);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&monitor, t] {
            for (int i = 0; i < 2000; ++i) {
                // With t % 2 the four threads share two names, so two threads at a time compete
                // for the same entry.
                monitor->incrementObjectCount("T" + std::to_string(t % 2));
                if (i % 2 == 0) {
                    monitor->decrementObjectCount("T" + std::to_string(t % 2));
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        monitor->getNumObjects(Live);
        monitor->buildString(Created);
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads with 2000 increments each give 8000. Each thread also decrements on the even
    // values of i, 1000 times, which leaves 8000 - 4000 = 4000 live.
    EXPECT_EQ(monitor->getNumObjects(Created), 8000);
    EXPECT_EQ(monitor->getNumObjects(Live), 4000);

    bool threw = false;
    // Counting works from any of the threads above, but a query off the dispatcher thread throws,
    // here with an empty name.
    std::thread([&] {
        try {
            monitor->getNumObjects(Live);
        } catch (const DispatcherAccessExceptionImpl& e) {
            threw = e.getName().empty();
        }
    }).join();
    EXPECT_TRUE(threw);
}
