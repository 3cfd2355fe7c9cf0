// The facade's sessions and streams in host mode against UDP peers of the
// test: SRTP under the keys of the facade's own offer, UpdateStreams'
// decisions, mute and its re-INVITE, bandwidths.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "FacadeTestSupport.h"
#include "RtpTestPeer.h"
#include "TestSupport.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"

using namespace Draxel::media::rtp;
using facadetest::Facade;
using zarviktest::RtpTestPeer;

namespace {

// The key and salt of the crypto line of the `line`-th media section.
std::vector<uint8_t> offeredKey(const std::string& sdp, int line) {
    std::size_t at = 0;
    for (int i = 0; i <= line; ++i) {
        at = sdp.find("m=", at + 1);
    }
    // Finds the first key from that section onwards. The section must carry a key of its own, or
    // the key of a later section would be returned.
    const std::size_t inlineAt = sdp.find("inline:", at) + 7;
    // The key text ends at "|", where further key parameters may follow, or at the end of the
    // line.
    const std::string text = sdp.substr(inlineAt, sdp.find_first_of("|\r\n", inlineAt) - inlineAt);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto value = alphabet.find(c);
        // Padding is not in the alphabet, so a "=" ends the loop.
        if (value == std::string::npos) {
            break;
        }
        // Each character adds 6 bits, and as soon as 8 are held the oldest 8 go out as one octet.
        // After two characters 12 bits are held: the upper 8 are written and 4 remain. Four
        // characters give 3 octets, so 40 give the 30 of key and salt. Old bits that shift out at
        // the top have already been written.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

// Records what the facade reports. Counters are atomic and the digit text has a mutex, because
// callbacks may come on another thread than the test's; reported() returns a copy made under the
// lock.
class Events : public ICommonMedia::RequestEvents, public ICommonMedia::VideoEvents {
public:
    void OnRequestKeyFrame() override { ++keyFrames; }
    void OnRequestReInvite() override { ++reInvites; }
    void OnRequestDTMFDigit(const char* digit) override {
        draxel::ScopedLock lock(mutex);
        digits += digit;
    }
    std::string reported() {
        draxel::ScopedLock lock(mutex);
        return digits;
    }
    draxel::Mutex mutex;
    std::string digits;
    void OnAudioOnly() override { ++audioOnly; }
    void OnStartVideoReceive() override { ++videoReceive; }
    void OnStopReceiveVideo() override {}
    void OnStartVideoPresoReceive() override {}
    void OnStopReceiveVideoPreso() override {}
    void OnStartVideoPresoTransmit() override {}
    void OnStopTransmitVideoPreso() override {}
    std::atomic<int> keyFrames{0}, reInvites{0}, audioOnly{0}, videoReceive{0};
};

// A remote record of a peer on loopback at the given ports.
RemoteSDP remoteAt(int audioPort, int videoPort) {
    // Describes an audio and video peer that sends and receives both. A caller that passes video
    // port 0 turns the main video directions off itself.
    RemoteSDP remote;
    remote.eAudioCodec = PAYLOAD_PCMU;
    remote.strAudioIPAddr = "127.0.0.1";
    remote.iAudioRTPPort = audioPort;
    remote.iDTMFPayload = 101;
    remote.fAudioSend = remote.fAudioRecv = remote.fIsAudioValid = true;
    remote.mainVideo.strVideoIPAddr = "127.0.0.1";
    remote.mainVideo.iVideoRTPPort = videoPort;
    remote.mainVideo.iVideoPayload = 126;
    remote.mainVideo.eVideoCodec = PAYLOAD_H264_MODE1;
    remote.mainVideo.strVideoLevel = "3.1";
    remote.mainVideo.iFmtpPacketizationMode = 1;
    remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = remote.mainVideo.fIsVideoValid = true;
    return remote;
}

// The record of a peer that answers with a suite and a key of its own on
// each of `lines` (bit per line).
RemoteSDP securedOn(RemoteSDP remote, unsigned lines) {
    for (int line = 0; line < baseSDP::kSRTPLines; ++line) {
        if ((lines & (1u << line)) == 0) {
            continue;
        }
        remote.eSRTPSuite[line] = SRTP_AES_CM_128_HMAC_SHA1_32;
        std::array<unsigned char, kSRTPKeyLength + kSRTPSaltLength> bytes{};
        bytes.fill(static_cast<unsigned char>(0x40 + line));
        remote.setSRTPKey(line, bytes.data());
        remote.setSRTPSalt(line, bytes.data() + kSRTPKeyLength);
    }
    return remote;
}

// The port of the `line`-th media section of an SDP text.
int mediaPort(const std::string& sdp, int line) {
    std::size_t at = 0;
    for (int i = 0; i <= line; ++i) {
        at = sdp.find("m=", at + 1);
    }
    // The port follows the first space: in "m=audio 5004 RTP" atoi reads 5004 and stops at the
    // next space. Text that is no number gives 0, which the caller checks for.
    const std::size_t port = sdp.find(' ', at) + 1;
    return std::atoi(sdp.c_str() + port);
}

// One plain RTP packet of PCMU (payload type 0), 160 octets of payload.
std::vector<uint8_t> plainRtp(uint16_t sequence) {
    // 12 octets of header and 160 samples, which are 20 ms at 8000 Hz. 0xFF is silence in mu-law.
    std::vector<uint8_t> packet(12 + 160, 0xFF);
    // RTP version 2 without padding, extension or contributing sources.
    packet[0] = 0x80;
    packet[1] = 0;
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    // Timestamp and source id take fixed values, the same in each packet; the sequence number
    // alone tells the packets apart.
    for (int i = 4; i < 12; ++i) {
        packet[i] = static_cast<uint8_t>(i);
    }
    return packet;
}

struct Call {
    explicit Call(bool srtp, bool share = false) {
        // Both switches come before GetLocalSdp, because the offer states them. The offer is kept:
        // tests read the keys and the local audio port from it.
        f.media->EnableSRTP(srtp);
        f.media->EnableScreenShare(share);
        offer = f.media->GetLocalSdp();
        f.media->getCachedProps()->RegisterRequestEventsCallback(events);
        f.media->getCachedProps()->RegisterVideoEventsCallback(events);
    }
    bool connect(const RemoteSDP& remote) {
        // UpdateStreams and OnConnect work on this record, so it is set before either of them.
        f.impl->setRemoteRecordForTest(remote);
        return f.media->OnConnect(nullptr) && f.media->UpdateStreams(std::string(), nullptr);
    }
    Facade f;
    std::string offer;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST(CommonMediaStreams, SrtpPacketsAuthenticateUnderTheOfferedKeysOnly) {
    ASSERT_TRUE(zarviktest::haveTshark());
    Call call(true);
    RtpTestPeer audio;
    RtpTestPeer video;
    ASSERT_TRUE(audio.ok() && video.ok());
    // The facade encrypts what it sends with the key it offered, so the peer takes its key from
    // the offer's text, as a real one would.
    ASSERT_TRUE(audio.setKey(SRTP_AES_CM_128_HMAC_SHA1_32, offeredKey(call.offer, 0)));
    // The main video peer tries the audio line's key: nothing authenticates.
    ASSERT_TRUE(video.setKey(SRTP_AES_CM_128_HMAC_SHA1_32, offeredKey(call.offer, 0)));
    ASSERT_TRUE(call.connect(securedOn(remoteAt(audio.port(), video.port()), 7)));
    EXPECT_TRUE(call.f.impl->isAudioTx() && call.f.impl->isAudioRx() && call.f.impl->isVideoTx() &&
                call.f.impl->isVideoRx());
    EXPECT_EQ(call.events->videoReceive, 1);
    ASSERT_EQ(audio.collect(5), 5);
    EXPECT_EQ(audio.rejected(), 0);
    // APPDIR has to be set in the environment, since a std::string cannot be built from a null
    // pointer. 101 is the payload number of the telephone events.
    const auto decoded = audio.decode(std::string(std::getenv("APPDIR")) + "/audio.pcap", 101);
    ASSERT_EQ(decoded.size(), 5u);
    EXPECT_EQ(decoded[0].payloadType, 0);  // PCMU
    // Nothing may authenticate within half a second. The count of rejected packets then shows that
    // packets did arrive and failed on the key, rather than not having been sent.
    EXPECT_EQ(video.collect(1, std::chrono::milliseconds(500)), 0);
    EXPECT_GT(video.rejected(), 0);
    // Under its own line's key the video authenticates.
    RtpTestPeer video2;
    ASSERT_TRUE(video2.setKey(SRTP_AES_CM_128_HMAC_SHA1_32, offeredKey(call.offer, 1)));
    // Same audio peer, new video port: a further UpdateStreams has to redirect the running video
    // without a new call.
    RemoteSDP moved = securedOn(remoteAt(audio.port(), video2.port()), 7);
    call.f.impl->setRemoteRecordForTest(moved);
    ASSERT_TRUE(call.f.media->UpdateStreams(std::string(), nullptr));
    ASSERT_GE(video2.collect(3), 3);
    EXPECT_EQ(video2.rejected(), 0);

    ASSERT_TRUE(call.f.media->Hangup(nullptr));
    // Hanging up removes the sessions themselves and not just the directions.
    EXPECT_FALSE(call.f.impl->getAudioSession());
    EXPECT_FALSE(call.f.impl->isAudioTx() || call.f.impl->isVideoRx());
}

// With SRTP on, a direction is keyed only where the peer's line carries a
// suite too; elsewhere both directions run plain, so each side can decode.
TEST(CommonMediaStreams, OnlyLinesBothSidesKeyAreSecured) {
    struct Case {
        const char* what;
        bool srtp;           // ours
        unsigned peerLines;  // the peer's lines with a suite (bit per line)
        bool audioKeyed;     // both audio directions
        bool videoKeyed;     // both main video directions
    };
    // A line is expected to be keyed when our switch is on and the peer's bit for it is set. The
    // second case proves that this is decided per line: with bit 0 alone, audio is keyed and video
    // on the same call runs plain.
    const Case cases[] = {
        {"the peer answers without crypto", true, 0, false, false},
        {"the peer keys its audio only", true, 1, true, false},
        {"both key every line", true, 7, true, true},
        {"the peer keys, we do not", false, 7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Call call(c.srtp);
        RtpTestPeer audio;
        RtpTestPeer video;
        ASSERT_TRUE(audio.ok() && video.ok());
        ASSERT_TRUE(call.connect(securedOn(remoteAt(audio.port(), video.port()), c.peerLines)));
        const auto& audioSession = call.f.impl->getAudioSession();
        const auto& videoSession = call.f.impl->getVideoSession();
        ASSERT_TRUE(audioSession && videoSession);
        EXPECT_EQ(audioSession->hasCryptoParams(true), c.audioKeyed);
        // The receive side is judged by its counters, which tell whether incoming packets are
        // treated as secured.
        EXPECT_EQ(audioSession->getReceiveCounters().secured, c.audioKeyed);
        EXPECT_EQ(videoSession->hasCryptoParams(true), c.videoKeyed);
        EXPECT_EQ(videoSession->hasCryptoParams(false), c.videoKeyed);
        EXPECT_EQ(videoSession->getReceiveCounters().secured, c.videoKeyed);
        if (!c.audioKeyed) {
            // The peer's plain packets are taken, and ours reach it plain.
            const int port = mediaPort(call.offer, 0);
            // A 0 here would mean that no port was found in the offer, and the packets would go
            // nowhere.
            ASSERT_GT(port, 0);
            for (uint16_t sequence = 1; sequence <= 5; ++sequence) {
                const auto packet = plainRtp(sequence);
                ASSERT_TRUE(audio.sendTo(port, packet.data(), packet.size()));
            }
            // Packets are counted as they come in, so the test waits for the five instead of
            // reading the counter once.
            EXPECT_TRUE(zarviktest::waitFor([&] { return audioSession->getReceiveCounters().packets >= 5; }));
            // Zero failures shows that the plain packets were not put through SRTP decryption
            // first.
            EXPECT_EQ(audioSession->getReceiveCounters().unprotectFailures, 0);
        }
        ASSERT_TRUE(call.f.media->Hangup(nullptr));
    }
}

TEST(CommonMediaStreams, UpdateStreamsFollowsThePeer) {
    Call call(false);
    RtpTestPeer first;
    RtpTestPeer second;
    RemoteSDP remote = remoteAt(first.port(), 0);
    // Both video directions off makes this an audio-only call, although the record still names a
    // video codec.
    remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = false;
    remote.eAudioCodec = PAYLOAD_G7221;
    remote.iAudioPayload = 115;
    remote.iDTMFPayload = 0;
    ASSERT_TRUE(call.connect(remote));
    // Audio only: the callback, never a video receive.
    EXPECT_EQ(call.events->audioOnly, 1);
    // The video session is made all the same; it just does not receive.
    ASSERT_TRUE(call.f.impl->getVideoSession());
    EXPECT_FALSE(call.f.impl->getVideoSession()->isReceiving());
    ASSERT_EQ(first.collect(2), 2);
    // The peer moves its audio port; the same codec is not made again.
    remote.iAudioRTPPort = second.port();
    call.f.impl->setRemoteRecordForTest(remote);
    ASSERT_TRUE(call.f.media->UpdateStreams(std::string(), nullptr));
    // The callback comes with each update that finds the call audio only, not just with the first.
    EXPECT_EQ(call.events->audioOnly, 2);
    ASSERT_EQ(second.collect(2), 2);
    // The session keeps a list of the calls made on it. After two updates with an unchanged codec,
    // the codec must have been set once.
    const auto calls = call.f.impl->getAudioSession()->getCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setTransmitCodec(G7221)"), 1);
    // No telephone events: no payload number.
    EXPECT_EQ(std::dynamic_pointer_cast<AudioSession>(call.f.impl->getAudioSession())->getDTMFPayloadType(), 0);
    // The number is the one the peer chose for G7221, taken from its record.
    EXPECT_EQ(call.f.impl->getAudioSession()->getTransmitCodec()->getPayloadType(), 115);

    // All four directions off: the sessions go.
    remote.fAudioSend = remote.fAudioRecv = false;
    call.f.impl->setRemoteRecordForTest(remote);
    ASSERT_TRUE(call.f.media->UpdateStreams(std::string(), nullptr));
    EXPECT_FALSE(call.f.impl->getAudioSession());
    EXPECT_FALSE(call.f.impl->getVideoSession());
    EXPECT_EQ(call.f.impl->getCurrentTxAudioCodec(), PAYLOAD_NONE);
    ASSERT_TRUE(call.f.media->Hangup(nullptr));

    // After the hang-up there is no call to update. The method returns false and fills the error
    // with code 1.
    ICommonMedia::ErrorPtr error;
    EXPECT_FALSE(call.f.media->UpdateStreams(std::string(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getCode(), 1);
}

// The statistics getters and IsVideoInitialized run on other threads (the
// guest call reads them on the services dispatcher) while the task thread
// makes and removes the sessions: a fixed number of calls, clean under
// ThreadSanitizer.
TEST(CommonMediaStreams, StatisticsGettersBesideUpdateStreamsAndHangup) {
    // Screen share is on, so the share statistics take part in the reads too.
    Call call(false, true);
    CommonMedia& m = *call.f.impl;
    RtpTestPeer audio;
    RtpTestPeer video;
    const RemoteSDP on = remoteAt(audio.port(), video.port());
    RemoteSDP off = on;
    off.fAudioSend = off.fAudioRecv = false;
    off.mainVideo.fVideoSend = off.mainVideo.fVideoRecv = false;
    const auto props = call.f.media->getCachedProps();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> records{0};
    // The thread uses the locals by reference, so it has to be joined before they go out of scope.
    std::thread reader([&] {
        while (!stop) {
            const auto audioRecord = props->GetMivexAudioStatistics();
            const auto videoRecord = props->GetMivexVideoStatistics();
            const auto shareRecord = props->GetMivexShareStatistics();
            const bool initialised = props->IsVideoInitialized();
            (void)props->GetMivexMediaStatistics();
            // Counts the records that were present, so that each result is really looked at.
            records += (audioRecord ? 1 : 0) + (videoRecord ? 1 : 0) + (shareRecord ? 1 : 0) + (initialised ? 1 : 0);
            ++reads;
        }
    });
    // Without this wait the rounds below could be over before the reader has made its first call.
    ASSERT_TRUE(zarviktest::waitFor([&] { return reads > 0; }));
    // A round makes the sessions, removes them through an update with every direction off, makes
    // them again and removes them through Hangup. The reader thus meets both ways of removal, 60
    // times each.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(call.connect(on));
        ASSERT_TRUE(m.IsVideoInitialized());
        m.setRemoteRecordForTest(off);
        ASSERT_TRUE(m.UpdateStreams(std::string(), nullptr));
        EXPECT_FALSE(m.IsVideoInitialized());
        m.setRemoteRecordForTest(on);
        ASSERT_TRUE(m.UpdateStreams(std::string(), nullptr));
        ASSERT_TRUE(m.Hangup(nullptr));
        EXPECT_FALSE(m.IsVideoInitialized());
    }
    // The reader ends before the last checks, so nothing else touches the getters while they are
    // read.
    stop = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_FALSE(props->GetMivexAudioStatistics());
    EXPECT_FALSE(props->GetMivexVideoStatistics());
    EXPECT_FALSE(props->GetMivexShareStatistics());
}

TEST(CommonMediaStreams, VideoMuteAndReInviteTable) {
    Call call(false);
    RtpTestPeer audio;
    RtpTestPeer video;
    const RemoteSDP remote = remoteAt(audio.port(), video.port());
    ASSERT_TRUE(call.connect(remote));
    ASSERT_TRUE(call.f.impl->isVideoTx());
    CommonMedia& m = *call.f.impl;
    struct Step {
        const char* what;
        bool update;  // an answer arrives (UpdateStreams) instead of a mute call
        bool mute;
        int pending;
        int next;
        int reInvites;
        bool muted;
    };
    // The rows run on one call and build on each other, so their order matters. `pending` 1 means
    // a re-INVITE awaits its answer, and `next` 2 is an unmute queued behind it. The first mute
    // sends the one re-INVITE; an unmute before the answer sets `next` to 2 and leaves the video
    // muted; another mute sets it back to 0. The answer clears `pending`, runs the queued unmute
    // and changes `muted` to false, with the re-INVITE count still at 1.
    const Step steps[] = {
        {"mute while sending", false, true, 1, 0, 1, true},
        {"mute again before the answer", false, true, 1, 0, 1, true},
        {"unmute before the answer is queued", false, false, 1, 2, 1, true},
        {"mute again drops nothing queued in that direction", false, true, 1, 0, 1, true},
        {"unmute queued again", false, false, 1, 2, 1, true},
        {"the answer runs the queued unmute", true, false, 0, 0, 1, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.update) {
            // Setting the same record again plays an answer that changes nothing about the
            // streams.
            m.setRemoteRecordForTest(remote);
            ASSERT_TRUE(m.UpdateStreams(std::string(), nullptr));
        } else {
            m.MuteVideo(s.mute);
        }
        EXPECT_EQ(m.getVideoMuteStatePending(), s.pending);
        EXPECT_EQ(m.getNextVideoMuteState(), s.next);
        EXPECT_EQ(call.events->reInvites, s.reInvites);
        EXPECT_EQ(m.IsVideoMuted(), s.muted);
        // The facade's view and the session's real state have to agree after each row.
        EXPECT_EQ(m.getVideoSession()->getMuteState(), s.muted);
    }
    // The queued unmute ran while sending: no re-INVITE for it (unmuting
    // while sending needs none).
    m.MuteAudio(true);
    EXPECT_TRUE(m.IsAudioMuted());
    EXPECT_TRUE(m.getAudioSession()->getMuteState());
    ASSERT_TRUE(m.Hangup(nullptr));
    // Hanging up also clears the mute that was in progress, so it cannot carry over into another
    // call.
    EXPECT_EQ(m.getVideoMuteStatePending(), 0);
}

TEST(CommonMediaStreams, BandwidthsAreCappedAndReachTheEngineInKbps) {
    Call call(false);
    CommonMedia& m = *call.f.impl;
    // 5000000 bit/s are asked for and 3000000 are kept. The current value follows the starting
    // one.
    m.SetStartingTransmitBandwidth(5000000);
    EXPECT_EQ(m.getStartingTxBandwidth(), 3000000);
    EXPECT_EQ(m.getCurrentTxBandwidth(), 3000000);
    RtpTestPeer audio;
    RemoteSDP remote = remoteAt(audio.port(), 0);
    remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = false;
    ASSERT_TRUE(call.connect(remote));
    // The local record's own limit wins when it is the smaller one: of 2000000 and 768000 the
    // facade keeps 768000 bit/s, and the session group gets 768 because it counts in kbps.
    m.getLocalRecordForTest().iMaxBandwidth = 768000;
    m.UpdateReceiveBandwidth(2000000);
    EXPECT_EQ(m.getCurrentRxBandwidth(), 768000);
    EXPECT_EQ(m.getSessionGroup()->getMaxMediaReceiveBandwidth(), 768);
    EXPECT_EQ(m.getSessionGroup()->getStartingMediaReceiveBandwidth(), 768);
    // Zero means no local limit, so the requested value passes through. 1234567 bit/s become 1234
    // kbps, with the fraction cut off.
    m.getLocalRecordForTest().iMaxBandwidth = 0;
    m.UpdateReceiveBandwidth(1234567);
    EXPECT_EQ(m.getSessionGroup()->getMaxMediaReceiveBandwidth(), 1234);
    ICommonMedia::ErrorPtr error;
    EXPECT_TRUE(m.SendKeyFrame(&error));
    ASSERT_TRUE(m.Hangup(nullptr));
}

TEST(CommonMediaDtmf, DigitsPlayInOrderOnAnInjectedClockAcrossItsWrap) {
    Call call(false);
    CommonMedia& m = *call.f.impl;
    // Time stands still unless the test advances it, so the tone and gap limits can be checked to
    // the millisecond.
    auto clock = std::make_shared<draxel::ManualTimeSource>();
    m.setTimeSourceForTest(clock);
    // 50 ms before the 32-bit millisecond count wraps.
    const uint32_t start = m.GetTickCount();
    // Moves the 32-bit count to UINT32_MAX - 49; a further 50 ms bring it to 0. The first tone
    // starts here, so its end lies beyond the wrap.
    clock->advance(std::chrono::milliseconds(static_cast<uint64_t>(UINT32_MAX - start) - 49));
    ASSERT_EQ(m.GetTickCount(), UINT32_MAX - 49);

    m.AddDTMFDigits("1");  // no audio session yet: dropped
    EXPECT_FALSE(m.IsDTMFInQueue());
    RtpTestPeer audio;
    RemoteSDP remote = remoteAt(audio.port(), 0);
    remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = false;
    ASSERT_TRUE(call.connect(remote));
    auto session = std::dynamic_pointer_cast<AudioSession>(m.getAudioSession());
    ASSERT_TRUE(session);

    m.AddDTMFDigits("12#");
    EXPECT_TRUE(m.IsDTMFInQueue());
    m.DoDTMF();  // tone "1" across the wrap
    EXPECT_EQ(session->getSentTelephoneEvents(), std::vector<int>{1});
    m.AddDTMFDigits("A");  // added during a tone: played after the others
    // The count goes from 50 before the wrap to 50 after it. The difference taken in 32 bits is
    // still 100, short of the 125 ms of a tone, so neither of the two polls may stop it.
    clock->advance(std::chrono::milliseconds(100));
    m.DoDTMF();
    m.DoDTMF();
    // Counts the stop calls the session has recorded so far, so it can be asked again after each
    // step.
    const auto stops = [&] {
        const auto calls = session->getCalls();
        return std::count(calls.begin(), calls.end(), "stopDTMF");
    };
    EXPECT_EQ(stops(), 0) << "the tone goes on";
    clock->advance(std::chrono::milliseconds(26));
    m.DoDTMF();  // 126 ms: the tone ends on time although the count wrapped
    EXPECT_EQ(stops(), 1);
    // 40 ms after the tone ended the next digit is still held back, which keeps two tones apart
    // for the receiver.
    clock->advance(std::chrono::milliseconds(40));
    m.DoDTMF();  // inside the gap
    EXPECT_EQ(session->getSentTelephoneEvents(), std::vector<int>{1});
    // 20 rounds of 64 ms are 1280 ms, enough for the three remaining tones and their gaps. Polling
    // twice at the same moment must not start or drop a digit.
    for (int i = 0; i < 20; ++i) {
        clock->advance(std::chrono::milliseconds(64));
        m.DoDTMF();
        m.DoDTMF();
    }
    EXPECT_EQ(session->getSentTelephoneEvents(), (std::vector<int>{1, 2, 11, 10}));
    // The client is told the digits as they were typed, in the order in which they were played.
    EXPECT_EQ(call.events->reported(), "12#A");
    EXPECT_FALSE(m.IsDTMFInQueue());
    EXPECT_EQ(CommonMedia::GetDTMFDigit('*'), 10);
    EXPECT_EQ(CommonMedia::GetDTMFDigit('0'), 0);
    ASSERT_TRUE(m.Hangup(nullptr));
}

// Digits still queued, and a tone still on, when the call's sessions go are
// dropped: the next call's audio session plays none of them.
TEST(CommonMediaDtmf, DigitsOfAnEndedCallNeverPlayIntoTheNext) {
    struct Case {
        const char* what;
        int end;  // 0 Hangup, 1 UpdateStreams with every direction off, 2 OnTerm
    };
    // Three ways for the audio session to go while one tone is on and four digits are still
    // queued.
    const Case cases[] = {{"Hangup", 0}, {"the sessions removed by UpdateStreams", 1}, {"OnTerm", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Call call(false);
        CommonMedia& m = *call.f.impl;
        auto clock = std::make_shared<draxel::ManualTimeSource>();
        m.setTimeSourceForTest(clock);
        RtpTestPeer audio;
        RemoteSDP remote = remoteAt(audio.port(), 0);
        remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = false;
        ASSERT_TRUE(call.connect(remote));
        auto first = std::dynamic_pointer_cast<AudioSession>(m.getAudioSession());
        ASSERT_TRUE(first);
        draxellogger::LogCapture capture(draxellogger::Level::Trace);
        m.AddDTMFDigits("1234#");
        // The digits (often a PIN) are logged by their number only.
        EXPECT_FALSE(capture.contains("1234#"));
        EXPECT_TRUE(capture.contains("Adding 5 digits"));
        m.DoDTMF();  // tone "1" on
        ASSERT_EQ(first->getSentTelephoneEvents(), std::vector<int>{1});
        if (c.end == 0) {
            ASSERT_TRUE(m.Hangup(nullptr));
        } else if (c.end == 1) {
            RemoteSDP off = remote;
            off.fAudioSend = off.fAudioRecv = false;
            m.setRemoteRecordForTest(off);
            ASSERT_TRUE(m.UpdateStreams(std::string(), nullptr));
            ASSERT_FALSE(m.getAudioSession());
        } else {
            m.OnTerm();
        }
        EXPECT_FALSE(m.IsDTMFInQueue());
        const auto calls = first->getCalls();
        // Once, not twice: the end of the call stops the tone, and the session is not told again.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopDTMF"), 1) << "the tone that was on is stopped";
        // The client's poll finds nothing to play and nothing left queued.
        m.DoDTMF();
        EXPECT_FALSE(m.IsDTMFInQueue());
        // After OnTerm this test makes no further call on the facade, so the part about the next
        // call does not apply.
        if (c.end == 2) {
            continue;
        }
        // A hang-up ended the call, so a new one has to be connected. In the other case the call
        // still stands, and an update with the audio directions on again is enough to make a new
        // session.
        if (c.end == 0) {
            ASSERT_TRUE(call.connect(remote));
        } else {
            m.setRemoteRecordForTest(remote);
            ASSERT_TRUE(m.UpdateStreams(std::string(), nullptr));
        }
        auto next = std::dynamic_pointer_cast<AudioSession>(m.getAudioSession());
        ASSERT_TRUE(next);
        // `first` still holds the old session, so its address cannot have been used again for the
        // new one.
        ASSERT_NE(next, first);
        // 1280 ms of polling would be long enough for leftover digits to be played if there were
        // any.
        for (int i = 0; i < 20; ++i) {
            clock->advance(std::chrono::milliseconds(64));
            m.DoDTMF();
        }
        EXPECT_TRUE(next->getSentTelephoneEvents().empty());
        EXPECT_FALSE(m.IsDTMFInQueue());
        // A digit is reported when its tone starts and not when it is queued, so just the first
        // one was.
        EXPECT_EQ(call.events->reported(), "1");
        ASSERT_TRUE(m.Hangup(nullptr));
    }
}

TEST(CommonMediaDtmf, TonesReachThePeerAsEventsWithTheirDurations) {
    ASSERT_TRUE(zarviktest::haveTshark());
    Call call(true);
    CommonMedia& m = *call.f.impl;
    RtpTestPeer audio;
    ASSERT_TRUE(audio.setKey(SRTP_AES_CM_128_HMAC_SHA1_32, offeredKey(call.offer, 0)));
    // Bit 0 alone: the audio line is keyed, and the video is turned off below.
    RemoteSDP remote = securedOn(remoteAt(audio.port(), 0), 1);
    remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = false;
    ASSERT_TRUE(call.connect(remote));
    ASSERT_EQ(audio.collect(2), 2);
    m.AddDTMFDigits("12#");
    // The client's polls, a few milliseconds apart.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            m.DoDTMF();
            return !m.IsDTMFInQueue();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(3)));
    // Asks for 40 packets beyond those already accepted, so that the end packets of the last tone
    // can be among them.
    ASSERT_GE(audio.collect(audio.accepted() + 40), 40);
    EXPECT_EQ(audio.rejected(), 0);
    const auto decoded = audio.decode(std::string(std::getenv("APPDIR")) + "/dtmf.pcap", 101);
    // The events are told apart by their ids; each one's first end packet
    // carries its duration.
    std::vector<int> events;
    std::vector<int> durations;
    for (const auto& packet : decoded) {
        if (packet.payloadType != 101) {
            continue;
        }
        // Packets of one event repeat its id, so a change of id marks a new event. This relies on
        // neighbouring digits being different: "11" would be counted as one.
        if (events.empty() || events.back() != packet.eventId) {
            events.push_back(packet.eventId);
        }
        // Holds just until the current event has its duration. For the first event 0 < 1 stores
        // it; the repeated end packets then find 1 < 1 false and are passed over.
        if (packet.endOfEvent && durations.size() < events.size()) {
            durations.push_back(packet.duration);
        }
    }
    EXPECT_EQ(events, (std::vector<int>{1, 2, 11}));
    ASSERT_EQ(durations.size(), 3u);
    for (int duration : durations) {
        // 125 ms at 8000 Hz is 1000 units; generous bounds.
        EXPECT_GE(duration, 800);
        EXPECT_LE(duration, 8000);
    }
    EXPECT_EQ(call.events->reported(), "12#");
    ASSERT_TRUE(m.Hangup(nullptr));
}

}  // namespace

namespace {

// Looks at the beginning of a message only, so "Video Preso Stats" does not count as "Video
// Stats".
int countOf(const std::vector<std::string>& messages, const std::string& start) {
    return static_cast<int>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(start, 0) == 0; }));
}

// Runs at least `ticks` statistics ticks the timer posts.
void runTicks(facadetest::ManualQueue& queue, std::size_t ticks) {
    // The timer posts a tick and runAll executes it here. One drain may run several, so the total
    // can exceed what was asked for. A failed wait ends this helper but not the calling test.
    std::size_t ran = 0;
    while (ran < ticks) {
        ASSERT_TRUE(zarviktest::waitFor([&] { return queue.size() >= 1; }));
        ran += queue.runAll();
    }
}

TEST(CommonMediaStats, WithoutPresentationTheBlocksAreWrittenAtHangupOnly) {
    Call call(false);
    CommonMedia& m = *call.f.impl;
    // 5 ms instead of the normal period, set before the call starts its timer.
    m.setStatsPeriodForTest(5);
    RtpTestPeer audio;
    RtpTestPeer video;
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    EXPECT_FALSE(m.GetMivexMediaStatistics());  // before the first tick
    ASSERT_TRUE(call.connect(remoteAt(audio.port(), video.port())));
    ASSERT_EQ(audio.collect(3), 3);
    // Eight ticks, one more than the seven after which a call with presentation writes its blocks.
    // Their absence here is therefore due to the missing presentation.
    runTicks(*call.f.queue, 8);
    EXPECT_EQ(countOf(capture.messages(), "Video Stats\n"), 0);
    EXPECT_EQ(countOf(capture.messages(), "Audio Stats\n"), 0);
    EXPECT_TRUE(m.GetMivexMediaStatistics());
    auto stats = m.GetMivexAudioStatistics();
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->sentPackets, 0);
    EXPECT_FALSE(m.GetMivexShareStatistics());
    // The hang-up writes the final blocks, one each for video and audio.
    ASSERT_TRUE(m.Hangup(nullptr));
    EXPECT_EQ(countOf(capture.messages(), "Video Stats\n"), 1);
    EXPECT_EQ(countOf(capture.messages(), "Audio Stats\n"), 1);
    EXPECT_EQ(countOf(capture.messages(), "Video Preso Stats\n"), 0);
}

