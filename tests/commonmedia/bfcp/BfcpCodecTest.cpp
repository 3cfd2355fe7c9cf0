// The BFCP codec: encoded sizes and octets, decoding and its refusals, and the
// messages as a real protocol analyser (tshark) reads them.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "TestSupport.h"
#include "commonmedia/BfcpCodec.h"

using draxel::ruzz::BfcpUtils;

namespace {

// Checks the encoder's octets, the decoder's results and its refusals, with messages made by the
// library and others written by hand. Hand-made headers may declare a wrong version or payload
// length, and raw octets are put into the packet type that decoding takes.
// Ruzz_BFCPLIB_decodePacket reads the message at the front and says through its flag whether
// another follows; it changes the packet, so a caller can repeat the call on the same one. Two
// tests wrap messages into a capture file for tshark, which finds errors that encoder and decoder
// have in common.
std::vector<unsigned char> bytesOf(const Ruzz_BINPACKET& bin) { return {bin.data, bin.data + bin.length}; }

Ruzz_BINPACKET packetOf(const std::vector<unsigned char>& bytes) {
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
    if (!bytes.empty()) std::memcpy(bin.data, bytes.data(), bytes.size());
    bin.length = static_cast<int32_t>(bytes.size());
    return bin;
}

Ruzz_BINPACKET encoded(int primitive, uint32_t conf, uint16_t trans, uint16_t user, uint16_t floor, uint16_t frid,
                       int status, bool responder) {
    // The 0 is the queue position and the second user is the requested-by id, so the user always
    // asks on their own behalf. The round-trip test reads them back as 0 and 12.
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, primitive, conf, trans, user, floor, frid, status, 0, user, responder);
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_encode(&bin, &msg);
    return bin;
}

// A header of version 1 with `payloadWords` and the given primitive, then
// the attribute octets.
std::vector<unsigned char> message(int primitive, const std::vector<unsigned char>& attributes, int version = 1,
                                   int payloadWords = -1) {
    // Without payloadWords the length follows from the attributes, in words of four octets. A
    // given value is written as it stands, which lets a test declare more than it sends.
    const int words = payloadWords >= 0 ? payloadWords : static_cast<int>(attributes.size() / 4);
    std::vector<unsigned char> m(12, 0);
    // The version fills the top three bits: 1 gives 0x20 and 2 gives 0x40, with the responder flag
    // below it left 0. Octets 7, 9 and 11 are the low ends of conference id 15, transaction id 7
    // and user id 9.
    m[0] = static_cast<unsigned char>(version << 5);
    m[1] = static_cast<unsigned char>(primitive);
    m[2] = static_cast<unsigned char>(words >> 8);
    m[3] = static_cast<unsigned char>(words & 0xff);
    m[7] = 15;
    m[9] = 7;
    m[11] = 9;
    for (unsigned char octet : attributes) m.push_back(octet);
    return m;
}

TEST(BfcpCodec, FloorRequestEncodesAsSixteenOctets) {
    const Ruzz_BINPACKET bin = encoded(BFCP_FLOOR_REQUEST, 15, 1, 15, 2, 0, 0, false);
    // Octets 2 and 3 count one word of payload after the 12-octet header. An attribute starts with
    // its type shifted left by one, so FLOOR-ID, type 2, is written as 4; the low bit is the
    // mandatory flag. Its length, 4, includes the two octets of type and length.
    const std::vector<unsigned char> expected = {0x20, 1, 0, 1, 0, 0, 0, 15, 0, 1, 0, 15, 4, 4, 0, 2};
    EXPECT_EQ(bytesOf(bin), expected);
    EXPECT_EQ(bin.data[16], 0);  // the rest stays clear
}

