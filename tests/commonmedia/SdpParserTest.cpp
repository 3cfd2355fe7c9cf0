// Reading a peer's session description: published samples, the lenient
// rules, and hostile text.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "SdpTestSupport.h"
#include "commonmedia/SDPHandler.h"

using sdptest::crlf;

namespace {

// Forty base64 characters carry 30 bytes with no padding: the first 16 (50 to 65) become the SRTP
// key and the other 14 (66 to 79) the salt. Since the bytes count upwards, an offset error of even
// one byte shows in the tests.
const char kPeerKey[] = "MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5P";  // the bytes 50..79

// Runs one full parse in its constructor and keeps the handler alive beside the result, so a test
// can check the flattened record in remote as well as the per-medium list that the handler holds.
struct Parsed {
    explicit Parsed(const std::string& text, LocalSDP local = sdptest::facadeLocal()) : handler(7) {
        // The local record has to be in place before the parse, because the codec chosen for
        // remote depends on what the local side has enabled.
        handler.InitializeLocalSDP(local);
        result = handler.ParseTheSDP(text, remote);
    }
    // This is a reference into the handler, so it shows the newest parse: after a second
    // ParseTheSDP on the same handler the old list is gone.
    const std::vector<MediaSession>& media() const { return handler.GetRemoteSessions(); }
    SDPHandler handler;
    RemoteSDP remote;
    // Neither outcome the tests expect has this value: a text gives 0 and an empty text gives 1.
    int result = -1;
};

// RFC 3264, section 10.1: the offer and the answer.
const char kRfc3264Offer[] =
    "v=0\n"
    "o=carol 28908764872 28908764872 IN IP4 100.3.6.6\n"
    "s=-\n"
    "t=0 0\n"
    "c=IN IP4 192.0.2.4\n"
    "m=audio 0 RTP/AVP 0 1 3\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:1 1016/8000\n"
    "a=rtpmap:3 GSM/8000\n"
    "m=video 0 RTP/AVP 31 34\n"
    "a=rtpmap:31 H261/90000\n"
    "a=rtpmap:34 H263/90000\n";

// Here c= stands before t=, while the offer has them the other way round, so session lines must be
// accepted in either order.
const char kRfc3264Answer[] =
    "v=0\n"
    "o=bob 2808844564 2808844564 IN IP4 host.biloxi.example.com\n"
    "s=\n"
    "c=IN IP4 host.biloxi.example.com\n"
    "t=0 0\n"
    "m=audio 49920 RTP/AVP 0\n"
    "a=rtpmap:0 PCMU/8000\n"
    "m=video 0 RTP/AVP 31\n"
    "m=video 53000 RTP/AVP 32\n"
    "a=rtpmap:32 MPV/90000\n";

// RFC 4317, section 2.1 (audio and video), the offer.
const char kRfc4317Offer[] =
    "v=0\n"
    "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\n"
    "s=\n"
    "c=IN IP4 host.atlanta.example.com\n"
    "t=0 0\n"
    "m=audio 49170 RTP/AVP 0 8 97\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:8 PCMA/8000\n"
    "a=rtpmap:97 iLBC/8000\n"
    "m=video 51372 RTP/AVP 31 32\n"
    "a=rtpmap:31 H261/90000\n"
    "a=rtpmap:32 MPV/90000\n";

// RFC 4317, section 2.4 style: a second audio stream carries the telephone events.
const char kRfc4317TwoAudio[] =
    "v=0\n"
    "o=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\n"
    "s=\n"
    "c=IN IP4 host.atlanta.example.com\n"
    "t=0 0\n"
    "m=audio 49170 RTP/AVP 0 97\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:97 iLBC/8000\n"
    "m=audio 49172 RTP/AVP 98\n"
    "a=rtpmap:98 telephone-event/8000\n"
    "a=sendonly\n";

// The samples are written with bare LF for readability and go through crlf() first, since the
// parser ends a line at CRLF.
TEST(SdpParserTest, PublishedSamples) {
    {
        Parsed p(crlf(kRfc3264Offer));
        EXPECT_EQ(p.result, 0);
        ASSERT_EQ(p.media().size(), 2u);
        // Of the three formats offered, PCMU is the one that facadeLocal also enables. The payload
        // check that follows could pass on a reset record, as 0 is also the reset value, so the
        // codec is the real proof of a match.
        EXPECT_EQ(p.remote.eAudioCodec, PAYLOAD_PCMU);
        EXPECT_EQ(p.remote.iAudioPayload, 0);
        EXPECT_EQ(p.remote.iAudioRTPPort, 0);
        EXPECT_EQ(p.remote.strAudioIPAddr, "192.0.2.4");
        // Port 0: neither direction, whatever the attributes say.
        EXPECT_FALSE(p.remote.fAudioSend);
        EXPECT_FALSE(p.remote.fAudioRecv);
        // Valid means that the medium was described at all. It stays true with port 0, with both
        // directions off and even with no common codec, so it must not be read as "media will
        // flow".
        EXPECT_TRUE(p.remote.fIsAudioValid);
        EXPECT_TRUE(p.remote.mainVideo.fIsVideoValid);
        EXPECT_EQ(p.remote.mainVideo.iVideoPayload, 0);  // no H.264 offered
        // Entries keep the order of the formats on the m= line, so index 1 is payload 34. The
        // encoding is stored with its clock rate.
        EXPECT_EQ(p.media()[1].rtpMaps[1].strEncoding, "H263/90000");
    }
    {
        Parsed p(crlf(kRfc3264Answer));
        ASSERT_EQ(p.media().size(), 3u);
        EXPECT_EQ(p.remote.iAudioRTPPort, 49920);
        EXPECT_TRUE(p.remote.fAudioSend);
        EXPECT_TRUE(p.remote.fAudioRecv);
        EXPECT_EQ(p.remote.strAudioIPAddr, "host.biloxi.example.com");
        // The first video is the main one; the second is skipped.
        EXPECT_EQ(p.remote.mainVideo.iVideoRTPPort, 0);
        // Neither video carries a=content:slides, so the second one does not move into the
        // presentation slot.
        EXPECT_FALSE(p.remote.presoVideo.fIsVideoValid);
        // A medium left out of the flattened record still stays in the session list with its own
        // port.
        EXPECT_EQ(p.media()[2].iPort, 53000);
    }
    {
        Parsed p(crlf(kRfc4317Offer));
        EXPECT_EQ(p.remote.eAudioCodec, PAYLOAD_PCMU);
        EXPECT_EQ(p.remote.iAudioRTPPort, 49170);
        EXPECT_EQ(p.remote.mainVideo.iVideoRTPPort, 51372);
        EXPECT_EQ(p.remote.mainVideo.strVideoIPAddr, "host.atlanta.example.com");
        EXPECT_TRUE(p.remote.mainVideo.fVideoSend);
        ASSERT_EQ(p.media()[0].rtpMaps.size(), 3u);
        EXPECT_EQ(p.media()[0].rtpMaps[2].strPayload, "97");
        EXPECT_EQ(p.media()[0].rtpMaps[2].strEncoding, "iLBC/8000");

        // With PCMU disabled nothing matches: no codec, no directions.
        LocalSDP noPcmu = sdptest::facadeLocal();
        // The bit is cleared in the mask, while audioCodecOrder still lists PCMU. The mask alone
        // must therefore be enough to rule a codec out.
        noPcmu.eAudioCodec &= ~PAYLOAD_PCMU;
        Parsed q(crlf(kRfc4317Offer), noPcmu);
        EXPECT_EQ(q.remote.eAudioCodec, PAYLOAD_NONE);
        EXPECT_FALSE(q.remote.fAudioSend);
        EXPECT_TRUE(q.remote.fIsAudioValid);
    }
    {
        // Two audio media: codec, port and telephone events from the first only.
        Parsed p(crlf(kRfc4317TwoAudio));
        ASSERT_EQ(p.media().size(), 2u);
        EXPECT_EQ(p.remote.iAudioRTPPort, 49170);
        // The telephone events have payload 98, but on the second audio medium. 0 means that the
        // first one named none.
        EXPECT_EQ(p.remote.iDTMFPayload, 0);
        // Directions are stored from the local side. The peer's sendonly means that this side
        // receives and does not send, so the flags look reversed next to the text.
        EXPECT_FALSE(p.media()[1].fSend);
        EXPECT_TRUE(p.media()[1].fRecv);
    }
}

TEST(SdpParserTest, EmptyTextAndLineEnds) {
    Parsed first(crlf("v=0\nc=IN IP4 198.51.100.7\nm=audio 1 RTP/AVP 0\n"));
    ASSERT_EQ(first.media().size(), 1u);
    // An empty text clears what the last parse left and resets the record.
    first.remote.iAudioRTPPort = 99;
    // The same handler and record are used again, with a stale port of 99 put in by hand, to show
    // that the reset comes from the parse and not from a fresh object.
    EXPECT_EQ(first.handler.ParseTheSDP("", first.remote), 1);
    EXPECT_TRUE(first.media().empty());
    EXPECT_EQ(first.remote.iAudioRTPPort, 0);
    EXPECT_EQ(first.remote.eAudioCodec, PAYLOAD_NONE);

    // The last line without CRLF is lost; a bare LF does not end a line.
    Parsed p("v=0\r\nm=audio 5000 RTP/AVP 0\r\na=sendonly\nm=video 6000 RTP/AVP 126\r\na=inactive");
    ASSERT_EQ(p.media().size(), 1u);  // "a=sendonly\nm=video ..." is one line, classified by "m="
    // Without a direction attribute that counts, a medium both sends and receives. The a=sendonly
    // above is swallowed by the joined line and changes nothing.
    EXPECT_TRUE(p.media()[0].fSend);
    EXPECT_TRUE(p.media()[0].fRecv);
    Parsed q("m=audio 5000 RTP/AVP 0\r\na=inactive");
    EXPECT_TRUE(q.media()[0].fSend);  // "a=inactive" had no line end
    // Dropping the unfinished last line is not reported: the result is the same as for a complete
    // text.
    EXPECT_EQ(q.result, 0);
}

// First means first in the parser's order of checks, not leftmost in the line. "a=x b=TIAS:77"
// begins with a= and still counts as a bandwidth line. Changing the order of the checks therefore
// changes how such mixed lines are read.
TEST(SdpParserTest, LinesAreClassifiedByTheFirstMarkerTheyContain) {
    Parsed p(
        crlf("xb=AS:5\n"  // "b=" anywhere: the session's AS
             "m=video 6000 RTP/AVP 126\n"
             "a=rtpmap:126 H264/90000 c=here\n"          // "c=" comes first: a connection line
             "a=fmtp:126 packetization-mode=1;usec=1\n"  // "c=" again: two words, nothing
             "a=sendonly a=rtpmap:126 VP8/90000\n"       // "a=rtpmap" before "a=": no direction
             "a=inactive m=video\n"                      // "m=" before "a=": too few words
             "a=content:slides a=ice-ufrag:u\n"          // "a=ice" before "a=content:"
             "a=x b=TIAS:77\n"));                        // "b=" before "a="
    ASSERT_EQ(p.media().size(), 1u);
    const MediaSession& video = p.media()[0];
    // AS counts in kilobits, so 5 becomes 5000. The video's TIAS of 77 is stored with the medium
    // but adds nothing once a session AS exists.
    EXPECT_EQ(p.remote.iMaxBandwidth, 5000);
    EXPECT_EQ(video.strConnectAddr, "c=here");  // the third word
    EXPECT_EQ(video.rtpMaps[0].strEncoding, "");
    EXPECT_TRUE(video.rtpMaps[0].fmtpParams.empty());
    // Both direction lines were claimed by earlier checks, so the medium keeps its default of
    // sending and receiving.
    EXPECT_TRUE(video.fSend);
    EXPECT_TRUE(video.fRecv);
    // The slides mark sits in a line taken as an ICE line, so the video stays the main one.
    EXPECT_EQ(video.eVideoType, VIDEO_MAIN);
    EXPECT_EQ(video.strIceUfrag, "a=content:slides a=ice-ufrag:u");
    EXPECT_EQ(video.strTIAS, "77");
}

TEST(SdpParserTest, MediaLinesAndAttributes) {
    // Six m= lines yield five media, as the one with three words is dropped. The indexes used
    // below are 0 audio, 1 video, 2 application, 3 second audio and 4 image.
    const std::string text =
        crlf(std::string("v=0\n"
                         "a=sendonly\n"  // before any media: ignored
                         "a=content:slides\n"
                         "c=IN IP4 198.51.100.7\n"
                         "m=audio 5000 RTP/AVP 0 101\n"
                         "a=rtpmap:101 telephone-event/8000\n"
                         "a=ice-ufrag:F7gI\n"
                         "a=ice-pwd:x9cml/YzichV2+XlhiMu8g\n"
                         "a=ice-options:trickle\n"
                         "a=candidate:1 1 UDP 2130706431 10.0.1.1 8998 typ host\n"
                         "a=candidate:2 1 UDP 1694498815 192.0.2.3 45664 typ srflx\n"
                         "a=recvonly\n"
                         "m=video 6000 RTP/AVP\n"  // three words: no media
                         "a=rtpmap:0 PCMU/8000\n"  // attaches to the audio
                         "m=video 6002 RTP/AVP 97 126\n"
                         "c=IN IP4 198.51.100.9\n"
                         "a=rtpmap:126 H264/90000\n"
                         "a=rtpmap:97 H264/90000\n"
                         "a=fmtp:97 profile-level-id=42e01f;max-mbps=40500;max-fs=1200;max-br=2000\n"
                         "a=fmtp:126 profile-level-id=42e01f;packetization-mode=1\n"
                         "a=fmtp:126\n"  // no blank: ignored
                         "a=rtcp-fb:* ccm fir\n"
                         "a=rtcp-fb:* nack pli\n"
                         "a=content:slides\n"
                         "b=TIAS:512000\n"
                         "m=application 7000 UDP/BFCP *\n"
                         "a=floorctrl:s-only\n"
                         "a=confid:4321\n"
                         "a=userid:17\n"
                         "a=floorid:3 mstrm:9\n"
                         "a=confid:x\n"  // not a number: the value stays
                         "m=audio 8000 RTP/SAVP 9\n"
                         "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:") +
             kPeerKey +
             "\n"
             "m=image 9000 udptl t38\n");
    Parsed p(text);
    ASSERT_EQ(p.media().size(), 5u);
    const MediaSession& audio = p.media()[0];
    EXPECT_EQ(audio.eMediaType, MEDIA_AUDIO);
    EXPECT_EQ(audio.eVideoType, VIDEO_NONE);
    EXPECT_EQ(audio.strMediaLine, "m=audio 5000 RTP/AVP 0 101");
    EXPECT_EQ(audio.rtpMaps[0].strEncoding, "PCMU/8000");
    // ICE lines and candidates are stored whole, with their "a=" prefix, whereas TIAS and
    // connection addresses are stored as bare values. Code that uses these fields must not expect
    // one form for both.
    EXPECT_EQ(audio.strIceUfrag, "a=ice-ufrag:F7gI");
    EXPECT_EQ(audio.strIcePwd, "a=ice-pwd:x9cml/YzichV2+XlhiMu8g");
    ASSERT_EQ(audio.candidates.size(), 2u);
    EXPECT_EQ(audio.candidates[1], "a=candidate:2 1 UDP 1694498815 192.0.2.3 45664 typ srflx");
    // The peer's recvonly turns into sending here, the mirror image of sendonly.
    EXPECT_TRUE(audio.fSend);
    EXPECT_FALSE(audio.fRecv);

    const MediaSession& video = p.media()[1];
    EXPECT_EQ(video.eMediaType, MEDIA_VIDEO);
    EXPECT_EQ(video.eVideoType, VIDEO_PRESENTATION);
    // The medium's own c= line replaces the session address for this medium; the audio above has
    // none and falls back to 198.51.100.7.
    EXPECT_EQ(video.strConnectAddr, "198.51.100.9");
    EXPECT_TRUE(video.fFir);
    EXPECT_TRUE(video.fPli);
    EXPECT_EQ(video.strTIAS, "512000");
    // Index 0 is payload 97, because the m= line sets the order even though the rtpmap for 126
    // comes first. The fmtp text is cut at each semicolon into four pieces, kept as "name=value".
    ASSERT_EQ(video.rtpMaps[0].fmtpParams.size(), 4u);
    EXPECT_EQ(video.rtpMaps[0].fmtpParams[3], "max-br=2000");

    EXPECT_EQ(p.media()[3].eSRTPSuite, SRTP_AES_CM_128_HMAC_SHA1_32);
    EXPECT_EQ(p.media()[3].strCryptoKey, draxel::SecureString(std::string(kPeerKey)));
    // The key takes bytes 0 to 15 of the decoded text and the salt starts at byte 16, hence 50 +
    // 16 = 66.
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(p.media()[3].srtpKey[i], 50 + i);
    for (unsigned i = 0; i < 14; ++i) EXPECT_EQ(p.media()[3].srtpSalt[i], 66 + i);
    EXPECT_EQ(p.media()[4].eMediaType, MEDIA_OTHER);

    const RemoteSDP& r = p.remote;
    EXPECT_EQ(r.eAudioCodec, PAYLOAD_PCMU);
    EXPECT_EQ(r.iDTMFPayload, 101);
    EXPECT_EQ(r.strAudioIPAddr, "198.51.100.7");
    EXPECT_TRUE(r.fAudioSend);
    EXPECT_FALSE(r.fAudioRecv);
    // Presentation video: the mode-0 entry first, then mode 1, where the
    // search stops; what the first entry set is kept.
    EXPECT_TRUE(r.presoVideo.fIsVideoValid);
    // The one video medium that was accepted is marked as slides, so nothing fills the main slot.
    EXPECT_FALSE(r.mainVideo.fIsVideoValid);
    EXPECT_EQ(r.presoVideo.eVideoType, VIDEO_PRESENTATION);
    EXPECT_EQ(r.presoVideo.eVideoCodec, PAYLOAD_H264_MODE1);
    EXPECT_EQ(r.presoVideo.iVideoPayload, 126);
    EXPECT_EQ(r.presoVideo.iFmtpPacketizationMode, 1);
    EXPECT_EQ(r.presoVideo.iFmtpMaxMbps, 40500);
    EXPECT_EQ(r.presoVideo.iFmtpMaxFrameSize, 1200);
    EXPECT_EQ(r.presoVideo.iFmtpMaxBitRate, 2000);
    // The level comes from the last two hex digits of the profile-level-id: 1f is level 3.1.
    EXPECT_EQ(r.presoVideo.strVideoLevel, "3.1");
    EXPECT_EQ(r.presoVideo.strVideoIPAddr, "198.51.100.9");
    EXPECT_TRUE(r.presoVideo.fIsFirSupported);
    // The presentation's TIAS does not count; only audio's and main video's do.
    EXPECT_EQ(r.iMaxBandwidth, 0);
    // The application medium has no c= line of its own, so the BFCP address is the session's.
    EXPECT_EQ(r.iVideoPresoControlIp, "198.51.100.7");
    EXPECT_EQ(r.iVideoPresoControlPort, 7000);
    // The later "a=confid:x" leaves this value alone: a malformed line is skipped, it does not
    // reset the field.
    EXPECT_EQ(r.iBfcpConfId, 4321);
    EXPECT_EQ(r.iBfcpUserId, 17);
    // The number ends at the blank, so "3 mstrm:9" gives 3.
    EXPECT_EQ(r.iBfcpFloorId, 3);
    EXPECT_TRUE(r.fBfcpRemoteServerOnly);
    // The second audio is skipped, keys included.
    EXPECT_EQ(r.eSRTPSuite[0], SRTP_SUITE_NONE);
}

// Each case offers H.264 as payloads 97 and 126, in that order. The search walks through them,
// keeps what it has read so far and ends at the first entry with a readable packetization-mode.
TEST(SdpParserTest, H264SearchStopsAtTheFirstPacketizationMode) {
    struct Case {
        const char* fmtps;
        std::int32_t payload;
        std::int32_t mode;
        const char* level;
    };
    // In the first case 97 names no mode, so the search goes on to 126 and stops there. In the
    // second 97 has mode 1, so the mode 2 of 126 is not reached. In the others no mode is
    // readable: the payload ends as 126 with mode 0, while the level still comes from 97.
    const Case cases[] = {
        {"a=fmtp:97 profile-level-id=42000C\na=fmtp:126 profile-level-id=42001F;packetization-mode=1\n", 126, 1, "3.1"},
        {"a=fmtp:97 packetization-mode=1;profile-level-id=42000A\na=fmtp:126 packetization-mode=2\n", 97, 1, "1"},
        {"a=fmtp:97 profile-level-id=42e0zz\n", 126, 0, "1.3"},      // not hexadecimal: unknown level
        {"a=fmtp:97 profile-level-id=4200\n", 126, 0, "1.3"},        // nothing after four characters
        {"a=fmtp:97 profile-level-id=420\n", 126, 0, ""},            // too short: no level
        {"a=fmtp:97 profile-level-id=420077\n", 126, 0, "1.3"},      // no such level
        {"a=fmtp:97 packetization-mode=\n", 126, 0, ""},             // no value
        {"a=fmtp:97 packetization-mode=99999999999\n", 126, 0, ""},  // out of range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmtps);
        Parsed p(crlf(std::string("m=video 6000 RTP/AVP 97 126\na=rtpmap:97 H264/90000\na=rtpmap:126 H264/90000\n") +
                      c.fmtps));
        EXPECT_EQ(p.remote.mainVideo.iVideoPayload, c.payload);
        EXPECT_EQ(p.remote.mainVideo.iFmtpPacketizationMode, c.mode);
        // An empty level means that nothing usable was given, while "1.3" is the fallback for an
        // id that is long enough but names no known level.
        EXPECT_EQ(p.remote.mainVideo.strVideoLevel, c.level);
    }
}

TEST(SdpParserTest, BandwidthRules) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // All results are in bits per second: AS is multiplied by 1000 and TIAS is taken as it is.
    // 2147483 * 1000 = 2147483000 still fits in 32 bits, but 2147484 * 1000 does not, so that AS
    // is dropped and the TIAS of 64000 counts. Adding 1 to a TIAS of 2147483647 must not wrap into
    // a negative number.
    const Case cases[] = {
        // A session-level AS wins over every media-level TIAS.
        {"b=AS:2048\nm=audio 1 RTP/AVP 0\nb=TIAS:64000\nm=video 2 RTP/AVP 126\nb=TIAS:1000000\n", 2048000},
        // Without it, audio's and main video's TIAS add up.
        {"m=audio 1 RTP/AVP 0\nb=TIAS:64000\nm=video 2 RTP/AVP 126\nb=TIAS:1000000\n", 1064000},
        // A session-level TIAS and a media-level AS are ignored.
        {"b=TIAS:5000\nm=audio 1 RTP/AVP 0\nb=AS:99\n", 0},
        {"b=AS:abc\nm=audio 1 RTP/AVP 0\nb=TIAS:64000\n", 64000},
        // Numbers out of range are ignored.
        {"b=AS:2147484\nm=audio 1 RTP/AVP 0\nb=TIAS:64000\n", 64000},
        {"b=AS:2147483\n", 2147483000},
        {"m=audio 1 RTP/AVP 0\nb=TIAS:2147483647\nm=video 2 RTP/AVP 126\nb=TIAS:1\n", 2147483647},
        {"m=audio 1 RTP/AVP 0\nb=TIAS:99999999999999999999\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p(crlf(c.text));
        EXPECT_EQ(p.remote.iMaxBandwidth, c.expected);
    }
}

TEST(SdpParserTest, CryptoLinesThatCountAndThoseIgnored) {
    const std::string key = kPeerKey;
    struct Case {
        std::string line;
        // False expects the medium to look as if the line were absent: no suite, tag 0 and a zero
        // key.
        bool counts;
        std::int32_t tag;
    };
    // A tag that is no number falls back to 1, but a numeric one above 2147483647 drops the line.
    // The key needs 40 characters that decode to 30 bytes: 38 plus "==" has the length but yields
    // 28 bytes, and "!" is outside the base64 alphabet. What follows a "|" is not read.
    const Case cases[] = {
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" + key, true, 4},
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^20|1:32", true, 4},
        {"a=crypto:abc AES_CM_128_HMAC_SHA1_32 inline:" + key, true, 1},
        {"a=crypto:2147483647 AES_CM_128_HMAC_SHA1_32 inline:" + key, true, 2147483647},
        {"a=crypto:2147483648 AES_CM_128_HMAC_SHA1_32 inline:" + key, false, 0},    // tag out of range
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_80 inline:" + key, false, 0},             // suite not accepted
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" + key + " KDR=1", false, 0},  // fourth word
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32", false, 0},
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" + key.substr(0, 39), false, 0},  // too short
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" + key.substr(0, 38) + "==", false, 0},
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" + key.substr(0, 39) + "!", false, 0},
        {"a=crypto:4 AES_CM_128_HMAC_SHA1_32 keyfile:" + key, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p(crlf("m=audio 1 RTP/SAVP 0\n" + c.line + "\n"));
        ASSERT_EQ(p.media().size(), 1u);
        EXPECT_EQ(p.media()[0].eSRTPSuite, c.counts ? SRTP_AES_CM_128_HMAC_SHA1_32 : SRTP_SUITE_NONE);
        EXPECT_EQ(p.media()[0].iCryptoTag, c.tag);
        // The flattened record is checked besides the medium, since a refused line must leave no
        // trace in either.
        EXPECT_EQ(p.remote.eSRTPSuite[0], c.counts ? SRTP_AES_CM_128_HMAC_SHA1_32 : SRTP_SUITE_NONE);
        EXPECT_EQ(p.remote.srtpKey[0][0], c.counts ? 50 : 0);
        // IsRemoteSecure has to agree with the suite; index 0 is the audio.
        EXPECT_EQ(p.handler.IsRemoteSecure(0), c.counts);
    }

    SRTPKeyBytes k{};
    SRTPSaltBytes s{};
    // Called without a handler: it reads the 40 characters it needs and ignores the rest, which is
    // how a lifetime after the key is tolerated.
    EXPECT_TRUE(SDPHandler::ExtractSRTPKey(key + "trailing text is not read", k, s));
    // The last key byte is 50 + 15 = 65, and the last salt byte is 66 + 13 = 79.
    EXPECT_EQ(k[15], 65);
    EXPECT_EQ(s[13], 79);
    EXPECT_FALSE(SDPHandler::ExtractSRTPKey("", k, s));
}

// Writer and parser are checked against each other: what GetLocalSDP writes must come back with
// the same meaning, with and without the presentation and its BFCP channel.
TEST(SdpParserTest, OwnDescriptionsReadBack) {
    for (const bool presentation : {false, true}) {
        SDPHandler writer(1);
        writer.fUseSRTP = true;
        writer.fPresentation = presentation;
        const LocalSDP local = sdptest::facadeLocalWithKeys();
        writer.InitializeLocalSDP(local);
        // No crlf() here, because the writer's own text must already have the line ends that the
        // parser needs. The reading side uses facadeLocal without keys, so the keys found below
        // can have come from the text alone.
        Parsed p(writer.GetLocalSDP());
        EXPECT_EQ(p.remote.eAudioCodec, PAYLOAD_OPUS);
        EXPECT_EQ(p.remote.iAudioPayload, 114);
        EXPECT_EQ(p.remote.iDTMFPayload, 101);
        EXPECT_EQ(p.remote.iAudioRTPPort, 16384);
        EXPECT_EQ(p.remote.mainVideo.iVideoRTPPort, 24576);
        EXPECT_EQ(p.remote.mainVideo.iVideoPayload, 126);
        EXPECT_EQ(p.remote.mainVideo.iFmtpPacketizationMode, 1);
        EXPECT_EQ(p.remote.mainVideo.strVideoLevel, "1.2");
        // The local record holds 900 and the text reads back as 901, so the writer does not put
        // this field into the text unchanged.
        EXPECT_EQ(p.remote.mainVideo.iFmtpMaxFrameSize, 901);
        EXPECT_EQ(p.remote.iMaxBandwidth, 448000);
        EXPECT_EQ(p.remote.presoVideo.fIsVideoValid, presentation);
        EXPECT_EQ(p.remote.iVideoPresoControlPort, presentation ? 5070 : 0);
        EXPECT_EQ(p.remote.iBfcpConfId, presentation ? 15 : 0);
        EXPECT_EQ(p.remote.iBfcpFloorId, presentation ? 2 : 0);
        // The third key belongs to the presentation and is compared just when one was written.
        for (int line = 0; line < (presentation ? 3 : 2); ++line) {
            EXPECT_EQ(p.remote.srtpKey[line], local.srtpKey[line]) << line;
            EXPECT_EQ(p.remote.srtpSalt[line], local.srtpSalt[line]) << line;
            EXPECT_EQ(p.remote.eSRTPSuite[line], SRTP_AES_CM_128_HMAC_SHA1_32);
        }
    }
}

// A number that does not fit costs its own line or parameter and nothing else; the valid lines
// around it still count.
TEST(SdpParserTest, NumbersOutOfRangeAreIgnoredLikeMalformedLines) {
    Parsed p(
        crlf("c=IN IP4\n"                 // no address
             "m=audio 65536 RTP/AVP 0\n"  // port out of range: no media
             "m=audio 99999999999999999999999 RTP/AVP 0\n"
             "m=audio -1 RTP/AVP 0\n"
             "m=audio x RTP/AVP 0\n"
             "m=audio 65535/2 RTP/AVP 0 abc 200\n"  // port with a count
             "a=rtpmap:abc opus/48000/2\n"          // payload no number: never chosen
             "a=rtpmap:200 telephone-event/8000\n"  // payload out of range
             "a=rtpmap:0\n"
             "m=application 7000 UDP/BFCP *\n"
             "a=confid:4294967296\n"
             "a=userid:2147483648\n"
             "a=floorid:99999999999999 mstrm:9\n"
             "m=video 6000 RTP/AVP 126\n"
             "a=rtpmap:126 H264/90000\n"
             "a=fmtp:126 max-fs=2147483648;max-mbps=2147483647;max-br=-5;packetization-mode=1\n"));
    // Seven m= lines, of which four have an unusable port. The audio with port 65535, the
    // application and the video remain.
    ASSERT_EQ(p.media().size(), 3u);
    // 65535 is the highest port accepted, and the count after the slash is cut off before the
    // number is read.
    EXPECT_EQ(p.media()[0].iPort, 65535);
    EXPECT_EQ(p.remote.strAudioIPAddr, "");
    // The "a=rtpmap:0" line names no encoding, so PCMU is recognised from payload number 0 itself.
    // Opus is enabled locally too, but its payload "abc" cannot be used.
    EXPECT_EQ(p.remote.eAudioCodec, PAYLOAD_PCMU);
    EXPECT_EQ(p.remote.iAudioPayload, 0);
    EXPECT_EQ(p.remote.iDTMFPayload, 0);
    EXPECT_EQ(p.remote.iBfcpConfId, 0);
    EXPECT_EQ(p.remote.iBfcpUserId, 0);
    EXPECT_EQ(p.remote.iBfcpFloorId, 0);
    EXPECT_EQ(p.remote.mainVideo.iFmtpMaxFrameSize, 0);
    // The neighbours of a bad parameter on the same fmtp line are still read: max-fs is one above
    // the limit and dropped, while max-mbps sits exactly on the limit and is kept.
    EXPECT_EQ(p.remote.mainVideo.iFmtpMaxMbps, 2147483647);
    EXPECT_EQ(p.remote.mainVideo.iFmtpMaxBitRate, 0);
    EXPECT_EQ(p.remote.mainVideo.iFmtpPacketizationMode, 1);
}

// An m= line with a bad port closes the medium before it, so the attributes that follow go
// nowhere. Otherwise the key, address and direction of a refused stream would overwrite those of
// the accepted audio. An m= line with too few words behaves differently: there the attributes go
// on to the earlier medium.
TEST(SdpParserTest, AnIgnoredMediaLineTakesItsAttributesWithIt) {
    const std::string key = kPeerKey;
    const std::string other = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    for (const std::string ignored : {"m=audio 65536 RTP/SAVP 0", "m=audio x RTP/SAVP 0", "m=audio -1 RTP/SAVP 0"}) {
        SCOPED_TRACE(ignored);
        Parsed p(
            crlf("c=IN IP4 192.0.2.1\n"
                 "m=audio 5004 RTP/SAVP 0\n"
                 "c=IN IP4 192.0.2.4\n"
                 "a=crypto:4 AES_CM_128_HMAC_SHA1_32 inline:" +
                 key + "\na=sendonly\n" + ignored +
                 "\n"
                 "c=IN IP4 203.0.113.9\n"
                 "b=TIAS:64000\n"
                 "a=crypto:7 AES_CM_128_HMAC_SHA1_32 inline:" +
                 other +
                 "\n"
                 "a=recvonly\n"
                 "a=content:slides\n"
                 "m=video 6000 RTP/AVP 126\n"
                 "a=rtpmap:126 H264/90000\n"));
        ASSERT_EQ(p.media().size(), 2u);
        const MediaSession& audio = p.media()[0];
        EXPECT_EQ(audio.strConnectAddr, "192.0.2.4");
        EXPECT_EQ(audio.iCryptoTag, 4);
        EXPECT_EQ(audio.strCryptoKey, draxel::SecureString(key));
        // The accepted audio has no TIAS of its own, so any value here would have leaked from the
        // ignored medium.
        EXPECT_EQ(audio.strTIAS, "");
        EXPECT_EQ(p.remote.strAudioIPAddr, "192.0.2.4");
        EXPECT_EQ(p.remote.srtpKey[0][0], 50);
        // The next valid m= line opens a medium again, so ignoring ends there.
        EXPECT_EQ(p.media()[1].iPort, 6000);
    }
    // An ignored first medium does not move the session's address either.
    Parsed first(crlf("c=IN IP4 192.0.2.1\nm=audio 70000 RTP/AVP 0\nc=IN IP4 203.0.113.9\nm=audio 5004 RTP/AVP 0\n"));
    ASSERT_EQ(first.media().size(), 1u);
    EXPECT_EQ(first.remote.strAudioIPAddr, "192.0.2.1");
}

TEST(SdpParserTest, HostileTextIsBounded) {
    // Far more media, formats, parameters and candidates than any call has.
    std::string text = "v=0\r\n";
    text += "m=audio 1 RTP/AVP";
    for (int i = 0; i < 5000; ++i) text += " " + std::to_string(i);
    text += "\r\na=fmtp:0 ";
    for (int i = 0; i < 5000; ++i) text += "p=1;";
    text += "\r\n";
    for (int i = 0; i < 5000; ++i) text += "a=candidate:" + std::to_string(i) + " 1 UDP 1 10.0.0.1 1 typ host\r\n";
    for (int i = 0; i < 5000; ++i) text += "a=rtpmap:4999 x/1\r\n";
    // Video i has port i + 2. The split at 63 is tied to the media limit: for limits up to 64 the
    // last medium kept is inactive, and the sendonly ones beyond it would switch its fRecv on if
    // their attributes leaked. A higher limit would need a new split.
    for (int i = 0; i < 200; ++i) {
        text +=
            "m=video " + std::to_string(i + 2) + " RTP/AVP 126\r\n" + (i < 63 ? "a=inactive\r\n" : "a=sendonly\r\n");
    }
    Parsed p(text);
    ASSERT_EQ(p.media().size(), SDPHandler::kMaxMediaSessions);
    EXPECT_EQ(p.media()[0].rtpMaps.size(), SDPHandler::kMaxFormatsPerMedia);
    EXPECT_EQ(p.media()[0].rtpMaps[0].fmtpParams.size(), SDPHandler::kMaxFmtpParamsPerFormat);
    EXPECT_EQ(p.media()[0].candidates.size(), SDPHandler::kMaxCandidatesPerMedia);
    // The audio has port 1 and the first video port 2, so the medium at position n has port n and
    // the last one kept has the limit itself as its port.
    EXPECT_EQ(p.media().back().iPort, static_cast<std::int32_t>(SDPHandler::kMaxMediaSessions) + 0);
    // Media beyond the limit take their attributes with them.
    EXPECT_FALSE(p.media().back().fRecv);

    // Binary noise, truncated lines and stray separators never break the parse.
    std::mt19937 random(20261227);
    // Whole markers and half-finished lines, so that the noise gets past the classification and
    // into the code for each kind of line.
    const char* pieces[] = {"m=",
                            "a=",
                            "c=",
                            "b=",
                            "\r\n",
                            "\r",
                            "\n",
                            " ",
                            ":",
                            ";",
                            "=",
                            "inline:",
                            "a=fmtp:",
                            "a=crypto:",
                            "a=rtpmap",
                            "m=video 1 RTP/AVP 126",
                            "a=content:slides",
                            "BFCP",
                            "H264/9000"};
    for (int round = 0; round < 300; ++round) {
        std::string noise;
        const int parts = static_cast<int>(random() % 200);
        for (int i = 0; i < parts; ++i) {
            // About one part in three is a random byte, zero and values above 127 included; the
            // others are pieces from the table. The generator has a fixed seed, so every run sees
            // the same sequence.
            if (random() % 3 == 0) {
                noise += static_cast<char>(random() % 256);
            } else {
                noise += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            }
        }
        Parsed q(noise);
        EXPECT_LE(q.result, 1);
        // A second handler also writes a description after parsing the noise, with and without a
        // presentation, because building an answer uses what the parse left behind. Finishing is
        // the whole check here, so the results are discarded.
        SDPHandler answerer(1);
        answerer.fPresentation = round % 2 == 0;
        answerer.InitializeLocalSDP(sdptest::facadeLocal());
        RemoteSDP remote;
        (void)answerer.ParseTheSDP(noise, remote);
        (void)answerer.GetLocalSDP();
    }
}

}  // namespace
