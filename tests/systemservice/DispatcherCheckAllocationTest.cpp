// The dispatcher check of a read names its operation only when it refuses
// it: a read on the dispatcher thread builds no name. Its own executable: it
// replaces the global operator new.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "CountingAllocator.h"
#include "ServiceEventImpl.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "system/SystemServiceMulticastObserver.h"

using namespace DraxelUnified;

TEST(DispatcherCheckAllocation, ReadsOfTheUnreadCountOnTheDispatcherThreadAllocateNothing) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto guard = std::make_shared<AccessGuard>(factory->getServicesDispatcher());
    ObserverWeakVector observers;
    auto multicast = std::make_shared<SystemServiceMulticastObserver>(&observers, guard);
    auto manager = std::make_shared<ServiceEventManager>(factory, multicast, guard);
    manager->addEvent(std::make_shared<ServiceEventImpl>(
        factory, 6, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), 1000, true, true));

    std::uint32_t total = 0;
    const std::size_t allocations = coretest::allocationsOf([&] {
        for (int i = 0; i < 100; ++i) {
            total += manager->getUnreadErrorsCount();
        }
    });
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(allocations, 0u) << "allocations by 100 reads of the unread count";

    // Off the dispatcher thread the read is refused under its name.
    std::string refused;
    std::thread([&] {
        try {
            manager->getUnreadErrorsCount();
        } catch (const DispatcherAccessExceptionImpl& e) {
            refused = e.getName();
        }
    }).join();
    EXPECT_EQ(refused, "ServiceEventManager::getUnreadErrorsCount");
}
