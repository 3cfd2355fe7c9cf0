// The network event reporter: event names to the registered callbacks on the
// notification thread, hints and edge infrastructure events to the edge
// controllers once the global edge state exists.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "EdgeControllerDoubles.h"
#include "GlobalEdgeStateTestAccess.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"
#include "draxelnetutils/netutils/adapters/HttpEventReporterAdapter.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using draxel::netutils::NetworkEventCallback;
using draxel::netutils::NetworkEventReporterImpl;
using draxel::netutils::NetworkEventReporterObserver;
using edgedoubles::InfrastructureRecord;

// The two lists grow together under one mutex, so the same index in names_ and threads_ belongs to
// the same event. Events arrive on another thread while the test reads, hence the copies returned
// by the getters.
class RecordingCallback : public NetworkEventCallback {
public:
    void onNetworkEvent(const std::string& eventName) override {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(eventName);
        threads_.push_back(edgedoubles::currentThreadId());
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    std::vector<long> threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    // Polls until at least count events are in, taking the lock anew through names(). Since extra
    // events also satisfy it, the tests compare the full list afterwards.
    bool waitForCount(std::size_t count) const {
        return zarviktest::waitFor([&] { return names().size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<long> threads_;
};

// The observer, the infrastructure controller and the global edge state are process-wide, so the
// fixture replaces them around the test. The edge state is left out of SetUp() on purpose of use:
// tests that need it call installEdge() themselves.
class NetworkEventReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the registration. It leaves callback_ as the only listener,
        // whatever was registered earlier.
        NetworkEventReporterObserver::getInstance()->resetForTesting();
        NetworkEventReporterObserver::getInstance()->registerForNetworkEvents(callback_);
        // Installed even for tests that build no edge, so that they can show that nothing was
        // recorded here.
        infrastructure_ = std::make_shared<edgedoubles::RecordingInfrastructureController>();
        draxel::edge::EdgeInfrastructureEventController::setInstance(infrastructure_);
    }
    // Undoes the setup in reverse: the edge state that a test may have installed goes first, then
    // the infrastructure controller, then the registered callbacks.
    void TearDown() override {
        GlobalEdgeStateControllerTestAccess::clear();
        draxel::edge::EdgeInfrastructureEventController::setInstance(nullptr);
        NetworkEventReporterObserver::getInstance()->resetForTesting();
    }

    // A built edge subsystem whose transition controller records its events.
    std::shared_ptr<edgedoubles::RecordingTransitionController> installEdge() {
        auto transition = std::make_shared<edgedoubles::RecordingTransitionController>();
        auto detection = std::make_shared<edgedoubles::DetectionControllerDouble>();
        detection->transition = transition;
        auto state = std::make_shared<edgedoubles::StateWithDetection>();
        state->detection = detection;
        GlobalEdgeStateControllerTestAccess::install(state);
        return transition;
    }

    // Registration does not keep a callback alive, so the fixture has to hold this pointer for the
    // length of the test.
    std::shared_ptr<RecordingCallback> callback_ = std::make_shared<RecordingCallback>();
    std::shared_ptr<edgedoubles::RecordingInfrastructureController> infrastructure_;
    std::shared_ptr<draxel::netutils::NetworkEventReporter> reporter_ =
        draxel::netutils::NetUtilsFactory().createNetworkEventReporter();
};

// Five reports go in, four through the adapter and one directly, and both callbacks must hear the
// five names in that order.
TEST_F(NetworkEventReporterTest, CallbacksHearEveryReportByNameOnTheNotificationThread) {
    auto second = std::make_shared<RecordingCallback>();
    NetworkEventReporterObserver::getInstance()->registerForNetworkEvents(second);
    // Through the HTTP layer's adapter, as the clients report.
    draxel::netutils::adapters::HttpEventReporterAdapter adapter(reporter_);
    adapter.hintNetworkInterfaceMightHaveDropped("dropped");
    adapter.hintNetworkStackNotReady("stack");
    adapter.hintNetworkIsInUse("inuse");
    reporter_->hintHostOsIpInterfaceChanged("ipchange");
    adapter.edgeInfrastructureEvent("draxelnetutils.edge.oauthExpired", "edge1.example.com");

    // Callbacks get a name fixed by the kind of report. The hint texts such as "dropped" do not
    // appear, and neither does the edge label: the oauthExpired report arrives only as
    // "hintedgeInfrastructureEvent", with that exact lower-case spelling.
    const std::vector<std::string> expected = {"hintNetworkInterfaceMightHaveDropped", "hintNetworkStackNotReady",
                                               "hintNetworkIsInUse", "hintHostOsIpInterfaceChanged",
                                               "hintedgeInfrastructureEvent"};
    ASSERT_TRUE(callback_->waitForCount(expected.size()));
    ASSERT_TRUE(second->waitForCount(expected.size()));
    EXPECT_EQ(callback_->names(), expected);
    EXPECT_EQ(second->names(), expected);
    const auto threads = callback_->threads();
    // Using front() is fine here because the wait above guarantees at least five entries.
    for (const auto thread : threads) EXPECT_EQ(thread, threads.front());
    EXPECT_TRUE(zarviktest::waitFor([&] { return edgedoubles::threadNameOf(threads.front()) == "NetEventRepObs"; }))
        << edgedoubles::threadNameOf(threads.front());
}

TEST_F(NetworkEventReporterTest, CallbacksThatAreGoneAreSkippedAndTwiceRegisteredAreToldTwice) {
    auto gone = std::make_shared<RecordingCallback>();
    NetworkEventReporterObserver::getInstance()->registerForNetworkEvents(gone);
    // SetUp() has already registered callback_, so this is its second entry and one hint will
    // reach it twice.
    NetworkEventReporterObserver::getInstance()->registerForNetworkEvents(callback_);
    // Drops the last strong reference after registration, leaving the observer with an entry whose
    // callback no longer exists.
    gone.reset();
    reporter_->hintNetworkIsInUse("inuse");
    ASSERT_TRUE(callback_->waitForCount(2));
    EXPECT_EQ(callback_->names(), (std::vector<std::string>{"hintNetworkIsInUse", "hintNetworkIsInUse"}));
}

TEST_F(NetworkEventReporterTest, BeforeTheEdgeIsBuiltReportsOnlyReachTheCallbacks) {
    draxellogger::LogCapture log(draxellogger::Level::Debug);
    reporter_->hintNetworkStackNotReady("stack");
    reporter_->edgeInfrastructureEvent("draxelnetutils.edge.connectionTimeout", "edge1.example.com");
    ASSERT_TRUE(callback_->waitForCount(2));
    // One log line is expected for the hint and one for the infrastructure event. Waiting for both
    // means the two reports have been handled, so the empty record list below is not just a
    // reading taken too early.
    ASSERT_TRUE(zarviktest::waitFor([&] { return log.count("Event ignored. Edge not initialized.") == 2; }));
    EXPECT_TRUE(infrastructure_->records().empty());
}

// With an edge installed, the four hints become transition events under their own labels, which
// differ from the names callbacks hear: hintNetworkIsInUse, for example, turns into
// NetworkActivity.
TEST_F(NetworkEventReporterTest, HintsBecomeTransitionControllerEventsOnTheReportThread) {
    const auto transition = installEdge();
    reporter_->hintNetworkInterfaceMightHaveDropped("dropped");
    reporter_->hintNetworkStackNotReady("stack");
    reporter_->hintNetworkIsInUse("inuse");
    reporter_->hintHostOsIpInterfaceChanged("ipchange");
    ASSERT_TRUE(zarviktest::waitFor([&] { return transition->labels().size() == 4; }));
    EXPECT_EQ(transition->labels(), (std::vector<std::string>{"HintNetworkInterfaceDropped", "HintNetworkStackNotReady",
                                                              "NetworkActivity", "IpInterfaceChanged"}));
    const auto threads = transition->threads();
    for (const auto thread : threads) EXPECT_EQ(thread, threads.front());
    // The thread name differs from the one in the callback test, "NetEventRepObs": edge
    // controllers and callbacks are served by two separate threads.
    EXPECT_TRUE(zarviktest::waitFor([&] { return edgedoubles::threadNameOf(threads.front()) == "NetEventReport"; }))
        << edgedoubles::threadNameOf(threads.front());
}

TEST_F(NetworkEventReporterTest, EachEdgeLabelMakesItsInfrastructureEvent) {
    installEdge();
    const std::string server = "edge1.example.com";
    // Several labels share one event: unreachable host, timeout and certificate error all give
    // EdgeConnectionFailed. The last field is 1 for those and for the unresolved host under
    // draxelnetutils.edge, 0 for the same four under edge.successful.failover, and -1 in the other
    // rows.
    const std::vector<std::pair<std::string, InfrastructureRecord>> table = {
        {"draxelnetutils.edge.oauthExpired", {"EdgeOauthExpired", server, -1}},
        {"draxelnetutils.edge.authenticationRequired", {"EdgeAuthenticationRequired", server, -1}},
        {"draxelnetutils.edge.hostUnreachableError", {"EdgeConnectionFailed", server, 1}},
        {"draxelnetutils.edge.connectionTimeout", {"EdgeConnectionFailed", server, 1}},
        {"draxelnetutils.edge.certValidationError", {"EdgeConnectionFailed", server, 1}},
        {"draxelnetutils.edge.unresolvedHostError", {"EdgeUnresolvedHost", server, 1}},
        {"draxelnetutils.edge.internalServerError", {"EdgeInternalServerErrorEvent", server, -1}},
        {"draxelnetutils.edge.serviceUnavailable", {"EdgeServiceUnavailableEvent", server, -1}},
        {"draxelnetutils.edge.nextHopFailed", {"EdgeNextHopFailed", server, -1}},
        {"edge.successful.failover.hostUnreachableError", {"EdgeConnectionFailed", server, 0}},
        {"edge.successful.failover.connectionTimeout", {"EdgeConnectionFailed", server, 0}},
        {"edge.successful.failover.certValidationError", {"EdgeConnectionFailed", server, 0}},
        {"edge.successful.failover.unresolvedHostError", {"EdgeUnresolvedHost", server, 0}},
    };
    std::vector<InfrastructureRecord> expected;
    for (const auto& row : table) {
        // The expected list is built in sending order, so the final comparison also checks that
        // events are not reordered.
        reporter_->edgeInfrastructureEvent(row.first, server);
        expected.push_back(row.second);
    }
    ASSERT_TRUE(zarviktest::waitFor([&] { return infrastructure_->records().size() == expected.size(); }));
    EXPECT_EQ(infrastructure_->records(), expected);
}

TEST_F(NetworkEventReporterTest, AnUnknownEdgeLabelIsLoggedAndDropped) {
    installEdge();
    draxellogger::LogCapture log(draxellogger::Level::Info);
    reporter_->edgeInfrastructureEvent("draxelnetutils.edge.somethingElse", "edge1.example.com");
    // A known label is sent second to act as a marker. Reports are handled in order, so once edge2
    // is recorded the unknown label has been dealt with and has left no record.
    reporter_->edgeInfrastructureEvent("draxelnetutils.edge.nextHopFailed", "edge2.example.com");
    ASSERT_TRUE(zarviktest::waitFor([&] { return infrastructure_->records().size() == 1; }));
    EXPECT_EQ(infrastructure_->records()[0].server, "edge2.example.com");
    EXPECT_EQ(log.count("unknown event"), 1u);
}

TEST_F(NetworkEventReporterTest, StopDropsReportsStillWaiting) {
    const auto transition = installEdge();
    // Disabling must come before the two reports. Otherwise they could be handled before stop()
    // and there would be nothing waiting to drop.
    NetworkEventReporterImpl::disableNetworkEventReporterForTesting();
    reporter_->hintNetworkStackNotReady("queued");
    reporter_->edgeInfrastructureEvent("draxelnetutils.edge.nextHopFailed", "edge1.example.com");
    NetworkEventReporterImpl::stop();
    NetworkEventReporterImpl::enableNetworkEventReporterForTesting();
    // Sent after re-enabling, this report shows that the reporter works again after a stop. It
    // also marks the end of the queue: had the two earlier reports survived, they would stand
    // before it in the lists checked below.
    reporter_->hintNetworkIsInUse("after");
    ASSERT_TRUE(callback_->waitForCount(1));
    ASSERT_TRUE(zarviktest::waitFor([&] { return transition->labels().size() == 1; }));
    EXPECT_EQ(callback_->names(), std::vector<std::string>{"hintNetworkIsInUse"});
    EXPECT_EQ(transition->labels(), std::vector<std::string>{"NetworkActivity"});
    EXPECT_TRUE(infrastructure_->records().empty());
}

}  // namespace
