// The texts the guest-call engine reads from outside: server names, the
// invitation link, the API version and the server's URIs. The first byte
// picks the reader; each keeps its promises for any text.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "queltocservice/VynCallLink.h"

namespace vynlink = DraxelUnified::vynlink;

// The first byte modulo 4 picks the reader and is cut off before the text is made: a first byte of
// 6 sends the rest to isServerPath(), since 6 % 4 = 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The length is passed, so zero bytes stay in the text; an input of one byte gives an empty
    // text.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            std::string host;
            unsigned port = 0;
            if (vynlink::splitServerName(text, host, port)) {
                FUZZ_CHECK(port != 0, "a usable name has a port");
                FUZZ_CHECK(host.find_first_of("~`!@#$%^&*()+={}|\\:;'\"<>,/?") == std::string::npos,
                           "a usable host has none of the refused characters");
                FUZZ_CHECK(text.compare(0, host.size(), host) == 0, "the host is the name's start");
            }
            break;
        }
        case 1: {
            // Four slots for the numbers the reader writes; the outcome is ignored, so this case
            // looks only for crashes and sanitizer reports.
            unsigned numbers[4] = {0, 0, 0, 0};
            (void)vynlink::parseApiVersion(text, numbers);
            break;
        }
        case 2:
            if (vynlink::isServerPath(text)) {
                // An accepted empty text fails here, because text[0] then reads the terminating
                // zero. A second slash is refused since "//name/x" would name a host in a URI
                // reference.
                FUZZ_CHECK(text[0] == '/' && (text.size() == 1 || text[1] != '/'), "a path starts with one slash");
                FUZZ_CHECK(text.find_first_of("@\\ ") == std::string::npos, "a path names no other host");
            }
            break;
        default: {
            const vynlink::FullServerUrl parts = vynlink::parseFullServerUrl(text);
            FUZZ_CHECK(parts.server.size() <= text.size(), "the server is part of the link");
            for (const auto& parameter : parts.parameters) {
                FUZZ_CHECK(parameter.first != "uri" && parameter.first != "callername", "named keys are taken out");
            }
            break;
        }
    }
    return 0;
}
