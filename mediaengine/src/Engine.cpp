// The engine: devices, self view, session groups and sessions, the frame
// thread and the CPU score.

#include "mediaengine/Engine.h"
#include "draxel/Immortal.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "draxel/Thread.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Rtp.h"

namespace Draxel {
namespace media {
namespace rtp {

namespace {

// One logger under the name "mivex.engine" serves this code, so the benchmark checksum, start
// failures and exceptions that end a thread all appear under it.
const draxellogger::Logger& kLog = draxellogger::getLogger("mivex.engine");

// Stays at -1 until setCPUScore stores a value. benchmarkCPUScore returns its result without
// writing here, so a caller that wants the score kept has to pass it on. It is atomic because the
// accessors take no lock.
std::atomic<int> g_cpuScore{-1};

// The result is always false, so a caller can report and leave in one statement with "return
// fail(...)". A null error is allowed and merely drops the code and text.
bool fail(MivexError* error, int code, const std::string& text) {
    if (error != nullptr) {
        error->set(code, text);
    }
    return false;
}

// Records the call and answers whether a test asked it to fail.
bool injected(const std::string& operation, MivexError* error) {
    // The operation name is the lookup key and has to match exactly, for example "Session::mute".
    // When the failure is requested, the caller gets kMivexInjected with the text "Session::mute
    // failed".
    if (!EngineControl::shouldFail(operation)) {
        return false;
    }
    fail(error, kMivexInjected, operation + " failed");
    return true;
}

// The lock every frame delivery and every render-sink change takes, so that a
// sink taken off the engine gets no frame afterwards. Lives until the process
// ends (frame threads of stopped engines may still finish a tick).
draxel::Mutex& renderMutex() {
    // When this lock is combined with the mutex_ of an engine, group or session, this one is taken
    // first, as the frame thread does. Taking it while holding a mutex_ would reverse the order
    // and could deadlock against a running tick.
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}

// One synthetic I420 frame: a luma ramp moving with the frame number and
// flat chroma.
void paintFrame(std::vector<unsigned char>& buffer, int width, int height, long frameNumber) {
    // I420 stores a full luma plane followed by two quarter-size chroma planes, so 640x360 needs
    // 230400 + 115200 = 345600 bytes. The half is exact only for even dimensions, which
    // frameFormat provides.
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    buffer.resize(luma + luma / 2);
    for (int y = 0; y < height; ++y) {
        // Each row has one shade, (row + 4 * frame) mod 256: row 10 of frame 3 gets 22, and row
        // 250 of frame 2 wraps to 2. The picture repeats after 64 frames.
        std::fill(buffer.begin() + static_cast<long>(y) * width, buffer.begin() + static_cast<long>(y + 1) * width,
                  static_cast<unsigned char>((y + frameNumber * 4) & 0xff));
    }
    // 128 is the zero point of both chroma planes, so the frame shows as plain grey.
    std::fill(buffer.begin() + static_cast<long>(luma), buffer.end(), static_cast<unsigned char>(128));
}

// Turns whatever the caller asked for into a format that paintFrame can fill. Both render sinks
// pass through here, so a stored format is video in I420 with even dimensions.
MediaFormat frameFormat(const MediaFormat& requested) {
    MediaFormat format = requested;
    format.mediaType = MediaType_Video;
    format.pixelFormat = PixelFormat_I420;
    // One unusable dimension replaces both: 1280x0 becomes 640x360, not 1280x360, so a given size
    // is never mixed with a default one.
    if (format.width <= 0 || format.height <= 0) {
        format.width = 640;
        format.height = 360;
    }
    // Clearing the lowest bit rounds down to even, so 641x361 becomes 640x360. The chroma planes
    // have half the width and height and need whole numbers.
    format.width &= ~1;
    format.height &= ~1;
    // The crop covers the full picture with inclusive edges: for 640x360 the bottom is 359 and the
    // right is 639. It is computed after the rounding, so it matches the final size.
    format.cropTop = 0;
    format.cropLeft = 0;
    format.cropBottom = format.height - 1;
    format.cropRight = format.width - 1;
    return format;
}

class SessionGroupImpl;

// Used for the gap between two packet ticks. Only differences between results carry meaning, and
// fractions of a millisecond are cut off.
int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(draxel::steadyNow(nullptr).time_since_epoch()).count();
}

// RTP tells streams apart by SSRC, so the number is drawn at random for each start of a
// transmission instead of being fixed. Two draws are mixed into one value.
uint32_t randomSsrc() {
    std::random_device device;
    return (static_cast<uint32_t>(device()) << 1) ^ static_cast<uint32_t>(device());
}

// SRTP_SUITE_NONE is not accepted here, so setCryptoParams removes keys through a null pointer.
// The start methods do take that suite, as a request for plain RTP.
bool supportedSuite(int32_t suite) {
    return suite == SRTP_AES_CM_128_HMAC_SHA1_32 || suite == SRTP_AES_CM_128_HMAC_SHA1_80;
}

// Octets of one synthetic media packet: 20 ms of 8-bit samples for audio,
// a full packet of the call's payload size for video.
int mediaPayloadSize(SessionType type, const Codec& codec) {
    // A fiftieth of the clock rate is 20 ms of samples: 8000 Hz gives 160 octets and 48000 Hz
    // gives 960. The bounds keep an odd clock rate between 20 and 960. Video uses 512 octets
    // whatever the codec.
    return type == Audio ? std::max(20, std::min(960, codec.getClockRate() / 50)) : 512;
}

// One audio or video stream. Setters store configuration, and the start methods turn it into a
// sender or an armed receiver. The packet thread then drives sendTick, the connection delivers to
// receiveData, and the frame thread calls tick for statistics and pictures. mutex_ guards the
// media state, while the sink and its format belong to renderMutex() so that rendering never needs
// mutex_.
class SessionImpl : public AudioSession, public ConnectionSink {
public:
    // The RTP connection must not be null, which addSession checks. The RTCP connection may be
    // null. The session does not attach itself as the connection's sink, since that needs the
    // shared pointer that exists only after construction.
    SessionImpl(SessionType type, SharedPtr<Connection> rtp, SharedPtr<Connection> rtcp)
        : type_(type), rtp_(std::move(rtp)), rtcp_(std::move(rtcp)) {}

    SessionType getType() const override { return type_; }

    bool addCodec(SharedPtr<Codec> codec, MivexError* error) override {
        // begin runs before the argument checks, so a rejected call still appears in the call
        // record. The name is read only when there is a codec, which lets a null one be recorded
        // too.
        if (!begin("addCodec", codec ? codec->getName() : "null", error)) {
            return false;
        }
        if (!codec) {
            return fail(error, kMivexInvalidArgument, "addCodec: no codec");
        }
        draxel::ScopedLock lock(mutex_);
        // Order counts: the first codec added is the one getMediaStatistics reports as the receive
        // codec. Duplicates are kept.
        receiveCodecs_.push_back(std::move(codec));
        return true;
    }

