#pragma once
// Loopback set-up for the global edge state: two edge gateways with their
// own certificates, published as SRV targets of "_pontra-edge._tls.example.com"
// by a dnsmasq; an HTTP port over libcurl that reaches every gateway name on
// 127.0.0.1; and controllable doubles of the detection controller and the
// credentials manager.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EdgeGateway.h"
#include "LoopbackDns.h"
#include "LoopbackEdgeHttpClient.h"
#include "TestSupport.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/edge/GlobalEdgeStateImpl.h"

namespace edgestate {

using LoopbackEdgeHttpClient = zarviktest::LoopbackEdgeHttpClient;

// The detection controller, its readings set by the test.
class TestDetectionController : public draxel::edge::EdgeDetectionController {
public:
    void set(bool edge, bool internal);
    void setRecords(std::vector<draxel::edge::EdgeServiceRecordData> records);
    // Takes the records from an SRV lookup (lowest priority first).
    void loadSrvRecords(const std::string& name);
    // Tells every registered observer, as the real controller does after a change.
    void fire();
    // Runs `hook` once, inside the next reading of the service records.
    void duringNextReading(std::function<void()> hook);
    std::size_t observerCount();
    int reads() const { return reads_.load(); }

    bool isEdgeAvailable() override;
    bool isOnPremServerAvailable() override;
    std::vector<draxel::edge::EdgeServiceRecordData> getEdgeServiceRecordData() override;
    // The internal service records (the default-port rewrite reads the
    // "_morvane-yelt" one); none unless set.
    void setInternalRecords(std::vector<draxel::edge::ServiceRecord> records);
    std::vector<draxel::edge::ServiceRecord> getInternalServiceRecords(bool) override;
    void enqueueProperEdgeTransitionEvent() override {}
    void registerVisibilityChangeObserver(std::shared_ptr<draxel::edge::VisibilityChangeObserver> o) override;
    void unregisterVisibilityChangeObserver(std::shared_ptr<draxel::edge::VisibilityChangeObserver> o) override;
    // Counts the network-sensing observers registered and not unregistered.
    void registerNetworkSensingObserver(std::shared_ptr<draxel::edge::NetworkSensingObserver>) override {
        ++sensingObservers;
    }
    void unregisterNetworkSensingObserver(std::shared_ptr<draxel::edge::NetworkSensingObserver>) override {
        --sensingObservers;
    }
    std::atomic<int> sensingObservers{0};
    void setDomains(const std::string&, const std::string&) override {}
    void setNetworkTransitionDetectionController(
        std::shared_ptr<draxel::edge::EdgeTransitionDetectionController>) override {}
    std::shared_ptr<draxel::edge::EdgeTransitionDetectionController> getNetworkTransitionDetectionController()
        override {
        return nullptr;
    }
    void stop() override {}

private:
    std::mutex mutex_;
    bool edge_ = true;
    bool internal_ = false;
    std::vector<draxel::edge::EdgeServiceRecordData> records_;
    std::vector<draxel::edge::ServiceRecord> internalRecords_;
    std::set<std::shared_ptr<draxel::edge::VisibilityChangeObserver>> observers_;
    std::atomic<int> reads_{0};
    std::function<void()> duringReading_;
};

class TestCredentialsManager : public draxel::edge::CredentialsManager {
public:
    void set(const std::string& user, const std::string& password);
    std::shared_ptr<draxel::edge::Credentials> getCredentials() override;
    void onCredentialsVerified(std::shared_ptr<draxel::edge::Credentials>) override { ++verified; }
    void onCredentialsFailed(std::shared_ptr<draxel::edge::Credentials>) override { ++failed; }
    bool hasEdgeInitCompleted() override;
    // Runs `hook` once, inside the next hasEdgeInitCompleted().
    void duringNextInitCheck(std::function<void()> hook);
    std::atomic<int> verified{0};
    std::atomic<int> failed{0};

private:
    std::mutex mutex_;
    std::shared_ptr<draxel::edge::Credentials> credentials_;
    std::function<void()> duringInitCheck_;
};

// Counts notifications; the first connectivity call may be held until released.
class RecordingObserver : public draxel::edge::GlobalEdgeStateObserver {
public:
    void onGlobalEdgeStateConnectivityChanges() override;
    void onGlobalEdgeConfigAvailable() override { ++configAvailable; }
    void holdFirstCall();
    bool waitUntilHeld();
    void release();
    std::atomic<int> connectivity{0};
    std::atomic<int> configAvailable{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
    bool released_ = false;
};

class RecordingListener : public draxel::edge::GetEdgeConfigurationListener {
public:
    void onEdgeConfigurationRetrieved(unsigned int requestId,
                                      const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result) override;
    struct Call {
        unsigned int id;
        draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::Result result;
    };
    std::vector<Call> calls();

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

class EdgeStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the state over the real request and this fixture's doubles.
    std::shared_ptr<draxel::edge::GlobalEdgeStateImpl> build(const std::string& domain = "example.com");
    // Restarts gateway `n` (1 or 2) with `options` and publishes its new port.
    void restartGateway(int n, const zarviktest::EdgeGatewayOptions& options);
    // Requests of gateway `n` whose target contains `text`.
    std::size_t requestsTo(int n, const std::string& text = "get_edge_");
    // Stops the state, drops it and checks that nothing keeps it alive.
    void finish(std::shared_ptr<draxel::edge::GlobalEdgeStateImpl>& state);

    zarviktest::TempDir dir_;
    std::unique_ptr<zarviktest::TestCertificateAuthority> authority_;
    std::unique_ptr<zarviktest::EdgeGateway> gateways_[2];
    std::unique_ptr<zarviktest::Dnsmasq> dns_;
    std::shared_ptr<LoopbackEdgeHttpClient> http_;
    std::shared_ptr<TestDetectionController> controller_;
    std::shared_ptr<TestCredentialsManager> credentials_;
    std::shared_ptr<draxel::edge::GlobalEdgeStateImpl> state_;

private:
    void publish();
    int restarts_ = 0;
};

}  // namespace edgestate
