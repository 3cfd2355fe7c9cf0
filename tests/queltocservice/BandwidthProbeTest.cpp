// The bandwidth test against the loopback guest-call server: the three steps
// in order, the rates from an injected clock, what reports 0, and cancelling.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "GuestCallServer.h"
#include "LoopbackGuestCall.h"
#include "TestSupport.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "queltocservice/bandwidth.h"

namespace {

using bandwidth::QueltoCBandwidthTest;
using zarviktest::GuestCallServer;

class Results : public bandwidth::QueltoCBandwidthTestListener {
public:
    void onComplete(std::int32_t download, std::int32_t upload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.emplace_back(download, upload);
        changed_.notify_all();
    }
    bool waitForReport() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !reports_.empty(); });
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> reports() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::int32_t, std::int32_t>> reports_;
};

// A monotonic clock that moves 2 s each time it is read: every transfer,
// read once at its start and once at its answer, takes exactly 2 s.
class TwoSecondsPerRead : public draxel::TimeSource {
public:
    SteadyClock::time_point steadyNow() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += std::chrono::seconds(2);
        return now_;
    }
    WallClock::time_point wallNow() const override { return WallClock::time_point(); }

private:
    mutable std::mutex mutex_;
    mutable SteadyClock::time_point now_{std::chrono::hours(1)};
};

// TwoSecondsPerRead that, while armed, holds every read of a thread other
// than the arming one until that thread is let go: a transfer's answer then
// waits between the transfer's release and its report.
class HoldingClock : public draxel::TimeSource {
public:
    void arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        owner_ = std::this_thread::get_id();
    }
    // Every held thread and every later read goes on.
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
        changed_.notify_all();
    }
    // The first held thread goes on; answers once its read is done.
    bool releaseFirst() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_.empty()) return false;
        const std::thread::id first = held_.front();
        released_.push_back(first);
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_.count(first) != 0; });
    }
    bool waitHeld(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.size() >= count; });
    }
    SteadyClock::time_point steadyNow() const override {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::thread::id self = std::this_thread::get_id();
        if (armed_ && self != owner_) {
            held_.push_back(self);
            changed_.notify_all();
            changed_.wait(lock, [&] {
                return !armed_ || std::find(released_.begin(), released_.end(), self) != released_.end();
            });
            held_.erase(std::find(held_.begin(), held_.end(), self));
            done_.insert(self);
            changed_.notify_all();
        }
        now_ += std::chrono::seconds(2);
        return now_;
    }
    WallClock::time_point wallNow() const override { return WallClock::time_point(); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool armed_ = false;
    std::thread::id owner_;
    mutable std::vector<std::thread::id> held_;
    std::vector<std::thread::id> released_;
    mutable std::set<std::thread::id> done_;
    mutable SteadyClock::time_point now_{std::chrono::hours(1)};
};

class BandwidthProbeTest : public guestcalltest::LoopbackFixture {
protected:
    GuestCallServer server{guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority()};
    std::shared_ptr<Results> results = std::make_shared<Results>();
    std::shared_ptr<QueltoCBandwidthTest> test = std::make_shared<QueltoCBandwidthTest>();

    void SetUp() override {
        LoopbackFixture::SetUp();
        test->setListener(results);
    }
};

