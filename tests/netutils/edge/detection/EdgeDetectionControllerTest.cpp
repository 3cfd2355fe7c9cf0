// The edge detection controller over the loopback DNS: first sensing, the
// machines' findings with their sequence numbers, the edge capability policy,
// domain changes with the real transition controller, and the hold.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "DetectionFixture.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"
#include "draxelnetutils/edge/EdgeDetectionControllerImpl.h"

using namespace detectiontest;
using draxel::common::DefaultPoliciesStore;
using draxel::common::SequenceNumber;
using draxel::edge::EdgeCapabilityPolicy;
using draxel::edge::EdgeDetectionControllerImpl;
using draxel::edge::EdgeServiceRecordData;
using draxel::edge::EdgeTransitionDetectionControllerImpl;
using draxel::edge::NetworkSensingEvent;
using draxel::edge::ServiceRecord;
using draxel::edge::TcpEndpoint;
using Records = std::vector<EdgeServiceRecordData>;

namespace {

// Counts visibility notices. The counter is atomic because a notice can arrive on another thread
// while the test thread is polling it.
class VisibilityRecorder : public draxel::edge::VisibilityChangeObserver {
public:
    void onVisibilityChange() override { ++count_; }
    std::size_t count() const { return count_.load(); }
    // Waits for at least n notices, so a surplus one passes unseen here. Tests that need the exact
    // number compare count() afterwards.
    bool waitFor(std::size_t n) const {
        return zarviktest::waitFor([&] { return count() >= n; }, std::chrono::seconds(30));
    }

private:
    std::atomic<std::size_t> count_{0};
};

// Keeps sensing events in order of arrival. Unlike visibility notices they are also sent when
// nothing changed, which makes them a step-by-step trace of what the controller handled.
class SensingRecorder : public draxel::edge::NetworkSensingObserver {
public:
    void onNetworkSensingEvent(const NetworkSensingEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can go through it while further events
    // arrive.
    std::vector<NetworkSensingEvent> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Goes through events(), which takes the lock. It must not be called with mutex_ held, since a
    // std::mutex cannot be locked twice by one thread.
    std::size_t count() const { return events().size(); }
    // The n-th event (1-based) once it arrived; a default event otherwise.
    NetworkSensingEvent waitForEvent(std::size_t n) const {
        // The result of the wait is not looked at. After a timeout the size check below yields a
        // default event, so the caller's comparison fails with a readable difference instead of an
        // index running past the end.
        zarviktest::waitFor([&] { return count() >= n; }, std::chrono::seconds(30));
        const auto all = events();
        return all.size() >= n ? all[n - 1] : NetworkSensingEvent();
    }

private:
    mutable std::mutex mutex_;
    std::vector<NetworkSensingEvent> events_;
};

class EdgeDetectionControllerTest : public ::testing::Test {
protected:
    // The listener comes first because the DNS records carry its port. The controller is not built
    // here, as each test chooses its own domains.
    void SetUp() override {
        listener_ = std::make_unique<zarviktest::TcpListener>(true);
        dns_ = std::make_unique<DetectionDns>(listener_->port());
        visibility_ = std::make_shared<VisibilityRecorder>();
        sensing_ = std::make_shared<SensingRecorder>();
    }
    // Both controllers are stopped before they are released, and the servers they talk to go last.
    // The policy store is static and would otherwise carry a disabled edge into the next test. The
    // pointers are checked because some tests build no transition controller and one has already
    // dropped its controller.
    void TearDown() override {
        if (controller_) controller_->stop();
        if (transition_) transition_->stop();
        controller_.reset();
        transition_.reset();
        DefaultPoliciesStore::reset();
        dns_.reset();
        listener_.reset();
    }
    // The observers are registered before any query. Sensing starts with the first query, so they
    // see it from its first event.
    void build(const std::string& internalDomain, const std::string& externalDomain) {
        controller_ = EdgeDetectionControllerImpl::build(internalDomain, externalDomain);
        controller_->registerVisibilityChangeObserver(visibility_);
        controller_->registerNetworkSensingObserver(sensing_);
    }
    static std::string srv(const char* prefix, const char* domain) { return std::string(prefix) + domain; }

