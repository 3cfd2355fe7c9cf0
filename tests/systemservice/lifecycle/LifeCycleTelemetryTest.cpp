// Sign-in telemetry over the recording telemetry service of the shared test
// environment, the real configuration service and the system service's real
// server-health records; the services dispatcher is pumped by the test thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LifeCycleTelemetryService.h"
#include "RecordingTelemetryService.h"
#include "ServerHealth.h"
#include "ServiceEventImpl.h"
#include "TestSupport.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServerHealthInformation.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/SystemUtils.h"
#include "zarvikcoreutils/TimeUtils.h"

using namespace DraxelUnified;
using zarviktest::RecordingTelemetryService;

namespace {

using Family = IPAddressFamilyEnum::IPAddressFamily;

// The recorder is handed straight to each service by telemetry() and is not registered in the
// factory by SetUp, so a test can also try out a service that has none.
class LifeCycleTelemetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("profile");
        provider = std::make_shared<ConfigurationServiceProviderImpl>();
        factory = provider->getUnifiedFactory();
        ASSERT_TRUE(factory);
        InjectConfigService(factory);
        factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        pump();
        // Checked after the pump because the start may finish in queued tasks. Without a running
        // configuration service the tests below could not store or read values.
        ASSERT_TRUE(factory->IsFeatureSetStarted(1300));
        recorder = std::make_shared<RecordingTelemetryService>(factory);
    }
    void TearDown() override {
        // SetUp stops at its first assertion when there is no factory, and then nothing was
        // started that needs undoing.
        if (!factory) {
            return;
        }
        pump();
        // Let the background writes of the user file finish before the reset.
        constexpr int kThreads = 4;
        // Each block counts itself and then holds its worker until all four have arrived. With
        // four workers that can happen only when none of them is still busy with an earlier write.
        // The counter is shared by value so that it outlives this function for a block that is
        // still running.
        auto arrived = std::make_shared<std::atomic<int>>(0);
        std::vector<std::thread> waiters;
        for (int i = 0; i < kThreads; ++i) {
            // Separate threads are used because a caller that waits for its own block would never
            // get to enqueue the next one, while the first block waits for all four.
            waiters.emplace_back([this, arrived] {
                factory->getBackgroundDispatcher()->enqueueBlock(
                    [arrived] {
                        arrived->fetch_add(1);
                        zarviktest::waitFor([&] { return arrived->load() >= kThreads; });
                    },
                    "test-drain");
            });
        }
        // Joined before the reset, since these threads reach the factory through the fixture.
        for (auto& waiter : waiters) {
            waiter.join();
        }
        factory->Reset();
    }

    void pump() { factory->getServicesDispatcher()->pumpAll(); }
    // The pump delivers the change before this returns, so a test may read the effect on an open
    // record in its next statement.
    void setConfig(const std::wstring& key, const std::string& value) {
        provider->setConfigValue(key, value);
        pump();
    }
    // Reads the member `recorder` at the time of the call: a test that replaces the recorder has
    // to do so before calling this. The system service is passed by the server-health test and
    // stays null elsewhere.
    std::shared_ptr<LifeCycleTelemetryService> telemetry(std::shared_ptr<SystemService> system = nullptr) {
        return std::make_shared<LifeCycleTelemetryService>(provider, recorder, std::move(system));
    }
    // Each pair is the event code followed by the value that ends up in result_service: {1006,
    // 1001} is reported as result 1006 and result_service 1001. An empty argument gives an empty
    // list, not a null one.
    LifeCycleTelemetryService::EventList events(std::vector<std::pair<unsigned, unsigned>> codes) {
        auto list = std::make_shared<std::vector<std::shared_ptr<ServiceEvent>>>();
        for (const auto& code : codes) {
            list->push_back(std::make_shared<ServiceEventImpl>(
                factory, code.first, code.second, ServiceEventSeverityEnum::ServiceEventSeverity(0), true, true));
        }
        return list;
    }

    std::shared_ptr<ConfigurationServiceProviderImpl> provider;
    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<RecordingTelemetryService> recorder;
};