TEST(CommonMediaStats, WithPresentationTheSeventhTickWritesAllThreeAndCountingRestarts) {
    Call call(false, true);
    CommonMedia& m = *call.f.impl;
    m.setStatsPeriodForTest(1000000);  // the test runs the ticks itself
    RtpTestPeer audio;
    RemoteSDP remote = remoteAt(audio.port(), 0);
    remote.mainVideo.fVideoSend = remote.mainVideo.fVideoRecv = false;
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ASSERT_TRUE(call.connect(remote));
    // Made because screen share is on at this side; the remote record names no presentation.
    ASSERT_TRUE(m.getPresoSession());
    // The count is a static of the class and not of one facade, so this test relies on earlier
    // calls having left it at 0.
    ASSERT_EQ(CommonMedia::statsTickCount(), 0);
    for (int i = 0; i < 6; ++i) {
        m.LogMediaStats(false);
    }
    EXPECT_EQ(countOf(capture.messages(), "Video Preso Stats\n"), 0);
    EXPECT_EQ(CommonMedia::statsTickCount(), 6);
    // The seventh tick writes the three blocks once and sets the count back to 0, so the next
    // blocks would be due seven ticks later.
    m.LogMediaStats(false);
    EXPECT_EQ(countOf(capture.messages(), "Video Preso Stats\n"), 1);
    EXPECT_EQ(countOf(capture.messages(), "Video Stats\n"), 1);
    EXPECT_EQ(countOf(capture.messages(), "Audio Stats\n"), 1);
    EXPECT_EQ(CommonMedia::statsTickCount(), 0);
    ASSERT_TRUE(m.Hangup(nullptr));
}

