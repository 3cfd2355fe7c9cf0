// The reading side of SDPHandler: the peer's session description into
// MediaSession records and a RemoteSDP.

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "SDPHandlerText.h"
#include "commonmedia/SDPHandler.h"
#include "commonmedia/VideoUtils.h"

using sdptext::contains;

namespace {

// Port 0 is inside the accepted range. It marks a medium the peer has turned down, and the
// Get...RTPData methods turn it into "neither send nor receive".
const std::int64_t kMaxPort = 65535;
// An RTP payload type is a 7-bit field, so 127 is the highest value.
const std::int64_t kMaxPayload = 127;
// b=AS is in kbit/s and kept in bit/s in a 32-bit field.
const std::int64_t kMaxSessionAS = INT32_MAX / 1000;

// The text after `marker` in `line` (the marker must occur).
std::string after(const std::string& line, const char* marker) {
    const std::string::size_type at = line.find(marker);
    // With marker "TIAS:", the line "b=TIAS:256000" gives "256000". A missing marker gives an
    // empty string instead of an exception from substr.
    return at == std::string::npos ? std::string() : line.substr(at + std::char_traits<char>::length(marker));
}

bool parsePayload(const std::string& text, std::int32_t& value) {
    return VideoUtils::ParseBoundedInt(text, 0, kMaxPayload, value);
}

// The shared reader for counters, identifiers and bandwidths, whose fields are signed 32-bit.
// Payload types go through parsePayload, which has the tighter limit.
bool parseNonNegative(const std::string& text, std::int32_t& value) {
    return VideoUtils::ParseBoundedInt(text, 0, INT32_MAX, value);
}

// A bandwidth value added to `total` when it is a number and the sum fits.
void addBandwidth(std::int32_t& total, const std::string& text) {
    std::int32_t value = 0;
    if (!parseNonNegative(text, value)) {
        return;
    }
    // The sum is taken in 64 bits because two large 32-bit values would overflow, which is
    // undefined for signed integers. With total 2000000000 and value 1000000000 the sum is
    // 3000000000, above INT32_MAX, so total stays at 2000000000.
    const std::int64_t sum = static_cast<std::int64_t>(total) + value;
    if (sum <= INT32_MAX && sum >= INT32_MIN) {
        total = static_cast<std::int32_t>(sum);
    }
}

// Hexadecimal text of at most eight digits.
bool parseHex(const std::string& text, unsigned& value) {
    // Eight hexadecimal digits fill a 32-bit unsigned exactly, so the loop below can't overflow.
    // Empty text is refused rather than read as zero.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    unsigned result = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // For "1f" the result goes 0, then 1, then 1 * 16 + 15 = 31.
        result = result * 16 + digit;
    }
    // Written only once the whole text has passed, so a refused text leaves the caller's value
    // alone.
    value = result;
    return true;
}

}  // namespace

// Decodes the first 40 base64 characters of `text` into 30 bytes, the key first and the salt right
// after it. Text beyond the 40 characters is ignored, so a suffix behind the key does no harm. On
// false, key and salt are left as they were.
bool SDPHandler::ExtractSRTPKey(const std::string& text, SRTPKeyBytes& key, SRTPSaltBytes& salt) {
    const std::size_t encodedLength = 40;
    if (text.size() < encodedLength) {
        return false;
    }
    // The block decoder counts "=" padding as data bytes: refuse it, 40
    // characters of key material carry none.
    for (std::size_t i = 0; i < encodedLength; ++i) {
        if (text[i] == '=') {
            return false;
        }
    }
    // Base64 turns 4 characters into 3 bytes, so 40 characters give 40 / 4 * 3 = 30. Both copies
    // below read from this buffer, so the key and salt lengths together must not exceed 30.
    unsigned char decoded[30];
    const int length =
        EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(encodedLength));
    // The decoder returns -1 for characters outside the alphabet, and a smaller count if it trims
    // blanks. Comparing with the full 30 catches both.
    const bool ok = length == static_cast<int>(sizeof decoded);
    if (ok) {
        std::copy(decoded, decoded + kSRTPKeyLength, key.begin());
        std::copy(decoded + kSRTPKeyLength, decoded + kSRTPKeyLength + kSRTPSaltLength, salt.begin());
    }
    // The key material is wiped from the stack whether or not decoding worked. A plain memset on a
    // buffer that is not read again could be optimised away.
    draxel::guaranteed_memset(decoded, 0, sizeof decoded);
    return ok;
}

