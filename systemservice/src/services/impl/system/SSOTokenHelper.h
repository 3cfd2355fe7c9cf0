#pragma once
// The parsing and validation rules that the OAuth token record and the cloud
// messenger token share. Outside input (URLs the sign-in browser ended on,
// server answers) goes through here; nothing here throws on any input.
//
// Every plain copy of secret text made while parsing or validating is
// overwritten with zeros right after use.
//
// Threads: no state; any thread, concurrently.

#include <map>
#include <string>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class SSOTokenHelper {
public:
    using Fields = std::map<std::string, draxel::SecureString>;

    // True when every character is an ASCII letter, an ASCII digit, "+", "/"
    // or "=" (an empty token passes). Otherwise logs the warning "Token
    // contained invalid characters!" and answers false.
    static bool validateToken(const draxel::SecureString& token);
    // True when seconds > 0; otherwise logs the warning "Token Expiry had an
    // invalid value!" and answers false.
    static bool validateExpiry(long seconds);

    // The "key=value" pairs after the first `delimiter` ("#" or "?"), split
    // at "&". Empty pieces are skipped, and so is a piece that does not split
    // at "=" into exactly one key and one value; runs of "&" or "=" count as
    // one. The first value of a key wins. Values are not URL-decoded. No
    // delimiter: an empty map.
    static Fields tokeniseString(const draxel::SecureString& text, const std::string& delimiter);
    // The fragment's pairs; when the fragment yields none, the query's.
    static Fields parseUrl(const draxel::SecureString& url);

    // The pairs of a flat JSON object, read as the token record reads bodies:
    // newlines, double quotes and braces are removed, the rest is split at ","
    // and each piece at ":" (runs count as one). A piece of exactly one key
    // and one value is kept, both trimmed of white space, unless its key was
    // already seen; a value holding ":" (a URL, a time) is dropped, and so is
    // a nested object with every pair inside it. Values are taken literally (no escapes undone). Entries of
    // `fields` are never replaced.
    static void addFlatJsonPairs(const draxel::SecureString& body, Fields& fields);

    // Reads a lifetime like the C library's strtol with base 0: optional
    // white space and sign, "0x"/"0X" hexadecimal, a leading "0" octal,
    // otherwise decimal, up to the first character that does not belong; no
    // digits gives 0, out of range the nearest limit.
    static long readLifetime(const std::string& text);
};

}  // namespace DraxelUnified
