// The description records and the text helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdpTestSupport.h"
#include "commonmedia/SDPHandler.h"
#include "commonmedia/VideoUtils.h"

namespace {

// A text with n separators gives n + 1 pieces, empty ones included: the three commas in "a,,b,"
// give four. An empty text gives one empty piece, an empty separator leaves the text whole, and a
// longer separator must match in full.
TEST(SdpRecordsTest, SplitKeepsEveryPiece) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"turn.example.net:3478,user,pass", ",", {"turn.example.net:3478", "user", "pass"}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"", ",", {""}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        // split appends to the list it is given; a caller who wants just the new pieces must pass
        // an empty one.
        std::vector<std::string> pieces = {"kept"};
        VideoUtils::split(pieces, c.text, c.separator);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << c.text;
    }
}

TEST(SdpRecordsTest, NumbersAndLevels) {
    EXPECT_TRUE(VideoUtils::IsNumber("0123"));
    // Signs, blanks and bytes outside ASCII are refused, so a negative number fails here before
    // any range check.
    for (const char* text : {"", "-1", "1 ", "+1", "1a", "\xd9\xa3"}) EXPECT_FALSE(VideoUtils::IsNumber(text)) << text;
    std::int32_t value = 5;
    EXPECT_TRUE(VideoUtils::ParseBoundedInt("2147483647", 0, INT32_MAX, value));
    EXPECT_EQ(value, INT32_MAX);
    EXPECT_FALSE(VideoUtils::ParseBoundedInt("2147483648", 0, INT32_MAX, value));
    // Length alone does not decide: leading zeros are allowed, and it is the value 70000 that
    // exceeds 65535.
    EXPECT_FALSE(VideoUtils::ParseBoundedInt("000000000000000000000000000070000", 0, 65535, value));
    EXPECT_TRUE(VideoUtils::ParseBoundedInt("0000000000000000000000000000065535", 0, 65535, value));
    EXPECT_EQ(value, 65535);
    EXPECT_FALSE(VideoUtils::ParseBoundedInt("3", 5, 9, value));
    // A failed call leaves the target as it was, so the 65535 from the last success is still
    // there. Callers rely on this to keep a default.
    EXPECT_EQ(value, 65535);
    EXPECT_EQ(VideoUtils::ConvertInt(-7), "-7");
    EXPECT_EQ(VideoUtils::convertLong(1L << 40), "1099511627776");
    EXPECT_EQ(VideoUtils::ConvertUInt(4294967295u), "4294967295");

    // The two tables run in parallel: the name at index i belongs to the level number at index i.
    const char* names[] = {"1", "1.b", "1.1", "1.2", "1.3", "2",   "2.1", "2.2",
                           "3", "3.1", "3.2", "4",   "4.1", "4.2", "5",   "5.1"};
    const unsigned idcs[] = {0x0A, 0xFF, 0x0B, 0x0C, 0x0D, 0x14, 0x15, 0x16,
                             0x1E, 0x1F, 0x20, 0x28, 0x29, 0x2A, 0x32, 0x33};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(H264LevelName(idcs[i]), names[i]);
        // Two hex digits and the terminating zero; the digits must be upper case to match.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", idcs[i]);
        EXPECT_EQ(H264LevelIdcHex(names[i]), hex);
    }
    // The two fallbacks are not inverse to each other: an unknown number reads as level 1.3, but
    // an unknown name is written as 14, which is level 2.
    EXPECT_EQ(H264LevelName(0x99), "1.3");
    EXPECT_EQ(H264LevelIdcHex("6"), "14");
}

