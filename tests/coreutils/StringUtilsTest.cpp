// String helpers: number readers, case-blind comparison, trimming, splitting,
// replacing, UTF-8 conversion (checked against Python's codec) and the
// address and phone-number helpers.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace ZarvikCoreUtils;

namespace {

// One text with its two readings: lenient is the result of the one-argument readers, and the other
// number that of the overloads with a default, always called with 7.
struct IntCase {
    const char* text;
    std::int32_t lenient;
    std::int32_t strictWithDefault7;
};

}  // namespace

TEST(StringUtilsNumbers, IntReadersLenientAndStrict) {
    // Lenient reading takes the number at the front and ignores the rest; strict reading returns
    // the default unless the whole text is a number. Leading white space is fine for both, but "12
    // " gives 12 and 7. A value out of range is clamped when lenient and replaced by the default
    // when strict. Both read decimal only, so "0x10" stops at the x.
    const IntCase cases[] = {
        {"", 0, 7},
        {"   ", 0, 7},
        {"abc", 0, 7},
        {"12abc", 12, 7},
        {"12 ", 12, 7},
        {"   12", 12, 12},
        {"\t\n-42", -42, -42},
        {"+5", 5, 5},
        {"99999999999", INT32_MAX, 7},
        {"-99999999999", INT32_MIN, 7},
        {"2147483647", INT32_MAX, INT32_MAX},
        {"-2147483648", INT32_MIN, INT32_MIN},
        {"1.5", 1, 7},
        {"0x10", 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(toInt(c.text), c.lenient);
        // toLong is held to the 32-bit limits too: "99999999999" must give INT32_MAX even where
        // long has 64 bits.
        EXPECT_EQ(toLong(c.text), c.lenient);
        EXPECT_EQ(toInt(std::string(c.text), 7), c.strictWithDefault7);
        EXPECT_EQ(toInt(toWideString(c.text), 7), c.strictWithDefault7);
    }
}

TEST(StringUtilsNumbers, UnsignedAndWideReaders) {
    EXPECT_EQ(toUnsignedInt("42"), 42u);
    EXPECT_EQ(toUnsignedInt("-1"), 4294967295u);  // negated modulo 2^32
    EXPECT_EQ(toUnsignedInt("-2"), 4294967294u);
    // Too large a number is clamped to the maximum, unlike a small negative one, which wraps. With
    // a default, as below, the same text gives the default.
    EXPECT_EQ(toUnsignedInt("99999999999"), UINT32_MAX);
    EXPECT_EQ(toUnsignedInt("x"), 0u);
    EXPECT_EQ(toUnsignedInt("17", 3u), 17u);
    EXPECT_EQ(toUnsignedInt("17 ", 3u), 3u);
    EXPECT_EQ(toUnsignedInt("99999999999", 3u), 3u);
    EXPECT_EQ(toUnsignedInt(std::wstring(L"  8"), 3u), 8u);
    EXPECT_EQ(toUnsignedInt(std::wstring(L"8x"), 3u), 3u);

    EXPECT_EQ(toLongLong("9000000000000"), 9000000000000LL);
    EXPECT_EQ(toLongLong("99999999999999999999"), INT64_MAX);
    EXPECT_FLOAT_EQ(toFloat(" 2.5kg"), 2.5f);
    EXPECT_EQ(toFloat("kg"), 0.0f);

    // This reader takes the base from the prefix: "0x1F" is hexadecimal and "010" is octal 8.
    // toInt does not, so the two cannot be swapped for one another.
    EXPECT_EQ(toUnsignedLong(L"0x1F"), 31ul);
    EXPECT_EQ(toUnsignedLong(L"010"), 8ul);
    EXPECT_EQ(toUnsignedLong(L"12"), 12ul);
    EXPECT_EQ(toUnsignedLong(L"zz"), 0ul);
    // The value is cut to 16 bits and not clamped: 70000 - 65536 = 4464.
    EXPECT_EQ(toUnsignedShort(L"70000"), 4464u);
    EXPECT_DOUBLE_EQ(toDouble(L" 1.25e2x"), 125.0);
    EXPECT_EQ(toDouble(L"none"), 0.0);
}

TEST(StringUtilsNumbers, ToBool) {
    // Only the four letters after leading white space count, in either case. So "trueish" is true,
    // while "1" and "yes" are false.
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"trueish", true}, {"  true", true}, {"\ttRuE", true},
        {"1", false},   {"yes", false}, {"", false},    {"tru", false},    {"false", false}, {"x true", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toBool(std::string(text)), expected);
        EXPECT_EQ(toBool(toWideString(text)), expected);
    }
}