    std::unique_ptr<zarviktest::TcpListener> listener_;
    std::unique_ptr<DetectionDns> dns_;
    std::shared_ptr<VisibilityRecorder> visibility_;
    std::shared_ptr<SensingRecorder> sensing_;
    std::shared_ptr<EdgeDetectionControllerImpl> controller_;
    std::shared_ptr<EdgeTransitionDetectionControllerImpl> transition_;
};

// Holds the controller it observes, as the global edge state does.
class HoldingObserver : public draxel::edge::VisibilityChangeObserver {
public:
    explicit HoldingObserver(std::shared_ptr<EdgeDetectionControllerImpl> c) : controller_(std::move(c)) {}
    void onVisibilityChange() override {}

private:
    // A strong pointer back to the controller. Once this observer is registered the two keep each
    // other alive until the controller lets its observers go.
    std::shared_ptr<EdgeDetectionControllerImpl> controller_;
};

// The edge targets the loopback DNS gives for kEdge, in the order in which the controller is
// expected to return them.
const EdgeServiceRecordData kEdge1("edge1.edge.test.lan", 443);
const EdgeServiceRecordData kEdge2("edge2.edge.test.lan", 8443);

}  // namespace

TEST_F(EdgeDetectionControllerTest, FirstQuerySensesBothSidesOnceAndAnnouncesIt) {
    build(kCorp, kEdge);
    // Were the observer held twice, one change would count as two, and the count of 1 at the end
    // of this test would fail.
    controller_->registerVisibilityChangeObserver(visibility_);  // held once

    EXPECT_TRUE(controller_->isEdgeAvailable());
    // The four flags read: internal side changed, edge side changed, internal server visible, edge
    // visible. On a first sensing that finds both sides, all four are true.
    EXPECT_EQ(sensing_->waitForEvent(1), NetworkSensingEvent(true, true, true, true, "GatherInitialVisibility"));
    ASSERT_TRUE(visibility_->waitFor(1));

    EXPECT_TRUE(controller_->isOnPremServerAvailable());
    EXPECT_EQ(controller_->getEdgeServiceRecordData(), (Records{kEdge1, kEdge2}));
    const auto internal = controller_->getInternalServiceRecords(false);
    ASSERT_EQ(internal.size(), 1u);
    EXPECT_EQ(internal[0].label, "_morvane-yelt");
    ASSERT_EQ(internal[0].endpoints.size(), 1u);
    EXPECT_EQ(internal[0].endpoints[0].port, listener_->port());

    // Several queries have been answered by now, yet each side was looked up once: later answers
    // come from what the first sensing found.
    EXPECT_EQ(dns_->srvQueries(srv("_pontra-edge._tls.", kEdge)), 1u);
    EXPECT_EQ(dns_->srvQueries(srv("_morvane-yelt._tcp.", kCorp)), 1u);

    // A forced refresh senses the internal side only, and announces no change.
    controller_->getInternalServiceRecords(true);
    EXPECT_EQ(dns_->srvQueries(srv("_morvane-yelt._tcp.", kCorp)), 2u);
    EXPECT_EQ(dns_->srvQueries(srv("_pontra-edge._tls.", kEdge)), 1u);
    // Both change flags are false because the look confirmed what was known. The sensing observer
    // still hears of it, while the visibility count stays at 1.
    EXPECT_EQ(sensing_->waitForEvent(2), NetworkSensingEvent(false, false, true, true, "GatherInitialVisibility"));
    EXPECT_EQ(visibility_->count(), 1u);
}

TEST_F(EdgeDetectionControllerTest, FindingsFollowTheirSidesSequenceNumbers) {
    // These domains offer neither side, so whatever becomes visible below comes from the findings
    // handed in by the test.
    build(kOutside, kNoEdge);
    const EdgeServiceRecordData a("a.edge.test.lan", 443);
    const EdgeServiceRecordData b("b.edge.test.lan", 443);
    const EdgeServiceRecordData c("c.edge.test.lan", 443);
    ServiceRecord corp;
    corp.label = "_morvane-yelt";
    corp.endpoints.push_back(TcpEndpoint("127.0.0.1", listener_->port()));

    // One finding and what must follow from it: the sensing event, whether a visibility notice is
    // sent, and the edge records held afterwards.
    struct Step {
        std::function<void()> finding;
        NetworkSensingEvent expected;
        bool visibilityNotice;
        Records edgeRecords;
    };
    auto& ctl = *controller_;
    // The first finding sets both sides to 5. The edge side then moves to 9, so the edge finding
    // numbered 7 is refused. The internal side accepts 7 and 8, refuses the second 8 because an
    // equal number is already too old, and goes on with 11. The last finding, 12, is newer than
    // both.
    const Step steps[] = {
        {[&] {
             ctl.onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(5, {b, c}, "StartPolling");
         },
         {false, true, false, true, "StartPolling"},
         true,
         {b, c}},
        // Kept records first in their order, then the new targets.
        {[&] {
             // From {b, c} to {a, b}: b is in both and keeps its place, c is dropped, and a is
             // added behind b, giving {b, a}. Neither flag changes, but the changed records are
             // reason enough for a visibility notice.
             ctl.onEdgeConnectivityAvailable(9, {a, b}, "Probe");
         },
         {false, false, false, true, "Probe"},
         true,
         {b, a}},
        {[&] { ctl.onEdgeConnectivityUnavailable(7, "Late"); }, {false, false, false, true, "Late"}, false, {b, a}},
        // The internal side counts on its own: 7 follows 5.
        {[&] { ctl.onInternalConnectivityAvailable(7, corp, "TimerExpiry"); },
         {true, false, true, true, "TimerExpiry"},
         true,
         {b, a}},
        {[&] { ctl.onConfirmingDirectConnectivity(8, "Confirming"); },
         {false, false, true, true, "Confirming"},
         false,
         {b, a}},
        {[&] { ctl.onConfirmingDirectConnectivity(8, "Again"); }, {false, false, true, true, "Again"}, false, {b, a}},
        {[&] { ctl.onInternalConnectivityAvailable(11, corp, "Still"); },
         {false, false, true, true, "Still"},
         false,
         {b, a}},
        {[&] { ctl.onDirectAndEdgeConnectivityUnavailable(12, "Gone"); },
         {true, true, false, false, "Gone"},
         true,
         {b, a}},
    };
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    std::size_t notices = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].expected.eventName);
        steps[i].finding();
        // Refused findings produce a sensing event too, carrying their own name and the unchanged
        // state. That is why step i, counted from 0, always matches event i + 1.
        EXPECT_EQ(sensing_->waitForEvent(i + 1), steps[i].expected);
        // A running total, since the recorder is not cleared between steps. The steps at positions
        // 1, 2, 4 and 8 send a notice, so it ends at 4.
        notices += steps[i].visibilityNotice ? 1 : 0;
        EXPECT_TRUE(visibility_->waitFor(notices));
        // Refused findings leave the records alone, and so does losing the edge: the last step
        // still expects {b, a} although the edge is no longer visible.
        EXPECT_EQ(controller_->getEdgeServiceRecordData(), steps[i].edgeRecords);
    }
    // The waits in the loop accept more notices than asked for; this comparison does not.
    EXPECT_EQ(visibility_->count(), notices);
    EXPECT_TRUE(capture.contains("Events arrived out of sequence (current: 7 last processed event: 9), ignoring."));
    EXPECT_TRUE(capture.contains("Events arrived out of sequence (current: 8 last processed event: 8), ignoring."));
    EXPECT_FALSE(controller_->isOnPremServerAvailable());
    // The internal records are treated differently from the edge ones: they are empty once the
    // internal server is lost.
    EXPECT_TRUE(controller_->getInternalServiceRecords(false).empty());
    // The findings initialised both sides: no DNS was asked.
    EXPECT_EQ(dns_->srvQueriesTotal(), 0u);
}

