#pragma once
// Codec factories. Each create() answers an empty pointer on failure and then
// fills the error record when one is given. The engine carries no encoder or
// decoder: a codec object describes what a session is to send or accept.
// Failures can be asked for through EngineControl (tests).

#include <list>
#include <string>

#include "mediaengine/MediaTypes.h"

namespace Draxel {
namespace media {
namespace rtp {

class PCMUCodec : public Codec {
public:
    static SharedPtr<PCMUCodec> create(MivexError* error = nullptr);
    PCMUCodec() : Codec("PCMU", 0, 0, 8000) {}
};

class G722Codec : public Codec {
public:
    static SharedPtr<G722Codec> create(MivexError* error = nullptr);
    G722Codec() : Codec("G722", 9, 9, 8000) {}
};

class G729ACodec : public Codec {
public:
    static SharedPtr<G729ACodec> create(MivexError* error = nullptr);
    G729ACodec() : Codec("G729A", 18, 18, 8000) {}
};

// bitrate value 1 is 32 kbit/s, 0 is 24 kbit/s.
class G7221Codec : public Codec {
public:
    static SharedPtr<G7221Codec> create(int bitrateValue, int payload, MivexError* error = nullptr);
    G7221Codec(int bitrateValue, int payload) : Codec("G7221", 121, payload, 16000), bitrateValue_(bitrateValue) {}
    int getBitrateValue() const { return bitrateValue_; }

private:
    int bitrateValue_;
};

class OPUSCodec : public Codec {
public:
    static SharedPtr<OPUSCodec> create(int payload, MivexError* error = nullptr);
    explicit OPUSCodec(int payload) : Codec("OPUS", 120, payload, 48000) {}
};

// H.264 with its limits. A limit given as 0 takes the engine's bound for this
// device (from the CPU score, Engine::setCPUScore); a given limit above that
// bound is lowered to it. Levels are the engine's values (ten times the H.264
// level).
class H264AVCCodec : public Codec {
public:
    static SharedPtr<H264AVCCodec> create(int payload, int level, int maxFrameSize, int maxBitrate, int maxMbps,
                                          int packetizationMode, int flags, bool sameEngine,
                                          const std::list<VideoResolution>& resolutions, MivexError* error = nullptr);

    int getLevel() const { return level_; }
    int getMaxFrameSize() const { return maxFrameSize_; }
    int getMaxBitrate() const { return maxBitrate_; }
    int getMaxMbps() const { return maxMbps_; }
    int getPacketizationMode() const { return packetizationMode_; }
    bool isSameEngine() const { return sameEngine_; }
    const std::list<VideoResolution>& getResolutions() const { return resolutions_; }

    H264AVCCodec(int payload, int level, int maxFrameSize, int maxBitrate, int maxMbps, int packetizationMode,
                 bool sameEngine, std::list<VideoResolution> resolutions);

private:
    int level_;
    int maxFrameSize_;
    int maxBitrate_;
    int maxMbps_;
    int packetizationMode_;
    bool sameEngine_;
    std::list<VideoResolution> resolutions_;
};

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
