#pragma once
// The texts the guest-call engine reads from outside: the server name (host
// or host:port), the full invitation link, the server's API version and the
// URIs of a call object. Pure functions, any thread.

#include <cstdint>
#include <map>
#include <string>

namespace DraxelUnified {
namespace vynlink {

// Splits `name` into host and port (443 without ":"). False when the name
// cannot be used: ":" first, a port reading as 0, or one of the characters
// ~`!@#$%^&*()+={}|\:;'"<>,/? before the last ":".
bool splitServerName(const std::string& name, std::string& host, unsigned& port);

// Reads major.minor.x.y: a run of dots counts as one separator, leading dots
// are skipped, each piece is its leading digits (none: 0). True when four
// pieces were read.
bool parseApiVersion(const std::string& text, unsigned (&numbers)[4]);

// Whether a URI handed out by the server is a path on the same server: "/"
// first but not "//", and no "@", backslash, blank or control byte.
bool isServerPath(const std::string& uri);

// Percent-decoding (a "+" stays a "+").
std::string urlDecode(const std::string& text);

struct FullServerUrl {
    std::string server;      // between "//" and the last "?"
    std::string uri;         // "uri"
    std::string callerName;  // "callername", its "+" read as spaces
    bool hasUri = false;
    bool hasCallerName = false;
    // Every other parameter, keys lower-cased; a later one replaces.
    std::map<std::string, std::string> parameters;
};
FullServerUrl parseFullServerUrl(const std::string& url);

// The link's "autocallaftersecs" as a number the way atoi reads it (leading
// blanks, a sign, the leading digits; nothing: 0), clamped to 32 bits.
std::int32_t parseAutoCallSeconds(const std::string& text);

}  // namespace vynlink
}  // namespace DraxelUnified