TEST_F(EdgeDetectionControllerTest, EdgeCapabilityPolicyFiltersTheEdgeAnswer) {
    build(kOutside, kEdge);
    ASSERT_TRUE(controller_->isEdgeAvailable());
    EXPECT_EQ(sensing_->waitForEvent(1), NetworkSensingEvent(false, true, false, true, "GatherInitialVisibility"));
    ASSERT_TRUE(visibility_->waitFor(1));

    DefaultPoliciesStore::setPolicy(EdgeCapabilityPolicy::EDGE_DISABLED_POLICY);
    // The new policy applies to the very next answer. The events about it may come later and are
    // waited for.
    EXPECT_FALSE(controller_->isEdgeAvailable());
    EXPECT_EQ(sensing_->waitForEvent(2), NetworkSensingEvent(false, true, false, false, "EdgeCapabilityChange"));
    EXPECT_TRUE(visibility_->waitFor(2));

    DefaultPoliciesStore::setPolicy(EdgeCapabilityPolicy::EDGE_ENABLED_POLICY);
    EXPECT_TRUE(controller_->isEdgeAvailable());
    // The edge comes back without a lookup, because the policy hides the finding and does not
    // erase it. The single edge query counted at the end of the test confirms this.
    EXPECT_EQ(sensing_->waitForEvent(3), NetworkSensingEvent(false, true, false, true, "EdgeCapabilityChange"));
    EXPECT_TRUE(visibility_->waitFor(3));

    // While the edge is forbidden, a finding of availability counts as a
    // change every time, although the answer stays false.
    DefaultPoliciesStore::setPolicy(EdgeCapabilityPolicy::EDGE_DISABLED_POLICY);
    // No query stands between the policy change and this event, so the change itself is what
    // announces it.
    EXPECT_EQ(sensing_->waitForEvent(4), NetworkSensingEvent(false, true, false, false, "EdgeCapabilityChange"));
    // One number serves both recorders. The first sensing and three policy changes have given four
    // events and four notices, so the two findings must bring the fifth and sixth of each.
    for (std::size_t n = 5; n <= 6; ++n) {
        // A fresh number is higher than the ones already processed, so the finding is applied and
        // not refused as late.
        controller_->onEdgeConnectivityAvailable(SequenceNumber::getSequenceNumber(), {kEdge1}, "Probe");
        EXPECT_EQ(sensing_->waitForEvent(n), NetworkSensingEvent(false, true, false, false, "Probe"));
        EXPECT_TRUE(visibility_->waitFor(n));
        EXPECT_FALSE(controller_->isEdgeAvailable());
    }
    EXPECT_EQ(dns_->srvQueries(srv("_pontra-edge._tls.", kEdge)), 1u);
}

