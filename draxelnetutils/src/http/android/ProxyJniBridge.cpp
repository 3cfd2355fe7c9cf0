/*
 * Asks the Java class ProxyUtils which proxies apply to a URL and hands the answers to native
 * callers as strings. The init entry point, called from Java, stores the VM pointer and a global
 * reference to the class in two atomics, and the other functions read them on whatever thread they
 * run. A look-up takes the VM, gets an environment for the current thread and calls the static
 * method getProxy inside a local reference frame. Until init has run, a look-up logs an error and
 * returns an empty list.
 */
#include "draxelnetutils/http/android/ProxyJniBridge.h"

#include <atomic>

#include "draxel/EntryPoint.h"
#include "draxel/JniEntryPoint.h"
#include "draxel/JniLocal.h"
#include "draxel/JniStrings.h"
#include "draxel/JniThreadAttachment.h"
#include "draxellogger/DraxelLogger.h"

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutil.proxy.android");

const char* const kProxyUtilsClass = "com/morvane/quelto/proxies/ProxyUtils";

// Local references one look-up may hold at once.
constexpr jint kLocalFrameCapacity = 16;

// Written once by the init entry point, before any look-up.
std::atomic<JavaVM*> g_vm{nullptr};
// Has to be a global reference: a local one ends when the init call returns and is not valid on
// other threads.
std::atomic<jclass> g_proxyUtilsClass{nullptr};

// Most JNI functions must not be called while an exception is pending. It is described before it
// is cleared, since clearing loses the trace.
void clearPendingException(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

// An empty list stands for a failed look-up as well as for an empty answer; the caller cannot tell
// them apart.
std::vector<std::string> askJava(JNIEnv* env, jclass clazz, const std::string& url) {
    std::vector<std::string> proxies;
    // A local reference frame for one look-up: a native thread stays
    // attached and never returns to Java to free them.
    const draxel::jni::LocalFrame frame(env, kLocalFrameCapacity);
    if (!frame.pushed()) return proxies;
    // The descriptor has to match the Java declaration exactly: one String in, an array of String
    // out. A mismatch gives null and a pending NoSuchMethodError.
    jmethodID method = env->GetStaticMethodID(clazz, "getProxy", "(Ljava/lang/String;)[Ljava/lang/String;");
    if (method == nullptr) {
        clearPendingException(env);
        DLOG_ERROR(kLog, "Method getProxy not found");
        return proxies;
    }
    jstring jurl = draxel::jni::toJString(env, url);
    if (jurl == nullptr) {
        clearPendingException(env);
        return proxies;
    }
    auto array = static_cast<jobjectArray>(env->CallStaticObjectMethod(clazz, method, jurl));
    // Done before the null check, so that an exception thrown by getProxy is left pending on
    // neither path.
    clearPendingException(env);
    if (array == nullptr) return proxies;
    const jsize count = env->GetArrayLength(array);
    for (jsize i = 0; i < count; ++i) {
        // Scoped to one pass, so that a long array does not pile up references in a frame of 16.
        // Null elements are skipped.
        const draxel::jni::LocalRef<jstring> element(env, static_cast<jstring>(env->GetObjectArrayElement(array, i)));
        if (!element) continue;
        proxies.push_back(draxel::jni::toNarrow(env, element.get()));
    }
    return proxies;
}

}  // namespace

extern "C" {

// The exported name encodes package, class and method, which is how the VM finds it; renaming the
// Java side means renaming this too.
void JNICALL Java_com_morvane_quelto_proxies_ProxyUtils_initForDraxelNetUtil(JNIEnv* env, jclass) {
    draxel::jni::runJniEntryPoint(env, "ProxyUtils.initForDraxelNetUtil", [env] {
        DLOG_DEBUG(kLog, "initForDraxelNetUtil");
        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK) g_vm.store(vm);
        // FindClass uses the class loader of the Java caller here. On a natively attached thread
        // it would use the system loader and miss application classes.
        const draxel::jni::LocalRef<jclass> local(env, env->FindClass(kProxyUtilsClass));
        if (!local) {
            clearPendingException(env);
            DLOG_ERROR(kLog, "Class " << kProxyUtilsClass << " not found");
            return;
        }
        auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
        // A repeated init swaps in the new class and releases the earlier global reference, which
        // would otherwise leak.
        jclass previous = g_proxyUtilsClass.exchange(global);
        if (previous != nullptr) env->DeleteGlobalRef(previous);
    });
}

JNIEnv* proxy_jni_get_Env_NetUtil() {
    return draxel::runEntryPoint("proxy_jni_get_Env_NetUtil", static_cast<JNIEnv*>(nullptr), []() -> JNIEnv* {
        JavaVM* vm = g_vm.load();
        if (vm == nullptr) {
            DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
            return nullptr;
        }
        JNIEnv* env = draxel::jni::attachedEnvironment(vm);
        if (env == nullptr) DLOG_ERROR(kLog, "jni_get_Env() callback_handler: failed to attach current thread");
        return env;
    });
}

// Only asks: GetEnv does not attach the thread, it reports a detached one with an error code,
// which becomes false here.
bool proxy_isVMthread_NetUtil() {
    return draxel::runEntryPoint("proxy_isVMthread_NetUtil", false, [] {
        JavaVM* vm = g_vm.load();
        if (vm == nullptr) {
            DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
            return false;
        }
        void* env = nullptr;
        return vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK;
    });
}

void proxy_detachThreadFromJVM_NetUtil() {
    draxel::runEntryPoint("proxy_detachThreadFromJVM_NetUtil", [] {
        if (g_vm.load() == nullptr) {
            DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
            return;
        }
        // Only a thread the library attached: a Java thread is never detached.
        draxel::jni::detachIfAttachedByHelper();
    });
}

std::vector<std::string> getProxy_NetUtil(const std::string& url) {
    return draxel::runEntryPoint("getProxy_NetUtil", std::vector<std::string>(), [&url] {
        std::vector<std::string> proxies;
        JavaVM* vm = g_vm.load();
        if (vm == nullptr) {
            DLOG_ERROR(kLog, "proxy_vmCached_NetUtil is NULL");
            return proxies;
        }
        // A native thread is attached once and stays attached until it exits.
        JNIEnv* env = draxel::jni::attachedEnvironment(vm);
        // The VM is stored before the class is looked up, so a VM without a class is possible when
        // that look-up failed.
        jclass clazz = g_proxyUtilsClass.load();
        if (env == nullptr || clazz == nullptr) return proxies;
        return askJava(env, clazz, url);
    });
}
}
