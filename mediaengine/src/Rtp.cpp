// RTP headers, RFC 4733 events, SRTP with libsrtp2, the packet builder and
// the receive handling of the engine's sessions.

#include "mediaengine/Rtp.h"

#include <srtp2/srtp.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "MediaLibraries.h"

namespace Draxel {
namespace media {
namespace rtp {

namespace {

// Gives the first packet of a tone its duration: 8000 * 20 / 1000 = 160 units.
constexpr int kPacketMs = 20;
// Telephone events are offered and accepted at 8000 Hz only, so their
// durations count at that rate whatever the clock of the audio codec.
constexpr int kEventClockRate = 8000;
constexpr int kEndRepeats = 3;
// Shares an octet with the end flag, so it must stay within the low six bits (0 to 63).
constexpr int kEventVolume = 10;

// Loaded by SrtpContext::create before any context exists.
const SrtpFunctions& lib() { return srtpFunctions(); }

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t read32(const uint8_t* p) {
    // Each octet is widened to unsigned before the shift; as a plain int, a first octet of 0x80 or
    // more would be shifted into the sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Walks the variable parts in wire order, checking each length before reading past it. `header` is
// filled only after every check has passed, so a refused packet leaves it unchanged.
bool parseRtpHeader(const uint8_t* data, std::size_t length, RtpHeader& header) {
    if (data == nullptr || length < 12 || (data[0] >> 6) != 2) {
        return false;
    }
    // The low four bits count the 4-byte contributing sources: a first octet of 0x82 puts the
    // offset at 12 + 8 = 20.
    std::size_t offset = 12 + 4u * (data[0] & 0x0f);
    if (offset > length) {
        return false;
    }
    if ((data[0] & 0x10) != 0) {
        if (offset + 4 > length) {
            return false;
        }
        // The extension's length field counts 32-bit words without its own 4-byte header, so a
        // value of 1 skips 8 bytes.
        offset += 4 + 4u * read16(data + offset + 2);
        if (offset > length) {
            return false;
        }
    }
    std::size_t end = length;
    if ((data[0] & 0x20) != 0) {
        const uint8_t padding = data[length - 1];
        // The padding count includes its own octet, so zero is invalid. `end - offset` cannot
        // wrap, because offset was checked against length above.
        if (padding == 0 || padding > end - offset) {
            return false;
        }
        end -= padding;
    }
    header.marker = (data[1] & 0x80) != 0;
    header.payloadType = data[1] & 0x7f;
    header.sequence = read16(data + 2);
    header.timestamp = read32(data + 4);
    header.ssrc = read32(data + 8);
    header.payloadOffset = offset;
    header.payloadLength = end - offset;
    return true;
}

// `out` needs room for 12 bytes. 0x80 means version 2 with no padding, extension or contributing
// sources. Marker and type share an octet: type 101 with the marker gives 0xE5.
std::size_t writeRtpHeader(uint8_t* out, uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp,
                           uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f));
    write16(out + 2, sequence);
    write32(out + 4, timestamp);
    write32(out + 8, ssrc);
    return 12;
}

// Octets after the first four are ignored. The second octet holds the end flag and a six-bit
// volume, so 0x8A reads as an end packet with volume 10.
bool parseTelephoneEvent(const uint8_t* payload, std::size_t length, TelephoneEvent& event) {
    if (payload == nullptr || length < 4) {
        return false;
    }
    event.event = payload[0];
    event.end = (payload[1] & 0x80) != 0;
    event.volume = payload[1] & 0x3f;
    event.duration = read16(payload + 2);
    return true;
}

// Loads the library before the first lib() call, since the function table holds null pointers
// until then. Every failure answers null and, when `error` is given, sets a code and text.
std::unique_ptr<SrtpContext> SrtpContext::create(const CryptoParams& params, bool outbound, MivexError* error) {
    auto failed = [error](int code, const std::string& text) {
        if (error != nullptr) {
            error->set(code, text);
        }
        return std::unique_ptr<SrtpContext>();
    };
    std::string unavailable;
    if (loadSrtpLibrary(&unavailable) == nullptr) {
        return failed(kMivexNotFound, unavailable);
    }
    srtp_policy_t policy;
    // Zeroing also leaves the policy's `next` pointer null, which ends the list of policies that
    // srtp_create walks.
    std::memset(&policy, 0, sizeof policy);
    switch (params.suite) {
        case SRTP_AES_CM_128_HMAC_SHA1_32:
            lib().srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
            break;
        case SRTP_AES_CM_128_HMAC_SHA1_80:
            // What srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80 stands for.
            lib().srtp_crypto_policy_set_rtp_default(&policy.rtp);
            break;
        default:
            return failed(kMivexInvalidArgument, "unsupported SRTP suite " + std::to_string(params.suite));
    }
    // SRTCP keeps the 80-bit tag with both suites.
    lib().srtp_crypto_policy_set_rtp_default(&policy.rtcp);
    // libsrtp2 takes the 16-byte master key and the 14-byte salt as one block, in this order.
    uint8_t key[30];
    std::memcpy(key, params.masterKey, 16);
    std::memcpy(key + 16, params.masterSalt, 14);
    // A wildcard matches whatever SSRC appears, but for one direction only, so sending and
    // receiving need a context each.
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = key;
    policy.window_size = 128;
    policy.allow_repeat_tx = 1;  // the last event packet goes three times
    srtp_t session = nullptr;
    const srtp_err_status_t status = lib().srtp_create(&session, &policy);
    // Runs before the status check so that the key copy is wiped on both outcomes. Unlike memset,
    // explicit_bzero is not optimised away for a buffer that is no longer read.
    explicit_bzero(key, sizeof key);
    if (status != srtp_err_status_ok) {
        return failed(kMivexInvalidArgument, "SRTP parameters refused (status " + std::to_string(status) + ")");
    }
    return std::unique_ptr<SrtpContext>(new SrtpContext(session));
}

SrtpContext::~SrtpContext() { lib().srtp_dealloc(static_cast<srtp_t>(session_)); }

// Encrypts in place and raises `length` by the authentication tag, so the buffer needs spare room
// behind the packet; nextPackets() reserves kSrtpMaxTrailer for it.
bool SrtpContext::protect(uint8_t* packet, int& length) {
    return lib().srtp_protect(static_cast<srtp_t>(session_), packet, &length) == srtp_err_status_ok;
}

bool SrtpContext::unprotect(uint8_t* packet, int& length) {
    return lib().srtp_unprotect(static_cast<srtp_t>(session_), packet, &length) == srtp_err_status_ok;
}

// The payload is limited so that header and payload fit in kMaxRtpPacket. The starting sequence
// and timestamp are computed from the SSRC, so the same SSRC starts the same way: 1000 gives
// sequence 1000 >> 7 = 7.
RtpSender::RtpSender(uint32_t ssrc, int payloadType, int clockRate, int payloadSize)
    : ssrc_(ssrc),
      payloadType_(payloadType),
      clockRate_(clockRate > 0 ? clockRate : 8000),
      payloadSize_(std::max(1, std::min(payloadSize, static_cast<int>(kMaxRtpPacket) - 12))),
      sequence_(static_cast<uint16_t>(ssrc >> 7)),
      timestamp_(ssrc * 2654435761u) {}

// There is one waiting slot: a second tone requested while end packets are still going out
// replaces the first one waiting.
void RtpSender::startEvent(int event) {
    if (eventState_ == EventState::Ending) {
        pendingEvent_ = event;  // after the end packets of the current one
        pendingStopped_ = false;
        return;
    }
    event_ = event;
    eventState_ = EventState::Starting;
    stopPending_ = false;
}

void RtpSender::stopEvent() {
    if (eventState_ == EventState::Ending) {
        // A tone waiting for the end packets of the one before it still
        // goes, as short as a packet, and ends.
        if (pendingEvent_ >= 0) pendingStopped_ = true;
    } else if (eventState_ == EventState::Starting) {
        stopPending_ = true;  // the tone still goes, as short as a packet
    } else if (eventState_ == EventState::On) {
        eventState_ = EventState::Ending;
        endRepeats_ = kEndRepeats;
    }
}

// The packet already carries the old sequence number, so the counter moves on for the next one,
// even if protection fails. The 0 returned then makes nextPackets() append nothing.
int RtpSender::finish(uint8_t* packet, int length) {
    ++sequence_;
    if (srtp_ && !srtp_->protect(packet, length)) {
        ++protectFailures_;
        return 0;
    }
    return length;
}

int RtpSender::buildMediaPacket(uint8_t* out) {
    const std::size_t header =
        writeRtpHeader(out, static_cast<uint8_t>(payloadType_), false, sequence_, timestamp_, ssrc_);
    // A recognisable synthetic payload: the sequence's low octet repeated.
    std::memset(out + header, static_cast<int>(sequence_ & 0xff), static_cast<std::size_t>(payloadSize_));
    return finish(out, static_cast<int>(header) + payloadSize_);
}

int RtpSender::buildEventPacket(uint8_t* out, bool end) {
    // The marker goes on a tone's first packet only, so nextPackets() must leave the Starting
    // state after this call, not before it.
    const bool first = eventState_ == EventState::Starting;
    const std::size_t header =
        writeRtpHeader(out, static_cast<uint8_t>(eventPayload_), first, sequence_, eventTimestamp_, ssrc_);
    uint8_t* block = out + header;
    block[0] = static_cast<uint8_t>(event_);
    block[1] = static_cast<uint8_t>((end ? 0x80 : 0) | kEventVolume);
    // The field has 16 bits; a tone longer than 65535 units (about 8.2 s at 8000 Hz) stays at the
    // maximum instead of wrapping to a small value.
    write16(block + 2, static_cast<uint16_t>(std::min(eventDuration_, 0xffff)));
    return finish(out, static_cast<int>(header) + 4);
}

// Appends at most one packet per call, and a tone takes the place of media. With no event payload
// type set (0), a tone waits and media goes on.
void RtpSender::nextPackets(int elapsedMs, bool media, std::vector<std::vector<uint8_t>>& out) {
    // The product is formed in 64 bits because rate times milliseconds can exceed an int. At 48000
    // Hz, 20 ms gives 960. The timestamp advances even when no packet goes out.
    const uint32_t step = static_cast<uint32_t>(static_cast<int64_t>(clockRate_) * std::max(0, elapsedMs) / 1000);
    const int eventStep =
        static_cast<int>(std::min<int64_t>(int64_t{kEventClockRate} * std::max(0, elapsedMs) / 1000, 0xffff));
    timestamp_ += step;
    uint8_t packet[kMaxRtpPacket + kSrtpMaxTrailer];
    int length = 0;
    if (eventState_ != EventState::Idle && eventPayload_ != 0) {
        if (eventState_ == EventState::Starting) {
            // All packets of one tone keep this timestamp while their duration grows; RtpReceiver
            // relies on it to recognise repeated end packets.
            eventTimestamp_ = timestamp_;
            eventDuration_ = kEventClockRate * kPacketMs / 1000;
            length = buildEventPacket(packet, false);
            eventState_ = EventState::On;
            if (stopPending_) {
                eventState_ = EventState::Ending;
                endRepeats_ = kEndRepeats;
            }
        } else if (eventState_ == EventState::On) {
            eventDuration_ += eventStep;
            length = buildEventPacket(packet, false);
        } else {
            // Only the first end packet extends the duration, so the repeats agree. With 20 ms
            // calls, a tone stopped after its first packet sends 160, then 320 three times.
            if (endRepeats_ == kEndRepeats) {
                eventDuration_ += eventStep;
            }
            length = buildEventPacket(packet, true);
            if (--endRepeats_ == 0) {
                // Idle must be set before startEvent(), which would otherwise put the tone back in
                // the waiting slot. startEvent() also clears stopPending_, so the remembered stop
                // is restored after it.
                eventState_ = EventState::Idle;
                if (pendingEvent_ >= 0) {
                    startEvent(pendingEvent_);
                    stopPending_ = pendingStopped_;
                    pendingEvent_ = -1;
                    pendingStopped_ = false;
                }
            }
        }
    } else if (media) {
        length = buildMediaPacket(packet);
    }
    if (length > 0) {
        out.emplace_back(packet, packet + length);
    }
}

// A null context turns decryption off, and `secured` follows it.
void RtpReceiver::setSrtp(std::unique_ptr<SrtpContext> srtp) {
    srtp_ = std::move(srtp);
    counters_.secured = srtp_ != nullptr;
}

void RtpReceiver::handle(const void* bytes, std::size_t length) {
    if (bytes == nullptr || length > kMaxRtpPacket) {
        ++counters_.malformed;
        return;
    }
    // unprotect() decrypts in place and the caller's bytes are const, so the work is done on a
    // copy. The length check above bounds it.
    std::memcpy(buffer_, bytes, length);
    int size = static_cast<int>(length);
    RtpHeader header;
    // The header is checked before SRTP sees the packet: libsrtp2 reads it.
    if (!parseRtpHeader(buffer_, length, header)) {
        ++counters_.malformed;
        return;
    }
    if (srtp_) {
        if (!srtp_->unprotect(buffer_, size)) {
            ++counters_.unprotectFailures;
            return;
        }
        // Decryption shortened the packet by its tag, so the payload length from the first parse
        // no longer holds.
        if (!parseRtpHeader(buffer_, static_cast<std::size_t>(size), header)) {
            ++counters_.malformed;
            return;
        }
    }
    ++counters_.packets;
    counters_.octets += static_cast<int64_t>(header.payloadLength);
    if (!haveSequence_ || header.ssrc != ssrc_) {
        // A new source counts its sequence afresh.
        haveSequence_ = true;
        ssrc_ = header.ssrc;
        highestSequence_ = header.sequence;
    } else {
        // The signed 16-bit difference survives wraparound: from 65534 to 1 is 3 ahead, so 2 are
        // counted lost. Late or repeated packets give zero or less and change neither the count
        // nor the highest sequence.
        const int16_t ahead = static_cast<int16_t>(header.sequence - highestSequence_);
        if (ahead > 0) {
            counters_.lost += ahead - 1;
            highestSequence_ = header.sequence;
        }
    }
    if (eventPayload_ != 0 && header.payloadType == eventPayload_) {
        TelephoneEvent event;
        // A tone is reported once, at its first end packet to arrive; further ones with the same
        // timestamp are skipped. A payload too short to parse adds no event, though the packet has
        // been counted.
        if (parseTelephoneEvent(buffer_ + header.payloadOffset, header.payloadLength, event) && event.end &&
            !(haveEndedTimestamp_ && endedTimestamp_ == header.timestamp)) {
            haveEndedTimestamp_ = true;
            endedTimestamp_ = header.timestamp;
            // When the list is full the oldest event gives way, so the latest ones are kept.
            if (events_.size() >= kMaxTelephoneEvents) {
                events_.erase(events_.begin());
            }
            events_.push_back({event.event, event.duration});
        }
    }
}

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
