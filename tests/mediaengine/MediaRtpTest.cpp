// The engine's RTP: what a transmitting session sends (payload numbers,
// sequence, SRTP, RFC 4733 events) as a UDP peer of the test, libsrtp2 and
// tshark see it, and what a receiving session counts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "RtpTestPeer.h"
#include "TestSupport.h"
#include "mediaengine/Engine.h"
#include "mediaengine/Rtp.h"

using namespace Draxel::media::rtp;
using zarviktest::waitFor;

namespace {

// Audio in these tests uses other numbers (0, 111 and 116), because the checks tell event packets
// from audio by payload number alone.
constexpr int kEventPayload = 101;

// Deterministic keys, so that both ends can build the same set from a suite and a seed. Seed 0x21
// gives key octets 0x21 to 0x30 and salt octets from 0x63 (0x21 * 3) upwards. Neighbouring seeds
// differ in every octet of key and salt.
CryptoParams keys(int32_t suite, uint8_t seed) {
    CryptoParams params;
    params.suite = suite;
    for (int i = 0; i < 16; ++i) {
        params.masterKey[i] = static_cast<uint8_t>(seed + i);
    }
    for (int i = 0; i < 14; ++i) {
        params.masterSalt[i] = static_cast<uint8_t>(seed * 3 + i);
    }
    return params;
}

// The 30 octets go in the order libsrtp expects for one master key: 16 of key, then 14 of salt
// with nothing between.
std::vector<uint8_t> keyAndSalt(const CryptoParams& params) {
    std::vector<uint8_t> bytes(params.masterKey, params.masterKey + 16);
    bytes.insert(bytes.end(), params.masterSalt, params.masterSalt + 14);
    return bytes;
}

std::string tempPath(const std::string& name) {
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the test before the fallback.
    const char* base = std::getenv("APPDIR");
    return std::string(base != nullptr ? base : "/tmp") + "/" + name;
}

// Gives each test its own engine, connection factory and session group. googletest builds a new
// fixture object for every TEST_F, so sessions and ports are not shared between tests through
// these members.
class MediaRtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineControl::reset();
        engine = Engine::create();
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with members that were never set. Resetting a null pointer does nothing.
        ASSERT_TRUE(engine);
        factory = ConnectionFactory::create();
        ASSERT_TRUE(factory);
        factory->setLocalAddress("127.0.0.1");
        group = engine->createSessionGroup();
        ASSERT_TRUE(group);
    }
    void TearDown() override {
        // The group goes before the engine that created it, and the fixture gives up its own
        // engine reference before Engine::destroy(). The factory and the connection pairs live on
        // until the fixture object itself is destroyed.
        group.reset();
        engine.reset();
        Engine::destroy();
        EngineControl::reset();
    }

    // Makes a session on two fresh connections, the first for media and the second for its control
    // traffic. A helper that returns a value cannot use ASSERT, so a failure is only recorded and
    // null comes back; callers must check the result before using it.
    SharedPtr<Session> session(SessionType type) {
        MivexError error;
        auto pair = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
        EXPECT_TRUE(pair) << error.getDescription();
        // Keeps the connections referenced until the end of the test, even after the session on
        // them is removed.
        pairs.push_back(pair);
        return pair ? group->addSession(type, pair->getConnection(0), pair->getConnection(1)) : nullptr;
    }

    // Returns null when no audio session could be made. A codec that is refused only marks the
    // test as failed, and the session is still returned.
    SharedPtr<AudioSession> audioSender(SharedPtr<Codec> codec) {
        auto audio = std::dynamic_pointer_cast<AudioSession>(session(Audio));
        EXPECT_TRUE(audio);
        if (audio) {
            EXPECT_TRUE(audio->setTransmitCodec(std::move(codec)));
        }
        return audio;
    }

    SharedPtr<Engine> engine;
    SharedPtr<ConnectionFactory> factory;
    SharedPtr<SessionGroup> group;
    std::vector<SharedPtr<ConnectionGroup>> pairs;
};

