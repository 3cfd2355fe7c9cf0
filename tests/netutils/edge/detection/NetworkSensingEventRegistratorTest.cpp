// Registering a network sensing observer once the edge subsystem exists,
// with a recording timer and with the real background timer.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "GlobalEdgeStateTestAccess.h"
#include "NullGlobalEdgeState.h"
#include "TestSupport.h"
#include "draxelnetutils/common/BackgroundTimer.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/edge/EdgeDetectionControllerImpl.h"
#include "draxelnetutils/edge/NetworkSensingEventRegistrator.h"

using draxel::common::BackgroundTimer;
using draxel::common::BackgroundTimerCallback;
using draxel::edge::EdgeDetectionControllerImpl;
using draxel::edge::NetworkSensingEventRegistrator;
using draxel::netutils::GlobalEdgeStateControllerTestAccess;

namespace {

class CountingObserver : public draxel::edge::NetworkSensingObserver {
public:
    void onNetworkSensingEvent(const draxel::edge::NetworkSensingEvent&) override { ++count; }
    std::atomic<int> count{0};
};

// Keeps each delay it is asked for instead of arming it.
class RecordingTimer : public BackgroundTimer {
public:
    void setTimer(std::weak_ptr<BackgroundTimerCallback> callback, std::int64_t seconds) override {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_.push_back({std::move(callback), seconds});
    }
    std::vector<std::pair<std::weak_ptr<BackgroundTimerCallback>, std::int64_t>> armed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return armed_;
    }
    // Runs the last armed callback as the timer thread would; false when it is gone.
    bool fire() {
        auto callback = armed().back().first.lock();
        if (!callback) return false;
        callback->onTimer();
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::weak_ptr<BackgroundTimerCallback>, std::int64_t>> armed_;
};

class EdgeStateWithController : public NullGlobalEdgeState {
public:
    explicit EdgeStateWithController(std::shared_ptr<draxel::edge::EdgeDetectionController> c)
        : controller_(std::move(c)) {}
    std::shared_ptr<draxel::edge::EdgeDetectionController> getEdgeDetectionController() const override {
        return controller_;
    }

private:
    std::shared_ptr<draxel::edge::EdgeDetectionController> controller_;
};

class NetworkSensingEventRegistratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalEdgeStateControllerTestAccess::clear();
        observer_ = std::make_shared<CountingObserver>();
        // Sensing is never needed: the findings below initialise nothing it asks.
        detection_ = EdgeDetectionControllerImpl::build("outside.test.lan", "noedge.test.lan");
    }
    void TearDown() override {
        GlobalEdgeStateControllerTestAccess::clear();
        detection_->stop();
    }
    // True once a finding reaches the observer through the detection controller.
    bool observerIsRegistered() {
        return zarviktest::waitFor(
            [&] {
                detection_->onConfirmingDirectConnectivity(draxel::common::SequenceNumber::getSequenceNumber(),
                                                           "Probe");
                return zarviktest::waitFor([&] { return observer_->count > 0; }, std::chrono::milliseconds(200));
            },
            std::chrono::seconds(30));
    }

    std::shared_ptr<CountingObserver> observer_;
    std::shared_ptr<EdgeDetectionControllerImpl> detection_;
};

}  // namespace

TEST_F(NetworkSensingEventRegistratorTest, RetriesAtTheIntervalUntilTheEdgeStateExists) {
    auto timer = std::make_shared<RecordingTimer>();
    auto registrator = NetworkSensingEventRegistrator::buildForTesting(observer_, timer, nullptr);

    EXPECT_FALSE(registrator->doRegistration(observer_));
    ASSERT_EQ(timer->armed().size(), 1u);
    EXPECT_EQ(timer->armed()[0].second, 5);
    ASSERT_TRUE(timer->fire());  // still no edge state: armed again
    ASSERT_EQ(timer->armed().size(), 2u);
    EXPECT_EQ(timer->armed()[1].second, 5);

    // An edge state without a detection controller: no retry.
    GlobalEdgeStateControllerTestAccess::install(std::make_shared<EdgeStateWithController>(nullptr));
    EXPECT_FALSE(registrator->doRegistration(observer_));
    EXPECT_EQ(timer->armed().size(), 2u);

    GlobalEdgeStateControllerTestAccess::install(std::make_shared<EdgeStateWithController>(detection_));
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(timer->armed().size(), 2u);
    EXPECT_TRUE(observerIsRegistered());

    // Dropping the registrator cancels what a pending timer would do.
    registrator.reset();
    EXPECT_FALSE(timer->fire());
}

TEST_F(NetworkSensingEventRegistratorTest, RealTimerRegistersOnceTheEdgeStateExists) {
    auto registrator = NetworkSensingEventRegistrator::build(observer_);
    ASSERT_TRUE(registrator);
    EXPECT_FALSE(registrator->doRegistration(observer_));
    GlobalEdgeStateControllerTestAccess::install(std::make_shared<EdgeStateWithController>(detection_));
    EXPECT_TRUE(observerIsRegistered());
}

TEST_F(NetworkSensingEventRegistratorTest, ExpiredObserverBuildsNothing) {
    std::weak_ptr<CountingObserver> expired = std::make_shared<CountingObserver>();
    EXPECT_EQ(NetworkSensingEventRegistrator::build(expired), nullptr);
}
