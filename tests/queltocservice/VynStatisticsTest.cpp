// The statistics objects: their observer and notifier levels, and how
// fillMediaStatistics carries a record of a real media engine session.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GuestCallFixture.h"
#include "TestSupport.h"
#include "mediaengine/Engine.h"
#include "queltocservice/VynAudioStatisticsNotifiersImpl.h"
#include "queltocservice/VynStatisticsImpl.h"
#include "queltocservice/VynVideoStatisticsNotifiersImpl.h"

using namespace DraxelUnified;
namespace rtp = Draxel::media::rtp;

namespace {

// Defines an override that adds one to the entry stored under the method's own name:
// COUNTED(OnSentPacketsChanged) bumps counts["OnSentPacketsChanged"]. The map creates a missing
// key at zero, so a callback that never ran has no entry at all and an exact comparison of the map
// also catches surplus calls.
#define COUNTED(name) \
    void name() override { ++counts[#name]; }

// Counts the media callbacks by name. The base is virtual so that a derived class reaching the
// same interface by a second virtual path has one shared base object, which these overrides then
// serve for both paths.
class CountingMediaObserver : public virtual VynMediaStatisticsObserver {
public:
    // Info and guid changes are deliberately not counted, so the maps the tests compare hold
    // property changes only.
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    COUNTED(OnReceiveCodecChanged)
    COUNTED(OnReceivedPacketsChanged)
    COUNTED(OnReceivePacketsLostChanged)
    COUNTED(OnReceivePercentLostChanged)
    COUNTED(OnReceiveCumPercentLostChanged)
    COUNTED(OnReceiveBitrateChanged)
    COUNTED(OnReceiveJitterChanged)
    COUNTED(OnSentPacketsChanged)
    COUNTED(OnTransmitCodecChanged)
    COUNTED(OnTransmitPacketsReceivedChanged)
    COUNTED(OnTransmitPacketsLostChanged)
    COUNTED(OnTransmitPercentLostChanged)
    COUNTED(OnTransmitCumPercentLostChanged)
    COUNTED(OnTransmitBitrateChanged)
    COUNTED(OnTransmitJitterChanged)
    COUNTED(OnTransmitRoundTripChanged)
    std::map<std::string, int> counts;
};

// Needs no counters of its own: what an audio observer is expected to hear here are the inherited
// media callbacks.
class CountingAudioObserver : public CountingMediaObserver, public virtual VynAudioStatisticsObserver {};

class CountingVideoObserver : public CountingMediaObserver, public virtual VynVideoStatisticsObserver {
public:
    // These write to the same inherited map as the media callbacks, so one comparison covers both
    // levels.
    COUNTED(OnReceiveFrameWidthChanged)
    COUNTED(OnReceiveFrameHeightChanged)
    COUNTED(OnReceivedFramesPerSecondChanged)
    COUNTED(OnTransmitFrameWidthChanged)
    COUNTED(OnTransmitFrameHeightChanged)
    COUNTED(OnTransmittedFramesPerSecondChanged)
};

#undef COUNTED

using Counts = std::map<std::string, int>;

// The media level's values as text, for comparing two objects.
std::vector<std::string> mediaValues(VynMediaStatistics& s) {
    // A null codec becomes "none"; otherwise the text is name/type/payload type/clock rate, such
    // as "PCMU/0/0/8000". The guid is left out because it differs between objects holding equal
    // values.
    auto codec = [](const std::shared_ptr<VynCodecStatistics>& c) {
        return c ? c->getName() + "/" + std::to_string(c->getType()) + "/" + std::to_string(c->getPayloadType()) + "/" +
                       std::to_string(c->getClockRate())
                 : std::string("none");
    };
    // The order is relied on by the tests: index 0 is the receive codec, index 8 the transmit
    // codec, and the list of expected zeros has the same sixteen places. std::to_string prints a
    // float with six decimals, so percentages that differ only beyond that compare equal here.
    return {codec(s.getReceiveCodec()),
            std::to_string(s.getReceivedPackets()),
            std::to_string(s.getReceivePacketsLost()),
            std::to_string(s.getReceivePercentLost()),
            std::to_string(s.getReceiveCumPercentLost()),
            std::to_string(s.getReceiveBitrate()),
            std::to_string(s.getReceiveJitter()),
            std::to_string(s.getSentPackets()),
            codec(s.getTransmitCodec()),
            std::to_string(s.getTransmitPacketsReceived()),
            std::to_string(s.getTransmitPacketsLost()),
            std::to_string(s.getTransmitPercentLost()),
            std::to_string(s.getTransmitCumPercentLost()),
            std::to_string(s.getTransmitBitrate()),
            std::to_string(s.getTransmitJitter()),
            std::to_string(s.getTransmitRoundTrip())};
}

// Adds nothing to the base fixture, whose factory is passed to each statistics object; the name
// gives these tests their own suite.
class Statistics : public guestcalltest::GuestCallFixture {};

// A real engine session group over host connections on loopback.
class EngineStatistics : public Statistics {
protected:
    void SetUp() override {
        // The reset comes before the frame period is set, otherwise it could wipe the 5 ms again.
        // It also keeps settings of an earlier test out of this one.
        rtp::EngineControl::reset();
        rtp::EngineControl::setFramePeriodMs(5);
        engine = rtp::Engine::create();
        // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs, so it
        // has to cope with pointers that were never set.
        ASSERT_TRUE(engine);
        connections = rtp::ConnectionFactory::create();
        ASSERT_TRUE(connections);
        connections->setLocalAddress("127.0.0.1");
        group = engine->createSessionGroup();
        ASSERT_TRUE(group);
    }
    void TearDown() override {
        // The group and the engine reference are let go before Engine::destroy, in the reverse of
        // the order they were made.
        group.reset();
        engine.reset();
        rtp::Engine::destroy();
        rtp::EngineControl::reset();
    }

    rtp::SharedPtr<rtp::Session> session(rtp::SessionType type) {
        // Uses EXPECT because the ASSERT macros return without a value and so can't stand in a
        // function that returns one. On failure the error text is reported and the caller gets
        // null, which each test must check before using the session.
        rtp::MivexError error;
        auto pair = connections->createConnectionGroup(2, 16384, 24575, 1, &error);
        EXPECT_TRUE(pair) << error.getDescription();
        return pair ? group->addSession(type, pair->getConnection(0), pair->getConnection(1)) : nullptr;
    }

    rtp::SharedPtr<rtp::Engine> engine;
    rtp::SharedPtr<rtp::ConnectionFactory> connections;
    rtp::SharedPtr<rtp::SessionGroup> group;
};

}  // namespace

TEST_F(Statistics, EachObserverLevelHearsItsOwnLevelsFiresOnly) {
    auto video = std::make_shared<VynVideoStatisticsImpl>(factory);
    auto media = std::make_shared<CountingMediaObserver>();
    auto own = std::make_shared<CountingVideoObserver>();
    // The weak_ptr type picks the addObserver overload and with it the level of registration. For
    // the counting video observer it has to be spelled out, since that class is both a media and a
    // video observer.
    video->addObserver(std::weak_ptr<VynMediaStatisticsObserver>(media));
    video->addObserver(std::weak_ptr<VynVideoStatisticsObserver>(own));
    // One fire of each level: the media observer must hear just the first, the video observer
    // both.
    video->fireReceivedPackets();
    video->fireReceiveFrameWidth();
    EXPECT_EQ(media->counts, (Counts{{"OnReceivedPacketsChanged", 1}}));
    // Registered once as a video observer, it still hears the media fire, and hears it once rather
    // than once for each interface it implements.
    EXPECT_EQ(own->counts, (Counts{{"OnReceivedPacketsChanged", 1}, {"OnReceiveFrameWidthChanged", 1}}));

    auto audio = std::make_shared<VynAudioStatisticsImpl>(factory);
    auto audioMedia = std::make_shared<CountingMediaObserver>();
    auto audioOwn = std::make_shared<CountingAudioObserver>();
    audio->addObserver(std::weak_ptr<VynMediaStatisticsObserver>(audioMedia));
    audio->addObserver(std::weak_ptr<VynAudioStatisticsObserver>(audioOwn));
    // The audio observer takes a single entry although it also hears the media fires, so two
    // registrations give 2, not 3.
    EXPECT_EQ(audio->observerEntryCount(), 2u);
    audio->fireSentPackets();
    EXPECT_EQ(audioMedia->counts, (Counts{{"OnSentPacketsChanged", 1}}));
    EXPECT_EQ(audioOwn->counts, (Counts{{"OnSentPacketsChanged", 1}}));
    // Removal goes through the same interface type as the registration and must leave the media
    // observer's entry in place, taking the count from 2 to 1.
    audio->removeObserver(std::weak_ptr<VynAudioStatisticsObserver>(audioOwn));
    EXPECT_EQ(audio->observerEntryCount(), 1u);
}

TEST_F(Statistics, OnInfoChangedFiresOnlyTheRequestedNotifiersOfTheLevelsOwnProperties) {
    Counts fired;
    // The handles are weak, so this vector doesn't keep a connection alive; the fires counted
    // below depend on the connections being held elsewhere.
    std::vector<std::weak_ptr<PropertyNotifierConnection>> connections;
    auto count = [&](const std::shared_ptr<PropertyNotifier>& notifier, const std::string& name) {
        // The name is copied into the callback because the callback outlives this call, while
        // fired is captured by reference and has to outlive the notifications.
        connections.push_back(notifier->connect([&fired, name] { ++fired[name]; }));
    };

    auto audio = std::make_shared<VynAudioStatisticsImpl>(factory);
    auto audioNotifiers = audio->getVynAudioStatisticsNotifiers();
    count(audioNotifiers->getReceivedPacketsNotifier(), "audio packets");
    // The audio set is given a connection on a media-level notifier only. OnInfoChanged must leave
    // that level alone, so the map stays empty.
    std::dynamic_pointer_cast<VynAudioStatisticsNotifiersImpl>(audioNotifiers)->OnInfoChanged();
    EXPECT_TRUE(fired.empty());

    auto video = std::make_shared<VynVideoStatisticsImpl>(factory);
    auto videoNotifiers = video->getVynVideoStatisticsNotifiers();
    // Both getters must hand out one and the same object; if they gave separate sets, a connection
    // made through one would miss fires sent through the other.
    EXPECT_EQ(std::dynamic_pointer_cast<VynMediaStatisticsNotifiers>(videoNotifiers),
              video->getVynMediaStatisticsNotifiers());
    // One media-level and two video-level connections: OnInfoChanged should reach "width" and
    // "fps" but not "packets". The video notifiers left unconnected are the reason for the word
    // "requested" in the test's name.
    count(videoNotifiers->getReceivedPacketsNotifier(), "packets");
    count(videoNotifiers->getReceiveFrameWidthNotifier(), "width");
    count(videoNotifiers->getTransmittedFramesPerSecondNotifier(), "fps");
    std::dynamic_pointer_cast<VynVideoStatisticsNotifiersImpl>(videoNotifiers)->OnInfoChanged();
    EXPECT_EQ(fired, (Counts{{"width", 1}, {"fps", 1}}));

    // The media level's notifiers of a derived set still hear their own fires.
    video->fireReceivedPackets();
    audio->fireReceivedPackets();
    EXPECT_EQ(fired, (Counts{{"width", 1}, {"fps", 1}, {"packets", 1}, {"audio packets", 1}}));
}

TEST_F(EngineStatistics, FillCarriesTheNumbersAndCodecsOfARealSessionsRecord) {
    auto audioSession = session(rtp::Audio);
    ASSERT_TRUE(audioSession);
    // The receive codec is PCMU and the transmit codec OPUS, so a fill that swapped the two
    // directions would show up in the codec texts below.
    ASSERT_TRUE(audioSession->addCodec(rtp::PCMUCodec::create()));
    ASSERT_TRUE(audioSession->setTransmitCodec(rtp::OPUSCodec::create(116)));
    ASSERT_TRUE(group->setMaxMediaBandwidth(2000));
    // The session sends to its own RTP port, so it also receives its packets.
    ASSERT_TRUE(audioSession->startMediaTransmit("127.0.0.1", audioSession->getRtpConnection()->getHostPort()));
    ASSERT_TRUE(audioSession->startMediaReceive());
    // Waits for at least three packets each way, so the numbers compared later are not all zero.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        auto record = audioSession->getMediaStatistics();
        return record->sentPackets >= 3 && record->receivedPackets >= 3;
    }));
    // Both directions stop before the record is fetched, so its values describe a finished
    // exchange and not one still counting.
    ASSERT_TRUE(audioSession->stopMediaTransmit());
    ASSERT_TRUE(audioSession->stopMediaReceive());
    const auto record = audioSession->getMediaStatistics();

    auto first = std::make_shared<VynAudioStatisticsImpl>(factory);
    auto second = std::make_shared<VynAudioStatisticsImpl>(factory);
    // The same record goes into two objects, which lets the end of the test tell copied values
    // from per-object identity.
    fillMediaStatistics(factory, first.get(), record);
    fillMediaStatistics(factory, second.get(), record);

    EXPECT_EQ(first->getReceiveBitrate(), record->receiveBitrate);
    // The record's percentages are narrowed to float before comparing, and EXPECT_FLOAT_EQ allows
    // the last few bits to differ.
    EXPECT_FLOAT_EQ(first->getReceiveCumPercentLost(), static_cast<float>(record->receiveCumPercentLost));
    EXPECT_EQ(first->getReceiveJitter(), record->receiveJitter);
    EXPECT_EQ(first->getReceivePacketsLost(), record->receivePacketsLost);
    EXPECT_FLOAT_EQ(first->getReceivePercentLost(), static_cast<float>(record->receivePercentLost));
    EXPECT_EQ(first->getReceivedPackets(), record->receivedPackets);
    // Equality with the record alone would also hold if both were zero; the lower bound rules that
    // out.
    EXPECT_GE(first->getReceivedPackets(), 3);
    EXPECT_EQ(first->getSentPackets(), record->sentPackets);
    EXPECT_GE(first->getSentPackets(), 3);
    EXPECT_EQ(first->getTransmitBitrate(), record->transmitBitrate);
    EXPECT_FLOAT_EQ(first->getTransmitCumPercentLost(), static_cast<float>(record->transmitCumPercentLost));
    EXPECT_EQ(first->getTransmitJitter(), record->transmitJitter);
    EXPECT_EQ(first->getTransmitPacketsLost(), record->transmitPacketsLost);
    EXPECT_EQ(first->getTransmitPacketsReceived(), record->transmitPacketsReceived);
    EXPECT_FLOAT_EQ(first->getTransmitPercentLost(), static_cast<float>(record->transmitPercentLost));
    EXPECT_EQ(first->getTransmitRoundTrip(), record->transmitRoundTrip);

    const std::vector<std::string> values = mediaValues(*first);
    EXPECT_EQ(values.front(), "PCMU/0/0/8000");
    // Index 8 is the transmit codec. Its type 120 differs from its payload type 116, so mixing up
    // those two fields would be noticed, which PCMU with 0 for both can't show.
    EXPECT_EQ(values[8], "OPUS/120/116/48000");
    EXPECT_EQ(mediaValues(*second), values);
    // Equal values, yet each statistics object keeps its own guid.
    EXPECT_NE(first->getGuid(), second->getGuid());
    EXPECT_NE(first->getReceiveCodec(), second->getReceiveCodec());  // a new codec object per fill
    EXPECT_NE(first->getReceiveCodec()->getGuid(), first->getTransmitCodec()->getGuid());
}

