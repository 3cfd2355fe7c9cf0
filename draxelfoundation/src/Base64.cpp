// Base64 variants, the family encoder and the discreet (caller-buffer) codec.
#include "draxel/Base64.h"
#include "draxel/Immortal.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace draxel {

const char* const kBase64NewLine = "\r\n";

namespace {

// The length of kBase64NewLine; the two must change together.
constexpr std::size_t kNewLineLength = 2;
// 72 characters are 18 groups of four, or 54 bytes, so a line break never splits a group.
constexpr unsigned long kLineLength = 72;
// Alphabet values stay below 64, so 255 cannot be mistaken for one, and checkCharGroup() can find
// it in the OR of four entries.
constexpr unsigned char kInvalid = 255;

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodingTable = std::array<unsigned char, 256>;

// Inverts an alphabet at compile time: the entry at a character's code is its 6-bit value, so in
// the standard table 'A' gives 0 and '/' gives 63.
constexpr DecodingTable makeDecodingTable(const char* alphabet) {
    DecodingTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = kInvalid;
    }
    for (unsigned char i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    // Padding decodes as zero bits, so a padded last group passes through the same arithmetic as a
    // full one; the decoders then drop the surplus bytes.
    table[static_cast<unsigned char>('=')] = 0;
    return table;
}

constexpr DecodingTable kStandardDecoding = makeDecodingTable(kStandardAlphabet);
constexpr DecodingTable kUrlDecoding = makeDecodingTable(kUrlAlphabet);

// True only for the complete pair; a lone '\r' or '\n', also as the last character of the text, is
// not a line break here.
bool isNewLineAt(const std::string& text, std::size_t position) {
    return position + 1 < text.size() && text[position] == '\r' && text[position + 1] == '\n';
}

// Built on first use; the initialisation of a local static is thread-safe in C++.
const Base64FamilyEncoder& standardEncoder() {
    static const Base64FamilyEncoder encoder(Base64Encoding::getInstance());
    return encoder;
}

const Base64FamilyEncoder& urlEncoder() {
    static const Base64FamilyEncoder encoder(Base64urlEncoding::getInstance());
    return encoder;
}

}  // namespace

// --- Encodings -----------------------------------------------------------

const Base64Encoding& Base64Encoding::getInstance() {
    // Never destroyed: pool threads encode until the process ends.
    static const draxel::Immortal<Base64Encoding> instance;
    return *instance;
}

const char* Base64Encoding::getEncodingTable() const { return kStandardAlphabet; }
const unsigned char* Base64Encoding::getDecodingTable() const { return kStandardDecoding.data(); }

const std::string& Base64Encoding::getEncodedPaddingChars() const {
    static const draxel::Immortal<std::string> padding("=");
    return *padding;
}

const std::string& Base64Encoding::getDecodedPaddingChars() const { return getEncodedPaddingChars(); }

bool Base64Encoding::isPaddingCharEncoded() const { return false; }

const Base64urlEncoding& Base64urlEncoding::getInstance() {
    static const draxel::Immortal<Base64urlEncoding> instance;
    return *instance;
}

const char* Base64urlEncoding::getEncodingTable() const { return kUrlAlphabet; }
const unsigned char* Base64urlEncoding::getDecodingTable() const { return kUrlDecoding.data(); }

const std::string& Base64urlEncoding::getEncodedPaddingChars() const {
    // The percent-encoded '='. One padding is three characters here, so every length computed from
    // padding has to multiply by this string's size.
    static const draxel::Immortal<std::string> padding("%3D");
    return *padding;
}

const std::string& Base64urlEncoding::getDecodedPaddingChars() const {
    static const draxel::Immortal<std::string> padding("=");
    return *padding;
}

// Makes decode() turn each "%3D" back into '=' before it reads groups of four.
bool Base64urlEncoding::isPaddingCharEncoded() const { return true; }

// --- Family encoder --------------------------------------------------------

Base64FamilyEncoder::Base64FamilyEncoder(const Encoding& encoding) : encoding_(encoding) {}