TEST(CommonMediaStats, ATickAfterTheFacadeAndAFacadeGoneDuringASlowScoreLeaveNothing) {
    // The platform measures once per process: this case is its first.
    Engine::setCPUScore(-1);
    // The measurement is made to take 300 ms and return 42, which leaves time to destroy the
    // facade while it runs.
    EngineControl::setBenchmarkScore(42);
    EngineControl::setBenchmarkDelayMs(300);
    {
        Facade f(std::make_shared<facadetest::LoopbackMonitor>(), false);  // OnInit starts the slow score
        // The score thread is found by its name, so the name is part of what this test relies on.
        ASSERT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("CMCpuScore") == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // mostly inside the measurement by now
    }  // the facade goes while the score runs: it waits for the thread
    // The delay is a setting of the engine and not of the facade; left on, it would slow down
    // later measurements.
    EngineControl::setBenchmarkDelayMs(0);
    const int score = Engine::getCPUScore();
    EXPECT_TRUE(score == 42 || score == -1) << score;  // -1: the thread found the facade gone
    std::shared_ptr<CMediaStatsTimer> tick;
    {
        Facade f;
        // The inner shared_ptr shares the ownership of f.media but points at the implementation.
        // The tick keeps a weak reference to it, which expires with the facade.
        tick = std::make_shared<CMediaStatsTimer>(
            std::weak_ptr<CommonMedia>(std::shared_ptr<CommonMedia>(f.media, f.impl)));
    }
    // Both entry points are run with the facade gone. The tick has to notice that its weak
    // reference has expired and do nothing.
    tick->onTimerFired(nullptr);
    tick->execute();

    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("CMCpuScore", 0), 0u);
}

}  // namespace