TEST(BfcpCodec, EncodingOverALongerPacketLeavesNoOldOctetsBehindIt) {
    Ruzz_BINPACKET bin;
    // The packet is made to look full of old data. If the encoder kept the old length, the decode
    // below would find octets after the 16 of the query and set more.
    std::memset(bin.data, 0xAA, RUZZ_BINPACKET_MAX);
    bin.data[RUZZ_BINPACKET_MAX] = 0;
    bin.length = RUZZ_BINPACKET_MAX;
    ASSERT_EQ(Ruzz_BFCPLIB_encode_floor_query(&bin, 15, 2, 15, 1), 16);
    // Past the message, as far as any message can reach (header and 19
    // attributes of at most 22 octets), nothing of the old content is left.
    for (int i = bin.length; i < 12 + 19 * 22; ++i) ASSERT_EQ(bin.data[i], 0) << i;
    Ruzz_BFCPPACKET decoded;
    Ruzz_BFCPLIB_initBfcpPacket(&decoded);
    bool more = true;
    EXPECT_EQ(Ruzz_BFCPLIB_decodePacket(&decoded, &more, &bin), 1);
    EXPECT_FALSE(more);
    EXPECT_EQ(decoded.floorIds[0], 2);
}

TEST(BfcpCodec, EncodedSizesOfTheMessagesWithAttributes) {
    struct Case {
        const char* name;
        Ruzz_BINPACKET bin;
        int octets;
    };
    // Each size is the 12-octet header plus the padded attributes. HelloAck has 12 + 12 + 18 and 2
    // of padding, 44. FloorStatus has 12 + 4 for FLOOR-ID + 20 for the request group, 36; floor 0
    // drops the FLOOR-ID and gives 32.
    const Case cases[] = {
        {"FloorRequestStatus", encoded(BFCP_FLOOR_REQUEST_STATUS, 1, 2, 3, 4, 5, BFCP_GRANTED, true), 32},
        {"HelloAck", encoded(BFCP_HELLO_ACK, 1, 2, 3, 0, 0, 0, true), 44},
        {"FloorStatus", encoded(BFCP_FLOOR_STATUS, 1, 2, 3, 4, 5, BFCP_GRANTED, false), 36},
        {"FloorStatus without floor", encoded(BFCP_FLOOR_STATUS, 1, 2, 3, 0, 5, BFCP_GRANTED, false), 32},
        {"FloorRelease", encoded(BFCP_FLOOR_RELEASE, 1, 2, 3, 4, 5, 0, false), 20},
        {"Hello", encoded(BFCP_HELLO, 1, 1024, 3, 0, 0, 0, false), 12},
        {"Error", encoded(BFCP_ERROR, 1, 2, 3, 0, 0, 0, true), 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bin.length, c.octets) << c.name;
        EXPECT_EQ((c.bin.data[2] << 8) | c.bin.data[3], (c.octets - 12) / 4) << c.name;
    }
    const Ruzz_BINPACKET status = encoded(BFCP_FLOOR_REQUEST_STATUS, 1, 2, 3, 4, 5, BFCP_GRANTED, true);
    EXPECT_EQ(status.data[0], 0x30);  // version 1 and the responder flag
    // A group's length counts what is nested in it. FLOOR-REQUEST-INFORMATION (30) has 20 octets:
    // its own 4, 8 for OVERALL-REQUEST-STATUS (36) and 4 each for FLOOR-REQUEST-STATUS (34) and
    // REQUESTED-BY-INFORMATION (32). The 8 hold a REQUEST-STATUS (10) with status 3 and queue
    // position 0. A change to an inner attribute therefore changes the outer lengths too.
    const std::vector<unsigned char> group = {30, 20, 0, 5, 36, 8, 0, 5, 10, 4, 3, 0, 34, 4, 0, 4, 32, 4, 0, 3};
    EXPECT_EQ(std::vector<unsigned char>(status.data + 12, status.data + 32), group);

    const Ruzz_BINPACKET ack = encoded(BFCP_HELLO_ACK, 1, 2, 3, 0, 0, 0, true);
    // Supported attributes are listed shifted left by one, like attribute types, so 2 appears as
    // 4, while primitives are plain numbers. The lengths are 2 + 10 = 12 and 2 + 16 = 18; the two
    // zeros that fill the last word are not counted.
    const std::vector<unsigned char> lists = {20, 12, 4, 6,  8,  10, 12, 20, 22, 30, 34, 32, 22, 18, 1, 2,
                                              4,  7,  8, 11, 12, 13, 14, 15, 16, 17, 18, 91, 92, 93, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(ack.data + 12, ack.data + 44), lists);

    const Ruzz_BINPACKET noFloor = encoded(BFCP_FLOOR_STATUS, 1, 2, 3, 0, 5, BFCP_GRANTED, false);
    EXPECT_EQ(noFloor.data[12], 30);  // FLOOR-REQUEST-INFORMATION comes first
    // Octet 24 is 12 + 4 + 8, the nested FLOOR-REQUEST-STATUS. Unlike the FLOOR-ID attribute it is
    // written for floor 0 as well.
    EXPECT_EQ(noFloor.data[24], 34);
    EXPECT_EQ(noFloor.data[26], 0);
    EXPECT_EQ(noFloor.data[27], 0);
}

