/*
 * Turns H.264 levels and SRTP suites into text, and resets, prints and wipes the records that
 * describe a call's media. The derived records build on the base one: their Reset runs the base
 * Reset first and then handles their own fields, and RemoteSDP appends its audio lines to the base
 * text. The diagnostic text leaves out the SRTP keys and salts, which are overwritten with zeros
 * on Reset and on destruction.
 */
#include <algorithm>
#include <cstdio>

#include "commonmedia/SDPRecords.h"

namespace {

struct LevelRow {
    unsigned levelIdc;
    const char* hex;
    const char* name;
};

// Both lookups scan this table, one by number and one by name. The number is ten times the level,
// so 0x1F is 31 and stands for 3.1; level 1.b does not fit that pattern and has 0xFF. The hex text
// must stay equal to the number in its row.
const LevelRow kLevels[] = {
    {0x0A, "0A", "1"},   {0xFF, "FF", "1.b"}, {0x0B, "0B", "1.1"}, {0x0C, "0C", "1.2"},
    {0x0D, "0D", "1.3"}, {0x14, "14", "2"},   {0x15, "15", "2.1"}, {0x16, "16", "2.2"},
    {0x1E, "1E", "3"},   {0x1F, "1F", "3.1"}, {0x20, "20", "3.2"}, {0x28, "28", "4"},
    {0x29, "29", "4.1"}, {0x2A, "2A", "4.2"}, {0x32, "32", "5"},   {0x33, "33", "5.1"},
};

// Each diagnostic line is built in a buffer of this size (longer texts are cut).
constexpr std::size_t kDiagLine = 1000;

// Ports, flags and codec values all widen to long long here, so a bool prints as 0 or 1.
void diag(std::string& out, const char* name, long long value) {
    char line[kDiagLine];
    std::snprintf(line, sizeof line, "%s: %lld\n", name, value);
    out += line;
}

void diag(std::string& out, const char* name, const std::string& value) {
    char line[kDiagLine];
    std::snprintf(line, sizeof line, "%s: %s\n", name, value.c_str());
    out += line;
}

template <typename Array>
void wipe(Array& bytes) {
    // A plain memset on an object about to be destroyed may be dropped by the optimiser, as
    // nothing reads it afterwards. size() counts elements, so the whole array is covered only
    // while an element is one byte.
    draxel::guaranteed_memset(bytes.data(), 0, bytes.size());
}

}  // namespace

const char* SRTPSuiteName(std::int32_t suite) {
    switch (suite) {
        case SRTP_AES_CM_128_HMAC_SHA1_32:
            return "AES_CM_128_HMAC_SHA1_32";
        case SRTP_AES_CM_128_HMAC_SHA1_80:
            return "AES_CM_128_HMAC_SHA1_80";
        case SRTP_AES_CM_256_HMAC_SHA1_80:
            return "AES_CM_256_HMAC_SHA1_80";
        case SRTP_AEAD_AES_128_GCM:
            return "AEAD_AES_128_GCM";
        case SRTP_AEAD_AES_256_GCM:
            return "AEAD_AES_256_GCM";
        default:
            // Unlisted suites give an empty string rather than null, so the result can go straight
            // into a string.
            return "";
    }
}

std::string H264LevelName(unsigned levelIdc) {
    for (const LevelRow& row : kLevels) {
        if (row.levelIdc == levelIdc) {
            return row.name;
        }
    }
    // A number outside the table reads as level 1.3.
    return "1.3";
}

std::string H264LevelIdcHex(const std::string& levelName) {
    for (const LevelRow& row : kLevels) {
        if (levelName == row.name) {
            return row.hex;
        }
    }
    // Names must match a row exactly; anything else yields the hex of level 2.
    return "14";
}

// Assigning a fresh object keeps the defaults in one place, the initialisers of the type itself.
void VideoParms::Reset() { *this = VideoParms(); }

