// Server health reported from other threads: records, the combined status
// and the notifications, which all happen on the services dispatcher that
// the test thread pumps.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServerHealth.h"
#include "ServerHealthInformationImpl.h"
#include "ServiceEventImpl.h"
#include "SystemServiceObserverSupport.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/HealthManager.h"
#include "systemservice/service/SystemServiceImpl.h"

using namespace DraxelUnified;
using coretest::RecordingSystemObserver;

namespace {

using Connection = ServerConnectionStatusEnum::ServerConnectionStatus;
using Health = ServerHealthStatusEnum::ServerHealthStatus;

// The tests write enum values as plain numbers through these two helpers.
Connection connection(int value) { return static_cast<Connection>(value); }
Health healthValue(int value) { return static_cast<Health>(value); }

// Counts the record's callbacks and checks that they run on the dispatcher thread.
class RecordObserver : public ServerHealthInformationObserver {
public:
    explicit RecordObserver(pthread_t dispatcher) : dispatcher_(dispatcher) {}
    std::map<std::string, int> calls;
    // Stays true once set, so a single check at the end of a test covers all callbacks before it.
    bool offDispatcher = false;
    // Uses find instead of operator[], which would insert a zero entry and spoil the tests that
    // expect the map to be empty.
    int count(const std::string& name) const {
        const auto found = calls.find(name);
        return found == calls.end() ? 0 : found->second;
    }
    void OnInfoChanged() override { hear("OnInfoChanged"); }
    void OnGuidChanged() override { hear("OnGuidChanged"); }
    void OnAddressChanged() override { hear("OnAddressChanged"); }
    void OnAddressFamilyChanged() override { hear("OnAddressFamilyChanged"); }
    void OnErrorReasonChanged() override { hear("OnErrorReasonChanged"); }
    void OnFriendlyNameChanged() override { hear("OnFriendlyNameChanged"); }
    void OnPortChanged() override { hear("OnPortChanged"); }
    void OnTransportProtocolChanged() override { hear("OnTransportProtocolChanged"); }
    void OnTypeChanged() override { hear("OnTypeChanged"); }
    void OnConnectionStatusChanged() override { hear("OnConnectionStatusChanged"); }
    void OnHealthStatusChanged() override { hear("OnHealthStatusChanged"); }
    // Keeps the lists of the latest call alone; earlier ones are overwritten.
    void OnAdditionalInformationChanged(ServerHealthInformationImpl::ItemList added,
                                        ServerHealthInformationImpl::ItemList removed) override {
        hear("OnAdditionalInformationChanged");
        lastAdded = added;
        lastRemoved = removed;
    }
    void OnReconnectionTimerChanged() override { hear("OnReconnectionTimerChanged"); }
    ServerHealthInformationImpl::ItemList lastAdded, lastRemoved;

private:
    void hear(const std::string& name) {
        // The or keeps an earlier violation. Thread ids are compared with pthread_equal because
        // pthread_t need not be a plain number.
        offDispatcher = offDispatcher || !pthread_equal(pthread_self(), dispatcher_);
        ++calls[name];
    }
    pthread_t dispatcher_;
};

// A report takes this path: a ServerHealth is called on another thread, posts its work to the
// services dispatcher, and the test thread runs that work with pumpAll. The records, the health
// manager and the observers change during the pump, so checks belong after it.
class ServerHealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_shared<SystemServiceImpl>(factory);
        // Registered under the id that the events in these tests carry as their service id.
        factory->setService<SystemService>(1000, service);
        // Registered by weak pointer; the fixture's member keeps the recorder alive through the
        // test.
        service->addObserver(std::weak_ptr<UnifiedServiceObserver>(system));
        manager = service->getHealthManager();
    }
    void TearDown() override {
        // Posted work may still refer to the manager and the records, so it runs before the
        // factory is reset.
        factory->getServicesDispatcher()->pumpAll();
        factory->Reset();
    }

    // Later checks depend on these starting values. The port is passed as the number 8443 and read
    // back as the text "8443". The health status starts at 1 unless a test asks for another.
    std::unique_ptr<ServerHealth> reporter(int healthStatus = 1) {
        return std::make_unique<ServerHealth>(
            factory, "cc.example.test", static_cast<IPAddressFamilyEnum::IPAddressFamily>(0), "Call control", 8443,
            "TLS", static_cast<ServerTypeEnum::ServerType>(2), connection(1), static_cast<Health>(healthStatus));
    }
    // Runs `f` on another thread, then runs what it posted.
    template <typename F>
    void fromAnotherThread(F f) {
        // The join comes before the pump, so everything `f` posted is queued when pumpAll runs. It
        // also lets `f` capture the test's locals by reference.
        std::thread(f).join();
        factory->getServicesDispatcher()->pumpAll();
    }
    // Attaches to the record the reporter holds now. After reset() the reporter has a new record,
    // which this observer does not follow.
    std::shared_ptr<RecordObserver> observe(ServerHealth& reporter) {
        auto observer = std::make_shared<RecordObserver>(pthread_self());
        std::dynamic_pointer_cast<ServerHealthInformationImpl>(reporter.getInfo())
            ->addObserver(std::weak_ptr<ServerHealthInformationObserver>(observer));
        // The record is given a weak pointer, so the fixture keeps the observer alive even if the
        // caller drops the result.
        observers.push_back(observer);
        return observer;
    }
    // Counts from the start of the test; to check one step, compare with a value saved before it.
    int combinedChanges() const { return system->count("OnCombinedServerHealthStatusChanged"); }

    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    std::shared_ptr<SystemServiceImpl> service;
    std::shared_ptr<HealthManager> manager;
    std::shared_ptr<RecordingSystemObserver> system = std::make_shared<RecordingSystemObserver>();
    std::vector<std::shared_ptr<RecordObserver>> observers;
};

}  // namespace