TEST(BfcpCodec, DecodingRoundTripsTheGroupedAttributesInOnePass) {
    Ruzz_BINPACKET bin = encoded(BFCP_FLOOR_REQUEST_STATUS, 0x01020304, 77, 12, 9, 42, BFCP_RELEASED, true);
    Ruzz_BFCPPACKET msg;
    bool more = true;
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    EXPECT_FALSE(more);
    EXPECT_EQ(msg.version, 1);
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_REQUEST_STATUS);
    EXPECT_EQ(msg.payloadLength, 5);
    EXPECT_EQ(msg.confId, 0x01020304u);
    EXPECT_EQ(msg.transId, 77);
    EXPECT_EQ(msg.userId, 12);
    EXPECT_EQ(msg.floorRequestId, 42);
    EXPECT_EQ(msg.requestStatus, BFCP_RELEASED);
    EXPECT_EQ(msg.queuePosition, 0);
    EXPECT_EQ(msg.floorIds[0], 9);
    EXPECT_EQ(msg.requestedById, 12);
    EXPECT_FALSE(msg.fResponder);  // the flag is not read

    Ruzz_BINPACKET hello = encoded(BFCP_HELLO_ACK, 1, 2, 3, 0, 0, 0, true);
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &hello), 1);
    // The decoder shifts the types back, so 4 on the wire reads as 2.
    const std::vector<uint8_t> attributes = {2, 3, 4, 5, 6, 10, 11, 15, 17, 16};
    EXPECT_EQ(std::vector<uint8_t>(msg.supportedAttributes, msg.supportedAttributes + 10), attributes);
    EXPECT_EQ(msg.supportedAttributes[10], 0);
    const std::vector<uint8_t> primitives = {1, 2, 4, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 91, 92, 93};
    EXPECT_EQ(std::vector<uint8_t>(msg.supportedPrimitives, msg.supportedPrimitives + 16), primitives);
}

TEST(BfcpCodec, HeaderChecks) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int valid;
    };
    const std::vector<unsigned char> floor = {4, 4, 0, 2};
    // Primitives 0 to 18 and 91 to 93 are accepted, and the rows sit at the edges of both ranges.
    // With a declared payload of 2 words the message needs 12 + 8 = 20 octets, but only 16 are
    // there.
    const Case cases[] = {
        {"version 1", message(1, floor), 1},
        {"version 2", message(1, floor, 2), 1},
        {"version 0", message(1, floor, 0), 0},
        {"primitive 0", message(0, {}), 1},
        {"primitive 18", message(18, {}), 1},
        {"primitive 19", message(19, {}), 0},
        {"primitive 90", message(90, {}), 0},
        {"primitive 91", message(91, {}), 1},
        {"primitive 93", message(93, {}), 1},
        {"primitive 94", message(94, {}), 0},
        {"payload beyond the received octets", message(1, floor, 1, 2), 0},
        {"payload length 255", message(1, floor, 1, 255), 0},
        {"eleven octets", std::vector<unsigned char>(11, 0x20), 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        Ruzz_BINPACKET bin = packetOf(c.bytes);
        Ruzz_BFCPPACKET msg;
        bool more = true;
        EXPECT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), c.valid) << c.name;
        EXPECT_FALSE(more) << c.name;
    }
    Ruzz_BINPACKET bogus = packetOf(message(1, floor));
    // The octets remain a valid FloorRequest and only the length field changes, so the refusals
    // come from the length alone.
    bogus.length = 5000;
    Ruzz_BFCPPACKET msg;
    bool more = false;
    EXPECT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bogus), 0);
    bogus.length = -3;
    EXPECT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bogus), 0);
}

