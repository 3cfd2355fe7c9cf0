// The media platform layer: timers, UDP sockets, name resolution, the video
// profile tables, and the facade's own errors.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "LoopbackDns.h"
#include "TestSupport.h"
#include "commonmedia/ICMOSFactory.h"
#include "commonmedia/ICommonMedia.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Engine.h"
#include "os/android/CMAndroidVideoProfileSettings.h"
#include "os/shared/CMDraxelTimer.h"
#include "os/shared/CMUdpSocket.h"
#include "os/shared/CMVideoProfileSettings.h"

using Draxel::media::rtp::Engine;
using Draxel::media::rtp::EngineControl;
using zarviktest::waitFor;

namespace {

// The counter is atomic because the timer fires while the test thread polls it.
class CountingCallback : public draxel::TimerCallback {
public:
    void onTimerFired(draxel::TimerHelper*) override { ++fired; }
    std::atomic<int> fired{0};
};

TEST(MediaPlatformTimer, PeriodicTimerFiresUntilKilledAndReleasesItsCallback) {
    std::shared_ptr<ICMTimer> timer = getOSFactory()->createTimer();
    auto callback = std::make_shared<CountingCallback>();
    std::weak_ptr<CountingCallback> watch = callback;
    timer->setPeriodicTimer(callback, 20);
    // From here on the timer alone keeps the callback alive, which lets the weak pointer show when
    // the timer lets go of it.
    callback.reset();
    ASSERT_TRUE(waitFor([&] {
        auto cb = watch.lock();
        return cb && cb->fired >= 3;
    }));
    // A strong reference is taken before the kill, so the counter can still be read after the
    // timer has released the callback.
    auto held = watch.lock();
    timer->killTimer();
    const int afterKill = held->fired;
    // 150 ms covers about seven periods of 20 ms, so a timer that was still running would show up
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(held->fired, afterKill);
    held.reset();
    // Once the test's own reference is gone, the callback must be destroyed; if the timer still
    // held it, the weak pointer would not expire.
    EXPECT_TRUE(watch.expired());
}

TEST(MediaPlatformTimer, SettingAgainReplacesTheRunningTimer) {
    CMDraxelTimer timer;
    auto first = std::make_shared<CountingCallback>();
    auto second = std::make_shared<CountingCallback>();
    timer.setPeriodicTimer(first, 20);
    ASSERT_TRUE(waitFor([&] { return first->fired >= 1; }));
    timer.setPeriodicTimer(second, 20);
    EXPECT_EQ(timer.getArmResult(), 0);
    // Read after the second timer was set: from that point the first callback must not fire again,
    // even while the second one reaches two.
    const int firstCount = first->fired;
    ASSERT_TRUE(waitFor([&] { return second->fired >= 2; }));
    EXPECT_EQ(first->fired, firstCount);
    timer.killTimer();
    EXPECT_FALSE(timer.isSet());
}

TEST(MediaPlatformUdp, PortInUseGetsAPortTheSystemChooses) {
    // The plain socket stays open until the end of the test, so the requested port is taken and
    // open has to fall back to one chosen by the system.
    const int busy = zarviktest::bindLoopback(SOCK_DGRAM, 0);
    ASSERT_GE(busy, 0);
    const int busyPort = zarviktest::boundPort(busy);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    std::shared_ptr<ICMUdpSocket> socket = getOSFactory()->createUdpSocket();
    int got = 0;
    ASSERT_TRUE(socket->open("127.0.0.1", busyPort, got));
    EXPECT_NE(got, busyPort);
    EXPECT_GT(got, 0);
    EXPECT_GE(socket->getSocket(), 0);
    EXPECT_TRUE(
        capture.contains("Could not open requested UDP port-" + std::to_string(busyPort) + " using OS allocated port"));
    ::close(busy);
}

TEST(MediaPlatformUdp, NonDottedQuadAddressFailsBothBinds) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    CMUdpSocket socket;
    // A marker value: a failed open must leave the port argument as it was.
    int got = -7;
    // The address is IPv6 and not a dotted quad, so the second bind, to a port chosen by the
    // system, fails as well as the first.
    EXPECT_FALSE(socket.open("::1", 5000, got));
    EXPECT_EQ(got, -7);
    EXPECT_EQ(socket.getSocket(), -1);
    EXPECT_TRUE(capture.contains("Could not bind to OS allocated UDP port"));
    std::string address;
    int port = 0;
    char buffer[8];
    // On a socket that was never opened, reading and writing answer 0 instead of -1, and close
    // answers false.
    EXPECT_EQ(socket.readFrom(buffer, sizeof buffer, address, port), 0);
    EXPECT_EQ(socket.writeTo("x", 1, "127.0.0.1", 9), 0);
    EXPECT_FALSE(socket.close());
}