// Drops the media and the session bandwidth of the previous description. The session address and
// the skip flag are not touched here, so ParseTheSDP resets those itself.
void SDPHandler::ClearRemoteMediaSession() {
    remoteSessions.clear();
    strSessionBandwidthAS.clear();
}

// Works in two passes: each line is first stored in the handler's session and media records, then
// GetRTPData turns these into `remote`. Returns 1 for empty text and 0 otherwise. Lines that can't
// be used are dropped without changing the result.
int SDPHandler::ParseTheSDP(const std::string& text, RemoteSDP& remote) {
    ClearRemoteMediaSession();
    strSessionConnectAddr.clear();
    // A flag left set by the last medium of an earlier description would make the session lines of
    // this one be ignored.
    fSkippingMedia = false;
    if (text.empty()) {
        remote.Reset();
        return 1;
    }
    std::string::size_type start = 0;
    std::string line;
    for (;;) {
        const std::string::size_type end = text.find("\r\n", start);
        if (end == std::string::npos) {
            break;  // text after the last line end is not a line
        }
        line.assign(text, start, end - start);
        ProcessLine(line);
        // Steps over both characters of the line end.
        start = end + 2;
    }
    // Runs only after the last line, because the attributes that complete a medium follow its "m="
    // line.
    GetRTPData(remote);
    return 0;
}

namespace {

// The kinds of line, in the order in which a line is tested for them.
enum LineKind {
    // The numeric order is the precedence: classify keeps the smallest value it finds. Moving an
    // entry changes which handler gets a line that contains several markers.
    kConnect,
    kMedia,
    kRtpMap,
    kFmtp,
    kCrypto,
    kIce,
    kCandidate,
    kContent,
    kBandwidth,
    kFloorCtrl,
    kConfId,
    kUserId,
    kFloorId,
    kRtcpFb,
    kAttribute,
    kNone,
};

// The first kind whose marker ("c=", "m=", "a=rtpmap", "a=fmtp:", ...,
// "a=") the line contains anywhere. One pass over the line's "=" signs
// instead of a search per marker.
LineKind classify(const std::string& line) {
    // `length` must equal the length of `text`: the comparison takes that many characters of the
    // line and needs them to match the whole text.
    struct AttributeMarker {
        const char* text;  // after "a="
        std::size_t length;
        LineKind kind;
    };
    static const AttributeMarker kMarkers[] = {
        {"rtpmap", 6, kRtpMap},         {"fmtp:", 5, kFmtp},
        {"crypto:", 7, kCrypto},        {"ice", 3, kIce},
        {"candidate:", 10, kCandidate}, {"content:", 8, kContent},
        {"floorctrl:", 10, kFloorCtrl}, {"confid:", 7, kConfId},
        {"userid:", 7, kUserId},        {"floorid:", 8, kFloorId},
        {"rtcp-fb:", 8, kRtcpFb},
    };
    LineKind best = kNone;
    // The search starts at index 1 because the character before each "=" is read, and an "=" at
    // index 0 has none.
    for (std::string::size_type eq = line.find('=', 1); eq != std::string::npos; eq = line.find('=', eq + 1)) {
        LineKind kind = kNone;
        switch (line[eq - 1]) {
            case 'c':
                return kConnect;  // nothing comes before it
            case 'm':
                kind = kMedia;
                break;
            case 'b':
                kind = kBandwidth;
                break;
            case 'a': {
                // The fallback for attributes without a marker of their own. It ranks behind the
                // listed kinds, so any marker that matches replaces it.
                kind = kAttribute;
                for (const AttributeMarker& marker : kMarkers) {
                    if (marker.kind < kind && line.compare(eq + 1, marker.length, marker.text) == 0) {
                        kind = marker.kind;
                    }
                }
                break;
            }
            default:
                break;
        }
        // For a line holding both "a=fmtp:" and "a=rtpmap", kRtpMap wins in whichever order they
        // stand, as it is the smaller value.
        if (kind < best) best = kind;
    }
    return best;
}

}  // namespace