TEST(BfcpCodec, MalformedAttributeLengthsAreRefused) {
    struct Case {
        const char* name;
        std::vector<unsigned char> attributes;
    };
    const Case cases[] = {
        {"length 0", {18, 0, 0, 0}},  // STATUS-INFO that would never advance
        {"length 1", {4, 1, 0, 2}},
        {"FLOOR-ID of two octets", {4, 2, 0, 0}},
        {"STATUS-INFO past the payload", {18, 9, 'a', 'b', 'c', 'd', 'e', 0}},
        {"SUPPORTED-PRIMITIVES of 200 octets", {22, 200, 1, 2}},
        {"grouped length past the payload", {30, 20, 0, 5}},
        {"attribute header cut by the payload end", {4, 4, 0, 2, 36, 8}},  // declared payload below is 2 words
    };
    for (const Case& c : cases) {
        // The word count is rounded up and the octets are padded to match, so the header agrees
        // with what is sent and only an attribute's own length can cause the refusal. In the last
        // case 6 octets become 2 words; the attribute at payload offset 4 claims 8 octets where 4
        // are left.
        std::vector<unsigned char> bytes = message(4, c.attributes, 1, static_cast<int>(c.attributes.size() + 3) / 4);
        bytes.resize(12 + 4 * ((c.attributes.size() + 3) / 4), 0);
        Ruzz_BINPACKET bin = packetOf(bytes);
        Ruzz_BFCPPACKET msg;
        bool more = true;
        EXPECT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 0) << c.name;
        EXPECT_FALSE(more) << c.name;
    }
}

TEST(BfcpCodec, BackToBackMessagesDecodeOneAtATime) {
    const Ruzz_BINPACKET first = encoded(BFCP_FLOOR_REQUEST, 5, 1, 6, 2, 0, 0, false);
    const Ruzz_BINPACKET second = encoded(BFCP_FLOOR_STATUS, 5, 2, 6, 2, 4, BFCP_GRANTED, false);
    std::vector<unsigned char> both = bytesOf(first);
    const std::vector<unsigned char> tail = bytesOf(second);
    both.insert(both.end(), tail.begin(), tail.end());
    Ruzz_BINPACKET bin = packetOf(both);
    Ruzz_BFCPPACKET msg;
    bool more = false;
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_REQUEST);
    EXPECT_TRUE(more);
    // Decoding took the first 16 of 52 octets out and moved the other 36 to the front, which is
    // why get_transid now reads the second header.
    EXPECT_EQ(bin.length, second.length);
    EXPECT_EQ(Ruzz_BFCPLIB_get_transid(&bin), 2);
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_STATUS);
    EXPECT_EQ(msg.requestStatus, BFCP_GRANTED);
    EXPECT_FALSE(more);
}

TEST(BfcpCodec, FloorIdsBeyondThreeAreDroppedAndUnknownAttributesSkipped) {
    // There are four FLOOR-IDs for three places. STATUS-INFO has length 6 but takes 8 octets with
    // its padding. PRIORITY stands last, and its value, 0xa0 >> 5 = 5, comes out right only if the
    // attributes before it were stepped over exactly.
    const std::vector<unsigned char> attributes = {4,  4, 0, 1, 4,  4, 0,   2,   4, 4, 0, 3, 4, 4, 0,    4,
                                                   16, 4, 0, 0, 18, 6, 'o', 'k', 0, 0, 0, 0, 8, 4, 0xa0, 0};
    std::vector<unsigned char> bytes = message(1, attributes, 1, 8);
    bytes.resize(12 + 32, 0);
    Ruzz_BINPACKET bin = packetOf(bytes);
    Ruzz_BFCPPACKET msg;
    bool more = false;
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    EXPECT_EQ(msg.floorIds[0], 1);
    EXPECT_EQ(msg.floorIds[1], 2);
    EXPECT_EQ(msg.floorIds[2], 3);
    EXPECT_EQ(msg.priority, 5);
}

