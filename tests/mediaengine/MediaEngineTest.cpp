// The media engine: sessions and groups record what they are asked and fail
// on request, codec factories, frames to render sinks, statistics, host
// connections.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "commonmedia/SDPRecords.h"
#include "draxel/Mutex.h"
#include "mediaengine/Engine.h"

using namespace Draxel::media::rtp;
using zarviktest::waitFor;

namespace {

// Test order matters around the process-wide engine: EngineControl is reset before the engine is
// created and again after it is destroyed, so settings made by one test do not reach the next.
class MediaEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineControl::reset();
        // With a 5 ms period, the 30 ms sleeps below span about six frames, so a sink count that
        // is still zero means rendering had not started.
        EngineControl::setFramePeriodMs(5);
        engine = Engine::create();
        ASSERT_TRUE(engine);
        factory = ConnectionFactory::create();
        ASSERT_TRUE(factory);
        factory->setLocalAddress("127.0.0.1");
    }
    void TearDown() override {
        // The fixture gives up its own reference before asking for the engine to be destroyed.
        engine.reset();
        Engine::destroy();
        EngineControl::reset();
    }

    // EXPECT is used because ASSERT cannot return from a function with a result, so a failed
    // creation still hands an empty pointer to the caller. The default of two components gives
    // addSession its connections 0 and 1.
    SharedPtr<ConnectionGroup> hostGroup(int components = 2) {
        MivexError error;
        auto group = factory->createConnectionGroup(components, 16384, 24575, 1, &error);
        EXPECT_TRUE(group) << error.getDescription();
        return group;
    }

    SharedPtr<Engine> engine;
    SharedPtr<ConnectionFactory> factory;
};

// Frames arrive while the test thread sleeps or polls, so the counters are guarded by the mutex.
// Tests read the count through count() and take the public mutex themselves to look at the other
// fields. The format is copied, not kept by pointer, and the buffer must hold at least one byte.
class CountingSink : public RenderSink {
public:
    void render(MediaFormat* format, const void* buffer, unsigned size) override {
        draxel::ScopedLock lock(mutex);
        ++frames;
        last = *format;
        lastSize = size;
        firstByte = static_cast<const unsigned char*>(buffer)[0];
    }
    long count() {
        draxel::ScopedLock lock(mutex);
        return frames;
    }
    draxel::Mutex mutex;
    long frames = 0;
    MediaFormat last;
    unsigned lastSize = 0;
    unsigned char firstByte = 0;
};

TEST_F(MediaEngineTest, CreateAnswersTheOneEngineAndCanBeMadeToFail) {
    EXPECT_EQ(Engine::create(), engine);
    // The injected failure is used up by the next create; the call after it answers the same
    // engine again, so a failure does not replace the existing one.
    EngineControl::failNext("Engine::create");
    EXPECT_FALSE(Engine::create());
    EXPECT_EQ(Engine::create(), engine);
}

TEST_F(MediaEngineTest, DevicesAreListedAndSelectedByType) {
    std::list<std::string> cameras;
    ASSERT_TRUE(engine->getDeviceList(VideoCapture, cameras));
    EXPECT_EQ(cameras, (std::list<std::string>{"Front camera", "Back camera"}));
    EXPECT_EQ(engine->getSelectedDevice(VideoCapture), "Front camera");
    EXPECT_TRUE(engine->selectDevice(VideoCapture, "Back camera"));
    EXPECT_EQ(engine->getSelectedDevice(VideoCapture), "Back camera");
    MivexError error;
    // A name that is not in the device list is refused with an error code of its own, distinct
    // from the injected failure further down.
    EXPECT_FALSE(engine->selectDevice(VideoCapture, "Side camera", &error));
    EXPECT_EQ(error.getCode(), kMivexNotFound);
    EXPECT_FALSE(engine->getDeviceList(static_cast<DeviceType>(7), cameras, &error));
    EngineControl::failNext("Engine::getDeviceList");
    // A fresh error object makes sure the code and domain checked here come from the injected
    // failure and not from the calls before it.
    MivexError injectedError;
    EXPECT_FALSE(engine->getDeviceList(AudioPlayout, cameras, &injectedError));
    EXPECT_EQ(injectedError.getCode(), kMivexInjected);
    EXPECT_EQ(injectedError.getDomain(), "Mivex");
}

