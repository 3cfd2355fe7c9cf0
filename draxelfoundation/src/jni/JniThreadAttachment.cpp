#include "draxel/JniThreadAttachment.h"

#include <pthread.h>

#include "draxellogger/DraxelLogger.h"

static const draxellogger::Logger& kLog = draxellogger::getLogger("JNI-Layer");

namespace draxel {
namespace jni {

namespace {

// The destructor of the key: the exiting thread was attached here.
void detachAtExit(void* value) {
    auto* vm = static_cast<JavaVM*>(value);
    if (vm != nullptr && vm->DetachCurrentThread() == JNI_OK) {
        DLOG_INFO(kLog, "Native thread detached from the JavaVM.");
    }
}

// Per thread: the VM this helper attached the thread to, else null. Made
// once, on first use, and never deleted (threads may exit until the end).
pthread_key_t attachmentKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, &detachAtExit);
        return made;
    }();
    return key;
}

}  // namespace

JNIEnv* attachedEnvironment(JavaVM* vm) {
    if (vm == nullptr) return nullptr;
    void* env = nullptr;
    const jint status = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (status == JNI_OK) return static_cast<JNIEnv*>(env);
    if (status != JNI_EDETACHED) {
        DLOG_ERROR(kLog, "Cannot get the JNI environment - status: " << status);
        return nullptr;
    }
    JNIEnv* attached = nullptr;
    const jint attachStatus = vm->AttachCurrentThread(reinterpret_cast<void**>(&attached), nullptr);
    if (attachStatus != JNI_OK || attached == nullptr) {
        DLOG_ERROR(kLog, "Cannot attach the native thread to the JavaVM - status: " << attachStatus);
        return nullptr;
    }
    pthread_setspecific(attachmentKey(), vm);
    DLOG_INFO(kLog, "Native thread attached to the JavaVM.");
    return attached;
}

bool attachedByHelper() { return pthread_getspecific(attachmentKey()) != nullptr; }

void detachIfAttachedByHelper() {
    auto* vm = static_cast<JavaVM*>(pthread_getspecific(attachmentKey()));
    if (vm == nullptr) return;
    pthread_setspecific(attachmentKey(), nullptr);
    detachAtExit(vm);
}

}  // namespace jni
}  // namespace draxel
