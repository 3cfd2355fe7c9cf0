// The process-wide owner of the edge objects, with the real detection
// objects against a loopback dnsmasq.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "GlobalEdgeStateTestAccess.h"
#include "LoopbackDns.h"
#include "TestSupport.h"
#include "dnsutils/DnsUtils.h"
#include "draxelnetutils/edge/EdgeInfrastructureEventController.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace {

using Controller = draxel::netutils::GlobalEdgeStateController;
using Clock = std::chrono::steady_clock;

// Passed to init as its first and second domain; getEdgeDomain() reports the second. The dnsmasq
// below holds an edge SRV record for kEdge and no record for kCorp.
constexpr const char* kCorp = "corp.test.lan";
constexpr const char* kEdge = "edge.test.lan";

// The controller is process-wide, so its objects would carry over from one test to the next;
// resetForTesting() on both sides of each test prevents that. The DNS server holds no test state
// and is shared by the suite.
class GlobalEdgeStateControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dns_ = new zarviktest::Dnsmasq(
            {
                "--local=/test.lan/",
                "--host-record=probe.test.lan,192.0.2.1",
                "--srv-host=_pontra-edge._tls.edge.test.lan,edge1.edge.test.lan,443,10,10",
                "--host-record=edge1.edge.test.lan,127.0.0.1",
                "--srv-host=_pontra-edge._tls.edge2.test.lan,edge9.edge2.test.lan,443,10,10",
            },
            "probe.test.lan");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        // The address comes from the running server, so the server has to be built first.
        draxel::dns::DnsUtils::setCustomNameServerAddress(dns_->address());
    }
    static void TearDownTestSuite() {
        // The edge objects go before the server they query, so none of them is left looking up
        // names at a stopped dnsmasq.
        Controller::resetForTesting();
        delete dns_;
        dns_ = nullptr;
    }
    void SetUp() override { Controller::resetForTesting(); }
    void TearDown() override { Controller::resetForTesting(); }

    static zarviktest::Dnsmasq* dns_;
};

zarviktest::Dnsmasq* GlobalEdgeStateControllerTest::dns_ = nullptr;

TEST_F(GlobalEdgeStateControllerTest, WithoutInitTheStateIsRefusedAfterItsWait) {
    EXPECT_FALSE(Controller::isInitialized());
    const auto start = Clock::now();
    EXPECT_THROW(Controller::getGlobalEdgeState(), std::logic_error);
    // First in the binary (and alone in its ctest entry): no init has ever
    // begun, so the whole second is waited.
    const auto waited = Clock::now() - start;
    // The bounds surround the one-second wait: 900 ms leaves some slack below it, and 3 s leaves
    // room for a loaded machine while still catching a wait that does not end in time.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_TRUE(Controller::isIpAddressChanged());
}

TEST_F(GlobalEdgeStateControllerTest, InitBuildsOnceAndLaterCallsUpdateTheDomains) {
    Controller::init(kCorp, kEdge);
    ASSERT_TRUE(Controller::isInitialized());
    const auto state = Controller::getGlobalEdgeState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getEdgeDomain(), kEdge);
    EXPECT_NE(state->getEdgeDetectionController(), nullptr);
    EXPECT_NE(draxel::edge::EdgeInfrastructureEventController::getInstance(), nullptr);

    // A second init with another edge domain must change the existing object: the pointer fetched
    // before the call is the one that shows the new domain.
    Controller::init(kCorp, "edge2.test.lan");
    EXPECT_EQ(Controller::getGlobalEdgeState(), state);
    EXPECT_EQ(state->getEdgeDomain(), "edge2.test.lan");
    Controller::waitForEnqueueProperEdgeTransitionEventThreadFinished();
}

