#pragma once
// The loopback world of the edge detection tests: a dnsmasq serving an
// internal zone, an edge zone and a few failure cases, with its query log;
// a socat TCP listener the internal SRV record points at; a recording
// internal connectivity observer; simulated time that the test moves by
// hand (the machines' quiet periods, deadlines and timers all run on it).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackDns.h"
#include "TcpListener.h"
#include "TestSupport.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/edge/DetectionParameters.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionController.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionControllerImpl.h"
#include "draxelnetutils/edge/NetworkSensors.h"

namespace detectiontest {

// Zones served (all below "test.lan", anything else there is NXDOMAIN):
//   corp.test.lan    "_morvane-yelt._tcp" -> 127.0.0.1:<listener port> (the
//                listener is the internal server) and "_lorviklogin._tcp";
//   lorvik.test.lan  only "_lorviklogin._tcp";
//   edge.test.lan    "_pontra-edge._tls" with two targets of different priority;
//   noedge.test.lan  TXT but no SRV records at the service names (no answer);
//   outside.test.lan nothing (NXDOMAIN);
// and the bare "_morvane-yelt._tcp" for an empty domain. Names outside
// "test.lan" are refused, which the lookups report as a time-out.
constexpr const char* kCorp = "corp.test.lan";
constexpr const char* kLorvik = "lorvik.test.lan";
constexpr const char* kEdge = "edge.test.lan";
constexpr const char* kNoEdge = "noedge.test.lan";
constexpr const char* kOutside = "outside.test.lan";

// dnsmasq with the zones above and --log-queries to a file.
class DetectionDns {
public:
    explicit DetectionDns(std::uint16_t internalServerPort);
    ~DetectionDns();
    std::string address() const { return server_->address(); }
    // SRV queries for `name` (no trailing dot) logged so far. Waits until a
    // marker query sent now shows in the log, so every earlier query is in.
    std::size_t srvQueries(const std::string& name);
    std::size_t srvQueriesTotal();

private:
    std::string logText();
    zarviktest::TempDir dir_;
    std::string logPath_;
    std::unique_ptr<zarviktest::Dnsmasq> server_;
    int markers_ = 0;
};

// What an internal connectivity observer was told.
struct Finding {
    std::string kind;  // the observer operation without "on"
    std::uint32_t sequence = 0;
    std::string eventName;
    draxel::edge::ServiceRecord record;
    std::vector<draxel::edge::EdgeServiceRecordData> edge;
    std::chrono::steady_clock::time_point at;  // on the simulated clock
};

class RecordingObserver : public draxel::edge::InternalConnectivityObserver {
public:
    // Findings are stamped with `time` (null: the real clock).
    explicit RecordingObserver(std::shared_ptr<draxel::TimeSource> time = nullptr) : time_(std::move(time)) {}
    void onInternalConnectivityAvailable(std::uint32_t s, const draxel::edge::ServiceRecord& r,
                                         const std::string& e) override;
    void onInternalConnectivityUnavailable(std::uint32_t s, const std::string& e) override;
    void onEdgeConnectivityAvailable(std::uint32_t s, const std::vector<draxel::edge::EdgeServiceRecordData>& r,
                                     const std::string& e) override;
    void onEdgeConnectivityUnavailable(std::uint32_t s, const std::string& e) override;
    void onDirectAndEdgeConnectivityUnavailable(std::uint32_t s, const std::string& e) override;
    void onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(
        std::uint32_t s, const std::vector<draxel::edge::EdgeServiceRecordData>& r, const std::string& e) override;
    void onConfirmingDirectConnectivity(std::uint32_t s, const std::string& e) override;

    std::vector<Finding> findings() const;
    std::size_t count(const std::string& kind) const;
    // Waits (generously) until `kind` was told `n` times.
    bool waitFor(const std::string& kind, std::size_t n = 1) const;
    void clear();

private:
    void add(Finding f);
    const std::shared_ptr<draxel::TimeSource> time_;
    mutable std::mutex mutex_;
    std::vector<Finding> findings_;
};

// A started controller over the loopback DNS, with a recording observer.
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Parameters for `domain` (where the edge record is looked for) with a
    // latching sensor for `internalDomain`, a quick confirmation (2 tests,
    // 50 ms apart) and the given quiet periods.
    draxel::edge::DetectionParameters parameters(const std::string& domain, const std::string& internalDomain,
                                                 std::int32_t pollingQuiet = 60, std::int32_t monitoringQuiet = 10);
    // Enqueues and waits until the reactor has handled every queued event.
    void enqueueAndSettle(std::unique_ptr<const draxel::edge::EdgeTransitionDetectionController::ControllerEvent> e);
    void settle();
    // Moves the simulated time by `by` from timer to timer, settling the
    // reactor after each step, so that every expiry's event is handled at
    // its due time.
    void advance(std::chrono::milliseconds by);
    // Advances in `step`s (at most 100 of them) until `done` holds.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds step);

    draxel::edge::DetectDirectConnectAvailableFsm::Statistics outsideStats();
    draxel::edge::DetectDirectConnectUnavailableFsm::Statistics insideStats();

    std::unique_ptr<zarviktest::TcpListener> listener_;
    std::unique_ptr<DetectionDns> dns_;
    std::shared_ptr<draxel::ManualTimeSource> clock_;
    std::shared_ptr<RecordingObserver> observer_;
    std::shared_ptr<draxel::edge::EdgeTransitionDetectionControllerImpl> controller_;
};

}  // namespace detectiontest
