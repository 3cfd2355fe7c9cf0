// Offers written by SDPHandler: byte for byte where the text is fixed, and
// read back by an independent parser.

#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "commonmedia/SDPHandler.h"

using sdptest::at;
using sdptest::crlf;

namespace {

// The expected-text constants hold plain line feeds and are joined in the order an offer carries
// them, then passed through crlf to get the CRLF endings. AS counts kilobits: 448 is audio's 64
// plus main video's 384, taken from the TIAS lines below. Version 2 belongs to a handler's first
// offer, so this text fits a freshly made handler with id 1234567.
const char kPreamble[] =
    "v=0\n"
    "o=MorvaneQueltoGuest 1234567 2 IN IP4 192.0.2.10\n"
    "s=-\n"
    "c=IN IP4 192.0.2.10\n"
    "b=AS:448\n"
    "t=0 0\n";

// The rtpmap lines follow the payload order of the m= line, which is the order of preference. The
// rtcp port is the media port plus one: 16384 gives 16385.
const char kAudio[] =
    "m=audio 16384 RTP/AVP 114 9 104 0 18 101\n"
    "b=TIAS:64000\n"
    "a=rtpmap:114 opus/48000/2\n"
    "a=rtpmap:9 G722/8000\n"
    "a=rtpmap:104 G7221/16000\n"
    "a=fmtp:104 bitrate=32000\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:18 G729/8000\n"
    "a=fmtp:18 annexb=no\n"
    "a=rtpmap:101 telephone-event/8000\n"
    "a=fmtp:101 0-15\n"
    "a=sendrecv\n"
    "a=rtcp:16385 IN IP4 192.0.2.10\n";

// Both payload types are H264 and differ in packetization mode: 126 uses mode 1 with a NAL unit
// size of 32000, 97 uses mode 0 with size 0. Each fmtp line is spread over two adjacent literals
// with no line feed between them, so an edit must keep the break at the end of the second literal.
const char kMainVideo[] =
    "m=video 24576 RTP/AVP 126 97\n"
    "b=TIAS:384000\n"
    "a=rtpmap:126 H264/90000\n"
    "a=fmtp:126 profile-level-id=42000C;max-br=384;max-mbps=27600;max-fs=901;packetization-mode=1;"
    "max-rcmd-nalu-size=32000;level-asymmetry-allowed=1\n"
    "a=rtpmap:97 H264/90000\n"
    "a=fmtp:97 profile-level-id=42000C;max-br=384;max-mbps=27600;max-fs=901;packetization-mode=0;"
    "max-rcmd-nalu-size=0;level-asymmetry-allowed=1\n"
    "a=sendrecv\n"
    "a=rtcp:24577 IN IP4 192.0.2.10\n"
    "a=label:8\n"
    "a=content:main\n"
    "a=rtcp-fb:* ccm fir\n"
    "a=rtcp-fb:* nack pli\n";

// The presentation's video section and its floor control section form one constant because they
// are added together. The value mstrm:9 in the floorid line points at a=label:9 of the video
// above, so the two numbers must change together. Adding this block leaves the session's AS:448 as
// it is, although this video has its own TIAS of 384000.
const char kPresoVideoAndFloor[] =
    "m=video 28672 RTP/AVP 126 97\n"
    "b=TIAS:384000\n"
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
    "a=floorctrl:c-s\n"
    "a=floorid:2 mstrm:9\n"
    "a=confid:15\n"
    "a=userid:15\n";

// Base64 of the bytes 0..29, 100..129 and 200..229 (the test keys and salts).
const char kKeyAudio[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
// Thirty bytes, a 16-byte key and a 14-byte salt for AES_CM_128, encode to exactly 40 Base64
// characters without padding. This key contains a plus sign and the next one a slash as well, so
// the masking test also covers the characters outside letters and digits.
const char kKeyMain[] = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CB";
const char kKeyPreso[] = "yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl";

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty string matches at each position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A section made secure: the profile SAVP, and after its first TIAS line the
// crypto line with tag 1 and `key`.
std::string secured(const std::string& section, const std::string& key) {
    // In the presentation constant this changes the video line alone, as the floor control line
    // reads UDP/BFCP and does not match.
    std::string out = replaceAll(section, "RTP/AVP", "RTP/SAVP");
    const std::string::size_type tias = out.find("b=TIAS:");
    // One past the line feed is the start of the line after TIAS, which puts the crypto line ahead
    // of the first rtpmap. The section has to contain a TIAS line for this position to be right.
    const std::string::size_type end = out.find('\n', tias) + 1;
    return out.insert(end, "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + key + "\n");
}

// Each call makes a new handler with a fixed session id and asks it for one offer. That keeps the
// origin line at "1234567 2" and makes offers from separate calls comparable.
std::string offerOf(const LocalSDP& local, bool srtp, bool presentation) {
    SDPHandler handler(1234567);
    handler.fUseSRTP = srtp;
    handler.fPresentation = presentation;
    handler.InitializeLocalSDP(local);
    return handler.GetLocalSDP();
}

// The whole offer is compared, so a change in line order, spacing or a single number fails here.
// kPreamble is wrapped in std::string because two character arrays cannot be added.
TEST(SdpOfferTest, UsualSettingsGiveTheDocumentedOfferByteForByte) {
    EXPECT_EQ(offerOf(sdptest::facadeLocal(), false, false), crlf(std::string(kPreamble) + kAudio + kMainVideo));
}

TEST(SdpOfferTest, SrtpAndPresentationVariants) {
    const LocalSDP keyed = sdptest::facadeLocalWithKeys();
    // SRTP must change two things in each media section, the profile and the added crypto line,
    // and nothing in the preamble. Each section has to carry its own key.
    EXPECT_EQ(offerOf(keyed, true, false),
              crlf(kPreamble + secured(kAudio, kKeyAudio) + secured(kMainVideo, kKeyMain)));
    EXPECT_EQ(offerOf(keyed, false, true), crlf(std::string(kPreamble) + kAudio + kMainVideo + kPresoVideoAndFloor));
    // The presentation key goes into the slides video; the floor control section that follows it
    // stays without a crypto line.
    EXPECT_EQ(offerOf(keyed, true, true), crlf(kPreamble + secured(kAudio, kKeyAudio) + secured(kMainVideo, kKeyMain) +
                                               secured(kPresoVideoAndFloor, kKeyPreso)));
    // Keys held but SRTP off: no key leaves the handler.
    EXPECT_EQ(offerOf(keyed, false, false).find("crypto"), std::string::npos);
}

// The origin and the default address differ on purpose (::1 and ::2), so the checks show which one
// feeds which line: the origin address goes to o=, the default address to c= and a=rtcp.
TEST(SdpOfferTest, OriginAddressFamilyClientTypeAndDirection) {
    LocalSDP local = sdptest::facadeLocal();
    local.strClientType = "android";
    local.strOriginAddr = "2001:db8::1";
    local.strDefaultLocalIPAddr = "2001:db8::2";
    local.fIsIPv6 = true;
    local.fMainVideoRecvOnly = true;
    local.iMaxBandwidth = 0;
    const std::string offer = offerOf(local, false, false);
    // The client type is joined to the user name with a hyphen, and the leading line break ties
    // the match to the start of a line.
    EXPECT_NE(offer.find("\r\no=MorvaneQueltoGuest-android 1234567 2 IN IP6 2001:db8::1\r\n"), std::string::npos);
    EXPECT_NE(offer.find("\r\nc=IN IP6 2001:db8::2\r\n"), std::string::npos);
    EXPECT_NE(offer.find("a=rtcp:16385 IN IP6 2001:db8::2\r\n"), std::string::npos);
    EXPECT_NE(offer.find("a=rtcp:24577 IN IP6 2001:db8::2\r\n"), std::string::npos);
    // Audio stays send-and-receive, main video is offered receive-only.
    EXPECT_NE(offer.find("a=sendrecv\r\na=rtcp:16385"), std::string::npos);
    // The rtcp port tells the sections apart: 16385 follows audio's direction line, 24577 that of
    // main video.
    EXPECT_NE(offer.find("a=recvonly\r\na=rtcp:24577"), std::string::npos);
    // No bandwidth: neither the session line nor any TIAS line.
    EXPECT_EQ(offer.find("\nb="), std::string::npos);

    // Empty origin: the default address stands in.
    local.strOriginAddr.clear();
    // The s= line comes directly after o=, so including it in the search proves that the match is
    // the origin line and not c=, which holds the same address.
    EXPECT_NE(offerOf(local, false, false).find("IN IP6 2001:db8::2\r\ns=-"), std::string::npos);
}

// Covers how single settings turn into fmtp parameters and bandwidth lines, changing one value at
// a time from the usual settings where it can.
TEST(SdpOfferTest, FrameSizeLevelAndBandwidthRules) {
    struct Case {
        std::int32_t frameSize;
        const char* written;
    };
    // The sizes 900 and 3600 are written one higher, while 3601 and 1 pass unchanged, so the
    // increase is not a general rule. The semicolons on both sides stop a match on part of a
    // longer number.
    const Case frameSizes[] = {
        {900, ";max-fs=901;"}, {3600, ";max-fs=3601;"}, {3601, ";max-fs=3601;"}, {1, ";max-fs=1;"}};
    for (const Case& c : frameSizes) {
        LocalSDP local = sdptest::facadeLocal();
        local.mainVideo.iFmtpMaxFrameSize = c.frameSize;
        EXPECT_NE(offerOf(local, false, false).find(c.written), std::string::npos) << c.frameSize;
    }

    struct Level {
        const char* name;
        const char* idc;
    };
    // The level byte is ten times the level in hexadecimal: 3.1 becomes 31, which is 1F, and 5.1
    // becomes 51, which is 33. Level 1.b has its own value, FF. An unknown name such as 9.9 would
    // be 63 by that sum, but gets 14, the byte for level 2.
    const Level levels[] = {{"1", "0A"},   {"1.b", "FF"}, {"2.2", "16"}, {"3.1", "1F"},
                            {"5.1", "33"}, {"9.9", "14"}, {"", "14"}};
    for (const Level& l : levels) {
        LocalSDP local = sdptest::facadeLocal();
        local.mainVideo.strVideoLevel = l.name;
        EXPECT_NE(offerOf(local, false, false).find(std::string("profile-level-id=4200") + l.idc + ";"),
                  std::string::npos)
            << l.name;
    }

    LocalSDP local = sdptest::facadeLocal();
    local.mainVideo.iFmtpMaxBitRate = 0;
    local.mainVideo.iFmtpMaxMbps = 0;
    local.mainVideo.iFmtpMaxFrameSize = 0;
    // packetization-mode directly after profile-level-id proves that all three zero limits were
    // left out, rather than written as zero.
    EXPECT_NE(offerOf(local, false, false).find("profile-level-id=42000C;packetization-mode=1;"), std::string::npos);

    // 64 kbit/s go to audio; video's TIAS is the rest, and none when nothing is left.
    local.iMaxBandwidth = 64000;
    // With 64000 the audio share uses up the whole budget: 64000 - 64000 leaves 0 for video, and
    // its TIAS line is dropped instead of reading 0.
    std::string offer = offerOf(local, false, false);
    EXPECT_NE(offer.find("b=AS:64\r\n"), std::string::npos);
    EXPECT_NE(offer.find("b=TIAS:64000\r\n"), std::string::npos);
    EXPECT_EQ(offer.find("b=TIAS:0"), std::string::npos);
    // One bit per second below the audio share. AS is rounded down, 63999 / 1000 giving 63, and
    // audio loses its TIAS line too, because the budget no longer covers its 64000.
    local.iMaxBandwidth = 63999;
    offer = offerOf(local, false, false);
    EXPECT_NE(offer.find("b=AS:63\r\n"), std::string::npos);
    EXPECT_EQ(offer.find("b=TIAS:"), std::string::npos);
}

// The version starts at 1 and goes up just before an offer is written, so the first offer carries
// 2. An attempt that yields no offer must not use up a number.
TEST(SdpOfferTest, VersionGrowsWithEveryDescriptionAndNoAddressGivesNoOffer) {
    SDPHandler handler(42);
    LocalSDP local = sdptest::facadeLocal();
    local.strDefaultLocalIPAddr.clear();
    handler.InitializeLocalSDP(local);
    EXPECT_EQ(handler.GetLocalSDP(), "");
    EXPECT_EQ(handler.GetSessionVersion(), 1);

    // Supplying the address afterwards is enough; the description given earlier is kept and need
    // not be set again.
    handler.SetDefaultLocalIPAddr("192.0.2.10");
    EXPECT_NE(handler.GetLocalSDP().find("o=MorvaneQueltoGuest 42 2 IN IP4"), std::string::npos);
    // Asking again without any change still raises the version, so GetLocalSDP is not a plain
    // getter: an extra call, even for logging, shifts the number in the next offer.
    EXPECT_NE(handler.GetLocalSDP().find("o=MorvaneQueltoGuest 42 3 IN IP4"), std::string::npos);

    // Without audio codecs the audio section is left out.
    local = sdptest::facadeLocal();
    local.audioCodecOrder.clear();
    handler.InitializeLocalSDP(local);
    const std::string offer = handler.GetLocalSDP();
    EXPECT_EQ(offer.find("m=audio"), std::string::npos);
    EXPECT_NE(offer.find("m=video"), std::string::npos);

    // A handler made without a session id takes one from the clock.
    SDPHandler clocked;
    clocked.InitializeLocalSDP(sdptest::facadeLocal());
    // The id cannot be known beforehand, so it is read back from the handler, which has to keep
    // the same id between the two calls. The space after 2 keeps 20 and the like from matching.
    EXPECT_NE(clocked.GetLocalSDP().find("o=MorvaneQueltoGuest " + std::to_string(clocked.GetSessionId()) + " 2 "),
              std::string::npos);
}

TEST(SdpOfferTest, KeysAreMaskedForTheLog) {
    const std::string offer = offerOf(sdptest::facadeLocalWithKeys(), true, true);
    const std::string masked = SDPHandler::MaskSecretsForLog(offer);
    for (const char* key : {kKeyAudio, kKeyMain, kKeyPreso}) {
        // Finding the key in the unmasked offer first gives the next check its meaning; without
        // it, an offer with no keys would pass.
        EXPECT_NE(offer.find(key), std::string::npos);
        EXPECT_EQ(masked.find(key), std::string::npos);
    }
    // Everything but the key text stays as it was.
    EXPECT_EQ(masked, replaceAll(replaceAll(replaceAll(offer, kKeyAudio, "<masked, 40 characters>"), kKeyMain,
                                            "<masked, 40 characters>"),
                                 kKeyPreso, "<masked, 40 characters>"));
    // The masked part runs from "inline:" to the first bar or the end of the text, so lifetime and
    // MKI stay readable. The count is the length of the hidden text, 4 for abcd and 0 when nothing
    // follows, and the second line shows that masking does not depend on a crypto attribute.
    EXPECT_EQ(SDPHandler::MaskSecretsForLog("a=crypto:1 X inline:abcd|2^20|1:32\r\nx inline:"),
              "a=crypto:1 X inline:<masked, 4 characters>|2^20|1:32\r\nx inline:<masked, 0 characters>");
    // Text without "inline:" comes back unchanged, bare line feeds included.
    EXPECT_EQ(SDPHandler::MaskSecretsForLog(std::string(kPreamble)), kPreamble);
}

// Every line ends with CRLF, and the reference parser reads every line and
// finds what the handler meant to write.
TEST(SdpOfferTest, ReferenceParserReadsEveryOfferVariant) {
    // SRTP and presentation are independent switches, so both loops together give four variants,
    // and the trace names the one that failed.
    for (const bool srtp : {false, true}) {
        for (const bool presentation : {false, true}) {
            SCOPED_TRACE(std::string("srtp ") + (srtp ? "on" : "off") + ", presentation " +
                         (presentation ? "on" : "off"));
            const std::string offer = offerOf(sdptest::facadeLocalWithKeys(), srtp, presentation);
            // This has to stop the test, because size() - 2 below would wrap around on a shorter
            // offer.
            ASSERT_GE(offer.size(), 2u);
            EXPECT_EQ(offer.substr(offer.size() - 2), "\r\n");
            for (std::string::size_type i = 0; i < offer.size(); ++i) {
                if (offer[i] == '\n') {
                    ASSERT_EQ(offer[i - 1], '\r') << "bare line feed at " << i;
                }
                if (offer[i] == '\r') {
                    // Reading one past the last character is allowed here: std::string returns a
                    // null character there, so a carriage return at the very end is reported as
                    // bare.
                    ASSERT_EQ(offer[i + 1], '\n') << "bare carriage return at " << i;
                }
            }

            // The parser returns a flat list of paths and text values, such as
            // media[0].rtp[1].codec, which is why numbers are compared as strings below.
            const auto f = sdptest::referenceParse(offer);
            ASSERT_FALSE(f.empty());
            for (const auto& field : f) {
                EXPECT_EQ(field.first.find("invalid"), std::string::npos) << field.first << "=" << field.second;
            }
            EXPECT_EQ(at(f, "version"), "0");
            EXPECT_EQ(at(f, "origin.username"), "MorvaneQueltoGuest");
            EXPECT_EQ(at(f, "origin.sessionId"), "1234567");
            EXPECT_EQ(at(f, "origin.sessionVersion"), "2");
            EXPECT_EQ(at(f, "origin.ipVer"), "4");
            EXPECT_EQ(at(f, "origin.address"), "192.0.2.10");
            EXPECT_EQ(at(f, "name"), "-");
            EXPECT_EQ(at(f, "connection.ip"), "192.0.2.10");
            EXPECT_EQ(at(f, "bandwidth[0].type"), "AS");
            EXPECT_EQ(at(f, "bandwidth[0].limit"), "448");
            EXPECT_EQ(at(f, "timing.start"), "0");
            EXPECT_EQ(at(f, "timing.stop"), "0");
            // Presentation adds two sections, the slides video and floor control, to audio and
            // main video.
            EXPECT_EQ(at(f, "media.length"), presentation ? "4" : "2");

            const std::string profile = srtp ? "RTP/SAVP" : "RTP/AVP";
            EXPECT_EQ(at(f, "media[0].type"), "audio");
            EXPECT_EQ(at(f, "media[0].port"), "16384");
            EXPECT_EQ(at(f, "media[0].protocol"), profile);
            EXPECT_EQ(at(f, "media[0].payloads"), "114 9 104 0 18 101");
            EXPECT_EQ(at(f, "media[0].rtp.length"), "6");
            // Rows are payload, codec and clock rate, in the order of the payload list checked
            // above. A codec added to the offer needs a row here and a higher loop limit.
            const char* audioCodecs[][3] = {{"114", "opus", "48000"},  {"9", "G722", "8000"},
                                            {"104", "G7221", "16000"}, {"0", "PCMU", "8000"},
                                            {"18", "G729", "8000"},    {"101", "telephone-event", "8000"}};
            for (int i = 0; i < 6; ++i) {
                const std::string p = "media[0].rtp[" + std::to_string(i) + "].";
                EXPECT_EQ(at(f, p + "payload"), audioCodecs[i][0]);
                EXPECT_EQ(at(f, p + "codec"), audioCodecs[i][1]);
                EXPECT_EQ(at(f, p + "rate"), audioCodecs[i][2]);
            }
            EXPECT_EQ(at(f, "media[0].rtp[0].encoding"), "2");
            EXPECT_EQ(at(f, "media[0].fmtp.length"), "3");
            // fmtp entries have their own numbering: payloads 104, 18 and 101 have one each, so
            // telephone-event is rtp[5] but fmtp[2].
            EXPECT_EQ(at(f, "media[0].fmtp[2].config"), "0-15");
            EXPECT_EQ(at(f, "media[0].direction"), "sendrecv");
            EXPECT_EQ(at(f, "media[0].rtcp.port"), "16385");
            EXPECT_EQ(at(f, "media[0].rtcp.address"), "192.0.2.10");
            EXPECT_EQ(at(f, "media[0].bandwidth[0].type"), "TIAS");
            EXPECT_EQ(at(f, "media[0].bandwidth[0].limit"), "64000");

            const char* videoPorts[] = {"24576", "28672"};
            const char* contents[] = {"main", "slides"};
            const char* labels[] = {"8", "9"};
            const char* keys[] = {kKeyAudio, kKeyMain, kKeyPreso};
            // Audio is media[0], so video v sits at media[v + 1]: main video at 1 and slides at 2.
            for (int v = 0; v < (presentation ? 2 : 1); ++v) {
                const std::string m = "media[" + std::to_string(v + 1) + "].";
                EXPECT_EQ(at(f, m + "type"), "video");
                EXPECT_EQ(at(f, m + "port"), videoPorts[v]);
                EXPECT_EQ(at(f, m + "protocol"), profile);
                EXPECT_EQ(at(f, m + "payloads"), "126 97");
                EXPECT_EQ(at(f, m + "rtp[0].codec"), "H264");
                EXPECT_EQ(at(f, m + "rtp[0].rate"), "90000");
                EXPECT_EQ(at(f, m + "fmtp[0].payload"), "126");
                EXPECT_NE(at(f, m + "fmtp[0].config").find("packetization-mode=1"), std::string::npos);
                EXPECT_EQ(at(f, m + "fmtp[1].payload"), "97");
                EXPECT_NE(at(f, m + "fmtp[1].config").find("packetization-mode=0"), std::string::npos);
                EXPECT_EQ(at(f, m + "direction"), "sendrecv");
                EXPECT_EQ(at(f, m + "rtcp.port"), std::to_string(std::stoi(videoPorts[v]) + 1));
                EXPECT_EQ(at(f, m + "label"), labels[v]);
                EXPECT_EQ(at(f, m + "content"), contents[v]);
                EXPECT_EQ(at(f, m + "rtcpFb[0].type"), "ccm");
                EXPECT_EQ(at(f, m + "rtcpFb[0].subtype"), "fir");
                EXPECT_EQ(at(f, m + "rtcpFb[1].type"), "nack");
                EXPECT_EQ(at(f, m + "rtcpFb[1].subtype"), "pli");
                EXPECT_EQ(at(f, m + "bandwidth[0].limit"), "384000");
            }
            // Here the index is the media section itself, and keys[] follows the same order:
            // audio, main, slides. Floor control at media[3] is outside the range, as it has no
            // crypto line.
            for (int line = 0; line < (presentation ? 3 : 2); ++line) {
                const std::string m = "media[" + std::to_string(line) + "].";
                if (srtp) {
                    EXPECT_EQ(at(f, m + "crypto.length"), "1");
                    EXPECT_EQ(at(f, m + "crypto[0].id"), "1");
                    EXPECT_EQ(at(f, m + "crypto[0].suite"), "AES_CM_128_HMAC_SHA1_32");
                    EXPECT_EQ(at(f, m + "crypto[0].config"), std::string("inline:") + keys[line]);
                } else {
                    // at() gives this marker for a path the parser did not produce, so it means
                    // that the section has no crypto attribute at all.
                    EXPECT_EQ(at(f, m + "crypto.length"), "<absent>");
                }
            }
            if (presentation) {
                EXPECT_EQ(at(f, "media[3].type"), "application");
                EXPECT_EQ(at(f, "media[3].port"), "5070");
                EXPECT_EQ(at(f, "media[3].protocol"), "UDP/BFCP");
                EXPECT_EQ(at(f, "media[3].payloads"), "*");
                EXPECT_EQ(at(f, "media[3].bfcpFloorCtrl"), "c-s");
                EXPECT_EQ(at(f, "media[3].bfcpFloorId.id"), "2");
                // The stream number must equal the slides label checked above, since that is how
                // the floor is tied to its video.
                EXPECT_EQ(at(f, "media[3].bfcpFloorId.mStream"), "9");
                EXPECT_EQ(at(f, "media[3].bfcpConfId"), "15");
                EXPECT_EQ(at(f, "media[3].bfcpUserId"), "15");
            }
        }
    }
}

}  // namespace