TEST_F(MediaRtpTest, TransmitSendsItsCodecsPayloadAndSrtpAuthenticatesOnlyUnderTheKey) {
    ASSERT_TRUE(zarviktest::haveTshark());
    // One row sets the session's keys and what the peer knows of them. `peerKeyRight` is read only
    // when `peerHasKey` is set, and `authenticated` says whether the peer should accept the
    // packets.
    struct Case {
        const char* name;
        int32_t suite;  // of the session's keys; -1: no keys
        bool peerHasKey;
        bool peerKeyRight;
        bool authenticated;
    };
    const Case cases[] = {
        {"suite 1", SRTP_AES_CM_128_HMAC_SHA1_32, true, true, true},
        {"suite 2", SRTP_AES_CM_128_HMAC_SHA1_80, true, true, true},
        {"wrong key", SRTP_AES_CM_128_HMAC_SHA1_32, true, false, false},
        {"suite 0 is plain RTP", SRTP_SUITE_NONE, false, false, true},
        {"no keys is plain RTP", -1, false, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = std::dynamic_pointer_cast<AudioSession>(session(Audio));
        ASSERT_TRUE(audio);
        ASSERT_TRUE(audio->setTransmitCodec(OPUSCodec::create(116)));
        zarviktest::RtpTestPeer peer;
        ASSERT_TRUE(peer.ok());
        // The row without keys still needs a valid object here, so it borrows a suite, but
        // startMediaTransmit then gets a null pointer and the object goes unused. Suite 0 differs:
        // its parameters are passed and must lead to plain RTP all the same.
        const CryptoParams mine = keys(c.suite < 0 ? SRTP_AES_CM_128_HMAC_SHA1_32 : c.suite, 0x21);
        if (c.peerHasKey) {
            // Seed 0x22 makes a well-formed key of the same suite with other octets, so that only
            // authentication can tell the two apart.
            const CryptoParams peerKeys = c.peerKeyRight ? mine : keys(c.suite, 0x22);
            ASSERT_TRUE(peer.setKey(c.suite, keyAndSalt(peerKeys)));
        }
        MivexError error;
        ASSERT_TRUE(audio->startMediaTransmit("127.0.0.1", peer.port(), c.suite < 0 ? nullptr : &mine, &error))
            << error.getDescription();
        // False for -1 and for 0 alike: parameters that name no suite do not count as crypto
        // parameters.
        EXPECT_EQ(audio->hasCryptoParams(true), c.suite > 0);
        if (c.authenticated) {
            ASSERT_EQ(peer.collect(5), 5);
            EXPECT_EQ(peer.rejected(), 0);
            // The index gives every case a capture file of its own, so a case cannot read packets
            // left by an earlier one.
            const auto decoded = peer.decode(tempPath("transmit" + std::to_string(index) + ".pcap"), kEventPayload);
            ASSERT_EQ(decoded.size(), 5u);
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                EXPECT_EQ(decoded[i].payloadType, 116);
                // RTP sequence numbers have 16 bits and may start anywhere. From 65534 the five
                // packets run 65534, 65535, 0, 1, 2, which the modulo allows.
                EXPECT_EQ(decoded[i].sequence, (decoded[0].sequence + static_cast<int>(i)) % 65536);
            }
        } else {
            // Nothing may be accepted within half a second. The rejected count below is needed as
            // well, since a session that sent nothing would also pass this line.
            EXPECT_EQ(peer.collect(1, std::chrono::milliseconds(500)), 0);
            EXPECT_GT(peer.rejected(), 0);
        }
        ASSERT_TRUE(audio->stopMediaTransmit());
        ASSERT_TRUE(group->removeSession(audio));
        ++index;
    }
}

TEST_F(MediaRtpTest, ParametersSrtpCannotTakeFailTheStartInsteadOfSendingPlain) {
    auto audio = audioSender(PCMUCodec::create());
    ASSERT_TRUE(audio);
    // The transmit codec is set in audioSender and this adds one for receiving, so both starts
    // below are otherwise prepared and the crypto parameters are what is being tested.
    ASSERT_TRUE(audio->addCodec(PCMUCodec::create()));
    zarviktest::RtpTestPeer peer;
    // Two named suites and one bare number go through the same checks. Each must be refused in
    // both directions with the same code, and must leave the session neither sending nor
    // receiving.
    for (int32_t suite : std::vector<int32_t>{SRTP_AES_CM_256_HMAC_SHA1_80, SRTP_AEAD_AES_128_GCM, 9}) {
        const CryptoParams bad = keys(suite, 1);
        MivexError tx;
        EXPECT_FALSE(audio->startMediaTransmit("127.0.0.1", peer.port(), &bad, &tx)) << suite;
        EXPECT_EQ(tx.getCode(), kMivexInvalidArgument);
        EXPECT_FALSE(audio->isTransmitting());
        EXPECT_FALSE(audio->hasCryptoParams(true));
        MivexError rx;
        EXPECT_FALSE(audio->startMediaReceive(&bad, &rx)) << suite;
        EXPECT_EQ(rx.getCode(), kMivexInvalidArgument);
        EXPECT_FALSE(audio->isReceiving());
    }
    // The peer was given no key, so it would accept plain RTP, as in the plain cases of the test
    // above. A session that fell back to sending in the clear would show up here.
    EXPECT_EQ(peer.collect(1, std::chrono::milliseconds(200)), 0);
    EXPECT_EQ(peer.received(), 0);
}