TEST(SdpRecordsTest, ResetValuesAndCopies) {
    LocalSDP local = sdptest::facadeLocalWithKeys();
    local.strClientType = "tag";
    local.fMainVideoRecvOnly = true;
    SDPHandler handler(1);
    handler.InitializeLocalSDP(local);
    // The record is compared before local is reset below, while both still have to be equal.
    const LocalSDP& copy = handler.GetLocalRecord();
    EXPECT_EQ(copy.srtpKey, local.srtpKey);
    EXPECT_EQ(copy.srtpSalt, local.srtpSalt);
    EXPECT_EQ(copy.eSRTPSuite, local.eSRTPSuite);
    EXPECT_EQ(copy.audioCodecOrder, local.audioCodecOrder);
    EXPECT_EQ(copy.strClientType, "tag");
    EXPECT_TRUE(copy.fMainVideoRecvOnly);

    local.Reset();
    EXPECT_EQ(local.eAudioCodec, PAYLOAD_NONE);
    EXPECT_EQ(local.mainVideo.eVideoCodec, PAYLOAD_NONE);
    // Reset clears the values but keeps each video's role, so the main and presentation records
    // stay distinguishable.
    EXPECT_EQ(local.mainVideo.eVideoType, VIDEO_MAIN);
    EXPECT_EQ(local.presoVideo.eVideoType, VIDEO_PRESENTATION);
    EXPECT_EQ(local.srtpKey[2], SRTPKeyBytes{});
    EXPECT_EQ(local.eSRTPSuite[1], SRTP_SUITE_NONE);
    EXPECT_TRUE(local.audioCodecOrder.empty());
    EXPECT_TRUE(local.strDefaultLocalIPAddr.empty());
    EXPECT_EQ(local.iH264Mode1Payload, 0);
    EXPECT_EQ(local.ToDiag(), "");

    unsigned char bytes[16] = {1};
    local.setSRTPKey(3, bytes);  // no such line
    local.setSRTPKey(-1, bytes);
    local.setSRTPKey(0, nullptr);
    EXPECT_EQ(local.srtpKey[0], SRTPKeyBytes{});

    EXPECT_EQ(std::string(SRTPSuiteName(SRTP_AEAD_AES_256_GCM)), "AEAD_AES_256_GCM");
    EXPECT_EQ(std::string(SRTPSuiteName(SRTP_SUITE_NONE)), "");
}

TEST(SdpRecordsTest, DiagnosticTextNamesEveryFieldAndNoKey) {
    SDPHandler handler(1);
    handler.InitializeLocalSDP(sdptest::facadeLocal());
    RemoteSDP remote;
    ASSERT_EQ(handler.ParseTheSDP(sdptest::crlf("c=IN IP4 198.51.100.7\nm=audio 5000 RTP/SAVP 0\n"
                                                "a=crypto:1 AES_CM_128_HMAC_SHA1_32 "
                                                "inline:MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5P\n"),
                                  remote),
              0);
    const std::string diag = remote.ToDiag();
    // Position 0 pins the start of the text, so both the order and the spelling of these fields
    // are fixed.
    EXPECT_EQ(diag.find("iAudioRTPPort: 5000\neAudioCodec: 1\niVideoPresoControlPort: 0\niMaxBandwidth: 0\n"), 0u);
    EXPECT_NE(diag.find("\n[Main Video]\nstrVideoIPAddr: \nstrVideoLevel: \niFmtpMaxMbps: 0\n"), std::string::npos);
    EXPECT_NE(diag.find("fIsPliSupported: 0\n[Preso Video]\n"), std::string::npos);
    EXPECT_NE(diag.find("[BFCP]\niVideoPresoControlIp: \niVideoPresoControlPort: 0\nstrAudioIPAddr: 198.51.100.7\n"
                        "iAudioPayload: 0\niDTMFPayload: 0\nfAudioSend: 1\nfAudioRecv: 1\nfIsAudioValid: 1\n"),
              std::string::npos);
    // These are the first four characters of the key in the crypto line above; the diagnostic text
    // may end up in logs, so no part of the key belongs in it.
    EXPECT_EQ(diag.find("MjM0"), std::string::npos);

    // Each line is built in a buffer of 1000 characters.
    RemoteSDP longAddress;
    longAddress.strAudioIPAddr = std::string(5000, 'x');
    const std::string cut = longAddress.ToDiag();
    // One of the 1000 characters is the terminating zero, which leaves 999; the label takes 16, so
    // 983 of the address remain. The line end is cut off too, and the next label follows directly.
    EXPECT_NE(cut.find("strAudioIPAddr: " + std::string(999 - 16, 'x') + "iAudioPayload"), std::string::npos);
}

}  // namespace