TEST(StringUtilsNumbers, Formatting) {
    EXPECT_EQ(toString(true), "true");
    EXPECT_EQ(toString(-12), "-12");
    EXPECT_EQ(toString(4294967295u), "4294967295");
    EXPECT_EQ(toString(-9000000000000L), "-9000000000000");
    // The narrow float form prints nine significant digits, enough to restore any float exactly.
    // The double form and the wide forms print six, so 1234567.0 loses its last digit and 0.1f is
    // L"0.1" when wide.
    EXPECT_EQ(toString(0.1f), "0.100000001");
    EXPECT_EQ(toString(1234567.0), "1.23457e+06");
    EXPECT_EQ(toString(0.5), "0.5");
    EXPECT_EQ(toWideString(false), L"false");
    EXPECT_EQ(toWideString(-7LL), L"-7");
    EXPECT_EQ(toWideString(0.1f), L"0.1");
    EXPECT_EQ(toWideString(1234567.0), L"1.23457e+06");
}

TEST(StringUtilsCase, AsciiOnlyFolding) {
    // The two bytes are an accented capital E in UTF-8. They must pass unchanged, since folding
    // single bytes above 127 could break a character.
    EXPECT_EQ(toLowercase(std::string("AbC-\xC3\x89Z")), "abc-\xC3\x89z");
    EXPECT_EQ(toUppercase("abc-\xC3\xA9z"), "ABC-\xC3\xA9Z");
    EXPECT_EQ(toLowercase(std::wstring(L"K\u00C9Y\u0130")), L"k\u00C9y\u0130");

    EXPECT_TRUE(caseInsensitiveStringEquals(std::string("Server.Name"), std::string("sERVER.nAME")));
    EXPECT_FALSE(caseInsensitiveStringEquals(std::string("\xC3\x89"), std::string("\xC3\xA9")));
    EXPECT_TRUE(caseInsensitiveStringEquals(std::wstring(L"KeyA"), std::wstring(L"kEYa")));
    EXPECT_FALSE(caseInsensitiveStringEquals(std::wstring(L"\u00C9"), std::wstring(L"\u00E9")));
    // The Kelvin sign and dotted capital I do not fold to ASCII letters.
    EXPECT_FALSE(caseInsensitiveStringEquals(std::wstring(L"\u212A"), std::wstring(L"k")));
    EXPECT_FALSE(caseInsensitiveStringEquals(std::wstring(L"\u0130"), std::wstring(L"i")));
}

TEST(StringUtilsCase, CompareOrdersLikeTheLowerCasedTexts) {
    struct Case {
        std::string a, b;
    };
    // Several pairs depend on folding to lower case and not to upper case: "_" lies between "Z"
    // and "a", so it sorts before "A" only when that is read as "a". The rows with bytes above 127
    // require bytes to be compared as unsigned values.
    const Case cases[] = {{"abc", "ABC"}, {"a", "B"},    {"B", "a"},    {"ab", "abc"},  {"", ""},   {"", "a"},
                          {"Z", "["},     {"z", "\xC3"}, {"\xFF", "a"}, {"ABD", "abc"}, {"_", "A"}, {"@", "a"}};
    // Comparison results promise a sign but no particular size, so both sides are reduced to -1, 0
    // or 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        const int expected = sign(toLowercase(c.a).compare(toLowercase(c.b)));
        EXPECT_EQ(sign(caseInsensitiveStringCompare(c.a, c.b)), expected);
        // The wide expectation is worked out afresh because conversion drops invalid bytes. "z"
        // against "\xC3" is less in bytes, but the wide right-hand side is empty, so there it is
        // greater.
        const std::wstring wa = toWideString(c.a), wb = toWideString(c.b);
        EXPECT_EQ(sign(caseInsensitiveStringCompare(wa, wb)), sign(toLowercase(wa).compare(toLowercase(wb))));
    }
    // Wide characters above 255 compare by value, unfolded.
    EXPECT_LT(caseInsensitiveStringCompare(std::wstring(L"\u00E9"), std::wstring(L"\u4E00")), 0);
    // The accented capital E is 201 and a folded "Z" is 122, so value order puts the accented
    // letter last.
    EXPECT_GT(caseInsensitiveStringCompare(std::wstring(L"\u00C9"), std::wstring(L"Z")), 0);
}