// Splits 24 bits into four 6-bit indices. The bytes of "ABC" (0x41 0x42 0x43) give 16, 20, 9 and
// 3, which is "QUJD" in the standard alphabet.
void Base64FamilyEncoder::encodeGroup(const char* table, const unsigned char* group, char* out) {
    out[0] = table[group[0] >> 2];
    out[1] = table[((group[0] & 0x03) << 4) | (group[1] >> 4)];
    out[2] = table[((group[1] & 0x0F) << 2) | (group[2] >> 6)];
    out[3] = table[group[2] & 0x3F];
}

namespace {

// Every 12-bit value with the two characters that encode it, first character
// first: a group of three bytes is then two look-ups of two characters each.
constexpr std::size_t kPairs = 4096;
using PairTable = std::array<char, 2 * kPairs>;

// The upper six bits of `v` choose the first character and the lower six the second. For v = 0x414
// they are 16 and 20, so the standard table holds "QU" there.
constexpr PairTable makePairTable(const char* alphabet) {
    PairTable table{};
    for (std::size_t v = 0; v < kPairs; ++v) {
        table[2 * v] = alphabet[v >> 6];
        table[2 * v + 1] = alphabet[v & 0x3F];
    }
    return table;
}

constexpr PairTable kStandardPairs = makePairTable(kStandardAlphabet);
constexpr PairTable kUrlPairs = makePairTable(kUrlAlphabet);

// `value` must be below 4096, as nothing here checks it; the callers mask or shift it to 12 bits.
inline void putPair(const PairTable& pairs, std::uint32_t value, char* out) {
    std::memcpy(out, &pairs[2 * static_cast<std::size_t>(value)], 2);
}

// Encodes `groups` full groups of three bytes into 4 * groups characters.
void encodeGroups(const PairTable& pairs, const unsigned char* data, unsigned long groups, char* out) {
    unsigned long g = 0;
    // Two groups (six bytes) from one eight-byte load while the load stays
    // inside the groups (3 * g + 8 <= 3 * groups).
    for (; g + 3 <= groups; g += 2) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + 3 * g, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The first input byte has to be the most significant one, since the shifts below take the
        // characters from the top of the word down.
        word = __builtin_bswap64(word);
#endif
        char* p = out + 4 * g;
        // The six bytes fill bits 63 to 16, that is four 12-bit values at shifts 52, 40, 28 and
        // 16. The low 16 bits belong to the next group, which the next round loads again.
        putPair(pairs, static_cast<std::uint32_t>(word >> 52) & 0xFFF, p);
        putPair(pairs, static_cast<std::uint32_t>(word >> 40) & 0xFFF, p + 2);
        putPair(pairs, static_cast<std::uint32_t>(word >> 28) & 0xFFF, p + 4);
        putPair(pairs, static_cast<std::uint32_t>(word >> 16) & 0xFFF, p + 6);
    }
    // Takes the groups the wide loop left, because its eight-byte load would read past the end.
    // With 18 groups the wide loop stops after g = 14, and groups 16 and 17 are done here.
    for (; g < groups; ++g) {
        const unsigned char* in = data + 3 * g;
        const std::uint32_t word = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        putPair(pairs, word >> 12, out + 4 * g);
        putPair(pairs, word & 0xFFF, out + 4 * g + 2);
    }
}

}  // namespace

std::string Base64FamilyEncoder::encodeWithoutPadding(const unsigned char* data, unsigned long length,
                                                      bool lineBreaks) const {
    return encodeText(data, length, lineBreaks, false);
}

std::string Base64FamilyEncoder::encode(const unsigned char* data, unsigned long length, bool lineBreaks) const {
    // The same padding addMissingPaddingChars would add to the unpadded text,
    // written in the same pass.
    return encodeText(data, length, lineBreaks, true);
}

