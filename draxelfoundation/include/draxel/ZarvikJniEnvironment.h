#pragma once
// Scoped access to the calling thread's JNI environment (native threads are
// attached on first use and detached at their exit, draxel/JniThreadAttachment.h;
// on such a thread the scope is a local reference frame, so the local
// references made inside it are freed when it ends), and look-up of
// application classes through the class loader captured by
// ZarvikJniHelper.initialise().

#include <jni.h>

#include <optional>
#include <string>

#include "draxel/JniLocal.h"

namespace draxel {
namespace jni {

class ZarvikJniEnvironment {
public:
    ZarvikJniEnvironment();
    ~ZarvikJniEnvironment();
    ZarvikJniEnvironment(const ZarvikJniEnvironment&) = delete;
    ZarvikJniEnvironment& operator=(const ZarvikJniEnvironment&) = delete;

    bool environmentAvailable() const { return m_jniEnv != nullptr; }
    JNIEnv* getJNIEnv() const { return m_jniEnv; }

    // Clears a pending Java exception (logging it when `describe` is set);
    // answers whether there was one.
    bool handleException(bool describe);

    // A global reference to the named class (slash-separated name), valid for
    // the life of the process; null when it cannot be found. Tried with
    // FindClass first, then (on native threads, where FindClass sees only
    // system classes) through the application's class loader, which also
    // answers a class Java has already loaded; a class that loader cannot
    // give is logged with the Java exception's text.
    jclass getClass(const std::string& className);

private:
    JNIEnv* m_jniEnv = nullptr;
    std::optional<LocalFrame> m_frame;  // on a native thread: the scope's references
};

// The Java VM handed to JNI_OnLoad (null before the library was loaded by a
// VM). The JNI environment above uses the VM captured by initialise().
JavaVM* loadedJavaVM();

// The Java VM captured by ZarvikJniHelper.initialise() (null before it ran):
// the VM that the environment above attaches to. Any thread.
JavaVM* initialisedJavaVM();

}  // namespace jni
}  // namespace draxel

extern "C" {
__attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm, void* reserved);
__attribute__((visibility("default"))) void JNICALL
Java_com_morvane_quelto_zarvik_ZarvikJniHelper_initialise(JNIEnv* env, jclass helperClass);
}