namespace {

TEST(CommonMediaStreams, MainVideoTransmitCodecCarriesThePeersValuesOrFallsBackToDefaults) {
    struct Case {
        const char* name;
        bool factoryFails;
        int maxBitrate;  // expected on the codec
    };
    const Case cases[] = {{"peer's values", false, 384}, {"default creation after a failure", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call(false);
        RtpTestPeer audio;
        RtpTestPeer video;
        RemoteSDP remote = remoteAt(audio.port(), video.port());
        remote.mainVideo.iFmtpMaxFrameSize = 901;  // odd: the same engine
        remote.mainVideo.iFmtpMaxBitRate = 384;
        remote.mainVideo.iFmtpMaxMbps = 27600;
        // The sessions and their receive codecs first, sending no video yet.
        remote.mainVideo.fVideoSend = false;
        ASSERT_TRUE(call.connect(remote));
        // As long as no video is sent there is no transmit codec, so the one examined below must
        // come from the second update.
        EXPECT_FALSE(call.f.impl->getVideoSession()->getTransmitCodec());
        draxellogger::LogCapture capture(draxellogger::Level::Trace);
        if (c.factoryFails) {
            // Armed after the receive codecs exist, so the one failure hits the creation of the
            // transmit codec.
            EngineControl::failNext("H264AVCCodec");
        }
        remote.mainVideo.fVideoSend = true;
        call.f.impl->setRemoteRecordForTest(remote);
        ASSERT_TRUE(call.f.media->UpdateStreams(std::string(), nullptr));
        auto codec = std::dynamic_pointer_cast<H264AVCCodec>(call.f.impl->getVideoSession()->getTransmitCodec());
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->getPayloadType(), 126);
        // Expected in both cases: the same-engine mark taken from the odd frame size has to
        // survive the default creation as well.
        EXPECT_TRUE(codec->isSameEngine());
        // 384 is the peer's limit. The default creation drops the peer's limits, which shows as 0.
        EXPECT_EQ(codec->getMaxBitrate(), c.maxBitrate);
        EXPECT_EQ(capture.contains("Warning! MIVEX failed on H264 TX codec creation. Attempt default creation"),
                  c.factoryFails);
        ASSERT_GE(video.collect(2), 2);  // and the video goes out
        ASSERT_TRUE(call.f.media->Hangup(nullptr));
    }
}

}  // namespace
