/*
 * Converts, compares, trims, splits and checks narrow and wide text. The shared logic sits in
 * templates in the unnamed namespace, and thin public overloads choose the character type. Case
 * folding changes only ASCII letters, one code unit at a time, so text keeps its length and UTF-8
 * sequences stay intact. Some wide functions go through UTF-8 first: number parsing with strtod
 * and strtoul, and URL trimming. Address escaping builds on the validity check and on plain
 * replacement, where the order of the replacements matters.
 */
#include "zarvikcoreutils/StringUtils.h"

#include <cctype>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>

#include <boost/locale/encoding_utf.hpp>
#include "draxel/Immortal.h"

namespace ZarvikCoreUtils {

namespace {

// Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z', whether char is signed or not, so
// they pass through unchanged.
template <typename C>
inline C foldAscii(C c) {
    return (c >= C('A') && c <= C('Z')) ? C(c + ('a' - 'A')) : c;
}

template <typename S>
S lowerCopy(const S& text) {
    S out(text);
    for (auto& c : out) c = foldAscii(c);
    return out;
}

// T is the type that is printed, C the character type. Without a positive precision the stream
// keeps its default of six significant digits, so 1234567.0 becomes "1.23457e+06".
template <typename T, typename C, typename V>
std::basic_string<C> formatNumber(V value, int precision = -1) {
    std::basic_ostringstream<C> out;
    if (precision > 0) out << std::setprecision(precision);
    out << static_cast<T>(value);
    return out.str();
}

// Formatted stream read with default flags; failure leaves what the stream
// stores (0, or the nearest limit on overflow).
template <typename T, typename C>
T readLenient(const std::basic_string<C>& text) {
    std::basic_istringstream<C> in(text);
    // Empty or blank text ends the read before anything is stored, so this initial zero is the
    // result. Text after a number is ignored: "12abc" gives 12.
    T value{};
    in >> value;
    return value;
}

// Accepts leading white space but nothing after the number: " 12" gives 12, while "12 " and "12px"
// give the default, as do empty and overflowing text.
template <typename T, typename C>
T readStrict(const std::basic_string<C>& text, T defaultValue) {
    std::basic_istringstream<C> in(text);
    T value{};
    if (!(in >> value)) return defaultValue;
    C next;
    // Reading one more character must fail. get() does not skip white space, so even a trailing
    // blank counts as a leftover.
    if (in.get(next)) return defaultValue;
    return value;
}

// Looks only at the first four characters after leading white space, in either case. " TRUE" and
// "trueish" are true; "1" and "yes" are false.
template <typename C>
bool readBool(const std::basic_string<C>& text) {
    std::size_t i = 0;
    while (i < text.size() && ((text[i] >= 9 && text[i] <= 13) || text[i] == ' ')) ++i;
    static const char kTrue[] = "true";
    // i never passes text.size(), so the unsigned subtraction cannot wrap.
    if (text.size() - i < 4) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        if (foldAscii(text[i + k]) != C(kTrue[k])) return false;
    }
    return true;
}

// Code-unit comparison of the folded texts without building them. The
// narrow form orders bytes as unsigned values, as std::string::compare does.
template <typename U, typename S>
int compareFolded(const S& a, const S& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const auto* pa = a.data();
    const auto* pb = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        // Folding comes before the comparison, so letters rank by their lower-case code: "Z"
        // (folded to 122) sorts after "_" (95), although plain "Z" is 90.
        const U ca = static_cast<U>(foldAscii(pa[i]));
        const U cb = static_cast<U>(foldAscii(pb[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // The common part is equal here, so the shorter text sorts first: "ab" against "ABC" gives -1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <typename S>
bool equalsFolded(const S& a, const S& b) {
    // The loop indexes b by the length of a, so unequal lengths must be ruled out first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

template <typename S>
void replaceAllImpl(S& text, const S& from, const S& to) {
    // An empty search text matches at every position, so the loop below would never end.
    if (from.empty()) return;
    typename S::size_type pos = 0;
    while ((pos = text.find(from, pos)) != S::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not replaced again: "a" to "aa" turns "aba" into "aabaa".
        pos += to.size();
    }
}

template <typename S>
bool startsWithImpl(const S& text, const S& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

template <typename S>
bool endsWithImpl(const S& text, const S& suffix) {
    // The length check comes first because the start position would wrap for a suffix longer than
    // the text. An empty suffix always matches.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The isWhiteSpace overload follows the character type, so wide text also loses no-break spaces.
// For blank text i reaches the size, where substr still is valid and returns an empty string.
template <typename S>
S trimLeftImpl(const S& text) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    return text.substr(i);
}

template <typename S>
S trimRightImpl(const S& text) {
    std::size_t n = text.size();
    while (n > 0 && isWhiteSpace(text[n - 1])) --n;
    return text.substr(0, n);
}

template <typename S>
void trimLeftInPlace(S& text) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    text.erase(0, i);
}

template <typename S>
void trimRightInPlace(S& text) {
    std::size_t n = text.size();
    while (n > 0 && isWhiteSpace(text[n - 1])) --n;
    // n may equal the size; erase then removes nothing.
    text.erase(n);
}

// Unlike the wide isWhiteSpace this leaves out the no-break space, so clearBlanks keeps a
// character in wide text that trim would remove at the ends.
template <typename C>
inline bool isCSpace(C c) {
    return (c >= 9 && c <= 13) || c == ' ';
}

template <typename S>
void clearBlanksImpl(S& text) {
    // Collecting the kept characters in a second buffer takes one pass, where erasing them one by
    // one would move the tail each time.
    S out;
    out.reserve(text.size());
    for (auto c : text) {
        if (!isCSpace(c)) out.push_back(c);
    }
    text.swap(out);
}

// Treats separators as a set of single characters, not as one delimiter. Runs of them count as one
// and no empty parts arise: "a::b:" split at ":" gives "a" and "b". Parts are appended, so what
// the vector already holds stays.
template <typename S>
void splitImpl(const S& text, std::vector<S>& parts, const S& separators) {
    typename S::size_type start = text.find_first_not_of(separators);
    while (start != S::npos) {
        const typename S::size_type end = text.find_first_of(separators, start);
        if (end == S::npos) {
            parts.push_back(text.substr(start));
            return;
        }
        parts.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
}

template <typename S>
bool isValidJidImpl(const S& jid) {
    if (jid.size() <= 4) return false;
    using C = typename S::value_type;
    const auto npos = S::npos;
    // Searching from the end lets the part before it hold further "@" characters, which escapeJid
    // turns into "\40".
    const auto at = jid.rfind(C('@'));
    const auto dot = jid.rfind(C('.'));
    const auto blank = jid.rfind(C(' '));
    const std::size_t last = jid.size() - 1;
    if (at == npos || at == 0) return false;
    if (at >= last) return false;
    // The character directly before the last "@" may not be another one, so "a@@b.c" fails.
    if (jid[at - 1] == C('@')) return false;
    if (dot == npos || !(at + 1 < dot)) return false;
    if (dot >= last) return false;
    if (blank != npos && blank > at) return false;
    return true;
}

// Lets narrow and wide text share one table of char literals. The plain cast is right for ASCII
// only, so table entries must stay ASCII.
template <typename S>
S widen(const char* ascii) {
    S out;
    while (*ascii) out.push_back(static_cast<typename S::value_type>(*ascii++));
    return out;
}

template <typename S>
S escapeJidImpl(const S& jid) {
    // An address that fails the check comes back unchanged, not as an error.
    if (!isValidJidImpl(jid)) return jid;
    using C = typename S::value_type;
    const auto at = jid.rfind(C('@'));
    S local = jid.substr(0, at);
    // The backslash has to be first, because the later replacements insert backslashes of their
    // own. "a b" becomes "a\20b"; with the backslash last it would end as "a\5c20b". Escaping is
    // not idempotent: a second call does turn "\20" into "\5c20".
    static const char* const kPairs[][2] = {{"\\", "\\5c"}, {" ", "\\20"}, {"\"", "\\22"}, {"&", "\\26"},
                                            {"'", "\\27"},  {"/", "\\2f"}, {":", "\\3a"},  {"<", "\\3c"},
                                            {">", "\\3e"},  {"@", "\\40"}};
    for (const auto& p : kPairs) replaceAllImpl(local, widen<S>(p[0]), widen<S>(p[1]));
    return local + jid.substr(at);
}

// Works on the whole text, including the part after "@", and does not check the address first. The
// codes match in lower case only, so "\2F" stays as it is.
template <typename S>
S unescapeJidImpl(const S& jid) {
    S out(jid);
    // The backslash code has to be last, mirroring the escape order. "\5c20" stands for the
    // literal text "\20"; decoding "\5c" first would produce "\20" and then wrongly a blank.
    static const char* const kPairs[][2] = {{"\\20", " "}, {"\\22", "\""}, {"\\26", "&"}, {"\\27", "'"},
                                            {"\\2f", "/"}, {"\\3a", ":"},  {"\\3c", "<"}, {"\\3e", ">"},
                                            {"\\40", "@"}, {"\\5c", "\\"}};
    for (const auto& p : kPairs) replaceAllImpl(out, widen<S>(p[0]), widen<S>(p[1]));
    return out;
}

}  // namespace

// ---- numbers as text -------------------------------------------------------
std::string toString(bool value) { return value ? "true" : "false"; }
std::string toString(int value) { return std::to_string(value); }
std::string toString(unsigned int value) { return std::to_string(value); }
std::string toString(long value) { return std::to_string(value); }
std::string toString(unsigned long value) { return std::to_string(value); }
std::string toString(long long value) { return std::to_string(value); }
// Nine significant digits are enough to tell any two float values apart, so 0.1f reads
// "0.100000001".
std::string toString(float value) { return formatNumber<float, char>(value, 9); }
std::string toString(double value) { return formatNumber<double, char>(value); }

std::wstring toWideString(bool value) { return value ? L"true" : L"false"; }
std::wstring toWideString(int value) { return std::to_wstring(value); }
std::wstring toWideString(unsigned int value) { return std::to_wstring(value); }
std::wstring toWideString(long value) { return std::to_wstring(value); }
std::wstring toWideString(unsigned long value) { return std::to_wstring(value); }
std::wstring toWideString(long long value) { return std::to_wstring(value); }
// Uses the default six digits, unlike the narrow form, so 0.1f reads "0.1" here.
std::wstring toWideString(float value) { return formatNumber<float, wchar_t>(value); }
std::wstring toWideString(double value) { return formatNumber<double, wchar_t>(value); }

// ---- numbers from text -----------------------------------------------------
std::int32_t toInt(const std::string& text) { return readLenient<std::int32_t>(text); }
// Reads 32 bits whatever the width of long, so "3000000000" gives 2147483647.
std::int32_t toLong(const std::string& text) { return readLenient<std::int32_t>(text); }
std::uint32_t toUnsignedInt(const std::string& text) { return readLenient<std::uint32_t>(text); }
std::int64_t toLongLong(const std::string& text) { return readLenient<long long>(text); }
float toFloat(const std::string& text) { return readLenient<float>(text); }

// The overloads with a default are the strict ones: "12px" gives the default here, but 12 in the
// overload without one.
std::int32_t toInt(const std::string& text, std::int32_t defaultValue) { return readStrict(text, defaultValue); }
std::int32_t toInt(const std::wstring& text, std::int32_t defaultValue) { return readStrict(text, defaultValue); }
std::uint32_t toUnsignedInt(const std::string& text, std::uint32_t defaultValue) {
    return readStrict(text, defaultValue);
}
std::uint32_t toUnsignedInt(const std::wstring& text, std::uint32_t defaultValue) {
    return readStrict(text, defaultValue);
}

bool toBool(const std::string& text) { return readBool(text); }
bool toBool(const std::wstring& text) { return readBool(text); }

// strtod takes the longest leading number and returns 0 if there is none, so a caller cannot tell
// "0" from unreadable text.
double toDouble(const std::wstring& text) {
    const std::string narrow = toString(text);
    return std::strtod(narrow.c_str(), nullptr);
}

unsigned long toUnsignedLong(const std::wstring& text) {
    const std::string narrow = toString(text);
    // Base 0 lets the prefix choose the base: "0x1F" gives 31 and "010" is read as octal, giving
    // 8.
    return std::strtoul(narrow.c_str(), nullptr, 0);
}

// Keeps the low 16 bits instead of limiting the value: "70000" gives 70000 - 65536 = 4464.
std::uint16_t toUnsignedShort(const std::wstring& text) {
    return static_cast<std::uint16_t>(toUnsignedLong(text) & 0xFFFFu);
}

// ---- case and comparison ---------------------------------------------------
std::string toUppercase(const std::string& text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}
std::string toLowercase(const std::string& text) { return lowerCopy(text); }
std::wstring toLowercase(const std::wstring& text) { return lowerCopy(text); }

int caseInsensitiveStringCompare(const std::string& a, const std::string& b) {
    return compareFolded<unsigned char>(a, b);
}
int caseInsensitiveStringCompare(const std::wstring& a, const std::wstring& b) { return compareFolded<wchar_t>(a, b); }
bool caseInsensitiveStringEquals(const std::string& a, const std::string& b) { return equalsFolded(a, b); }
bool caseInsensitiveStringEquals(const std::wstring& a, const std::wstring& b) { return equalsFolded(a, b); }

// The position found in the folded copies is also valid in the original text, because folding
// never changes the length. An empty part is found at 0.
std::string::size_type caseInsensitiveFind(const std::string& text, const std::string& part) {
    return lowerCopy(text).find(lowerCopy(part));
}
std::wstring::size_type caseInsensitiveFind(const std::wstring& text, const std::wstring& part) {
    return lowerCopy(text).find(lowerCopy(part));
}
// Finds the last match; an empty part gives the length of the text.
std::string::size_type caseInsensitiveRFind(const std::string& text, const std::string& part) {
    return lowerCopy(text).rfind(lowerCopy(part));
}
std::wstring::size_type caseInsensitiveRFind(const std::wstring& text, const std::wstring& part) {
    return lowerCopy(text).rfind(lowerCopy(part));
}

// ---- search and replace ----------------------------------------------------
void replaceAll(std::string& text, const std::string& from, const std::string& to) { replaceAllImpl(text, from, to); }
void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    replaceAllImpl(text, from, to);
}
void replaceAll(std::string& text, char from, char to) {
    for (auto& c : text) {
        if (c == from) c = to;
    }
}
void replaceAll(std::wstring& text, wchar_t from, wchar_t to) {
    for (auto& c : text) {
        if (c == from) c = to;
    }
}

bool startsWith(const std::string& text, const std::string& prefix) { return startsWithImpl(text, prefix); }
bool startsWith(const std::wstring& text, const std::wstring& prefix) { return startsWithImpl(text, prefix); }
bool endsWith(const std::string& text, const std::string& suffix) { return endsWithImpl(text, suffix); }
bool endsWith(const std::wstring& text, const std::wstring& suffix) { return endsWithImpl(text, suffix); }

// ---- white space -----------------------------------------------------------
bool isWhiteSpace(char c) { return (c >= 9 && c <= 13) || c == ' '; }
// The no-break space (160) counts in wide text only. In UTF-8 a byte of that value can be the end
// of another character, as in C3 A0 for "à", so trimming it from narrow text would cut characters
// apart.
bool isWhiteSpace(wchar_t c) { return (c >= 9 && c <= 13) || c == L' ' || c == 160; }

std::string trimleft(const std::string& text) { return trimLeftImpl(text); }
std::string trimright(const std::string& text) { return trimRightImpl(text); }
std::string trim(const std::string& text) { return trimRightImpl(trimLeftImpl(text)); }
std::wstring trimleft(const std::wstring& text) { return trimLeftImpl(text); }
std::wstring trimright(const std::wstring& text) { return trimRightImpl(text); }
std::wstring trim(const std::wstring& text) { return trimRightImpl(trimLeftImpl(text)); }

void trimleft_safe(std::string& text) { trimLeftInPlace(text); }
void trimright_safe(std::string& text) { trimRightInPlace(text); }
// The left pass already empties a blank text, which leaves the right pass nothing to do.
void trim_safe(std::string& text) {
    trimLeftInPlace(text);
    trimRightInPlace(text);
}
void trimleft_safe(std::wstring& text) { trimLeftInPlace(text); }
void trimright_safe(std::wstring& text) { trimRightInPlace(text); }
void trim_safe(std::wstring& text) {
    trimLeftInPlace(text);
    trimRightInPlace(text);
}

void clearBlanks(std::string& text) { clearBlanksImpl(text); }
void clearBlanks(std::wstring& text) { clearBlanksImpl(text); }

void split(const std::string& text, std::vector<std::string>& parts, const std::string& separators) {
    splitImpl(text, parts, separators);
}
void split(const std::wstring& text, std::vector<std::wstring>& parts, const std::wstring& separators) {
    splitImpl(text, parts, separators);
}

// ---- UTF-8 and wide text ---------------------------------------------------
std::string toString(const std::wstring& text) {
    // boost's skip mode drops surrogates and values beyond U+10FFFF.
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

// The pointer must not be null and must lead to a terminated text, as the std::wstring constructor
// requires.
std::string toString(const wchar_t* text) { return toString(std::wstring(text)); }

std::wstring toWideString(const std::string& text) {
    // Decoded here rather than through boost: boost's skip mode swallows the
    // byte that ends a truncated sequence, losing a valid character. This
    // decoder drops each maximal ill-formed subsequence (Unicode 3.9, as most
    // decoders do) and resumes at the byte that broke it.
    std::wstring out;
    // Each character takes at least one byte, so the byte count is an upper limit and the buffer
    // does not grow.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        }
        // The lead byte settles three things: how many bytes follow, the top bits of the code
        // point, and the range allowed for the second byte.
        int trail;
        std::uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // valid range of the second byte
        // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            trail = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            trail = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            trail = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;  // no overlong forms
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            ++i;  // stray continuation byte or invalid lead byte
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < trail; ++k, ++j) {
            // The text ends inside a sequence. j equals n then, so the outer loop stops and the
            // fragment is dropped.
            if (j >= n) {
                ok = false;
                break;
            }
            const unsigned char b = p[j];
            // Only the second byte has a narrowed range; once it fits, later bytes may be any
            // continuation byte.
            const unsigned char l = (k == 0) ? lo : 0x80;
            const unsigned char h = (k == 0) ? hi : 0xBF;
            if (b < l || b > h) {
                ok = false;
                break;
            }
            // Each trailing byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and then
            // 0x20AC, the euro sign.
            cp = (cp << 6) | (b & 0x3F);
        }
        // One element holds the whole code point, which relies on wchar_t being wide enough for
        // U+10FFFF.
        if (ok) out.push_back(static_cast<wchar_t>(cp));
        // j is at least i + 1, so every round advances. In E2 82 41 the first two bytes are
        // dropped and 41 is read next as "A".
        i = j;  // on failure j is the offending byte, which starts afresh
    }
    return out;
}

std::wstring toWideString(const char* text) { return toWideString(std::string(text)); }

// ---- addresses -------------------------------------------------------------
bool isValidJid(const std::string& jid) { return isValidJidImpl(jid); }
bool isValidJid(const std::wstring& jid) { return isValidJidImpl(jid); }
std::string escapeJid(const std::string& jid) { return escapeJidImpl(jid); }
std::wstring escapeJid(const std::wstring& jid) { return escapeJidImpl(jid); }
std::string unescapeJid(const std::string& jid) { return unescapeJidImpl(jid); }
std::wstring unescapeJid(const std::wstring& jid) { return unescapeJidImpl(jid); }

// Cuts at the last "@" and keeps a scheme, so "sip:bob@host" gives "sip:bob". Without "@" the
// whole text is returned.
std::string extractUsernameFromUri(const std::string& uri) {
    const auto at = uri.rfind('@');
    return at == std::string::npos ? uri : uri.substr(0, at);
}

bool isValidSipUri(std::string uri) {
    std::size_t ats = 0;
    for (char c : uri) ats += (c == '@');
    // Counted separately because split merges runs of separators and would give two parts for
    // "a@@b" as well.
    if (ats != 1) return false;
    std::vector<std::string> parts;
    split(uri, parts, "@");
    // Exactly one "@" was found, so the text is not empty and front() and back() are valid.
    if (parts.size() != 2 || uri.front() == '@' || uri.back() == '@') return false;
    const std::string& user = parts[0];
    const std::string& host = parts[1];
    static const draxel::Immortal<std::string> kUserExtra("!$%&*_+~-=?',./");  // read until the process ends
    if (user.size() >= 48) return false;
    for (char c : user) {
        const auto u = static_cast<unsigned char>(c);
        // The test for values below 0x80 keeps a locale from letting further letters through, and
        // the unsigned value is what isalnum requires.
        if (!(u < 0x80 && std::isalnum(u)) && kUserExtra->find(c) == std::string::npos) return false;
    }
    if (host.size() < 2) return false;
    // A dot at the end is allowed, so "x.org." passes, while a leading dot or a hyphen at either
    // end does not.
    if (host.front() == '-' || host.back() == '-' || host.front() == '.') return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto u = static_cast<unsigned char>(host[i]);
        if (!(u < 0x80 && std::isalnum(u)) && host[i] != '-' && host[i] != '.') return false;
        if (host[i] == '.' && i > 0 && host[i - 1] == '.') return false;
    }
    return true;
}

// Encodes byte by byte, so "é" in UTF-8 becomes "%C3%A9". alsoLiteral lists further characters to
// leave as they are and may be null. "%" becomes "%25" unless listed there, so encoding twice
// changes the result.
std::string percentEncode(const std::string& text, const char* alsoLiteral) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string literal = alsoLiteral != nullptr ? alsoLiteral : "";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~' || (byte != 0 && literal.find(c) != std::string::npos);
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0f]);
        }
    }
    return out;
}

