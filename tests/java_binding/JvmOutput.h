#pragma once
// What a test process's JVM prints, captured through its "vfprintf" option
// so that a test can assert that -Xcheck:jni reported no misuse.
//
// The JVM of a test process is never destroyed: its own threads (the watcher
// thread's periodic signal-handler checks among them) may print at any time,
// also while the process exits and runs the static destructors. So the text
// and its lock are never destroyed, and every print is also written to
// standard error, where it survives a crash of the process.
//
// captureJvmOutput is called by the JVM on any of its threads; jvmOutput may
// be called on any thread. Header-only, with the standard lock: the binding
// test loads the library only through the JVM and links none of its code.

#include <jni.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "draxel/Immortal.h"

namespace jvmtest {

struct CapturedOutput {
    std::mutex mutex;
    std::string text;  // guarded by mutex
};

inline CapturedOutput& capturedOutput() {
    static draxel::Immortal<CapturedOutput> output;
    return *output;
}

inline jint JNICALL captureJvmOutput(FILE*, const char* format, va_list args) {
    char buffer[4096];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n <= 0) {
        return n;
    }
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1);
    std::fwrite(buffer, 1, length, stderr);
    CapturedOutput& output = capturedOutput();
    std::lock_guard<std::mutex> lock(output.mutex);
    output.text.append(buffer, length);
    return n;
}

// Everything the JVM printed so far.
inline std::string jvmOutput() {
    CapturedOutput& output = capturedOutput();
    std::lock_guard<std::mutex> lock(output.mutex);
    return output.text;
}

}  // namespace jvmtest
