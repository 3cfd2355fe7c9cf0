// The writing side of SDPHandler: offers and answers.

#include <openssl/evp.h>
#include <sys/time.h>
#include <chrono>

#include <algorithm>
#include <cctype>

#include "SDPHandlerText.h"
#include "commonmedia/SDPHandler.h"
#include "commonmedia/VideoUtils.h"
#include "draxel/SecureString.h"
#include "draxel/TimeSource.h"

namespace {

const char kEol[] = "\r\n";
const int kTelephoneEventPayload = 101;

// Wall-clock milliseconds modulo 2^32.
std::uint32_t wallClockMilliseconds() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(draxel::TimeSource::real()->wallNow().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

void appendLine(std::string& out, const char* text) {
    out += text;
    out += kEol;
}

void appendLine(std::string& out, const std::string& text) {
    out += text;
    out += kEol;
}

const char* addressType(bool ipv6) { return ipv6 ? " IN IP6 " : " IN IP4 "; }

// The first remote application description whose m-line names BFCP (or the
// last one, when `last`).
const MediaSession* findBfcp(const std::vector<MediaSession>& sessions, bool last) {
    const MediaSession* found = nullptr;
    for (const MediaSession& media : sessions) {
        if (media.eMediaType == MEDIA_APPLICATION && media.strMediaLine.find("BFCP") != std::string::npos) {
            found = &media;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

}  // namespace

void GetSRTPKey(std::string& text, const unsigned char* key, const unsigned char* salt) {
    unsigned char raw[kSRTPKeyLength + kSRTPSaltLength];
    std::copy(key, key + kSRTPKeyLength, raw);
    std::copy(salt, salt + kSRTPSaltLength, raw + kSRTPKeyLength);
    unsigned char encoded[41];  // 40 characters and the terminator EVP_EncodeBlock writes
    const int length = EVP_EncodeBlock(encoded, raw, static_cast<int>(sizeof raw));
    text.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    draxel::guaranteed_memset(raw, 0, sizeof raw);
    draxel::guaranteed_memset(encoded, 0, sizeof encoded);
}

SDPHandler::SDPHandler() : SDPHandler(wallClockMilliseconds()) {}

SDPHandler::SDPHandler(std::uint32_t sessionId) : uSessionId(sessionId) {}

SDPHandler::~SDPHandler() = default;

void SDPHandler::InitializeLocalSDP(const LocalSDP& local) { localSdp = local; }

void SDPHandler::SetDefaultLocalIPAddr(const std::string& address) { localSdp.SetDefaultLocalIPAddr(address); }

std::string SDPHandler::GetLocalSDP() { return remoteSessions.empty() ? GetOffer() : GetAnswer(); }

std::string SDPHandler::GetOffer() {
    if (localSdp.strDefaultLocalIPAddr.empty()) {
        return std::string();
    }
    std::string out;
    out.reserve(2048);
    WritePreamble(out);
    WriteAudio(out, false);
    WriteVideo(out, localSdp.mainVideo, false);
    if (fPresentation) {
        WriteVideo(out, localSdp.presoVideo, false);
        WriteApplication(out, false);
    }
    return out;
}

std::string SDPHandler::GetAnswer() {
    if (remoteSessions.empty()) {
        return std::string();
    }
    std::string out;
    out.reserve(2048);
    WritePreamble(out);
    WriteAudio(out, true);
    WriteVideo(out, localSdp.mainVideo, true);
    if (fPresentation) {
        WriteVideo(out, localSdp.presoVideo, true);
        WriteApplication(out, true);
    }
    WriteRejectedMedia(out);
    return out;
}

void SDPHandler::WritePreamble(std::string& out) {
    // Wraps instead of overflowing after 2^31 descriptions.
    iSessionVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(iSessionVersion) + 1u);
    appendLine(out, "v=0");
    out += "o=MorvaneQueltoGuest";
    if (!localSdp.strClientType.empty()) {
        out += "-";
        out += localSdp.strClientType;
    }
    out += " ";
    out += VideoUtils::ConvertUInt(uSessionId);
    out += " ";
    out += VideoUtils::ConvertInt(iSessionVersion);
    out += addressType(localSdp.fIsIPv6);
    appendLine(out, localSdp.strOriginAddr.empty() ? localSdp.strDefaultLocalIPAddr : localSdp.strOriginAddr);
    appendLine(out, "s=-");
    out += "c=IN ";
    out += localSdp.fIsIPv6 ? "IP6 " : "IP4 ";
    appendLine(out, localSdp.strDefaultLocalIPAddr);
    if (localSdp.iMaxBandwidth != 0) {
        appendLine(out, "b=AS:" + VideoUtils::ConvertInt(localSdp.iMaxBandwidth / 1000));
    }
    appendLine(out, "t=0 0");
}

std::string SDPHandler::PayloadNumber(PayloadType codec) const {
    switch (codec) {
        case PAYLOAD_PCMU:
            return "0";
        case PAYLOAD_H264_MODE1:
            return VideoUtils::ConvertInt(localSdp.iH264Mode1Payload);
        case PAYLOAD_G729:
            return "18";
        case PAYLOAD_G7221:
            return "104";
        case PAYLOAD_H264_MODE0:
            return VideoUtils::ConvertInt(localSdp.iH264Mode0Payload);
        case PAYLOAD_G722:
            return "9";
        case PAYLOAD_OPUS:
            return "114";
        default:
            return std::string();
    }
}

void SDPHandler::AddRTPMap(std::string& out, PayloadType codec) const {
    switch (codec) {
        case PAYLOAD_PCMU:
            appendLine(out, "a=rtpmap:0 PCMU/8000");
            break;
        case PAYLOAD_H264_MODE1:
        case PAYLOAD_H264_MODE0:
            appendLine(out, "a=rtpmap:" + PayloadNumber(codec) + " H264/90000");
            break;
        case PAYLOAD_G729:
            appendLine(out, "a=rtpmap:18 G729/8000");
            appendLine(out, "a=fmtp:18 annexb=no");
            break;
        case PAYLOAD_G7221:
            appendLine(out, "a=rtpmap:104 G7221/16000");
            appendLine(out, "a=fmtp:104 bitrate=32000");
            break;
        case PAYLOAD_G722:
            appendLine(out, "a=rtpmap:9 G722/8000");
            break;
        case PAYLOAD_OPUS:
            appendLine(out, "a=rtpmap:114 opus/48000/2");
            break;
        default:
            break;
    }
}

bool SDPHandler::AudioEnabled(std::int32_t codec) const { return (localSdp.eAudioCodec & codec) != 0; }

std::int32_t SDPHandler::GetAudioPayload() const {
    if (remoteSessions.empty()) {
        return localSdp.eAudioCodec;
    }
    std::int32_t chosen = PAYLOAD_NONE;
    for (const MediaSession& media : remoteSessions) {
        if (media.eMediaType != MEDIA_AUDIO) {
            continue;
        }
        for (const RtpMap& map : media.rtpMaps) {
            std::int32_t match = 0;
            if (map.strPayload == "9" && AudioEnabled(PAYLOAD_G722)) {
                match = PAYLOAD_G722;
            } else if (IsG7221Negotiated(&map)) {
                match = PAYLOAD_G7221;
            } else if (map.strPayload == "0" && AudioEnabled(PAYLOAD_PCMU)) {
                match = PAYLOAD_PCMU;
            } else if (map.strPayload == "18" && AudioEnabled(PAYLOAD_G729)) {
                match = PAYLOAD_G729;
            } else if (map.strEncoding.find("opus/48000") != std::string::npos && AudioEnabled(PAYLOAD_OPUS)) {
                match = PAYLOAD_OPUS;
            }
            if (match != 0) {
                chosen = match;  // a later audio description with a match overrides
                break;
            }
        }
    }
    return chosen;
}

bool SDPHandler::IsG7221Negotiated(const RtpMap* map) const {
    if (map == nullptr || !AudioEnabled(PAYLOAD_G7221) || map->strEncoding != "G7221/16000") {
        return false;
    }
    for (const std::string& param : map->fmtpParams) {
        if (param.compare(0, 13, "bitrate=32000") == 0) {
            return true;
        }
    }
    return false;
}

bool SDPHandler::IsRemoteSecure(int line) const {
    for (const MediaSession& media : remoteSessions) {
        if (media.eSRTPSuite == SRTP_SUITE_NONE) {
            continue;
        }
        if ((line == baseSDP::SRTP_LINE_AUDIO && media.eMediaType == MEDIA_AUDIO) ||
            (line == baseSDP::SRTP_LINE_MAIN_VIDEO && media.eMediaType == MEDIA_VIDEO) ||
            (line == baseSDP::SRTP_LINE_PRESO_VIDEO && media.eMediaType == MEDIA_VIDEO &&
             media.eVideoType == VIDEO_PRESENTATION)) {
            return true;
        }
    }
    return false;
}

bool SDPHandler::UseSecureParms(int line) const { return fUseSRTP && (remoteSessions.empty() || IsRemoteSecure(line)); }

void SDPHandler::WriteCrypto(std::string& out, int line, bool answer) const {
    if (line < 0 || line >= baseSDP::kSRTPLines || localSdp.eSRTPSuite[line] == SRTP_SUITE_NONE) {
        return;
    }
    std::string tag = "1";
    if (answer) {
        const MediaSession* match = nullptr;
        for (const MediaSession& media : remoteSessions) {
            if (media.eSRTPSuite == SRTP_SUITE_NONE) {
                continue;
            }
            if ((line == baseSDP::SRTP_LINE_AUDIO && media.eMediaType == MEDIA_AUDIO) ||
                (line == baseSDP::SRTP_LINE_MAIN_VIDEO && media.eMediaType == MEDIA_VIDEO &&
                 media.eVideoType == VIDEO_MAIN) ||
                (line == baseSDP::SRTP_LINE_PRESO_VIDEO && media.eMediaType == MEDIA_VIDEO &&
                 media.eVideoType == VIDEO_PRESENTATION)) {
                match = &media;
                break;
            }
        }
        if (match == nullptr) {
            return;
        }
        tag = VideoUtils::ConvertInt(match->iCryptoTag);
    }
    std::string key;
    GetSRTPKey(key, localSdp.srtpKey[line].data(), localSdp.srtpSalt[line].data());
    out += "a=crypto:";
    out += tag;
    out += " ";
    out += SRTPSuiteName(localSdp.eSRTPSuite[line]);
    out += " inline:";
    out += key;
    out += kEol;
    draxel::SecureStringUtils::DraxelZeroString(key);
}

void SDPHandler::WriteDirection(std::string& out, std::int32_t mediaType, std::int32_t videoType, bool answer) const {
    const bool mainVideo = mediaType == MEDIA_VIDEO && videoType == VIDEO_MAIN;
    if (!answer) {
        appendLine(out, mainVideo && localSdp.fMainVideoRecvOnly ? "a=recvonly" : "a=sendrecv");
        return;
    }
    const MediaSession* remote = nullptr;
    for (const MediaSession& media : remoteSessions) {
        if (media.eMediaType == mediaType && media.eVideoType == videoType) {
            remote = &media;
            break;
        }
    }
    if (remote == nullptr) {
        return;
    }
    if (mainVideo && localSdp.fMainVideoRecvOnly) {
        appendLine(out, remote->iPort != 0 && remote->fRecv ? "a=recvonly" : "a=inactive");
    } else if (remote->iPort == 0 || (!remote->fRecv && !remote->fSend)) {
        appendLine(out, "a=inactive");
    } else if (remote->fRecv && remote->fSend) {
        appendLine(out, "a=sendrecv");
    } else if (remote->fRecv) {
        appendLine(out, "a=recvonly");
    } else {
        appendLine(out, "a=sendonly");
    }
}

void SDPHandler::WriteRtcp(std::string& out, std::int32_t port) const {
    if (port == 0) {
        return;
    }
    out += "a=rtcp:";
    out += VideoUtils::convertLong(static_cast<long>(port) + 1);
    out += addressType(localSdp.fIsIPv6);
    appendLine(out, localSdp.strDefaultLocalIPAddr);
}

void SDPHandler::WriteAudio(std::string& out, bool answer) const {
    if (localSdp.audioCodecOrder.empty()) {
        return;
    }
    const std::int32_t mask = GetAudioPayload();
    const bool secure = UseSecureParms(baseSDP::SRTP_LINE_AUDIO);
    out += "m=audio ";
    out += VideoUtils::ConvertInt(localSdp.iAudioRTPPort);
    out += secure ? " RTP/SAVP" : " RTP/AVP";
    for (const PayloadType codec : localSdp.audioCodecOrder) {
        if ((mask & codec) != 0) {
            out += " ";
            out += PayloadNumber(codec);
        }
    }
    out += " ";
    out += VideoUtils::ConvertInt(kTelephoneEventPayload);
    out += kEol;
    if (localSdp.iMaxBandwidth > 63999) {
        appendLine(out, "b=TIAS:64000");
    }
    if (secure) {
        WriteCrypto(out, baseSDP::SRTP_LINE_AUDIO, answer);
    }
    for (const PayloadType codec : localSdp.audioCodecOrder) {
        if ((mask & codec) != 0) {
            AddRTPMap(out, codec);
        }
    }
    appendLine(out, "a=rtpmap:101 telephone-event/8000");
    appendLine(out, "a=fmtp:101 0-15");
    WriteDirection(out, MEDIA_AUDIO, VIDEO_NONE, answer);
    WriteRtcp(out, localSdp.iAudioRTPPort);
}

void SDPHandler::WriteH264Fmtp(std::string& out, const VideoParms& video, bool mode1) const {
    out += "a=fmtp:";
    out += PayloadNumber(mode1 ? PAYLOAD_H264_MODE1 : PAYLOAD_H264_MODE0);
    out += " profile-level-id=4200";
    out += H264LevelIdcHex(video.strVideoLevel);
    if (video.iFmtpMaxBitRate != 0) {
        out += ";max-br=" + VideoUtils::ConvertInt(video.iFmtpMaxBitRate);
    }
    if (video.iFmtpMaxMbps != 0) {
        out += ";max-mbps=" + VideoUtils::ConvertInt(video.iFmtpMaxMbps);
    }
    if (video.iFmtpMaxFrameSize != 0) {
        // An even frame size is written as the next odd number.
        const long frameSize = video.iFmtpMaxFrameSize % 2 == 0 ? static_cast<long>(video.iFmtpMaxFrameSize) + 1
                                                                : static_cast<long>(video.iFmtpMaxFrameSize);
        out += ";max-fs=" + VideoUtils::convertLong(frameSize);
    }
    if (mode1) {
        out += ";packetization-mode=1;max-rcmd-nalu-size=32000;level-asymmetry-allowed=1";
    } else {
        out += ";packetization-mode=0;max-rcmd-nalu-size=0;level-asymmetry-allowed=1";
    }
    out += kEol;
}

void SDPHandler::WriteVideo(std::string& out, const VideoParms& video, bool answer) const {
    if (video.eVideoCodec == 0) {
        return;
    }
    const bool presentation = video.eVideoType == VIDEO_PRESENTATION;
    const int line = presentation ? baseSDP::SRTP_LINE_PRESO_VIDEO : baseSDP::SRTP_LINE_MAIN_VIDEO;
    const bool secure = UseSecureParms(line);
    const bool mode1 = (video.eVideoCodec & PAYLOAD_H264_MODE1) != 0;
    const bool anyH264 = mode1 || (video.eVideoCodec & PAYLOAD_H264_MODE0) != 0;

    out += "m=video ";
    out += VideoUtils::ConvertInt(video.iVideoRTPPort);
    out += secure ? " RTP/SAVP " : " RTP/AVP ";
    if (mode1) {
        out += PayloadNumber(PAYLOAD_H264_MODE1);
    }
    if (anyH264) {
        out += " ";
        out += PayloadNumber(PAYLOAD_H264_MODE0);
    }
    out += kEol;
    if (mode1) {
        const std::int32_t bandwidth = localSdp.iMaxBandwidth;
        if (bandwidth > 63999 && bandwidth != 64000) {
            appendLine(out, "b=TIAS:" + VideoUtils::ConvertInt(bandwidth - 64000));
        }
        if (secure) {
            WriteCrypto(out, line, answer);
        }
        AddRTPMap(out, PAYLOAD_H264_MODE1);
        WriteH264Fmtp(out, video, true);
    }
    if (anyH264) {
        AddRTPMap(out, PAYLOAD_H264_MODE0);
        WriteH264Fmtp(out, video, false);
        WriteDirection(out, MEDIA_VIDEO, presentation ? VIDEO_PRESENTATION : VIDEO_MAIN, answer);
        WriteRtcp(out, video.iVideoRTPPort);
    }
    appendLine(out, presentation ? "a=label:9" : "a=label:8");
    appendLine(out, presentation ? "a=content:slides" : "a=content:main");
    appendLine(out, "a=rtcp-fb:* ccm fir");
    appendLine(out, "a=rtcp-fb:* nack pli");
}

void SDPHandler::WriteApplication(std::string& out, bool answer) const {
    std::string port;
    std::string floorControl;
    if (!answer) {
        port = VideoUtils::ConvertInt(localSdp.iVideoPresoControlPort);
        floorControl = "a=floorctrl:c-s";
    } else {
        // Only an offer with a BFCP application description is answered with
        // one: without it there is no port to answer and no floor to share.
        const MediaSession* first = findBfcp(remoteSessions, false);
        if (first == nullptr) {
            return;
        }
        port = first->iPort != 0 ? VideoUtils::ConvertInt(localSdp.iVideoPresoControlPort) : "0";
        const MediaSession* last = findBfcp(remoteSessions, true);
        floorControl = last->strFloorCtrl == "s-only" ? "a=floorctrl:c-only" : "a=floorctrl:s-only";
    }
    appendLine(out, "m=application " + port + " UDP/BFCP *");
    appendLine(out, floorControl);
    appendLine(out, "a=floorid:2 mstrm:9");
    appendLine(out, "a=confid:15");
    appendLine(out, "a=userid:15");
}

void SDPHandler::WriteRejectedMedia(std::string& out) const {
    if (iAnsweredMediaCount < 0) {
        return;
    }
    for (std::size_t i = static_cast<std::size_t>(iAnsweredMediaCount); i < remoteSessions.size(); ++i) {
        const MediaSession& media = remoteSessions[i];
        const std::vector<std::string> parts = sdptext::words(media.strMediaLine);
        if (parts.empty()) {
            continue;
        }
        out += parts[0];
        out += " 0";
        for (std::size_t w = 2; w < parts.size(); ++w) {
            out += " ";
            out += parts[w];
        }
        out += kEol;
        if (!media.strConnectAddr.empty()) {
            appendLine(out, "c=IN IP4 " + media.strConnectAddr);
        }
    }
}

std::string SDPHandler::MaskSecretsForLog(const std::string& sdp) {
    static const char kMarker[] = "inline:";
    const std::size_t markerLength = sizeof kMarker - 1;
    std::string out;
    out.reserve(sdp.size());
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type found = sdp.find(kMarker, from);
        if (found == std::string::npos) {
            out.append(sdp, from, std::string::npos);
            return out;
        }
        const std::string::size_type keyStart = found + markerLength;
        std::string::size_type keyEnd = keyStart;
        while (keyEnd < sdp.size() && sdp[keyEnd] != '|' && !std::isspace(static_cast<unsigned char>(sdp[keyEnd]))) {
            ++keyEnd;
        }
        out.append(sdp, from, keyStart - from);
        out += "<masked, " + std::to_string(keyEnd - keyStart) + " characters>";
        from = keyEnd;
    }
}
