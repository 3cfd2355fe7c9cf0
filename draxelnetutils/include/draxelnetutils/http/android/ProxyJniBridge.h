#pragma once
// The bridge to the Java application's proxy look-up
// ("com/morvane/quelto/proxies/ProxyUtils"), used when a proxy
// auto-configuration script is in force.
//
// The Java class hands its VM over once through the native init entry point;
// the VM pointer and the class reference are written there, before any
// look-up, and only read afterwards. Look-ups may run on any thread: a native
// thread is attached on its first look-up and detached at its exit
// (draxel/JniThreadAttachment.h). Texts cross as UTF-8 / UTF-16
// (draxel/JniStrings.h). No exception leaves these functions.

#include <jni.h>

#include <string>
#include <vector>

extern "C" {

__attribute__((visibility("default"))) void JNICALL
Java_com_morvane_quelto_proxies_ProxyUtils_initForDraxelNetUtil(JNIEnv* env, jclass clazz);

// The proxies the Java side reports for `url`, in order; empty when the VM,
// the class, the method or an answer is missing. Called from C++ only (the
// C name keeps the symbol the other modules look up).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
__attribute__((visibility("default"))) std::vector<std::string> getProxy_NetUtil(const std::string& url);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
// The calling thread's environment, attaching the thread when needed; null
// when there is no VM or the thread cannot be attached.
__attribute__((visibility("default"))) JNIEnv* proxy_jni_get_Env_NetUtil();
// Whether the calling thread is attached to the VM.
__attribute__((visibility("default"))) bool proxy_isVMthread_NetUtil();
// Detaches the calling thread now if the library attached it; a thread
// attached by others (a Java thread) is left alone.
__attribute__((visibility("default"))) void proxy_detachThreadFromJVM_NetUtil();
}