// Hands the line to one handler at most. Handlers may rely on the marker classify found, but it
// need not be at the start of the line.
void SDPHandler::ProcessLine(const std::string& line) {
    switch (classify(line)) {
        case kConnect:
            ProcessConnect(line);
            break;
        case kMedia:
            ProcessMedia(line);
            break;
        case kRtpMap:
            ProcessRTPMap(line);
            break;
        case kFmtp:
            ProcessFMTP(line);
            break;
        case kCrypto:
            ProcessCrypto(line);
            break;
        case kIce:
            ProcessICEFragPwd(line);
            break;
        case kCandidate:
            ProcessICECandidate(line);
            break;
        case kContent:
            ProcessContent(line);
            break;
        case kBandwidth:
            ProcessBandwidth(line);
            break;
        case kFloorCtrl:
            ProcessBfcpFloorCtrl(line);
            break;
        case kConfId:
            ProcessBfcpConfid(line);
            break;
        case kUserId:
            ProcessBfcpUserid(line);
            break;
        case kFloorId:
            ProcessBfcpFloorid(line);
            break;
        case kRtcpFb:
            ProcessRtcpFbAttribute(line);
            break;
        case kAttribute:
            ProcessDirectionalAttribute(line);
            break;
        case kNone:
            break;
    }
}

// The medium that attribute lines now belong to, or null before the first accepted "m=" line and
// while a medium is being skipped. The pointer goes into remoteSessions, so it must not be kept
// across the next push_back or clear.
MediaSession* SDPHandler::CurrentMedia() {
    if (remoteSessions.empty() || fSkippingMedia) {
        return nullptr;
    }
    return &remoteSessions.back();
}

// Finds the entry that ProcessMedia made for a payload listed on the "m=" line. Payloads are
// compared as text, so "097" does not match "97". Attributes for a payload that was not listed, or
// was cut off by the format limit, get null and are dropped.
RtpMap* SDPHandler::FindRtpMap(const std::string& payload) {
    MediaSession* media = CurrentMedia();
    if (media == nullptr) {
        return nullptr;
    }
    for (RtpMap& map : media->rtpMaps) {
        if (map.strPayload == payload) {
            return &map;
        }
    }
    return nullptr;
}

void SDPHandler::ProcessConnect(const std::string& line) {
    const std::vector<std::string> parts = sdptext::words(line);
    if (parts.size() < 3) {
        return;
    }
    if (fSkippingMedia) {
        return;
    }
    // Before the first medium the address becomes the session default, which AddressOf uses for
    // media without a "c=" line of their own.
    if (remoteSessions.empty()) {
        strSessionConnectAddr = parts[2];
    } else if (MediaSession* media = CurrentMedia()) {
        media->strConnectAddr = parts[2];
    }
}

// Opens a new medium with one RtpMap for each listed format. The rtpmap and fmtp lines that follow
// only fill these entries and never add any.
void SDPHandler::ProcessMedia(const std::string& line) {
    const std::vector<std::string> parts = sdptext::words(line);
    if (parts.size() < 4) {
        return;
    }
    // A media description whose port is not read, or one past the limit, is
    // skipped with its attribute lines, which would otherwise land on the
    // medium before it.
    fSkippingMedia = true;
    // The port, optionally followed by "/" and a count of ports.
    const std::string portText = parts[1].substr(0, parts[1].find('/'));
    std::int32_t port = 0;
    if (!VideoUtils::ParseBoundedInt(portText, 0, kMaxPort, port)) {
        return;
    }
    if (remoteSessions.size() >= kMaxMediaSessions) {
        return;
    }
    // Cleared only after both checks, so either early return above leaves the skip in force until
    // a later "m=" line is accepted.
    fSkippingMedia = false;
    MediaSession media;
    if (parts[0] == "m=audio") {
        media.eMediaType = MEDIA_AUDIO;
    } else if (parts[0] == "m=video") {
        media.eMediaType = MEDIA_VIDEO;
        media.eVideoType = VIDEO_MAIN;
    } else if (parts[0] == "m=application") {
        media.eMediaType = MEDIA_APPLICATION;
    }
    media.iPort = port;
    media.strMediaLine = line;
    // The first three words are the medium, the port and the transport. "m=audio 5004 RTP/AVP 0
    // 101" has 5 words, so 5 - 3 = 2 formats. The check for four words above keeps the subtraction
    // from wrapping.
    const std::size_t formats = std::min(parts.size() - 3, kMaxFormatsPerMedia);
    media.rtpMaps.resize(formats);
    for (std::size_t i = 0; i < formats; ++i) {
        media.rtpMaps[i].strPayload = parts[3 + i];
    }
    remoteSessions.push_back(std::move(media));
}

