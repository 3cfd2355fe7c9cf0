#pragma once
// BFCP messages (the binary floor control protocol over UDP) to octets and
// back: the common header, type-length-value attributes and the grouped
// FLOOR-REQUEST-INFORMATION, plus the Goodbye exchange, the responder flag and
// the acknowledgement primitives 91..93 of our floor control. Every
// multi-octet number on the wire is big-endian.
//
// C-callable, stateless, no locks: any thread. Received octets are hostile:
// the decoder never reads outside the declared payload or the received
// octets and never loops without progress; Ruzz_BFCPLIB_bfcppacket is the
// entry for fuzzing.
//
// The Ruzz_BFCPLIB_* functions are exported from libZarvik.so for the other
// modules of the application.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum { RUZZ_BINPACKET_MAX = 4096 };

// The octets of one datagram.
typedef struct {
    int32_t length;                              // octets used, 0..4096
    unsigned char data[RUZZ_BINPACKET_MAX + 1];  // the spare octet stays zero
} Ruzz_BINPACKET;

typedef enum {
    BFCP_UNDEF_PRIM = 0,
    BFCP_FLOOR_REQUEST = 1,
    BFCP_FLOOR_RELEASE = 2,
    BFCP_FLOOR_REQUEST_QUERY = 3,
    BFCP_FLOOR_REQUEST_STATUS = 4,
    BFCP_USER_QUERY = 5,
    BFCP_USER_STATUS = 6,
    BFCP_FLOOR_QUERY = 7,
    BFCP_FLOOR_STATUS = 8,
    BFCP_CHAIR_ACTION = 9,
    BFCP_CHAIR_ACTION_ACK = 10,
    BFCP_HELLO = 11,
    BFCP_HELLO_ACK = 12,
    BFCP_ERROR = 13,
    BFCP_NEW_FLOOR_REQ_STATUS_ACK = 14,
    BFCP_NEW_ERROR_ACK = 15,
    BFCP_NEW_FLOOR_STATUS_ACK = 16,
    BFCP_GOODBYE = 17,
    BFCP_GOODBYE_ACK = 18,
    BFCP_FLOOR_REQ_STATUS_ACK = 91,
    BFCP_ERROR_ACK = 92,
    BFCP_FLOOR_STATUS_ACK = 93,
} BFCP_PRIMITIVE;

typedef enum {
    BFCP_UNKNOWN = 0,
    BFCP_PENDING = 1,
    BFCP_ACCEPTED = 2,
    BFCP_GRANTED = 3,
    BFCP_DENIED = 4,
    BFCP_CANCELLED = 5,
    BFCP_RELEASED = 6,
    BFCP_REVOKED = 7,
} BFCP_REQUEST_STATUS_VALUES;

// Attribute types.
enum {
    BFCP_ATTR_BENEFICIARY_ID = 1,
    BFCP_ATTR_FLOOR_ID = 2,
    BFCP_ATTR_FLOOR_REQUEST_ID = 3,
    BFCP_ATTR_PRIORITY = 4,
    BFCP_ATTR_REQUEST_STATUS = 5,
    BFCP_ATTR_ERROR_CODE = 6,
    BFCP_ATTR_STATUS_INFO = 9,
    BFCP_ATTR_SUPPORTED_ATTRIBUTES = 10,
    BFCP_ATTR_SUPPORTED_PRIMITIVES = 11,
    BFCP_ATTR_FLOOR_REQUEST_INFORMATION = 15,
    BFCP_ATTR_REQUESTED_BY_INFORMATION = 16,
    BFCP_ATTR_FLOOR_REQUEST_STATUS = 17,
    BFCP_ATTR_OVERALL_REQUEST_STATUS = 18,
};

// One message as fields.
typedef struct {
    uint8_t version;         // 1 when built here; the decoder keeps what it reads
    int32_t primitive;       // BFCP_PRIMITIVE
    uint16_t payloadLength;  // in 4-octet units, as on the wire
    uint32_t confId;
    uint16_t transId;
    uint16_t userId;
    uint16_t floorIds[3];  // 0 = empty slot
    uint16_t floorRequestId;
    int32_t priority;       // 0..7
    int32_t requestStatus;  // BFCP_REQUEST_STATUS_VALUES
    uint8_t queuePosition;
    int32_t errorCode;
    uint8_t attributeList[19];  // attribute types to encode, in order; 0 ends
    uint8_t supportedAttributes[19];
    uint8_t supportedPrimitives[22];
    uint16_t beneficiaryId;
    uint16_t requestedById;
    bool fResponder;
} Ruzz_BFCPPACKET;

