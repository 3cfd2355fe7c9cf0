// Answers written by SDPHandler to a peer's offer.

#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "commonmedia/SDPHandler.h"

using sdptest::at;
using sdptest::crlf;

namespace {

// Base64 of the bytes 50..79, 150..179 and 10..39: the peer's keys.
const char kPeerAudioKey[] = "MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5P";
const char kPeerMainKey[] = "lpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz";
const char kPeerPresoKey[] = "CgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYn";

// A peer's offer with five media descriptions: secure audio and main video
// with their own crypto tags, presentation video, BFCP and a text stream.
std::string peerOffer() {
    // The crypto tags 7, 3 and 5 differ, so an answer shows which section each echoed tag came
    // from. Main video is sendonly, which must turn into recvonly. The BFCP section has a
    // connection line of its own, ending in .8, to show whether a rejected section keeps it. Its
    // confid 4 and userid 9 differ from the local value 15, so a copied value would be noticed.
    return crlf(std::string("v=0\n"
                            "o=peer 1 1 IN IP4 198.51.100.7\n"
                            "s=-\n"
                            "c=IN IP4 198.51.100.7\n"
                            "b=AS:2048\n"
                            "t=0 0\n"
                            "m=audio 40000 RTP/SAVP 0 8 9 18 101\n"
                            "a=crypto:7 AES_CM_128_HMAC_SHA1_32 inline:") +
                kPeerAudioKey +
                "|2^31\n"
                "a=rtpmap:0 PCMU/8000\n"
                "a=rtpmap:8 PCMA/8000\n"
                "a=rtpmap:9 G722/8000\n"
                "a=rtpmap:18 G729/8000\n"
                "a=rtpmap:101 telephone-event/8000\n"
                "a=fmtp:101 0-15\n"
                "a=sendrecv\n"
                "m=video 40002 RTP/SAVP 97 126\n"
                "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" +
                kPeerMainKey +
                "\n"
                "a=rtpmap:97 H264/90000\n"
                "a=fmtp:97 profile-level-id=42e01f;packetization-mode=0\n"
                "a=rtpmap:126 H264/90000\n"
                "a=fmtp:126 profile-level-id=42e01f;packetization-mode=1;max-fs=3600\n"
                "a=content:main\n"
                "a=sendonly\n"
                "a=rtcp-fb:* ccm fir\n"
                "m=video 40004 RTP/SAVP 126\n"
                "a=crypto:5 AES_CM_128_HMAC_SHA1_32 inline:" +
                kPeerPresoKey +
                "\n"
                "a=rtpmap:126 H264/90000\n"
                "a=content:slides\n"
                "m=application 40006 UDP/BFCP *\n"
                "c=IN IP4 198.51.100.8\n"
                "a=floorctrl:c-s\n"
                "a=confid:4\n"
                "a=userid:9\n"
                "a=floorid:11 mstrm:3\n"
                "m=text 40008 RTP/AVP 98\n"
                "a=rtpmap:98 t140/1000\n");
}

// The answer's preamble and main video (local keys 0..29 / 100..129 / 200..229).
const char kAnswerHead[] =
    "v=0\n"
    "o=MorvaneQueltoGuest 1234567 2 IN IP4 192.0.2.10\n"
    "s=-\n"
    "c=IN IP4 192.0.2.10\n"
    "b=AS:448\n"
    "t=0 0\n"
    "m=audio 16384 RTP/SAVP 0 101\n"
    "b=TIAS:64000\n"
    "a=crypto:7 AES_CM_128_HMAC_SHA1_32 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:101 telephone-event/8000\n"
    "a=fmtp:101 0-15\n"
    "a=sendrecv\n"
    "a=rtcp:16385 IN IP4 192.0.2.10\n"
    "m=video 24576 RTP/SAVP 126 97\n"
    "b=TIAS:384000\n"
    "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CB\n"
    "a=rtpmap:126 H264/90000\n"
    "a=fmtp:126 profile-level-id=42000C;max-br=384;max-mbps=27600;max-fs=901;packetization-mode=1;"
    "max-rcmd-nalu-size=32000;level-asymmetry-allowed=1\n"
    "a=rtpmap:97 H264/90000\n"
    "a=fmtp:97 profile-level-id=42000C;max-br=384;max-mbps=27600;max-fs=901;packetization-mode=0;"
    "max-rcmd-nalu-size=0;level-asymmetry-allowed=1\n"
    "a=recvonly\n"
    "a=rtcp:24577 IN IP4 192.0.2.10\n"
    "a=label:8\n"
    "a=content:main\n"
    "a=rtcp-fb:* ccm fir\n"
    "a=rtcp-fb:* nack pli\n";

// Wraps a handler with session id 1234567, the number in the answer's o= line. With presentation
// on, the answered media count is 4: audio, main video, slides and BFCP. The default local
// description has keys, so tests that turn SRTP off with it show that the flag decides and not the
// lack of keys.
struct Answerer {
    explicit Answerer(bool presentation, bool srtp = true, LocalSDP local = sdptest::facadeLocalWithKeys())
        : handler(1234567) {
        handler.fUseSRTP = srtp;
        handler.fPresentation = presentation;
        if (presentation) handler.iAnsweredMediaCount = 4;
        handler.InitializeLocalSDP(local);
    }
    // Parsing comes first, because GetLocalSDP writes an answer only when the handler holds a
    // peer's description. That state lives in the handler, so the RemoteSDP filled here can be
    // dropped. The check is EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string answer(const std::string& offer) {
        RemoteSDP remote;
        EXPECT_EQ(handler.ParseTheSDP(offer, remote), 0);
        return handler.GetLocalSDP();
    }
    SDPHandler handler;
};