// Computes the exact output size first, then writes through a raw pointer: full groups, the rest
// of one or two bytes, and the padding. The size formula and the writing loops must therefore
// agree on every character and line break. Null or empty input gives an empty string.
std::string Base64FamilyEncoder::encodeText(const unsigned char* data, unsigned long length, bool lineBreaks,
                                            bool padding) const {
    if (data == nullptr || length == 0) {
        return std::string();
    }
    const std::string& paddingText = encoding_.getEncodedPaddingChars();
    const unsigned long groups = length / 3;
    const unsigned long rest = length - 3 * groups;
    const unsigned long missing = padding && rest != 0 ? 3 - rest : 0;
    // One byte left over needs two characters and two bytes need three, hence rest + 1.
    const unsigned long characters = 4 * groups + (rest != 0 ? rest + 1 : 0);
    std::string out;
    // With 55 bytes, standard padding and line breaks there are 18 groups and one byte left: 72 +
    // 2 characters, 2 paddings and one break make 78. A break follows each full line of groups
    // even if nothing comes after it, so 54 bytes give 74.
    out.resize(characters + missing * paddingText.size() +
               (lineBreaks ? kNewLineLength * (4 * groups / kLineLength) : 0));
    // The address of the table, not its content, selects the pair table below, so an encoding has
    // to return the shared alphabet array to get the fast path.
    const char* table = encoding_.getEncodingTable();
    // The two built-in alphabets have pair tables; another encoding is
    // encoded a character at a time.
    const PairTable* pairs = table == kStandardAlphabet ? &kStandardPairs
                             : table == kUrlAlphabet    ? &kUrlPairs
                                                        : nullptr;
    char* p = &out[0];
    unsigned long i = 0;
    constexpr unsigned long kGroupsPerLine = kLineLength / 4;
    if (pairs != nullptr) {
        if (lineBreaks) {
            // A line break after every full line of groups.
            for (; groups - i / 3 >= kGroupsPerLine; i += 3 * kGroupsPerLine) {
                encodeGroups(*pairs, data + i, kGroupsPerLine, p);
                p += kLineLength;
                *p++ = '\r';
                *p++ = '\n';
            }
        }
        // Less than a full line when line breaks are on, otherwise all groups. Afterwards `i`
        // stands on the first byte of the incomplete group.
        const unsigned long left = groups - i / 3;
        encodeGroups(*pairs, data + i, left, p);
        p += 4 * left;
        i += 3 * left;
    } else if (lineBreaks) {
        // Counts the characters without the breaks, so a break falls after each 72 of them, as in
        // the pair-table path.
        unsigned long written = 0;
        for (; i + 3 <= length; i += 3) {
            encodeGroup(table, data + i, p);
            p += 4;
            written += 4;
            if (written % kLineLength == 0) {
                *p++ = '\r';
                *p++ = '\n';
            }
        }
    } else {
        for (; i + 3 <= length; i += 3, p += 4) {
            encodeGroup(table, data + i, p);
        }
    }
    // The missing low bits of the last character are zero: the single byte 0x41 gives the indices
    // 16 and 16, "QQ".
    if (rest == 1) {
        *p++ = table[data[i] >> 2];
        *p++ = table[(data[i] & 0x03) << 4];
    } else if (rest == 2) {
        *p++ = table[data[i] >> 2];
        *p++ = table[((data[i] & 0x03) << 4) | (data[i + 1] >> 4)];
        *p++ = table[(data[i + 1] & 0x0F) << 2];
    }
    for (unsigned long k = 0; k < missing; ++k) {
        // The output is a counted buffer, not a C string.
        std::memcpy(p, paddingText.data(), paddingText.size());  // NOLINT(bugprone-not-null-terminated-result)
        p += paddingText.size();
    }
    return out;
}

unsigned long Base64FamilyEncoder::getNewLines(const std::string& text) {
    unsigned long count = 0;
    std::size_t position = text.find(kBase64NewLine);
    while (position != std::string::npos) {
        ++count;
        position = text.find(kBase64NewLine, position + kNewLineLength);
    }
    return count;
}

// The number of characters in the last, incomplete group once padding and line breaks are taken
// off; 0 when the last group is full. "QQ%3D%3D" has 8 characters with two paddings of three, so
// (8 - 6) % 4 = 2.
unsigned long Base64FamilyEncoder::computeLastGroupSize(unsigned long length, unsigned long newLines,
                                                        unsigned long paddingChars, unsigned long paddingLength) {
    return (length - paddingChars * paddingLength - kNewLineLength * newLines) % 4;
}

// A single character carries only six bits, too few for a byte, so no encoder output ends that
// way.
bool Base64FamilyEncoder::checkInputSize(unsigned long lastGroupSize) { return lastGroupSize != 1; }

