#pragma once
// The records of a call's session descriptions: what the media facade puts
// into the local description, what it learns from the peer's, and the parsed
// media descriptions of the peer's text.
//
// Plain values, owned by one thread at a time (the client's media task
// thread). SRTP master keys and salts are kept as the fixed-size byte arrays
// the media engine keys with; they are wiped by Reset() and on destruction
// and never appear in a diagnostic text.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "mediaengine/SrtpSuites.h"

// One bit per codec. The same values serve as codec masks (baseSDP::eAudioCodec,
// VideoParms::eVideoCodec).
enum PayloadType : std::int32_t {
    PAYLOAD_PCMU = 1,
    PAYLOAD_H264_MODE1 = 2,
    PAYLOAD_G729 = 8,
    PAYLOAD_G7221 = 16,
    PAYLOAD_H264_MODE0 = 32,
    PAYLOAD_G722 = 64,
    PAYLOAD_OPUS = 128,
    PAYLOAD_NONE = 256,  // no codec chosen
};

// Video stream kind; a media description that is not video keeps VIDEO_NONE.
enum VIDEOTYPE : std::int32_t {
    VIDEO_MAIN = 0,
    VIDEO_PRESENTATION = 1,
    VIDEO_NONE = 100,
};

// Kind of a media description of the peer ("m=" line).
enum MediaType : std::int32_t {
    MEDIA_VIDEO = 1,
    MEDIA_AUDIO = 2,
    MEDIA_APPLICATION = 3,
    MEDIA_OTHER = 256,
};

// The suite name written in a crypto line ("AES_CM_128_HMAC_SHA1_32"), or
// an empty text for SRTP_SUITE_NONE and unknown values.
const char* SRTPSuiteName(std::int32_t suite);

constexpr std::size_t kSRTPKeyLength = 16;
constexpr std::size_t kSRTPSaltLength = 14;
using SRTPKeyBytes = std::array<unsigned char, kSRTPKeyLength>;
using SRTPSaltBytes = std::array<unsigned char, kSRTPSaltLength>;

// The H.264 level table: level_idc of profile-level-id (0x0A ... 0x33) and
// the level name ("1" ... "5.1").
// The name of a level_idc; an unknown level_idc reads as "1.3".
std::string H264LevelName(unsigned levelIdc);
// The two upper-case hexadecimal digits of a level name ("3.1" -> "1F"); an
// unknown name gives "14".
std::string H264LevelIdcHex(const std::string& levelName);

// One video stream (main or presentation).
struct VideoParms {
    std::int32_t iFmtpMaxMbps = 0;            // H.264 max-mbps; 0 = not given
    std::int32_t iFmtpMaxFrameSize = 0;       // H.264 max-fs in macroblocks; 0 = not given
    std::int32_t iFmtpMaxBitRate = 0;         // H.264 max-br in kbit/s; 0 = not given
    std::int32_t eVideoCodec = PAYLOAD_NONE;  // PayloadType mask
    std::int32_t eVideoType = VIDEO_MAIN;     // VIDEOTYPE
    std::int32_t iVideoRTPPort = 0;           // RTP port; RTCP is port + 1
    std::string strVideoLevel;                // H.264 level name ("3.1")
    std::string strVideoIPAddr;               // connection address (remote records only)
    std::int32_t iVideoPayload = 0;           // chosen H.264 payload number (remote records only)
    std::int32_t iFmtpPacketizationMode = 0;
    bool fVideoSend = false;
    bool fVideoRecv = false;
    bool fIsVideoValid = false;
    bool fIsFirSupported = false;
    bool fIsPliSupported = false;

    // Zeroes everything, empties the texts, sets eVideoCodec to PAYLOAD_NONE.
    void Reset();
    // One "name: value" line per field.
    std::string ToDiag() const;
};

// What local and remote descriptions share.
struct baseSDP {
    // Index of the key, salt and suite arrays.
    enum SRTP_M_LINE { SRTP_LINE_AUDIO = 0, SRTP_LINE_MAIN_VIDEO = 1, SRTP_LINE_PRESO_VIDEO = 2 };
    static constexpr int kSRTPLines = 3;

    baseSDP() = default;
    virtual ~baseSDP();
    baseSDP(const baseSDP&) = default;
    baseSDP& operator=(const baseSDP&) = default;

