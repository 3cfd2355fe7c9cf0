// The media facade's send-resolution rules and H.264 transmit codecs: level
// tables, the peer's kind from its description and contact header, and the
// codec made from the peer's limits and this device's.

#include <algorithm>
#include <vector>

#include "commonmedia/CommonMedia.h"
#include "commonmedia/VideoUtils.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

const char* const kLevelNames[16] = {"1", "1.b", "1.1", "1.2", "1.3", "2",   "2.1", "2.2",
                                     "3", "3.1", "3.2", "4",   "4.1", "4.2", "5",   "5.1"};
const int kMivexLevels[16] = {10, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 41, 41, 41};
const int kDefaultProfileIndex = 4;  // "1.3"
const int kMaxFsOfSmallPeers = 36864;

const VideoResolution kResolutions[32] = {
    {176, 144, 30},   {352, 288, 30},  {160, 120, 30},   {320, 240, 30},   {640, 480, 30},  {704, 528, 30},
    {128, 96, 30},    {320, 240, 30},  {640, 480, 30},   {704, 528, 30},   {1280, 720, 30}, {1024, 576, 30},
    {640, 360, 30},   {512, 288, 30},  {320, 180, 30},   {256, 144, 30},   {1024, 768, 30}, {1024, 576, 30},
    {800, 600, 30},   {640, 480, 30},  {1920, 1080, 30}, {1680, 1050, 30}, {1600, 900, 30}, {1440, 900, 30},
    {1280, 1024, 30}, {1280, 800, 30}, {1280, 720, 30},  {1152, 864, 30},  {1024, 768, 30}, {1024, 600, 30},
    {800, 600, 30},   {640, 480, 30},
};

std::list<VideoResolution> rows(int first, int last) {
    return std::list<VideoResolution>(kResolutions + first, kResolutions + last + 1);
}

}  // namespace

int CommonMedia::H264ToMivexCodecLevel(int index) {
    if (index < 0 || index > 15) {
        return 13;
    }
    return kMivexLevels[index];
}

int CommonMedia::MivexToH264CodecLevel(int level) {
    switch (level) {
        case 10:
            return 0;
        case 11:
            return 2;
        case 12:
            return 3;
        case 13:
            return 4;
        case 20:
            return 5;
        case 21:
            return 6;
        case 22:
            return 7;
        case 30:
            return 8;
        case 31:
            return 9;
        case 32:
            return 10;
        case 40:
            return 11;
        case 41:
            return 12;
        default:
            return kDefaultProfileIndex;
    }
}

int CommonMedia::ConvertToProfile(const std::string& name) {
    for (int i = 0; i < 16; ++i) {
        if (name == kLevelNames[i]) {
            return i;
        }
    }
    return kDefaultProfileIndex;
}

const char* CommonMedia::LevelName(int index) { return kLevelNames[std::clamp(index, 0, 15)]; }

std::string CommonMedia::SetProfileLevel(const char* name) {
    CM_TRACE("CommonMedia::SetProfileLevel (%s)", name != nullptr ? name : "");
    profileLevel = LevelName(ConvertToProfile(name != nullptr ? name : ""));
    return profileLevel;
}

bool CommonMedia::isRemoteEndpointMivexBased() const { return (remoteSdp.mainVideo.iFmtpMaxFrameSize & 1) != 0; }

void CommonMedia::ParseContactHeader() {
    std::vector<std::string> parts;
    VideoUtils::split(parts, contactHeader, ";");
    remoteIsTelepresence = std::find(parts.begin(), parts.end(), "x-morvane-tip") != parts.end();
}