// Groups of 2 and 3 need two paddings and one; the outer modulo turns the 4 of a full group into
// 0.
unsigned long Base64FamilyEncoder::computePaddingCharsNeeded(unsigned long lastGroupSize) {
    return (4 - lastGroupSize) % 4;
}

// Padding already in the text is counted as ordinary characters, because the padding count passed
// is 0. A text with one character over, such as "Q", gets three paddings here; decode() then finds
// a last group of 1 and refuses it.
void Base64FamilyEncoder::addMissingPaddingChars(std::string& text) const {
    const unsigned long needed = computePaddingCharsNeeded(computeLastGroupSize(text.size(), getNewLines(text), 0, 0));
    for (unsigned long i = 0; i < needed; ++i) {
        text += encoding_.getEncodedPaddingChars();
    }
}

// Counts the paddings from the first one on. Behind it only further paddings and line breaks may
// stand, so "QQ==QUJD" answers -2. A text without padding is fine and leaves `count` at 0.
int Base64FamilyEncoder::getPaddingChars(const std::string& text, unsigned long& count) const {
    const std::string& padding = encoding_.getEncodedPaddingChars();
    count = 0;
    std::size_t position = text.find(padding);
    if (position == std::string::npos) {
        return 0;
    }
    ++count;
    position += padding.size();
    while (position < text.size()) {
        if (text.compare(position, padding.size(), padding) == 0) {
            ++count;
            position += padding.size();
        } else if (isNewLineAt(text, position)) {
            position += kNewLineLength;
        } else {
            return -2;
        }
    }
    return 0;
}

// Tries each start from which a padding would cover `position`; for "%3D" these are position - 2
// to position. The lower bound is clamped to 0 because the subtraction is unsigned.
bool Base64FamilyEncoder::isInsideEncodedPaddingChar(const std::string& text, std::size_t position) const {
    const std::string& padding = encoding_.getEncodedPaddingChars();
    const std::size_t first = position >= padding.size() - 1 ? position - (padding.size() - 1) : 0;
    for (std::size_t start = first; start <= position; ++start) {
        if (text.compare(start, padding.size(), padding) == 0) {
            return true;
        }
    }
    return false;
}

// Takes the first line's length as the measure and looks only at the places where later breaks are
// due; additional breaks elsewhere go unnoticed, hence weak. Encoded padding may run over such a
// place: a second line of 70 characters and "%3D%3D" starts at 74, has its first padding at 144 to
// 146, and 146 is where the next break would be due.
bool Base64FamilyEncoder::weakCheckNewLines(const std::string& text) const {
    const std::size_t first = text.find(kBase64NewLine);
    if (first == std::string::npos) {
        return true;
    }
    const std::size_t step = first + kNewLineLength;
    for (std::size_t position = first; position < text.size(); position += step) {
        if (!isNewLineAt(text, position) && !isInsideEncodedPaddingChar(text, position)) {
            return false;
        }
    }
    return true;
}

int Base64FamilyEncoder::removeUnnecessaryEncodedPaddingChars(std::string& text, unsigned long paddingChars,
                                                              unsigned long needed) const {
    const std::string& padding = encoding_.getEncodedPaddingChars();
    // The caller must have made sure that `paddingChars` is not below `needed`, or this unsigned
    // difference wraps round.
    for (unsigned long surplus = paddingChars - needed; surplus > 0; --surplus) {
        // Searching from the end takes the last padding first and steps over line breaks that
        // still stand behind it.
        const std::size_t position = text.rfind(padding);
        if (position == std::string::npos) {
            return -3;
        }
        text.erase(position, padding.size());
    }
    return 0;
}

// Swaps the last `needed` encoded paddings for decoded ones, "QQ%3D%3D" becoming "QQ==". It cuts
// by length without looking at the characters, so surplus padding and line breaks must be gone
// before the call.
void Base64FamilyEncoder::decodeEndingPaddingChars(std::string& text, unsigned long needed) const {
    const std::size_t cut = needed * encoding_.getEncodedPaddingChars().size();
    text.erase(text.size() >= cut ? text.size() - cut : 0);
    for (unsigned long i = 0; i < needed; ++i) {
        text += encoding_.getDecodedPaddingChars();
    }
}

