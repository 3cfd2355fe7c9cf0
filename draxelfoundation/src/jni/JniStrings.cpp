/*
 * Converts text between Java strings, UTF-8 and wide strings, with UTF-16 as the middle form of
 * every conversion. Reading copies a Java string's units and then encodes them; writing decodes to
 * units and calls NewString. Working on UTF-16 avoids JNI's modified UTF-8, which encodes NUL and
 * characters above U+FFFF differently. Malformed input does not fail: it becomes U+FFFD.
 */
#include "draxel/JniStrings.h"

#include <type_traits>

namespace draxel {
namespace jni {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Code points from 0x10000 up need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top
// bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
void appendUtf16(std::u16string& out, char32_t c) {
    if (c > 0x10FFFF || isSurrogate(c)) {
        c = kReplacement;
    }
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// Each code point of UTF-16 text, lone surrogates as U+FFFD.
template <typename Sink>
void forEachCodePoint(const std::u16string& text, Sink&& sink) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // A high surrogate counts as half of a pair only when a low one follows; the size test
        // keeps a high surrogate at the very end from reading past the text.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            sink(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            sink(isSurrogate(unit) ? kReplacement : unit);
        }
    }
}

std::u16string javaUnits(JNIEnv* env, jstring text) {
    std::u16string units;
    if (text == nullptr) {
        return units;
    }
    const jsize length = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) {
        env->ExceptionClear();  // OutOfMemoryError: the text stays empty
        return units;
    }
    // The length is passed because the characters need not be NUL-terminated and may contain NULs;
    // the copy must be made before the release.
    units.assign(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length));
    env->ReleaseStringChars(text, chars);
    return units;
}

// Returns a local reference, or null with an exception pending when the VM runs out of memory.
jstring newJavaString(JNIEnv* env, const std::u16string& units) {
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    // Enough for any input, as no byte yields more than one unit: four bytes make at most two.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        char32_t c = 0;
        char32_t min = 0;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and leads above
        // 0xF4 would pass U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, c = b & 0x07, min = 0x10000;
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        std::size_t j = 1;
        // j counts the bytes taken, lead included. E2 82 AC starts with c = 0x2, then 0x82, then
        // 0x20AC, and ends with j = 3.
        for (; j <= need && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j) {
            c = (c << 6) | (s[i + j] & 0x3F);
        }
        // j <= need means the sequence broke off early. In E2 82 41 the loop stops at j = 2, so
        // two bytes become one U+FFFD and 41 is decoded next as a letter. The min test rejects
        // overlong forms such as E0 80 80.
        if (j <= need || c < min || c > 0x10FFFF || isSurrogate(c)) {
            // A truncated or invalid sequence: one replacement for what was read.
            out.push_back(static_cast<char16_t>(kReplacement));
            i += j;
            continue;
        }
        appendUtf16(out, c);
        i += need + 1;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    });
    return out;
}

std::u16string wideToUtf16(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        appendUtf16(out, static_cast<char32_t>(static_cast<std::make_unsigned<wchar_t>::type>(c)));
    }
    return out;
}

std::wstring utf16ToWide(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    // One wchar_t for each code point, which relies on Android's 32-bit wchar_t.
    forEachCodePoint(text, [&out](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

std::string toNarrow(JNIEnv* env, jstring text) { return utf16ToUtf8(javaUnits(env, text)); }
std::wstring toWide(JNIEnv* env, jstring text) { return utf16ToWide(javaUnits(env, text)); }
jstring toJString(JNIEnv* env, const std::string& text) { return newJavaString(env, utf8ToUtf16(text)); }
jstring toJString(JNIEnv* env, const std::wstring& text) { return newJavaString(env, wideToUtf16(text)); }

}  // namespace jni
}  // namespace draxel
