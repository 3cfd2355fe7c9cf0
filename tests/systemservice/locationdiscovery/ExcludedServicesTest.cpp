/*
 * Tests the manager that parses a list of service names to exclude and removes matching kinds from
 * discovered services. Parsing is checked through the flags and the log, filtering through the
 * remaining list and the return value. A last test changes the exclusions in one thread while
 * another filters, since the manager's state is shared between them.
 */
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"

#include <gtest/gtest.h>

#include <thread>

#include "draxellogger/DraxelLogger.h"

namespace {

using namespace DraxelUnified;
using X = ServiceDiscoveryExcludedServiceType;

ServiceInformation service(ServiceRecord::Type type, const std::string& host) {
    return ServiceInformation(type, {ConnectionInformation(0, host, "_x", "internal", "tcp")});
}

TEST(ExcludedServices, ListParsing) {
    // Whatever is not an ASCII letter separates names: commas, blanks, digits, underscores and the
    // bytes of an accented letter. So nubra7lorvik gives two names, and corvix_legacy gives
    // corvix, which is excluded, and legacy, which is reported as unknown. Letter case does not
    // matter.
    const struct {
        const char* list;
        bool nubra, corvix, lorvik;
        const char* unknown;
    } cases[] = {
        {"", false, false, false, nullptr},
        {" ,; ,,", false, false, false, nullptr},
        {"lorvik,nubra", true, false, true, nullptr},
        {"lorvik; nubra", true, false, true, nullptr},
        {"lorvik nubra", true, false, true, nullptr},
        {"nubra7lorvik", true, false, true, nullptr},
        {"Nubra,NUBRA,nubra", true, false, false, nullptr},
        {"corvix_legacy", false, true, false, "Ignoring unknown exclusion service 'legacy'"},
        {"CORVIX", false, true, false, nullptr},
        {"caf\xc3\xa9nubra", true, false, false, "Ignoring unknown exclusion service 'caf'"},
    };
    for (const auto& c : cases) {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        ServiceDiscoveryExcludedServicesManager manager(c.list);
        EXPECT_EQ(manager.isServiceExcluded(X::NUBRA), c.nubra) << c.list;
        EXPECT_EQ(manager.isServiceExcluded(X::CORVIX), c.corvix) << c.list;
        EXPECT_EQ(manager.isServiceExcluded(X::LORVIK), c.lorvik) << c.list;
        if (c.unknown != nullptr) {
            EXPECT_TRUE(capture.contains(c.unknown)) << c.list;
        } else {
            EXPECT_FALSE(capture.contains("Ignoring unknown exclusion service")) << c.list;
        }
        // Three spellings of the same service in one list are logged once.
        if (c.nubra) {
            EXPECT_EQ(capture.count("Service NUBRA is to be excluded."), 1u) << c.list;
        }
    }

    // Setting replaces the earlier list, while adding extends it, and adding an empty list changes
    // nothing.
    ServiceDiscoveryExcludedServicesManager manager("nubra");
    manager.setExcludedServices("lorvik");
    EXPECT_FALSE(manager.isServiceExcluded(X::NUBRA));
    EXPECT_TRUE(manager.isServiceExcluded(X::LORVIK));
    manager.addExcludedServices("");
    manager.addExcludedServices("corvix");
    EXPECT_TRUE(manager.isServiceExcluded(X::LORVIK));
    EXPECT_TRUE(manager.isServiceExcluded(X::CORVIX));

    std::ostringstream printed;
    printed << X::NUBRA << " " << X::CORVIX << " " << X::LORVIK << " " << static_cast<X::Type>(3);
    EXPECT_EQ(printed.str(), "NUBRA CORVIX LORVIK 3");
    EXPECT_EQ(ServiceDiscoveryExcludedServicesManager::excludedTypeToServiceRecord(static_cast<X::Type>(3)),
              ServiceRecord::ADHOC);
}

TEST(ExcludedServices, TransformRemovesExcludedKindsFromTheEndKeepingOrder) {
    ServiceDiscoveryExcludedServicesManager manager("corvix");
    std::vector<ServiceInformation> services = {
        service(ServiceRecord::CORVIX, "a"), service(ServiceRecord::LORVIK, "b"), service(ServiceRecord::CORVIX, "c"),
        service(ServiceRecord::CORVIX_LEGACY, "d")};
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // True means that something was removed. Two of the four services go, and the others keep
    // their order.
    EXPECT_TRUE(manager.transformServiceList(services));
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0], service(ServiceRecord::LORVIK, "b"));
    EXPECT_EQ(services[1], service(ServiceRecord::CORVIX_LEGACY, "d"));  // "corvix" is not the legacy kind
    EXPECT_EQ(capture.count("Removing service CORVIX from discovered service list."), 2u);

    // A second pass finds nothing left to remove, so it reports false, as it does for an empty
    // list.
    EXPECT_FALSE(manager.transformServiceList(services));
    std::vector<ServiceInformation> none;
    EXPECT_FALSE(manager.transformServiceList(none));
    EXPECT_TRUE(capture.contains("ServiceInformation vector has no records, returning from transformation."));
}

TEST(ExcludedServices, SharedBetweenThreads) {
    ServiceDiscoveryExcludedServicesManager manager("nubra");
    // The writer switches between two lists that never exclude NUBRA and LORVIK together.
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) manager.setExcludedServices(i % 2 ? "lorvik" : "nubra,corvix");
    });
    for (int i = 0; i < 500; ++i) {
        std::vector<ServiceInformation> services = {service(ServiceRecord::NUBRA, "n"),
                                                    service(ServiceRecord::LORVIK, "l")};
        manager.transformServiceList(services);
        // One service must survive whichever list is in force. If the list could change between
        // the two checks of a single pass, both services might be removed and this would fail.
        EXPECT_GE(services.size(), 1u);
        manager.isServiceExcluded(X::CORVIX);
    }
    // The thread uses the manager by reference, so it has to end before the manager is destroyed.
    writer.join();
}

}  // namespace