std::string VideoParms::ToDiag() const {
    std::string out;
    diag(out, "strVideoIPAddr", strVideoIPAddr);
    diag(out, "strVideoLevel", strVideoLevel);
    diag(out, "iFmtpMaxMbps", iFmtpMaxMbps);
    diag(out, "iFmtpMaxFrameSize", iFmtpMaxFrameSize);
    diag(out, "iFmtpMaxBitRate", iFmtpMaxBitRate);
    diag(out, "eVideoCodec", eVideoCodec);
    diag(out, "eVideoType", eVideoType);
    diag(out, "iVideoRTPPort", iVideoRTPPort);
    diag(out, "iVideoPayload", iVideoPayload);
    diag(out, "iFmtpPacketizationMode", iFmtpPacketizationMode);
    diag(out, "fVideoSend", fVideoSend);
    diag(out, "fVideoRecv", fVideoRecv);
    diag(out, "fIsVideoValid", fIsVideoValid);
    diag(out, "fIsFirSupported", fIsFirSupported);
    diag(out, "fIsPliSupported", fIsPliSupported);
    return out;
}

baseSDP::~baseSDP() { WipeKeys(); }

void baseSDP::WipeKeys() {
    for (SRTPKeyBytes& key : srtpKey) wipe(key);
    for (SRTPSaltBytes& salt : srtpSalt) wipe(salt);
}

void baseSDP::setSRTPKey(int line, const unsigned char* bytes) {
    // A line out of range or a null pointer leaves the stored key as it was. The length is not
    // passed in, so the caller must supply at least kSRTPKeyLength readable bytes.
    if (line < 0 || line >= kSRTPLines || bytes == nullptr) {
        return;
    }
    std::copy(bytes, bytes + kSRTPKeyLength, srtpKey[line].begin());
}

void baseSDP::setSRTPSalt(int line, const unsigned char* bytes) {
    if (line < 0 || line >= kSRTPLines || bytes == nullptr) {
        return;
    }
    std::copy(bytes, bytes + kSRTPSaltLength, srtpSalt[line].begin());
}

void baseSDP::Reset() {
    eAudioCodec = PAYLOAD_NONE;
    iAudioRTPPort = 0;
    iVideoPresoControlIp.clear();
    iVideoPresoControlPort = 0;
    iBfcpConfId = 0;
    iBfcpUserId = 0;
    iBfcpFloorId = 0;
    fBfcpRemoteServerOnly = false;
    iMaxBandwidth = 0;
    mainVideo.Reset();
    presoVideo.Reset();
    WipeKeys();
    eSRTPSuite.fill(SRTP_SUITE_NONE);
}

std::string baseSDP::ToDiag() const {
    std::string out;
    diag(out, "iAudioRTPPort", iAudioRTPPort);
    diag(out, "eAudioCodec", eAudioCodec);
    diag(out, "iVideoPresoControlPort", iVideoPresoControlPort);
    diag(out, "iMaxBandwidth", iMaxBandwidth);
    out += "[Main Video]\n";
    out += mainVideo.ToDiag();
    out += "[Preso Video]\n";
    out += presoVideo.ToDiag();
    out += "[BFCP]\n";
    diag(out, "iVideoPresoControlIp", iVideoPresoControlIp);
    diag(out, "iVideoPresoControlPort", iVideoPresoControlPort);
    return out;
}

void LocalSDP::Reset() {
    // The base Reset must come first: it resets both video records, which would undo the two
    // eVideoType values set at the end.
    baseSDP::Reset();
    strOriginAddr.clear();
    fIsIPv6 = false;
    strClientType.clear();
    strDefaultLocalIPAddr.clear();
    iH264Mode0Payload = 0;
    iH264Mode1Payload = 0;
    fMainVideoRecvOnly = false;
    audioCodecOrder.clear();
    mainVideo.eVideoType = VIDEO_MAIN;
    presoVideo.eVideoType = VIDEO_PRESENTATION;
}

std::string LocalSDP::ToDiag() const { return std::string(); }

void RemoteSDP::Reset() {
    baseSDP::Reset();
    strAudioIPAddr.clear();
    iAudioPayload = 0;
    iDTMFPayload = 0;
    fAudioSend = false;
    fAudioRecv = false;
    fIsAudioValid = false;
}

std::string RemoteSDP::ToDiag() const {
    std::string out = baseSDP::ToDiag();
    diag(out, "strAudioIPAddr", strAudioIPAddr);
    diag(out, "iAudioPayload", iAudioPayload);
    diag(out, "iDTMFPayload", iDTMFPayload);
    diag(out, "fAudioSend", fAudioSend);
    diag(out, "fAudioRecv", fAudioRecv);
    diag(out, "fIsAudioValid", fIsAudioValid);
    return out;
}

MediaSession::~MediaSession() {
    // The session holds its own key and salt, so it has to wipe them itself.
    wipe(srtpKey);
    wipe(srtpSalt);
}
