#pragma once
// The media engine: devices, render sinks and self view, session groups with
// their audio, video and presentation sessions, the CPU score.
//
// The engine carries no audio or video codec. Sessions keep the state they
// are put in (codecs, SRTP parameters, directions, mute, bandwidths) and
// record every call; an engine thread ("MivexFrames") renders synthetic I420
// frames to the local render sink while the self view runs and to each video
// session's sink while it receives, and advances the sessions' statistics.
// Failures can be asked for through EngineControl.
//
// Threads: every operation may be called on any thread. Render sinks are
// called on the frame thread; a sink must not set render sinks from render().
// Observers are held weakly and called outside the engine's locks, on the
// calling thread or the frame thread.

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/Codecs.h"
#include "mediaengine/Connections.h"
#include "mediaengine/MediaTypes.h"
#include "mediaengine/Rtp.h"

namespace Draxel {
namespace media {
namespace rtp {

class Session;
class SessionGroup;

enum BitrateAdaptationMode : int {
    NO_ADAPT = 0,
    RAPID_ADAPT = 1,
};

class SessionGroupObserver {
public:
    virtual ~SessionGroupObserver() = default;
    virtual void onSessionCreated(SessionGroup* group, Session* session) = 0;
    virtual void onSessionDestroyed(SessionGroup* group, Session* session) = 0;
    virtual void onKeyFrameRequest(SessionGroup* group, Session* session) = 0;
    virtual void onBitrateAdaptationChange(int reason, int oldBitrate, int newBitrate) = 0;
    virtual void onVideoTransmitStoppingRequest(SessionGroup* group, Session* session) = 0;
    virtual void onMediaTransmitStatusUpdate(SessionGroup* group, Session* session, int status) = 0;
    virtual void onPelornError(SessionGroup* group, int code) = 0;
};

class EngineObserver {
public:
    virtual ~EngineObserver() = default;
    virtual void onCaptureBegin() = 0;
    virtual void onCaptureEnd() = 0;
    virtual void onSessionGroupCreated(SessionGroup* group) = 0;
    virtual void onSessionGroupDestroyed(SessionGroup* group) = 0;
    virtual void onInputDeviceNotFound(DeviceType type) = 0;
    virtual void onInputDeviceCapture(DeviceType type, const std::string& name) = 0;
    virtual void onInputDeviceBusy(DeviceType type, const std::string& name) = 0;
    virtual void onInputDeviceLost(DeviceType type, const std::string& name) = 0;
    virtual void onOutputDeviceNotFound(DeviceType type) = 0;
    virtual void onDeviceError(DeviceType type, int code) = 0;
};

// One media stream over an RTP and RTCP connection pair.
class Session {
public:
    virtual ~Session() = default;

    virtual SessionType getType() const = 0;

    // Receive codecs, in order of preference.
    virtual bool addCodec(SharedPtr<Codec> codec, MivexError* error = nullptr) = 0;
    virtual bool setTransmitCodec(SharedPtr<Codec> codec, MivexError* error = nullptr) = 0;
    // SRTP parameters of one direction (null: none).
    virtual bool setCryptoParams(const CryptoParams* params, bool transmit, MivexError* error = nullptr) = 0;
    virtual bool setRemoteAddress(const std::string& address, int port, MivexError* error = nullptr) = 0;
    // Null sink: frames stop. The format's size is the size frames are
    // rendered at (0 x 0: 640 x 360).
    virtual bool setRenderSink(RenderSink* sink, const MediaFormat* format, MivexError* error = nullptr) = 0;

    // Starts sending RTP of the transmit codec's payload number to the peer
    // (host connections: this address and port, RTCP the next port; ICE
    // connections: the concluded path), a packet every 20 ms. SRTP
    // parameters: null takes those of setCryptoParams, or plain RTP; suite
    // SRTP_SUITE_NONE is plain RTP; parameters SRTP cannot take fail the start
    // (false and the error, not transmitting).
    virtual bool startMediaTransmit(const std::string& address, int port, const CryptoParams* params = nullptr,
                                    MivexError* error = nullptr) = 0;
    // Starts counting the packets of the RTP connection (SRTP parameters as
    // above): accepted packets, sequence gaps, packets that fail to
    // unprotect (dropped), telephone events of the DTMF payload number.
    virtual bool startMediaReceive(const CryptoParams* params = nullptr, MivexError* error = nullptr) = 0;
    virtual bool stopMediaTransmit(MivexError* error = nullptr) = 0;
    virtual bool stopMediaReceive(MivexError* error = nullptr) = 0;