TEST_F(MediaEngineTest, SessionsRecordCallsAndNeedTheirCodecs) {
    auto group = engine->createSessionGroup();
    ASSERT_TRUE(group);
    auto connections = hostGroup();
    EXPECT_TRUE(group->setBitrateAdaptationMode(RAPID_ADAPT));
    EXPECT_TRUE(group->setMaxRtpPayloadSize(512));
    EXPECT_TRUE(group->setRtcpMuxMode(0));
    auto session = group->addSession(Audio, connections->getConnection(0), connections->getConnection(1));
    ASSERT_TRUE(session);
    MivexError dup;
    // A group takes one session of a type: the second Audio session is refused even though it is
    // given no second connection.
    EXPECT_FALSE(group->addSession(Audio, connections->getConnection(0), nullptr, &dup));
    EXPECT_EQ(dup.getCode(), kMivexInvalidState);

    MivexError error;
    // Transmitting needs a transmit codec first. The refused attempt is still recorded, which is
    // why the expected call list below begins with a plain startMediaTransmit.
    EXPECT_FALSE(session->startMediaTransmit("127.0.0.1", 9, nullptr, &error));
    EXPECT_EQ(error.getCode(), kMivexInvalidState);
    EXPECT_TRUE(session->addCodec(G722Codec::create()));
    EXPECT_TRUE(session->setTransmitCodec(PCMUCodec::create()));
    CryptoParams keys;
    // A recognisable key byte: the loop over the log further down looks for its hex text.
    keys.masterKey[0] = 0x5a;
    // The suite numbers are the session descriptions' ones: keys default to
    // the suite their crypto lines offer.
    EXPECT_EQ(keys.suite, SRTP_AES_CM_128_HMAC_SHA1_32);
    EXPECT_STREQ(SRTPSuiteName(keys.suite), "AES_CM_128_HMAC_SHA1_32");
    EXPECT_TRUE(session->startMediaTransmit("127.0.0.1", 9, &keys));
    EXPECT_TRUE(session->startMediaReceive());
    EXPECT_TRUE(session->isTransmitting());
    // The keys went to startMediaTransmit, while startMediaReceive was given none, so the transmit
    // direction answers true and the other one false.
    EXPECT_TRUE(session->hasCryptoParams(true));
    EXPECT_FALSE(session->hasCryptoParams(false));
    EXPECT_TRUE(session->mute());
    EXPECT_TRUE(session->getMuteState());

    auto audio = std::dynamic_pointer_cast<AudioSession>(session);
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->startDTMF(5));  // no payload number yet
    EXPECT_TRUE(audio->setDTMFPayloadType(101));
    // Event 11 is accepted and 16 is refused. The refused calls, including the one made before the
    // payload type was set, leave nothing in the list of sent events.
    EXPECT_TRUE(audio->startDTMF(11));
    EXPECT_FALSE(audio->startDTMF(16));
    EXPECT_EQ(audio->getSentTelephoneEvents(), std::vector<int>{11});

    const std::vector<std::string> calls = session->getCalls();
    const std::vector<std::string> expected = {"startMediaTransmit",     "addCodec(G722)",
                                               "setTransmitCodec(PCMU)", "startMediaTransmit(keyed)",
                                               "startMediaReceive",      "mute"};
    // The size check has to come first, because this form of std::equal reads six entries from
    // calls whatever its length. Comparing a prefix leaves room for later calls in the record.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), calls.begin()));
    const auto log = EngineControl::callLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Session(Audio)::setTransmitCodec(PCMU)"), log.end());
    // The adaptation mode is logged as its number, so RAPID_ADAPT shows up as 1.
    EXPECT_NE(std::find(log.begin(), log.end(), "SessionGroup::setBitrateAdaptationMode(1)"), log.end());
    // The key material never reaches the record.
    for (const std::string& call : log) {
        EXPECT_EQ(call.find("5a"), std::string::npos);
    }

    EXPECT_TRUE(group->removeSession(session));
    EXPECT_FALSE(group->getSession(Audio));
    EXPECT_TRUE(engine->destroySessionGroup(group));
    MivexError gone;
    // The test still holds the group, so the pointer is valid, but the engine no longer knows it
    // and answers not found instead of destroying it twice.
    EXPECT_FALSE(engine->destroySessionGroup(group, &gone));
    EXPECT_EQ(gone.getCode(), kMivexNotFound);
}