void SDPHandler::ProcessRTPMap(const std::string& line) {
    const std::vector<std::string> parts = sdptext::words(line);
    if (parts.size() < 2) {
        return;
    }
    // "a=rtpmap:" is 9 characters long, so "a=rtpmap:97" gives "97". The size check keeps substr
    // from throwing on a shorter word.
    const std::string payload = parts[0].size() > 9 ? parts[0].substr(9) : std::string();
    if (RtpMap* map = FindRtpMap(payload)) {
        map->strEncoding = parts[1];
    }
}

void SDPHandler::SaveFmtpParmsToRtpMap(RtpMap& map, const std::string& params) {
    std::vector<std::string> pieces;
    VideoUtils::split(pieces, params, ";");
    for (std::string& piece : pieces) {
        // The limit counts what the format already holds, so several fmtp lines for one payload
        // share it.
        if (map.fmtpParams.size() >= kMaxFmtpParamsPerFormat) {
            break;
        }
        map.fmtpParams.push_back(std::move(piece));
    }
}

void SDPHandler::ProcessFMTP(const std::string& line) {
    // The find can't fail here: classify picks this handler only for a line that contains
    // "a=fmtp:", which is 7 characters long.
    const std::string::size_type start = line.find("a=fmtp:") + 7;
    const std::string::size_type blank = line.find(' ', start);
    if (blank == std::string::npos) {
        return;
    }
    // "a=fmtp:97 max-fs=3600;max-br=1000" gives payload "97" and the parameters "max-fs=3600" and
    // "max-br=1000".
    if (RtpMap* map = FindRtpMap(line.substr(start, blank - start))) {
        SaveFmtpParmsToRtpMap(*map, line.substr(blank + 1));
    }
}

// Takes a crypto line of exactly three words: tag, suite and key. Other suites and lines with
// extra session parameters are ignored. The medium is written only after all checks pass, so a
// refused line leaves an earlier accepted key in place, while a later accepted one replaces it.
void SDPHandler::ProcessCrypto(const std::string& line) {
    MediaSession* media = CurrentMedia();
    if (media == nullptr) {
        return;
    }
    const std::vector<std::string> parts = sdptext::words(line);
    if (parts.size() != 3 || parts[1] != "AES_CM_128_HMAC_SHA1_32") {
        return;
    }
    // The tag stays 1 when the text after the colon is not a number.
    std::int32_t tag = 1;
    const std::string::size_type colon = parts[0].find(':');
    const std::string tagText = colon == std::string::npos ? std::string() : parts[0].substr(colon + 1);
    if (VideoUtils::IsNumber(tagText) && !parseNonNegative(tagText, tag)) {
        return;  // a tag out of range
    }
    // A crypto line counts only with a key: without one the medium would be
    // keyed with zeros.
    const std::string& keyParams = parts[2];
    // "inline:" takes 7 characters and the key needs 40, so 47 is the shortest usable length.
    if (keyParams.size() <= 46 || keyParams.compare(0, 7, "inline:") != 0) {
        return;
    }
    SRTPKeyBytes key{};
    SRTPSaltBytes salt{};
    const std::string keyText = keyParams.substr(7);
    if (!ExtractSRTPKey(keyText, key, salt)) {
        return;
    }
    media->eSRTPSuite = SRTP_AES_CM_128_HMAC_SHA1_32;
    media->iCryptoTag = tag;
    media->strCryptoKey = draxel::SecureString(keyText);
    media->srtpKey = key;
    media->srtpSalt = salt;
    // The medium has its own copies by now, so the local ones are wiped.
    draxel::guaranteed_memset(key.data(), 0, key.size());
    draxel::guaranteed_memset(salt.data(), 0, salt.size());
}

