/*
 * Encodes and decodes BFCP messages between a packet struct and a buffer of octets. When sending,
 * a message is first created, which fills the struct and lists its attributes, and then encoded in
 * the order of that list. When receiving, decodePacket resets the struct, checks the 12-octet
 * header, walks the attributes and moves any following message to the front of the buffer. Numbers
 * go high octet first, and an attribute starts with its type shifted left by one, followed by its
 * length in octets. No state is kept between calls; everything lives in the structs the caller
 * passes.
 */
#include "commonmedia/BfcpCodec.h"

#include <cstring>

namespace {

// The encoder writes the lengths of these two lists as literals, 12 for 2 + 10 entries and 18 for
// 2 + 16. Adding or removing an entry means changing the literal and the padding with it.
const unsigned char kSupportedAttributes[10] = {2, 3, 4, 5, 6, 10, 11, 15, 17, 16};
const unsigned char kSupportedPrimitives[16] = {1, 2, 4, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 91, 92, 93};

// The octets an encoding can reach: the header and 19 attributes of at most
// 22 octets (430), rounded up. Encoding clears what of these the message
// leaves, not the whole packet.
constexpr std::size_t kEncodeReach = 512;
static_assert(12 + 19 * 22 <= kEncodeReach && kEncodeReach <= RUZZ_BINPACKET_MAX, "encoding stays in the cleared part");

// Appends octets to a packet, refusing to run past its end.
class Writer {
public:
    explicit Writer(Ruzz_BINPACKET* bin) : bin_(bin) {}
    void u8(unsigned value) {
        // At the end of the buffer further octets are dropped silently and the position stays put,
        // so pos() never exceeds the capacity.
        if (pos_ < RUZZ_BINPACKET_MAX) {
            bin_->data[pos_++] = static_cast<unsigned char>(value & 0xff);
        }
    }
    void u16(unsigned value) {
        u8(value >> 8);
        u8(value);
    }
    // The high half goes first: 0x01020304 is written as 01 02 03 04 whatever the byte order of
    // the machine.
    void u32(uint32_t value) {
        u16(value >> 16);
        u16(value & 0xffff);
    }
    int pos() const { return pos_; }
    // Fills in a value known only later, without moving the position. Unlike u8 it does not check
    // the offset, which must lie inside the buffer.
    void at16(int offset, unsigned value) {
        bin_->data[offset] = static_cast<unsigned char>((value >> 8) & 0xff);
        bin_->data[offset + 1] = static_cast<unsigned char>(value & 0xff);
    }

private:
    Ruzz_BINPACKET* bin_;
    int pos_ = 0;
};

// The caller must have checked that two octets are readable; 01 02 gives 0x0102, which is 258.
uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Adding 3 and clearing the low two bits gives the next multiple of four: 5 becomes 8, and 8 stays
// 8.
int roundUp4(int n) { return (n + 3) & ~3; }

// Zero marks a free slot, so the array must start zeroed. An id that finds no free slot is
// dropped, and repeated ids each take a slot.
void addFloorId(Ruzz_BFCPPACKET* msg, uint16_t id) {
    for (uint16_t& slot : msg->floorIds) {
        if (slot == 0) {
            slot = id;
            return;
        }
    }
}

// The length is a plain field that callers can set, so the decoding functions test it before using
// it as an index or a size.
bool validLength(const Ruzz_BINPACKET* bin) { return bin->length >= 0 && bin->length <= RUZZ_BINPACKET_MAX; }

}  // namespace