TEST_F(EdgeDetectionControllerTest, DomainsUnchangedResenseWhenNothingIsVisibleChangedRestartTheMachines) {
    build(kOutside, kNoEdge);
    transition_ = EdgeTransitionDetectionControllerImpl::build();
    transition_->start();
    controller_->setNetworkTransitionDetectionController(transition_);
    EXPECT_FALSE(controller_->isEdgeAvailable());
    const std::string outsideYelt = srv("_morvane-yelt._tcp.", kOutside);
    // The number of lookups so far is not fixed, so it is kept as a baseline and the check after
    // setDomains() asks only for more.
    const std::size_t internalQueries = dns_->srvQueries(outsideYelt);
    EXPECT_GE(internalQueries, 1u);

    controller_->setDomains(kOutside, kNoEdge);
    EXPECT_GT(dns_->srvQueries(outsideYelt), internalQueries);
    // This count includes the first sensing, so setting the same domains again sent no second edge
    // query. The extra look went to the internal side.
    EXPECT_EQ(dns_->srvQueries(srv("_pontra-edge._tls.", kNoEdge)), 1u);
    EXPECT_EQ(sensing_->waitForEvent(2), NetworkSensingEvent(false, false, false, false, "GatherInitialVisibility"));
    // Nothing was visible before or after, so no visibility notice has been sent, although two
    // sensing events have.
    EXPECT_EQ(visibility_->count(), 0u);

    // Both domains are new and both offer a server, so both sides are sensed again and both change
    // flags are set.
    controller_->setDomains(kCorp, kEdge);
    EXPECT_EQ(sensing_->waitForEvent(3), NetworkSensingEvent(true, true, true, true, "GatherInitialVisibility"));
    EXPECT_TRUE(visibility_->waitFor(1));
    EXPECT_EQ(dns_->srvQueries(srv("_pontra-edge._tls.", kEdge)), 1u);
    // The visibility notice started the inside machine.
    EXPECT_TRUE(
        zarviktest::waitFor([&] { return transition_->getDetectDirectConnectUnavailableFsmState() == "Monitoring"; },
                            std::chrono::seconds(30)));

    // The controller is still the transition controller's observer.
    transition_->notifyEdgeConnectUnavailable(SequenceNumber::getSequenceNumber(), "TimerExpiry");
    // The finding reaches the controller through the transition controller. It turns off the edge
    // side alone; the internal server stays visible.
    EXPECT_EQ(sensing_->waitForEvent(4), NetworkSensingEvent(false, true, true, false, "TimerExpiry"));
}

