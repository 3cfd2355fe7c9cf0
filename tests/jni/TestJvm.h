#pragma once
// The one JVM of a JNI test process.

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace jnitest {

// Creates the process's JVM with `classPath` as its class path and signal
// handling left to the process (-Xrs), with -Xcheck:jni when
// ZARVIK_JNI_XCHECK is set; stores the creating thread's environment in
// `env`. Null (with a test failure) when the JVM cannot be created. A
// process may create only one JVM.
inline JavaVM* createTestJvm(const std::string& classPath, JNIEnv** env) {
    std::string classPathOption = "-Djava.class.path=" + classPath;
    std::vector<JavaVMOption> options;
    options.push_back({const_cast<char*>(classPathOption.c_str()), nullptr});
    options.push_back({const_cast<char*>("-Xrs"), nullptr});
    if (std::getenv("ZARVIK_JNI_XCHECK") != nullptr) {
        options.push_back({const_cast<char*>("-Xcheck:jni"), nullptr});
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    void* created = nullptr;
    if (JNI_CreateJavaVM(&vm, &created, &args) != JNI_OK) {
        ADD_FAILURE() << "JNI_CreateJavaVM failed";
        return nullptr;
    }
    *env = static_cast<JNIEnv*>(created);
    return vm;
}

}  // namespace jnitest
