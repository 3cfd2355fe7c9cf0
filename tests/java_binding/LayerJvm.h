#pragma once
// The one JVM of a shared-layer test process: -Xcheck:jni, the binding's
// and the probe's classes, and everything the JVM prints captured so that a
// test can assert that no JNI misuse was reported (JvmOutput.h).

#include <jni.h>

#include <string>

#include "JvmOutput.h"

namespace layertest {

using jvmtest::jvmOutput;

// Creates the process's JVM (once per process); null when it cannot.
inline JavaVM* createLayerJvm() {
    static std::string classPath =
        std::string("-Djava.class.path=") + ZARVIK_JAVA_BINDING_CLASSES + ":" + ZARVIK_BINDING_PROBE_CLASSES;
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr},
                              {const_cast<char*>(classPath.c_str()), nullptr},
                              {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&jvmtest::captureJvmOutput)}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 4;
    args.options = options;
    JavaVM* vm = nullptr;
    void* env = nullptr;
    return JNI_CreateJavaVM(&vm, &env, &args) == JNI_OK ? vm : nullptr;
}

}  // namespace layertest