void Ruzz_BFCPLIB_clearBinPacket(Ruzz_BINPACKET* bin);
void Ruzz_BFCPLIB_initBfcpPacket(Ruzz_BFCPPACKET* msg);

// Fills a message for sending; answers 1.
int Ruzz_BFCPLIB_create_bfcp_message(Ruzz_BFCPPACKET* msg, int primitive, uint32_t confId, uint16_t transId,
                                     uint16_t userId, uint16_t floorId, uint16_t floorRequestId, int requestStatus,
                                     int errorCode, uint16_t requestedById, bool responder);
// Writes the message into `bin`; 1 when the payload is not empty, else 0.
int Ruzz_BFCPLIB_encode(Ruzz_BINPACKET* bin, const Ruzz_BFCPPACKET* msg);

// Decodes the first message of `bin` into `msg` (zeroed first): 1 when it is
// valid. When further octets follow, they are moved to the front of `bin`
// and `more` is set.
int Ruzz_BFCPLIB_decodePacket(Ruzz_BFCPPACKET* msg, bool* more, Ruzz_BINPACKET* bin);
// The header and its lengths: 1 when valid.
int Ruzz_BFCPLIB_decodeHeader(Ruzz_BFCPPACKET* msg, const Ruzz_BINPACKET* bin);
// Reads the attributes of the message whose header `msg` holds, from octet
// `start`; the position after the last attribute, or -1 for a malformed
// attribute.
int Ruzz_BFCPLIB_decodeTlvBody(Ruzz_BFCPPACKET* msg, const Ruzz_BINPACKET* bin, int start);
// Removes the first `count` octets (at most all of them).
void Ruzz_BFCPLIB_popDecodedPacket(Ruzz_BINPACKET* bin, int count);
bool Ruzz_BFCPLIB_header_has_valid_primitive(int primitive);

// Convenience encoders: clear `bin`, build, encode; answer the length.
int Ruzz_BFCPLIB_encode_hello(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t userId, uint16_t transId);
int Ruzz_BFCPLIB_encode_floor_query(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t floorId, uint16_t userId,
                                    uint16_t transId);
int Ruzz_BFCPLIB_encode_ack(Ruzz_BINPACKET* bin, int primitive, uint32_t confId, uint16_t userId, uint16_t transId,
                            bool responder);
int Ruzz_BFCPLIB_encode_floor_request_status(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t transId, uint16_t userId,
                                             uint16_t floorId, uint16_t floorRequestId, int requestStatus,
                                             uint16_t requestedById);
int Ruzz_BFCPLIB_encode_floor_status(Ruzz_BINPACKET* bin, uint32_t confId, uint16_t floorId, uint16_t userId,
                                     int requestStatus, uint16_t transId, uint16_t requestedById);

// The transaction id in octets 8-9; 0 when the packet is shorter.
uint16_t Ruzz_BFCPLIB_get_transid(const Ruzz_BINPACKET* bin);
// Copies at most 4096 octets into a fresh packet; the validity of its first
// message.
int Ruzz_BFCPLIB_bfcppacket(const void* bytes, int length);
// Does nothing.
void Ruzz_BFCPLIB_dumpMsg(const void* context, const Ruzz_BFCPPACKET* msg, const char* label);

#pragma GCC visibility pop
#ifdef __cplusplus
}  // extern "C"

#include <string>

namespace draxel {
namespace ruzz {

class BfcpUtils {
public:
    // "BFCP_HELLO" and so on; "Unknown primitive: <n>" for other values.
    static std::string getPrimitiveAsString(int primitive);
    // "BFCP_GRANTED" and so on; "Unknown request status: <n>".
    static std::string getRequestStatusAsString(int status);
};

}  // namespace ruzz
}  // namespace draxel
#endif