std::string trimUrl(const std::string& url) {
    const auto scheme = url.find("://");
    const auto from = scheme == std::string::npos ? 0 : scheme + 3;
    const auto slash = url.find('/', from);
    return slash == std::string::npos ? url : url.substr(0, slash);
}

// The detour through UTF-8 drops wide values that have no valid encoding, even if there is no path
// to cut.
std::wstring trimUrl(const std::wstring& url) { return toWideString(trimUrl(toString(url))); }

// ---- phone numbers ---------------------------------------------------------
bool isValidDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'#' || c == L'*' || c == L'+'; }

// Returns the digit as a character, so "S" gives '7' and not the number 7. The value 0 means that
// the character is not an ASCII letter.
char convertToNumericValue(char c) {
    static const char kKeypad[] = "22233344455566677778889999";
    const char lower = foldAscii(c);
    if (lower >= 'a' && lower <= 'z') return kKeypad[lower - 'a'];
    return 0;
}

// Keeps digits, "#", "*" and "+", turns letters into keypad digits and removes the rest: "+49 (0)
// CALL" becomes "+4902255".
void sanitizePhoneNumber(std::string& number) {
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (isValidDigit(static_cast<wchar_t>(static_cast<unsigned char>(c)))) continue;
        const char digit = convertToNumericValue(c);
        // Changes every occurrence of c at once without altering the length, so i stays valid.
        // Unusable characters become blanks first and are removed together after the loop.
        replaceAll(number, c, digit != 0 ? digit : ' ');
    }
    clearBlanks(number);
}

}  // namespace ZarvikCoreUtils
