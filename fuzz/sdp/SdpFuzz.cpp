// A peer's session description: parsed into the remote records, answered
// (with and without presentation and SRTP), and masked for the log. The
// answer is written in whole CRLF lines, and no key text survives masking.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "commonmedia/SDPHandler.h"

namespace {

// Builds a local media record for a handler, which parses the input as the peer's description and
// then writes its answer. The input's last byte chooses the handler's options, and the record
// carries SRTP keys only when that option is on. The answer must end in a full line, and both
// answer and input are checked for masking before a second handler parses the answer.
LocalSDP localRecord(bool srtp) {
    LocalSDP local;
    local.strDefaultLocalIPAddr = "192.0.2.10";
    local.iAudioRTPPort = 16384;
    local.eAudioCodec = PAYLOAD_OPUS | PAYLOAD_G722 | PAYLOAD_G7221 | PAYLOAD_PCMU | PAYLOAD_G729;
    local.audioCodecOrder = {PAYLOAD_OPUS, PAYLOAD_G722, PAYLOAD_G7221, PAYLOAD_PCMU, PAYLOAD_G729};
    local.iH264Mode0Payload = 97;
    local.iH264Mode1Payload = 126;
    local.iMaxBandwidth = 448000;
    local.iVideoPresoControlPort = 5070;
    local.mainVideo.eVideoCodec = PAYLOAD_H264_MODE1 | PAYLOAD_H264_MODE0;
    local.mainVideo.iVideoRTPPort = 24576;
    local.mainVideo.strVideoLevel = "3.1";
    local.presoVideo.eVideoCodec = PAYLOAD_H264_MODE1 | PAYLOAD_H264_MODE0;
    local.presoVideo.iVideoRTPPort = 28672;
    if (srtp) {
        const unsigned char bytes[30] = {1, 2, 3};
        for (int line = 0; line < 3; ++line) {
            local.setSRTPKey(line, bytes);
            local.setSRTPSalt(line, bytes + 16);
            local.eSRTPSuite[line] = SRTP_AES_CM_128_HMAC_SHA1_32;
        }
    }
    return local;
}

void checkLines(const std::string& sdp) {
    FUZZ_CHECK(sdp.empty() || sdp.compare(sdp.size() - 2, 2, "\r\n") == 0, "description does not end a line");
}

void checkMasked(const std::string& text) {
    const std::string masked = SDPHandler::MaskSecretsForLog(text);
    // The nine characters after the seven of "inline:" must open the mask, so a bare "inline:" at
    // the end of the text fails too.
    for (std::string::size_type at = masked.find("inline:"); at != std::string::npos;
         at = masked.find("inline:", at + 1)) {
        FUZZ_CHECK(masked.compare(at + 7, 9, "<masked, ") == 0, "key text left in a masked description");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zarvikfuzz::text(data, size);
    // The last byte stays part of the text as well: a description ending in a line feed (10,
    // binary 1010) runs with presentation but without SRTP.
    const unsigned variant = size == 0 ? 0 : data[size - 1];
    SDPHandler handler(1);
    handler.fUseSRTP = (variant & 1) != 0;
    handler.fPresentation = (variant & 2) != 0;
    handler.iAnsweredMediaCount = handler.fPresentation ? 4 : 2;
    // Must follow the setting of fUseSRTP, which decides whether the record gets keys.
    handler.InitializeLocalSDP(localRecord(handler.fUseSRTP));

    RemoteSDP remote;
    const int result = handler.ParseTheSDP(text, remote);
    // Only empty text may be refused; malformed text must still return 0.
    FUZZ_CHECK(result == (text.empty() ? 1 : 0), "parse result");
    FUZZ_CHECK(handler.GetRemoteSessions().size() <= SDPHandler::kMaxMediaSessions, "too many media kept");
    (void)remote.ToDiag();

    const std::string answer = handler.GetLocalSDP();
    checkLines(answer);
    FUZZ_CHECK(answer.find("m=application  UDP/BFCP") == std::string::npos, "application line without a port");
    checkMasked(answer);
    checkMasked(text);

    // The answer reads back.
    SDPHandler reader(2);
    RemoteSDP again;
    (void)reader.ParseTheSDP(answer, again);
    return 0;
}
