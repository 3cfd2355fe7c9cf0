#pragma once
// Records shared by the media engine and its callers: the engine's error
// class, frame formats and render sinks, session kinds, SRTP parameters,
// codecs and statistics.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Error.h"
#include "mediaengine/SrtpSuites.h"

namespace Draxel {
namespace media {
namespace rtp {

// Engine objects are held through the engine's shared pointer.
template <typename T>
using SharedPtr = std::shared_ptr<T>;

// An engine failure. Callers make one with code 0 before a call that can fail
// and pass it in; a failing call sets its code and description.
class MivexError : public draxel::Error {
public:
    MivexError() : draxel::Error("Mivex", 0) {}
    MivexError(int code, const std::string& description) : draxel::Error("Mivex", code, description) {}

    // Sets code and description (used by the engine).
    void set(int code, const std::string& description) {
        draxel::Error::operator=(draxel::Error("Mivex", code, description));
    }
    bool failed() const { return getCode() != 0; }
};

// Engine error codes.
enum MivexErrorCode : int {
    kMivexOk = 0,
    kMivexInvalidArgument = 1,
    kMivexInvalidState = 2,
    kMivexNetwork = 3,
    kMivexInjected = 4,  // a failure a test asked for
    kMivexNotFound = 5,
};

enum DeviceType : int {
    AudioCapture = 0,
    AudioPlayout = 1,
    VideoCapture = 2,
};

enum DeviceOrientation : int {
    Orientation_0 = 0,
    Orientation_90 = 90,
    Orientation_180 = 180,
    Orientation_270 = 270,
};

enum MediaType : int {
    MediaType_Audio = 0,
    MediaType_Video = 1,
};

// Pixel formats of rendered frames: 1 planar YUV 4:2:0 ("I420"), 2 ARGB8888
// (no conversion needed), 4 the padded YUV layout.
enum PixelFormat : int {
    PixelFormat_Unknown = 0,
    PixelFormat_I420 = 1,
    PixelFormat_ARGB8888 = 2,
    PixelFormat_VHYUV = 4,
};

// A frame's format. The crop rectangle is inclusive pixel coordinates.
struct MediaFormat {
    int32_t mediaType = MediaType_Video;
    int32_t pixelFormat = PixelFormat_I420;
    int32_t width = 0;
    int32_t height = 0;
    int32_t cropTop = 0;
    int32_t cropLeft = 0;
    int32_t cropBottom = 0;
    int32_t cropRight = 0;
};

class RenderBuffer {
public:
    virtual ~RenderBuffer() = default;
    virtual const void* data() const = 0;
    virtual unsigned size() const = 0;
};

// Receives frames on an engine thread. The engine does not own a sink: its
// owner keeps it alive until it has taken it off the engine (a null sink), and
// a replaced sink gets no frame once the replacing call has returned.
class RenderSink {
public:
    virtual void render(MediaFormat* format, const void* buffer, unsigned size) = 0;
    virtual void render(MediaFormat* /*format*/, SharedPtr<RenderBuffer> /*buffer*/) {}

protected:
    ~RenderSink() = default;
};

enum SessionType : int {
    Audio = 0,
    Video = 1,
    Presentation = 2,
};

const char* sessionTypeName(SessionType type);

// SRTP master key material of one direction. `suite` is an SRTPSuite
// (mediaengine/SrtpSuites.h, the numbers the session descriptions use); the
// engine protects with SRTP_AES_CM_128_HMAC_SHA1_32 (the suite they offer and
// accept) and SRTP_AES_CM_128_HMAC_SHA1_80; SRTP_SUITE_NONE is plain RTP.
// Never logged.
struct CryptoParams {
    int32_t suite = SRTP_AES_CM_128_HMAC_SHA1_32;
    uint8_t masterKey[16] = {};
    uint8_t masterSalt[14] = {};
};

struct VideoResolution {
    int32_t width = 0;
    int32_t height = 0;
    int32_t framesPerSecond = 30;
};

// A codec made by one of the codec factories.
class Codec {
public:
    Codec(std::string name, int32_t number, int32_t payload, int32_t clockRate)
        : name_(std::move(name)), number_(number), payload_(payload), clockRate_(clockRate) {}
    virtual ~Codec() = default;
    const std::string& getName() const { return name_; }
    // The codec's own number (the static RTP payload for the audio codecs).
    int32_t getNumber() const { return number_; }
    int32_t getPayloadType() const { return payload_; }
    // The RTP clock rate of the codec's payload format, in Hz (G.722 counts at
    // 8000 although it samples at 16000).
    int32_t getClockRate() const { return clockRate_; }

private:
    std::string name_;
    int32_t number_;
    int32_t payload_;
    int32_t clockRate_;
};

// Counters of one session. Percentages are 0..100.
class MediaStatistics {
public:
    virtual ~MediaStatistics() = default;
    SharedPtr<Codec> receiveCodec;
    SharedPtr<Codec> transmitCodec;
    int32_t receivedPackets = 0;
    int32_t receivePacketsLost = 0;
    double receivePercentLost = 0;
    double receiveCumPercentLost = 0;
    int32_t receiveBitrate = 0;
    int32_t receiveJitter = 0;
    int32_t sentPackets = 0;
    int32_t transmitPacketsReceived = 0;
    int32_t transmitPacketsLost = 0;
    double transmitPercentLost = 0;
    double transmitCumPercentLost = 0;
    int32_t transmitBitrate = 0;
    int32_t transmitJitter = 0;
    int32_t transmitRoundTrip = 0;
};

class AudioStatistics : public MediaStatistics {};

class VideoStatistics : public MediaStatistics {
public:
    int32_t transmitFrameWidth = 0;
    int32_t transmitFrameHeight = 0;
    int32_t receiveFrameWidth = 0;
    int32_t receiveFrameHeight = 0;
    double transmittedFramesPerSecond = 0;
    double receivedFramesPerSecond = 0;
};

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
