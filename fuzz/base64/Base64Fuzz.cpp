// The Base64 decoders (standard, URL-safe, with and without padding, and the
// discreet one), checked against OpenSSL's EVP_DecodeBlock wherever both
// accept the text; the standard encoder against EVP_EncodeBlock; and
// encode-then-decode of the input's bytes.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"

namespace {

// Matches the space and the contiguous ASCII range 9 to 13 (tab, line feed, vertical tab, form
// feed, carriage return), with no dependence on the locale.
bool hasWhiteSpace(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// What EVP_DecodeBlock makes of a whole-group, white-space-free text,
// without the bytes its "=" padding stands for; false when it refuses.
bool opensslDecode(const std::string& text, std::vector<unsigned char>& out) {
    // EVP_DecodeBlock skips white space at the ends of the text, so such text is kept away from
    // the comparison. The size limit of 1 MiB also keeps the later cast to int in range.
    if (text.size() % 4 != 0 || hasWhiteSpace(text) || text.size() > 1u << 20) return false;
    // Three bytes for each group of four characters; the extra byte keeps the buffer non-empty
    // when the text is empty.
    out.assign(text.size() / 4 * 3 + 1, 0);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes. For "QQ==" it returns 3, two "=" are
    // counted here, and the resize leaves the single byte "A".
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    // More than two "=" cannot end a valid group, so "Q===" counts as refused. The second test
    // keeps the subtraction below from wrapping around.
    if (padding > 2 || static_cast<std::size_t>(n) < padding) return false;
    out.resize(static_cast<std::size_t>(n) - padding);
    return true;
}

// Maps "-" to "+", "_" to "/" and an escaped "%3D" to "=", so "ab-_" becomes "ab+/". Only the
// upper-case escape is recognised; anything else is copied unchanged.
std::string urlToStandard(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "%3D") == 0) {
            out += '=';
            // Two characters here and one from the loop's own increment step over the three of
            // "%3D".
            i += 2;
        } else if (text[i] == '-') {
            out += '+';
        } else if (text[i] == '_') {
            out += '/';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Callers come here only after the tested decoder has accepted the text. When the reference
// refuses it, nothing is checked, so a more lenient decoder is not reported as a failure.
void compareWithOpenssl(const std::string& standardText, const std::vector<unsigned char>& decoded, const char* what) {
    std::vector<unsigned char> reference;
    if (opensslDecode(standardText, reference)) FUZZ_CHECK(reference == decoded, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zarvikfuzz::text(data, size);

    std::vector<unsigned char> bytes;
    if (draxel::base64_decode(text, bytes) == 0) compareWithOpenssl(text, bytes, "standard decoder");

    // The vector is shared by the decoders, so it is emptied before each call to keep one result
    // out of the next comparison.
    bytes.clear();
    // Text that already holds "=" is left out, because the padding added below would no longer be
    // the only padding. "QUI" is compared as "QUI=", while a lone "Q" becomes "Q===", which
    // opensslDecode refuses.
    if (draxel::base64_decode_without_padding(text, bytes) == 0 && text.find('=') == std::string::npos) {
        std::string padded = text;
        while (padded.size() % 4 != 0) padded += '=';
        compareWithOpenssl(padded, bytes, "decoder without padding");
    }

    bytes.clear();
    // "+", "/" and "=" would pass through urlToStandard unchanged and be read by OpenSSL as
    // standard characters, so text holding them cannot be compared fairly.
    if (draxel::base64url_decode(text, bytes) == 0 && text.find_first_of("+/=") == std::string::npos) {
        compareWithOpenssl(urlToStandard(text), bytes, "URL-safe decoder");
    }
    bytes.clear();
    (void)draxel::base64url_decode_without_padding(text, bytes);

    const draxel::Base64DiscreetEncoder discreet;
    const unsigned long bound = discreet.computeDecodedMessageLength(text.data(), text.size());
    // One byte more than the bound, so that data() points at real storage even when the bound is
    // zero.
    std::vector<unsigned char> out(bound + 1);
    unsigned long written = 0;
    if (discreet.decode(out.data(), text.data(), text.size(), &written) == 0) {
        FUZZ_CHECK(written <= bound, "discreet decoder wrote past its bound");
        out.resize(written);
        // It reads "=" as a zero-valued character wherever it stands (its
        // documented leniency): compare only where "=" is trailing padding.
        const std::string::size_type firstPad = text.find('=');
        // "QQ==" is compared, since nothing but "=" follows the first one; "Q=Q=" is not.
        if (firstPad == std::string::npos || text.find_first_not_of('=', firstPad) == std::string::npos) {
            compareWithOpenssl(text, out, "discreet decoder");
        }
    }
    draxel::SecureString decodedSecret;
    (void)draxel::base64_discreet_decode(draxel::SecureString(text), decodedSecret);

    // The standard encoding is OpenSSL's, byte for byte.
    if (size <= 1u << 20) {
        // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
        // appends. Four input bytes need 8 + 1 = 9; the resize to the returned count drops the NUL
        // again.
        std::string reference(4 * ((size + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&reference[0]), data, static_cast<int>(size));
        reference.resize(static_cast<std::size_t>(n));
        FUZZ_CHECK(draxel::base64_encode(data, size) == reference, "standard encoder differs from OpenSSL");
    }

    // Every variant reads back what it wrote.
    for (const bool lineBreaks : {false, true}) {
        std::vector<unsigned char> back;
        // A decoder may refuse the empty text that empty input encodes to, so the return code is
        // ignored for size 0. The comparison that follows still requires an empty result.
        FUZZ_CHECK(draxel::base64_decode(draxel::base64_encode(data, size, lineBreaks), back) == 0 || size == 0,
                   "standard encoding does not decode");
        FUZZ_CHECK(back == std::vector<unsigned char>(data, data + size), "standard round trip");
        back.clear();
        FUZZ_CHECK(draxel::base64url_decode(draxel::base64url_encode(data, size, lineBreaks), back) == 0 || size == 0,
                   "URL-safe encoding does not decode");
        FUZZ_CHECK(back == std::vector<unsigned char>(data, data + size), "URL-safe round trip");
        back.clear();
        FUZZ_CHECK(draxel::base64_decode_without_padding(draxel::base64_encode_without_padding(data, size, lineBreaks),
                                                         back) == 0 ||
                       size == 0,
                   "unpadded encoding does not decode");
        FUZZ_CHECK(back == std::vector<unsigned char>(data, data + size), "unpadded round trip");
    }
    return 0;
}