void SDPHandler::ProcessICEFragPwd(const std::string& line) {
    MediaSession* media = CurrentMedia();
    if (media == nullptr) {
        return;
    }
    // The whole line is stored, "a=" prefix included, so users of these fields must expect more
    // than the bare value. Other attributes starting with "ice" are ignored.
    if (contains(line, "a=ice-ufrag")) {
        media->strIceUfrag = line;
    } else if (contains(line, "a=ice-pwd")) {
        media->strIcePwd = line;
    }
}

void SDPHandler::ProcessICECandidate(const std::string& line) {
    MediaSession* media = CurrentMedia();
    if (media != nullptr && media->candidates.size() < kMaxCandidatesPerMedia) {
        media->candidates.push_back(line);
    }
}

void SDPHandler::ProcessContent(const std::string& line) {
    MediaSession* media = CurrentMedia();
    // The content attribute only tells main video from slides. A video medium without it stays
    // VIDEO_MAIN, as set by ProcessMedia.
    if (media == nullptr || media->eMediaType != MEDIA_VIDEO) {
        return;
    }
    if (contains(line, "a=content:main")) {
        media->eVideoType = VIDEO_MAIN;
    } else if (contains(line, "a=content:slides")) {
        media->eVideoType = VIDEO_PRESENTATION;
    }
}

void SDPHandler::ProcessBandwidth(const std::string& line) {
    if (fSkippingMedia) {
        return;
    }
    // Ahead of the first medium only the AS value counts: "b=AS:512" leaves "512", checked later
    // in GetRTPData. Inside a medium only TIAS is kept.
    if (remoteSessions.empty()) {
        const std::string::size_type at = line.find("b=");
        const std::string::size_type colon = line.find(':', at + 2);
        if (colon != std::string::npos && line.compare(at + 2, colon - (at + 2), "AS") == 0) {
            strSessionBandwidthAS = line.substr(colon + 1);
        }
        return;
    }
    MediaSession* media = CurrentMedia();
    if (media != nullptr && contains(line, "TIAS:")) {
        media->strTIAS = after(line, "TIAS:");
    }
}

void SDPHandler::ProcessBfcpFloorCtrl(const std::string& line) {
    if (MediaSession* media = CurrentMedia()) {
        media->strFloorCtrl = after(line, "a=floorctrl:");
    }
}

void SDPHandler::ProcessBfcpConfid(const std::string& line) {
    if (MediaSession* media = CurrentMedia()) {
        (void)parseNonNegative(after(line, "a=confid:"), media->iBfcpConfId);
    }
}

void SDPHandler::ProcessBfcpUserid(const std::string& line) {
    if (MediaSession* media = CurrentMedia()) {
        (void)parseNonNegative(after(line, "a=userid:"), media->iBfcpUserId);
    }
}

void SDPHandler::ProcessBfcpFloorid(const std::string& line) {
    if (MediaSession* media = CurrentMedia()) {
        // Anything after the first blank is cut off, so "a=floorid:2 mstrm:12" is read as 2.
        const std::string rest = after(line, "a=floorid:");
        (void)parseNonNegative(rest.substr(0, rest.find(' ')), media->iBfcpFloorId);
    }
}

// Feedback support is kept for the medium as a whole; the payload type on the line is not looked
// at.
void SDPHandler::ProcessRtcpFbAttribute(const std::string& line) {
    MediaSession* media = CurrentMedia();
    if (media == nullptr) {
        return;
    }
    if (contains(line, "ccm")) {
        media->fFir = contains(line, "fir");
    } else if (contains(line, "nack")) {
        media->fPli = contains(line, "pli");
    }
}

// The peer describes its own direction, while fSend and fRecv are seen from this side. That is why
// "sendonly" sets fRecv and "recvonly" sets fSend. Attributes that match none of the four change
// nothing.
void SDPHandler::ProcessDirectionalAttribute(const std::string& line) {
    MediaSession* media = CurrentMedia();
    if (media == nullptr) {
        return;
    }
    if (contains(line, "a=inactive")) {
        media->fSend = false;
        media->fRecv = false;
    } else if (contains(line, "a=sendonly")) {
        media->fSend = false;
        media->fRecv = true;
    } else if (contains(line, "a=recvonly")) {
        media->fSend = true;
        media->fRecv = false;
    } else if (contains(line, "a=sendrecv")) {
        media->fSend = true;
        media->fRecv = true;
    }
}

