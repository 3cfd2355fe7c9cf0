/*
 * Runs the detection controller against a DNS server started for the test and lets the test decide
 * when time passes. SetUp links the pieces: the listener's port goes into the SRV records, the
 * server's address into the process-wide resolver setting, and one manual clock into both
 * controller and observer. Findings reach the recording observer, which keeps them under a lock
 * for the test to read. Because events are handled asynchronously, settle() queues a marker event
 * and waits for its end; advance() and enqueueAndSettle() build on that. The DNS query log is read
 * in the same way, behind a marker query.
 */
#include "DetectionFixture.h"

#include <algorithm>

#include "dnsutils/DnsUtils.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace detectiontest {

using draxel::edge::DetectionParameters;
using draxel::edge::EdgeServiceRecordData;
using draxel::edge::EdgeTransitionDetectionController;
using draxel::edge::EdgeTransitionDetectionControllerImpl;
using draxel::edge::EnterpriseNetworkSensor;
using draxel::edge::EnterpriseNetworkSensorStrategy;
using draxel::edge::ServiceRecord;

// ---------------------------------------------------------------- DetectionDns

DetectionDns::DetectionDns(std::uint16_t internalServerPort) : dir_("detectdns") {
    logPath_ = dir_.path() + "/queries.log";
    const std::string port = std::to_string(internalServerPort);
    // The TXT records make the noedge service names exist, so an SRV lookup there gets an empty
    // answer instead of NXDOMAIN. The two edge targets are listed against their priority: edge2
    // with 20 comes before edge1 with 10, and in SRV records the lower number is preferred.
    server_ = std::make_unique<zarviktest::Dnsmasq>(
        std::vector<std::string>{
            "--local=/test.lan/",
            "--log-queries",
            "--log-facility=" + logPath_,
            "--host-record=probe.test.lan,192.0.2.1",
            "--txt-record=_pontra-edge._tls.noedge.test.lan,no service here",
            "--txt-record=_lorviklogin._tcp.noedge.test.lan,no service here",
            "--srv-host=_morvane-yelt._tcp.corp.test.lan,127.0.0.1," + port + ",10,10",
            "--srv-host=_lorviklogin._tcp.corp.test.lan,presence.corp.test.lan,5222,10,10",
            "--srv-host=_lorviklogin._tcp.lorvik.test.lan,127.0.0.1," + port + ",10,10",
            "--srv-host=_pontra-edge._tls.edge.test.lan,edge2.edge.test.lan,8443,20,10",
            "--srv-host=_pontra-edge._tls.edge.test.lan,edge1.edge.test.lan,443,10,10",
            "--srv-host=_morvane-yelt._tcp,bare.test.lan,8443,10,10",
        },
        "probe.test.lan");
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    draxel::dns::DnsUtils::setCustomNameServerAddress(server_->address());
}

// Both settings are process-wide and are changed while the server still runs, since members are
// destroyed after this body. They go in reverse order of declaration, so server_ ends before dir_,
// which holds its log.
DetectionDns::~DetectionDns() {
    draxel::dns::DnsUtils::setCustomNameServerAddress("");
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
}

std::string DetectionDns::logText() { return zarviktest::readFile(logPath_); }

namespace {
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
}  // namespace

std::size_t DetectionDns::srvQueries(const std::string& name) {
    // A new number for each call keeps an earlier marker's log line from ending the wait. The
    // suffix closes the number, so marker1 is not found inside marker10.
    const std::string marker = "marker" + std::to_string(++markers_) + ".test.lan";
    std::vector<draxel::dns::ARecord> ignored;
    // Only the log line this query leaves matters, so its outcome is ignored.
    draxel::dns::DnsUtils::executeARecordQuery(marker, ignored);
    std::string text;
    zarviktest::waitFor([&] {
        text = logText();
        return text.find(marker) != std::string::npos;
    });
    // The text before and after the name makes the match exact: a query for
    // "_lorviklogin._tcp.corp.test.lan" does not count for "corp.test.lan".
    return occurrences(text, "query[SRV] " + name + " from");
}

std::size_t DetectionDns::srvQueriesTotal() {
    // Called only for its wait on the log. The marker is an A query, so it does not add to the SRV
    // total.
    srvQueries("");
    return occurrences(logText(), "query[SRV] ");
}

// ---------------------------------------------------------------- RecordingObserver

void RecordingObserver::add(Finding f) {
    // Simulated time stands still between the test's steps, so a finding made while advance()
    // settles carries the exact due time of its timer.
    f.at = draxel::steadyNow(time_.get());
    std::lock_guard<std::mutex> lock(mutex_);
    findings_.push_back(std::move(f));
}