TEST(StringUtilsCase, FindAndReverseFind) {
    // "SERVER" starts at 7 and the second "config" at 14, so forward and reverse search give
    // different answers for the same word.
    const std::string text = "Config.SERVER.config";
    EXPECT_EQ(caseInsensitiveFind(text, std::string("server")), 7u);
    EXPECT_EQ(caseInsensitiveFind(text, std::string("CONFIG")), 0u);
    EXPECT_EQ(caseInsensitiveRFind(text, std::string("CONFIG")), 14u);
    EXPECT_EQ(caseInsensitiveFind(text, std::string("")), 0u);
    EXPECT_EQ(caseInsensitiveFind(text, std::string("absent")), std::string::npos);
    EXPECT_EQ(caseInsensitiveRFind(text, std::string("absent")), std::string::npos);
    // The capital at bytes 0 and 1 is not taken for the small letter, so the hit is at byte 3.
    // Positions in narrow text count bytes, not characters.
    EXPECT_EQ(caseInsensitiveFind(std::string("\xC3\x89t\xC3\xA9"), std::string("\xC3\xA9")), 3u);

    const std::wstring wide = L"a\u00C9B-\u00E9b";
    EXPECT_EQ(caseInsensitiveFind(wide, std::wstring(L"\u00E9B")), 4u);
    EXPECT_EQ(caseInsensitiveRFind(wide, std::wstring(L"b")), 5u);
    // Indexes 1 to 3 would match if the accented letters folded, so this checks that only the
    // ASCII letters do.
    EXPECT_EQ(caseInsensitiveFind(wide, std::wstring(L"\u00E9b-")), std::wstring::npos);
}

TEST(StringUtilsText, ReplaceAll) {
    struct Case {
        std::string text, from, to, expected;
    };
    // Replacement runs from left to right and does not look again at inserted text: "aaa" with "a"
    // to "aa" stops at six letters. Matches do not overlap, so "abab" with "aba" to "X" gives
    // "Xb". An empty search text changes nothing.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"abcabc", "bc", "", "aa"},      {"abc", "", "x", "abc"},
        {"aaaa", "aa", "a", "aa"},    {"x.y.z", ".", "::", "x::y::z"}, {"", "a", "b", ""},
        {"abab", "aba", "X", "Xb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + c.from + "->" + c.to);
        std::string s = c.text;
        replaceAll(s, c.from, c.to);
        EXPECT_EQ(s, c.expected);
        std::wstring w = toWideString(c.text);
        replaceAll(w, toWideString(c.from), toWideString(c.to));
        EXPECT_EQ(w, toWideString(c.expected));
    }
    std::string s = "a-b-c";
    replaceAll(s, '-', '+');
    EXPECT_EQ(s, "a+b+c");
    std::wstring w = L"a\u00E9b\u00E9";
    replaceAll(w, L'\u00E9', L'e');
    EXPECT_EQ(w, L"aebe");

    EXPECT_TRUE(startsWith(std::string("prefix.rest"), std::string("prefix")));
    EXPECT_TRUE(startsWith(std::string("x"), std::string("")));
    // A prefix longer than the text is a plain mismatch, not an error.
    EXPECT_FALSE(startsWith(std::string("pre"), std::string("prefix")));
    // The suffix occurs twice. A check that took the first occurrence would find it at position 4
    // and wrongly say no.
    EXPECT_TRUE(endsWith(std::string("file.xml.xml"), std::string(".xml")));
    EXPECT_TRUE(endsWith(std::string("x"), std::string("")));
    EXPECT_FALSE(endsWith(std::string("xml"), std::string(".xml")));
    EXPECT_FALSE(endsWith(std::string("a.xmlb"), std::string(".xml")));
    EXPECT_TRUE(endsWith(std::wstring(L"k\u00E9y"), std::wstring(L"\u00E9y")));
}