TEST_F(MediaEngineTest, OperationsFailWhenATestAsks) {
    auto group = engine->createSessionGroup();
    auto connections = hostGroup();
    auto session = group->addSession(Video, connections->getConnection(0), connections->getConnection(1));
    ASSERT_TRUE(session);
    // Without a transmit codec, startMediaTransmit would fail with an invalid state, and the
    // table's second, successful call could not pass.
    ASSERT_TRUE(session->setTransmitCodec(H264AVCCodec::create(97, 0, 0, 0, 0, 1, 0, false, {})));
    struct Case {
        const char* operation;
        std::function<bool(MivexError*)> call;
    };
    // The keys are the names that failNext takes. The addSession row asks for Audio because the
    // group already has a Video session. It also shows that an injected failure adds nothing: a
    // session left behind by the first call would make the second one a refused duplicate.
    const Case cases[] = {
        {"Session::startMediaTransmit",
         [&](MivexError* e) { return session->startMediaTransmit("127.0.0.1", 9, nullptr, e); }},
        {"Session::setRemoteAddress", [&](MivexError* e) { return session->setRemoteAddress("127.0.0.1", 9, e); }},
        {"Session::mute", [&](MivexError* e) { return session->mute(e); }},
        {"SessionGroup::sendKeyFrame", [&](MivexError* e) { return group->sendKeyFrame(Video, e); }},
        {"SessionGroup::setMaxMediaBandwidth", [&](MivexError* e) { return group->setMaxMediaBandwidth(512, e); }},
        {"SessionGroup::addSession",
         [&](MivexError* e) { return group->addSession(Audio, connections->getConnection(0), nullptr, e) != nullptr; }},
    };
    // Two calls for each row: the first consumes the single injected failure, the second must
    // succeed and leave its own error object untouched by that failure.
    for (const Case& c : cases) {
        EngineControl::failNext(c.operation);
        MivexError error;
        EXPECT_FALSE(c.call(&error)) << c.operation;
        EXPECT_EQ(error.getCode(), kMivexInjected) << c.operation;
        MivexError fine;
        EXPECT_TRUE(c.call(&fine)) << c.operation;
        EXPECT_FALSE(fine.failed()) << c.operation;
    }
    // A count of -1 keeps the failure in force over repeated calls until clearFailures lifts it.
    EngineControl::failNext("Engine::createSessionGroup", -1);
    EXPECT_FALSE(engine->createSessionGroup());
    EXPECT_FALSE(engine->createSessionGroup());
    EngineControl::clearFailures();
    EXPECT_TRUE(engine->createSessionGroup());
}

