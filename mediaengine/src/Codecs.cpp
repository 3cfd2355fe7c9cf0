/*
 * Makes the codec objects that sessions are given. Each static create asks the failure hook first,
 * then checks its arguments, and only then constructs, so a refusal gives a null pointer and the
 * check that stopped it fills the error if the caller passed one. The H.264 factory also lowers
 * the requested limits to what the device's CPU score allows. The display names of the session
 * types are kept here too.
 */
#include "mediaengine/Codecs.h"

#include <algorithm>

#include "mediaengine/Engine.h"

namespace Draxel {
namespace media {
namespace rtp {

namespace {

// True means the factory must stop. Callers chain this with badPayload through ||, so only the
// first refusal writes the error.
bool refused(const char* factory, MivexError* error) {
    if (!EngineControl::shouldFail(factory)) {
        return false;
    }
    if (error != nullptr) {
        error->set(kMivexInjected, std::string(factory) + "::create failed");
    }
    return true;
}

// The payload type field of an RTP header has 7 bits, hence 0..127. As with refused, true means
// stop.
bool badPayload(int payload, MivexError* error) {
    if (payload >= 0 && payload <= 127) {
        return false;
    }
    if (error != nullptr) {
        error->set(kMivexInvalidArgument, "RTP payload number out of range");
    }
    return true;
}

// The encoder bound of this device by its CPU score: (level, max frame size,
// max macroblocks per second). Unmeasured devices get the lowest bound.
void cpuBound(int& level, int& maxFs, int& maxMbps) {
    const int score = Engine::getCPUScore();
    // A score of 75 falls in the middle band: level 22 and 40500 macroblocks per second, which at
    // the full 3600 macroblocks a frame is 11.25 frames per second. The top band allows 30 such
    // frames, the lowest 3.
    if (score >= 100) {
        level = 31;
        maxFs = 3600;
        maxMbps = 108000;
    } else if (score >= 60) {
        level = 22;
        maxFs = 3600;
        maxMbps = 40500;
    } else {
        level = 13;
        maxFs = 3600;
        maxMbps = 10800;
    }
}

// Zero means the caller set no limit and gets the whole bound: with a bound of 22, 0 gives 22, 31
// gives 22 and 13 stays 13.
int bounded(int given, int bound) { return given > 0 ? std::min(given, bound) : bound; }

}  // namespace

SharedPtr<PCMUCodec> PCMUCodec::create(MivexError* error) {
    return refused("PCMUCodec", error) ? nullptr : std::make_shared<PCMUCodec>();
}

SharedPtr<G722Codec> G722Codec::create(MivexError* error) {
    return refused("G722Codec", error) ? nullptr : std::make_shared<G722Codec>();
}

SharedPtr<G729ACodec> G729ACodec::create(MivexError* error) {
    return refused("G729ACodec", error) ? nullptr : std::make_shared<G729ACodec>();
}

SharedPtr<G7221Codec> G7221Codec::create(int bitrateValue, int payload, MivexError* error) {
    if (refused("G7221Codec", error) || badPayload(payload, error)) {
        return nullptr;
    }
    if (bitrateValue != 0 && bitrateValue != 1) {
        if (error != nullptr) {
            error->set(kMivexInvalidArgument, "G7221 bitrate value must be 0 or 1");
        }
        return nullptr;
    }
    return std::make_shared<G7221Codec>(bitrateValue, payload);
}

SharedPtr<OPUSCodec> OPUSCodec::create(int payload, MivexError* error) {
    if (refused("OPUSCodec", error) || badPayload(payload, error)) {
        return nullptr;
    }
    return std::make_shared<OPUSCodec>(payload);
}

H264AVCCodec::H264AVCCodec(int payload, int level, int maxFrameSize, int maxBitrate, int maxMbps, int packetizationMode,
                           bool sameEngine, std::list<VideoResolution> resolutions)
    : Codec("H264", 126, payload, 90000),
      level_(level),
      maxFrameSize_(maxFrameSize),
      maxBitrate_(maxBitrate),
      maxMbps_(maxMbps),
      packetizationMode_(packetizationMode),
      sameEngine_(sameEngine),
      resolutions_(std::move(resolutions)) {}

SharedPtr<H264AVCCodec> H264AVCCodec::create(int payload, int level, int maxFrameSize, int maxBitrate, int maxMbps,
                                             int packetizationMode, int /*flags*/, bool sameEngine,
                                             const std::list<VideoResolution>& resolutions, MivexError* error) {
    if (refused("H264AVCCodec", error) || badPayload(payload, error)) {
        return nullptr;
    }
    // Zero passes for the limits because bounded reads it as "not given"; only negative values are
    // refused.
    if (packetizationMode < 0 || packetizationMode > 1 || level < 0 || maxFrameSize < 0 || maxMbps < 0 ||
        maxBitrate < 0) {
        if (error != nullptr) {
            error->set(kMivexInvalidArgument, "H264 limits out of range");
        }
        return nullptr;
    }
    int boundLevel = 0;
    int boundFs = 0;
    int boundMbps = 0;
    cpuBound(boundLevel, boundFs, boundMbps);
    // The bitrate is handed on as given, since cpuBound has no figure for it; the other three
    // limits are capped.
    return std::make_shared<H264AVCCodec>(payload, bounded(level, boundLevel), bounded(maxFrameSize, boundFs),
                                          maxBitrate, bounded(maxMbps, boundMbps), packetizationMode, sameEngine,
                                          resolutions);
}

const char* sessionTypeName(SessionType type) {
    switch (type) {
        case Audio:
            return "Audio";
        case Video:
            return "Video";
        case Presentation:
            return "Presentation";
    }
    // Reached only by a number cast to SessionType that matches no enumerator.
    return "Unknown";
}

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