// The answer has five m-lines, as many as the offer, because SDP matches streams by position. A
// rejected section keeps its media type, protocol and formats and, if it has one, its own
// connection line, while its other attributes are dropped. The whole text is compared, so an extra
// line or a changed order fails too.
TEST(SdpAnswerTest, AnswerWithoutPresentationRejectsTheRestWithPortZero) {
    Answerer a(false);
    EXPECT_EQ(a.answer(peerOffer()), crlf(std::string(kAnswerHead) + "m=video 0 RTP/SAVP 126\n"
                                                                     "m=application 0 UDP/BFCP *\n"
                                                                     "c=IN IP4 198.51.100.8\n"
                                                                     "m=text 0 RTP/AVP 98\n"));
}

// The slides section echoes the peer's crypto tag 5 but carries the local key. The peer's c-s is
// answered with s-only, and confid and userid are the local 15, not the peer's 4 and 9. The BFCP
// section is accepted here, so the peer's connection line is not repeated. The fifth section,
// text, is beyond the four answered media and stays rejected.
TEST(SdpAnswerTest, AnswerWithPresentationCarriesSlidesAndFloorControl) {
    Answerer a(true);
    EXPECT_EQ(a.answer(peerOffer()),
              crlf(std::string(kAnswerHead) +
                   "m=video 28672 RTP/SAVP 126 97\n"
                   "b=TIAS:384000\n"
                   "a=crypto:5 AES_CM_128_HMAC_SHA1_32 inline:yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl\n"
                   "a=rtpmap:126 H264/90000\n"
                   "a=fmtp:126 profile-level-id=42001F;max-br=1024;max-mbps=108000;max-fs=3601;packetization-mode=1;"
                   "max-rcmd-nalu-size=32000;level-asymmetry-allowed=1\n"
                   "a=rtpmap:97 H264/90000\n"
                   "a=fmtp:97 profile-level-id=42001F;max-br=1024;max-mbps=108000;max-fs=3601;packetization-mode=0;"
                   "max-rcmd-nalu-size=0;level-asymmetry-allowed=1\n"
                   "a=sendrecv\n"
                   "a=rtcp:28673 IN IP4 192.0.2.10\n"
                   "a=label:9\n"
                   "a=content:slides\n"
                   "a=rtcp-fb:* ccm fir\n"
                   "a=rtcp-fb:* nack pli\n"
                   "m=application 5070 UDP/BFCP *\n"
                   "a=floorctrl:s-only\n"
                   "a=floorid:2 mstrm:9\n"
                   "a=confid:15\n"
                   "a=userid:15\n"
                   "m=text 0 RTP/AVP 98\n"));
}