// The process-wide record of engine calls keeps only the latest ones: a
// long-running process does not grow it with every call and key frame.
TEST_F(MediaEngineTest, TheCallLogKeepsOnlyTheLatestCalls) {
    EngineControl::reset();
    auto group = engine->createSessionGroup();
    ASSERT_TRUE(group);
    // Going 500 calls past the limit makes sure that old entries have to be dropped.
    const std::size_t frames = EngineControl::kCallLogLimit + 500;
    for (std::size_t i = 0; i < frames; ++i) {
        // The result is ignored: the group has no video session, and what counts here is the log.
        MivexError error;
        (void)group->sendKeyFrame(Video, &error);
    }
    // The marker must be the newest entry, which proves that a full log drops old entries instead
    // of refusing new ones.
    EngineControl::record("last");
    const auto log = EngineControl::callLog();
    ASSERT_EQ(log.size(), EngineControl::kCallLogLimit);
    EXPECT_EQ(log.back(), "last");
    // The group is destroyed before the reset, so nothing logged by destroying it can spoil the
    // check for an empty log.
    ASSERT_TRUE(engine->destroySessionGroup(group));
    EngineControl::reset();
    EXPECT_TRUE(EngineControl::callLog().empty());
}

TEST_F(MediaEngineTest, CodecFactoriesGiveEmptyOnFailureAndTheirPayloadClockRate) {
    struct Factory {
        std::string name;
        std::function<SharedPtr<Codec>(MivexError*)> create;
        // This is the RTP clock, not the sampling rate: G.722 samples at 16 kHz, but its RTP clock
        // is 8000.
        int32_t clockRate;
    };
    const std::vector<Factory> factories = {
        {"PCMUCodec", [](MivexError* e) { return PCMUCodec::create(e); }, 8000},
        {"G722Codec", [](MivexError* e) { return G722Codec::create(e); }, 8000},
        {"G729ACodec", [](MivexError* e) { return G729ACodec::create(e); }, 8000},
        {"G7221Codec", [](MivexError* e) { return G7221Codec::create(1, 115, e); }, 16000},
        {"OPUSCodec", [](MivexError* e) { return OPUSCodec::create(116, e); }, 48000},
        {"H264AVCCodec", [](MivexError* e) { return H264AVCCodec::create(126, 13, 3600, 0, 10800, 1, 0, true, {}, e); },
         90000},
    };
    // Each factory first runs with no error object, which must be allowed, and then with an
    // injected failure. The name doubles as the key for failNext, so it has to match the engine's
    // spelling.
    for (const auto& factory : factories) {
        auto codec = factory.create(nullptr);
        ASSERT_TRUE(codec) << factory.name;
        EXPECT_EQ(codec->getClockRate(), factory.clockRate) << factory.name;
        EngineControl::failNext(factory.name);
        MivexError error;
        EXPECT_FALSE(factory.create(&error)) << factory.name;
        EXPECT_EQ(error.getCode(), kMivexInjected);
    }
    MivexError error;
    // RTP payload types have seven bits, so 200 is outside 0 to 127 and is refused as an invalid
    // argument.
    EXPECT_FALSE(OPUSCodec::create(200, &error));
    EXPECT_EQ(error.getCode(), kMivexInvalidArgument);
    EXPECT_FALSE(G7221Codec::create(3, 115));
}

TEST_F(MediaEngineTest, H264LimitsAreBoundedByTheCpuScore) {
    // With the score at -1, a codec created with zeros for its limits comes out with level 13,
    // 3600 macroblocks a frame and 10800 a second.
    Engine::setCPUScore(-1);
    auto low = H264AVCCodec::create(126, 0, 0, 0, 0, 0, 0, false, {});
    ASSERT_TRUE(low);
    EXPECT_EQ(low->getLevel(), 13);
    EXPECT_EQ(low->getMaxFrameSize(), 3600);
    EXPECT_EQ(low->getMaxMbps(), 10800);
    Engine::setCPUScore(120);
    // Limits are bounded one by one: the requested rate of 500000 is cut to 108000, while level
    // 22, frame size 1200 and bitrate 768 fit and are kept as given.
    auto high = H264AVCCodec::create(97, 22, 1200, 768, 500000, 1, 0, true, {{1280, 720, 30}});
    ASSERT_TRUE(high);
    EXPECT_EQ(high->getLevel(), 22);
    EXPECT_EQ(high->getMaxFrameSize(), 1200);
    EXPECT_EQ(high->getMaxMbps(), 108000);
    EXPECT_EQ(high->getMaxBitrate(), 768);
    EXPECT_TRUE(high->isSameEngine());
    EXPECT_EQ(high->getResolutions().size(), 1u);
    // The score is static and outlives this test, so it goes back to -1.
    Engine::setCPUScore(-1);
}