// The medium's own address goes before the session's. The reference points into the record or the
// handler, so copy it if it must outlive the next parse.
const std::string& SDPHandler::AddressOf(const MediaSession& media) const {
    return media.strConnectAddr.empty() ? strSessionConnectAddr : media.strConnectAddr;
}

// Builds `remote` from the stored records. The first main video, the first presentation video and
// the first audio medium win, guarded by their valid flags. BFCP has no such guard, so a later
// BFCP medium overwrites an earlier one.
void SDPHandler::GetRTPData(RemoteSDP& remote) const {
    remote.Reset();
    std::int32_t sessionAS = 0;
    const bool sessionBandwidth = VideoUtils::ParseBoundedInt(strSessionBandwidthAS, 0, kMaxSessionAS, sessionAS);
    if (sessionBandwidth) {
        // From kbit/s to bit/s. The limit kMaxSessionAS is 2147483, and 2147483 * 1000 =
        // 2147483000 still fits in 32 bits.
        remote.iMaxBandwidth = sessionAS * 1000;
    }
    for (const MediaSession& media : remoteSessions) {
        if (media.eMediaType == MEDIA_VIDEO) {
            if (media.eVideoType == VIDEO_PRESENTATION && !remote.presoVideo.fIsVideoValid) {
                GetVideoRTPData(remote, remote.presoVideo, media, baseSDP::SRTP_LINE_PRESO_VIDEO);
            } else if (media.eVideoType == VIDEO_MAIN && !remote.mainVideo.fIsVideoValid) {
                GetVideoRTPData(remote, remote.mainVideo, media, baseSDP::SRTP_LINE_MAIN_VIDEO);
                // A usable session bandwidth replaces the sum of the media. Otherwise the TIAS
                // values of main video and audio are added up; presentation video is not counted.
                if (!sessionBandwidth) {
                    addBandwidth(remote.iMaxBandwidth, media.strTIAS);
                }
            }
        } else if (media.eMediaType == MEDIA_APPLICATION && contains(media.strMediaLine, "BFCP")) {
            GetBfcpData(remote, &media);
        } else if (media.eMediaType == MEDIA_AUDIO && !remote.fIsAudioValid) {
            GetAudioRTPData(remote, media, sessionBandwidth);
        }
    }
}

// Fills one video slot; `line` selects the matching entry in the key, salt and suite arrays, so it
// must belong to the same stream as `video`.
void SDPHandler::GetVideoRTPData(RemoteSDP& remote, VideoParms& video, const MediaSession& media, int line) const {
    video.eVideoCodec = PAYLOAD_H264_MODE1;
    remote.srtpKey[line] = media.srtpKey;
    remote.srtpSalt[line] = media.srtpSalt;
    remote.eSRTPSuite[line] = media.eSRTPSuite;
    video.iVideoRTPPort = media.iPort;
    video.fVideoSend = media.iPort != 0 && media.fSend;
    video.fVideoRecv = media.iPort != 0 && media.fRecv;
    video.strVideoIPAddr = AddressOf(media);
    for (const RtpMap& map : media.rtpMaps) {
        std::int32_t payload = 0;
        if (!contains(map.strEncoding, "H264/9000") || !parsePayload(map.strPayload, payload)) {
            continue;
        }
        video.iVideoPayload = payload;
        LoadH264Parms(video, map);
        // A format with a non-zero packetization mode ends the search. If 97 has mode 0 and 98 has
        // mode 1, then 98 is used. If every match has mode 0, the last one stays.
        if (video.iFmtpPacketizationMode != 0) {
            break;
        }
    }
    video.eVideoType = media.eVideoType;
    video.fIsVideoValid = true;
    video.fIsFirSupported = media.fFir;
    video.fIsPliSupported = media.fPli;
}