TEST(BfcpCodec, ConvenienceEncodersAndNames) {
    Ruzz_BINPACKET bin;
    EXPECT_EQ(Ruzz_BFCPLIB_encode_hello(&bin, 7, 8, 1024), 12);
    EXPECT_EQ(Ruzz_BFCPLIB_get_transid(&bin), 1024);
    EXPECT_EQ(bin.data[1], BFCP_HELLO);
    EXPECT_EQ(Ruzz_BFCPLIB_encode_floor_query(&bin, 7, 3, 8, 9), 16);
    EXPECT_EQ(bin.data[1], BFCP_FLOOR_QUERY);
    // This call writes a bare header even for HelloAck, whereas create and encode gave 44 octets
    // with both lists.
    EXPECT_EQ(Ruzz_BFCPLIB_encode_ack(&bin, BFCP_HELLO_ACK, 7, 8, 9, true), 12);  // no attributes
    EXPECT_EQ(bin.data[0], 0x30);
    EXPECT_EQ(Ruzz_BFCPLIB_encode_floor_request_status(&bin, 7, 9, 8, 3, 4, BFCP_GRANTED, 8), 32);
    EXPECT_EQ(bin.data[0], 0x30);
    EXPECT_EQ(Ruzz_BFCPLIB_encode_floor_status(&bin, 7, 3, 8, BFCP_GRANTED, 9, 8), 36);
    Ruzz_BFCPPACKET msg;
    bool more = false;
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    // None of the arguments above is 5: this encoder supplies the floor request id itself.
    EXPECT_EQ(msg.floorRequestId, 5);
    // The header declares 6 words, so 12 + 24 = 36 octets are needed and 35 are too few. Further
    // octets behind the message are accepted, as the 6000 show.
    EXPECT_EQ(Ruzz_BFCPLIB_bfcppacket(bin.data, 36), 1);
    EXPECT_EQ(Ruzz_BFCPLIB_bfcppacket(bin.data, 35), 0);
    std::vector<unsigned char> big(6000, 0);
    std::memcpy(big.data(), bin.data, 36);
    EXPECT_EQ(Ruzz_BFCPLIB_bfcppacket(big.data(), static_cast<int>(big.size())), 1);

    // Removing more than is there leaves the packet empty and not with a negative length. The 0
    // that get_transid then gives can also be a real transaction id, so it does not prove that a
    // packet is empty.
    Ruzz_BFCPLIB_popDecodedPacket(&bin, 1000);
    EXPECT_EQ(bin.length, 0);
    EXPECT_EQ(Ruzz_BFCPLIB_get_transid(&bin), 0);

    EXPECT_EQ(BfcpUtils::getPrimitiveAsString(BFCP_HELLO), "BFCP_HELLO");
    EXPECT_EQ(BfcpUtils::getPrimitiveAsString(93), "BFCP_FLOOR_STATUS_ACK");
    EXPECT_EQ(BfcpUtils::getPrimitiveAsString(50), "Unknown primitive: 50");
    EXPECT_EQ(BfcpUtils::getRequestStatusAsString(BFCP_REVOKED), "BFCP_REVOKED");
    EXPECT_EQ(BfcpUtils::getRequestStatusAsString(9), "Unknown request status: 9");
}