TEST_F(BandwidthProbeTest, RunsWarmUpDownloadAndUploadInOrderAndReportsOnce) {
    test->setTimeSource(std::make_shared<TwoSecondsPerRead>());
    test->start(server.server());
    ASSERT_TRUE(results->waitForReport());
    // 256000 bytes in 2 s, both ways.
    EXPECT_EQ(results->reports(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1024000, 1024000}}));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].method + " " + received[0].target, "GET /call/media/testfile128.bin?id=test");
    EXPECT_EQ(received[1].method + " " + received[1].target, "GET /call/media/testfile256.bin?id=test");
    EXPECT_EQ(received[2].method + " " + received[2].target, "POST /call/test-upload.html?id=test");
    EXPECT_EQ(received[2].body, std::string(256000, 'X'));
    EXPECT_EQ(received[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(received[2].header("Content-Length"), "256000");
}

TEST_F(BandwidthProbeTest, MeasuresOnTheRealClockWhenNoneIsSet) {
    test->start(server.server());
    ASSERT_TRUE(results->waitForReport());
    const auto report = results->reports().at(0);
    EXPECT_GT(report.first, 0);
    EXPECT_GT(report.second, 0);
}

TEST_F(BandwidthProbeTest, AnswersWithoutARateReportZeroAndTheSequenceGoesOn) {
    struct Case {
        const char* what;
        std::function<void(GuestCallServer&)> set;
        std::pair<std::int32_t, std::int32_t> expected;
    } const cases[] = {
        {"no time passed", [](GuestCallServer&) {}, {0, 0}},
        {"download without Content-Length",
         [](GuestCallServer& s) { s.setFile("testfile256.bin", 200, 256000, false); },
         {0, 1024000}},
        {"download answered 404", [](GuestCallServer& s) { s.setFile("testfile256.bin", 404, 9); }, {0, 1024000}},
        {"upload answered 500", [](GuestCallServer& s) { s.setUploadStatus(500); }, {1024000, 0}},
        {"warm-up failed",
         [](GuestCallServer& s) { s.setFile("testfile128.bin", 200, 1, true, false, true); },
         {1024000, 1024000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestCallServer fresh(guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority());
        c.set(fresh);
        auto results = std::make_shared<Results>();
        auto probe = std::make_shared<QueltoCBandwidthTest>();
        probe->setListener(results);
        if (std::string(c.what) == "no time passed") {
            probe->setTimeSource(std::make_shared<draxel::ManualTimeSource>());
        } else {
            probe->setTimeSource(std::make_shared<TwoSecondsPerRead>());
        }
        probe->start(fresh.server());
        ASSERT_TRUE(results->waitForReport());
        EXPECT_EQ(results->reports().at(0), c.expected);
        EXPECT_EQ(fresh.received().size(), 3u);
    }
}

TEST_F(BandwidthProbeTest, CancellingDuringTheMeasuredDownloadStopsTheSequenceUnreported) {
    server.setFile("testfile256.bin", 200, 256000, true, true);
    draxellogger::LogCapture capture;
    test->start(server.server());
    ASSERT_TRUE(server.waitForRequests(2));
    test->cancelPendingTests();
    // The cancelled transfer's outcome (REQUEST_CANCELLED) arrives and is dropped.
    ASSERT_TRUE(zarviktest::waitFor([&] { return capture.contains("has been updated with a status: 8"); },
                                    std::chrono::seconds(40)));
    EXPECT_TRUE(results->reports().empty());
    EXPECT_EQ(server.received().size(), 2u);
}

// Whether the thread `tid` of this process sleeps in the kernel (a
// contended lock).
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A restart while the replaced sequence's warm-up answer is on its way (the
// transfer released, its report not yet made): that report is dropped, never
// taken as the new sequence's warm-up, so the new one measures its own
// download and upload.
TEST_F(BandwidthProbeTest, AReportOfAReplacedSequenceIsNotTakenAsAStepOfTheNew) {
    // A warm-up rate that no measured step can have.
    server.setFile("testfile128.bin", 200, 64000);
    auto clock = std::make_shared<HoldingClock>();
    test->setTimeSource(clock);
    clock->arm();
    test->start(server.server());
    ASSERT_TRUE(clock->waitHeld(1));  // the first warm-up's answer, held while it is timed
    // The restart installs the new sequence, then waits for the replaced
    // test, which the held answer keeps busy.
    std::atomic<pid_t> restarter{0};
    std::thread restart([&] {
        restarter = static_cast<pid_t>(::syscall(SYS_gettid));
        test->start(server.server());
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return restarter != 0 && sleeping(restarter); }));
    ASSERT_TRUE(clock->releaseFirst());
    clock->disarm();
    restart.join();
    ASSERT_TRUE(results->waitForReport());
    ASSERT_TRUE(server.waitForRequests(4));
    // 256000 bytes in 2 s, both ways: the new sequence's own steps.
    EXPECT_EQ(results->reports(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1024000, 1024000}}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[2].target, "/call/media/testfile256.bin?id=test");
    EXPECT_EQ(received[3].target, "/call/test-upload.html?id=test");
}

}  // namespace