TEST_F(MediaRtpTest, TonesGoAsEventPacketsWithGrowingDurationsAndThreeEndPackets) {
    ASSERT_TRUE(zarviktest::haveTshark());
    auto audio = audioSender(PCMUCodec::create());
    ASSERT_TRUE(audio);
    ASSERT_TRUE(audio->setDTMFPayloadType(kEventPayload));
    zarviktest::RtpTestPeer peer;
    const CryptoParams mine = keys(SRTP_AES_CM_128_HMAC_SHA1_32, 0x40);
    ASSERT_TRUE(peer.setKey(SRTP_AES_CM_128_HMAC_SHA1_32, keyAndSalt(mine)));
    ASSERT_TRUE(audio->startMediaTransmit("127.0.0.1", peer.port(), &mine));
    // Two audio packets must arrive first, so the tones start in a stream that is already running.
    ASSERT_EQ(peer.collect(2), 2);
    // In RFC 4733 event 1 is the digit 1 and event 11 is the # key.
    for (int event : {1, 11}) {
        ASSERT_TRUE(audio->startDTMF(event));
        std::this_thread::sleep_for(std::chrono::milliseconds(125));
        ASSERT_TRUE(audio->stopDTMF());
        // Three end packets at 20 ms each take 60 ms, so this pause lets one tone finish before
        // the next starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(63));
    }
    // Two tones and their end packets, then audio again.
    ASSERT_GE(peer.collect(peer.accepted() + 26), 26);
    EXPECT_EQ(peer.rejected(), 0);
    const auto decoded = peer.decode(tempPath("tones.pcap"), kEventPayload);
    ASSERT_FALSE(decoded.empty());
    std::vector<int> events;
    std::vector<int> endDurations;
    int ends = 0;
    for (const auto& packet : decoded) {
        // Audio packets carry no event, which the decoder reports as -1. They lie before, between
        // and after the tones and are left out of the grouping.
        if (packet.payloadType == 0) {
            EXPECT_EQ(packet.eventId, -1);
            continue;
        }
        ASSERT_EQ(packet.payloadType, kEventPayload);
        // A new tone starts with the first event packet, with a changed event before any end
        // packet, or after three end packets. For 1, 1e, 1e, 1e, 11 the count reaches 3 and 11 is
        // added. A fourth end packet would add 1 twice, and a tone cut off after one or two would
        // keep 11 out, so either fails the comparison below.
        if (events.empty() || (events.back() != packet.eventId && ends == 0) || ends == 3) {
            events.push_back(packet.eventId);
            ends = 0;
        }
        if (packet.endOfEvent) {
            ++ends;
            endDurations.push_back(packet.duration);
        }
    }
    EXPECT_EQ(events, (std::vector<int>{1, 11}));
    ASSERT_EQ(endDurations.size(), 6u);
    for (std::size_t i = 0; i < endDurations.size(); ++i) {
        // 125 ms at 8000 Hz is 1000; generous bounds for a loaded machine.
        EXPECT_GE(endDurations[i], 480) << i;
        EXPECT_LE(endDurations[i], 8000) << i;
        // `i / 3 * 3` is the index of the first end packet of the same tone: 3, 4 and 5 all give
        // 3.
        EXPECT_EQ(endDurations[i], endDurations[i / 3 * 3]) << "the end packet repeats its duration";
    }
    EXPECT_EQ(audio->getSentTelephoneEvents(), (std::vector<int>{1, 11}));
    MivexError video;
    auto main = session(Video);
    ASSERT_TRUE(main);
    // This session has no codec or event payload number set and was never started, and it must
    // refuse the tone with an error code instead of queuing it.
    EXPECT_FALSE(std::dynamic_pointer_cast<AudioSession>(main)->startDTMF(1, &video));
    EXPECT_EQ(video.getCode(), kMivexInvalidState);
}