// Compacts the text in place; `out` never passes `in`, so no unread character is overwritten. A
// lone '\r' or '\n' stays and is refused later as an invalid character.
void Base64FamilyEncoder::eraseNewLines(std::string& text) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size();) {
        if (isNewLineAt(text, in)) {
            in += kNewLineLength;
        } else {
            text[out++] = text[in++];
        }
    }
    text.resize(out);
}

// Valid entries have only their low six bits set, so their OR is at most 63, and a single invalid
// entry makes it 255. One comparison thus covers four characters.
bool Base64FamilyEncoder::checkCharGroup(const unsigned char* table, const char* group) {
    return (table[static_cast<unsigned char>(group[0])] | table[static_cast<unsigned char>(group[1])] |
            table[static_cast<unsigned char>(group[2])] | table[static_cast<unsigned char>(group[3])]) != kInvalid;
}

// The inverse of encodeGroup(): 16, 20, 9 and 3 give 0x41, 0x42 and 0x43. The casts drop the bits
// that an earlier byte already took. The group must have passed checkCharGroup().
void Base64FamilyEncoder::decodeGroup(const unsigned char* table, const char* group, unsigned char* out) {
    const unsigned w = table[static_cast<unsigned char>(group[0])];
    const unsigned x = table[static_cast<unsigned char>(group[1])];
    const unsigned y = table[static_cast<unsigned char>(group[2])];
    const unsigned z = table[static_cast<unsigned char>(group[3])];
    out[0] = static_cast<unsigned char>((w << 2) | (x >> 4));
    out[1] = static_cast<unsigned char>((x << 4) | (y >> 2));
    out[2] = static_cast<unsigned char>((y << 6) | z);
}

// Checks the layout first (padding at the end, line breaks at regular places, a possible last
// group, enough padding), then brings the text to plain groups of four and decodes these. Answers
// 0, -1 for an empty text, -2 for a malformed one and -3 when the lengths do not work out.
int Base64FamilyEncoder::decode(const std::string& text, std::vector<unsigned char>& bytes) const {
    if (text.empty()) {
        return -1;
    }
    unsigned long paddingChars = 0;
    if (getPaddingChars(text, paddingChars) != 0) {
        return -2;
    }
    if (!weakCheckNewLines(text)) {
        return -2;
    }
    const unsigned long newLines = getNewLines(text);
    const unsigned long lastGroupSize =
        computeLastGroupSize(text.size(), newLines, paddingChars, encoding_.getEncodedPaddingChars().size());
    if (!checkInputSize(lastGroupSize)) {
        return -2;
    }
    const unsigned long needed = computePaddingCharsNeeded(lastGroupSize);
    // Missing padding is an error here: "QQ" needs two and has none. decodeWithoutPadding() adds
    // it beforehand.
    if (paddingChars < needed) {
        return -2;
    }
    // Work on a copy only when padding or line breaks must be rewritten.
    std::string work;
    const std::string* source = &text;
    // Exactly padded standard text without breaks is read in place, as '=' has an entry in the
    // decoding table; "%3D" has to be replaced first.
    const bool rewrite = paddingChars > needed || newLines > 0 || (needed > 0 && encoding_.isPaddingCharEncoded());
    if (rewrite) {
        work = text;
        source = &work;
        if (paddingChars > needed) {
            const int result = removeUnnecessaryEncodedPaddingChars(work, paddingChars, needed);
            if (result != 0) {
                return result;
            }
        }
        // Line breaks go first: they may stand among or after the padding,
        // which then really is the end of the text when its encoded form is
        // replaced.
        eraseNewLines(work);
        if (needed > 0 && encoding_.isPaddingCharEncoded()) {
            decodeEndingPaddingChars(work, needed);
        }
    }

    const unsigned char* table = encoding_.getDecodingTable();
    const std::size_t groups = source->size() / 4;
    // Decoded bytes go behind what `bytes` already holds. An invalid group empties the whole
    // vector, the earlier content included.
    const std::size_t before = bytes.size();
    bytes.resize(before + groups * 3);
    unsigned char* out = bytes.data() + before;
    const char* group = source->data();
    for (std::size_t g = 0; g < groups; ++g, out += 3, group += 4) {
        if (!checkCharGroup(table, group)) {
            bytes.clear();
            return -2;
        }
        decodeGroup(table, group, out);
    }
    if (groups * 4 != source->size()) {
        bytes.clear();
        return -3;
    }
    const std::size_t appended = groups * 3;
    // Each padding stands for one byte that was not in the input: "QQ==" decodes to three bytes,
    // of which two are dropped.
    bytes.resize(bytes.size() - (needed <= appended ? needed : appended));
    return 0;
}