TEST_F(MediaEngineTest, BenchmarkIsDeterministicAndCanBeFixed) {
    const int first = engine->benchmarkCPUScore();
    EXPECT_GT(first, 0);
    EXPECT_EQ(engine->benchmarkCPUScore(), first);
    // A fixed score takes effect even after the benchmark has already answered with another value.
    EngineControl::setBenchmarkScore(42);
    EXPECT_EQ(engine->benchmarkCPUScore(), 42);
}

TEST_F(MediaEngineTest, ReceivingVideoSessionRendersFramesUntilItsSinkIsTakenOff) {
    auto group = engine->createSessionGroup();
    auto connections = hostGroup();
    auto session = group->addSession(Video, connections->getConnection(0), connections->getConnection(1));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->addCodec(H264AVCCodec::create(126, 0, 0, 0, 0, 1, 0, false, {})));
    CountingSink sink;
    MediaFormat format;
    format.width = 320;
    format.height = 180;
    // The session gets a plain pointer to a sink on this test's stack, so the sink has to be taken
    // off again before the test returns.
    ASSERT_TRUE(session->setRenderSink(&sink, &format));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink.count(), 0);  // not receiving yet
    ASSERT_TRUE(session->startMediaReceive());
    ASSERT_TRUE(waitFor([&] { return sink.count() >= 3; }));
    {
        // Frames keep coming while the fields are read, so the lock keeps the values from one
        // frame together.
        draxel::ScopedLock lock(sink.mutex);
        EXPECT_EQ(sink.last.width, 320);
        EXPECT_EQ(sink.last.height, 180);
        EXPECT_EQ(sink.last.pixelFormat, PixelFormat_I420);
        // The crop edges are inclusive: a width of 320 ends at column 319 and a height of 180 at
        // row 179.
        EXPECT_EQ(sink.last.cropRight, 319);
        EXPECT_EQ(sink.last.cropBottom, 179);
        // I420 has a full-size luma plane and two quarter-size chroma planes, 1.5 bytes a pixel:
        // 320 x 180 x 1.5 = 86400 bytes.
        EXPECT_EQ(sink.lastSize, 320u * 180u * 3u / 2u);
    }
    auto stats = std::dynamic_pointer_cast<VideoStatistics>(session->getMediaStatistics());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->receivedPackets, 0);  // frames are synthetic; packets are counted as they arrive
    EXPECT_EQ(stats->receiveFrameWidth, 320);
    ASSERT_TRUE(stats->receiveCodec);
    EXPECT_EQ(stats->receiveCodec->getName(), "H264");
    ASSERT_TRUE(session->setRenderSink(nullptr, nullptr));
    // The count is read after the sink was removed, and must then stand still for 50 ms, about ten
    // frame periods. A frame delivered after setRenderSink has returned would fail the test.
    const long after = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.count(), after);
}

TEST_F(MediaEngineTest, SelfViewRendersToTheLocalSink) {
    CountingSink sink;
    // Setting the sink does not start rendering; that waits for startSelfView. With no format
    // given, frames arrive at 640x360.
    ASSERT_TRUE(engine->setLocalRenderSink(&sink, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink.count(), 0);
    ASSERT_TRUE(engine->startSelfView());
    ASSERT_TRUE(waitFor([&] { return sink.count() >= 2; }));
    {
        draxel::ScopedLock lock(sink.mutex);
        EXPECT_EQ(sink.last.width, 640);
        EXPECT_EQ(sink.last.height, 360);
    }
    ASSERT_TRUE(engine->stopSelfView());
    // Stopping the self view leaves the sink registered, so it is removed separately before the
    // stack object goes away.
    engine->setLocalRenderSink(nullptr, nullptr);
    const long after = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.count(), after);
}