// One handle is used before and after the registration, which shows that the service is looked up
// when needed and not just at construction.
TEST_F(LifeCycleTelemetryTest, WithoutAServiceEveryOperationDoesNothingUntilOneIsRegistered) {
    LifeCycleTelemetryService handle(provider, nullptr, nullptr);
    // The counter belongs to the process and other tests raise it too, so it is compared with its
    // value here and not with zero.
    const auto before = LifeCycleTelemetryRecordId.load();
    EXPECT_FALSE(handle.telemetryServiceInjected());
    handle.registerAsTelemetryCallback();
    handle.updateTelemetryString("type", "Kelvo90Authenticator");
    handle.processUpgradeTelemetryData();
    handle.startMonitoringIPFamilyTelemetry();
    handle.stopMonitoringIPFamilyTelemetry();
    handle.endSuccessStartFlow("LOGGED_IN", 0);
    EXPECT_EQ(LifeCycleTelemetryRecordId.load(), before);
    // Nothing was stored either: the upgrade check did not run.
    EXPECT_EQ(provider->getConfigValue(L"LAST_KNOWN_VERSION"), "");
    // Answered without a service.
    EXPECT_FALSE(handle.onNotSubmittableEventReconstituted("ip_info", ""));
    // With no service to ask, the event type decides the answer: refused for ip_info just above,
    // accepted for Login.
    EXPECT_TRUE(handle.onNotSubmittableEventReconstituted("Login", ""));

    // Found in the process-wide factory once it is registered.
    factory->setService<TelemetryService>(9117, recorder);
    EXPECT_TRUE(handle.telemetryServiceInjected());
    handle.registerAsTelemetryCallback();
    // Called twice on purpose: the list below must still hold each type once.
    handle.registerAsTelemetryCallback();
    EXPECT_EQ(recorder->registeredTypes(), (std::vector<std::string>{"Login", "ip_info"}));
}

// A host that never reads its records back (the example's service library)
// makes its recording service with a limit: one "Login" record per sign-in
// no longer stays for the life of the process.
TEST_F(LifeCycleTelemetryTest, ARecorderWithALimitKeepsOnlyTheLatestRecords) {
    // Five sign-ins are recorded per round. A limit of 0 keeps none of them and a limit of 2 keeps
    // two, although all five were submitted.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(keep);
        recorder = std::make_shared<RecordingTelemetryService>(factory, keep);
        auto handle = telemetry();
        handle->registerAsTelemetryCallback();
        for (int i = 0; i < 5; ++i) {
            handle->updateTelemetryString("type", "Kelvo90Authenticator");
            handle->endSuccessStartFlow("LOGGED_IN", 0);
        }
        EXPECT_EQ(recorder->submitted().size(), keep);
        // Ending the flow closes the record whatever the limit, so nothing is left open either.
        EXPECT_TRUE(recorder->open("Login").empty());
    }
}