std::list<VideoResolution> CommonMedia::getTxResolutionWhitelistMain(const VideoParms& video) const {
    const int level = ConvertToProfile(video.strVideoLevel);
    const int maxFs = video.iFmtpMaxFrameSize;
    if (maxFs >= 1 && maxFs <= kMaxFsOfSmallPeers) {
        if (IsRemoteEndpointTevra()) {
            CM_TRACE("We think we are sending to TEVRA, x-morvane-tip detected");
            return rows(10, 15);
        }
        if ((maxFs & 1) != 0 || level <= 8) {
            CM_TRACE(
                "We think we are sending to one of the MIVEX based video endpoints, or an older version of "
                "this client. No whitelist needed.");
            return {};
        }
        CM_TRACE("We think we are sending to: possibly TEVRA, or maybe something else entirely");
        return rows(10, 15);
    }
    if (level <= 6) {
        CM_TRACE("We think we are sending to one of: the low-end room and desktop endpoints");
        return rows(0, 1);
    }
    if (level == 7) {
        CM_TRACE("We think we are sending to one of: the mid-range endpoints (level 2.2)");
        return rows(2, 5);
    }
    if (level == 8) {
        CM_TRACE("We think we are sending to one of: the mid-range endpoints (level 3)");
        return rows(6, 9);
    }
    CM_TRACE("We think we are sending to one of: the high-end endpoints");
    return rows(10, 15);
}

std::list<VideoResolution> CommonMedia::getTxResolutionWhitelistPreso(const VideoParms& video) const {
    if ((video.iFmtpMaxFrameSize & 1) != 0) {
        CM_TRACE("We think we are sending to a MIVEX based endpoint. No Presentation whitelist needed.");
        return {};
    }
    if (IsRemoteEndpointTevra()) {
        CM_TRACE("We think we are sending to: TEVRA");
        return rows(16, 19);
    }
    CM_TRACE("We think we are sending to: an endpoint that is NOT a MIVEX based endpoint or TEVRA.");
    return rows(20, 31);
}

bool CommonMedia::CreateH264Codec(bool preso, ErrorPtr* error) {
    const VideoParms& remote = preso ? remoteSdp.presoVideo : remoteSdp.mainVideo;
    const SessionPtr& session = preso ? presoSession : videoSession;
    const bool sameEngine = isRemoteEndpointMivexBased();
    const int level = H264ToMivexCodecLevel(ConvertToProfile(remote.strVideoLevel));
    // The same-engine marker is one bit of max-fs; a frame size never goes
    // below 0 (0 takes the engine's bound).
    const int frameSize = std::max(0, remote.iFmtpMaxFrameSize - (sameEngine ? 1 : 0));
    VideoProfileSettings settings;
    auto profiles = getOSFactory()->getVideoProfileSettings();
    const bool haveSettings =
        preso ? profiles->GetTXVideoPresoProfileSettings(level, frameSize, remote.iFmtpMaxMbps, settings)
              : profiles->GetTXVideoProfileSettings(level, frameSize, remote.iFmtpMaxMbps, settings);
    if (!haveSettings) {
        CM_TRACE("Alert! transmit video profile not available");
    }
    const std::list<VideoResolution> resolutions =
        preso ? getTxResolutionWhitelistPreso(remote) : getTxResolutionWhitelistMain(remote);

    MivexError engineError;
    SharedPtr<H264AVCCodec> codec =
        H264AVCCodec::create(remote.iVideoPayload, settings.level, settings.maxFrameSize, remote.iFmtpMaxBitRate,
                             settings.maxMbps, remote.iFmtpPacketizationMode, 0, sameEngine, resolutions, &engineError);
    if (!codec) {
        CM_TRACE("Warning! MIVEX failed on H264 TX codec creation. Attempt default creation");
        engineError = MivexError();
        codec = H264AVCCodec::create(remote.iVideoPayload, settings.level, 0, 0, 0, 0, 0, sameEngine, resolutions,
                                     &engineError);
    }
    CM_TRACE("call H264AVCCodec::create with %d, %d, %d, %d, %d, %d, %d, %d", remote.iVideoPayload, settings.level,
             settings.maxFrameSize, remote.iFmtpMaxBitRate, settings.maxMbps, remote.iFmtpPacketizationMode,
             sameEngine ? 1 : 0, codec ? codec->getMaxMbps() : 0);
    bool given = false;
    if (codec && session) {
        given = session->setTransmitCodec(codec, &engineError);
    }
    if (given) {
        return true;
    }
    if (engineError.failed()) {
        assignEngineError(error, engineError);
    } else if (error != nullptr) {
        *error = createCommonMediaError(CommonMediaUnknownError);
    }
    return false;
}

bool CommonMedia::CreateTxVideoCodec(ErrorPtr* error) { return CreateH264Codec(false, error); }

bool CommonMedia::CreateTxVideoPresoCodec(ErrorPtr* error) { return CreateH264Codec(true, error); }