// One UDP datagram from 127.0.0.1:src to 127.0.0.1:dst in a pcap record.
void appendDatagram(std::string& pcap, const Ruzz_BINPACKET& bin, uint16_t src, uint16_t dst, uint32_t second) {
    const auto put16 = [](std::string& s, unsigned v) {
        s.push_back(static_cast<char>(v >> 8));
        s.push_back(static_cast<char>(v & 0xff));
    };
    std::string ip;
    const unsigned total = 20 + 8 + static_cast<unsigned>(bin.length);
    ip += std::string("\x45\x00", 2);
    put16(ip, total);
    ip += std::string("\x00\x01\x40\x00\x40\x11\x00\x00", 8);
    ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    // The checksum field, octets 10 and 11, has to be zero while the ten 16-bit words are added.
    // Carries are folded back in and the result is inverted. A 12-octet message has total length
    // 40 and sum 0x1C33C, which folds to 0xC33D and gives 0x3CC2.
    unsigned sum = 0;
    for (size_t i = 0; i < 20; i += 2) {
        sum += (static_cast<unsigned char>(ip[i]) << 8) | static_cast<unsigned char>(ip[i + 1]);
    }
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    const unsigned checksum = ~sum & 0xffff;
    ip[10] = static_cast<char>(checksum >> 8);
    ip[11] = static_cast<char>(checksum & 0xff);
    put16(ip, src);
    put16(ip, dst);
    put16(ip, 8 + static_cast<unsigned>(bin.length));
    put16(ip, 0);  // no UDP checksum
    ip.append(reinterpret_cast<const char*>(bin.data), static_cast<size_t>(bin.length));
    const auto put32le = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // A record starts with seconds, microseconds, captured length and original length. The lengths
    // are equal because nothing is cut off. These fields are little-endian like the file header,
    // while the packet itself is in network order.
    put32le(pcap, second);
    put32le(pcap, 0);
    put32le(pcap, static_cast<uint32_t>(ip.size()));
    put32le(pcap, static_cast<uint32_t>(ip.size()));
    pcap += ip;
}

TEST(BfcpCodec, ProtocolAnalyserReadsTheMessagesAsWritten) {
    struct Sent {
        Ruzz_BINPACKET bin;
        int primitive;
        uint32_t conf;
        uint16_t trans;
        uint16_t user;
    };
    // Conference id 65541 needs more than 16 bits and user id 40000 has its top bit set, so a
    // cut-off or signed field would show in the analyser's output.
    const std::vector<Sent> sent = {
        {encoded(BFCP_HELLO, 100, 1024, 7, 0, 0, 0, false), BFCP_HELLO, 100, 1024, 7},
        {encoded(BFCP_HELLO_ACK, 100, 1024, 7, 0, 0, 0, true), BFCP_HELLO_ACK, 100, 1024, 7},
        {encoded(BFCP_FLOOR_REQUEST, 100, 1, 7, 2, 0, 0, false), BFCP_FLOOR_REQUEST, 100, 1, 7},
        {encoded(BFCP_FLOOR_REQUEST_STATUS, 100, 1, 7, 2, 2, BFCP_GRANTED, true), BFCP_FLOOR_REQUEST_STATUS, 100, 1, 7},
        {encoded(BFCP_FLOOR_RELEASE, 100, 2, 7, 2, 2, 0, false), BFCP_FLOOR_RELEASE, 100, 2, 7},
        {encoded(BFCP_FLOOR_STATUS, 65536 + 5, 0, 40000, 2, 0, BFCP_RELEASED, false), BFCP_FLOOR_STATUS, 65541, 0,
         40000},
        {encoded(BFCP_GOODBYE, 100, 9, 7, 0, 0, 0, false), BFCP_GOODBYE, 100, 9, 7},
        {encoded(BFCP_GOODBYE_ACK, 100, 9, 7, 0, 0, 0, true), BFCP_GOODBYE_ACK, 100, 9, 7},
    };
    std::string pcap;
    const auto put32le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) pcap.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // The order of these four octets tells the reader that the file is little-endian. After the
    // version come time zone offset, time accuracy, longest record and link type.
    put32le(0xa1b2c3d4);
    pcap += std::string("\x02\x00\x04\x00", 4);  // version 2.4
    put32le(0);
    put32le(0);
    put32le(65535);
    put32le(228);  // raw IPv4
    uint32_t second = 1;
    for (const Sent& s : sent) appendDatagram(pcap, s.bin, 24576, 30000, second++);
    zarviktest::TempDir dir("bfcp-pcap");
    const std::string path = dir.path() + "/bfcp.pcap";
    zarviktest::writeFile(path, pcap);

    int status = -1;
    // The -d option assigns port 30000 to the BFCP dissector. Each message gives one line of the
    // four fields; the first Hello reads 11,100,1024,7.
    const std::string out = zarviktest::commandOutput(
        "tshark -r " + path +
            " -d udp.port==30000,bfcp -T fields -E separator=, -e bfcp.primitive -e bfcp.conference_id"
            " -e bfcp.transaction_id -e bfcp.user_id 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    size_t row = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(row, sent.size()) << line;
        const Sent& s = sent[row];
        EXPECT_EQ(line, std::to_string(s.primitive) + "," + std::to_string(s.conf) + "," + std::to_string(s.trans) +
                            "," + std::to_string(s.user))
            << "message " << row;
        ++row;
    }
    EXPECT_EQ(row, sent.size()) << out;
}