// The user leaves the network: the forced look that no longer finds the
// internal server reads the edge side again at once, so a discovery falling
// back to the edge straight after it does not act on the reading taken
// inside (no transition controller here: nothing else would read it).
TEST_F(EdgeDetectionControllerTest, AForcedLookThatLosesTheInternalServerReadsTheEdgeAgain) {
    const std::string port = std::to_string(listener_->port());
    // Starts a DNS server with the given records and directs lookups to it. The local option makes
    // it answer for test.lan by itself, so a record that is left out counts as missing and is not
    // forwarded. The server runs as long as the returned pointer is held.
    const auto serve = [](std::vector<std::string> records) {
        records.push_back("--local=/test.lan/");
        records.push_back("--host-record=probe.test.lan,192.0.2.1");
        auto dns = std::make_unique<zarviktest::Dnsmasq>(records, "probe.test.lan");
        draxel::dns::DnsUtils::setCustomNameServerAddress(dns->address());
        return dns;
    };
    // The fields after the target are port, priority and weight. The target is the fixture's
    // listener, so the internal server can really be reached.
    auto answers = serve({"--srv-host=_morvane-yelt._tcp.moving.test.lan,127.0.0.1," + port + ",10,10"});
    // Both sides use one domain. Moving to another network is then a change in the DNS answers,
    // with no call to setDomains() that would itself cause a new sensing.
    build("moving.test.lan", "moving.test.lan");
    ASSERT_TRUE(controller_->isOnPremServerAvailable());
    // Makes sure a negative edge reading is held before the move. A true answer later can then
    // come only from a new reading.
    ASSERT_FALSE(controller_->isEdgeAvailable());

    // The old server is ended first. With the assignment alone, the new one would be started while
    // the old one was still running.
    answers.reset();
    answers = serve({"--srv-host=_pontra-edge._tls.moving.test.lan,edge1.moving.test.lan,443,10,10"});
    // The forced look finds the internal server gone. The same call has to renew the edge reading,
    // since the queries below force nothing themselves.
    EXPECT_TRUE(controller_->getInternalServiceRecords(true).empty());
    EXPECT_FALSE(controller_->isOnPremServerAvailable());
    EXPECT_TRUE(controller_->isEdgeAvailable());
    EXPECT_EQ(controller_->getEdgeServiceRecordData(), (Records{EdgeServiceRecordData("edge1.moving.test.lan", 443)}));
    answers.reset();
    // The setting still names the server just ended, so it is turned back to the fixture's own,
    // which runs until TearDown.
    draxel::dns::DnsUtils::setCustomNameServerAddress(dns_->address());
}