TEST(MediaPlatformUdp, LoopbackWriteAndReadBothWays) {
    CMUdpSocket a;
    CMUdpSocket b;
    int portA = 0;
    int portB = 0;
    ASSERT_TRUE(a.open("127.0.0.1", 0, portA));
    ASSERT_TRUE(b.open("127.0.0.1", 0, portB));
    ASSERT_GT(portA, 0);
    EXPECT_EQ(a.writeTo("hello", 5, "127.0.0.1", portB), 5);
    char buffer[64] = {};
    std::string from;
    int fromPort = 0;
    ASSERT_EQ(b.readFrom(buffer, sizeof buffer, from, fromPort), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, portA);
    // The reply goes to the address and port that readFrom reported, which shows that they can be
    // used as a destination unchanged.
    EXPECT_EQ(b.writeTo("back", 4, from, fromPort), 4);
    ASSERT_EQ(a.readFrom(buffer, sizeof buffer, from, fromPort), 4);
    EXPECT_EQ(fromPort, portB);
    EXPECT_EQ(a.writeTo("x", 1, "not an address", portB), 0);
    EXPECT_TRUE(a.close());
    // Closing works once. After that the descriptor reads -1 and writes answer 0, as on a socket
    // that was never opened.
    EXPECT_FALSE(a.close());
    EXPECT_EQ(a.getSocket(), -1);
    EXPECT_EQ(a.writeTo("x", 1, "127.0.0.1", portB), 0);
}

TEST(MediaPlatformNetwork, ResolvesIPv4OnlyAndLogsResolverErrors) {
    std::shared_ptr<ICMNetworkUtils> utils = getOSFactory()->getNetworkUtils();
    EXPECT_EQ(utils->toListofIp4Address("127.0.0.1"), std::list<std::string>{"127.0.0.1"});
    // The flag in each entry must be false and no address may contain a colon, so localhost yields
    // IPv4 addresses even where it also has an IPv6 one.
    const auto flagged = utils->toListofIpAddress("localhost");
    ASSERT_FALSE(flagged.empty());
    for (const auto& entry : flagged) {
        EXPECT_FALSE(entry.second);
        EXPECT_EQ(entry.first.find(':'), std::string::npos);
    }
    EXPECT_TRUE(utils->toListofIp4Address("::1").empty());
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // The .invalid domain is reserved and does not resolve, so the resolver error is certain.
    EXPECT_TRUE(utils->toListofIpAddress("no-such-host.invalid").empty());
    EXPECT_TRUE(capture.contains("getaddrinfo returned-"));
}

TEST(MediaPlatformFactory, SharesItsSingleObjectsAndMakesNewTimersAndSockets) {
    auto factory = getOSFactory();
    EXPECT_EQ(factory, getOSFactory());
    EXPECT_EQ(factory->getNetworkUtils(), factory->getNetworkUtils());
    EXPECT_EQ(factory->getVideoProfileSettings(), factory->getVideoProfileSettings());
    // Both temporary pointers live until the comparison is done, so the second object cannot reuse
    // the address of the first.
    EXPECT_NE(factory->createTimer(), factory->createTimer());
    EXPECT_NE(factory->createUdpSocket(), factory->createUdpSocket());
    EXPECT_NE(dynamic_cast<CMAndroidVideoProfileSettings*>(factory->getVideoProfileSettings().get()), nullptr);
}

TEST(MediaVideoProfiles, MaxDownloadBandwidthHasAFloorOf400k) {
    CMVideoProfileSettings settings;
    // The floor belongs to the setter: the initial 384000 lies below 400000 and stands until a
    // value is set.
    EXPECT_EQ(settings.getMaxDownloadBW(), 384000);
    {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        settings.SetMaxDownloadBW(100000);
        EXPECT_EQ(settings.getMaxDownloadBW(), 400000);
        EXPECT_TRUE(capture.contains("SetMaxDownloadBW with too small(abnormal) value, convert it to 400k"));
    }
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Exactly 400000 is accepted as it is, without the log message. The new capture starts after
    // the earlier message, so it cannot see that one.
    settings.SetMaxDownloadBW(400000);
    EXPECT_EQ(settings.getMaxDownloadBW(), 400000);
    EXPECT_FALSE(capture.contains("SetMaxDownloadBW"));
}