TEST_F(EngineStatistics, ARecordWithoutACodecGivesANullCodecAndNoRecordLeavesZeros) {
    auto videoSession = session(rtp::Video);
    ASSERT_TRUE(videoSession);
    // Payload type 126 must match the one written into the packet headers below. No transmit codec
    // is set on this session, which is the case under test.
    ASSERT_TRUE(videoSession->addCodec(rtp::H264AVCCodec::create(126, 0, 0, 0, 0, 1, 0, false, {})));
    ASSERT_TRUE(videoSession->startMediaReceive());
    rtp::MivexError error;
    auto peer = connections->createConnectionGroup(1, 16384, 24575, 1, &error);
    ASSERT_TRUE(peer) << error.getDescription();
    // The peer connection is aimed at the session's RTP port, so what it sends arrives as the
    // session's received packets.
    ASSERT_TRUE(peer->getConnection(0)->bindRemote("127.0.0.1", videoSession->getRtpConnection()->getHostPort(), 1));
    for (uint16_t sequence = 1; sequence <= 2; ++sequence) {
        // Declared inside the loop so that each packet starts zeroed; after the header is written
        // the rest stays zero. The sequence numbers 1 and 2 follow each other without a gap.
        uint8_t packet[32] = {};
        rtp::writeRtpHeader(packet, 126, false, sequence, 0, 7);
        ASSERT_TRUE(peer->getConnection(0)->sendData(packet, sizeof packet));
    }
    ASSERT_TRUE(zarviktest::waitFor([&] { return videoSession->getMediaStatistics()->receivedPackets >= 2; }));
    const auto record = videoSession->getMediaStatistics();
    // Makes sure the record really is a video one; otherwise the zero frame width checked below
    // would say nothing about what the fill leaves out.
    ASSERT_TRUE(std::dynamic_pointer_cast<rtp::VideoStatistics>(record));

    auto filled = std::make_shared<VynVideoStatisticsImpl>(factory);
    fillMediaStatistics(factory, filled.get(), record);
    const std::vector<std::string> values = mediaValues(*filled);
    EXPECT_EQ(values.front(), "H264/126/126/90000");
    EXPECT_EQ(values[8], "none");
    EXPECT_FALSE(filled->getTransmitCodec());
    EXPECT_GE(filled->getReceivedPackets(), 2);
    EXPECT_EQ(filled->getReceiveFrameWidth(), 0);  // the frame values are not the media level's

    // Sixteen entries in the order of mediaValues, with "none" at 0 and 8 for the missing codecs
    // and "0.000000" where the value is a float.
    const std::vector<std::string> zeros = {"none", "0", "0", "0.000000", "0.000000", "0", "0", "0",
                                            "none", "0", "0", "0.000000", "0.000000", "0", "0", "0"};
    auto empty = std::make_shared<VynVideoStatisticsImpl>(factory);
    fillMediaStatistics(factory, empty.get(), nullptr);
    EXPECT_EQ(mediaValues(*empty), zeros);
    fillMediaStatistics(factory, nullptr, record);  // nothing to fill
    // A new object of the audio kind has the same values, so filling from a null record left the
    // video object as it was created.
    EXPECT_EQ(mediaValues(*std::make_shared<VynAudioStatisticsImpl>(factory)), zeros);
}