// One event packet in a form the tests can list and compare. The duration is the running total in
// the packet, not the share of that packet.
struct SentEvent {
    int event;
    int duration;
    bool end;
    bool operator==(const SentEvent& other) const {
        return event == other.event && duration == other.duration && end == other.end;
    }
};

// googletest prints the elements of a failed vector comparison through this operator, so an end
// packet reads as 5:1120e instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SentEvent& e) {
    return out << e.event << ":" << e.duration << (e.end ? "e" : "");
}

// The event packets among `packets` (unprotected), in order.
std::vector<SentEvent> sentEvents(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<SentEvent> events;
    for (const auto& packet : packets) {
        RtpHeader header;
        // A packet that cannot be parsed fails the test but does not stop the loop, so the
        // remaining events are still listed in the failure output.
        if (!parseRtpHeader(packet.data(), packet.size(), header)) {
            ADD_FAILURE() << "a malformed packet";
            continue;
        }
        if (header.payloadType != kEventPayload) continue;
        TelephoneEvent event;
        if (!parseTelephoneEvent(packet.data() + header.payloadOffset, header.payloadLength, event)) {
            ADD_FAILURE() << "a malformed event";
            continue;
        }
        events.push_back({event.event, event.duration, event.end});
    }
    return events;
}

// A tone's durations count at the events' 8000 Hz (the rate both ends
// negotiate) whatever the clock of the audio codec: 20 ms for the first
// packet, then the time each packet covers; the three end packets repeat the
// last.
TEST(RtpSenderEvents, ToneDurationsCountAtTheEventClockForEveryCodecClock) {
    // Six packets of 20 ms grow the duration by 160 each, from 160 to 960. The first end packet
    // covers 20 ms more, giving 1120, and the other two repeat it.
    const std::vector<SentEvent> expected = {{5, 160, false}, {5, 320, false}, {5, 480, false},
                                             {5, 640, false}, {5, 800, false}, {5, 960, false},
                                             {5, 1120, true}, {5, 1120, true}, {5, 1120, true}};
    // If durations followed the audio clock, 20 ms would count as 320 at 16000 Hz and 960 at 48000
    // Hz, and only the first rate would pass.
    for (int clockRate : {8000, 16000, 48000}) {
        RtpSender sender(0x1234, 111, clockRate, 160);
        sender.setEventPayloadType(kEventPayload);
        std::vector<std::vector<uint8_t>> out;
        sender.nextPackets(0, true, out);
        sender.startEvent(5);
        for (int i = 0; i < 6; ++i) sender.nextPackets(20, true, out);
        sender.stopEvent();
        // Three calls send the end packets and the fourth returns to audio. The total below is 1 +
        // 6 + 3 + 1 = 11.
        for (int i = 0; i < 4; ++i) sender.nextPackets(20, true, out);
        EXPECT_EQ(sentEvents(out), expected) << clockRate;
        EXPECT_EQ(out.size(), 11u) << "one media packet before the tone and one after: " << clockRate;
    }
}

// A tone started and stopped while the end packets of the one before it
// still go (a late packet thread) is sent after them, as short as a packet,
// and ends.
TEST(RtpSenderEvents, AToneStoppedWhileThePreviousOneEndsStillEnds) {
    RtpSender sender(0x1234, 0, 8000, 160);
    sender.setEventPayloadType(kEventPayload);
    std::vector<std::vector<uint8_t>> out;
    sender.nextPackets(0, true, out);
    sender.startEvent(1);
    sender.nextPackets(20, true, out);
    sender.stopEvent();
    sender.nextPackets(20, true, out);  // the first end packet of tone 1
    // Tone 1 still owes two end packets here, so tone 2 is both started and stopped before its
    // first packet can go out.
    sender.startEvent(2);
    sender.stopEvent();
    // Two calls finish tone 1, one sends the 160 packet of tone 2 and three send its end packets.
    // The seventh is past both tones, so no event may be active after it.
    for (int i = 0; i < 7; ++i) sender.nextPackets(20, true, out);
    const std::vector<SentEvent> expected = {{1, 160, false}, {1, 320, true}, {1, 320, true}, {1, 320, true},
                                             {2, 160, false}, {2, 320, true}, {2, 320, true}, {2, 320, true}};
    EXPECT_EQ(sentEvents(out), expected);
    EXPECT_FALSE(sender.eventActive());
}