// The beneficiary's name has length 7, two octets of header and five letters, and one octet of
// padding that its own length leaves out. The groups around it do count that octet: 4 + 8 = 12 for
// BENEFICIARY-INFORMATION and 4 + 8 + 4 + 12 = 28 for the whole request.
TEST(BfcpCodec, TextAttributesAreSteppedOverByTheirOwnLength) {
    // A FloorStatus naming the beneficiary (a padded display name inside a
    // grouped attribute) and an Error with error text: both valid messages.
    const std::vector<unsigned char> floorStatus =
        message(BFCP_FLOOR_STATUS, {0x04, 4,  0,   2,                                  // FLOOR-ID 2
                                    0x1e, 28, 0,   5,                                  // FLOOR-REQUEST-INFORMATION 5
                                    0x24, 8,  0,   5,   0x0a, 4,   BFCP_GRANTED, 0,    //   OVERALL-REQUEST-STATUS
                                    0x22, 4,  0,   2,                                  //   FLOOR-REQUEST-STATUS 2
                                    0x1c, 12, 0,   7,                                  //   BENEFICIARY-INFORMATION 7
                                    0x18, 7,  'A', 'l', 'i',  'c', 'e',          0});  //     USER-DISPLAY-NAME
    const std::vector<unsigned char> error =
        message(BFCP_ERROR, {0x0c, 3,  4,   0,  // ERROR-CODE 4
                             0x0e, 15, 'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'f', 'l', 'o', 'o', 'r', 0});
    // A text attribute whose length runs past the end is what is invalid.
    std::vector<unsigned char> overlong = error;
    // This is the length octet of the error text, 15 in the valid message. From the start of that
    // attribute 16 octets are left, padding included, so 17 is the smallest length that runs past
    // the payload.
    overlong[12 + 5] = 17;

    std::string pcap;
    const auto put32le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) pcap.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put32le(0xa1b2c3d4);
    pcap += std::string("\x02\x00\x04\x00", 4);
    put32le(0);
    put32le(0);
    put32le(65535);
    put32le(228);
    appendDatagram(pcap, packetOf(floorStatus), 24576, 30000, 1);
    appendDatagram(pcap, packetOf(error), 24576, 30000, 2);
    zarviktest::TempDir dir("bfcp-text");
    const std::string path = dir.path() + "/bfcp.pcap";
    zarviktest::writeFile(path, pcap);
    int status = -1;
    const std::string out = zarviktest::commandOutput(
        "tshark -r " + path +
            " -d udp.port==30000,bfcp -T fields -E separator=, -e bfcp.primitive -e _ws.malformed"
            " -e _ws.expert.severity 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "8,,\n13,,\n");  // both read, nothing malformed or flagged

    Ruzz_BFCPPACKET msg;
    bool more = false;
    Ruzz_BINPACKET bin = packetOf(floorStatus);
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_STATUS);
    EXPECT_EQ(msg.floorIds[0], 2);
    EXPECT_EQ(msg.floorRequestId, 5);
    EXPECT_EQ(msg.requestStatus, BFCP_GRANTED);
    bin = packetOf(error);
    ASSERT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 1);
    EXPECT_EQ(msg.primitive, BFCP_ERROR);
    EXPECT_EQ(msg.errorCode, 4);
    bin = packetOf(overlong);
    EXPECT_EQ(Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin), 0);
}

}  // namespace
