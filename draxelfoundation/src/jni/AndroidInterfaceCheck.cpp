/*
 * Asks a Java class about the device's network interfaces through static methods. Each query
 * follows the same path: check for a VM, make a JNI environment, get the class, find the method,
 * call it, and clear any Java exception before returning. When Java cannot be asked, the queries
 * fall back to a default: empty results for addresses and names, and mostly true for availability,
 * so that a missing VM does not look like a missing network.
 */
#include "draxel/AndroidInterfaceCheck.h"

#include <atomic>

#include "draxel/JniLocal.h"
#include "draxel/JniStrings.h"
#include "draxel/StringExtension.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvik.jni");

namespace draxel {

namespace {

const char* const kInterfaceInfoClass = "com/morvane/quelto/zarvik/ZarvikNetworkInterfaceInfo";

// Reads a Java string into UTF-8 text and deletes its local reference.
std::string takeString(JNIEnv* env, jstring value) {
    // Owning the reference here frees it on return; a null string comes back as empty text.
    const jni::LocalRef<jstring> held(env, value);
    return jni::toNarrow(env, held.get());
}

// The interface-info class, or null when no JVM is attached or the class
// is not loaded.
jclass interfaceInfoClass(jni::ZarvikJniEnvironment& jni) {
    if (!jni.environmentAvailable()) {
        return nullptr;
    }
    return jni.getClass(kInterfaceInfoClass);
}

// True outside a JVM. The transfer loops ask on every pass, so the missing VM
// is reported once per process instead of by every environment made here.
bool noJavaVm() {
    if (jni::initialisedJavaVM() != nullptr) {
        return false;
    }
    static std::atomic<bool> reported{false};
    // exchange returns the previous value, so just the first caller sees false and logs, even when
    // several threads arrive together.
    if (!reported.exchange(true)) {
        DLOG_ERROR(kLog, "zarvik_jvm_cached is NULL");
    }
    return true;
}

// A static method of that class, or null (its exception cleared) when missing.
jmethodID staticMethod(jni::ZarvikJniEnvironment& jni, jclass cls, const char* name, const char* signature) {
    // A missing method leaves a NoSuchMethodError pending, which has to be cleared before any
    // further JNI call.
    jmethodID method = jni.getJNIEnv()->GetStaticMethodID(cls, name, signature);
    if (jni.handleException(true) || method == nullptr) {
        return nullptr;
    }
    return method;
}

}  // namespace

// Without a VM or the class the answer is true; once the class is found, a missing method or a
// throwing call gives false.
bool AndroidInterfaceCheck::isNetworkInterfaceAvailable() {
    if (noJavaVm()) {
        return true;
    }
    jni::ZarvikJniEnvironment jni;
    jclass cls = interfaceInfoClass(jni);
    if (cls == nullptr) {
        return true;
    }
    jmethodID method = staticMethod(jni, cls, "isNetworkInterfaceAvailable", "()Z");
    if (method == nullptr) {
        return false;
    }
    JNIEnv* env = jni.getJNIEnv();
    const jboolean answer = env->CallStaticBooleanMethod(cls, method);
    if (jni.handleException(true)) {
        return false;
    }
    return answer == JNI_TRUE;
}

// Unlike the overload without a name, this one answers true for every failure, so false means that
// Java itself said so. An empty name also counts as available.
bool AndroidInterfaceCheck::isNetworkInterfaceAvailable(const std::string& name) {
    if (name.empty()) {
        return true;
    }
    if (noJavaVm()) {
        return true;
    }
    jni::ZarvikJniEnvironment jni;
    jclass cls = interfaceInfoClass(jni);
    if (cls == nullptr) {
        return true;
    }
    jmethodID method = staticMethod(jni, cls, "isNetworkInterfaceAvailable", "(Ljava/lang/String;)Z");
    if (method == nullptr) {
        return true;
    }
    JNIEnv* env = jni.getJNIEnv();
    const jni::LocalRef<jstring> javaName = jni::asciiName(env, name.c_str());
    // Both tests are needed: a name with a non-ASCII byte gives a null reference with no exception
    // pending.
    if (jni.handleException(true) || !javaName) {
        return true;
    }
    const jboolean answer = env->CallStaticBooleanMethod(cls, method, javaName.get());
    if (jni.handleException(true)) {
        return true;
    }
    return answer == JNI_TRUE;
}

std::string AndroidInterfaceCheck::getInterfaceIPv4Address(const std::string& name) {
    if (name.empty()) {
        return std::string();
    }
    if (noJavaVm()) {
        return std::string();
    }
    // Declared before the string references so that it is destroyed after them: on a thread
    // attached by the helper, its end frees the local references made in this scope.
    jni::ZarvikJniEnvironment jni;
    jclass cls = interfaceInfoClass(jni);
    if (cls == nullptr) {
        return std::string();
    }
    jmethodID method = staticMethod(jni, cls, "getInterfaceIPv4Address", "(Ljava/lang/String;)Ljava/lang/String;");
    if (method == nullptr) {
        return std::string();
    }
    JNIEnv* env = jni.getJNIEnv();
    const jni::LocalRef<jstring> javaName = jni::asciiName(env, name.c_str());
    if (jni.handleException(true) || !javaName) {
        return std::string();
    }
    jstring answer = static_cast<jstring>(env->CallStaticObjectMethod(cls, method, javaName.get()));
    if (jni.handleException(true)) {
        return std::string();
    }
    // The text is copied into a std::string while the environment is still alive, so the result
    // does not depend on any Java reference.
    return takeString(env, answer);
}

// Java returns all names in one string joined by a bar, such as wlan0|eth0, which is split here. A
// null or empty answer gives an empty list without reaching the split.
std::vector<std::string> AndroidInterfaceCheck::getInterfaceName() {
    if (noJavaVm()) {
        return {};
    }
    jni::ZarvikJniEnvironment jni;
    jclass cls = interfaceInfoClass(jni);
    if (cls == nullptr) {
        return {};
    }
    jmethodID method = staticMethod(jni, cls, "getInterfaceName", "()Ljava/lang/String;");
    if (method == nullptr) {
        return {};
    }
    JNIEnv* env = jni.getJNIEnv();
    jstring answer = static_cast<jstring>(env->CallStaticObjectMethod(cls, method));
    if (jni.handleException(true)) {
        return {};
    }
    const std::string names = takeString(env, answer);
    if (names.empty()) {
        return {};
    }
    return StringExtension::split(names, "|");
}

}  // namespace draxel
