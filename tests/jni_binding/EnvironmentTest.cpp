// The shared JNI layer in-process with a real JVM: the thread's environment,
// native threads attached once and detached at their exit.

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <thread>

#include "ZarvikJni.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

using namespace zarvik::jni;

namespace {

JavaVM* createVm() {
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr}, {const_cast<char*>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 2;
    args.options = options;
    JavaVM* vm = nullptr;
    void* env = nullptr;
    return JNI_CreateJavaVM(&vm, &env, &args) == JNI_OK ? vm : nullptr;
}

TEST(JniEnvironmentLayer, NativeThreadIsAttachedOnceAndDetachedAtItsExit) {
    {
        draxellogger::LogCapture capture(draxellogger::Level::Error);
        EXPECT_EQ(getJavaEnv(), nullptr);  // before the library was loaded
        EXPECT_TRUE(capture.contains("JavaVM is null"));
    }
    JavaVM* vm = createVm();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(JNI_OnLoad(vm, nullptr), JNI_VERSION_1_6);

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    JNIEnv* mainEnv = getJavaEnv();  // the VM's creating thread: already attached
    ASSERT_NE(mainEnv, nullptr);
    EXPECT_EQ(capture.count("Native thread attached"), 0u);

    JNIEnv* first = nullptr;
    JNIEnv* second = nullptr;
    jint statusInside = JNI_ERR;
    std::thread native([&] {
        first = getJavaEnv();
        second = getJavaEnv();
        void* env = nullptr;
        statusInside = vm->GetEnv(&env, JNI_VERSION_1_6);
        if (first != nullptr) {
            // A Java call from the native thread: a global reference round trip.
            jobject ref = createJvmGlobalRef(first->FindClass("java/lang/String"));
            EXPECT_NE(ref, nullptr);
            destroyJvmGlobalRef(ref);
            first->ExceptionClear();
        }
    });
    native.join();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(statusInside, JNI_OK);
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);
    EXPECT_EQ(capture.count("Native thread detached from the JavaVM."), 1u);
    // The Java thread is never detached.
    void* env = nullptr;
    EXPECT_EQ(vm->GetEnv(&env, JNI_VERSION_1_6), JNI_OK);
    EXPECT_EQ(getJavaEnv(), mainEnv);

    // A local reference is released by the reference helpers: a weak reference
    // of another kind is left alone.
    jobject local = mainEnv->NewStringUTF("x");
    destroyJvmGlobalRef(local);
    EXPECT_EQ(mainEnv->GetObjectRefType(local), JNILocalRefType);
    mainEnv->DeleteLocalRef(local);
}

}  // namespace