extern "C" {

void Ruzz_BFCPLIB_clearBinPacket(Ruzz_BINPACKET* bin) {
    std::memset(bin->data, 0, sizeof bin->data);
    bin->length = 0;
}

void Ruzz_BFCPLIB_initBfcpPacket(Ruzz_BFCPPACKET* msg) { *msg = Ruzz_BFCPPACKET{}; }

// Fields set here reach the wire only if their type is also in attributeList; the priority of a
// floor request, for one, stays in the struct. A primitive without a case, such as a hello, gets
// an empty list and is sent as a bare header.
int Ruzz_BFCPLIB_create_bfcp_message(Ruzz_BFCPPACKET* msg, int primitive, uint32_t confId, uint16_t transId,
                                     uint16_t userId, uint16_t floorId, uint16_t floorRequestId, int requestStatus,
                                     int errorCode, uint16_t requestedById, bool responder) {
    // Resetting first gives the attribute list its zero end mark, which the encoder stops at.
    Ruzz_BFCPLIB_initBfcpPacket(msg);
    msg->fResponder = responder;
    msg->version = 1;
    msg->confId = confId;
    msg->transId = transId;
    msg->userId = userId;
    msg->primitive = primitive;
    switch (primitive) {
        case BFCP_FLOOR_REQUEST:
            msg->floorIds[0] = floorId;
            msg->priority = 2;
            msg->attributeList[0] = BFCP_ATTR_FLOOR_ID;
            break;
        case BFCP_FLOOR_RELEASE:
            msg->floorIds[0] = floorId;
            msg->floorRequestId = floorRequestId;
            msg->attributeList[0] = BFCP_ATTR_FLOOR_REQUEST_ID;
            msg->attributeList[1] = BFCP_ATTR_FLOOR_ID;
            break;
        case BFCP_FLOOR_REQUEST_STATUS:
        // Both status messages share their fields; the floor status also carries the floor id as
        // an attribute of its own in front of the request information.
        case BFCP_FLOOR_STATUS:
            msg->floorIds[0] = floorId;
            msg->floorRequestId = floorRequestId;
            msg->requestStatus = requestStatus;
            msg->queuePosition = 0;
            msg->requestedById = requestedById;
            if (primitive == BFCP_FLOOR_STATUS) {
                msg->attributeList[0] = BFCP_ATTR_FLOOR_ID;
                msg->attributeList[1] = BFCP_ATTR_FLOOR_REQUEST_INFORMATION;
            } else {
                msg->attributeList[0] = BFCP_ATTR_FLOOR_REQUEST_INFORMATION;
            }
            break;
        case BFCP_FLOOR_QUERY:
            msg->floorIds[0] = floorId;
            msg->attributeList[0] = BFCP_ATTR_FLOOR_ID;
            break;
        case BFCP_HELLO_ACK:
            msg->attributeList[0] = BFCP_ATTR_SUPPORTED_ATTRIBUTES;
            msg->attributeList[1] = BFCP_ATTR_SUPPORTED_PRIMITIVES;
            break;
        case BFCP_ERROR:
            msg->errorCode = errorCode;
            msg->attributeList[0] = BFCP_ATTR_ERROR_CODE;
            break;
        default:
            break;
    }
    return 1;
}

// The packet may come in uninitialised, since the length is set and the octets behind the message
// are cleared up to kEncodeReach. The result is 1 only if an attribute was written: a bare header
// gives 0 although its 12 octets are complete, which is why the callers here go by bin->length
// instead.
int Ruzz_BFCPLIB_encode(Ruzz_BINPACKET* bin, const Ruzz_BFCPPACKET* msg) {
    bin->length = 0;
    Writer w(bin);
    // The version takes the top three bits and the responder flag the next but one: version 1
    // gives 0x20, or 0x30 from a responder.
    w.u8(((msg->version & 7u) << 5) | (msg->fResponder ? 16u : 0u));
    w.u8(static_cast<unsigned>(msg->primitive));
    w.u16(0);  // payload length, below
    w.u32(msg->confId);
    w.u16(msg->transId);
    w.u16(msg->userId);
    for (int i = 0; i < 19 && msg->attributeList[i] != 0; ++i) {
        switch (msg->attributeList[i]) {
            case BFCP_ATTR_BENEFICIARY_ID:
                w.u8(2);
                w.u8(4);
                w.u16(msg->beneficiaryId);
                break;
            case BFCP_ATTR_FLOOR_ID:
                for (uint16_t id : msg->floorIds) {
                    // Empty slots are skipped, so a floor id of 0 produces no attribute at all.
                    if (id != 0) {
                        w.u8(4);
                        w.u8(4);
                        w.u16(id);
                    }
                }
                break;
            case BFCP_ATTR_FLOOR_REQUEST_ID:
                w.u8(6);
                w.u8(4);
                w.u16(msg->floorRequestId);
                break;
            case BFCP_ATTR_PRIORITY:
                w.u8(8);
                w.u8(4);
                // The priority sits in the top three bits, so 2 is written as 0x40 and the decoder
                // shifts it back. Values above 7 lose their upper bits.
                w.u8(static_cast<unsigned>(msg->priority) << 5);
                w.u8(0);
                break;
            case BFCP_ATTR_REQUEST_STATUS:
                w.u8(10);
                w.u8(4);
                w.u8(static_cast<unsigned>(msg->requestStatus));
                w.u8(msg->queuePosition);
                break;
            case BFCP_ATTR_ERROR_CODE:
                w.u8(12);
                w.u8(4);
                w.u8(static_cast<unsigned>(msg->errorCode));
                w.u8(0);
                break;
            case BFCP_ATTR_SUPPORTED_ATTRIBUTES:
                w.u8(20);
                w.u8(12);
                for (unsigned char type : kSupportedAttributes) {
                    // Doubling shifts the type past the lowest bit, which stays clear, as in an
                    // attribute header.
                    w.u8(type * 2u);
                }
                break;
            case BFCP_ATTR_SUPPORTED_PRIMITIVES:
                w.u8(22);
                w.u8(18);
                for (unsigned char primitive : kSupportedPrimitives) {
                    w.u8(primitive);
                }
                // The length of 18 excludes these two octets, which bring the attribute to 20, a
                // multiple of four.
                w.u16(0);  // padding
                break;
            case BFCP_ATTR_FLOOR_REQUEST_INFORMATION:
                // A group whose length covers the attributes inside it: 4 octets of its own, 8 for
                // the overall status, which itself contains the request status, and 4 each for the
                // floor and the requester, 20 in all. Changing an inner attribute means changing
                // every length around it.
                w.u8(30);
                w.u8(20);
                w.u16(msg->floorRequestId);
                w.u8(36);  // OVERALL-REQUEST-STATUS
                w.u8(8);
                w.u16(msg->floorRequestId);
                w.u8(10);  // REQUEST-STATUS
                w.u8(4);
                w.u8(static_cast<unsigned>(msg->requestStatus));
                w.u8(msg->queuePosition);
                w.u8(34);  // FLOOR-REQUEST-STATUS
                w.u8(4);
                w.u16(msg->floorIds[0]);
                w.u8(32);  // REQUESTED-BY-INFORMATION
                w.u8(4);
                w.u16(msg->requestedById);
                break;
            case BFCP_ATTR_FLOOR_REQUEST_STATUS:
                w.u8(34);
                w.u8(4);
                w.u16(msg->floorIds[0]);
                break;
            default:
                break;
        }
    }
    bin->length = w.pos();
    // The header counts the payload in units of four octets without the header itself. A hello ack
    // has 12 + 12 + 20 = 44 octets, so 8 is stored. Attributes must therefore be padded to
    // multiples of four, or the division would lose the remainder.
    w.at16(2, static_cast<unsigned>((bin->length - 12) / 4));
    // Old octets past the message are cleared after it is written: the tail
    // length varies, so this is the vectorised library clear rather than the
    // fixed-size inline one, which costs more than the whole encoding.
    std::memset(bin->data + bin->length, 0, kEncodeReach - static_cast<std::size_t>(bin->length));
    return bin->length > 12 ? 1 : 0;
}

bool Ruzz_BFCPLIB_header_has_valid_primitive(int primitive) {
    return (primitive >= 0 && primitive <= 18) || (primitive >= 91 && primitive <= 93);
}

// Fills the header fields before judging them, so after a 0 the struct holds values that must not
// be used. More octets than the message needs are accepted, because another message may follow in
// the same packet.
int Ruzz_BFCPLIB_decodeHeader(Ruzz_BFCPPACKET* msg, const Ruzz_BINPACKET* bin) {
    if (!validLength(bin) || bin->length < 12) {
        return 0;
    }
    const unsigned char* d = bin->data;
    msg->version = static_cast<uint8_t>(d[0] >> 5);
    msg->primitive = d[1];
    msg->payloadLength = read16(d + 2);
    msg->confId = (static_cast<uint32_t>(d[4]) << 24) | (static_cast<uint32_t>(d[5]) << 16) |
                  (static_cast<uint32_t>(d[6]) << 8) | d[7];
    msg->transId = read16(d + 8);
    msg->userId = read16(d + 10);
    if (msg->version == 0 || msg->payloadLength >= 255 || !Ruzz_BFCPLIB_header_has_valid_primitive(msg->primitive)) {
        return 0;
    }
    // The declared payload must have arrived in full: a payload length of 5 needs 12 + 20 = 32
    // octets.
    return bin->length >= 12 + 4 * static_cast<int>(msg->payloadLength) ? 1 : 0;
}

// Expects a struct reset beforehand and payloadLength filled in by decodeHeader. Returns the
// offset just past the last attribute, which is start itself for an empty payload, or -1 if an
// attribute is malformed; fields read up to that point stay set.
int Ruzz_BFCPLIB_decodeTlvBody(Ruzz_BFCPPACKET* msg, const Ruzz_BINPACKET* bin, int start) {
    if (!validLength(bin)) {
        return -1;
    }
    // The walk stays inside the declared payload, which the header check
    // keeps inside the received octets.
    int end = 12 + 4 * static_cast<int>(msg->payloadLength);
    if (end > bin->length) {
        end = bin->length;
    }
    int pos = start;
    while (pos < end) {
        // Both the type and the length octet must be inside the payload before either is read.
        if (pos + 2 > end) {
            return -1;
        }
        const unsigned char* a = bin->data + pos;
        const int type = a[0] >> 1;
        const int length = a[1];
        // The length includes its own two header octets. Without the lower limit a length of 0
        // would give a step of 0 and the loop would never advance.
        if (length < 2 || pos + length > end) {
            return -1;
        }
        // Every attribute is stepped over by its own length, padded to a
        // multiple of four octets; only the grouped attributes below are
        // entered, their inner attributes read as the next ones.
        int step = roundUp4(length);
        switch (type) {
            case BFCP_ATTR_FLOOR_ID:
                if (length < 4) return -1;
                addFloorId(msg, read16(a + 2));
                break;
            case BFCP_ATTR_FLOOR_REQUEST_STATUS:
                if (length < 4) return -1;
                addFloorId(msg, read16(a + 2));
                // Stepping over only the first four octets enters the group. The 20-octet request
                // information at offset 12 is thus walked as 12, 16, 20, 24, 28 and ends at 32.
                step = 4;
                break;
            case BFCP_ATTR_FLOOR_REQUEST_ID:
                if (length < 4) return -1;
                msg->floorRequestId = read16(a + 2);
                break;
            case BFCP_ATTR_FLOOR_REQUEST_INFORMATION:
            case BFCP_ATTR_OVERALL_REQUEST_STATUS:
                if (length < 4) return -1;
                // The information group and the overall status inside it both carry this id, and
                // the one read last is kept.
                msg->floorRequestId = read16(a + 2);
                step = 4;
                break;
            case BFCP_ATTR_PRIORITY:
                if (length < 4) return -1;
                msg->priority = a[2] >> 5;
                break;
            case BFCP_ATTR_REQUEST_STATUS:
                if (length < 4) return -1;
                msg->requestStatus = a[2];
                msg->queuePosition = a[3];
                break;
            case BFCP_ATTR_ERROR_CODE:
                // Only the code octet is read, so three octets are enough here.
                if (length < 3) return -1;
                msg->errorCode = a[2];
                break;
            case BFCP_ATTR_STATUS_INFO:
                break;
            case BFCP_ATTR_SUPPORTED_ATTRIBUTES: {
                int kept = 0;
                // The first octet decides the form of the whole list. An octet of 4 means one
                // octet per entry and gives type 2; the octets 0 and 4 are one entry of the longer
                // form and give the same type. Entries past 19 are ignored.
                if (length > 2 && a[2] != 0) {
                    for (int i = 2; i < length && kept < 19; ++i) {
                        msg->supportedAttributes[kept++] = static_cast<uint8_t>(a[i] >> 1);
                    }
                } else {
                    // Two-octet form: each entry a 16-bit number whose low
                    // 8 bits carry the type and the M bit.
                    for (int i = 2; i + 1 < length && kept < 19; i += 2) {
                        msg->supportedAttributes[kept++] = static_cast<uint8_t>(a[i + 1] >> 1);
                    }
                }
                break;
            }
            case BFCP_ATTR_SUPPORTED_PRIMITIVES: {
                int kept = 0;
                // The attribute's length leaves out its padding, so padding zeros are not taken
                // for primitives.
                for (int i = 2; i < length && kept < 22; ++i) {
                    msg->supportedPrimitives[kept++] = a[i];
                }
                break;
            }
            case BFCP_ATTR_REQUESTED_BY_INFORMATION:
                if (length < 4) return -1;
                msg->requestedById = read16(a + 2);
                step = 4;
                break;
            default:
                break;
        }
        // The attribute itself fitted, but its padding must fit too: a length of 5 needs 8 octets
        // before the end.
        if (pos + step > end) {
            return -1;
        }
        pos += step;
    }
    return pos;
}

// Removes count octets from the front and moves the rest up, so that a following message starts at
// offset 0. Taking 32 from a length of 44 leaves 12.
void Ruzz_BFCPLIB_popDecodedPacket(Ruzz_BINPACKET* bin, int count) {
    if (!validLength(bin)) {
        Ruzz_BFCPLIB_clearBinPacket(bin);
        return;
    }
    if (count <= 0) {
        return;
    }
    // A larger count is cut to the length, which keeps rest from going negative in the size
    // conversions below.
    if (count > bin->length) {
        count = bin->length;
    }
    const int rest = bin->length - count;
    // Source and destination can overlap, which memmove allows and memcpy does not.
    std::memmove(bin->data, bin->data + count, static_cast<size_t>(rest));
    std::memset(bin->data + rest, 0, sizeof bin->data - static_cast<size_t>(rest));
    bin->length = rest;
}

// Returns 1 for a decoded message. The buffer changes only if octets remain behind it: they are
// moved to the front and more is set, so the function can be called again. After a failure, or
// when the message filled the packet, the buffer is as it was.
int Ruzz_BFCPLIB_decodePacket(Ruzz_BFCPPACKET* msg, bool* more, Ruzz_BINPACKET* bin) {
    if (more != nullptr) {
        *more = false;
    }
    Ruzz_BFCPLIB_initBfcpPacket(msg);
    if (!Ruzz_BFCPLIB_decodeHeader(msg, bin)) {
        return 0;
    }
    const int pos = Ruzz_BFCPLIB_decodeTlvBody(msg, bin, 12);
    if (pos < 0) {
        return 0;
    }
    if (pos < bin->length) {
        Ruzz_BFCPLIB_popDecodedPacket(bin, pos);
        if (more != nullptr) {
            *more = true;
        }
    }
    return 1;
}

int Ruzz_BFCPLIB_encode_hello(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t userId, uint16_t transId) {
    Ruzz_BFCPPACKET msg;
    // create takes the transaction id before the user id, while this function takes them the other
    // way round. Both are uint16_t, so a swap would compile without complaint.
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_HELLO, confId, transId, userId, 0, 0, 0, 0, 0, false);
    Ruzz_BFCPLIB_encode(bin, &msg);
    return bin->length;
}