    std::int32_t eAudioCodec = PAYLOAD_NONE;  // local: mask of enabled codecs; remote: the chosen one
    std::int32_t iAudioRTPPort = 0;
    std::string iVideoPresoControlIp;         // BFCP address (remote records)
    std::int32_t iVideoPresoControlPort = 0;  // BFCP port
    std::int32_t iBfcpConfId = 0;
    std::int32_t iBfcpUserId = 0;
    std::int32_t iBfcpFloorId = 0;
    bool fBfcpRemoteServerOnly = false;  // the peer's floor control was "s-only"
    std::int32_t iMaxBandwidth = 0;      // bit/s
    VideoParms mainVideo;
    VideoParms presoVideo;
    std::array<SRTPKeyBytes, kSRTPLines> srtpKey{};
    std::array<SRTPSaltBytes, kSRTPLines> srtpSalt{};
    std::array<std::int32_t, kSRTPLines> eSRTPSuite{};

    // Copy kSRTPKeyLength (kSRTPSaltLength) bytes into the line's entry; a
    // line outside 0..2 or a null pointer changes nothing.
    void setSRTPKey(int line, const unsigned char* bytes);
    void setSRTPSalt(int line, const unsigned char* bytes);

    // Codec masks to PAYLOAD_NONE; ports, ids, bandwidth, keys, salts and
    // suites to zero; both VideoParms reset.
    virtual void Reset();
    virtual std::string ToDiag() const;

protected:
    void WipeKeys();
};

// The local description the media facade hands to the SDP handler.
struct LocalSDP : baseSDP {
    LocalSDP() { Reset(); }

    std::string strOriginAddr;  // origin-line address; empty: strDefaultLocalIPAddr
    bool fIsIPv6 = false;
    std::string strClientType;          // tag after the origin user name; empty: none
    std::string strDefaultLocalIPAddr;  // connection-line and rtcp address
    std::int32_t iH264Mode0Payload = 0;
    std::int32_t iH264Mode1Payload = 0;
    bool fMainVideoRecvOnly = false;           // offer main video receive-only
    std::vector<PayloadType> audioCodecOrder;  // order of the audio formats

    void SetDefaultLocalIPAddr(const std::string& address) { strDefaultLocalIPAddr = address; }

    // Resets the base, empties the texts and the codec order, zeroes the
    // payload numbers and the flag; main video type VIDEO_MAIN, presentation
    // VIDEO_PRESENTATION.
    void Reset() override;
    // Always the empty text.
    std::string ToDiag() const override;
};

// What the media facade learns from the peer's description.
struct RemoteSDP : baseSDP {
    RemoteSDP() { Reset(); }

    std::string strAudioIPAddr;
    std::int32_t iAudioPayload = 0;
    std::int32_t iDTMFPayload = 0;
    bool fAudioSend = false;
    bool fAudioRecv = false;
    bool fIsAudioValid = false;

    void Reset() override;
    std::string ToDiag() const override;
};

// One format of a peer's media description.
struct RtpMap {
    std::string strPayload;               // the format word of the m-line ("126")
    std::string strEncoding;              // from the rtpmap line ("H264/90000")
    std::vector<std::string> fmtpParams;  // fmtp parameters, split at ";"
};

// One "m=" line of the peer's description with its attributes.
struct MediaSession {
    MediaSession() = default;
    ~MediaSession();
    MediaSession(const MediaSession&) = default;
    MediaSession& operator=(const MediaSession&) = default;
    MediaSession(MediaSession&&) = default;
    MediaSession& operator=(MediaSession&&) = default;

    std::int32_t eMediaType = MEDIA_OTHER;
    std::int32_t eVideoType = VIDEO_NONE;  // VIDEO_MAIN for video until "a=content:slides"
    std::int32_t iPort = 0;
    std::string strConnectAddr;  // media-level "c=" address
    std::vector<RtpMap> rtpMaps;
    bool fSend = true;  // this side may send
    bool fRecv = true;  // this side receives
    bool fFir = false;
    bool fPli = false;
    std::string strMediaLine;  // the whole m-line
    std::string strTIAS;       // value of a media-level "b=TIAS:" line
    SRTPKeyBytes srtpKey{};
    SRTPSaltBytes srtpSalt{};
    std::int32_t eSRTPSuite = SRTP_SUITE_NONE;
    std::int32_t iCryptoTag = 0;
    draxel::SecureString strCryptoKey;  // the text after "inline:"
    std::int32_t iBfcpConfId = 0;
    std::int32_t iBfcpUserId = 0;
    std::int32_t iBfcpFloorId = 0;
    std::string strFloorCtrl;             // the text after "a=floorctrl:"
    std::string strIceUfrag;              // the whole attribute line
    std::string strIcePwd;                // the whole attribute line
    std::vector<std::string> candidates;  // whole "a=candidate:" lines
};
