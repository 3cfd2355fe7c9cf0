// Base64 variants, the family decoder's codes and the discreet codec, and
// agreement with GNU coreutils on random data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"

namespace {

// Standard output of a command that must exit with 0.
std::string commandOutput(const std::string& command) {
    // Starts at a failing value, so a status that was not filled in cannot pass for success.
    int status = -1;
    std::string out = zarviktest::commandOutput(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Borrows the string's storage: the pointer is good only while the string lives and is not
// changed.
const unsigned char* ptr(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The search goes on behind the inserted text. In "a\nb" the break at 1 becomes "\r\n" and the
// next search starts at 3; starting at 1 again would find the same "\n" forever. The text searched
// for must not be empty, since an empty match is found at every step.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
    }
    return s;
}

TEST(Base64, Rfc4648VectorsInBothAlphabets) {
    struct Case {
        const char* data;
        const char* standard;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        const std::string data(c.data);
        // The URL form writes its padding percent-encoded, so "Zg==" becomes "Zg%3D%3D".
        const std::string url = replaceAll(c.standard, "=", "%3D");
        const std::string bare = replaceAll(c.standard, "=", "");
        EXPECT_EQ(draxel::base64_encode(ptr(data), data.size()), c.standard);
        EXPECT_EQ(draxel::base64_encode_without_padding(ptr(data), data.size()), bare);
        EXPECT_EQ(draxel::base64url_encode(ptr(data), data.size()), url);
        EXPECT_EQ(draxel::base64url_encode_without_padding(ptr(data), data.size()), bare);
        // Only the encoders are checked for empty data: base64_decode answers empty text with -1,
        // as FamilyDecoderCodesAndOutput shows.
        if (data.empty()) {
            continue;
        }
        Bytes out;
        EXPECT_EQ(draxel::base64_decode(c.standard, out), 0);
        EXPECT_EQ(out, bytesOf(data)) << c.standard;
        // The decoders append to the vector, so it has to be emptied between calls.
        out.clear();
        EXPECT_EQ(draxel::base64url_decode(url, out), 0);
        EXPECT_EQ(out, bytesOf(data)) << url;
        out.clear();
        EXPECT_EQ(draxel::base64_decode_without_padding(bare, out), 0);
        EXPECT_EQ(out, bytesOf(data)) << bare;
        out.clear();
        EXPECT_EQ(draxel::base64url_decode_without_padding(bare, out), 0);
        EXPECT_EQ(out, bytesOf(data)) << bare;
    }
    // The alphabets differ in the last two characters.
    const unsigned char fb = 0xFB;
    // 0xFB is 11111011. Its first six bits, 111110, are 62, which is "+" or "-"; the remaining 11
    // is filled up to 110000, which is 48 or "w".
    EXPECT_EQ(draxel::base64_encode(&fb, 1), "+w==");
    EXPECT_EQ(draxel::base64url_encode(&fb, 1), "-w%3D%3D");
    EXPECT_EQ(draxel::base64url_encode_without_padding(&fb, 1), "-w");
    // These 24 bits split into 62, 63, 62, 63, so both differing characters appear and no padding
    // is needed.
    const unsigned char ff[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(draxel::base64_encode(ff, 3), "+/+/");
    EXPECT_EQ(draxel::base64url_encode(ff, 3), "-_-_");
    // A null pointer gives an empty text whatever the length says.
    EXPECT_EQ(draxel::base64_encode(nullptr, 5), "");
}

TEST(Base64, LineBreaksOfFamilyAndDiscreetEncoders) {
    const draxel::Base64DiscreetEncoder discreet;
    struct Case {
        unsigned long length;
        std::size_t familyLength;
        std::vector<std::size_t> familyBreaks;
        std::size_t discreetLength;
        std::vector<std::size_t> discreetBreaks;
    };
    // The family encoder ends each full line of 72 characters with a break, even the last: 54
    // bytes give 72 characters plus 2. The discreet encoder breaks only between lines, so it stays
    // at 72. For 108 bytes the family's second break is at 72 + 2 + 72 = 146, and the discreet
    // text simply ends there.
    const Case cases[] = {
        {54, 74, {72}, 72, {}},
        {55, 78, {72}, 78, {72}},
        {108, 148, {72, 146}, 146, {72}},
        {2, 4, {}, 4, {}},
    };
    for (const Case& c : cases) {
        const Bytes data(c.length, 0x5A);
        const std::string family = draxel::base64_encode(data.data(), data.size(), true);
        EXPECT_EQ(family.size(), c.familyLength) << c.length;
        // encode() is given no buffer size, so the buffer has to be measured beforehand with the
        // same line-break flag. The "?" filler is outside the alphabet and would expose any
        // character left unwritten.
        std::string discreetText(discreet.computeEncodedMessageLength(c.length, true), '?');
        EXPECT_EQ(discreetText.size(), c.discreetLength) << c.length;
        discreet.encode(&discreetText[0], data.data(), data.size(), true);
        for (const auto& [text, breaks] :
             {std::make_pair(family, c.familyBreaks), std::make_pair(discreetText, c.discreetBreaks)}) {
            std::vector<std::size_t> found;
            // The search steps over both characters of a break, so the positions found count the
            // earlier breaks too.
            for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) {
                found.push_back(p);
            }
            EXPECT_EQ(found, breaks) << c.length << ": " << text;
            // Both forms carry the same characters and decode back.
            EXPECT_EQ(replaceAll(text, "\r\n", ""), draxel::base64_encode(data.data(), data.size()));
            Bytes back;
            EXPECT_EQ(draxel::base64_decode(text, back), 0) << text;
            EXPECT_EQ(back, data);
        }
    }
    EXPECT_EQ(discreet.computeEncodedMessageLength(0, true), 0u);
    // 54 bytes are 18 groups of three, each giving four characters: 72.
    EXPECT_EQ(discreet.computeEncodedMessageLength(54, false), 72u);
}

TEST(Base64, FamilyDecoderCodesAndOutput) {
    enum Variant { Std, StdNoPad, Url, UrlNoPad };
    struct Case {
        Variant variant;
        std::string text;
        int code;
        Bytes expected;  // the whole vector afterwards, starting from {0x01}
    };
    // One byte already in the vector tells three outcomes apart: decoded bytes appended after it,
    // the vector left alone, and the vector cleared.
    const Bytes prior{0x01};
    // Expected content after a success: the prior byte, then the decoded ones.
    auto with = [&](Bytes tail) {
        Bytes all(prior);
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // "QQ" is 16 and 16, or 010000 010000; the first eight bits are 0x41 and the last four are
    // dropped. Code -2 comes in two forms: a wrong length, padding or line grid leaves the vector
    // alone, while a character outside the alphabet clears it. In the Url variant a plain "="
    // counts as value 0, so "QQ==" yields 0x41 and two zero bytes.
    const Case cases[] = {
        {Std, "QQ===", 0, with({0x41})},  // surplus padding dropped
        {Std, "QQ==", 0, with({0x41})},
        {Std, "QQ=", -2, prior},  // too little padding
        {Std, "QQ", -2, prior},
        {StdNoPad, "QQ", 0, with({0x41})},
        {StdNoPad, "QUJD", 0, with({0x41, 0x42, 0x43})},
        {Std, "QQ==\r\n", 0, with({0x41})},  // line breaks among and after padding
        {Std, "QQ=\r\n=", 0, with({0x41})},
        {Std, "QQ==QQ==", -2, prior},                  // padding followed by data
        {Std, "QUJD\r\nQUJDQUJD\r\nQQ==", -2, prior},  // second break off the grid
        {Std, "QUJD\r\nQUJD\r\nQQ==", 0, with({'A', 'B', 'C', 'A', 'B', 'C', 'A'})},
        {Std, "==", 0, prior},
        {Std, "", -1, prior},
        {Std, "Q", -2, prior},  // a last group of one character
        {Std, "QUJDQ", -2, prior},
        {Std, "QU-D", -2, {}},  // outside the alphabet: vector cleared
        {Std, "QUJD QQ=", -2, {}},
        {Std, "QQ\nQ=", -2, {}},                     // a lone line feed is not a break
        {Url, "QQ==", 0, with({0x41, 0x00, 0x00})},  // "=" is an ordinary zero there
        {Url, "QQ%3D%3D", 0, with({0x41})},
        {Url, "QQ%3D\r\n%3D\r\n", 0, with({0x41})},
        {Url, "QQ%3D", -2, prior},
        {Url, "QQ%3D%3D%3D", 0, with({0x41})},
        {Url, "QQ%3DQQ", -2, prior},
        {Url, "+w%3D%3D", -2, {}},
        {Url, "-w%3D%3D", 0, with({0xFB})},
        {UrlNoPad, "-w", 0, with({0xFB})},
        {UrlNoPad, "QUJD", 0, with({'A', 'B', 'C'})},
        {Std, "-w==", -2, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh copy of the prior content, so nothing carries over from the case
        // before.
        Bytes out(prior);
        int code = 0;
        switch (c.variant) {
            case Std:
                code = draxel::base64_decode(c.text, out);
                break;
            case StdNoPad:
                code = draxel::base64_decode_without_padding(c.text, out);
                break;
            case Url:
                code = draxel::base64url_decode(c.text, out);
                break;
            case UrlNoPad:
                code = draxel::base64url_decode_without_padding(c.text, out);
                break;
        }
        EXPECT_EQ(code, c.code) << c.variant << " '" << c.text << "'";
        EXPECT_EQ(out, c.expected) << c.variant << " '" << c.text << "'";
    }
}

TEST(Base64, UrlPaddingMayStraddleALineBreakPosition) {
    // 107 bytes: a second line of 71 characters, then "%3D" across the point
    // where the next line break would fall.
    Bytes data(107);
    // The product is cut to its low byte, so the values run through a varied pattern: 37 * 7 = 259
    // is stored as 3.
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    const std::string text = draxel::base64url_encode(data.data(), data.size(), true);
    // 107 bytes are 35 full groups and two bytes over: 140 + 3 = 143 characters, split as 72 and
    // 71. The break adds 2 and the single "%3D" adds 3, which carries the second line to column
    // 74.
    ASSERT_EQ(text.size(), 72u + 2 + 71 + 3);
    Bytes back;
    ASSERT_EQ(draxel::base64url_decode(text, back), 0) << text;
    EXPECT_EQ(back, data);
    // A line break after the padding, as line-oriented tools write it.
    back.clear();
    ASSERT_EQ(draxel::base64url_decode(text + "\r\n", back), 0) << text;
    EXPECT_EQ(back, data);
}

TEST(Base64, DiscreetDecoder) {
    const draxel::Base64DiscreetEncoder codec;
    struct Case {
        std::string text;
        // This length is worked out without checking the alphabet: "QU-D" gives 3 although
        // decoding it fails. A non-zero result therefore does not promise that decode() succeeds.
        unsigned long computed;
        int code;
        Bytes expected;
    };
    const Case cases[] = {
        {"QQ==", 1, 0, {0x41}},
        {"QQ=", 0, -1, {}},
        {"QUI=", 2, 0, {0x41, 0x42}},
        {"Q\rU\nJ\r\nD", 3, 0, {'A', 'B', 'C'}},  // lone CR or LF anywhere
        {"QUJD\nQQ==", 4, 0, {'A', 'B', 'C', 'A'}},
        {"QU-D", 3, -1, {}},
        {"QUJDQ", 0, -1, {}},
        {"", 0, -1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codec.computeDecodedMessageLength(c.text.data(), c.text.size()), c.computed) << c.text;
        // Eight bytes are more than any case here decodes to. The 99 in written would be noticed
        // if a successful decode did not set the length.
        Bytes out(8, 0xEE);
        unsigned long written = 99;
        EXPECT_EQ(codec.decode(out.data(), c.text.data(), c.text.size(), &written), c.code) << c.text;
        // The buffer and the written length are looked at only after a success.
        if (c.code == 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(written)), c.expected) << c.text;
        }
    }
    // The length argument may be left out; a null target is refused with -1.
    EXPECT_EQ(codec.decode(nullptr, "QQ==", 4), -1);
    EXPECT_EQ(codec.computeDecodedMessageLength(nullptr, 4), 0u);
}

// Random data against `base64` and `basenc --base64url`, unbroken and broken
// into lines of 72 (coreutils breaks with "\n" and always ends with one).
TEST(Base64, RandomRoundTripsAgreeWithCoreutils) {
    zarviktest::TempDir dir("b64");
    const std::string path = dir.path() + "/data.bin";
    // The fixed seed gives the same lengths and bytes on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    const draxel::Base64DiscreetEncoder discreet;
    // coreutils ends its output with a break, while the family encoder adds a final one only after
    // a full line. Removing it from both sides leaves the breaks between lines to be compared.
    auto stripFinalBreak = [](std::string s) {
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) {
            s.resize(s.size() - 2);
        }
        return s;
    };
    for (int round = 0; round < 60; ++round) {
        // The first eight rounds take the lengths 0 to 7, which covers empty data and each
        // remainder of division by three; later rounds go up to 1999.
        const std::size_t length = round < 8 ? static_cast<std::size_t>(round) : rng() % 2000;
        Bytes data(length);
        for (auto& b : data) {
            b = static_cast<unsigned char>(rng());
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the commands below read the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        const std::string standard = commandOutput("base64 -w0 " + path);
        const std::string url = commandOutput("basenc --base64url -w0 " + path);
        const std::string standardLines = replaceAll(commandOutput("base64 -w72 " + path), "\n", "\r\n");
        // Padding is escaped only after coreutils has placed its breaks. An escape may thus run
        // past column 72, just as the encoder lets it.
        const std::string urlLines =
            replaceAll(replaceAll(commandOutput("basenc --base64url -w72 " + path), "\n", "\r\n"), "=", "%3D");

        EXPECT_EQ(draxel::base64_encode(data.data(), data.size()), standard);
        EXPECT_EQ(draxel::base64url_encode(data.data(), data.size()), replaceAll(url, "=", "%3D"));
        EXPECT_EQ(draxel::base64url_encode_without_padding(data.data(), data.size()), replaceAll(url, "=", ""));
        EXPECT_EQ(stripFinalBreak(draxel::base64_encode(data.data(), data.size(), true)),
                  stripFinalBreak(standardLines));
        EXPECT_EQ(stripFinalBreak(draxel::base64url_encode(data.data(), data.size(), true)), stripFinalBreak(urlLines));
        std::string discreetText(discreet.computeEncodedMessageLength(data.size(), true), '?');
        discreet.encode(&discreetText[0], data.data(), data.size(), true);
        // Only the coreutils side is stripped here, because the discreet encoder writes no final
        // break of its own.
        EXPECT_EQ(discreetText, stripFinalBreak(standardLines));

        if (data.empty()) {
            continue;
        }
        // The pairs have one common type because the decoders share a signature. The broken texts
        // keep their final break, so the decoders must accept a trailing "\r\n" too.
        for (const auto& [text, decoder] :
             {std::make_pair(standard, &draxel::base64_decode), std::make_pair(standardLines, &draxel::base64_decode),
              std::make_pair(replaceAll(url, "=", "%3D"), &draxel::base64url_decode),
              std::make_pair(urlLines, &draxel::base64url_decode),
              std::make_pair(replaceAll(url, "=", ""), &draxel::base64url_decode_without_padding)}) {
            Bytes back;
            EXPECT_EQ(decoder(text, back), 0) << length << ": " << text;
            EXPECT_EQ(back, data) << length;
        }
        const std::string lines = stripFinalBreak(standardLines);
        // The buffer has exactly the computed length. For valid text that must equal the original
        // length, since decode() has no spare room to write into.
        Bytes back(discreet.computeDecodedMessageLength(lines.data(), lines.size()));
        EXPECT_EQ(back.size(), data.size());
        EXPECT_EQ(discreet.decode(back.data(), lines.data(), lines.size()), 0);
        EXPECT_EQ(back, data);
    }
}

}  // namespace