int Ruzz_BFCPLIB_encode_floor_query(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t floorId, uint16_t userId,
                                    uint16_t transId) {
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_FLOOR_QUERY, confId, transId, userId, floorId, 0, 0, 0, 0, false);
    Ruzz_BFCPLIB_encode(bin, &msg);
    return bin->length;
}

int Ruzz_BFCPLIB_encode_ack(Ruzz_BINPACKET* bin, int primitive, uint32_t confId, uint16_t userId, uint16_t transId,
                            bool responder) {
    Ruzz_BFCPPACKET msg;
    // Built by hand rather than through create, which would attach attributes to some primitives;
    // this one always gives the bare 12-octet header.
    Ruzz_BFCPLIB_initBfcpPacket(&msg);
    msg.version = 1;
    msg.primitive = primitive;
    msg.confId = confId;
    msg.userId = userId;
    msg.transId = transId;
    msg.fResponder = responder;
    Ruzz_BFCPLIB_encode(bin, &msg);
    return bin->length;
}

int Ruzz_BFCPLIB_encode_floor_request_status(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t transId, uint16_t userId,
                                             uint16_t floorId, uint16_t floorRequestId, int requestStatus,
                                             uint16_t requestedById) {
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_FLOOR_REQUEST_STATUS, confId, transId, userId, floorId, floorRequestId,
                                     requestStatus, 0, requestedById, true);
    Ruzz_BFCPLIB_encode(bin, &msg);
    return bin->length;
}