TEST_F(MediaRtpTest, ReceiveCountsAuthenticatedPacketsGapsEventsAndDropsTheRest) {
    // Two sessions of the engine: one sends to the other under keys.
    auto sender = audioSender(PCMUCodec::create());
    ASSERT_TRUE(sender);
    SharedPtr<SessionGroup> other = engine->createSessionGroup();
    MivexError error;
    auto pair = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
    ASSERT_TRUE(pair);
    auto receiver = std::dynamic_pointer_cast<AudioSession>(
        other->addSession(Audio, pair->getConnection(0), pair->getConnection(1)));
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(receiver->addCodec(PCMUCodec::create()));
    ASSERT_TRUE(receiver->setDTMFPayloadType(kEventPayload));
    ASSERT_TRUE(sender->setDTMFPayloadType(kEventPayload));
    const CryptoParams shared = keys(SRTP_AES_CM_128_HMAC_SHA1_32, 0x50);
    // Receiving starts before sending, so the first packets already find a receiver with the right
    // keys.
    ASSERT_TRUE(receiver->startMediaReceive(&shared));
    const int port = pair->getConnection(0)->getHostPort();
    ASSERT_TRUE(sender->startMediaTransmit("127.0.0.1", port, &shared));
    ASSERT_TRUE(waitFor([&] { return receiver->getReceiveCounters().packets >= 3; }));
    ASSERT_TRUE(sender->startDTMF(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(125));
    ASSERT_TRUE(sender->stopDTMF());
    ASSERT_TRUE(waitFor([&] { return !receiver->getReceivedTelephoneEvents().empty(); }));
    // Sending stops before the counters are copied, because the packet count taken here is
    // compared again after the bad datagrams.
    ASSERT_TRUE(sender->stopMediaTransmit());
    auto events = receiver->getReceivedTelephoneEvents();
    ASSERT_EQ(events.size(), 1u);  // three end packets, one event
    EXPECT_EQ(events[0].event, 5);
    EXPECT_GE(events[0].duration, 480);
    ReceiveCounters counters = receiver->getReceiveCounters();
    EXPECT_TRUE(counters.secured);
    EXPECT_EQ(counters.unprotectFailures, 0);
    EXPECT_EQ(counters.lost, 0);
    EXPECT_EQ(receiver->getMediaStatistics()->receivedPackets, counters.packets);

    // Plain packets of the test, a packet under another key and a datagram
    // that is not RTP are dropped and counted.
    zarviktest::RtpTestPeer peer;
    // A valid 12-octet header with 28 zero octets behind it. It parses as RTP but has no valid
    // SRTP tag, so it counts as an unprotect failure, while the 7 octets of text are shorter than
    // any RTP header and count as malformed.
    uint8_t packet[40] = {};
    writeRtpHeader(packet, 0, false, 9, 0, 77);
    ASSERT_TRUE(peer.sendTo(port, packet, sizeof packet));
    ASSERT_TRUE(peer.sendTo(port, "not rtp", 7));
    ASSERT_TRUE(waitFor([&] {
        const ReceiveCounters now = receiver->getReceiveCounters();
        return now.unprotectFailures >= 1 && now.malformed >= 1;
    }));
    EXPECT_EQ(receiver->getReceiveCounters().packets, counters.packets);

    // Plain RTP: sequence gaps are counted.
    ASSERT_TRUE(receiver->stopMediaReceive());
    // The receive keys are cleared while receiving is stopped, so the next start runs plain, as
    // the `secured` flag confirms.
    ASSERT_TRUE(receiver->setCryptoParams(nullptr, false));
    ASSERT_TRUE(receiver->startMediaReceive(nullptr));
    EXPECT_FALSE(receiver->getReceiveCounters().secured);
    // The checks below use differences from these values, so they hold whether or not a restart
    // sets the counters back to zero.
    const int before = receiver->getReceiveCounters().packets;
    const int lostBefore = receiver->getReceiveCounters().lost;
    // 102 and 103 are left out, so the step from 101 to 104 must add two lost packets.
    for (uint16_t sequence : {100, 101, 104, 105}) {
        writeRtpHeader(packet, 0, false, sequence, 0, 78);
        ASSERT_TRUE(peer.sendTo(port, packet, sizeof packet));
    }
    ASSERT_TRUE(waitFor([&] { return receiver->getReceiveCounters().packets >= before + 4; }));
    EXPECT_GE(receiver->getReceiveCounters().lost - lostBefore, 2);
    // The fixture releases only its own group, so the second one is destroyed here, while the
    // engine still exists.
    ASSERT_TRUE(engine->destroySessionGroup(other));
}

}  // namespace

