#pragma once
// The one JVM of a JNI test process.

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "draxel/ZarvikJniEnvironment.h"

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

// Loads ZarvikJniHelper from `appClassesDir` through the application's own
// class loader (ZarvikTestLauncher.loadHelper), binds its native
// initialise() and calls it, as the Java application does at start. The
// helper class (a local reference), or null with a test failure; no Java
// exception is left pending.
inline jclass initialiseHelperFromJava(JNIEnv* env, const char* appClassesDir) {
    if (env == nullptr) {
        return nullptr;
    }
    jclass launcher = env->FindClass("ZarvikTestLauncher");
    if (launcher == nullptr) {
        env->ExceptionClear();
        ADD_FAILURE() << "no ZarvikTestLauncher class";
        return nullptr;
    }
    jmethodID loadHelper = env->GetStaticMethodID(launcher, "loadHelper", "(Ljava/lang/String;)Ljava/lang/Class;");
    jstring dir = env->NewStringUTF(appClassesDir);
    auto helper = static_cast<jclass>(env->CallStaticObjectMethod(launcher, loadHelper, dir));
    env->DeleteLocalRef(dir);
    env->DeleteLocalRef(launcher);
    if (env->ExceptionCheck() || helper == nullptr) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        ADD_FAILURE() << "cannot load the helper class";
        return nullptr;
    }
    JNINativeMethod natives[] = {{const_cast<char*>("initialise"), const_cast<char*>("()V"),
                                  reinterpret_cast<void*>(&Java_com_morvane_quelto_zarvik_ZarvikJniHelper_initialise)}};
    if (env->RegisterNatives(helper, natives, 1) != JNI_OK) {
        env->ExceptionClear();
        ADD_FAILURE() << "cannot bind the helper's initialise()";
        return nullptr;
    }
    env->CallStaticVoidMethod(helper, env->GetStaticMethodID(helper, "initialise", "()V"));
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        ADD_FAILURE() << "the helper's initialise() threw";
        return nullptr;
    }
    return helper;
}

}  // namespace jnitest
