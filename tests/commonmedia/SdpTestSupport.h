#pragma once
// Shared pieces of the session-description tests: the facade's usual local
// record, CRLF text, and the independent reference parser.

#include <map>
#include <string>

#include "commonmedia/SDPHandler.h"

namespace sdptest {

// "\n" line ends turned into "\r\n".
std::string crlf(const std::string& text);

// The local record the media facade fills with its usual settings: SRTP
// off, host 192.0.2.10, audio port 16384, video port 24576, receive level
// 1.2, max-br 384, max-fs 900, max-mbps 27600, 448 kbit/s; presentation on
// port 28672 (level 3.1, max-br 1024, max-fs 3600, max-mbps 108000) with BFCP
// port 5070.
LocalSDP facadeLocal();

// The same with SRTP keys and salts: line L's 30 bytes are 0..29, 100..129
// and 200..229; suite 1 on every line.
LocalSDP facadeLocalWithKeys();

// What the reference parser (sdp-transform, run by node) made of `text`:
// "path=value" pairs ("media[0].rtp[1].codec" -> "G722"). Fails the test
// when node or the parser is missing.
std::map<std::string, std::string> referenceParse(const std::string& text);

// The value at `path`, or "<absent>".
std::string at(const std::map<std::string, std::string>& fields, const std::string& path);

}  // namespace sdptest