    virtual bool mute(MivexError* error = nullptr) = 0;
    virtual bool unmute(MivexError* error = nullptr) = 0;
    virtual bool getMuteState() const = 0;

    // An AudioStatistics for audio, a VideoStatistics for video and
    // presentation sessions; a fresh copy on every call.
    virtual SharedPtr<MediaStatistics> getMediaStatistics(MivexError* error = nullptr) const = 0;

    // What the receive side has seen, for inspection.
    virtual ReceiveCounters getReceiveCounters() const = 0;
    // Telephone events received, each once, in order of arrival.
    virtual std::vector<ReceivedTelephoneEvent> getReceivedTelephoneEvents() const = 0;

    // State, for inspection.
    virtual bool isTransmitting() const = 0;
    virtual bool isReceiving() const = 0;
    virtual SharedPtr<Codec> getTransmitCodec() const = 0;
    virtual std::vector<SharedPtr<Codec>> getReceiveCodecs() const = 0;
    virtual bool hasCryptoParams(bool transmit) const = 0;
    virtual std::string getRemoteAddress() const = 0;
    virtual int getRemotePort() const = 0;
    virtual SharedPtr<Connection> getRtpConnection() const = 0;
    virtual SharedPtr<Connection> getRtcpConnection() const = 0;
    // Every call made on the session, as "operation" or "operation(argument)".
    virtual std::vector<std::string> getCalls() const = 0;
};

// The audio session; its DTMF operations. (Every session object implements
// this interface; on video and presentation sessions the DTMF operations fail.)
class AudioSession : public Session {
public:
    // Payload number of RFC 4733 telephone events (96..127).
    virtual bool setDTMFPayloadType(int payload, MivexError* error = nullptr) = 0;
    virtual int getDTMFPayloadType() const = 0;
    // Starts a tone of event 0..15 (RFC 4733 numbering): its event packets
    // replace the audio packets until stopDTMF, whose end packet goes three
    // times. Needs a payload number and a running transmit.
    virtual bool startDTMF(int event, MivexError* error = nullptr) = 0;
    // Ends the tone (nothing when none is on).
    virtual bool stopDTMF(MivexError* error = nullptr) = 0;
    virtual std::vector<int> getSentTelephoneEvents() const = 0;
};

class SessionGroup {
public:
    virtual ~SessionGroup() = default;

    virtual void registerObserver(std::weak_ptr<SessionGroupObserver> observer) = 0;
    virtual void unregisterObserver(SessionGroupObserver* observer) = 0;

    virtual bool setBitrateAdaptationMode(int mode, MivexError* error = nullptr) = 0;
    // Largest RTP payload in octets (the call uses 512).
    virtual bool setMaxRtpPayloadSize(int octets, MivexError* error = nullptr) = 0;
    // 0: RTP and RTCP on separate connections (the call uses 0).
    virtual bool setRtcpMuxMode(int mode, MivexError* error = nullptr) = 0;

    // A session over the connection pair; an AudioSession for Audio. Empty
    // (and the error) when a session of the type exists or the RTP connection
    // is missing.
    virtual SharedPtr<Session> addSession(SessionType type, SharedPtr<Connection> rtp, SharedPtr<Connection> rtcp,
                                          MivexError* error = nullptr) = 0;
    virtual bool removeSession(SharedPtr<Session> session, MivexError* error = nullptr) = 0;
    virtual SharedPtr<Session> getSession(SessionType type) const = 0;

    // True (nothing sent) when there is no session of the type.
    virtual bool sendKeyFrame(SessionType type, MivexError* error = nullptr) = 0;

    // Bandwidths in kbit/s.
    virtual bool setMaxMediaBandwidth(int kbps, MivexError* error = nullptr) = 0;
    virtual bool setMaxMediaReceiveBandwidth(int kbps, MivexError* error = nullptr) = 0;
    virtual bool setStartingMediaReceiveBandwidth(int kbps, MivexError* error = nullptr) = 0;
    // RTCP feedback "ccm fir" and "nack pli" per session type.
    virtual bool setFirEnabled(SessionType type, bool enabled, MivexError* error = nullptr) = 0;
    virtual bool setPliEnabled(SessionType type, bool enabled, MivexError* error = nullptr) = 0;

