/*
 * Rewrites a message body for logging by scanning its text, without parsing it, so truncated or
 * malformed JSON is handled too. Three passes run one after the other, each on the output of the
 * one before: first the inline keys, then the two named members. Each pass copies the text up to a
 * secret, puts a placeholder with its length there and goes on behind it.
 */
#include "BodyMasking.h"

#include <cctype>

namespace DraxelUnified {

namespace {

std::string masked(std::string::size_type length) { return "<masked, " + std::to_string(length) + " characters>"; }

// The key text that begins at `from`: up to "|", whitespace, a quote, or a
// backslash that does not escape a solidus (an escaped line break).
std::string::size_type keyEnd(const std::string& text, std::string::size_type from) {
    // For "ab\/c|2" the end is at 5: the escaped solidus counts as two characters and the "|"
    // stops the scan.
    std::string::size_type at = from;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '|' || c == '"' || std::isspace(static_cast<unsigned char>(c))) break;
        if (c == '\\') {
            if (at + 1 < text.size() && text[at + 1] == '/') {
                at += 2;
                continue;
            }
            break;
        }
        ++at;
    }
    return at;
}

std::string maskInlineKeys(const std::string& text) {
    static const std::string kMarker = "inline:";
    std::string out;
    out.reserve(text.size());
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type found = text.find(kMarker, from);
        if (found == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        const std::string::size_type start = found + kMarker.size();
        const std::string::size_type end = keyEnd(text, start);
        out.append(text, from, start - from);
        out += masked(end - start);
        // Continues at the delimiter, so the "|" or quote after the key is copied with the next
        // piece.
        from = end;
    }
}

std::string::size_type skipSpaces(const std::string& text, std::string::size_type at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

// Masks the string value of every member named `name` ("\"name\"" then ":"
// then a string).
std::string maskMember(const std::string& text, const std::string& name) {
    const std::string quoted = "\"" + name + "\"";
    std::string out;
    out.reserve(text.size());
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type found = text.find(quoted, from);
        if (found == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        std::string::size_type at = skipSpaces(text, found + quoted.size());
        // Without a ":" the match is a value, as in "action":"iv", and is copied unchanged.
        if (at >= text.size() || text[at] != ':') {
            out.append(text, from, found + quoted.size() - from);
            from = found + quoted.size();
            continue;
        }
        at = skipSpaces(text, at + 1);
        if (at >= text.size() || text[at] != '"') {
            // A value that is not a string stays visible; the search resumes at its start, so a
            // member nested in it is still found.
            out.append(text, from, at - from);
            from = at;
            continue;
        }
        const std::string::size_type start = at + 1;
        std::string::size_type end = start;
        while (end < text.size() && text[end] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value.
            end += text[end] == '\\' ? 2 : 1;
        }
        // A text cut off right after a backslash leaves end one past the size; without the clamp
        // the count would be one too high.
        if (end > text.size()) end = text.size();
        out.append(text, from, start - from);
        out += masked(end - start);
        from = end;
    }
}

}  // namespace

std::string maskGuestCallSecretsForLog(const std::string& body) {
    return maskMember(maskMember(maskInlineKeys(body), "iv"), "creds");
}

}  // namespace DraxelUnified