std::string audioOffer(const std::string& formats, const std::string& attributes) {
    // The attributes follow the audio m-line directly, so they belong to audio. They must end with
    // a newline if not empty, since none is added before the video section.
    return crlf("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/AVP " + formats + "\n" + attributes +
                "m=video 40002 RTP/AVP 126\na=rtpmap:126 H264/90000\n");
}

// Returns the first audio m-line without its line end. The answer must contain one.
std::string audioLine(const std::string& answer) {
    const std::string::size_type at = answer.find("m=audio");
    return answer.substr(at, answer.find("\r\n", at) - at);
}

TEST(SdpAnswerTest, AudioCodecIsTheFirstEnabledMatchInThePeersOrder) {
    struct Case {
        const char* formats;
        const char* attributes;
        std::int32_t enabled;
        const char* mLine;
    };
    // The codecs enabled on our side. Cases take one out with & ~ to show that a disabled codec is
    // passed over.
    const std::int32_t all = PAYLOAD_OPUS | PAYLOAD_G722 | PAYLOAD_G7221 | PAYLOAD_PCMU | PAYLOAD_G729;
    // The peer's order decides: "8 9 18 0" gives 9, but with G722 disabled "9 0" gives 0. The
    // number written is our own, so Opus offered as 111 is answered as 114. The two G.722.1 lines
    // that fall back to 0 differ from the accepted one in just the bitrate or just the clock rate.
    // 101 is in each expected line, although no offer here lists it.
    const Case cases[] = {
        // 8 is no supported payload: the first enabled match is PCMU.
        {"0 8 9 18", "", all, "m=audio 16384 RTP/AVP 0 101"},
        {"8 9 18 0", "", all, "m=audio 16384 RTP/AVP 9 101"},
        {"9 0", "", all & ~PAYLOAD_G722, "m=audio 16384 RTP/AVP 0 101"},
        // Opus is recognised by its encoding, whatever the payload number.
        {"111 0", "a=rtpmap:111 opus/48000/2\n", all, "m=audio 16384 RTP/AVP 114 101"},
        {"111 0", "a=rtpmap:111 opus/48000/2\n", all & ~PAYLOAD_OPUS, "m=audio 16384 RTP/AVP 0 101"},
        // G.722.1 only at 32 kbit/s.
        {"104 0", "a=rtpmap:104 G7221/16000\na=fmtp:104 bitrate=32000\n", all, "m=audio 16384 RTP/AVP 104 101"},
        {"104 0", "a=rtpmap:104 G7221/16000\na=fmtp:104 bitrate=24000\n", all, "m=audio 16384 RTP/AVP 0 101"},
        {"104 0", "a=rtpmap:104 G7221/32000\na=fmtp:104 bitrate=32000\n", all, "m=audio 16384 RTP/AVP 0 101"},
        // Nothing in common: telephone events only.
        {"8 3", "", all, "m=audio 16384 RTP/AVP 101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.formats) + " / " + c.attributes);
        LocalSDP local = sdptest::facadeLocal();
        local.eAudioCodec = c.enabled;
        // SRTP is off, so the protocol is plain RTP/AVP and the expected lines depend on the codec
        // choice alone.
        Answerer a(false, false, local);
        const std::string answer = a.answer(audioOffer(c.formats, c.attributes));
        EXPECT_EQ(audioLine(answer), c.mLine);
        // The rtpmap lines follow the chosen codec only (and telephone events).
        const std::string::size_type start = answer.find("m=audio");
        // Cut off before the video section, whose own rtpmap lines would otherwise be counted.
        const std::string audio = answer.substr(start, answer.find("m=video") - start);
        std::size_t rtpmaps = 0;
        for (std::string::size_type at = audio.find("a=rtpmap:"); at != std::string::npos;
             at = audio.find("a=rtpmap:", at + 1)) {
            ++rtpmaps;
        }
        // An m-line longer than the one with just 101 names a codec as well, so two rtpmap lines
        // are expected, otherwise one. "RTP/AVP 0 101" gives 2 and "RTP/AVP 101" gives 1.
        EXPECT_EQ(rtpmaps, std::string(c.mLine).size() > std::string("m=audio 16384 RTP/AVP 101").size() ? 2u : 1u);
    }

    // A later audio description with a match overrides an earlier one.
    Answerer a(false, false, sdptest::facadeLocal());
    const std::string twoAudio = crlf(
        "v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/AVP 0\nm=audio 40002 RTP/AVP 18\n"
        "m=video 40004 RTP/AVP 126\n");
    // Both descriptions have an enabled match, 0 in the first and 18 in the second, and 18 is
    // answered.
    EXPECT_EQ(audioLine(a.answer(twoAudio)), "m=audio 16384 RTP/AVP 18 101");
}

// Finds the direction inside one section, which ends where the next m-line begins. For the last
// section end is npos, so a match up to the end of the text counts. A direction of a later section
// lies beyond end and is ignored. A section that is missing altogether also gives "none".
std::string directionOf(const std::string& answer, const char* section) {
    const std::string::size_type start = answer.find(section);
    const std::string::size_type end = answer.find("\r\nm=", start + 1);
    for (const char* d : {"a=sendrecv", "a=recvonly", "a=sendonly", "a=inactive"}) {
        const std::string::size_type at = answer.find(d, start);
        if (at != std::string::npos && at < end) return d;
    }
    return "none";
}

TEST(SdpAnswerTest, DirectionFollowsThePeer) {
    struct Case {
        const char* videoPort;
        const char* attribute;
        bool recvOnly;  // our outgoing video muted
        const char* expected;
    };
    // The answer mirrors the peer: its sendonly becomes our recvonly and the reverse. No attribute
    // counts as sendrecv, and port 0 gives inactive whatever the attribute says. Muting then takes
    // away our sending: sendrecv turns into recvonly, and the sendonly that would answer a
    // recvonly peer turns into inactive.
    const Case cases[] = {
        {"40002", "a=sendrecv\n", false, "a=sendrecv"}, {"40002", "a=sendonly\n", false, "a=recvonly"},
        {"40002", "a=recvonly\n", false, "a=sendonly"}, {"40002", "a=inactive\n", false, "a=inactive"},
        {"0", "a=sendrecv\n", false, "a=inactive"},     {"40002", "", false, "a=sendrecv"},
        {"40002", "a=sendrecv\n", true, "a=recvonly"},  {"40002", "a=sendonly\n", true, "a=recvonly"},
        {"40002", "a=recvonly\n", true, "a=inactive"},  {"0", "a=sendrecv\n", true, "a=inactive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.videoPort) + " " + c.attribute + (c.recvOnly ? " muted" : ""));
        LocalSDP local = sdptest::facadeLocal();
        local.fMainVideoRecvOnly = c.recvOnly;
        Answerer a(false, false, local);
        // The case's attribute comes last and so belongs to video, while audio has a fixed
        // sendonly before the video m-line.
        const std::string offer = crlf(std::string("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/AVP 0\n"
                                                   "a=sendonly\nm=video ") +
                                       c.videoPort + " RTP/AVP 126\na=rtpmap:126 H264/90000\n" + c.attribute);
        const std::string answer = a.answer(offer);
        EXPECT_EQ(directionOf(answer, "m=video"), c.expected);
        // Audio stays recvonly in all cases, so neither the video mute nor the video port may
        // affect it.
        EXPECT_EQ(directionOf(answer, "m=audio"), "a=recvonly");
    }

    // No matching description of the peer: no direction attribute at all.
    Answerer a(false, false, sdptest::facadeLocal());
    EXPECT_EQ(directionOf(a.answer(crlf("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/AVP 0\n")), "m=video"),
              "none");
}

TEST(SdpAnswerTest, FloorControlRoleAndBfcpPort) {
    struct Case {
        const char* port;
        const char* floorControl;
        const char* mLine;
        const char* role;
    };
    // A peer offering c-s or c-only gets s-only, and s-only gets c-only, so the two ends take
    // opposite roles. Port 0 in the offer gives port 0 in the answer, but the role is still
    // written. The accepted port 5070 is the local one.
    const Case cases[] = {
        {"40006", "c-s", "m=application 5070 UDP/BFCP *", "a=floorctrl:s-only"},
        {"40006", "s-only", "m=application 5070 UDP/BFCP *", "a=floorctrl:c-only"},
        {"40006", "c-only", "m=application 5070 UDP/BFCP *", "a=floorctrl:s-only"},
        {"0", "c-s", "m=application 0 UDP/BFCP *", "a=floorctrl:s-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.floorControl);
        Answerer a(true, false, sdptest::facadeLocal());
        const std::string answer = a.answer(crlf(std::string("v=0\nc=IN IP4 198.51.100.7\nt=0 0\n"
                                                             "m=audio 40000 RTP/AVP 0\nm=video 40002 RTP/AVP 126\n"
                                                             "m=application ") +
                                                 c.port + " UDP/BFCP *\na=floorctrl:" + c.floorControl + "\n"));
        // One joined string, so the role, floor, conference and user lines must follow the m-line
        // directly and in this order.
        EXPECT_NE(answer.find(std::string(c.mLine) + "\r\n" + c.role +
                              "\r\na=floorid:2 mstrm:9\r\n"
                              "a=confid:15\r\na=userid:15\r\n"),
                  std::string::npos)
            << answer;
    }

    // The last BFCP description decides the role, the first the port.
    Answerer two(true, false, sdptest::facadeLocal());
    const std::string answer = two.answer(
        crlf("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/AVP 0\nm=video 40002 RTP/AVP 126\n"
             "m=application 0 UDP/BFCP *\na=floorctrl:c-s\nm=application 40008 TCP/BFCP *\na=floorctrl:s-only\n"));
    // Port 0 comes from the first BFCP description and c-only from the s-only of the second. The
    // protocol stays UDP/BFCP although the second offers TCP/BFCP.
    EXPECT_NE(answer.find("m=application 0 UDP/BFCP *\r\na=floorctrl:c-only\r\n"), std::string::npos) << answer;

    // An offer without a BFCP description gets no application section, and
    // no m-line without a port.
    Answerer none(true, false, sdptest::facadeLocal());
    // UDP/XYZ does not count as BFCP. The offer also has just one video stream, yet the slides
    // section is still written because presentation is on.
    const std::string noBfcp =
        none.answer(crlf("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/AVP 0\n"
                         "m=video 40002 RTP/AVP 126\nm=application 40006 UDP/XYZ *\n"));
    EXPECT_EQ(noBfcp.find("m=application "), std::string::npos) << noBfcp;
    EXPECT_EQ(noBfcp.find("floorctrl"), std::string::npos);
    EXPECT_NE(noBfcp.find("a=content:slides"), std::string::npos);
}

TEST(SdpAnswerTest, SrtpOnlyWhereThePeerIsSecure) {
    // Audio's crypto line has a fourth word and is ignored: audio is answered
    // plain even with SRTP on; main video keeps its tag.
    const std::string offer = crlf(std::string("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/SAVP 0\n"
                                               "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:") +
                                   kPeerAudioKey +
                                   " UNENCRYPTED_SRTCP\n"
                                   "m=video 40002 RTP/SAVP 126\na=rtpmap:126 H264/90000\n"
                                   "a=crypto:123456789 AES_CM_128_HMAC_SHA1_32 inline:" +
                                   kPeerMainKey + "\n");
    // SRTP is on for the handler, so the difference between audio and video below comes from the
    // peer's crypto lines alone.
    Answerer a(false);
    const std::string answer = a.answer(offer);
    // The peer offered RTP/SAVP, but without a usable crypto line the answer names RTP/AVP, and no
    // a=crypto line may promise encryption.
    EXPECT_EQ(audioLine(answer), "m=audio 16384 RTP/AVP 0 101");
    EXPECT_EQ(answer.find("a=crypto:2"), std::string::npos);
    EXPECT_NE(answer.find("m=video 24576 RTP/SAVP 126 97\r\n"), std::string::npos);
    // The nine-digit tag must come back unchanged. The key after inline: is the local main video
    // key, as in kAnswerHead, and not the one the peer sent.
    EXPECT_NE(answer.find("a=crypto:123456789 AES_CM_128_HMAC_SHA1_32 inline:ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CB"),
              std::string::npos);

    // A crypto tag that is not a number reads as 1; with SRTP off nothing is secure.
    const std::string tagless = crlf(std::string("v=0\nc=IN IP4 198.51.100.7\nt=0 0\nm=audio 40000 RTP/SAVP 0\n"
                                                 "a=crypto:x AES_CM_128_HMAC_SHA1_32 inline:") +
                                     kPeerAudioKey + "\n");
    Answerer b(false);
    EXPECT_NE(b.answer(tagless).find("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:AAEC"), std::string::npos);
    // This handler has local keys and the offer is secure in three sections, so the plain answer
    // is due to fUseSRTP being false.
    Answerer plain(false, false);
    const std::string plainAnswer = plain.answer(peerOffer());
    // The search includes the audio payloads because a rejected section repeats the peer's
    // protocol, and RTP/SAVP alone could match there.
    EXPECT_EQ(plainAnswer.find("SAVP 0 101"), std::string::npos);
    EXPECT_EQ(plainAnswer.find("a=crypto"), std::string::npos);
}

TEST(SdpAnswerTest, FiveMediaWithoutPresentationAnswerTwoAndRejectThree) {
    // Media in an unusual order: the answer still writes audio, then main video.
    const std::string offer = crlf(
        "v=0\nc=IN IP4 198.51.100.7\nt=0 0\n"
        "m=video 40002 RTP/AVP 126\na=rtpmap:126 H264/90000\n"
        "m=audio 40000 RTP/AVP 0\n"
        "m=video 40004 RTP/AVP 126\nc=IN IP4 198.51.100.9\na=content:slides\n"
        "m=application 40006 UDP/BFCP *\n"
        "m=audio  40010   RTP/AVP\t0 8\n");
    Answerer a(false, false, sdptest::facadeLocal());
    const std::string answer = a.answer(offer);
    // Found by the local ports 16384 and 24576, because the answer also has a rejected audio and a
    // rejected video line with port 0.
    const std::string::size_type audio = answer.find("m=audio 16384");
    const std::string::size_type video = answer.find("m=video 24576");
    ASSERT_NE(audio, std::string::npos);
    ASSERT_NE(video, std::string::npos);
    EXPECT_LT(audio, video);
    // The nack pli line closes the main video section, so the three rejected sections must follow
    // it directly, in the order of the offer. The last m-line was offered with repeated spaces and
    // a tab and comes back with single spaces. It has a codec we support but is rejected, since
    // audio is already answered once.
    EXPECT_NE(answer.find("a=rtcp-fb:* nack pli\r\n"
                          "m=video 0 RTP/AVP 126\r\nc=IN IP4 198.51.100.9\r\n"
                          "m=application 0 UDP/BFCP *\r\n"
                          "m=audio 0 RTP/AVP 0 8\r\n"),
              std::string::npos)
        << answer;

    // The parser confirms the result by position: indexes 2 to 4 are the rejected streams, and the
    // connection address ending in .9 belongs to the slides section and not to the session.
    const auto f = sdptest::referenceParse(answer);
    EXPECT_EQ(at(f, "media.length"), "5");
    EXPECT_EQ(at(f, "media[2].port"), "0");
    EXPECT_EQ(at(f, "media[2].connection.ip"), "198.51.100.9");
    EXPECT_EQ(at(f, "media[3].port"), "0");
    EXPECT_EQ(at(f, "media[4].port"), "0");
    EXPECT_EQ(at(f, "media[4].payloads"), "0 8");
}

// Each GetLocalSDP call raises the version in the o= line by one, whether it writes an offer or an
// answer: 2, 3, then 4. Parsing the peer's offer and clearing the remote session do not change it.
// The session id 99 stays the same throughout.
TEST(SdpAnswerTest, VersionContinuesAndClearingTheRemoteGivesAnOfferAgain) {
    SDPHandler handler(99);
    handler.InitializeLocalSDP(sdptest::facadeLocal());
    EXPECT_NE(handler.GetLocalSDP().find(" 99 2 IN IP4"), std::string::npos);  // offer
    RemoteSDP remote;
    // An ASSERT, because after a failed parse the checks below would not be looking at an answer.
    ASSERT_EQ(handler.ParseTheSDP(peerOffer(), remote), 0);
    const std::string answer = handler.GetLocalSDP();
    EXPECT_NE(answer.find(" 99 3 IN IP4"), std::string::npos);
    // The rejected text stream exists only in the peer's offer, so finding it shows that this text
    // is an answer.
    EXPECT_NE(answer.find("m=text 0 RTP/AVP 98"), std::string::npos);
    handler.ClearRemoteMediaSession();
    const std::string offer = handler.GetLocalSDP();
    EXPECT_NE(offer.find(" 99 4 IN IP4"), std::string::npos);
    // The last text lists the full set of local codecs again, not just the one that the answer had
    // chosen.
    EXPECT_NE(offer.find("m=audio 16384 RTP/AVP 114 9 104 0 18 101"), std::string::npos);
}

// The reference parser reads both answers completely, with the echoed tags,
// the chosen codec and the rejected streams.
TEST(SdpAnswerTest, ReferenceParserReadsTheAnswers) {
    for (const bool presentation : {false, true}) {
        SCOPED_TRACE(presentation ? "presentation" : "no presentation");
        Answerer a(presentation);
        // Each round uses a new handler, so the version checked below is 2, the first one it
        // writes.
        const auto f = sdptest::referenceParse(a.answer(peerOffer()));
        // A field name containing "invalid" fails the test. The field and its value are printed to
        // show which line was at fault.
        for (const auto& field : f) {
            EXPECT_EQ(field.first.find("invalid"), std::string::npos) << field.first << "=" << field.second;
        }
        EXPECT_EQ(at(f, "media.length"), "5");
        EXPECT_EQ(at(f, "origin.sessionVersion"), "2");
        EXPECT_EQ(at(f, "media[0].payloads"), "0 101");
        EXPECT_EQ(at(f, "media[0].rtp[0].codec"), "PCMU");
        EXPECT_EQ(at(f, "media[0].crypto[0].id"), "7");
        EXPECT_EQ(at(f, "media[0].direction"), "sendrecv");
        EXPECT_EQ(at(f, "media[1].crypto[0].id"), "3");
        // The peer's main video is sendonly, so our side receives only. Audio above is sendrecv on
        // both sides.
        EXPECT_EQ(at(f, "media[1].direction"), "recvonly");
        EXPECT_EQ(at(f, "media[1].content"), "main");
        if (presentation) {
            // Local values identify the accepted sections: ports 28672 and 5070 are ours, while
            // crypto id 5 is echoed from the peer. The text stream remains in fifth place with
            // port 0.
            EXPECT_EQ(at(f, "media[2].port"), "28672");
            EXPECT_EQ(at(f, "media[2].crypto[0].id"), "5");
            EXPECT_EQ(at(f, "media[2].content"), "slides");
            EXPECT_EQ(at(f, "media[3].port"), "5070");
            EXPECT_EQ(at(f, "media[3].bfcpFloorCtrl"), "s-only");
            EXPECT_EQ(at(f, "media[4].type"), "text");
            EXPECT_EQ(at(f, "media[4].port"), "0");
        } else {
            // Without presentation these sections still hold their places, so the type is checked
            // together with port 0. The BFCP section also keeps the peer's own connection address,
            // the one ending in .8.
            EXPECT_EQ(at(f, "media[2].type"), "video");
            EXPECT_EQ(at(f, "media[2].port"), "0");
            EXPECT_EQ(at(f, "media[2].protocol"), "RTP/SAVP");
            EXPECT_EQ(at(f, "media[3].type"), "application");
            EXPECT_EQ(at(f, "media[3].port"), "0");
            EXPECT_EQ(at(f, "media[3].connection.ip"), "198.51.100.8");
            EXPECT_EQ(at(f, "media[4].port"), "0");
        }
    }
}

}  // namespace