TEST_F(LifeCycleTelemetryTest, LoginRecordCarriesDefaultsFieldsAndTheOutcome) {
    auto handle = telemetry();
    handle->registerAsTelemetryCallback();
    struct Case {
        const char* name;
        LifeCycleTelemetryService::EventList events;
        const char* result;
        const char* resultService;
    };
    // A null list and an empty one have to look alike in the record, both as -1. In the last case
    // the second event, 1002 with 1000, must leave no trace.
    const std::vector<Case> cases = {
        {"no events", nullptr, "-1", "-1"},
        {"empty events", events({}), "-1", "-1"},
        {"first event wins", events({{1006, 1001}, {1002, 1000}}), "1006", "1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = LifeCycleTelemetryRecordId.load();
        // The recorder is shared by all cases and its list keeps growing, so each case checks for
        // exactly one more record.
        const auto submittedBefore = recorder->submitted().size();
        // Integers and booleans are stored as text, so 3 is read back below as "3" and true as
        // "true".
        handle->updateTelemetryInteger("discovery/duration", 3);
        handle->updateTelemetryBoolean("fast_login", true);
        handle->updateTelemetryString("primary_auth/type", "Kelvo90Authenticator");
        // 2.5 s back: whole seconds, truncated.
        handle->endFailedStartFlow(c.events, "EMAIL_ADDRESS_REQUIRED",
                                   ZarvikCoreUtils::TimeUtils::UTCNowInMicroseconds() - 2500000);
        // One submission raises the counter by one; the field updates before it do not count.
        EXPECT_EQ(LifeCycleTelemetryRecordId.load(), before + 1);
        const auto submitted = recorder->submitted();
        ASSERT_EQ(submitted.size(), submittedBefore + 1);
        EXPECT_EQ(submitted.back().first, "Login");
        auto fields = submitted.back().second;
        EXPECT_EQ(fields["discovery/duration"], "3");
        EXPECT_EQ(fields["fast_login"], "true");
        EXPECT_EQ(fields["primary_auth/type"], "Kelvo90Authenticator");
        EXPECT_EQ(fields["exit_path"], "EMAIL_ADDRESS_REQUIRED");
        EXPECT_EQ(fields["result"], c.result);
        EXPECT_EQ(fields["result_service"], c.resultService);
        // The start lies 2,500,000 microseconds back and the call adds its own running time. The
        // result stays "2" as long as that takes less than another half second.
        EXPECT_EQ(fields["total_time"], "2");
        // Defaults written when the service created the record.
        EXPECT_EQ(fields["support_voice_push"], "true");
        EXPECT_EQ(fields["user_prompted"], "false");
        // These fields were not set by this test, unlike primary_auth/type, so they still hold
        // what registration or creation put there.
        EXPECT_EQ(fields["primary_auth/duration"], "-1");
        EXPECT_EQ(fields["primary_auth/used_sso"], "false");
        EXPECT_EQ(fields["discovery/corvix_service_profile"], "false");
        EXPECT_EQ(fields["discovery/mode"], "");
    }
    // Success reports 0 in both result fields, which keeps it apart from the -1 of a failure that
    // came without events.
    handle->endSuccessStartFlow("LOGGED_IN", ZarvikCoreUtils::TimeUtils::UTCNowInMicroseconds());
    auto fields = recorder->submitted().back().second;
    EXPECT_EQ(fields["result"], "0");
    EXPECT_EQ(fields["result_service"], "0");
    EXPECT_EQ(fields["exit_path"], "LOGGED_IN");
}

// The cases build on each other: the first one stores the current version itself, the second
// overwrites it with an older one, and the third stores the current version again.
TEST_F(LifeCycleTelemetryTest, UpgradeRecordOnlyWhenTheVersionChanged) {
    ZarvikCoreUtils::SystemUtils::setQueltoVersion({14, 3, 2, 118});
    auto handle = telemetry();
    struct Case {
        const char* name;
        const char* stored;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"first run", "", true},
        {"older version", "14.2.0.90", true},
        {"same version", "14.3.2.118", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the first run the key is left untouched, so the check meets a value that was never
        // written, not one that was set to empty.
        if (*c.stored) {
            setConfig(L"LAST_KNOWN_VERSION", c.stored);
        }
        // Upgrade records are read from sent() and not from submitted(), which holds the records
        // that were opened and filled first.
        const auto sentBefore = recorder->sent().size();
        handle->processUpgradeTelemetryData();
        pump();
        const auto sent = recorder->sent();
        ASSERT_EQ(sent.size(), sentBefore + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(sent.back().first, "Upgrade");
            auto fields = sent.back().second;
            EXPECT_EQ(fields["previous_version"], c.stored);
        }
        // Holds in all three cases. Were the value not updated after a report, the next start
        // would report the same upgrade again.
        EXPECT_EQ(provider->getConfigValue(L"LAST_KNOWN_VERSION"), "14.3.2.118");
    }
}

TEST_F(LifeCycleTelemetryTest, IpModeIsReportedOnlyForItsThreeExactValues) {
    auto handle = telemetry();
    handle->registerAsTelemetryCallback();
    struct Case {
        const char* value;
        const char* reported;
    };
    // The match is exact, including case: "Dual_Stack" gives "dual" while "dual_stack" gives an
    // empty mode. The record is still submitted for an unknown value.
    const std::vector<Case> cases = {
        {"IPV4_Only", "v4"}, {"IPV6_Only", "v6"}, {"Dual_Stack", "dual"}, {"dual_stack", ""}, {"other", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setConfig(L"IP_MODE", c.value);
        handle->startMonitoringIPFamilyTelemetry();
        // Stopping is what submits the record, so every round adds a new ip_info entry that back()
        // then returns.
        handle->stopMonitoringIPFamilyTelemetry();
        const auto submitted = recorder->submitted();
        ASSERT_FALSE(submitted.empty());
        EXPECT_EQ(submitted.back().first, "ip_info");
        auto fields = submitted.back().second;
        EXPECT_EQ(fields["mode"], c.reported);
    }
    // A change while monitoring is reported.
    setConfig(L"IP_MODE", "IPV4_Only");
    handle->startMonitoringIPFamilyTelemetry();
    // The record opened with v4 has to change to v6 without a restart. It is read through open()
    // because it is not submitted until the stop.
    setConfig(L"IP_MODE", "IPV6_Only");
    EXPECT_EQ(recorder->open("ip_info")["mode"], "v6");
    handle->stopMonitoringIPFamilyTelemetry();
}

TEST_F(LifeCycleTelemetryTest, HealthRecordMovingFromIpv4ToIpv6EndsWithBothFieldsTrue) {
    auto system = std::make_shared<SystemServiceImpl>(factory);
    // Registered in the factory as well as passed to the handle, because the health records below
    // are given the factory and not the service.
    factory->setService<SystemService>(1000, system);
    auto handle = telemetry(system);
    handle->registerAsTelemetryCallback();
    // As the checks show, family 0 is reported under v4 and family 1 under v6, and server type 2
    // under softphone.
    ServerHealth softphone(factory, "cc.example.test", Family(0), "Call control", 8443, "TLS",
                           ServerTypeEnum::ServerType(2), ServerConnectionStatusEnum::ServerConnectionStatus(1),
                           ServerHealthStatusEnum::ServerHealthStatus(1));
    ServerHealth other(factory, "other.example.test", Family(1), "Other", 443, "TLS", ServerTypeEnum::ServerType(5),
                       ServerConnectionStatusEnum::ServerConnectionStatus(1),
                       ServerHealthStatusEnum::ServerHealthStatus(1));
    // Committed before monitoring starts, so the start has to pick up records that already exist
    // and not just later changes.
    softphone.commit();
    pump();
    handle->startMonitoringIPFamilyTelemetry();
    EXPECT_EQ(recorder->open("ip_info")["v4/softphone"], "true");
    EXPECT_EQ(recorder->open("ip_info")["v6/softphone"], "false");
    // A record added while monitoring is watched; other server types are not reported.
    other.commit();
    pump();
    // Moves the same server from family 0 to family 1. The port is passed as text here, unlike in
    // the constructor.
    softphone.updateInfo("cc.example.test", Family(1), nullptr, "Call control", "8443", "TLS",
                         ServerTypeEnum::ServerType(2));
    pump();
    handle->stopMonitoringIPFamilyTelemetry();
    auto fields = recorder->submitted().back().second;
    // Stays true although the server now uses family 1: a field that was set during monitoring is
    // not taken back, so the record shows every family seen up to the stop.
    EXPECT_EQ(fields["v4/softphone"], "true");
    EXPECT_EQ(fields["v6/softphone"], "true");
    EXPECT_EQ(fields["v6/deskphone"], "false");
    EXPECT_EQ(fields["v4/meetings"], "false");
    // After the stop nothing is watched any more.
    softphone.updateInfo("cc.example.test", Family(0), nullptr, "Call control", "8443", "TLS",
                         ServerTypeEnum::ServerType(2));
    pump();
    // A change after the stop must not open a new record, which is why the open one has to be
    // empty and not merely unchanged.
    EXPECT_TRUE(recorder->open("ip_info").empty());
}

}  // namespace
