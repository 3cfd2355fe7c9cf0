/*
 * Turns sign-in answers, either a URL or a JSON body, into key/value fields, and checks token text
 * and lifetimes. Both parsers follow one path: the secret is revealed as a plain copy, cut into
 * pieces and then into pairs, and the values enter the map as secure strings. Each plain copy is
 * wiped once the next stage has its own, so a new early return has to wipe too.
 */
#include "system/SSOTokenHelper.h"

#include <cstdlib>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("SSO-Token-Helper");

using draxel::SecureStringUtils;

// Wiping comes before clear, which would release the strings with their text still in memory.
void zeroAll(std::vector<std::string>& pieces) {
    for (auto& piece : pieces) SecureStringUtils::DraxelZeroString(piece);
    pieces.clear();
}

// The returned string is a plain copy of the secret; the caller has to wipe it.
std::string reveal(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

bool isTokenCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

}  // namespace

bool SSOTokenHelper::validateToken(const draxel::SecureString& token) {
    draxel::SecureStringReader reader;
    token.getUnsecureString(reader);
    const char* text = reader.c_str();
    const unsigned long length = reader.getBufSize();
    for (unsigned long i = 0; i < length; ++i) {
        if (!isTokenCharacter(static_cast<unsigned char>(text[i]))) {
            DLOG_WARNING(kLog, "Token contained invalid characters!");
            return false;
        }
    }
    return true;
}

bool SSOTokenHelper::validateExpiry(long seconds) {
    if (seconds > 0) return true;
    DLOG_WARNING(kLog, "Token Expiry had an invalid value!");
    return false;
}

SSOTokenHelper::Fields SSOTokenHelper::tokeniseString(const draxel::SecureString& text, const std::string& delimiter) {
    Fields fields;
    if (delimiter.empty()) return fields;
    std::string plain = reveal(text);
    const std::size_t at = plain.find(delimiter);
    if (at == std::string::npos) {
        SecureStringUtils::DraxelZeroString(plain);
        return fields;
    }
    // Skips one character, so the delimiter must be one character long. "page#a=1&a=2&b=3" leaves
    // "a=1&a=2&b=3", which gives a=1 and b=3.
    std::string rest = plain.substr(at + 1);
    SecureStringUtils::DraxelZeroString(plain);
    std::vector<std::string> pieces;
    ZarvikCoreUtils::split(rest, pieces, "&");
    SecureStringUtils::DraxelZeroString(rest);
    for (const auto& piece : pieces) {
        std::vector<std::string> parts;
        ZarvikCoreUtils::split(piece, parts, "=");
        if (parts.size() == 2 && fields.find(parts[0]) == fields.end()) {
            fields.emplace(parts[0], draxel::SecureString(parts[1]));
        }
        zeroAll(parts);
    }
    zeroAll(pieces);
    return fields;
}

SSOTokenHelper::Fields SSOTokenHelper::parseUrl(const draxel::SecureString& url) {
    Fields fields = tokeniseString(url, "#");
    // The two sets are not merged: one pair in the fragment is enough to leave the query unread.
    if (fields.empty()) fields = tokeniseString(url, "?");
    return fields;
}

void SSOTokenHelper::addFlatJsonPairs(const draxel::SecureString& body, Fields& fields) {
    if (body.empty()) return;
    std::string plain = reveal(body);
    // Newlines, quotes and braces go; so does everything inside a nested
    // object (its pairs are not the answer's own). Braces inside a string
    // value do not count.
    std::string cleaned;
    // The cleaned text cannot outgrow the plain one, so this reserve prevents a reallocation that
    // would leave an unwiped partial copy behind.
    cleaned.reserve(plain.size());
    int depth = 0;
    bool inString = false;
    char previous = '\0';
    for (char c : plain) {
        // A quote after a backslash does not toggle the string state; outside nested objects it is
        // kept along with its backslash.
        if (c == '"' && previous != '\\') {
            inString = !inString;
        } else if (!inString && c == '{') {
            ++depth;
        } else if (!inString && c == '}') {
            // Going below zero on a stray brace would let a later nested object pass the depth
            // test.
            if (depth > 0) --depth;
        } else if (c != '\n' && c != '{' && c != '}' && depth <= 1) {
            // {"a":{"b":1},"c":2} is reduced to a:,c:2 here; "a:" then has one part and is
            // dropped, while c keeps 2.
            cleaned.push_back(c);
        }
        previous = c;
    }
    previous = '\0';
    SecureStringUtils::DraxelZeroString(plain);
    std::vector<std::string> pieces;
    ZarvikCoreUtils::split(cleaned, pieces, ",");
    SecureStringUtils::DraxelZeroString(cleaned);
    for (const auto& piece : pieces) {
        std::vector<std::string> parts;
        ZarvikCoreUtils::split(piece, parts, ":");
        if (parts.size() == 2) {
            ZarvikCoreUtils::trim_safe(parts[0]);
            ZarvikCoreUtils::trim_safe(parts[1]);
            if (fields.find(parts[0]) == fields.end()) fields.emplace(parts[0], draxel::SecureString(parts[1]));
        }
        zeroAll(parts);
    }
    zeroAll(pieces);
}

// Base 0 reads "010" as 8 and "0x10" as 16; text without digits gives 0, which validateExpiry
// rejects.
long SSOTokenHelper::readLifetime(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

}  // namespace DraxelUnified