    virtual int getBitrateAdaptationMode() const = 0;
    virtual int getMaxMediaBandwidth() const = 0;
    virtual int getMaxMediaReceiveBandwidth() const = 0;
    virtual int getStartingMediaReceiveBandwidth() const = 0;
    virtual bool isFirEnabled(SessionType type) const = 0;
    virtual bool isPliEnabled(SessionType type) const = 0;
    virtual std::vector<std::string> getCalls() const = 0;

    // The far end asks for a key frame: the observers hear onKeyFrameRequest
    // on the frame thread. False when there is no session of the type.
    virtual bool requestKeyFrameFromPeer(SessionType type) = 0;
};

class Engine {
public:
    virtual ~Engine() = default;

    // The process's engine, made on the first call; empty when it cannot be
    // made (EngineControl can make it fail). destroy() stops the engine's
    // threads and releases it; handles still held keep a stopped engine.
    static SharedPtr<Engine> create();
    static void destroy();

    virtual bool getDeviceList(DeviceType type, std::list<std::string>& devices, MivexError* error = nullptr) = 0;
    // Empty when the type has no device.
    virtual std::string getSelectedDevice(DeviceType type) const = 0;
    virtual bool selectDevice(DeviceType type, const std::string& name, MivexError* error = nullptr) = 0;

    virtual bool setLocalRenderSink(RenderSink* sink, const MediaFormat* format) = 0;
    virtual bool startSelfView() = 0;
    virtual bool stopSelfView() = 0;
    virtual bool isSelfViewRunning() const = 0;
    virtual bool setCaptureOrientation(DeviceOrientation orientation) = 0;
    virtual bool getCaptureOrientation(DeviceOrientation& orientation) const = 0;

    virtual void addObserver(std::weak_ptr<EngineObserver> observer) = 0;
    virtual void removeObserver(EngineObserver* observer) = 0;

    virtual SharedPtr<SessionGroup> createSessionGroup(MivexError* error = nullptr) = 0;
    virtual bool destroySessionGroup(SharedPtr<SessionGroup> group, MivexError* error = nullptr) = 0;

    // Measures the device: a fixed workload over synthetic frames, scored so
    // that the same device gives the same result (EngineControl can fix it).
    virtual int benchmarkCPUScore() = 0;
    // The score the engine bounds its encoder by (-1 until given).
    static void setCPUScore(int score);
    static int getCPUScore();

    // Frames rendered so far, for inspection.
    virtual long getRenderedFrameCount() const = 0;
};

// Test control of the engine, process-wide: failures on request, the device
// lists and the benchmark result. Operation names are "Class::method" as in
// the interfaces above ("Engine::create", "Session::startMediaTransmit",
// "SessionGroup::addSession", ...) and, for the codec factories, the class
// name ("PCMUCodec", "H264AVCCodec", ...).
class EngineControl {
public:
    // The next `count` calls of the operation fail (count < 0: every call
    // until cleared).
    static void failNext(const std::string& operation, int count = 1);
    static void clearFailures();
    // Consumes one pending failure of the operation; used by the engine.
    static bool shouldFail(const std::string& operation);

    static void setDevices(DeviceType type, const std::list<std::string>& names);
    static std::list<std::string> getDevices(DeviceType type);
    // The result of benchmarkCPUScore (default: measured).
    static void setBenchmarkScore(int score);
    static void clearBenchmarkScore();
    static bool fixedBenchmarkScore(int& score);
    // benchmarkCPUScore takes at least this long (default 0: no wait).
    static void setBenchmarkDelayMs(int ms);
    static int benchmarkDelayMs();
    // New ICE agents take the controlled role instead of the controlling one
    // (a test's far end answering the client).
    static void setIceControlled(bool controlled);
    static bool iceControlled();
    // Period of the frame thread (default 66 ms).
    static void setFramePeriodMs(int ms);
    static int framePeriodMs();
    // The calls recorded by any session or group, in order: the latest
    // kCallLogLimit of them, so that a long-running process keeps a bounded
    // record.
    static constexpr std::size_t kCallLogLimit = 2048;
    static std::vector<std::string> callLog();
    static void record(const std::string& call);
    // The file that is loaded for one of the engine's libraries ("glib-2.0",
    // "gobject-2.0", "nice", "srtp2") instead of its usual one; it takes
    // effect only when set before the first object that needs the library
    // is made in the process (a library is loaded once). libraryFile answers
    // the replacement, or `usual` when none is set.
    static void setLibraryFile(const std::string& library, const std::string& file);
    static std::string libraryFile(const std::string& library, const std::string& usual);
    // Clears failures, devices, benchmark score, library files and the call
    // log.
    static void reset();
};

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