// Works on a padded copy, so `text` stays as it is and the checks and result codes are those of
// decode(); an empty text gets no padding and answers -1.
int Base64FamilyEncoder::decodeWithoutPadding(const std::string& text, std::vector<unsigned char>& bytes) const {
    std::string padded(text);
    addMissingPaddingChars(padded);
    return decode(padded, bytes);
}

// --- Discreet codec --------------------------------------------------------

unsigned long Base64DiscreetEncoder::computeEncodedMessageLength(unsigned long length, bool lineBreaks) const {
    if (length == 0) {
        return 0;
    }
    // Rounds up to whole groups, as the padding is always written: 55 bytes give 4 * 19 = 76
    // characters.
    const unsigned long encoded = 4 * ((length + 2) / 3);
    // The - 1 leaves out a break after the last line: 54 bytes give 72 characters and no break, 55
    // give 76 and one break, 78 in all. This must match breakLine() in encode(), which writes into
    // a buffer of this size.
    return lineBreaks ? encoded + kNewLineLength * ((encoded - 1) / kLineLength) : encoded;
}

namespace {

// Skips each '\r' and '\n' on its own, wherever it stands, while the family encoder accepts only
// the pair. Other characters count, and decode() judges them.
unsigned long countGroupCharacters(const char* text, unsigned long length) {
    unsigned long count = 0;
    for (unsigned long i = 0; i < length; ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            ++count;
        }
    }
    return count;
}

}  // namespace

// Answers 0 also when the characters do not fill whole groups, the case in which decode() answers
// -1. Only the last two characters of the text are looked at for padding: "QQ==" gives 3 - 2 = 1.
unsigned long Base64DiscreetEncoder::computeDecodedMessageLength(const char* text, unsigned long length) const {
    if (text == nullptr || length == 0) {
        return 0;
    }
    const unsigned long characters = countGroupCharacters(text, length);
    if (characters % 4 != 0) {
        return 0;
    }
    unsigned long decoded = characters / 4 * 3;
    if (length > 3 && text[length - 1] == '=') {
        --decoded;
        if (text[length - 2] == '=') {
            --decoded;
        }
    }
    return decoded;
}

// `output` must have room for computeEncodedMessageLength() characters with the same `lineBreaks`.
// No terminating null is written, and null or empty input leaves the buffer untouched.
void Base64DiscreetEncoder::encode(char* output, const unsigned char* data, unsigned long length,
                                   bool lineBreaks) const {
    if (output == nullptr || data == nullptr || length == 0) {
        return;
    }
    const char* table = Base64Encoding::getInstance().getEncodingTable();
    unsigned long written = 0;
    // Runs before a group instead of after it, so a break is written only when more characters
    // follow. `written` counts group characters, not the breaks.
    auto breakLine = [&]() {
        if (lineBreaks && written > 0 && written % kLineLength == 0) {
            *output++ = '\r';
            *output++ = '\n';
        }
    };
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        breakLine();
        output[0] = table[data[i] >> 2];
        output[1] = table[((data[i] & 0x03) << 4) | (data[i + 1] >> 4)];
        output[2] = table[((data[i + 1] & 0x0F) << 2) | (data[i + 2] >> 6)];
        output[3] = table[data[i + 2] & 0x3F];
        output += 4;
        written += 4;
    }
    const unsigned long rest = length - i;
    if (rest == 0) {
        return;
    }
    breakLine();
    char last[3];
    unsigned long characters = 0;
    last[characters++] = table[data[i] >> 2];
    if (rest == 1) {
        last[characters++] = table[(data[i] & 0x03) << 4];
    } else {
        last[characters++] = table[((data[i] & 0x03) << 4) | (data[i + 1] >> 4)];
        last[characters++] = table[(data[i + 1] & 0x0F) << 2];
    }
    // One byte left over made two characters and two bytes made three, so the default branch is
    // not reached as the code stands.
    switch (characters) {
        case 2:
            std::memcpy(output, last, 2);
            output[2] = '=';
            output[3] = '=';
            break;
        case 3:
            std::memcpy(output, last, 3);
            output[3] = '=';
            break;
        default:
            throw std::logic_error("Encoding Base64, expected 2 or 3 characters from final encoded group");
    }
}

