#include "draxelnetutils/http/android/ProxyJniBridge.h"

#include <atomic>
#include <exception>

#include "draxellogger/DraxelLogger.h"

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutil.proxy.android");

const char* const kProxyUtilsClass = "com/morvane/quelto/proxies/ProxyUtils";

// Written once by the init entry point, before any look-up.
std::atomic<JavaVM*> g_vm{nullptr};
std::atomic<jclass> g_proxyUtilsClass{nullptr};

void clearPendingException(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

}  // namespace

extern "C" {

void JNICALL Java_com_morvane_quelto_proxies_ProxyUtils_initForDraxelNetUtil(JNIEnv* env, jclass) {
    try {
        DLOG_DEBUG(kLog, "initForDraxelNetUtil");
        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK) g_vm.store(vm);
        jclass local = env->FindClass(kProxyUtilsClass);
        if (local == nullptr) {
            clearPendingException(env);
            DLOG_ERROR(kLog, "Class " << kProxyUtilsClass << " not found");
            return;
        }
        auto global = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        jclass previous = g_proxyUtilsClass.exchange(global);
        if (previous != nullptr) env->DeleteGlobalRef(previous);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "initForDraxelNetUtil failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "initForDraxelNetUtil failed");
    }
}

JNIEnv* proxy_jni_get_Env_NetUtil() {
    JavaVM* vm = g_vm.load();
    if (vm == nullptr) {
        DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
        return nullptr;
    }
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK) {
        DLOG_DEBUG(kLog, "jni_get_Env() - already attached");
        return static_cast<JNIEnv*>(env);
    }
    DLOG_DEBUG(kLog, "jni_get_Env() - callback_handler: failed to get JNI environment, assuming native thread");
    const jint status = vm->AttachCurrentThread(&env, nullptr);
    if (status != JNI_OK) {
        DLOG_ERROR(kLog, "jni_get_Env() callback_handler: failed to attach current thread");
        return nullptr;
    }
    DLOG_DEBUG(kLog, "jni_get_Env() attach thread successful status: " << status);
    return static_cast<JNIEnv*>(env);
}

bool proxy_isVMthread_NetUtil() {
    JavaVM* vm = g_vm.load();
    if (vm == nullptr) {
        DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
        return false;
    }
    void* env = nullptr;
    return vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK;
}

void proxy_detachThreadFromJVM_NetUtil() {
    JavaVM* vm = g_vm.load();
    if (vm == nullptr) {
        DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
        return;
    }
    vm->DetachCurrentThread();
}

std::vector<std::string> getProxy_NetUtil(const std::string& url) {
    std::vector<std::string> proxies;
    if (g_vm.load() == nullptr) {
        DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
        return proxies;
    }
    const bool wasAttached = proxy_isVMthread_NetUtil();
    JNIEnv* env = proxy_jni_get_Env_NetUtil();
    if (env == nullptr) return proxies;
    jclass clazz = g_proxyUtilsClass.load();
    if (clazz != nullptr) {
        jmethodID method = env->GetStaticMethodID(clazz, "getProxy", "(Ljava/lang/String;)[Ljava/lang/String;");
        if (method == nullptr) {
            clearPendingException(env);
            DLOG_ERROR(kLog, "Method getProxy not found");
        } else {
            jstring jurl = env->NewStringUTF(url.c_str());
            auto array = static_cast<jobjectArray>(env->CallStaticObjectMethod(clazz, method, jurl));
            clearPendingException(env);
            if (array != nullptr) {
                const jsize count = env->GetArrayLength(array);
                for (jsize i = 0; i < count; ++i) {
                    auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
                    if (element == nullptr) continue;
                    const char* chars = env->GetStringUTFChars(element, nullptr);
                    if (chars != nullptr) {
                        proxies.emplace_back(chars);
                        env->ReleaseStringUTFChars(element, chars);
                    }
                    env->DeleteLocalRef(element);
                }
                env->DeleteLocalRef(array);
            }
            if (jurl != nullptr) env->DeleteLocalRef(jurl);
        }
    }
    if (!wasAttached) proxy_detachThreadFromJVM_NetUtil();
    return proxies;
}
}