TEST(StringUtilsText, Trimming) {
    const std::pair<std::string, std::array<std::string, 3>> cases[] = {
        // text -> left, right, both
        {" \t a b \r\n", {"a b \r\n", " \t a b", "a b"}},
        {"   ", {"", "", ""}},
        {"", {"", "", ""}},
        {"x", {"x", "x", "x"}},
        {"\v\fx\v\f", {"x\v\f", "\v\fx", "x"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(trimleft(text), expected[0]);
        EXPECT_EQ(trimright(text), expected[1]);
        EXPECT_EQ(trim(text), expected[2]);
        // The _safe forms change their argument in place while the plain forms return the result,
        // so each one gets its own copy of the text.
        std::string l = text, r = text, b = text;
        trimleft_safe(l);
        trimright_safe(r);
        trim_safe(b);
        EXPECT_EQ(l, expected[0]);
        EXPECT_EQ(r, expected[1]);
        EXPECT_EQ(b, expected[2]);
        std::wstring wb = toWideString(text);
        trim_safe(wb);
        EXPECT_EQ(wb, toWideString(expected[2]));
    }
    // The wide forms also trim the no-break space; the narrow forms never
    // touch bytes above 127.
    EXPECT_EQ(trim(std::wstring(L"\u00A0 k\u00A0v \u00A0")), L"k\u00A0v");
    // The no-break space is the byte pair C2 A0 in UTF-8. Trimming a lone A0 would leave half a
    // character behind.
    EXPECT_EQ(trim(std::string("\xC2\xA0x\xC2\xA0")), "\xC2\xA0x\xC2\xA0");
    EXPECT_TRUE(isWhiteSpace(L'\u00A0'));
    EXPECT_FALSE(isWhiteSpace('\xA0'));

    std::string blanks = " a\tb\nc d\r";
    // clearBlanks removes white space everywhere in the text, not just at its ends.
    clearBlanks(blanks);
    EXPECT_EQ(blanks, "abcd");
    std::wstring wideBlanks = L" a\u00A0b\tc";
    // Unlike the wide trim, the wide clearBlanks leaves the no-break space in place.
    clearBlanks(wideBlanks);
    EXPECT_EQ(wideBlanks, L"a\u00A0bc");
}

TEST(StringUtilsText, Splitting) {
    struct Case {
        std::string text, separators;
        std::vector<std::string> parts;
    };
    // The separators are a set of single characters, not one string: "=;" cuts at either of them.
    // Empty pieces are dropped, so ",,," gives nothing at all.
    const Case cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {"/x//y/", "/", {"x", "y"}},
        {"k=v;w", "=;", {"k", "v", "w"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"no-separator", ",", {"no-separator"}},
        // No separator characters: the whole text is one piece (never a loop).
        {"a,b", "", {"a,b"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' at '" + c.separators + "'");
        // The entry already present shows that split appends to the vector. A caller that reuses
        // one has to clear it first.
        std::vector<std::string> parts{"kept"};
        split(c.text, parts, c.separators);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected);

        std::vector<std::wstring> wideParts;
        split(toWideString(c.text), wideParts, toWideString(c.separators));
        // Stops the test on a wrong count, because the loop below indexes both vectors.
        ASSERT_EQ(wideParts.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(wideParts[i], toWideString(c.parts[i]));
        }
    }
}

// ---- UTF-8 against Python's codec --------------------------------------

namespace {

// Generates a seeded corpus with Python 3 and its codec's answers:
//   D <input bytes hex> <code points, 8 hex digits each>   (decode, errors dropped)
//   E <code points hex> <utf-8 hex>                        (encode, surrogates dropped)
const char kCorpusScript[] = R"PY(
import random
r = random.Random(20240611)
frags = [b'a', b'Z', b'\x00', b'\x7f', b'\xc2\xa9', b'\xdf\xbf', b'\xe0\xa0\x80', b'\xe2\x82\xac',
         b'\xed\x9f\xbf', b'\xee\x80\x80', b'\xef\xbf\xbf', b'\xf0\x90\x80\x80', b'\xf0\x9f\x98\x80',
         b'\xf4\x8f\xbf\xbf',
         b'\x80', b'\xbf', b'\xc0\x80', b'\xc1\xbf', b'\xc2', b'\xe2\x82', b'\xe2', b'\xf0\x9f\x98',
         b'\xf0\x9f', b'\xe0\x80\x80', b'\xe0\x9f\xbf', b'\xed\xa0\x80', b'\xed\xbf\xbf',
         b'\xf0\x80\x80\x80', b'\xf0\x8f\xbf\xbf', b'\xf4\x90\x80\x80', b'\xf5\x80\x80\x80',
         b'\xf8\x88\x80\x80\x80', b'\xfe', b'\xff', b'\xc2\xc2\xa9', b'\xe2\x28\xa1']
out = []
for i in range(3000):
    if i % 3 == 0:
        data = bytes(r.randrange(256) for _ in range(r.randrange(0, 12)))
    else:
        data = b''.join(r.choice(frags) for _ in range(r.randrange(0, 8)))
    text = data.decode('utf-8', 'ignore')
    out.append('D %s %s' % (data.hex() or '-', ''.join('%08x' % ord(c) for c in text) or '-'))
pools = [(0, 0x80), (0x80, 0x800), (0x800, 0x10000), (0xd800, 0xe000), (0x10000, 0x110000)]
for i in range(1500):
    cps = []
    for _ in range(r.randrange(0, 8)):
        lo, hi = r.choice(pools)
        cps.append(r.randrange(lo, hi))
    s = ''.join(chr(c) for c in cps)
    enc = s.encode('utf-8', 'ignore')
    out.append('E %s %s' % (''.join('%08x' % c for c in cps) or '-', enc.hex() or '-'))
print('\n'.join(out))
)PY";

// Writes the script into a temporary directory, runs it and returns its output. ran becomes true
// only if the command ended with status 0; the caller skips the test otherwise. The directory
// object lives until the return, so the script is still there while Python reads it.
std::string runPython(const std::string& script, bool& ran) {
    ran = false;
    zarviktest::TempDir dir("zarvik-utf8");
    const std::string path = dir.path() + "/corpus.py";
    {
        // The inner block closes the stream, and so flushes it, before Python opens the file.
        std::ofstream out(path);
        out << script;
        if (!out) return {};
    }
    int status = -1;
    std::string out = zarviktest::commandOutput("python3 " + path, &status);
    ran = status == 0;
    return out;
}

// Turns two hex digits into one byte, so "c3a9" becomes C3 A9. The corpus writes "-" for an empty
// text, which keeps its field from vanishing from the line.
std::string fromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Reads eight hex digits per code point: "000000e9" is U+00E9. Each value goes into one wchar_t,
// which needs the 32-bit type found on Linux. Surrogates are passed on unchecked, as the encoder
// has to meet them.
std::wstring codePointsFromHex(const std::string& hex) {
    std::wstring out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 7 < hex.size(); i += 8) {
        out.push_back(static_cast<wchar_t>(std::stoul(hex.substr(i, 8), nullptr, 16)));
    }
    return out;
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: 0xC3 must give the indexes 12 and 3, whereas a signed char would
    // shift to a negative index.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    // An empty result is written as "-" here as well, so that it compares equal to the corpus
    // field.
    return out.empty() ? "-" : out;
}

std::string codePointsToHex(const std::wstring& text) {
    std::string out;
    char buf[16];
    for (wchar_t c : text) {
        std::snprintf(buf, sizeof(buf), "%08x", static_cast<unsigned>(c));
        out += buf;
    }
    return out.empty() ? "-" : out;
}

}  // namespace

TEST(StringUtilsUtf8, AgreesWithPythonCodecOnGeneratedCorpus) {
    bool ran = false;
    const std::string corpus = runPython(kCorpusScript, ran);
    if (!ran) GTEST_SKIP() << "python3 is not available";

    std::size_t decodes = 0, encodes = 0, failures = 0;
    std::size_t start = 0;
    while (start < corpus.size()) {
        // A last line without a line feed still counts: end is moved to the end of the text, and
        // the next start then ends the loop.
        std::size_t end = corpus.find('\n', start);
        if (end == std::string::npos) end = corpus.size();
        const std::string line = corpus.substr(start, end - start);
        start = end + 1;
        if (line.size() < 3) continue;
        // The search starts behind the letter and its space. In "D c3a9 000000e9" it finds the
        // space at 6, so the input is "c3a9" and the rest is the expected answer.
        const auto sp = line.find(' ', 2);
        ASSERT_NE(sp, std::string::npos) << line;
        const std::string input = line.substr(2, sp - 2);
        const std::string expected = line.substr(sp + 1);
        std::string actual;
        if (line[0] == 'D') {
            ++decodes;
            const std::string bytes = fromHex(input);
            actual = codePointsToHex(toWideString(bytes));
            // The pointer form agrees wherever the text has no NUL.
            if (bytes.find('\0') == std::string::npos) {
                EXPECT_EQ(codePointsToHex(toWideString(bytes.c_str())), expected) << line;
            }
        } else {
            ++encodes;
            actual = toHex(toString(codePointsFromHex(input)));
        }
        // The count rises only on a mismatch, since && skips it otherwise. The first 20 are
        // printed in full and the total is checked after the loop.
        if (actual != expected && ++failures <= 20) {
            ADD_FAILURE() << line << "\n  ours: " << actual;
        }
    }
    EXPECT_EQ(failures, 0u);
    // These are the loop counts of the Python script and must change with it. They catch a corpus
    // that came out short, which would otherwise pass with fewer comparisons.
    EXPECT_EQ(decodes, 3000u);
    EXPECT_EQ(encodes, 1500u);
}

TEST(StringUtilsUtf8, DropsWhatCannotBeConverted) {
    // Values Python cannot hold: beyond U+10FFFF and negative wchar_t.
    std::wstring odd;
    odd.push_back(L'a');
    odd.push_back(static_cast<wchar_t>(0x110000));
    odd.push_back(static_cast<wchar_t>(-1));
    // The last of the surrogates, which UTF-8 cannot carry. Only the "a" and "b" around the three
    // bad values may remain.
    odd.push_back(static_cast<wchar_t>(0xDFFF));
    odd.push_back(L'b');
    EXPECT_EQ(toString(odd), "ab");
    EXPECT_EQ(toString(L"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    // A truncated sequence loses only itself, not the character after it.
    EXPECT_EQ(toWideString("\xE2\x82"
                           "A"),
              L"A");
    // A continuation byte with no lead byte before it is dropped alone, and both neighbours stay.
    EXPECT_EQ(toWideString("x\x80y"), L"xy");
    // Holds characters of one, two, three and four bytes, so the round trip passes through each
    // length of UTF-8 sequence.
    const std::string all = "k\xC3\xA9y \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(toString(toWideString(all)), all);
}

// ---- addresses and phone numbers ---------------------------------------

TEST(StringUtilsAddresses, JidValidityAndEscaping) {
    // The domain needs a dot that is neither its first nor its last character, and it may not hold
    // a space. The part before the "@" may hold a space but may not be empty. A dot there does not
    // help: "a.b@host" is refused.
    const std::pair<const char*, bool> jids[] = {
        {"a@b.c", true},          {"abcd", false},    {"ab@cd", false},  {"a@.bc", false}, {"a@@b.c", false},
        {"first last@b.c", true}, {"a@b c.d", false}, {"a@b.c.", false}, {"@ab.c", false}, {"user@host.example", true},
        {"a.b@host", false},
    };
    for (const auto& [jid, valid] : jids) {
        SCOPED_TRACE(jid);
        EXPECT_EQ(isValidJid(std::string(jid)), valid);
        EXPECT_EQ(isValidJid(toWideString(jid)), valid);
    }
    // Escaping touches only the part before the last "@" and writes a backslash with the two-digit
    // lower-case hex code of the character, so a space (0x20) becomes "\20". An earlier "@" is
    // part of the name and becomes "\40".
    EXPECT_EQ(escapeJid(std::string("first last@b.c")), "first\\20last@b.c");
    EXPECT_EQ(unescapeJid(std::string("first\\20last@b.c")), "first last@b.c");
    EXPECT_EQ(escapeJid(std::string("a\\b&c'd/e:f<g>h\"i@x.y")), "a\\5cb\\26c\\27d\\2fe\\3af\\3cg\\3eh\\22i@x.y");
    EXPECT_EQ(escapeJid(std::string("x@y@d.com")), "x\\40y@d.com");
    EXPECT_EQ(escapeJid(std::string("a b@c d.e")), "a b@c d.e");  // invalid: unchanged
    EXPECT_EQ(escapeJid(std::wstring(L"\u00E9 x@b.c")), L"\u00E9\\20x@b.c");
    // Round trip of every escaped character.
    const std::string local = "q\\u \"&'/:<>@z@host.org";
    EXPECT_EQ(unescapeJid(escapeJid(local)), local);
    EXPECT_EQ(unescapeJid(std::string("a\\2Fb")), "a\\2Fb");  // upper-case hex not recognised

    // The cut is at the last "@", so "a@b@c" gives "a@b". Text without one comes back whole.
    EXPECT_EQ(extractUsernameFromUri("alice@example.com"), "alice");
    EXPECT_EQ(extractUsernameFromUri("a@b@c"), "a@b");
    EXPECT_EQ(extractUsernameFromUri("plain"), "plain");
}

TEST(StringUtilsAddresses, SipUriAndUrl) {
    // 47 characters plus "@ab" make 50 and pass, while 48 make 51 and fail, so the first two rows
    // stand on either side of the length limit.
    const std::string user47(47, 'u');
    const std::pair<std::string, bool> uris[] = {
        {user47 + "@ab", true}, {std::string(48, 'u') + "@ab", false},
        {"a@b@c", false},       {"a@.bc", false},
        {"a@-bc", false},       {"a@bc-", false},
        {"a@b..c", false},      {"a@b", false},
        {"sip:a@b.com", false}, {"@b.com", false},
        {"a@", false},          {"j.o-e+1@host-1.example.com", true},
        {"a b@c.d", false},     {"a@c_d.com", false},
    };
    for (const auto& [uri, valid] : uris) {
        SCOPED_TRACE(uri);
        // The rules are stricter than for isValidJid: a second "@", a space or a scheme such as
        // "sip:" makes the text invalid, so a scheme must be taken off before the call. On the
        // other hand a domain without a dot, as in "@ab", is accepted.
        EXPECT_EQ(isValidSipUri(uri), valid);
    }
    // Cuts at the first slash after "://", or at the first slash of all if there is no scheme.
    // Scheme, host and port remain, and a text without a path is unchanged.
    EXPECT_EQ(trimUrl("https://host.example:8443/path/x?q=1"), "https://host.example:8443");
    EXPECT_EQ(trimUrl("host.example/path"), "host.example");
    EXPECT_EQ(trimUrl("https://host"), "https://host");
    EXPECT_EQ(trimUrl(std::wstring(L"http://h\u00E9/p")), L"http://h\u00E9");
}

TEST(StringUtilsAddresses, PhoneNumbers) {
    // Letters become the digits of a phone keypad, so "FLOWERS" turns into 3569377. Digits, "*",
    // "#" and the leading "+" stay, and the other characters are dropped, including both bytes of
    // an accented letter.
    const std::pair<std::string, std::string> cases[] = {
        {"(9) A-D#", "923#"},
        {"+1 (800) FLOWERS", "+18003569377"},
        {"1.2.3*", "123*"},
        {"caf\xC3\xA9 1", "2231"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        // sanitizePhoneNumber changes its argument in place, so it works on a copy of the constant
        // table text.
        std::string number = in;
        sanitizePhoneNumber(number);
        EXPECT_EQ(number, out);
    }
    // The result is the character '7' and not the number 7. A character with no key gives 0, the
    // NUL character, which must not be appended to a number.
    EXPECT_EQ(convertToNumericValue('s'), '7');
    EXPECT_EQ(convertToNumericValue('Z'), '9');
    EXPECT_EQ(convertToNumericValue('-'), 0);
    EXPECT_TRUE(isValidDigit(L'#'));
    // Letters are not digits here, although sanitizePhoneNumber accepts them and converts them.
    EXPECT_FALSE(isValidDigit(L'a'));
}

TEST(StringUtilsAddresses, PercentEncodingKeepsOnlyUnreservedAndTheGivenCharacters) {
    struct Case {
        std::string in;
        // Characters to leave as they are in addition to the unreserved ones. With "@" the address
        // keeps its "@", but its "+" still becomes "%2B".
        const char* alsoLiteral;
        std::string out;
    };
    // The percent sign is encoded too, as "%25", so encoding a text twice changes it again. A
    // space becomes "%20" and not "+". Bytes are encoded one at a time, which gives two groups for
    // the accented letter. The length 3 in the NUL row is needed because a string built from the
    // bare literal would end after "a".
    const std::vector<Case> cases = {
        {"Az09-._~", "", "Az09-._~"},
        {"a+b@x.test", "", "a%2Bb%40x.test"},
        {"a+b@x.test", "@", "a%2Bb@x.test"},
        {"u&x=1#f%/?", "@", "u%26x%3D1%23f%25%2F%3F"},
        {"jo e", "", "jo%20e"},
        {std::string("caf\xC3\xA9", 5), "", "caf%C3%A9"},
        {std::string("a\0b", 3), "", "a%00b"},
        {"", "@", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percentEncode(c.in, c.alsoLiteral), c.out);
    }
}