TEST_F(GlobalEdgeStateControllerTest, ResetHoldsTheObjectsForTheNextSignIn) {
    Controller::init(kCorp, kEdge);
    const auto state = Controller::getGlobalEdgeState();
    // Kept to compare identity after the next init; equal domains alone would not show that the
    // objects were reused.
    const auto detection = state->getEdgeDetectionController();

    Controller::reset();
    EXPECT_TRUE(Controller::isInitialized());
    EXPECT_FALSE(state->isEdgeConnectivityAvailable());
    EXPECT_FALSE(state->isInternalConnectivityAvailable());
    // The state object survives the reset but its edge domain is emptied, so the next init has to
    // supply it again.
    EXPECT_EQ(state->getEdgeDomain(), "");

    Controller::init(kCorp, kEdge);
    EXPECT_EQ(Controller::getGlobalEdgeState(), state);
    EXPECT_EQ(state->getEdgeDetectionController(), detection);
    EXPECT_EQ(state->getEdgeDomain(), kEdge);
}

TEST_F(GlobalEdgeStateControllerTest, ResetStopsTheInfrastructureEventControllerAndUpdateStartsIt) {
    // The checks are relative to this count, so threads of the same name that already exist do not
    // disturb them.
    const std::size_t before = zarviktest::countThreadsNamed("Edge Infr Ctrl");
    Controller::init(kCorp, kEdge);
    // Polled, because a new thread may not be running under its name yet when init returns.
    EXPECT_TRUE(zarviktest::waitFor([&] { return zarviktest::countThreadsNamed("Edge Infr Ctrl") == before + 1; }));
    Controller::reset();
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("Edge Infr Ctrl", before), before);
    Controller::init(kCorp, kEdge);  // the next sign-in updates the domains
    EXPECT_TRUE(zarviktest::waitFor([&] { return zarviktest::countThreadsNamed("Edge Infr Ctrl") == before + 1; }));
}

TEST_F(GlobalEdgeStateControllerTest, TestingResetBuildsAnew) {
    Controller::init(kCorp, kEdge);
    // Held weakly: a shared_ptr here would keep the first state alive through resetForTesting().
    const std::weak_ptr<draxel::edge::GlobalEdgeState> first = Controller::getGlobalEdgeState();

    Controller::resetForTesting();
    EXPECT_FALSE(Controller::isInitialized());
    EXPECT_EQ(draxel::edge::EdgeInfrastructureEventController::getInstance(), nullptr);

    Controller::init(kCorp, kEdge);
    const auto second = Controller::getGlobalEdgeState();
    // lock() gives null if the first state is gone and the old object if something still holds it;
    // the second state must differ from both.
    EXPECT_NE(second, first.lock());
}

// A first init that takes longer than the one-second wait (held up here
// inside its lock before it builds): a caller asking meanwhile still gets
// the state once that init has finished.
TEST_F(GlobalEdgeStateControllerTest, AWaiterDuringASlowFirstInitGetsTheState) {
    std::atomic<bool> initBegun{false};
    std::atomic<bool> initEnded{false};
    std::thread initThread([&] {
        draxel::netutils::GlobalEdgeStateControllerTestAccess::whileInitializing([&] {
            // Set from inside the held-up init, so the main thread starts its measurement only
            // once an init is under way.
            initBegun = true;
            // 1500 ms outlasts the one-second wait by half a second, so a caller that gave up
            // after that second would throw before the state exists.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            Controller::init(kCorp, kEdge);
            initEnded = true;
        });
    });
    while (!initBegun) {
        std::this_thread::yield();
    }
    const auto start = Clock::now();
    std::shared_ptr<draxel::edge::GlobalEdgeState> seen;
    // The macro catches an exception, so the test still reaches join(); destroying a joinable
    // std::thread would terminate the process.
    EXPECT_NO_THROW(seen = Controller::getGlobalEdgeState());
    const auto waited = Clock::now() - start;
    // Read before join(): afterwards the flag would be true however early the answer had come.
    const bool endedBeforeAnswer = initEnded;
    initThread.join();

    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(endedBeforeAnswer);
    EXPECT_EQ(seen, Controller::getGlobalEdgeState());
    EXPECT_GT(waited, std::chrono::milliseconds(1000));
}

}  // namespace
