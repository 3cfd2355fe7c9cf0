#pragma once
// The boundary of every Java_* function (and any other native method that the
// JVM calls): the body runs inside it, and a C++ exception it throws becomes a
// pending Java exception when the native method returns, never an unwinding
// through the JVM's frames.
//
// - A draxel::jni::JavaException raised by the body becomes an exception of
//   the Java class it names (for instance "java/lang/IllegalArgumentException"
//   for a null native handle), with its message.
// - Any other exception is logged at error level and becomes a
//   "java/lang/RuntimeException" with the exception's message.
// - When the body already left a Java exception pending (a Java call it made
//   threw), that exception stays the one the caller sees.
// The native method then returns `failureValue` (nothing for a void method).
//
// Called on the JVM's calling thread with that thread's JNIEnv.

#include <jni.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "draxel/EntryPoint.h"

namespace draxel {
namespace jni {

// Thrown inside a JNI body to raise a Java exception of a given class.
class JavaException : public std::runtime_error {
public:
    // `className` is slash-separated, for instance "java/lang/IllegalArgumentException".
    JavaException(std::string className, const std::string& message)
        : std::runtime_error(message), className_(std::move(className)) {}
    const std::string& className() const { return className_; }

private:
    std::string className_;
};

// Makes an exception of `className` pending in `env` with `message`; falls
// back to java/lang/RuntimeException when that class cannot be found. Does
// nothing when an exception is already pending.
void raiseJavaException(JNIEnv* env, const char* className, const char* message) noexcept;

namespace detail {
void raiseForCurrentException(JNIEnv* env, const char* entryPoint) noexcept;
}  // namespace detail

template <typename R, typename Body>
R runJniEntryPoint(JNIEnv* env, const char* entryPoint, R failureValue, Body&& body) noexcept {
    try {
        entrypoint::runTestHook(entryPoint);
        return std::forward<Body>(body)();
    } catch (...) {
        detail::raiseForCurrentException(env, entryPoint);
    }
    return failureValue;
}

// For a void native method.
template <typename Body>
void runJniEntryPoint(JNIEnv* env, const char* entryPoint, Body&& body) noexcept {
    static_assert(std::is_void<decltype(body())>::value, "give a failure value for a body with a result");
    runJniEntryPoint(env, entryPoint, 0, [&body] {
        std::forward<Body>(body)();
        return 0;
    });
}

}  // namespace jni
}  // namespace draxel
