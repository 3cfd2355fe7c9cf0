#pragma once
// Text between the library and Java: UTF-8 (std::string) and UTF-32
// (std::wstring) on the native side, UTF-16 in Java. Invalid input becomes
// U+FFFD; characters above U+FFFF are surrogate pairs in Java. Every bridge
// to Java converts through these (never the modified-UTF-8 calls, which
// mangle characters above U+FFFF and zero bytes).
//
// Pure functions; the JNI forms need the calling thread's environment.

#include <jni.h>

#include <string>

namespace draxel {
namespace jni {

// A null Java string is the empty text; so is one whose characters the VM
// cannot give (its exception is cleared).
std::string toNarrow(JNIEnv* env, jstring text);
std::wstring toWide(JNIEnv* env, jstring text);
// A new local reference; null with an exception pending when the VM is out
// of memory.
jstring toJString(JNIEnv* env, const std::string& text);
jstring toJString(JNIEnv* env, const std::wstring& text);

std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);
std::u16string wideToUtf16(const std::wstring& text);
std::wstring utf16ToWide(const std::u16string& text);

}  // namespace jni
}  // namespace draxel