// Decodes group by group straight into the caller's buffer, without a heap copy of the data.
// Answers 0, or -1 for missing input, incomplete groups or an invalid character. In that last case
// the groups before the bad one are already in `output`, and `*written`, if given, holds their
// size.
int Base64DiscreetEncoder::decode(unsigned char* output, const char* text, unsigned long length,
                                  unsigned long* written) const {
    if (written != nullptr) {
        *written = 0;
    }
    if (output == nullptr || text == nullptr || length == 0) {
        return -1;
    }
    if (countGroupCharacters(text, length) % 4 != 0) {
        return -1;
    }
    const unsigned char* table = Base64Encoding::getInstance().getDecodingTable();
    unsigned long produced = 0;
    char group[4];
    unsigned int filled = 0;
    for (unsigned long i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            continue;
        }
        // Characters are collected across line breaks, so a break may stand inside a group.
        group[filled++] = c;
        if (filled < 4) {
            continue;
        }
        filled = 0;
        unsigned char v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = table[static_cast<unsigned char>(group[k])];
            if (v[k] == kInvalid) {
                return -1;
            }
        }
        const unsigned char bytes[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                                        static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2)),
                                        static_cast<unsigned char>((v[2] << 6) | v[3])};
        // Only the bytes that the padding leaves are copied, so a buffer sized for the exact
        // message is not overrun by a padded last group: "QQ==" copies one byte, "QUI=" two.
        unsigned int count = 3;
        if (group[3] == '=') {
            --count;
        }
        if (group[2] == '=') {
            --count;
        }
        std::memcpy(output + produced, bytes, count);
        produced += count;
        if (written != nullptr) {
            *written = produced;
        }
    }
    return 0;
}

// --- Free functions --------------------------------------------------------

std::string base64_encode(const unsigned char* data, unsigned long length, bool lineBreaks) {
    return standardEncoder().encode(data, length, lineBreaks);
}

// The length modulo 3 still shows in the result: one byte gives two characters, two give three,
// and three give four.
std::string base64_encode_without_padding(const unsigned char* data, unsigned long length, bool lineBreaks) {
    return standardEncoder().encodeWithoutPadding(data, length, lineBreaks);
}

int base64_decode(const std::string& text, std::vector<unsigned char>& bytes) {
    return standardEncoder().decode(text, bytes);
}

// Also takes text that already has its '=' padding, since its length is then a multiple of four
// and nothing is added.
int base64_decode_without_padding(const std::string& text, std::vector<unsigned char>& bytes) {
    return standardEncoder().decodeWithoutPadding(text, bytes);
}

// Pads with "%3D" instead of '=', so the result can be longer than that of base64_encode(): one
// byte gives 8 characters instead of 4.
std::string base64url_encode(const unsigned char* data, unsigned long length, bool lineBreaks) {
    return urlEncoder().encode(data, length, lineBreaks);
}

std::string base64url_encode_without_padding(const unsigned char* data, unsigned long length, bool lineBreaks) {
    return urlEncoder().encodeWithoutPadding(data, length, lineBreaks);
}

// Expects the padding as "%3D", the form base64url_encode() writes.
int base64url_decode(const std::string& text, std::vector<unsigned char>& bytes) {
    return urlEncoder().decode(text, bytes);
}

// The counterpart of base64url_encode_without_padding(): the missing "%3D" are added to a copy
// before decoding.
int base64url_decode_without_padding(const std::string& text, std::vector<unsigned char>& bytes) {
    return urlEncoder().decodeWithoutPadding(text, bytes);
}

}  // namespace draxel
