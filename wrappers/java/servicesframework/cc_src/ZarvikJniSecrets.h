#pragma once
// Secrets between Java and the library: a Java char[] on one side, a
// draxel::SecureString on the other. A secret never becomes a Java String and
// is never logged; every plain copy made on the way belongs to the one call
// and is wiped before the call returns.
//
// Secret in (secretArg): a null array is an empty secret. A text made only of
// U+0000 to U+00FF keeps one byte per character (its Latin-1 form), so that
// secrets stored by earlier versions stay byte-identical. A text holding any
// character above U+00FF passes as the UTF-8 of the whole text (pairs of
// surrogates as one character, a lone surrogate as U+FFFD), so the server
// receives what the user typed instead of the low byte of each character.
// When the VM handed out a copy of the elements, each element of the copy is
// cleared right after it is read and the cleared copy is written back, so the
// caller's array ends up all zeros; when the VM handed out the array itself,
// it is left as it was (clearing it then is the Java side's choice).
//
// Secret out (toJava): one character per byte of the secret, zero-extended
// (the byte 0xE9 is U+00E9); an empty or undecryptable secret is a char[] of
// length 0, never null.
//
// Both run on the native's calling thread with its environment. When the VM
// cannot give the elements or make the array, its OutOfMemoryError stays
// pending: secretArg throws a draxel::jni::JavaException (the entry point
// then ends without calling the operation), toJava answers null.

#include <jni.h>

#include <cstddef>

#include "draxel/SecureString.h"

namespace zarvik {
namespace jni {

[[nodiscard]] draxel::SecureString secretArg(JNIEnv* env, jcharArray chars);

[[nodiscard]] jcharArray toJava(JNIEnv* env, const draxel::SecureString& secret);

namespace detail {
// The bytes of a secret typed as `count` UTF-16 units, as secretArg chooses
// them, written to `out` (room for secretBytesCapacity(count) bytes); answers
// how many were written. When `clear` is true each unit is set to 0 once read.
// Pure; exposed for the conversion tests.
std::size_t secretBytesCapacity(std::size_t count);
std::size_t secretBytesFromUtf16(jchar* units, std::size_t count, bool clear, char* out);
}  // namespace detail

}  // namespace jni
}  // namespace zarvik
