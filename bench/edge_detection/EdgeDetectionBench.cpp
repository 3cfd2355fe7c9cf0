// Transitions between inside and outside, each timed from the network-change
// hint to the finding that decides it, with shortened detection parameters:
//
// - inside -> outside: the inside machine monitors with an internal sensor
//   whose records are gone; an "IpInterfaceChanged" hint makes it sense, and
//   the decision is the report that direct connectivity is unavailable and
//   the edge available (two SRV lookups);
// - outside -> inside: the outside machine polls with an internal sensor
//   whose records are published; a "NetworkActivity" hint makes it probe, see
//   the internal network and confirm it with three TCP connects 10 ms apart,
//   and the decision is the report that direct connectivity is available.
//
// 100 transitions, alternating; the median and the worst are reported as
// counters (milliseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackDns.h"
#include "TcpListener.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionControllerImpl.h"
#include "draxelnetutils/edge/NetworkSensors.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace {

using namespace draxel::edge;
using Clock = std::chrono::steady_clock;

// Counts the deciding findings.
class DecisionObserver : public InternalConnectivityObserver {
public:
    void onInternalConnectivityAvailable(std::uint32_t, const ServiceRecord&, const std::string&) override { tell(); }
    void onInternalConnectivityUnavailable(std::uint32_t, const std::string&) override {}
    void onEdgeConnectivityAvailable(std::uint32_t, const std::vector<EdgeServiceRecordData>&,
                                     const std::string&) override {}
    void onEdgeConnectivityUnavailable(std::uint32_t, const std::string&) override {}
    void onDirectAndEdgeConnectivityUnavailable(std::uint32_t, const std::string&) override {}
    void onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(std::uint32_t,
                                                                     const std::vector<EdgeServiceRecordData>&,
                                                                     const std::string&) override {
        tell();
    }
    void onConfirmingDirectConnectivity(std::uint32_t, const std::string&) override {}

    std::size_t decisions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return decisions_;
    }
    // Waits up to 10 s for more than `seen` decisions.
    bool waitBeyond(std::size_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return decisions_ > seen; });
    }

private:
    void tell() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++decisions_;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t decisions_ = 0;
};

DetectionParameters shortened(const std::string& internalDomain) {
    DetectionParameters p;
    p.domainName = "edge.bench.lan";
    p.pollingStateQuietPeriodInSeconds = 0;
    p.monitoringStateQuietPeriodInSeconds = 0;
    p.confirmingStateRequiredTestCount = 3;
    p.confirmingStateDelayBetweenTestsInMilliseconds = 10;
    p.internalNetworkSensor = std::make_shared<EnterpriseNetworkSensor>(
        EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, internalDomain);
    return p;
}

bool waitForState(const std::function<std::string()>& state, const std::string& wanted) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < limit) {
        if (state() == wanted) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void HintToDecision(benchmark::State& state) {
    draxellogger::setLevel(draxellogger::Level::Error);
    zarviktest::TcpListener listener(true);
    const std::string port = std::to_string(listener.port());
    zarviktest::Dnsmasq dns({"--local=/bench.lan/", "--host-record=probe.bench.lan,192.0.2.1",
                             "--srv-host=_morvane-yelt._tcp.corp.bench.lan,127.0.0.1," + port + ",10,10",
                             "--srv-host=_pontra-edge._tls.edge.bench.lan,edge1.edge.bench.lan,443,10,10"},
                            "probe.bench.lan");
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    draxel::dns::DnsUtils::setCustomNameServerAddress(dns.address());

    auto controller = EdgeTransitionDetectionControllerImpl::build();
    auto observer = std::make_shared<DecisionObserver>();
    controller->start();
    controller->registerForInternalConectivityChanges(observer);

    std::vector<double> inward;
    std::vector<double> outward;
    bool inside = true;
    for (auto _ : state) {
        const std::size_t seen = observer->decisions();
        Clock::time_point hint;
        if (inside) {
            controller->enqueue(controller->createStartMonitoringFromInsideEvent(shortened("gone.bench.lan")));
            if (!waitForState([&] { return controller->getDetectDirectConnectUnavailableFsmState(); }, "Monitoring")) {
                state.SkipWithError("inside machine did not start monitoring");
                break;
            }
            hint = Clock::now();
            controller->enqueue(controller->createIpInterfaceChangedEvent());
        } else {
            controller->enqueue(controller->createStartPollingFromOutsideEvent(shortened("corp.bench.lan")));
            if (!waitForState([&] { return controller->getDetectDirectConnectAvailableFsmState(); }, "Polling")) {
                state.SkipWithError("outside machine did not start polling");
                break;
            }
            hint = Clock::now();
            controller->enqueue(controller->createNetworkActivityEvent());
        }
        if (!observer->waitBeyond(seen)) {
            state.SkipWithError("no decision");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - hint).count();
        (inside ? outward : inward).push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        inside = !inside;
    }
    controller.reset();
    draxel::dns::DnsUtils::setCustomNameServerAddress("");

    auto report = [&](const char* name, std::vector<double> values) {
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        state.counters[std::string(name) + "_median_ms"] = values[values.size() / 2];
        state.counters[std::string(name) + "_worst_ms"] = values.back();
    };
    std::vector<double> all = inward;
    all.insert(all.end(), outward.begin(), outward.end());
    report("all", all);
    report("to_outside", outward);
    report("to_inside", inward);
}

BENCHMARK(HintToDecision)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