TEST_F(MediaEngineTest, AudioStatisticsForAudioAndCountsWhileTransmitting) {
    auto group = engine->createSessionGroup();
    auto connections = hostGroup();
    auto session = group->addSession(Audio, connections->getConnection(0), connections->getConnection(1));
    ASSERT_TRUE(group->setMaxMediaBandwidth(2000));
    ASSERT_TRUE(session->setTransmitCodec(OPUSCodec::create(116)));
    ASSERT_TRUE(session->startMediaTransmit("127.0.0.1", 9));
    // Statistics are fetched anew on each poll, since the packet count grows while the session
    // transmits.
    ASSERT_TRUE(waitFor([&] { return session->getMediaStatistics()->sentPackets >= 3; }));
    auto stats = session->getMediaStatistics();
    // The session's type decides the class of its statistics: an Audio session gives
    // AudioStatistics, and the cast to the video kind must fail.
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioStatistics>(stats));
    EXPECT_FALSE(std::dynamic_pointer_cast<VideoStatistics>(stats));
    // The bitrate reported is the group's bandwidth limit of 2000 set above.
    EXPECT_EQ(stats->transmitBitrate, 2000);
    ASSERT_TRUE(stats->transmitCodec);
    EXPECT_EQ(stats->transmitCodec->getName(), "OPUS");
}

class KeyFrameObserver : public SessionGroupObserver {
public:
    void onSessionCreated(SessionGroup*, Session*) override { ++created; }
    void onSessionDestroyed(SessionGroup*, Session*) override {}
    // The type is stored before the counter goes up, so a reader that sees the new count also sees
    // the matching type.
    void onKeyFrameRequest(SessionGroup*, Session* session) override { lastType = session->getType(), ++requests; }
    void onBitrateAdaptationChange(int, int, int) override {}
    void onVideoTransmitStoppingRequest(SessionGroup*, Session*) override {}
    void onMediaTransmitStatusUpdate(SessionGroup*, Session*, int) override {}
    void onPelornError(SessionGroup*, int) override {}
    std::atomic<int> created{0};
    std::atomic<int> requests{0};
    std::atomic<int> lastType{-1};
};

TEST_F(MediaEngineTest, KeyFrameRequestsReachLiveObserversOnly) {
    auto group = engine->createSessionGroup();
    auto connections = hostGroup();
    auto observer = std::make_shared<KeyFrameObserver>();
    group->registerObserver(observer);
    ASSERT_TRUE(group->addSession(Presentation, connections->getConnection(0), connections->getConnection(1)));
    // There is no wait here: the observer must have been told by the time addSession returns. The
    // request checks below rely on the same for key frames.
    EXPECT_EQ(observer->created, 1);
    // The group holds just a Presentation session, so a request for Video has nowhere to go and
    // fails without reaching the observer.
    EXPECT_FALSE(group->requestKeyFrameFromPeer(Video));
    EXPECT_TRUE(group->requestKeyFrameFromPeer(Presentation));
    EXPECT_EQ(observer->requests, 1);
    EXPECT_EQ(observer->lastType, Presentation);
    group->unregisterObserver(observer.get());
    // The request itself succeeds with no observer registered; only the notification is missing,
    // so the count stays at 1.
    EXPECT_TRUE(group->requestKeyFrameFromPeer(Presentation));
    EXPECT_EQ(observer->requests, 1);
    // Registered again so that the observer is released while its registration is still in place.
    group->registerObserver(observer);
    observer.reset();
    EXPECT_TRUE(group->requestKeyFrameFromPeer(Presentation));  // an observer that is gone is skipped
}