TEST_F(ServerHealthTest, CommitFromAnotherThreadIsAnnouncedOnTheDispatcher) {
    auto report = reporter();
    auto record = observe(*report);
    EXPECT_FALSE(report->isCommitted());
    fromAnotherThread([&] { report->commit(); });
    EXPECT_TRUE(report->isCommitted());

    ASSERT_EQ(manager->getServerHealthInformation()->size(), 1u);
    const auto info = manager->getServerHealthInformation()->front();
    // The manager lists the reporter's own record, not a copy, so later updates show through the
    // list.
    EXPECT_EQ(info, report->getInfo());
    EXPECT_EQ(system->count("OnServerHealthInformationChanged"), 1);
    ASSERT_EQ(system->lastHealthAdded->size(), 1u);
    EXPECT_EQ(system->lastHealthAdded->front(), info);
    EXPECT_TRUE(system->lastHealthRemoved->empty());
    EXPECT_EQ(combinedChanges(), 0);  // only announced health changes count
    EXPECT_EQ(record->count("OnInfoChanged"), 1);
    EXPECT_EQ(record->count("OnAdditionalInformationChanged"), 1);
    EXPECT_FALSE(record->offDispatcher);

    EXPECT_EQ(info->getAddress(), "cc.example.test");
    EXPECT_EQ(info->getPort(), "8443");
    // The reporter was given no timer, so this is the initial value.
    EXPECT_EQ(info->getReconnectionTimer(), -1);
    // A reporter created without an error reason starts with an event of code 1 and severity 7.
    // The test of the server details builds an equal one.
    EXPECT_EQ(info->getErrorReason()->getCode(), 1u);
    EXPECT_EQ(static_cast<int>(info->getErrorReason()->getSeverity()), 7);
    // Committed: off the dispatcher the record refuses.
    bool refused = false;
    // Reading a committed record is bound to the dispatcher thread. The exception is caught inside
    // the thread, where it would otherwise end the process.
    std::thread([&] {
        try {
            info->getAddress();
        } catch (const DispatcherAccessExceptionImpl&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);

    // A second commit lists the record twice.
    fromAnotherThread([&] { report->commit(); });
    EXPECT_EQ(manager->getServerHealthInformation()->size(), 2u);
}

TEST_F(ServerHealthTest, StatusUpdatesNotifyOnlyWhatChanged) {
    auto report = reporter();
    auto record = observe(*report);
    // Before the commit: applied to the record all the same.
    fromAnotherThread([&] { report->updateConnectionStatus(connection(3)); });
    // The health flag was still set from construction: health is set again and announced.
    EXPECT_EQ(record->count("OnConnectionStatusChanged"), 1);
    EXPECT_EQ(record->count("OnHealthStatusChanged"), 1);
    // The status went from 1 to 3. The flag tells whether the latest update brought a new value;
    // the equal update further down clears it.
    EXPECT_TRUE(report->getState().connectionStatus.changed);

    fromAnotherThread([&] { report->commit(); });
    // A baseline, because the steps so far may already have announced the combined status.
    const int combined = combinedChanges();
    record->calls.clear();

    // Equal values with both flags clear: the posted task changes nothing.
    fromAnotherThread([&] { report->updateState(connection(3), healthValue(1)); });
    EXPECT_FALSE(report->getState().connectionStatus.changed);
    EXPECT_FALSE(report->getState().healthStatus.changed);
    // The first equal update cleared the flags; this second one starts with them clear and must
    // stay silent as well.
    fromAnotherThread([&] { report->updateState(connection(3), healthValue(1)); });
    EXPECT_TRUE(record->calls.empty());
    EXPECT_EQ(combinedChanges(), combined);

    // A health change is announced with the combined status, changed or not.
    fromAnotherThread([&] { report->updateHealthStatus(healthValue(2)); });
    EXPECT_EQ(record->count("OnHealthStatusChanged"), 1);
    EXPECT_EQ(record->count("OnConnectionStatusChanged"), 0);
    EXPECT_EQ(combinedChanges(), combined + 1);
    // The one listed record went from 1 to 2, and the combined status follows it.
    EXPECT_EQ(manager->getCombinedServerHealthStatus(), healthValue(2));
    HealthState state;
    // The connection is new, while health repeats the current 2. One callback for the connection
    // is due, and none for health or the combined status.
    state.connectionStatus.value = connection(4);
    state.healthStatus.value = healthValue(2);
    fromAnotherThread([&] { report->updateState(state); });
    EXPECT_EQ(record->count("OnConnectionStatusChanged"), 1);
    EXPECT_EQ(combinedChanges(), combined + 1);
    EXPECT_EQ(report->getInfo()->getConnectionStatus(), connection(4));
    EXPECT_FALSE(record->offDispatcher);
}

TEST_F(ServerHealthTest, CombinedStatusIsBadWhenAnyRecordIs) {
    EXPECT_EQ(manager->getCombinedServerHealthStatus(), healthValue(1));  // no records
    auto good = reporter(1);
    auto other = reporter(1);
    fromAnotherThread([&] {
        good->commit();
        other->commit();
    });
    EXPECT_EQ(manager->getCombinedServerHealthStatus(), healthValue(1));
    // One record at 2 outweighs the other, which is still at 1.
    fromAnotherThread([&] { other->updateHealthStatus(healthValue(2)); });
    EXPECT_EQ(manager->getCombinedServerHealthStatus(), healthValue(2));
    EXPECT_FALSE(manager->isCombinedServerHealthStatusChanged());  // reset after the announcement

    bool refused = false;
    std::thread([&] {
        try {
            manager->getCombinedServerHealthStatus();
        } catch (const DispatcherAccessExceptionImpl& e) {
            // The exception names the refused method, which shows that the manager's own check
            // stopped the call.
            refused = e.getName() == "HealthManager::getCombinedServerHealthStatus";
        }
    }).join();
    EXPECT_TRUE(refused);
}

TEST_F(ServerHealthTest, ServerDetailsChangeAllTogetherOrNotAtAll) {
    auto report = reporter();
    fromAnotherThread([&] { report->commit(); });
    auto record = observe(*report);
    const auto family = static_cast<IPAddressFamilyEnum::IPAddressFamily>(0);
    const auto type = static_cast<ServerTypeEnum::ServerType>(2);
    // A separate object with the same code and severity as the record's initial reason. It must
    // count as equal, so the comparison goes by content and not by pointer.
    auto sameReason = std::make_shared<ServiceEventImpl>(
        factory, 1, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(7), true, true);

    fromAnotherThread(
        [&] { report->updateInfo("cc.example.test", family, sameReason, "Call control", "8443", "TLS", type); });
    // The seven values equal those given by reporter(), so nothing is announced.
    EXPECT_EQ(record->count("OnInfoChanged"), 0);

    // Differs from the current reason in code and severity; the other six values stay the same, so
    // the reason alone must trigger the update.
    auto otherReason = std::make_shared<ServiceEventImpl>(
        factory, 1007, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true);
    fromAnotherThread(
        [&] { report->updateInfo("cc.example.test", family, otherReason, "Call control", "8443", "TLS", type); });
    EXPECT_EQ(record->count("OnInfoChanged"), 1);
    EXPECT_EQ(record->count("OnAddressChanged"), 0);  // no per-property notification
    // The record holds the object passed in, not a copy.
    EXPECT_EQ(report->getInfo()->getErrorReason(), otherReason);

    fromAnotherThread([&] {
        report->updateInfo("cc2.example.test", static_cast<IPAddressFamilyEnum::IPAddressFamily>(1), otherReason,
                           "Backup", "5061", "TCP", static_cast<ServerTypeEnum::ServerType>(3));
    });
    // Six values change at once, yet the count rises by one, from 1 to 2.
    EXPECT_EQ(record->count("OnInfoChanged"), 2);
    const auto info = report->getInfo();
    EXPECT_EQ(info->getAddress(), "cc2.example.test");
    EXPECT_EQ(static_cast<int>(info->getAddressFamily()), 1);
    EXPECT_EQ(info->getFriendlyName(), "Backup");
    EXPECT_EQ(info->getPort(), "5061");
    EXPECT_EQ(info->getTransportProtocol(), "TCP");
    EXPECT_EQ(static_cast<int>(info->getType()), 3);
}

TEST_F(ServerHealthTest, ResetStartsAFreshRecordAndTheOldOneStaysListed) {
    auto report = reporter();
    fromAnotherThread([&] { report->commit(); });
    // Kept so that the old record can be told from the new one after the reset.
    const auto old = report->getInfo();
    fromAnotherThread([&] { report->reset(); });
    EXPECT_FALSE(report->isCommitted());
    EXPECT_NE(report->getInfo(), old);
    // The reporter's state starts over too: connection 0 and health 1, with the health flag set so
    // that the next update applies health to the new record.
    EXPECT_EQ(report->getState().connectionStatus.value, connection(0));
    EXPECT_EQ(report->getState().healthStatus.value, healthValue(1));
    EXPECT_TRUE(report->getState().healthStatus.changed);
    EXPECT_EQ(report->getInfo()->getAddress(), "");  // initial values
    // The new record itself starts at health 2 while the reporter's state says 1; the reset does
    // not carry the state into the record.
    EXPECT_EQ(static_cast<int>(report->getInfo()->getHealthStatus()), 2);
    fromAnotherThread([&] { report->commit(); });
    EXPECT_EQ(manager->getServerHealthInformation()->size(), 2u);
    // The first record keeps its place at the front, and the new one is added behind it.
    EXPECT_EQ(manager->getServerHealthInformation()->front(), old);
}

// Three threads run 200 steps each on one shared reporter while the test thread pumps. The outcome
// of single updates depends on timing, so the number of listed records is the one value checked at
// the end.
TEST_F(ServerHealthTest, ReportsFromManyThreadsWhileResetting) {
    auto report = reporter();
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        reporters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The offset `t` puts the threads out of step, so different operations meet. Over
                // 200 steps each thread reaches each case 50 times.
                switch ((i + t) % 4) {
                    case 0:
                        // Within one thread the value stays the same: threads 0 and 2 come here
                        // with even `i` and report 1, thread 1 with odd `i` and reports 2.
                        report->updateHealthStatus(healthValue(1 + i % 2));
                        break;
                    case 1:
                        report->updateInfo("h" + std::to_string(i),
                                           static_cast<IPAddressFamilyEnum::IPAddressFamily>(0), nullptr, "n", "1",
                                           "TLS", static_cast<ServerTypeEnum::ServerType>(0));
                        break;
                    case 2:
                        report->reset();
                        break;
                    default:
                        // Each commit adds one entry, whether or not a reset came in between,
                        // since a repeated commit lists its record again.
                        report->commit();
                        (void)report->getInfo();
                        (void)report->getState();
                }
            }
        });
    }
    // Joins the reporters on a thread of its own, which leaves the test thread free to pump while
    // they run.
    std::thread stopper([&] {
        for (auto& r : reporters) {
            r.join();
        }
        // Set after the last join, so no reporter can post once the loop below sees it.
        stop = true;
    });
    while (!stop) {
        factory->getServicesDispatcher()->pumpAll();
    }
    stopper.join();
    // Catches work posted after the loop's last pump but before the flag was seen.
    factory->getServicesDispatcher()->pumpAll();
    // Three threads times 50 commits make 150 entries; a lost or doubled commit would change the
    // number.
    EXPECT_EQ(manager->getServerHealthInformation()->size(), static_cast<std::size_t>(3 * 50));
}

