#include "draxel/AndroidInterfaceCheck.h"

#include "draxel/StringExtension.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvik.jni");

namespace draxel {

namespace {

const char* const kInterfaceInfoClass = "com/morvane/quelto/zarvik/ZarvikNetworkInterfaceInfo";

// Reads a Java string into UTF-8 text and deletes its local reference.
std::string takeString(JNIEnv* env, jstring value)
{
    std::string text;
    if (value == nullptr) {
        return text;
    }
    const char* chars = env->GetStringUTFChars(value, nullptr);
    if (chars != nullptr) {
        text = chars;
        env->ReleaseStringUTFChars(value, chars);
    }
    env->DeleteLocalRef(value);
    return text;
}

}  // namespace

bool AndroidInterfaceCheck::isNetworkInterfaceAvailable()
{
    jni::ZarvikJniEnvironment jni;
    if (!jni.environmentAvailable()) {
        return true;
    }
    jclass cls = jni.getClass(kInterfaceInfoClass);
    if (cls == nullptr) {
        return true;
    }
    JNIEnv* env = jni.getJNIEnv();
    jmethodID method = env->GetStaticMethodID(cls, "isNetworkInterfaceAvailable", "()Z");
    if (jni.handleException(true) || method == nullptr) {
        return false;
    }
    const jboolean answer = env->CallStaticBooleanMethod(cls, method);
    if (jni.handleException(true)) {
        return false;
    }
    return answer == JNI_TRUE;
}

bool AndroidInterfaceCheck::isNetworkInterfaceAvailable(const std::string& name)
{
    if (name.empty()) {
        return true;
    }
    jni::ZarvikJniEnvironment jni;
    if (!jni.environmentAvailable()) {
        return true;
    }
    jclass cls = jni.getClass(kInterfaceInfoClass);
    if (cls == nullptr) {
        return true;
    }
    JNIEnv* env = jni.getJNIEnv();
    jmethodID method = env->GetStaticMethodID(cls, "isNetworkInterfaceAvailable", "(Ljava/lang/String;)Z");
    if (jni.handleException(true) || method == nullptr) {
        return true;
    }
    jstring javaName = env->NewStringUTF(name.c_str());
    if (jni.handleException(true) || javaName == nullptr) {
        return true;
    }
    const jboolean answer = env->CallStaticBooleanMethod(cls, method, javaName);
    env->DeleteLocalRef(javaName);
    if (jni.handleException(true)) {
        return true;
    }
    return answer == JNI_TRUE;
}

std::string AndroidInterfaceCheck::getInterfaceIPv4Address(const std::string& name)
{
    if (name.empty()) {
        return std::string();
    }
    jni::ZarvikJniEnvironment jni;
    if (!jni.environmentAvailable()) {
        return std::string();
    }
    jclass cls = jni.getClass(kInterfaceInfoClass);
    if (cls == nullptr) {
        return std::string();
    }
    JNIEnv* env = jni.getJNIEnv();
    jmethodID method =
        env->GetStaticMethodID(cls, "getInterfaceIPv4Address", "(Ljava/lang/String;)Ljava/lang/String;");
    if (jni.handleException(true) || method == nullptr) {
        return std::string();
    }
    jstring javaName = env->NewStringUTF(name.c_str());
    if (jni.handleException(true) || javaName == nullptr) {
        return std::string();
    }
    jstring answer = static_cast<jstring>(env->CallStaticObjectMethod(cls, method, javaName));
    env->DeleteLocalRef(javaName);
    if (jni.handleException(true)) {
        return std::string();
    }
    return takeString(env, answer);
}

std::vector<std::string> AndroidInterfaceCheck::getInterfaceName()
{
    jni::ZarvikJniEnvironment jni;
    if (!jni.environmentAvailable()) {
        return {};
    }
    jclass cls = jni.getClass(kInterfaceInfoClass);
    if (cls == nullptr) {
        return {};
    }
    JNIEnv* env = jni.getJNIEnv();
    jmethodID method = env->GetStaticMethodID(cls, "getInterfaceName", "()Ljava/lang/String;");
    if (jni.handleException(true) || method == nullptr) {
        return {};
    }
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