TEST(MediaVideoProfiles, BandwidthTableAndProfileLevels) {
    CMVideoProfileSettings settings;
    struct Case {
        long kbps;
        int bandwidth;
        int bitrate;
    };
    // The table works in steps, and the pairs sit on both sides of an edge: 227 still gives 80 and
    // 4, while 228 gives 182 and 91. Below 100 the answer is zero, and from 2916 up it stays at
    // the last row.
    const Case cases[] = {{0, 0, 0},       {99, 0, 0},         {100, 80, 4},       {227, 80, 4},        {228, 182, 91},
                          {384, 284, 178}, {2915, 2230, 1831}, {2916, 2332, 1918}, {100000, 2332, 1918}};
    for (const Case& c : cases) {
        EXPECT_EQ(settings.GetOptimalBWSettings(c.kbps), std::make_pair(c.bandwidth, c.bitrate)) << c.kbps;
    }
    // The limits are exclusive: 1401 gives level 22 but 1400 still gives 13, and 701 gives 13 but
    // 700 gives 11.
    EXPECT_EQ(CMVideoProfileSettings::GetOptimalProfileLevel(1401), 22);
    EXPECT_EQ(CMVideoProfileSettings::GetOptimalProfileLevel(1400), 13);
    EXPECT_EQ(CMVideoProfileSettings::GetOptimalProfileLevel(701), 13);
    EXPECT_EQ(CMVideoProfileSettings::GetOptimalProfileLevel(700), 11);
}

TEST(MediaVideoProfiles, PresentationProfilesWithTheDefaults) {
    CMVideoProfileSettings settings;
    VideoProfileSettings rx;
    ASSERT_TRUE(settings.GetRXPresoVideoProfileSettings(rx));
    // These follow from the default download bandwidth: 384000 is 384 kbps, whose table row is 284
    // and 178, and a bitrate of 178 is below the 700 limit, hence level 11.
    EXPECT_EQ(rx.maxBandwidth, 284);
    EXPECT_EQ(rx.maxBitrate, 178);
    EXPECT_EQ(rx.level, 11);
    EXPECT_EQ(rx.maxFrameSize, 5400);
    EXPECT_EQ(rx.maxMbps, 10800);
    settings.SetScreenResolution(640, 360);  // 900 macroblocks, below the 5400 cap
    ASSERT_TRUE(settings.GetRXPresoVideoProfileSettings(rx));
    // The area is divided by 256 pixels: 640 x 360 / 256 = 900. Rounding the height up to whole
    // macroblock rows would give 920.
    EXPECT_EQ(rx.maxFrameSize, 900);

    VideoProfileSettings tx;
    tx.maxBitrate = 777;
    tx.maxBandwidth = 841;
    // Each limit is applied separately: level 22 drops to 13 and 40000 to 36864, while 5000 is
    // already low enough and passes through.
    ASSERT_TRUE(settings.GetTXVideoPresoProfileSettings(22, 40000, 5000, tx));
    EXPECT_EQ(tx.level, 13);
    EXPECT_EQ(tx.maxFrameSize, 36864);
    EXPECT_EQ(tx.maxMbps, 5000);
    EXPECT_EQ(tx.maxBitrate, 777);  // left as the caller set it
    EXPECT_EQ(tx.maxBandwidth, 841);

    ASSERT_TRUE(settings.GetTXVideoProfileSettings(12, 40000, 50000, tx));
    EXPECT_EQ(tx.level, 12);
    EXPECT_EQ(tx.maxFrameSize, 3600);  // the generic form caps at the CPU bound
    EXPECT_EQ(tx.maxMbps, 10800);
}

TEST(MediaVideoProfiles, AndroidSendAndReceiveRowsByCpuScore) {
    // Send and receive rows change at different scores: 60 lifts the receive row alone, 70 and 100
    // the send row alone, and 120 both. A score of -1 gets the send row of score 10, not the
    // lowest one.
    struct Row {
        int score;
        VideoProfileSettings tx;
        VideoProfileSettings rx;
    };
    // {level, maxBitrate, maxFrameSize, maxMbps, maxBandwidth}
    const Row rows[] = {
        {-1, {12, 384, 441, 27600, 448}, {12, 384, 900, 27600, 448}},
        {0, {10, 257, 144, 27600, 321}, {12, 384, 900, 27600, 448}},
        {9, {10, 257, 144, 27600, 321}, {12, 384, 900, 27600, 448}},
        {10, {12, 384, 441, 27600, 448}, {12, 384, 900, 27600, 448}},
        {20, {21, 384, 900, 27600, 448}, {12, 384, 900, 27600, 448}},
        {59, {21, 384, 900, 27600, 448}, {12, 384, 900, 27600, 448}},
        {60, {21, 384, 900, 27600, 448}, {21, 640, 1344, 69120, 704}},
        {70, {21, 640, 1500, 40320, 704}, {21, 640, 1344, 69120, 704}},
        {80, {21, 640, 1500, 40320, 704}, {22, 896, 2304, 69120, 960}},
        {100, {22, 896, 2304, 69120, 960}, {22, 896, 2304, 69120, 960}},
        {119, {22, 896, 2304, 69120, 960}, {22, 896, 2304, 69120, 960}},
        {120, {22, 1152, 3600, 144000, 1216}, {22, 1152, 3600, 144000, 1216}},
        {500, {22, 1152, 3600, 144000, 1216}, {22, 1152, 3600, 144000, 1216}},
    };
    CMAndroidVideoProfileSettings settings;
    for (const Row& row : rows) {
        CMAndroidVideoProfileSettings::cpuScore = row.score;
        VideoProfileSettings tx;
        VideoProfileSettings rx;
        // The requested limits lie above those of all the rows, so the result is the row itself
        // and not the request.
        ASSERT_TRUE(settings.GetTXVideoProfileSettings(31, 8160, 245760, tx));
        ASSERT_TRUE(settings.GetRXVideoProfileSettings(rx));
        const auto same = [](const VideoProfileSettings& a, const VideoProfileSettings& b) {
            return a.level == b.level && a.maxBitrate == b.maxBitrate && a.maxFrameSize == b.maxFrameSize &&
                   a.maxMbps == b.maxMbps && a.maxBandwidth == b.maxBandwidth;
        };
        EXPECT_TRUE(same(tx, row.tx)) << "send, score " << row.score;
        EXPECT_TRUE(same(rx, row.rx)) << "receive, score " << row.score;
    }
    // The score is static and shared by all settings objects, so it is put back to -1.
    CMAndroidVideoProfileSettings::cpuScore = -1;
}

