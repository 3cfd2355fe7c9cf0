#pragma once
// The one JVM of a shared-layer test process: -Xcheck:jni, the binding's
// and the probe's classes, and everything the JVM prints captured so that a
// test can assert that no JNI misuse was reported.

#include <jni.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace layertest {

inline std::string& jvmOutput() {
    static std::string output;  // the JVM prints on the thread that misused JNI: the test's
    return output;
}

inline jint JNICALL captureJvmOutput(FILE*, const char* format, va_list args) {
    char buffer[4096];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n > 0) {
        jvmOutput().append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    }
    return n;
}

// Creates the process's JVM (once per process); null when it cannot.
inline JavaVM* createLayerJvm() {
    static std::string classPath =
        std::string("-Djava.class.path=") + ZARVIK_JAVA_BINDING_CLASSES + ":" + ZARVIK_BINDING_PROBE_CLASSES;
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr},
                              {const_cast<char*>(classPath.c_str()), nullptr},
                              {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&captureJvmOutput)}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 4;
    args.options = options;
    JavaVM* vm = nullptr;
    void* env = nullptr;
    return JNI_CreateJavaVM(&vm, &env, &args) == JNI_OK ? vm : nullptr;
}

}  // namespace layertest
