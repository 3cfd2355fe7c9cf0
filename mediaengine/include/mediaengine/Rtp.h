#pragma once
// RTP packets of the engine's sessions: the fixed header, RFC 4733 telephone
// events, SRTP protection of one direction (libsrtp2), the packet builder of
// a transmitting session and the packet handling of a receiving one.
//
// Threads: each object is used by one thread at a time; its owner (the
// session) serialises the calls. SRTP key material is never logged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/MediaTypes.h"

namespace Draxel {
namespace media {
namespace rtp {

// Room an SRTP trailer (authentication tag, no key identifier) may take after
// a packet.
constexpr std::size_t kSrtpMaxTrailer = 16;
// Largest datagram a session builds or accepts.
constexpr std::size_t kMaxRtpPacket = 1500;

struct RtpHeader {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::size_t payloadOffset = 0;  // after CSRCs and the header extension
    std::size_t payloadLength = 0;  // without padding
};

// False for anything that is not a well-formed RTP version 2 packet.
[[nodiscard]] bool parseRtpHeader(const uint8_t* data, std::size_t length, RtpHeader& header);
// Writes a 12-octet header (no CSRC, no extension); answers 12.
std::size_t writeRtpHeader(uint8_t* out, uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp,
                           uint32_t ssrc);

// One RFC 4733 event block: event 0..255, end bit, volume 0..63, duration in
// units of the events' 8000 Hz clock.
struct TelephoneEvent {
    int event = 0;
    bool end = false;
    int volume = 0;
    int duration = 0;
};

[[nodiscard]] bool parseTelephoneEvent(const uint8_t* payload, std::size_t length, TelephoneEvent& event);

// SRTP protection of one direction. Only suites whose master key is 16
// octets and salt 14 are taken: SRTP_AES_CM_128_HMAC_SHA1_32 and
// SRTP_AES_CM_128_HMAC_SHA1_80.
class SrtpContext {
public:
    // Empty (and the error) for another suite, when libsrtp2 refuses the
    // parameters or when it cannot be loaded (the first context of the
    // process loads it). `outbound`: protects; else unprotects.
    static std::unique_ptr<SrtpContext> create(const CryptoParams& params, bool outbound, MivexError* error);
    ~SrtpContext();
    SrtpContext(const SrtpContext&) = delete;
    SrtpContext& operator=(const SrtpContext&) = delete;

    // In place; `packet` has room for kSrtpMaxTrailer more octets. `length`
    // is updated.
    [[nodiscard]] bool protect(uint8_t* packet, int& length);
    [[nodiscard]] bool unprotect(uint8_t* packet, int& length);

private:
    explicit SrtpContext(void* session) : session_(session) {}
    void* session_;  // srtp_t
};

// Builds the packets of a transmitting session: steady 20 ms packets of a
// synthetic payload, or RFC 4733 event packets while a tone is on (audio).
class RtpSender {
public:
    // `clockRate` in Hz; `payloadSize` octets of each media packet.
    RtpSender(uint32_t ssrc, int payloadType, int clockRate, int payloadSize);

    void setSrtp(std::unique_ptr<SrtpContext> srtp) { srtp_ = std::move(srtp); }
    bool secured() const { return srtp_ != nullptr; }
    void setEventPayloadType(int payloadType) { eventPayload_ = payloadType; }

    // A tone of the event starts at the next packet (after the end packets
    // of a tone that is ending) / ends (its last packet goes three times,
    // RFC 4733 2.5.1.4).
    void startEvent(int event);
    void stopEvent();
    bool eventActive() const { return eventState_ != EventState::Idle; }

    // The packets due after `elapsedMs` more milliseconds of media (0: the
    // first packet). `media`: false sends no media packet (a muted session)
    // while events still go. Each packet is protected when SRTP is set; a
    // packet that fails protection is left out and counted.
    void nextPackets(int elapsedMs, bool media, std::vector<std::vector<uint8_t>>& out);

    // One media packet with the current header, protected, in `out`; answers
    // its length (0 when protection failed). Used by nextPackets.
    int buildMediaPacket(uint8_t* out);

    int protectFailures() const { return protectFailures_; }

private:
    enum class EventState { Idle, Starting, On, Ending };
    int finish(uint8_t* packet, int length);
    int buildEventPacket(uint8_t* out, bool end);

    const uint32_t ssrc_;
    const int payloadType_;
    const int clockRate_;
    const int payloadSize_;
    std::unique_ptr<SrtpContext> srtp_;
    int eventPayload_ = 0;
    uint16_t sequence_;
    uint32_t timestamp_;
    EventState eventState_ = EventState::Idle;
    int event_ = 0;
    uint32_t eventTimestamp_ = 0;
    int eventDuration_ = 0;
    int endRepeats_ = 0;
    bool stopPending_ = false;
    int pendingEvent_ = -1;
    bool pendingStopped_ = false;  // the pending tone was stopped before it started
    int protectFailures_ = 0;
};

// What a receiving session has seen.
struct ReceiveCounters {
    int32_t packets = 0;            // accepted RTP packets (authenticated when secured)
    int32_t lost = 0;               // sequence gaps
    int32_t unprotectFailures = 0;  // dropped: SRTP authentication or replay failed
    int32_t malformed = 0;          // dropped: not RTP
    int64_t octets = 0;             // payload octets of accepted packets
    bool secured = false;           // packets are unprotected with SRTP
};

struct ReceivedTelephoneEvent {
    int event = 0;
    int duration = 0;  // timestamp units, from the event's end packet
};

// The packet handling of a receiving session: SRTP unprotect, RTP header,
// sequence gaps of the latest source, RFC 4733 events of the event payload number (each event
// recorded once, when its first end packet arrives). The record keeps the
// latest kMaxTelephoneEvents events: a peer cannot grow it without bound.
class RtpReceiver {
public:
    static constexpr std::size_t kMaxTelephoneEvents = 256;

    void setSrtp(std::unique_ptr<SrtpContext> srtp);
    void setEventPayloadType(int payloadType) { eventPayload_ = payloadType; }

    // One datagram from the peer.
    void handle(const void* bytes, std::size_t length);

    const ReceiveCounters& counters() const { return counters_; }
    const std::vector<ReceivedTelephoneEvent>& events() const { return events_; }

private:
    std::unique_ptr<SrtpContext> srtp_;
    int eventPayload_ = 0;
    ReceiveCounters counters_;
    bool haveSequence_ = false;
    uint32_t ssrc_ = 0;
    uint16_t highestSequence_ = 0;
    bool haveEndedTimestamp_ = false;
    uint32_t endedTimestamp_ = 0;
    std::vector<ReceivedTelephoneEvent> events_;
    uint8_t buffer_[kMaxRtpPacket + kSrtpMaxTrailer] = {};
};

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