TEST_F(ServerHealthTest, AdditionalInformationItems) {
    auto report = reporter();
    fromAnotherThread([&] { report->commit(); });
    auto record = observe(*report);
    // Items are added and removed through the implementation class. These calls come straight from
    // the test thread, which is the dispatcher thread, so no pump is needed.
    auto info = std::dynamic_pointer_cast<ServerHealthInformationImpl>(report->getInfo());
    auto item = std::make_shared<ServerHealthAdditionalInformationImpl>(factory);
    item->setName("Registrar");
    item->setValue("primary");
    info->addAdditionalInformation(item);
    ASSERT_EQ(record->lastAdded->size(), 1u);
    EXPECT_EQ(record->lastAdded->front(), item);
    EXPECT_TRUE(record->lastRemoved->empty());
    EXPECT_EQ(info->getAdditionalInformation()->size(), 1u);

    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // Null is logged as a warning and changes nothing; the count checked further down is still 1.
    info->removeAdditionalInformation(nullptr);
    EXPECT_TRUE(capture.contains("Null reference passed to function"));
    // This item was not added, so there is nothing to remove and no callback. The count of 1 comes
    // from the earlier addition.
    info->removeAdditionalInformation(std::make_shared<ServerHealthAdditionalInformationImpl>(factory));
    EXPECT_EQ(record->count("OnAdditionalInformationChanged"), 1);
    info->removeAdditionalInformation(item);
    EXPECT_EQ(record->count("OnAdditionalInformationChanged"), 2);
    ASSERT_EQ(record->lastRemoved->size(), 1u);
    EXPECT_EQ(record->lastRemoved->front(), item);
    // Removing the last item leaves an empty list, not a null one.
    EXPECT_TRUE(info->getAdditionalInformation()->empty());
}