// Each datagram is copied with its length, so the sink does not depend on the buffer after the
// call and zero bytes survive. snapshot() returns a copy taken under the lock, which tests can
// examine while more data arrives.
class RecordingSink : public ConnectionSink {
public:
    void receiveData(Connection* connection, const void* bytes, unsigned length) override {
        draxel::ScopedLock lock(mutex);
        received.emplace_back(static_cast<const char*>(bytes), length);
        from = connection;
    }
    std::vector<std::string> snapshot() {
        draxel::ScopedLock lock(mutex);
        return received;
    }
    draxel::Mutex mutex;
    std::vector<std::string> received;
    Connection* from = nullptr;
};

TEST_F(MediaEngineTest, HostConnectionsBindInTheirRangeAndCarryDatagrams) {
    MivexError error;
    auto a = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
    // The two port ranges do not overlap, so the groups cannot compete for a port.
    auto b = factory->createConnectionGroup(1, 24576, 32768, 1, &error);
    ASSERT_TRUE(a && b) << error.getDescription();
    EXPECT_EQ(a->getConnectionCount(), 2);
    // Indexes run from 0, so 2 is one past the end of a two-component group and gives an empty
    // result, not a failure.
    EXPECT_FALSE(a->getConnection(2));
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(a->getConnection(i)->getHostPort(), 16384);
        EXPECT_LE(a->getConnection(i)->getHostPort(), 24575);
        EXPECT_EQ(a->getConnection(i)->getHostAddress(), "127.0.0.1");
        EXPECT_TRUE(a->getConnection(i)->getRelayAddress().empty());
    }
    EXPECT_GE(b->getConnection(0)->getHostPort(), 24576);
    auto rtp = a->getConnection(0);
    auto peer = b->getConnection(0);
    auto sinkA = std::make_shared<RecordingSink>();
    auto sinkB = std::make_shared<RecordingSink>();
    rtp->setSink(sinkA);
    peer->setSink(sinkB);
    EXPECT_FALSE(rtp->sendData("x", 1));  // no peer yet
    ASSERT_TRUE(rtp->bindRemote("127.0.0.1", peer->getHostPort(), 1));
    ASSERT_TRUE(peer->bindRemote("127.0.0.1", rtp->getHostPort(), 1));
    // Port 0 is refused, and the refusal must leave the earlier binding in place: the later pong
    // still reaches the first connection.
    EXPECT_FALSE(peer->bindRemote("127.0.0.1", 0, 1));
    ASSERT_TRUE(rtp->sendData("ping", 4));
    // Delivery is asynchronous, so the test polls for the datagram before looking at it.
    ASSERT_TRUE(waitFor([&] { return !sinkB->snapshot().empty(); }));
    EXPECT_EQ(sinkB->snapshot().front(), "ping");
    EXPECT_EQ(sinkB->from, peer.get());
    ASSERT_TRUE(peer->sendData("pong", 4));
    ASSERT_TRUE(waitFor([&] { return !sinkA->snapshot().empty(); }));
    EXPECT_EQ(sinkA->snapshot().front(), "pong");

    // A one-port range that is taken gives no group.
    MivexError busy;
    // The first connection still holds this port, so a range from taken to taken has no free port
    // to fall back on.
    const int taken = rtp->getHostPort();
    EXPECT_FALSE(factory->createConnectionGroup(1, taken, taken, 1, &busy));
    EXPECT_EQ(busy.getCode(), kMivexNetwork);
    // Dropping a group while its peer still sends is safe.
    a.reset();
    // The local pointer also keeps the connection alive, so both it and the group have to go
    // before the peer sends.
    rtp.reset();
    EXPECT_TRUE(peer->sendData("late", 4));
    // Leaves time for the late datagram to arrive before the fixture is taken down.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