// The look a sign-in the user starts asks for: both sides are sensed again,
// the edge side too although the internal one was not visible before (a
// forced refresh reads only the internal side then), and a machine's finding
// taken before the look no longer overrides it.
TEST_F(EdgeDetectionControllerTest, ALookAgainSensesBothSidesAndOutranksEarlierFindings) {
    const auto serve = [](std::vector<std::string> records) {
        records.push_back("--local=/test.lan/");
        records.push_back("--host-record=probe.test.lan,192.0.2.1");
        auto dns = std::make_unique<zarviktest::Dnsmasq>(records, "probe.test.lan");
        draxel::dns::DnsUtils::setCustomNameServerAddress(dns->address());
        return dns;
    };
    // With no service records at all, the first sensing finds neither side, and that result is
    // held.
    auto answers = serve({});
    build("moving.test.lan", "moving.test.lan");
    ASSERT_FALSE(controller_->isOnPremServerAvailable());
    ASSERT_FALSE(controller_->isEdgeAvailable());
    EXPECT_EQ(sensing_->waitForEvent(1), NetworkSensingEvent(false, false, false, false, "GatherInitialVisibility"));
    // Drawn before the look and used further down, so those findings carry a number older than the
    // look itself.
    const std::uint32_t earlier = SequenceNumber::getSequenceNumber();

    answers.reset();
    answers = serve({"--srv-host=_pontra-edge._tls.moving.test.lan,edge1.moving.test.lan,443,10,10"});
    // The internal server was not visible before this look, so it cannot be lost here, and the
    // edge reading is not renewed as it is in the test above.
    controller_->getInternalServiceRecords(true);
    EXPECT_FALSE(controller_->isEdgeAvailable()) << "a forced refresh reads the internal side only";

    controller_->senseAgain("SignInStarted");
    // The third event: the first sensing gave one and the forced refresh another. The name passed
    // to senseAgain() becomes the event's name.
    EXPECT_EQ(sensing_->waitForEvent(3), NetworkSensingEvent(false, true, false, true, "SignInStarted"));
    EXPECT_TRUE(visibility_->waitFor(1));
    EXPECT_TRUE(controller_->isEdgeAvailable());
    EXPECT_EQ(controller_->getEdgeServiceRecordData(), (Records{EdgeServiceRecordData("edge1.moving.test.lan", 443)}));

    ServiceRecord corp;
    corp.label = "_morvane-yelt";
    corp.endpoints.push_back(TcpEndpoint("127.0.0.1", listener_->port()));
    // The two stale findings contradict the look on both sides, one denying the edge and one
    // claiming an internal server. Neither may alter an answer or add a notice, so the look must
    // have renewed the number of each side.
    controller_->onEdgeConnectivityUnavailable(earlier, "Late");
    controller_->onInternalConnectivityAvailable(earlier, corp, "Late");
    EXPECT_TRUE(controller_->isEdgeAvailable());
    EXPECT_FALSE(controller_->isOnPremServerAvailable());
    EXPECT_EQ(visibility_->count(), 1u);
    answers.reset();
    draxel::dns::DnsUtils::setCustomNameServerAddress(dns_->address());
}

TEST_F(EdgeDetectionControllerTest, StopAnswersFalseWithoutDnsAndReleasesTheVisibilityObservers) {
    build(kCorp, kEdge);
    ASSERT_TRUE(controller_->isOnPremServerAvailable());
    // The notice and the event of the first sensing are awaited before stop(), so that neither is
    // still on its way when the observers are released and the later events are counted.
    ASSERT_TRUE(visibility_->waitFor(1));
    ASSERT_EQ(sensing_->waitForEvent(1).eventName, "GatherInitialVisibility");
    const std::size_t queries = dns_->srvQueriesTotal();

    controller_->stop();
    // The weak pointer does not keep the recorder alive. Once the test drops its own pointer,
    // expiry means that the controller has dropped its one too. This is polled, as the release
    // need not be complete when stop() returns.
    std::weak_ptr<VisibilityRecorder> released = visibility_;
    visibility_.reset();
    EXPECT_TRUE(zarviktest::waitFor([&] { return released.expired(); }));

    EXPECT_FALSE(controller_->isOnPremServerAvailable());
    EXPECT_FALSE(controller_->isEdgeAvailable());
    EXPECT_TRUE(controller_->getEdgeServiceRecordData().empty());
    // A finding that arrives during the hold is dropped without a sensing event, although its
    // number is fresh.
    controller_->onEdgeConnectivityUnavailable(SequenceNumber::getSequenceNumber(), "Dropped");
    controller_->setDomains("", "");  // unchanged domains keep the hold
    EXPECT_EQ(dns_->srvQueriesTotal(), queries);

    // New domains leave the hold; the finding above was never announced.
    controller_->setDomains(kCorp, kEdge);
    // These are the domains the controller was built with, yet they count as new: stop() left both
    // empty, which is also why the empty pair above changed nothing.
    EXPECT_TRUE(controller_->isEdgeAvailable());
    EXPECT_EQ(sensing_->waitForEvent(2), NetworkSensingEvent(true, true, true, true, "GatherInitialVisibility"));
    // The sensing observer was not registered again, so unlike the visibility observers it stays
    // registered through stop(). Two events in all also confirm that the dropped finding left
    // none.
    EXPECT_EQ(sensing_->count(), 2u);

    // An observer that holds the controller is let go by stop(): nothing leaks.
    controller_->registerVisibilityChangeObserver(std::make_shared<HoldingObserver>(controller_));
    controller_->stop();
    std::weak_ptr<EdgeDetectionControllerImpl> controller = controller_;
    // After this the observer's pointer would be the last strong one if stop() had kept the
    // observer. TearDown checks for the null pointer left here.
    controller_.reset();
    EXPECT_TRUE(zarviktest::waitFor([&] { return controller.expired(); }));
}