    bool setTransmitCodec(SharedPtr<Codec> codec, MivexError* error) override {
        if (!begin("setTransmitCodec", codec ? codec->getName() : "null", error)) {
            return false;
        }
        if (!codec) {
            return fail(error, kMivexInvalidArgument, "setTransmitCodec: no codec");
        }
        draxel::ScopedLock lock(mutex_);
        // Takes effect at the next startMediaTransmit. A sender already running keeps the payload
        // type, clock rate and packet size it was built with.
        transmitCodec_ = std::move(codec);
        return true;
    }

    bool setCryptoParams(const CryptoParams* params, bool transmit, MivexError* error) override {
        // The key material itself never reaches the call record or a log.
        if (!begin("setCryptoParams", std::string(transmit ? "tx" : "rx") + (params ? ",keyed" : ",none"), error)) {
            return false;
        }
        // Null is valid and means "remove the keys for this direction", so the suite is checked
        // only when parameters are given.
        if (params != nullptr && !supportedSuite(params->suite)) {
            return fail(error, kMivexInvalidArgument, "setCryptoParams: unsupported suite");
        }
        // The flag and the keys change under one lock, so a start never sees one without the
        // other. With null, the old keys are overwritten by a default CryptoParams. A running
        // sender or receiver keeps the context it already has.
        draxel::ScopedLock lock(mutex_);
        (transmit ? txCrypto_ : rxCrypto_) = params != nullptr;
        (transmit ? txKeys_ : rxKeys_) = params != nullptr ? *params : CryptoParams();
        return true;
    }

    bool setRemoteAddress(const std::string& address, int port, MivexError* error) override {
        if (!begin("setRemoteAddress", address + ":" + std::to_string(port), error)) {
            return false;
        }
        // Ports 1 to 65535 pass. The address is checked only for being empty; its form is not
        // examined here.
        if (address.empty() || port <= 0 || port > 65535) {
            return fail(error, kMivexInvalidArgument, "setRemoteAddress: invalid address");
        }
        // These values feed getRemoteAddress and getRemotePort. The path that packets take is
        // bound in startMediaTransmit from its own arguments, which then replace what is stored
        // here.
        draxel::ScopedLock lock(mutex_);
        remoteAddress_ = address;
        remotePort_ = port;
        return true;
    }

    bool setRenderSink(RenderSink* sink, const MediaFormat* format, MivexError* error) override {
        if (!begin("setRenderSink", sink ? "sink" : "null", error)) {
            return false;
        }
        // An audio session has nothing to draw. A null sink is still accepted for it, so teardown
        // code can clear the sink without looking at the type.
        if (type_ == Audio && sink != nullptr) {
            return fail(error, kMivexInvalidState, "setRenderSink: audio session");
        }
        // Waits for a tick that is rendering. Once the lock is held the old sink is out of use, so
        // its owner may destroy it after this returns. The session stores a bare pointer and does
        // not own the sink.
        draxel::ScopedLock render(renderMutex());
        sink_ = sink;
        sinkFormat_ = frameFormat(format ? *format : MediaFormat());
        return true;
    }