void RecordingObserver::onInternalConnectivityAvailable(std::uint32_t s, const ServiceRecord& r, const std::string& e) {
    // The braces follow Finding's field order: kind, sequence, event name, record, edge records,
    // time. The last is left empty because add() fills it.
    add({"InternalConnectivityAvailable", s, e, r, {}, {}});
}
void RecordingObserver::onInternalConnectivityUnavailable(std::uint32_t s, const std::string& e) {
    add({"InternalConnectivityUnavailable", s, e, {}, {}, {}});
}
void RecordingObserver::onEdgeConnectivityAvailable(std::uint32_t s, const std::vector<EdgeServiceRecordData>& r,
                                                    const std::string& e) {
    add({"EdgeConnectivityAvailable", s, e, {}, r, {}});
}
void RecordingObserver::onEdgeConnectivityUnavailable(std::uint32_t s, const std::string& e) {
    add({"EdgeConnectivityUnavailable", s, e, {}, {}, {}});
}
void RecordingObserver::onDirectAndEdgeConnectivityUnavailable(std::uint32_t s, const std::string& e) {
    add({"DirectAndEdgeConnectivityUnavailable", s, e, {}, {}, {}});
}
void RecordingObserver::onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(
    std::uint32_t s, const std::vector<EdgeServiceRecordData>& r, const std::string& e) {
    add({"DirectConnectivityUnavailableAndEdgeConnectivityAvailable", s, e, {}, r, {}});
}
void RecordingObserver::onConfirmingDirectConnectivity(std::uint32_t s, const std::string& e) {
    add({"ConfirmingDirectConnectivity", s, e, {}, {}, {}});
}

std::vector<Finding> RecordingObserver::findings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findings_;
}

std::size_t RecordingObserver::count(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& f : findings_) n += f.kind == kind ? 1 : 0;
    return n;
}

bool RecordingObserver::waitFor(const std::string& kind, std::size_t n) const {
    // The 30 seconds are real time, not simulated. count() takes the mutex itself, so it must not
    // be held here.
    return zarviktest::waitFor([&] { return count(kind) >= n; }, std::chrono::seconds(30));
}

void RecordingObserver::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    findings_.clear();
}

// ---------------------------------------------------------------- DetectionTest

namespace {
// Handled after every event queued before it; tells so when destroyed.
class MarkerEvent : public EdgeTransitionDetectionController::ControllerEvent {
public:
    explicit MarkerEvent(std::shared_ptr<std::atomic<bool>> done)
        : ControllerEvent("LogDiagnositics"), done_(std::move(done)) {}
    ~MarkerEvent() override { done_->store(true); }

private:
    // Shared with settle(), so the flag stays valid for the event even if settle() has given up
    // waiting and returned.
    std::shared_ptr<std::atomic<bool>> done_;
};
}  // namespace

// The order matters: the listener's port is needed for the DNS records, and both DNS and clock
// must be in place before the controller starts.
void DetectionTest::SetUp() {
    listener_ = std::make_unique<zarviktest::TcpListener>(true);
    dns_ = std::make_unique<DetectionDns>(listener_->port());
    clock_ = std::make_shared<draxel::ManualTimeSource>();
    observer_ = std::make_shared<RecordingObserver>(clock_);
    controller_ = EdgeTransitionDetectionControllerImpl::build();
    controller_->setTimeSourceForTestOnly(clock_);
    controller_->start();
    controller_->registerForInternalConectivityChanges(observer_);
}

void DetectionTest::TearDown() {
    // The controller is released first, while the DNS server and listener it uses still exist.
    controller_.reset();
    dns_.reset();
    listener_.reset();
}

DetectionParameters DetectionTest::parameters(const std::string& domain, const std::string& internalDomain,
                                              std::int32_t pollingQuiet, std::int32_t monitoringQuiet) {
    DetectionParameters p;
    p.domainName = domain;
    p.pollingStateQuietPeriodInSeconds = pollingQuiet;
    p.monitoringStateQuietPeriodInSeconds = monitoringQuiet;
    p.confirmingStateRequiredTestCount = 2;
    p.confirmingStateDelayBetweenTestsInMilliseconds = 50;
    p.internalNetworkSensor = std::make_shared<EnterpriseNetworkSensor>(
        EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, internalDomain);
    return p;
}

void DetectionTest::settle() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    controller_->enqueue(std::make_unique<MarkerEvent>(done));
    ASSERT_TRUE(zarviktest::waitFor([&] { return done->load(); }, std::chrono::seconds(30)));
}

void DetectionTest::advance(std::chrono::milliseconds by) {
    using Duration = draxel::ManualTimeSource::Duration;
    Duration left = by;
    while (left > Duration::zero()) {
        // Asked anew each round, because handling an expiry may set another timer. With a timer
        // due every 50 ms, advance(120 ms) moves by 50, 50 and 20.
        const Duration step = std::min(left, clock_->untilNextTimer());
        clock_->advance(step);
        settle();
        left -= step;
    }
}

bool DetectionTest::advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds step) {
    // The condition is tested before each step, so no time passes if it already holds, and once
    // more after the hundredth step.
    for (int i = 0; i < 100; ++i) {
        if (done()) return true;
        advance(step);
    }
    return done();
}

void DetectionTest::enqueueAndSettle(std::unique_ptr<const EdgeTransitionDetectionController::ControllerEvent> e) {
    controller_->enqueue(std::move(e));
    settle();
}

draxel::edge::DetectDirectConnectAvailableFsm::Statistics DetectionTest::outsideStats() {
    draxel::edge::DetectDirectConnectAvailableFsm::Statistics s;
    // A snapshot of this moment; call settle() first if events still queued should be counted.
    controller_->getDetectDirectConnectAvailableFsmStatistics(s);
    return s;
}

draxel::edge::DetectDirectConnectUnavailableFsm::Statistics DetectionTest::insideStats() {
    draxel::edge::DetectDirectConnectUnavailableFsm::Statistics s;
    controller_->getDetectDirectConnectUnavailableFsmStatistics(s);
    return s;
}

}  // namespace detectiontest
