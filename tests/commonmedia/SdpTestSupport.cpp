/*
 * Supplies the session description tests with input and with a second opinion. crlf() turns
 * readable literals into text the parser accepts, and the two local records give the handler a
 * fixed starting point, with or without keys. referenceParse() runs the same text through a
 * separate parser under node and returns its output as a flat map, which at() reads without
 * failing on a missing path.
 */
#include "SdpTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "TestSupport.h"

namespace sdptest {

// Expects bare LF: a text that already has CRLF would get a second CR.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

LocalSDP facadeLocal() {
    LocalSDP local;
    local.strDefaultLocalIPAddr = "192.0.2.10";
    local.strOriginAddr = "192.0.2.10";
    local.iAudioRTPPort = 16384;
    // The mask enables the codecs and the list below ranks them, so a codec has to be in both.
    local.eAudioCodec = PAYLOAD_OPUS | PAYLOAD_G722 | PAYLOAD_G7221 | PAYLOAD_PCMU | PAYLOAD_G729;
    local.audioCodecOrder = {PAYLOAD_OPUS, PAYLOAD_G722, PAYLOAD_G7221, PAYLOAD_PCMU, PAYLOAD_G729};
    local.iH264Mode0Payload = 97;
    local.iH264Mode1Payload = 126;
    local.iBfcpConfId = 15;
    local.iBfcpUserId = 15;
    local.iBfcpFloorId = 2;
    local.iMaxBandwidth = 448000;
    local.iVideoPresoControlPort = 5070;

    local.mainVideo.eVideoCodec = PAYLOAD_H264_MODE1 | PAYLOAD_H264_MODE0;
    local.mainVideo.iVideoRTPPort = 24576;
    local.mainVideo.strVideoLevel = "1.2";
    local.mainVideo.iFmtpMaxBitRate = 384;
    local.mainVideo.iFmtpMaxFrameSize = 900;
    local.mainVideo.iFmtpMaxMbps = 27600;

    local.presoVideo.eVideoCodec = PAYLOAD_H264_MODE1 | PAYLOAD_H264_MODE0;
    local.presoVideo.iVideoRTPPort = 28672;
    local.presoVideo.strVideoLevel = "3.1";
    local.presoVideo.iFmtpMaxBitRate = 1024;
    local.presoVideo.iFmtpMaxFrameSize = 3600;
    local.presoVideo.iFmtpMaxMbps = 108000;
    return local;
}

LocalSDP facadeLocalWithKeys() {
    LocalSDP local = facadeLocal();
    // Starts far enough apart that the three 30-byte runs do not overlap, and 200 + 29 still fits
    // in a byte.
    const unsigned char starts[3] = {0, 100, 200};
    for (int line = 0; line < 3; ++line) {
        unsigned char bytes[30];
        for (unsigned char i = 0; i < 30; ++i) bytes[i] = static_cast<unsigned char>(starts[line] + i);
        local.setSRTPKey(line, bytes);
        local.setSRTPSalt(line, bytes + 16);
        local.eSRTPSuite[line] = SRTP_AES_CM_128_HMAC_SHA1_32;
    }
    return local;
}

std::map<std::string, std::string> referenceParse(const std::string& text) {
    std::map<std::string, std::string> fields;
    const std::string dir = ZARVIK_SDP_NODE_DIR;
    struct stat info {};
    // A missing parser is recorded as a failure rather than skipped.
    if (stat((dir + "/node_modules/sdp-transform").c_str(), &info) != 0) {
        ADD_FAILURE() << "The reference parser is not installed: run \"npm ci\" in " << dir
                      << " (scripts/install-deps.sh and the build do so; is the npm registry reachable?)";
        return fields;
    }
    zarviktest::TempDir tmp("sdp");
    const std::string input = tmp.path() + "/in.sdp";
    zarviktest::writeFile(input, text);
    int status = -1;
    const std::string out = zarviktest::commandOutput("node '" + dir + "/parse.js' < '" + input + "'", &status);
    EXPECT_EQ(status, 0) << "node failed";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Cut at the first "=", so values may contain more of them.
        const std::string::size_type eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

std::string at(const std::map<std::string, std::string>& fields, const std::string& path) {
    const auto it = fields.find(path);
    // Keeps a missing field apart from an empty one.
    return it == fields.end() ? "<absent>" : it->second;
}

}  // namespace sdptest
