#pragma once
// Text helpers used throughout the library: number formatting and reading,
// ASCII case-blind comparison and search, trimming, splitting, UTF-8 <-> wide
// conversion and a few address and phone-number checks.
//
// Case folding touches the ASCII letters A-Z and a-z only; every other byte
// and every wide character is left as it is.

#include <cstdint>
#include <string>
#include <vector>

namespace ZarvikCoreUtils {

// ---- numbers as text -------------------------------------------------------
std::string toString(bool value);
std::string toString(int value);
std::string toString(unsigned int value);
std::string toString(long value);
std::string toString(unsigned long value);
std::string toString(long long value);
std::string toString(float value);   // 9 significant digits
std::string toString(double value);  // 6 significant digits

std::wstring toWideString(bool value);
std::wstring toWideString(int value);
std::wstring toWideString(unsigned int value);
std::wstring toWideString(long value);
std::wstring toWideString(unsigned long value);
std::wstring toWideString(long long value);
std::wstring toWideString(float value);   // 6 significant digits
std::wstring toWideString(double value);  // 6 significant digits

// ---- numbers from text -----------------------------------------------------
// Lenient readers: leading white space skipped, the longest numeric prefix
// read, the rest ignored; no number gives 0, out of range the nearest limit.
std::int32_t toInt(const std::string& text);
std::int32_t toLong(const std::string& text);
std::uint32_t toUnsignedInt(const std::string& text);
std::int64_t toLongLong(const std::string& text);
float toFloat(const std::string& text);

// Strict readers: `defaultValue` unless the whole text (after leading white
// space) is one number in range.
std::int32_t toInt(const std::string& text, std::int32_t defaultValue);
std::int32_t toInt(const std::wstring& text, std::int32_t defaultValue);
std::uint32_t toUnsignedInt(const std::string& text, std::uint32_t defaultValue);
std::uint32_t toUnsignedInt(const std::wstring& text, std::uint32_t defaultValue);

// True when the text, after leading white space, begins with "true" (any case).
bool toBool(const std::string& text);
bool toBool(const std::wstring& text);

double toDouble(const std::wstring& text);                // strtod
unsigned long toUnsignedLong(const std::wstring& text);   // strtoul, base 0
std::uint16_t toUnsignedShort(const std::wstring& text);  // low 16 bits of the above

// ---- case and comparison ---------------------------------------------------
std::string toUppercase(const std::string& text);
std::string toLowercase(const std::string& text);
std::wstring toLowercase(const std::wstring& text);

// Negative, 0 or positive as the lower-cased texts compare.
int caseInsensitiveStringCompare(const std::string& a, const std::string& b);
int caseInsensitiveStringCompare(const std::wstring& a, const std::wstring& b);
bool caseInsensitiveStringEquals(const std::string& a, const std::string& b);
bool caseInsensitiveStringEquals(const std::wstring& a, const std::wstring& b);
// Position of the first / last case-blind occurrence, or npos.
std::string::size_type caseInsensitiveFind(const std::string& text, const std::string& part);
std::wstring::size_type caseInsensitiveFind(const std::wstring& text, const std::wstring& part);
std::string::size_type caseInsensitiveRFind(const std::string& text, const std::string& part);
std::wstring::size_type caseInsensitiveRFind(const std::wstring& text, const std::wstring& part);

// ---- search and replace ----------------------------------------------------
// Replaces every non-overlapping occurrence, left to right; the inserted text
// is never searched again. An empty `from` changes nothing.
void replaceAll(std::string& text, const std::string& from, const std::string& to);
void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
void replaceAll(std::string& text, char from, char to);
void replaceAll(std::wstring& text, wchar_t from, wchar_t to);

bool startsWith(const std::string& text, const std::string& prefix);
bool startsWith(const std::wstring& text, const std::wstring& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
bool endsWith(const std::wstring& text, const std::wstring& suffix);

// ---- white space -----------------------------------------------------------
bool isWhiteSpace(char c);     // 9..13 and 32
bool isWhiteSpace(wchar_t c);  // 9..13, 32 and 160

std::string trimleft(const std::string& text);
std::string trimright(const std::string& text);
std::string trim(const std::string& text);
std::wstring trimleft(const std::wstring& text);
std::wstring trimright(const std::wstring& text);
std::wstring trim(const std::wstring& text);

void trimleft_safe(std::string& text);
void trimright_safe(std::string& text);
void trim_safe(std::string& text);
void trimleft_safe(std::wstring& text);
void trimright_safe(std::wstring& text);
void trim_safe(std::wstring& text);

// Removes every C-locale white-space character (9..13, 32) wherever it stands.
void clearBlanks(std::string& text);
void clearBlanks(std::wstring& text);

// Appends the non-empty pieces of `text` between any of the characters of
// `separators` to `parts`. With no separator characters the whole (non-empty)
// text is one piece.
void split(const std::string& text, std::vector<std::string>& parts, const std::string& separators);
void split(const std::wstring& text, std::vector<std::wstring>& parts, const std::wstring& separators);

// ---- UTF-8 and wide text ---------------------------------------------------
// Encodes each code point; surrogates and values above 0x10FFFF are dropped.
std::string toString(const std::wstring& text);
std::string toString(const wchar_t* text);
// Decodes UTF-8; every ill-formed subsequence is dropped (the byte that shows
// a sequence is broken starts the next one).
std::wstring toWideString(const std::string& text);
std::wstring toWideString(const char* text);

// ---- addresses -------------------------------------------------------------
bool isValidJid(const std::string& jid);
bool isValidJid(const std::wstring& jid);
std::string escapeJid(const std::string& jid);
std::wstring escapeJid(const std::wstring& jid);
std::string unescapeJid(const std::string& jid);
std::wstring unescapeJid(const std::wstring& jid);
std::string extractUsernameFromUri(const std::string& uri);
bool isValidSipUri(std::string uri);
std::string trimUrl(const std::string& url);
std::wstring trimUrl(const std::wstring& url);
// `text` as one URL component after RFC 3986: every byte but the unreserved
// characters (letters, digits, "-", ".", "_", "~") and those in `alsoLiteral`
// as "%XX" (upper-case hex), so a value can neither add nor cut parameters or
// path segments. Any thread.
std::string percentEncode(const std::string& text, const char* alsoLiteral = "");

// ---- phone numbers ---------------------------------------------------------
bool isValidDigit(wchar_t c);
// The keypad digit of a letter ('2'..'9'), or 0.
char convertToNumericValue(char c);
void sanitizePhoneNumber(std::string& number);

}  // namespace ZarvikCoreUtils
