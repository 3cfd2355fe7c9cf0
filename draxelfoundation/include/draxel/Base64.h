#pragma once
// Base64 in the standard and the URL-safe alphabet, with and without padding,
// optionally broken into lines of 72 characters.
//
// The URL-safe form pads with "%3D" (the percent-encoded "="), one per missing
// character, so a padded value can stand in a URL query as it is.
//
// Decoders append to the caller's vector and answer 0 on success or a small
// negative code:
//   -1  empty text (vector untouched)
//   -2  malformed padding or line breaks, or too little padding (vector
//       untouched); or a character outside the alphabet (vector cleared)
//   -3  characters left over that do not make a group of four (vector cleared)

#include <string>
#include <vector>

namespace draxel {

// One Base64 variant: its alphabet, its decoding table and its padding.
class Encoding {
public:
    virtual ~Encoding() = default;
    // The 64 characters of the alphabet.
    virtual const char* getEncodingTable() const = 0;
    // 256 entries indexed by the unsigned character value: 0-63 for alphabet
    // characters, 0 for "=", 255 for anything else.
    virtual const unsigned char* getDecodingTable() const = 0;
    // The padding written into encoded output.
    virtual const std::string& getEncodedPaddingChars() const = 0;
    // The padding the group decoder reads.
    virtual const std::string& getDecodedPaddingChars() const = 0;
    // Whether the two padding texts differ.
    virtual bool isPaddingCharEncoded() const = 0;
};

// "A-Z a-z 0-9 + /", padded with "=".
class Base64Encoding : public Encoding {
public:
    static const Base64Encoding& getInstance();
    const char* getEncodingTable() const override;
    const unsigned char* getDecodingTable() const override;
    const std::string& getEncodedPaddingChars() const override;
    const std::string& getDecodedPaddingChars() const override;
    bool isPaddingCharEncoded() const override;
};

// "A-Z a-z 0-9 - _", padded with "%3D".
class Base64urlEncoding : public Encoding {
public:
    static const Base64urlEncoding& getInstance();
    const char* getEncodingTable() const override;
    const unsigned char* getDecodingTable() const override;
    const std::string& getEncodedPaddingChars() const override;
    const std::string& getDecodedPaddingChars() const override;
    bool isPaddingCharEncoded() const override;
};

// Encoder and decoder over one variant (not owned; the variants live for the
// whole process).
class Base64FamilyEncoder {
public:
    explicit Base64FamilyEncoder(const Encoding& encoding);

    std::string encode(const unsigned char* data, unsigned long length, bool lineBreaks) const;
    std::string encodeWithoutPadding(const unsigned char* data, unsigned long length, bool lineBreaks) const;
    int decode(const std::string& text, std::vector<unsigned char>& bytes) const;
    int decodeWithoutPadding(const std::string& text, std::vector<unsigned char>& bytes) const;

private:
    std::string encodeText(const unsigned char* data, unsigned long length, bool lineBreaks, bool padding) const;
    static void encodeGroup(const char* table, const unsigned char* group, char* out);
    void addMissingPaddingChars(std::string& text) const;
    int getPaddingChars(const std::string& text, unsigned long& count) const;
    static unsigned long getNewLines(const std::string& text);
    bool weakCheckNewLines(const std::string& text) const;
    bool isInsideEncodedPaddingChar(const std::string& text, std::size_t position) const;
    static unsigned long computeLastGroupSize(unsigned long length, unsigned long newLines, unsigned long paddingChars,
                                              unsigned long paddingLength);
    static bool checkInputSize(unsigned long lastGroupSize);
    static unsigned long computePaddingCharsNeeded(unsigned long lastGroupSize);
    int removeUnnecessaryEncodedPaddingChars(std::string& text, unsigned long paddingChars, unsigned long needed) const;
    void decodeEndingPaddingChars(std::string& text, unsigned long needed) const;
    static void eraseNewLines(std::string& text);
    static bool checkCharGroup(const unsigned char* table, const char* group);
    static void decodeGroup(const unsigned char* table, const char* group, unsigned char* out);

    const Encoding& encoding_;
};

// Base64 (standard alphabet, "=" padding) into and out of caller-owned
// character buffers of exactly computed size, so the text form of a secret
// never sits in a growing string. Line breaks, when asked for, are "\r\n"
// between lines of 72 characters; the output never ends with one.
class Base64DiscreetEncoder {
public:
    unsigned long computeEncodedMessageLength(unsigned long length, bool lineBreaks) const;
    // An upper bound for the decoded size: 0 when the text (line breaks
    // aside) is not a whole number of groups of four.
    unsigned long computeDecodedMessageLength(const char* text, unsigned long length) const;
    // Writes exactly computeEncodedMessageLength(length, lineBreaks) characters.
    void encode(char* output, const unsigned char* data, unsigned long length, bool lineBreaks) const;
    // Writes at most computeDecodedMessageLength(text, length) bytes; 0 on
    // success, -1 on any failure. When `written` is given it receives the
    // number of bytes written.
    int decode(unsigned char* output, const char* text, unsigned long length, unsigned long* written = nullptr) const;
};

// The line break of the line-broken forms ("\r\n").
extern const char* const kBase64NewLine;

std::string base64_encode(const unsigned char* data, unsigned long length, bool lineBreaks = false);
std::string base64_encode_without_padding(const unsigned char* data, unsigned long length, bool lineBreaks = false);
int base64_decode(const std::string& text, std::vector<unsigned char>& bytes);
int base64_decode_without_padding(const std::string& text, std::vector<unsigned char>& bytes);

std::string base64url_encode(const unsigned char* data, unsigned long length, bool lineBreaks = false);
std::string base64url_encode_without_padding(const unsigned char* data, unsigned long length, bool lineBreaks = false);
int base64url_decode(const std::string& text, std::vector<unsigned char>& bytes);
int base64url_decode_without_padding(const std::string& text, std::vector<unsigned char>& bytes);

}  // namespace draxel