int Ruzz_BFCPLIB_encode_floor_status(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t floorId, uint16_t userId,
                                     int requestStatus, uint16_t transId, uint16_t requestedById) {
    // The function has no parameter for a floor request id and passes a fixed 5.
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_FLOOR_STATUS, confId, transId, userId, floorId, 5, requestStatus, 0,
                                     requestedById, true);
    Ruzz_BFCPLIB_encode(bin, &msg);
    return bin->length;
}

// Peeks at the transaction id without decoding the rest. Packets too short to hold one give 0,
// which looks the same as a real id of 0.
uint16_t Ruzz_BFCPLIB_get_transid(const Ruzz_BINPACKET* bin) {
    if (!validLength(bin) || bin->length < 10) {
        return 0;
    }
    return read16(bin->data + 8);
}

// Answers whether a raw buffer begins with a decodable message. It works on a copy because
// decoding may shift the buffer, and input beyond the packet capacity is cut off.
int Ruzz_BFCPLIB_bfcppacket(const void* bytes, int length) {
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
    if (bytes == nullptr || length <= 0) {
        return 0;
    }
    const int n = length > RUZZ_BINPACKET_MAX ? RUZZ_BINPACKET_MAX : length;
    std::memcpy(bin.data, bytes, static_cast<size_t>(n));
    bin.length = n;
    Ruzz_BFCPPACKET msg;
    bool more = false;
    return Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin);
}