TEST(MediaVideoProfiles, AndroidScoreIsMeasuredOncePerProcessAndGivenToTheEngine) {
    EngineControl::setBenchmarkScore(77);
    auto engine = Engine::create();
    ASSERT_TRUE(engine);
    // A score of -1 stands for not measured yet and makes the next ScoreCPU run the benchmark.
    CMAndroidVideoProfileSettings::cpuScore = -1;
    CMAndroidVideoProfileSettings settings;
    settings.ScoreCPU(engine);
    EXPECT_EQ(CMAndroidVideoProfileSettings::cpuScore, 77);
    EXPECT_EQ(Engine::getCPUScore(), 77);
    // A second measurement would now give 5, and the engine's own score is cleared. The 77 found
    // in both places afterwards shows that the stored score is reused and handed to the engine
    // again.
    EngineControl::setBenchmarkScore(5);
    Engine::setCPUScore(-1);
    settings.ScoreCPU(engine);
    EXPECT_EQ(CMAndroidVideoProfileSettings::cpuScore, 77);
    EXPECT_EQ(Engine::getCPUScore(), 77);
    // The Android profile keeps its initial CPU-bounded values.
    int level = 0, fs = 0, mbps = 0;
    settings.getCPUBounded(level, fs, mbps);
    EXPECT_EQ(level, 13);
    EXPECT_EQ(fs, 3600);
    EXPECT_EQ(mbps, 10800);
    Engine::destroy();
    EngineControl::reset();
}

TEST(MediaVideoProfiles, GenericScoreTakesTheCpuBoundFromTheEngineCodec) {
    EngineControl::setBenchmarkScore(110);
    auto engine = Engine::create();
    ASSERT_TRUE(engine);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    CMVideoProfileSettings settings;
    // Unlike the Android settings above, this call changes the CPU bounds: with a score of 110
    // they become level 31, 3600 and 108000.
    settings.ScoreCPU(engine);
    EXPECT_TRUE(capture.contains("ScoreCPU entered"));
    EXPECT_TRUE(capture.contains("CPU Score is 110"));
    EXPECT_EQ(Engine::getCPUScore(), 110);
    int level = 0, fs = 0, mbps = 0;
    settings.getCPUBounded(level, fs, mbps);
    EXPECT_EQ(level, 31);
    EXPECT_EQ(fs, 3600);
    EXPECT_EQ(mbps, 108000);
    VideoProfileSettings rx;
    ASSERT_TRUE(settings.GetRXPresoVideoProfileSettings(rx));
    EXPECT_EQ(rx.maxFrameSize, 8100);  // cap 36864 above 73729 MB/s, then the 1920x1080 screen
    Engine::destroy();
    EngineControl::reset();
    Engine::setCPUScore(-1);
}

TEST(MediaFacadeErrors, FacadeErrorsCarryTheirDomainCodeAndText) {
    struct Case {
        int code;
        const char* text;
    };
    // Codes without a text of their own share "Unknown error" but keep their number, so 9 is still
    // reported as 9.
    const Case cases[] = {{0, "Invalid device type"}, {1, "Not Connected"}, {2, "Unknown error"}, {9, "Unknown error"}};
    for (const Case& c : cases) {
        auto error = createCommonMediaError(c.code);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->getDomain(), "CommonMedia");
        EXPECT_EQ(error->getCode(), c.code);
        EXPECT_EQ(error->getDescription(), c.text);
    }
}

}  // namespace