namespace {

// One plain RTP packet of `payloadLength` octets; an event end packet of
// `event` when `payloadType` is the event payload number.
std::vector<uint8_t> receivedPacket(int payloadType, uint16_t sequence, uint32_t timestamp, std::size_t payloadLength,
                                    int event = 0) {
    std::vector<uint8_t> packet(12 + payloadLength, 0);
    (void)writeRtpHeader(packet.data(), static_cast<uint8_t>(payloadType), false, sequence, timestamp, 0x1234);
    // Any payload of four octets or more gets these values, audio included; the payload number
    // decides whether they are read as an event. Octets 14 and 15 hold the duration, here 0x0040,
    // or 64.
    if (payloadLength >= 4) {
        packet[12] = static_cast<uint8_t>(event);
        packet[13] = 0x80;  // end
        packet[15] = 0x40;
    }
    return packet;
}

}  // namespace

// A peer that ends a new event at every timestamp grows no record without
// bound: the latest events are kept.
TEST(RtpReceiverBounds, TheEventRecordKeepsOnlyTheLatestEvents) {
    RtpReceiver receiver;
    receiver.setEventPayloadType(kEventPayload);
    const std::size_t sent = RtpReceiver::kMaxTelephoneEvents * 4;
    for (std::size_t i = 0; i < sent; ++i) {
        // Each packet has its own timestamp, which makes it a new event. With a repeated timestamp
        // it would pass for another end packet of the same event.
        const auto packet = receivedPacket(kEventPayload, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), 4,
                                           static_cast<int>(i % 16));
        receiver.handle(packet.data(), packet.size());
    }
    // Every packet is still counted; the bound applies to the event record alone.
    EXPECT_EQ(receiver.counters().packets, static_cast<int32_t>(sent));
    ASSERT_EQ(receiver.events().size(), RtpReceiver::kMaxTelephoneEvents);
    EXPECT_EQ(receiver.events().back().event, static_cast<int>((sent - 1) % 16));
    // With the newest kMaxTelephoneEvents entries kept, the oldest one left has index sent -
    // kMaxTelephoneEvents, and its event number is that index modulo 16.
    EXPECT_EQ(receiver.events().front().event, static_cast<int>((sent - RtpReceiver::kMaxTelephoneEvents) % 16));
}

// The payload octets of a long call pass 2^31 without wrapping.
TEST(RtpReceiverBounds, PayloadOctetsCountPastTwoToTheThirtyOne) {
    RtpReceiver receiver;
    // The largest payload behind a 12-octet header passes the limit with the fewest packets.
    const std::size_t payload = kMaxRtpPacket - 12;
    const auto packet = receivedPacket(0, 0, 0, payload);
    const int64_t limit = int64_t{1} << 31;
    // The division rounds down, which can fall short by almost one payload, so two extra packets
    // put the total above the limit in every case.
    const int64_t count = limit / static_cast<int64_t>(payload) + 2;
    std::vector<uint8_t> copy = packet;
    for (int64_t i = 0; i < count; ++i) {
        // Octets 2 and 3 are the sequence number, high octet first. The casts keep 16 bits of the
        // counter, so after 65535 it goes on at 0 like a real stream.
        copy[2] = static_cast<uint8_t>(i >> 8);
        copy[3] = static_cast<uint8_t>(i);
        receiver.handle(copy.data(), copy.size());
    }
    EXPECT_EQ(receiver.counters().packets, static_cast<int32_t>(count));
    EXPECT_EQ(receiver.counters().octets, count * static_cast<int64_t>(payload));
    EXPECT_GT(receiver.counters().octets, limit);
}
