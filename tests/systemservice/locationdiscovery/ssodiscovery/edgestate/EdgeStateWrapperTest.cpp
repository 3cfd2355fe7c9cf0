// The edge state wrapper over the real global edge state (loopback edge
// gateways, the test detection controller) and the process-wide services
// dispatcher, pumped on the test thread.

#include <gtest/gtest.h>

#include <memory>

#include "EdgeStateFixture.h"
#include "GlobalEdgeStateTestAccess.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using DraxelUnified::EdgeStateWrapper;
using edgestate::EdgeStateTest;

// Gets the factory from the process-wide ServiceFactory instance. The result is null if there is
// no instance or it is not a ServiceFactoryImpl. The tests pump this factory's dispatcher
// themselves, so posted tasks run on the test thread.
std::shared_ptr<DraxelUnified::UnifiedFactory> factory() {
    auto serviceFactory =
        std::dynamic_pointer_cast<DraxelUnified::ServiceFactoryImpl>(DraxelUnified::ServiceFactory::getInstance());
    return serviceFactory ? serviceFactory->getUnifiedFactory() : nullptr;
}

class Sensing : public draxel::edge::NetworkSensingObserver {
public:
    // Left empty because the tests check registration and ownership, not the events.
    void onNetworkSensingEvent(const draxel::edge::NetworkSensingEvent&) override {}
};

class EdgeStateWrapperTest : public EdgeStateTest {
protected:
    // Also clears the global state when a failed ASSERT has left the test body before its own
    // clear.
    void TearDown() override {
        GlobalEdgeStateControllerTestAccess::clear();
        EdgeStateTest::TearDown();
    }
};

TEST_F(EdgeStateWrapperTest, WithoutAGlobalEdgeStateNothingIsEdgeAndRegistrationsAreDropped) {
    // Clears first so that the test does not depend on what an earlier one left installed.
    GlobalEdgeStateControllerTestAccess::clear();
    auto wrapper = std::make_shared<EdgeStateWrapper>(factory());
    draxellogger::LogCapture capture;
    EXPECT_FALSE(wrapper->isEdgeInitialized());
    EXPECT_FALSE(wrapper->isEdgeConfigAvailable());
    auto sensing = std::make_shared<Sensing>();
    wrapper->registerForNetworkSensing(sensing);
    wrapper->unregisterForNetworkSensing(sensing);
    wrapper->registerForConnectivityChanges(std::make_shared<edgestate::RecordingObserver>());
    EXPECT_EQ(capture.count("Didn't register for Network Sensing because getEdgeDetectionController() returned NULL"),
              1u);
    EXPECT_EQ(capture.count("Didn't unregister for Network Sensing because getEdgeDetectionController() returned NULL"),
              1u);
    wrapper->triggerEdgeTokenVerification();
    // The verification is a posted task, so it runs only when the dispatcher is pumped; here it
    // has to get through without a global state.
    factory()->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(capture.count("removing and re-fetching the Edge Config to verify the Edge OAuthToken"), 1u);
    // A count of 1 is the local pointer alone, so the dropped registration did not keep a
    // reference.
    EXPECT_EQ(sensing.use_count(), 1) << "nobody keeps the observer";
}

TEST_F(EdgeStateWrapperTest, EdgeModeNeedsEdgeConnectivityWithoutTheInternalNetwork) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::install(state_);
    auto wrapper = std::make_shared<EdgeStateWrapper>(factory());
    // From row to row exactly one flag changes: the internal network comes on, the edge goes off,
    // then the internal network goes off. Only edge without internal counts as edge mode.
    const struct {
        bool edge;
        bool internal;
        bool expected;
    } cases[] = {{true, false, true}, {true, true, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.edge) + "/" + std::to_string(c.internal));
        controller_->set(c.edge, c.internal);
        controller_->fire();
        // The expected value depends on both flags, so both must have reached the state before the
        // wrapper is asked.
        EXPECT_TRUE(zarviktest::waitFor([&] { return state_->isEdgeConnectivityAvailable() == c.edge; }));
        EXPECT_TRUE(zarviktest::waitFor([&] { return state_->isInternalConnectivityAvailable() == c.internal; }));
        EXPECT_EQ(wrapper->isEdgeInitialized(), c.expected);
    }

    // Network sensing reaches the detection controller.
    auto sensing = std::make_shared<Sensing>();
    wrapper->registerForNetworkSensing(sensing);
    // Read without waiting: registration has to reach the controller within the call itself.
    EXPECT_EQ(controller_->sensingObservers.load(), 1);
    wrapper->unregisterForNetworkSensing(sensing);
    EXPECT_EQ(controller_->sensingObservers.load(), 0);
    GlobalEdgeStateControllerTestAccess::clear();
    finish(state_);
}

TEST_F(EdgeStateWrapperTest, TokenVerificationRefetchesTheEdgeConfigurationOnTheDispatcher) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::install(state_);
    auto wrapper = std::make_shared<EdgeStateWrapper>(factory());
    // Fetches once up front so that there is a stored configuration for the verification to
    // remove.
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result,
              draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS);
    EXPECT_TRUE(wrapper->isEdgeConfigAvailable());
    // The baseline adds up both gateways because the second fetch may go to either of them; the
    // later check expects one more request in total.
    const std::size_t fetched = requestsTo(1) + requestsTo(2);

    wrapper->triggerEdgeTokenVerification();
    std::weak_ptr<EdgeStateWrapper> alive = wrapper;
    // Dropping the local pointer leaves the posted task as the only owner. If the task held just a
    // weak reference, the wrapper would be gone before the pump.
    wrapper.reset();
    EXPECT_FALSE(alive.expired()) << "the posted task keeps the wrapper";
    EXPECT_EQ(requestsTo(1) + requestsTo(2), fetched) << "nothing before the dispatcher runs the task";
    factory()->getServicesDispatcher()->pumpAll();
    // The task and its reference end with the pump, so the fetch that goes on in the background
    // does not keep the wrapper alive.
    EXPECT_TRUE(alive.expired());
    // The fetch runs in the background; the gateways' log shows it.
    EXPECT_TRUE(zarviktest::waitFor([&] { return requestsTo(1) + requestsTo(2) == fetched + 1; }))
        << "removed and fetched again";
    // A second wait is needed because a gateway logs the request before the state has received and
    // stored the answer.
    EXPECT_TRUE(zarviktest::waitFor([&] { return state_->isEdgeConfigAvailable(); }));
    GlobalEdgeStateControllerTestAccess::clear();
    finish(state_);
}

}  // namespace
