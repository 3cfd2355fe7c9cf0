// The shared JNI layer's text and secret conversions and native handles (no JVM).

#include <gtest/gtest.h>

#include <string>

#include "ZarvikJni.h"

using namespace zarvik::jni;
using zarvik::jni::detail::secretBytesCapacity;
using zarvik::jni::detail::secretBytesFromUtf16;

namespace {

TEST(JniConversions, Utf8ToUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},  // above U+FFFF: a surrogate pair
        {"a\xffz", u"a\uFFFDz"},              // an invalid byte
        {"a\xc3", u"a\uFFFD"},                // truncated at the end
        {"a\xe2\x82z", u"a\uFFFDz"},          // truncated in the middle
        {"\xc0\xaf", u"\uFFFD\uFFFD"},        // overlong
        {"\xed\xa0\x80", u"\uFFFD"},          // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD"},      // beyond U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
    }
}

TEST(JniConversions, Utf16ToNarrowAndWide) {
    struct Case {
        std::u16string in;
        std::string narrow;
        std::wstring wide;
    };
    const Case cases[] = {
        {u"plain", "plain", L"plain"},
        {u"caf\u00e9", "caf\xc3\xa9", L"caf\u00e9"},
        {u"\U0001F600", "\xf0\x9f\x98\x80", L"\U0001F600"},  // a pair is one character
        {u"x\xD800y", "x\xef\xbf\xbdy", L"x\uFFFDy"},        // a lone high surrogate
        {u"x\xDC00", "x\xef\xbf\xbd", L"x\uFFFD"},           // a lone low surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.in), c.narrow);
        EXPECT_EQ(utf16ToWide(c.in), c.wide);
    }
    // Wide to UTF-16: characters above U+FFFF become pairs, impossible values U+FFFD.
    EXPECT_EQ(wideToUtf16(L"a\U0001F600"), u"a\U0001F600");
    EXPECT_EQ(wideToUtf16(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD");
    EXPECT_EQ(wideToUtf16(std::wstring(1, static_cast<wchar_t>(0xD800))), u"\uFFFD");
}

// The bytes a secret char[] becomes: one byte per character while every
// character is at most U+00FF, the UTF-8 of the whole text otherwise.
TEST(JniSecrets, SecretBytesAreLatin1UpToU00FFAndUtf8OfTheWholeTextAbove) {
    struct Case {
        const char* what;
        std::u16string in;
        std::string bytes;
    };
    const Case cases[] = {
        {"three ASCII characters", u"abc", "abc"},
        {"Latin-1 stays one byte each", u"caf\u00e9\u00ff", "caf\xe9\xff"},
        {"a zero character is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"U+0141 makes the whole text UTF-8", u"\u0141\u00e9a",
         "\xc5\x81\xc3\xa9"
         "a"},
        {"a character of three bytes", u"\u20ac", "\xe2\x82\xac"},
        {"a surrogate pair is one character", u"x\U0001F600", "x\xf0\x9f\x98\x80"},
        {"a lone high surrogate", u"\xD800x", "\xef\xbf\xbdx"},
        {"a lone low surrogate at the end", u"x\xDC00", "x\xef\xbf\xbd"},
        {"nothing", u"", ""},
    };
    for (const auto& c : cases) {
        for (const bool clear : {false, true}) {
            std::u16string units = c.in;
            std::string out(secretBytesCapacity(units.size()), '\x7f');
            const std::size_t n =
                secretBytesFromUtf16(reinterpret_cast<jchar*>(&units[0]), units.size(), clear, &out[0]);
            EXPECT_EQ(out.substr(0, n), c.bytes) << c.what;
            // Cleared units are zeros; otherwise the units are untouched.
            EXPECT_EQ(units, clear ? std::u16string(c.in.size(), u'\0') : c.in) << c.what;
        }
    }
}

TEST(JniHandles, HandlesShareTheObjectAndCastToTheirType) {
    EXPECT_EQ(makeHandle(nullptr), 0);
    EXPECT_FALSE(objectOfHandle(0));
    EXPECT_THROW(destroyHandle(0, "UnifiedService"), draxel::jni::JavaException);
    try {
        destroyHandle(0, "ConfigValue");
    } catch (const draxel::jni::JavaException& e) {
        EXPECT_EQ(e.className(), "java/lang/IllegalArgumentException");
        EXPECT_STREQ(e.what(), "ConfigValue is pointing to NULL");
    }
}

}  // namespace