// Four threads work on one controller: findings, observers coming and going, policy changes, and
// stops with new domains. Single answers depend on timing and are not checked; what counts is that
// all threads finish and the controller still works.
TEST_F(EdgeDetectionControllerTest, FindingsQueriesPolicyChangesAndStopsMayOverlap) {
    build(kOutside, kNoEdge);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            // Numbers are drawn and used on the same thread, so these findings arrive in rising
            // order and are not refused because of one another.
            const auto n = SequenceNumber::getSequenceNumber();
            if (i % 2 == 0) {
                controller_->onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(n, {kEdge1}, "A");
            } else {
                controller_->onInternalConnectivityUnavailable(n, "B");
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            // A new observer each round makes the observer list grow and shrink while notices may
            // be going out to it.
            auto extra = std::make_shared<VisibilityRecorder>();
            controller_->registerVisibilityChangeObserver(extra);
            controller_->isEdgeAvailable();
            controller_->unregisterVisibilityChangeObserver(extra);
        }
    });
    threads.emplace_back([&] {
        // The last round, 19, is odd, so the edge is left enabled.
        for (int i = 0; i < 20; ++i) {
            DefaultPoliciesStore::setPolicy(i % 2 == 0 ? EdgeCapabilityPolicy::EDGE_DISABLED_POLICY
                                                       : EdgeCapabilityPolicy::EDGE_ENABLED_POLICY);
        }
    });
    for (int i = 0; i < 5; ++i) {
        // The order matters: setDomains() ends the hold that stop() begins. Each round therefore
        // ends with a working controller, which the finding after the loop relies on.
        controller_->stop();
        controller_->setDomains(i % 2 == 0 ? kCorp : kOutside, kNoEdge);
    }
    // The threads use the fixture through references, so they must end before the test does.
    // Joining first also gives the last finding a number higher than any they drew.
    for (auto& t : threads) t.join();
    // Still consistent: a fresh finding is applied and announced.
    controller_->onEdgeConnectivityUnavailable(SequenceNumber::getSequenceNumber(), "Last");
    // Earlier events may still be arriving, so this polls until the newest one is the last
    // finding.
    EXPECT_TRUE(zarviktest::waitFor([&] {
        const auto events = sensing_->events();
        return !events.empty() && events.back().eventName == "Last";
    }));
}

TEST(PolicyDrivenEdgeVisibilityTest, DriverPolicyFiltersTheRawFlag) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // Starts with a raw flag of true, so a false answer below can only come from a policy.
    draxel::edge::PolicyDrivenEdgeVisibility visibility(true);
    auto driver = std::make_shared<draxel::common::PolicyDriven>();
    visibility.setPolicyDriver(driver);
    EXPECT_TRUE(visibility.isVisible());
    EXPECT_TRUE(capture.contains("No Edge Capability Policy found, edgeVisibility will be unchanged"));

    // The policy is added after the driver was attached and still takes effect, so it is looked up
    // when the question is asked.
    driver->addPolicy(EdgeCapabilityPolicy::EDGE_DISABLED_POLICY);
    EXPECT_FALSE(visibility.isVisible());
    EXPECT_TRUE(visibility.isRawVisible());
    // Equality compares the filtered answers: the raw flag here is true, yet the object equals one
    // built with false.
    EXPECT_EQ(visibility, draxel::edge::PolicyDrivenEdgeVisibility(false));

    // The visibility object does not keep its driver alive. When the driver goes, its policy goes
    // with it and the raw flag shows through again.
    driver.reset();
    EXPECT_TRUE(visibility.isVisible());
    EXPECT_TRUE(
        capture.contains("unable to get a strong reference for policyDriver, edgeVisibility will be unchanged"));
}