void Ruzz_BFCPLIB_dumpMsg(const void*, const Ruzz_BFCPPACKET*, const char*) {}

}  // extern "C"

namespace draxel {
namespace ruzz {

// Accepts any number: one without a name is put into the text, so a trace can still show what
// arrived.
std::string BfcpUtils::getPrimitiveAsString(int primitive) {
    switch (primitive) {
        case BFCP_UNDEF_PRIM:
            return "BFCP_UNDEF_PRIM";
        case BFCP_FLOOR_REQUEST:
            return "BFCP_FLOOR_REQUEST";
        case BFCP_FLOOR_RELEASE:
            return "BFCP_FLOOR_RELEASE";
        case BFCP_FLOOR_REQUEST_QUERY:
            return "BFCP_FLOOR_REQUEST_QUERY";
        case BFCP_FLOOR_REQUEST_STATUS:
            return "BFCP_FLOOR_REQUEST_STATUS";
        case BFCP_USER_QUERY:
            return "BFCP_USER_QUERY";
        case BFCP_USER_STATUS:
            return "BFCP_USER_STATUS";
        case BFCP_FLOOR_QUERY:
            return "BFCP_FLOOR_QUERY";
        case BFCP_FLOOR_STATUS:
            return "BFCP_FLOOR_STATUS";
        case BFCP_CHAIR_ACTION:
            return "BFCP_CHAIR_ACTION";
        case BFCP_CHAIR_ACTION_ACK:
            return "BFCP_CHAIR_ACTION_ACK";
        case BFCP_HELLO:
            return "BFCP_HELLO";
        case BFCP_HELLO_ACK:
            return "BFCP_HELLO_ACK";
        case BFCP_ERROR:
            return "BFCP_ERROR";
        case BFCP_NEW_FLOOR_REQ_STATUS_ACK:
            return "BFCP_NEW_FLOOR_REQ_STATUS_ACK";
        case BFCP_NEW_ERROR_ACK:
            return "BFCP_NEW_ERROR_ACK";
        case BFCP_NEW_FLOOR_STATUS_ACK:
            return "BFCP_NEW_FLOOR_STATUS_ACK";
        case BFCP_GOODBYE:
            return "BFCP_GOODBYE";
        case BFCP_GOODBYE_ACK:
            return "BFCP_GOODBYE_ACK";
        case BFCP_FLOOR_REQ_STATUS_ACK:
            return "BFCP_FLOOR_REQ_STATUS_ACK";
        case BFCP_ERROR_ACK:
            return "BFCP_ERROR_ACK";
        case BFCP_FLOOR_STATUS_ACK:
            return "BFCP_FLOOR_STATUS_ACK";
        default:
            return "Unknown primitive: " + std::to_string(primitive);
    }
}

std::string BfcpUtils::getRequestStatusAsString(int status) {
    switch (status) {
        case BFCP_UNKNOWN:
            return "BFCP_UNKNOWN";
        case BFCP_PENDING:
            return "BFCP_PENDING";
        case BFCP_ACCEPTED:
            return "BFCP_ACCEPTED";
        case BFCP_GRANTED:
            return "BFCP_GRANTED";
        case BFCP_DENIED:
            return "BFCP_DENIED";
        case BFCP_CANCELLED:
            return "BFCP_CANCELLED";
        case BFCP_RELEASED:
            return "BFCP_RELEASED";
        case BFCP_REVOKED:
            return "BFCP_REVOKED";
        default:
            return "Unknown request status: " + std::to_string(status);
    }
}

}  // namespace ruzz
}  // namespace draxel