    bool startMediaTransmit(const std::string& address, int port, const CryptoParams* params,
                            MivexError* error) override {
        if (!begin("startMediaTransmit", std::string(params ? "keyed" : ""), error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        // The codec supplies the payload type, clock rate and packet size of the sender, so
        // nothing can be built without it.
        if (!transmitCodec_) {
            return fail(error, kMivexInvalidState, "startMediaTransmit: no transmit codec");
        }
        // The steps that can fail come before the session's own state changes, so a failed start
        // leaves the earlier keys, sender and flags as they were.
        std::unique_ptr<SrtpContext> srtp;
        // Keys passed in win over those stored by setCryptoParams. Passing parameters with
        // SRTP_SUITE_NONE therefore selects plain RTP even when keys are stored, while passing
        // null falls back to the stored ones.
        const CryptoParams* keys = params != nullptr ? params : (txCrypto_ ? &txKeys_ : nullptr);
        if (keys != nullptr && keys->suite != SRTP_SUITE_NONE) {
            srtp = SrtpContext::create(*keys, true, error);
            if (!srtp) {
                return false;
            }
        }
        // Host connections send to this address; ICE connections keep it
        // and send over the concluded path.
        if (!rtp_->bindRemote(address, port, 1, error)) {
            return false;
        }
        // RTCP goes to the port after RTP, so RTP on 5004 pairs with 5005. Port 65535 has no
        // successor and skips the step. A failure here is dropped because media can flow without
        // RTCP.
        if (rtcp_ && port < 65535) {
            MivexError ignored;
            (void)rtcp_->bindRemote(address, port + 1, 1, &ignored);
        }
        // Explicit keys are remembered only after the bind succeeded, and a later start without
        // parameters then uses them again. SRTP_SUITE_NONE clears the flag, so
        // hasCryptoParams(true) answers false afterwards.
        if (params != nullptr) {
            txCrypto_ = params->suite != SRTP_SUITE_NONE;
            txKeys_ = *params;
        }
        // Every start builds a new sender with a new SSRC, and a sender still running from an
        // earlier start is replaced.
        sender_ = std::make_unique<RtpSender>(randomSsrc(), transmitCodec_->getPayloadType(),
                                              transmitCodec_->getClockRate(), mediaPayloadSize(type_, *transmitCodec_));
        sender_->setSrtp(std::move(srtp));
        // The value is 0 while no telephone-event payload type has been set; startDTMF refuses to
        // run in that state.
        sender_->setEventPayloadType(dtmfPayload_);
        // Makes the next sendTick count zero elapsed time, so the pause since an earlier
        // transmission is not made up with a burst of packets.
        lastSendMs_ = -1;
        remoteAddress_ = address;
        remotePort_ = port;
        transmitting_ = true;
        return true;
    }

    bool startMediaReceive(const CryptoParams* params, MivexError* error) override {
        if (!begin("startMediaReceive", params ? "keyed" : "", error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        // At least one addCodec call has to come first.
        if (receiveCodecs_.empty()) {
            return fail(error, kMivexInvalidState, "startMediaReceive: no receive codec");
        }
        std::unique_ptr<SrtpContext> srtp;
        // Same precedence as for transmitting: explicit parameters, then stored keys, then plain
        // RTP.
        const CryptoParams* keys = params != nullptr ? params : (rxCrypto_ ? &rxKeys_ : nullptr);
        if (keys != nullptr && keys->suite != SRTP_SUITE_NONE) {
            srtp = SrtpContext::create(*keys, false, error);
            if (!srtp) {
                return false;
            }
        }
        if (params != nullptr) {
            rxCrypto_ = params->suite != SRTP_SUITE_NONE;
            rxKeys_ = *params;
        }
        // Unlike the sender, the receiver object lives as long as the session, so a restart swaps
        // in the new SRTP context and continues with the same object. A null context is passed
        // when no keys apply.
        receiver_.setSrtp(std::move(srtp));
        receiver_.setEventPayloadType(dtmfPayload_);
        receiving_ = true;
        return true;
    }

    // Network thread: one datagram of the RTP connection.
    void receiveData(Connection* /*connection*/, const void* bytes, unsigned length) override {
        draxel::ScopedLock lock(mutex_);
        // The connection may deliver as soon as addSession has attached the session. Datagrams
        // that arrive before startMediaReceive or after stopMediaReceive are dropped here without
        // reaching the counters.
        if (receiving_) {
            receiver_.handle(bytes, length);
        }
    }

    ReceiveCounters getReceiveCounters() const override {
        draxel::ScopedLock lock(mutex_);
        return receiver_.counters();
    }

    std::vector<ReceivedTelephoneEvent> getReceivedTelephoneEvents() const override {
        draxel::ScopedLock lock(mutex_);
        return receiver_.events();
    }

    // Packet thread: sends the packets due since the last call.
    void sendTick(int64_t nowMs) {
        // Packets are built under the lock and sent after it is released, so a slow connection
        // does not block receiveData or the API calls. Packets already built may therefore still
        // leave just after stopMediaTransmit returns.
        std::vector<std::vector<uint8_t>> packets;
        {
            draxel::ScopedLock lock(mutex_);
            if (!transmitting_ || !sender_) {
                return;
            }
            // The first tick after a start counts 0 ms. Later gaps are capped at one second, so a
            // thread that stalled for 5000 ms makes up 1000 ms of media and not all five. The
            // minimum is taken in 64 bits before the value is narrowed to int.
            const int elapsed = lastSendMs_ < 0 ? 0 : static_cast<int>(std::min<int64_t>(nowMs - lastSendMs_, 1000));
            lastSendMs_ = nowMs;
            // Mute is handed over as a flag instead of skipping the call, so the sender still
            // learns how much time has passed.
            sender_->nextPackets(elapsed, !muted_, packets);
        }
        int sent = 0;
        for (const auto& packet : packets) {
            MivexError ignored;
            // A packet the connection refuses is neither retried nor counted, so sentPackets holds
            // only those it accepted.
            if (rtp_->sendData(packet.data(), static_cast<unsigned>(packet.size()), &ignored)) {
                ++sent;
            }
        }
        if (sent > 0) {
            draxel::ScopedLock lock(mutex_);
            // The cast gives both branches the common base type, so stats refers to the member
            // itself and the addition lands in the stored statistics.
            MediaStatistics& stats = type_ == Audio ? static_cast<MediaStatistics&>(audioStats_) : videoStats_;
            stats.sentPackets += sent;
        }
    }

    bool stopMediaTransmit(MivexError* error) override {
        if (!begin("stopMediaTransmit", "", error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        // Both the flag and the sender go, which also makes startDTMF fail until the next start.
        // Stopping a session that is not transmitting succeeds and changes nothing.
        transmitting_ = false;
        sender_.reset();
        return true;
    }

    bool stopMediaReceive(MivexError* error) override {
        if (!begin("stopMediaReceive", "", error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        // The receiver is kept, so its counters and telephone events can still be read after the
        // stop.
        receiving_ = false;
        return true;
    }

    bool mute(MivexError* error) override {
        if (!begin("mute", "", error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        // The transmission stays started: isTransmitting keeps answering true, sendTick passes the
        // silence on to the sender, and the next tick reports a transmit bitrate of 0.
        muted_ = true;
        return true;
    }

    bool unmute(MivexError* error) override {
        if (!begin("unmute", "", error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        muted_ = false;
        return true;
    }

    bool getMuteState() const override {
        draxel::ScopedLock lock(mutex_);
        return muted_;
    }

    SharedPtr<MediaStatistics> getMediaStatistics(MivexError* error) const override {
        // Uses injected instead of begin, so reading statistics can be made to fail but leaves no
        // entry in the call record.
        if (injected("Session::getMediaStatistics", error)) {
            return nullptr;
        }
        draxel::ScopedLock lock(mutex_);
        SharedPtr<MediaStatistics> copy;
        if (type_ == Audio) {
            // The caller gets its own copy, which later ticks do not change.
            copy = std::make_shared<AudioStatistics>(audioStats_);
        } else {
            copy = std::make_shared<VideoStatistics>(videoStats_);
        }
        // The stored packet counts are refreshed only on a frame tick, so they are read again from
        // the receiver here. Percentages and bitrates still date from the last tick.
        copy->receivedPackets = receiver_.counters().packets;
        copy->receivePacketsLost = receiver_.counters().lost;
        copy->transmitCodec = transmitCodec_;
        copy->receiveCodec = receiveCodecs_.empty() ? nullptr : receiveCodecs_.front();
        return copy;
    }

    bool isTransmitting() const override {
        draxel::ScopedLock lock(mutex_);
        return transmitting_;
    }
    bool isReceiving() const override {
        draxel::ScopedLock lock(mutex_);
        return receiving_;
    }
    SharedPtr<Codec> getTransmitCodec() const override {
        draxel::ScopedLock lock(mutex_);
        return transmitCodec_;
    }
    std::vector<SharedPtr<Codec>> getReceiveCodecs() const override {
        draxel::ScopedLock lock(mutex_);
        return receiveCodecs_;
    }
    bool hasCryptoParams(bool transmit) const override {
        draxel::ScopedLock lock(mutex_);
        return transmit ? txCrypto_ : rxCrypto_;
    }
    std::string getRemoteAddress() const override {
        draxel::ScopedLock lock(mutex_);
        return remoteAddress_;
    }
    int getRemotePort() const override {
        draxel::ScopedLock lock(mutex_);
        return remotePort_;
    }
    // Both connection pointers are const after construction and need no lock.
    SharedPtr<Connection> getRtpConnection() const override { return rtp_; }
    SharedPtr<Connection> getRtcpConnection() const override { return rtcp_; }
    std::vector<std::string> getCalls() const override {
        draxel::ScopedLock lock(mutex_);
        return calls_;
    }

    bool setDTMFPayloadType(int payload, MivexError* error) override {
        if (!begin("setDTMFPayloadType", std::to_string(payload), error)) {
            return false;
        }
        if (type_ != Audio) {
            return fail(error, kMivexInvalidState, "setDTMFPayloadType: not an audio session");
        }
        // 96 to 127 is the dynamic range of RTP payload types. Since 0 can never be set, it serves
        // as the mark for "not configured".
        if (payload < 96 || payload > 127) {
            return fail(error, kMivexInvalidArgument, "setDTMFPayloadType: payload out of range");
        }
        draxel::ScopedLock lock(mutex_);
        dtmfPayload_ = payload;
        // Applies at once to the receiver and to a running sender. A sender created later picks
        // the value up from dtmfPayload_ in startMediaTransmit.
        receiver_.setEventPayloadType(payload);
        if (sender_) {
            sender_->setEventPayloadType(payload);
        }
        return true;
    }

    int getDTMFPayloadType() const override {
        draxel::ScopedLock lock(mutex_);
        return dtmfPayload_;
    }

    bool startDTMF(int event, MivexError* error) override {
        if (!begin("startDTMF", std::to_string(event), error)) {
            return false;
        }
        if (type_ != Audio) {
            return fail(error, kMivexInvalidState, "startDTMF: not an audio session");
        }
        // Telephone events 0 to 9 are the digits, 10 is the star, 11 the hash and 12 to 15 the
        // letters A to D.
        if (event < 0 || event > 15) {
            return fail(error, kMivexInvalidArgument, "startDTMF: event out of range");
        }
        draxel::ScopedLock lock(mutex_);
        // The order of calls is setDTMFPayloadType, startMediaTransmit, startDTMF, because the
        // tones travel in the media stream itself.
        if (dtmfPayload_ == 0 || !transmitting_ || !sender_) {
            return fail(error, kMivexInvalidState, "startDTMF: no payload or not transmitting");
        }
        sender_->startEvent(event);
        // The history covers the whole session and survives a stop of the transmission. Rejected
        // events never get this far.
        sentEvents_.push_back(event);
        return true;
    }

    bool stopDTMF(MivexError* error) override {
        if (!begin("stopDTMF", "", error)) {
            return false;
        }
        if (type_ != Audio) {
            return fail(error, kMivexInvalidState, "stopDTMF: not an audio session");
        }
        draxel::ScopedLock lock(mutex_);
        // Without a sender no tone can be running, so the call succeeds and does nothing.
        if (sender_) {
            sender_->stopEvent();
        }
        return true;
    }

    std::vector<int> getSentTelephoneEvents() const override {
        draxel::ScopedLock lock(mutex_);
        return sentEvents_;
    }

    // Frame thread, under renderMutex(): advances the counters and renders
    // a frame to the sink of a receiving video session.
    void tick(std::vector<unsigned char>& frame, long frameNumber, int framePeriodMs, int txKbps, int rxKbps)
        REQUIRES(renderMutex()) {
        // Copied out so that mutex_ is free again before the sink is called. A sink may then use
        // session getters from render() without meeting a lock its own thread holds.
        bool receiving = false;
        {
            draxel::ScopedLock lock(mutex_);
            receiving = receiving_;
            MediaStatistics& stats = type_ == Audio ? static_cast<MediaStatistics&>(audioStats_) : videoStats_;
            // The bitrates are not measured: they repeat the group's bandwidth limits while the
            // direction is active, so a group limited to 768 reports 768.
            stats.transmitBitrate = transmitting_ && !muted_ ? txKbps : 0;
            // No loss is modelled on the sending side, so every packet sent is reported as having
            // arrived.
            stats.transmitPacketsReceived = stats.sentPackets;
            stats.receivedPackets = receiver_.counters().packets;
            stats.receivePacketsLost = receiver_.counters().lost;
            // Received plus lost is what should have come: 95 received and 5 lost give 5.0
            // percent. The zero check covers a session that has had no packets yet, and 100.0
            // keeps the division in floating point.
            const int32_t expected = stats.receivedPackets + stats.receivePacketsLost;
            stats.receiveCumPercentLost = expected > 0 ? 100.0 * stats.receivePacketsLost / expected : 0;
            stats.receiveBitrate = receiving_ ? rxKbps : 0;
            if (type_ != Audio) {
                // A period of 40 ms is reported as 25 frames per second.
                const double fps = 1000.0 / framePeriodMs;
                videoStats_.transmittedFramesPerSecond = transmitting_ && !muted_ ? fps : 0;
                // The receive rate needs a sink as well, since without one no frame is drawn. The
                // frame size below depends only on receiving.
                videoStats_.receivedFramesPerSecond = receiving_ && sink_ != nullptr ? fps : 0;
                videoStats_.receiveFrameWidth = receiving_ ? sinkFormat_.width : 0;
                videoStats_.receiveFrameHeight = receiving_ ? sinkFormat_.height : 0;
                videoStats_.transmitFrameWidth = transmitting_ ? 640 : 0;
                videoStats_.transmitFrameHeight = transmitting_ ? 360 : 0;
            }
        }
        // The sink is read without mutex_ because the caller holds renderMutex(), which also keeps
        // it valid through the render call.
        if (type_ == Audio || !receiving || sink_ == nullptr) {
            return;
        }
        // The sink is given a pointer to this copy, so nothing it does to the format reaches
        // sinkFormat_.
        MediaFormat format = sinkFormat_;
        // The frame thread reuses one buffer for every sink, so the picture is valid only until
        // render() returns. A sink that needs it longer has to copy it.
        paintFrame(frame, format.width, format.height, frameNumber);
        sink_->render(&format, frame.data(), static_cast<unsigned>(frame.size()));
        ++rendered_;
    }

    long rendered() const { return rendered_; }

private:
    // Common entry of the recorded operations. It notes the call in the session, then in
    // EngineControl, and last asks for an injected failure, so a failing call is recorded too. It
    // takes mutex_ itself, so callers lock only afterwards.
    bool begin(const char* operation, const std::string& argument, MivexError* error) {
        const std::string call = std::string(operation) + (argument.empty() ? std::string() : "(" + argument + ")");
        {
            draxel::ScopedLock lock(mutex_);
            calls_.push_back(call);
        }
        // The two records differ in form: the session keeps "setDTMFPayloadType(101)", while
        // EngineControl gets the same text behind a prefix with the session type.
        EngineControl::record(std::string("Session(") + sessionTypeName(type_) + ")::" + call);
        // The key carries no session type, so a failure requested for "Session::mute" applies to
        // audio and video alike.
        return !injected(std::string("Session::") + operation, error);
    }

    const SessionType type_;
    const SharedPtr<Connection> rtp_;
    const SharedPtr<Connection> rtcp_;
    mutable draxel::Mutex mutex_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
    std::vector<SharedPtr<Codec>> receiveCodecs_ GUARDED_BY(mutex_);
    SharedPtr<Codec> transmitCodec_ GUARDED_BY(mutex_);
    bool txCrypto_ GUARDED_BY(mutex_) = false;
    bool rxCrypto_ GUARDED_BY(mutex_) = false;
    CryptoParams txKeys_ GUARDED_BY(mutex_);
    CryptoParams rxKeys_ GUARDED_BY(mutex_);
    std::unique_ptr<RtpSender> sender_ GUARDED_BY(mutex_);  // while transmitting
    // Negative until the first sendTick of a transmission.
    int64_t lastSendMs_ GUARDED_BY(mutex_) = -1;
    RtpReceiver receiver_ GUARDED_BY(mutex_);
    bool transmitting_ GUARDED_BY(mutex_) = false;
    bool receiving_ GUARDED_BY(mutex_) = false;
    bool muted_ GUARDED_BY(mutex_) = false;
    std::string remoteAddress_ GUARDED_BY(mutex_);
    int remotePort_ GUARDED_BY(mutex_) = 0;
    int dtmfPayload_ GUARDED_BY(mutex_) = 0;
    std::vector<int> sentEvents_ GUARDED_BY(mutex_);
    AudioStatistics audioStats_ GUARDED_BY(mutex_);
    VideoStatistics videoStats_ GUARDED_BY(mutex_);
    // Not owned. Whoever sets a sink has to clear it before destroying it.
    RenderSink* sink_ GUARDED_BY(renderMutex()) = nullptr;
    MediaFormat sinkFormat_ GUARDED_BY(renderMutex()) = frameFormat({});
    std::atomic<long> rendered_{0};
};

// Holds at most one session per type, together with the bandwidth and feedback settings. The
// engine's two threads enter through tick and sendTick, which copy the session list under mutex_
// and then work without it. Observers are also called with mutex_ released, so a callback may call
// back into the group.
class SessionGroupImpl : public SessionGroup {
public:
    void registerObserver(std::weak_ptr<SessionGroupObserver> observer) override {
        record("registerObserver");
        observers_.add(observer.lock());
    }

    void unregisterObserver(SessionGroupObserver* observer) override {
        record("unregisterObserver");
        observers_.remove(observer);
    }

    bool setBitrateAdaptationMode(int mode, MivexError* error) override {
        if (!begin("setBitrateAdaptationMode", std::to_string(mode), error)) {
            return false;
        }
        // Only these two modes are accepted; with any other the previous mode stays in force.
        if (mode != NO_ADAPT && mode != RAPID_ADAPT) {
            return fail(error, kMivexInvalidArgument, "setBitrateAdaptationMode: unknown mode");
        }
        draxel::ScopedLock lock(mutex_);
        adaptationMode_ = mode;
        return true;
    }

    bool setMaxRtpPayloadSize(int octets, MivexError* error) override {
        if (!begin("setMaxRtpPayloadSize", std::to_string(octets), error)) {
            return false;
        }
        if (octets < 64 || octets > 1400) {
            return fail(error, kMivexInvalidArgument, "setMaxRtpPayloadSize: out of range");
        }
        return true;
    }

    bool setRtcpMuxMode(int mode, MivexError* error) override {
        if (!begin("setRtcpMuxMode", std::to_string(mode), error)) {
            return false;
        }
        // For mode 0 the right side is not evaluated, so the error object stays untouched.
        // Otherwise fail fills it and supplies the false.
        return mode == 0 || fail(error, kMivexInvalidArgument, "setRtcpMuxMode: only 0 is supported");
    }

    SharedPtr<Session> addSession(SessionType type, SharedPtr<Connection> rtp, SharedPtr<Connection> rtcp,
                                  MivexError* error) override {
        if (!begin("addSession", sessionTypeName(type), error)) {
            return nullptr;
        }
        if (!rtp) {
            fail(error, kMivexInvalidArgument, "addSession: no RTP connection");
            return nullptr;
        }
        SharedPtr<SessionImpl> session;
        {
            draxel::ScopedLock lock(mutex_);
            // The check and the insertion share one lock, so of two threads adding the same type
            // only one succeeds. The old session has to be removed before a new one of its type
            // can be added.
            if (sessions_.count(type) != 0) {
                fail(error, kMivexInvalidState, "addSession: a session of this type exists");
                return nullptr;
            }
            session = std::make_shared<SessionImpl>(type, rtp, std::move(rtcp));
            sessions_[type] = session;
        }
        // From here datagrams can reach the session, which ignores them until startMediaReceive.
        // The call is made after mutex_ is released, so the connection is never entered with the
        // group locked.
        rtp->setSink(session);
        for (auto& observer : observers()) {
            observer->onSessionCreated(this, session.get());
        }
        return session;
    }

    bool removeSession(SharedPtr<Session> session, MivexError* error) override {
        if (!begin("removeSession", session ? sessionTypeName(session->getType()) : "null", error)) {
            return false;
        }
        bool found = false;
        {
            draxel::ScopedLock lock(mutex_);
            for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
                // Compares identity, not type. A null argument matches nothing, since no null
                // session is ever stored, and ends as kMivexNotFound.
                if (it->second == session) {
                    sessions_.erase(it);
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            return fail(error, kMivexNotFound, "removeSession: not a session of this group");
        }
        // The session parameter keeps the object alive during the callbacks although the map has
        // let go of it. Later ticks no longer find the session, but one that has already copied
        // the list may still finish with it.
        for (auto& observer : observers()) {
            observer->onSessionDestroyed(this, session.get());
        }
        return true;
    }

    SharedPtr<Session> getSession(SessionType type) const override {
        draxel::ScopedLock lock(mutex_);
        auto it = sessions_.find(type);
        return it == sessions_.end() ? nullptr : it->second;
    }

    bool sendKeyFrame(SessionType type, MivexError* error) override {
        // Success means only that the call was recorded and no failure was injected; there is no
        // encoder behind the synthetic media.
        return begin("sendKeyFrame", sessionTypeName(type), error);
    }

    bool setMaxMediaBandwidth(int kbps, MivexError* error) override {
        // The three bandwidth setters differ only in name and target field, so the field is passed
        // as a member pointer and setKbps does the work.
        return setKbps("setMaxMediaBandwidth", kbps, &SessionGroupImpl::maxBandwidth_, error);
    }
    bool setMaxMediaReceiveBandwidth(int kbps, MivexError* error) override {
        return setKbps("setMaxMediaReceiveBandwidth", kbps, &SessionGroupImpl::maxReceiveBandwidth_, error);
    }
    bool setStartingMediaReceiveBandwidth(int kbps, MivexError* error) override {
        return setKbps("setStartingMediaReceiveBandwidth", kbps, &SessionGroupImpl::startingReceiveBandwidth_, error);
    }

    bool setFirEnabled(SessionType type, bool enabled, MivexError* error) override {
        if (!begin("setFirEnabled", std::string(sessionTypeName(type)) + (enabled ? ",true" : ",false"), error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        // A type that was never set has no entry, and isFirEnabled reads that as false.
        fir_[type] = enabled;
        return true;
    }

    bool setPliEnabled(SessionType type, bool enabled, MivexError* error) override {
        if (!begin("setPliEnabled", std::string(sessionTypeName(type)) + (enabled ? ",true" : ",false"), error)) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        pli_[type] = enabled;
        return true;
    }

    int getBitrateAdaptationMode() const override {
        draxel::ScopedLock lock(mutex_);
        return adaptationMode_;
    }
    int getMaxMediaBandwidth() const override {
        draxel::ScopedLock lock(mutex_);
        return maxBandwidth_;
    }
    int getMaxMediaReceiveBandwidth() const override {
        draxel::ScopedLock lock(mutex_);
        return maxReceiveBandwidth_;
    }
    int getStartingMediaReceiveBandwidth() const override {
        draxel::ScopedLock lock(mutex_);
        return startingReceiveBandwidth_;
    }
    bool isFirEnabled(SessionType type) const override {
        draxel::ScopedLock lock(mutex_);
        auto it = fir_.find(type);
        return it != fir_.end() && it->second;
    }
    bool isPliEnabled(SessionType type) const override {
        draxel::ScopedLock lock(mutex_);
        auto it = pli_.find(type);
        return it != pli_.end() && it->second;
    }
    std::vector<std::string> getCalls() const override {
        draxel::ScopedLock lock(mutex_);
        return calls_;
    }

    bool requestKeyFrameFromPeer(SessionType type) override {
        // Plays the part of the remote side asking for a key frame. It returns true when a session
        // of the type exists, even if no observer is registered.
        SharedPtr<Session> session = getSession(type);
        if (!session) {
            return false;
        }
        for (auto& observer : observers()) {
            observer->onKeyFrameRequest(this, session.get());
        }
        return true;
    }

    // Packet thread.
    void sendTick(int64_t nowMs) {
        // The shared pointers keep a session alive if it is removed while this runs, and mutex_ is
        // free during the sends.
        std::vector<SharedPtr<SessionImpl>> sessions;
        {
            draxel::ScopedLock lock(mutex_);
            for (auto& entry : sessions_) {
                sessions.push_back(entry.second);
            }
        }
        for (auto& session : sessions) {
            session->sendTick(nowMs);
        }
    }

    // Frame thread, under renderMutex().
    void tick(std::vector<unsigned char>& frame, long frameNumber, int framePeriodMs) REQUIRES(renderMutex()) {
        std::vector<SharedPtr<SessionImpl>> sessions;
        int txKbps = 0;
        int rxKbps = 0;
        {
            draxel::ScopedLock lock(mutex_);
            for (auto& entry : sessions_) {
                sessions.push_back(entry.second);
            }
            // The limits are read together with the session list, so all sessions of this tick
            // report the same values.
            txKbps = maxBandwidth_;
            rxKbps = maxReceiveBandwidth_;
        }
        for (auto& session : sessions) {
            session->tick(frame, frameNumber, framePeriodMs, txKbps, rxKbps);
        }
    }

private:
    // mutex_ is released before EngineControl is called, so the group's lock is never held during
    // that call.
    void record(const std::string& call) {
        {
            draxel::ScopedLock lock(mutex_);
            calls_.push_back(call);
        }
        EngineControl::record("SessionGroup::" + call);
    }

    bool begin(const char* operation, const std::string& argument, MivexError* error) {
        record(std::string(operation) + (argument.empty() ? std::string() : "(" + argument + ")"));
        return !injected(std::string("SessionGroup::") + operation, error);
    }

    bool setKbps(const char* operation, int kbps, int SessionGroupImpl::*field, MivexError* error) {
        if (!begin(operation, std::to_string(kbps), error)) {
            return false;
        }
        // Zero is valid and is also the initial value; only negative numbers are refused.
        if (kbps < 0) {
            return fail(error, kMivexInvalidArgument, std::string(operation) + ": negative bandwidth");
        }
        // The annotations cannot check access through a member pointer, so any field passed to
        // this method has to be one that mutex_ guards.
        draxel::ScopedLock lock(mutex_);
        this->*field = kbps;
        return true;
    }

    std::vector<SharedPtr<SessionGroupObserver>> observers() { return observers_.snapshot(); }

    mutable draxel::Mutex mutex_;
    std::vector<std::string> calls_ GUARDED_BY(mutex_);
    draxel::WeakObserverList<SessionGroupObserver> observers_;
    std::map<SessionType, SharedPtr<SessionImpl>> sessions_ GUARDED_BY(mutex_);
    int adaptationMode_ GUARDED_BY(mutex_) = NO_ADAPT;
    int maxBandwidth_ GUARDED_BY(mutex_) = 0;
    int maxReceiveBandwidth_ GUARDED_BY(mutex_) = 0;
    int startingReceiveBandwidth_ GUARDED_BY(mutex_) = 0;
    std::map<SessionType, bool> fir_ GUARDED_BY(mutex_);
    std::map<SessionType, bool> pli_ GUARDED_BY(mutex_);
};

// Owns two threads that both sleep on wake_: one runs run() for pictures and statistics, the other
// runs pumpPackets for media. Each wakes after its period, copies the group list under mutex_ and
// works on the copy. Setting stopping_ ends both. For the frame thread, renderMutex() comes before
// any mutex_.
class EngineImpl : public Engine, public draxel::Runnable {
public:
    EngineImpl() : frameThread_("MivexFrames"), packetThread_("MivexRtp"), packetPump_(*this) {
        // The loop walks the device types by number, which relies on AudioCapture being the first
        // and VideoCapture the last. The first device of each type is preselected; a type without
        // devices gets an empty name.
        for (int type = AudioCapture; type <= VideoCapture; ++type) {
            const std::list<std::string> devices = EngineControl::getDevices(static_cast<DeviceType>(type));
            selected_[type] = devices.empty() ? std::string() : devices.front();
        }
    }

    // Both threads use the members of this object, so they have to be joined before those are
    // destroyed.
    ~EngineImpl() override { stop(); }

    // The packet thread is not started if the frame thread failed. If only the packet thread
    // fails, the frame thread is already running and the destructor's stop() ends it.
    bool start() { return frameThread_.start(*this) == 0 && packetThread_.start(packetPump_) == 0; }

    void stop() {
        {
            draxel::ScopedLock lock(mutex_);
            // Only the first call stops the threads. A later call returns at once and does not
            // wait for the joins of the first.
            if (stopping_) {
                return;
            }
            stopping_ = true;
            // Both threads wait on the same condition, so one of them alone must not be woken; the
            // other would sleep on until its timeout.
            wake_.broadcast();
        }
        // The joins run without mutex_, because a thread needs that lock to see stopping_. The
        // identity check covers a stop made from the thread itself, for example inside a sink or
        // with the last reference, where joining would wait forever.
        if (frameThread_.isRunning() && !pthread_equal(frameThread_.getThreadId(), pthread_self())) {
            frameThread_.join();
        }
        if (packetThread_.isRunning() && !pthread_equal(packetThread_.getThreadId(), pthread_self())) {
            packetThread_.join();
        }
    }

    bool getDeviceList(DeviceType type, std::list<std::string>& devices, MivexError* error) override {
        if (injected("Engine::getDeviceList", error)) {
            return false;
        }
        // On a failure the caller's list is left unchanged.
        if (type < AudioCapture || type > VideoCapture) {
            return fail(error, kMivexInvalidArgument, "getDeviceList: unknown device type");
        }
        devices = EngineControl::getDevices(type);
        return true;
    }

    std::string getSelectedDevice(DeviceType type) const override {
        draxel::ScopedLock lock(mutex_);
        auto it = selected_.find(type);
        return it == selected_.end() ? std::string() : it->second;
    }

    bool selectDevice(DeviceType type, const std::string& name, MivexError* error) override {
        EngineControl::record("Engine::selectDevice(" + std::to_string(type) + "," + name + ")");
        if (injected("Engine::selectDevice", error)) {
            return false;
        }
        const std::list<std::string> devices = EngineControl::getDevices(type);
        // The name must match an entry of the current list exactly. That list is fetched before
        // mutex_ is taken.
        if (std::find(devices.begin(), devices.end(), name) == devices.end()) {
            return fail(error, kMivexNotFound, "selectDevice: no such device");
        }
        draxel::ScopedLock lock(mutex_);
        selected_[type] = name;
        return true;
    }

    bool setLocalRenderSink(RenderSink* sink, const MediaFormat* format) override {
        // As for a session's sink, waiting for this lock means that the previous sink gets no more
        // frames once the call returns. The engine does not own the sink.
        draxel::ScopedLock render(renderMutex());
        localSink_ = sink;
        localFormat_ = frameFormat(format ? *format : MediaFormat());
        return true;
    }

    bool startSelfView() override {
        EngineControl::record("Engine::startSelfView");
        if (EngineControl::shouldFail("Engine::startSelfView")) {
            return false;
        }
        bool began = false;
        {
            draxel::ScopedLock lock(mutex_);
            // Observers hear only of real changes: a second start returns true without another
            // onCaptureBegin.
            began = !selfView_;
            selfView_ = true;
        }
        if (began) {
            for (auto& observer : observers()) {
                observer->onCaptureBegin();
            }
        }
        return true;
    }

    bool stopSelfView() override {
        EngineControl::record("Engine::stopSelfView");
        bool ended = false;
        {
            draxel::ScopedLock lock(mutex_);
            // Mirrors startSelfView, so onCaptureEnd is sent only if the self view was running.
            ended = selfView_;
            selfView_ = false;
        }
        if (ended) {
            for (auto& observer : observers()) {
                observer->onCaptureEnd();
            }
        }
        return true;
    }

    bool isSelfViewRunning() const override {
        draxel::ScopedLock lock(mutex_);
        return selfView_;
    }

    bool setCaptureOrientation(DeviceOrientation orientation) override {
        // An enum can hold a number outside its named values, so the four supported ones are
        // listed and anything else leaves the orientation as it was.
        if (orientation != Orientation_0 && orientation != Orientation_90 && orientation != Orientation_180 &&
            orientation != Orientation_270) {
            return false;
        }
        draxel::ScopedLock lock(mutex_);
        orientation_ = orientation;
        return true;
    }

    bool getCaptureOrientation(DeviceOrientation& orientation) const override {
        draxel::ScopedLock lock(mutex_);
        orientation = orientation_;
        return true;
    }

    void addObserver(std::weak_ptr<EngineObserver> observer) override { observers_.add(observer.lock()); }

    void removeObserver(EngineObserver* observer) override { observers_.remove(observer); }

    SharedPtr<SessionGroup> createSessionGroup(MivexError* error) override {
        EngineControl::record("Engine::createSessionGroup");
        if (injected("Engine::createSessionGroup", error)) {
            return nullptr;
        }
        auto group = std::make_shared<SessionGroupImpl>();
        {
            draxel::ScopedLock lock(mutex_);
            // From here the frame and packet threads pick the group up at their next round, before
            // the observers have been told of it.
            groups_.push_back(group);
        }
        for (auto& observer : observers()) {
            observer->onSessionGroupCreated(group.get());
        }
        return group;
    }

    bool destroySessionGroup(SharedPtr<SessionGroup> group, MivexError* error) override {
        EngineControl::record("Engine::destroySessionGroup");
        if (injected("Engine::destroySessionGroup", error)) {
            return false;
        }
        bool found = false;
        {
            draxel::ScopedLock lock(mutex_);
            for (auto it = groups_.begin(); it != groups_.end(); ++it) {
                if (*it == group) {
                    groups_.erase(it);
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            return fail(error, kMivexNotFound, "destroySessionGroup: not a group of this engine");
        }
        // Its sessions render no further frame once this returns.
        { draxel::ScopedLock render(renderMutex()); }
        // The parameter still holds a reference, so the raw pointer handed to the observers stays
        // valid during the callbacks.
        for (auto& observer : observers()) {
            observer->onSessionGroupDestroyed(group.get());
        }
        return true;
    }

    int benchmarkCPUScore() override {
        // The delay blocks the calling thread and applies before a fixed score is returned as
        // well.
        const int delay = EngineControl::benchmarkDelayMs();
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        int fixed = 0;
        if (EngineControl::fixedBenchmarkScore(fixed)) {
            return fixed;
        }
        // The workload: a box filter over synthetic frames. The score depends
        // on the device's processors, not on timing, so a device always
        // scores the same.
        std::vector<unsigned char> frame;
        unsigned long checksum = 0;
        for (long n = 0; n < 8; ++n) {
            paintFrame(frame, 320, 240, n);
            // The range leaves out the first and last byte, so that both neighbours exist.
            for (size_t i = 1; i + 1 < frame.size(); ++i) {
                // A weighted mean of three bytes: 10, 20 and 30 give (10 + 40 + 30) / 4 = 20.
                checksum += (frame[i - 1] + 2u * frame[i] + frame[i + 1]) >> 2;
            }
        }
        // Logging the sum gives the result of the loop a use.
        DLOG_DEBUG(kLog, "CPU benchmark checksum " << checksum);
        // hardware_concurrency may return 0 when the number is unknown, which is treated as one
        // processor. Four processors score 60, and from ten on the score stays at 150.
        const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
        return static_cast<int>(std::min(150u, 15u * cpus));
    }

    // Counts self-view frames only. Frames drawn for sessions are counted in the sessions.
    long getRenderedFrameCount() const override { return rendered_; }

    void run() override {
        std::vector<unsigned char> frame;
        long frameNumber = 0;
        try {
            while (true) {
                // Read in every round, so a changed period applies from the next frame on.
                const int period = EngineControl::framePeriodMs();
                std::vector<SharedPtr<SessionGroupImpl>> groups;
                {
                    draxel::ScopedLock lock(mutex_);
                    // The flag is tested before waiting because a broadcast sent earlier is not
                    // remembered; without the test a stop would go unnoticed for a whole period.
                    // It is tested again after the wait, when the stop may have caused the
                    // wake-up.
                    if (!stopping_) {
                        wake_.timedWait(mutex_, period);
                    }
                    if (stopping_) {
                        break;
                    }
                    // The copy keeps the groups alive for this round and lets createSessionGroup
                    // proceed while frames are drawn.
                    groups = groups_;
                }
                ++frameNumber;
                // Held to the end of the round, so a change of sink waits for all pictures of this
                // tick. mutex_ was released above and is taken again inside, which keeps the lock
                // order.
                draxel::ScopedLock render(renderMutex());
                bool selfView = false;
                {
                    draxel::ScopedLock lock(mutex_);
                    selfView = selfView_;
                }
                // Running the self view without a sink is valid: the state is kept and nothing is
                // drawn.
                if (selfView && localSink_ != nullptr) {
                    MediaFormat format = localFormat_;
                    paintFrame(frame, format.width, format.height, frameNumber);
                    localSink_->render(&format, frame.data(), static_cast<unsigned>(frame.size()));
                    ++rendered_;
                }
                for (auto& group : groups) {
                    group->tick(frame, frameNumber, period);
                }
            }
        } catch (const std::exception& e) {
            // An exception, such as one from a sink, ends the frame thread for good, while the
            // engine stays usable otherwise. Letting it leave the thread would end the process.
            DLOG_ERROR(kLog, "Frame thread ended by an exception: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Frame thread ended by an unknown exception");
        }
    }

    // Packet thread: every 20 ms each transmitting session sends what is due.
    void pumpPackets() {
        try {
            while (true) {
                std::vector<SharedPtr<SessionGroupImpl>> groups;
                {
                    draxel::ScopedLock lock(mutex_);
                    if (!stopping_) {
                        // This matches the 20 ms of audio in a packet. Wake-ups are not exact, so
                        // sendTick works from the measured time and evens out late rounds.
                        wake_.timedWait(mutex_, 20);
                    }
                    if (stopping_) {
                        break;
                    }
                    groups = groups_;
                }
                // One time is used for all groups of a round, so the time spent sending for one
                // does not shift the next.
                const int64_t now = monotonicMs();
                for (auto& group : groups) {
                    group->sendTick(now);
                }
            }
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Packet thread ended by an exception: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Packet thread ended by an unknown exception");
        }
    }

private:
    // The engine's own run() already belongs to the frame thread, so the second thread needs a
    // Runnable of its own that leads to pumpPackets.
    class PacketPump : public draxel::Runnable {
    public:
        explicit PacketPump(EngineImpl& engine) : engine_(engine) {}
        void run() override { engine_.pumpPackets(); }

    private:
        // The pump is a member of the engine it refers to, so the reference cannot outlive its
        // target.
        EngineImpl& engine_;
    };

    std::vector<SharedPtr<EngineObserver>> observers() { return observers_.snapshot(); }

    mutable draxel::Mutex mutex_;
    draxel::Condition wake_;
    // Never goes back to false: a stopped engine cannot be started again, and Engine::create
    // builds a new one instead.
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::map<int, std::string> selected_ GUARDED_BY(mutex_);
    bool selfView_ GUARDED_BY(mutex_) = false;
    DeviceOrientation orientation_ GUARDED_BY(mutex_) = Orientation_0;
    draxel::WeakObserverList<EngineObserver> observers_;
    std::vector<SharedPtr<SessionGroupImpl>> groups_ GUARDED_BY(mutex_);
    RenderSink* localSink_ GUARDED_BY(renderMutex()) = nullptr;
    MediaFormat localFormat_ GUARDED_BY(renderMutex()) = frameFormat({});
    std::atomic<long> rendered_{0};
    draxel::Thread frameThread_;
    draxel::Thread packetThread_;
    PacketPump packetPump_;
};

// The process's engine. Lives until the process ends.
struct EngineSlot {
    draxel::Mutex mutex;
    SharedPtr<EngineImpl> engine GUARDED_BY(mutex);
};

EngineSlot& engineSlot() {
    // Built on first use, so other static objects may create the engine during their own
    // initialisation.
    static draxel::Immortal<EngineSlot> slot;
    return *slot;
}

}  // namespace

SharedPtr<Engine> Engine::create() {
    // Asked before the slot is looked at, so a requested failure also hits callers who would have
    // been given the existing engine.
    if (EngineControl::shouldFail("Engine::create")) {
        return nullptr;
    }
    // Held across the check and the start, so that threads calling at the same time share one
    // engine instead of starting two.
    draxel::ScopedLock lock(engineSlot().mutex);
    if (!engineSlot().engine) {
        auto engine = std::make_shared<EngineImpl>();
        // The engine enters the slot only after both threads have started. On a failure the local
        // pointer destroys it, which joins a thread that did start, and a later create tries
        // again.
        if (!engine->start()) {
            DLOG_ERROR(kLog, "The engine's frame thread could not start");
            return nullptr;
        }
        engineSlot().engine = std::move(engine);
    }
    return engineSlot().engine;
}

void Engine::destroy() {
    SharedPtr<EngineImpl> engine;
    {
        draxel::ScopedLock lock(engineSlot().mutex);
        // The slot is emptied under the lock but the engine is stopped outside it, since the joins
        // may wait for a sink. A create in the meantime gets a new engine. Callers still holding
        // the old one keep a valid object whose threads have ended. A second destroy finds nothing
        // to do.
        engine = std::move(engineSlot().engine);
    }
    if (engine) {
        engine->stop();
    }
}

// Any number is accepted and replaces the previous score without a range check.
void Engine::setCPUScore(int score) { g_cpuScore = score; }

int Engine::getCPUScore() { return g_cpuScore; }

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