// Copies the known H.264 parameters of one format into `video`. Names are matched by substring, so
// blanks left around a name after the split at ";" don't matter. A parameter that is absent leaves
// its field alone.
void SDPHandler::LoadH264Parms(VideoParms& video, const RtpMap& map) {
    for (const std::string& param : map.fmtpParams) {
        const std::string::size_type equals = param.find('=');
        if (equals == std::string::npos || equals + 1 >= param.size()) {
            continue;  // no value
        }
        const std::string name = param.substr(0, equals);
        const std::string value = param.substr(equals + 1);
        if (contains(name, "profile-level-id")) {
            if (value.size() > 3) {
                unsigned levelIdc = 0;
                // The level is the last byte of the six-digit profile-level-id: "42e01f" gives
                // "1f", which is 31. A value of exactly four characters leaves empty text, which
                // parseHex refuses, so the level becomes "1.3".
                video.strVideoLevel = parseHex(value.substr(4), levelIdc) ? H264LevelName(levelIdc) : "1.3";
            }
        } else if (contains(name, "max-mbps")) {
            (void)parseNonNegative(value, video.iFmtpMaxMbps);
        } else if (contains(name, "max-fs")) {
            (void)parseNonNegative(value, video.iFmtpMaxFrameSize);
        } else if (contains(name, "max-br")) {
            (void)parseNonNegative(value, video.iFmtpMaxBitRate);
        } else if (contains(name, "packetization-mode")) {
            (void)parseNonNegative(value, video.iFmtpPacketizationMode);
        }
    }
}

void SDPHandler::GetBfcpData(RemoteSDP& remote, const MediaSession* media) const {
    if (media == nullptr) {
        return;
    }
    remote.iVideoPresoControlIp = AddressOf(*media);
    remote.iVideoPresoControlPort = media->iPort;
    remote.iBfcpConfId = media->iBfcpConfId;
    remote.iBfcpUserId = media->iBfcpUserId;
    remote.iBfcpFloorId = media->iBfcpFloorId;
    // An exact comparison: a peer that offers both roles, such as "c-s", leaves this false.
    remote.fBfcpRemoteServerOnly = media->strFloorCtrl == "s-only";
}

// Picks the first format in the peer's order that this side supports, so the peer's preference
// decides. The order of the tests below matters only within a single format.
void SDPHandler::GetAudioRTPData(RemoteSDP& remote, const MediaSession& media, bool sessionBandwidth) const {
    bool chosen = false;
    for (const RtpMap& map : media.rtpMaps) {
        std::int32_t payload = 0;
        if (!parsePayload(map.strPayload, payload)) {
            continue;
        }
        if (!chosen) {
            std::int32_t codec = 0;
            if (contains(map.strEncoding, "opus/48000") && AudioEnabled(PAYLOAD_OPUS)) {
                codec = PAYLOAD_OPUS;
            } else if (map.strPayload == "9" && AudioEnabled(PAYLOAD_G722)) {
                codec = PAYLOAD_G722;
            } else if (IsG7221Negotiated(&map)) {
                codec = PAYLOAD_G7221;
            } else if (map.strPayload == "0" && AudioEnabled(PAYLOAD_PCMU)) {
                codec = PAYLOAD_PCMU;
            } else if (map.strPayload == "18" && AudioEnabled(PAYLOAD_G729)) {
                codec = PAYLOAD_G729;
            }
            if (codec != 0) {
                remote.eAudioCodec = codec;
                remote.iAudioPayload = payload;
                chosen = true;
            }
        }
        // Tested for each format even after a codec is chosen, since telephone events usually come
        // last. With formats "0 101", PCMU enabled and 101 mapped to telephone-event/8000, the
        // audio payload is 0 and the DTMF payload 101.
        if (map.strEncoding == "telephone-event/8000") {
            remote.iDTMFPayload = payload;
        }
    }
    remote.iAudioRTPPort = media.iPort;
    // Without a common codec both directions stay off, even when the port is open.
    remote.fAudioSend = media.iPort != 0 && chosen && media.fSend;
    remote.fAudioRecv = media.iPort != 0 && chosen && media.fRecv;
    remote.strAudioIPAddr = AddressOf(media);
    if (!sessionBandwidth) {
        addBandwidth(remote.iMaxBandwidth, media.strTIAS);
    }
    remote.srtpKey[baseSDP::SRTP_LINE_AUDIO] = media.srtpKey;
    remote.srtpSalt[baseSDP::SRTP_LINE_AUDIO] = media.srtpSalt;
    remote.eSRTPSuite[baseSDP::SRTP_LINE_AUDIO] = media.eSRTPSuite;
    // Set even for port 0 or when no codec matched, so later audio media are ignored in those
    // cases too.
    remote.fIsAudioValid = true;
}
