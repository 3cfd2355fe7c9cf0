#pragma once
// The one place where the library attaches threads to the Java VM and
// detaches them. Every bridge to Java (the JNI environment, the Java
// binding, the key store, the proxy look-up) reaches the VM through it.
//
// A thread the VM already knows (a Java thread, or a native thread that
// attached itself) is used as it is and never detached here. A native thread
// is attached on its first call and stays attached; it is detached when it
// exits (a thread-local key's destructor). So a pool thread that asks Java
// twice is attached once.
//
// Every function may be called on any thread; the state is per thread.

#include <jni.h>

namespace draxel {
namespace jni {

// The calling thread's environment on `vm` (JNI 1.6), attaching the thread
// on its first call; null for a null VM or when the VM refuses to attach.
JNIEnv* attachedEnvironment(JavaVM* vm);

// Whether this helper attached the calling thread (it is then detached at
// the thread's exit).
bool attachedByHelper();

// Detaches the calling thread now if this helper attached it; a thread
// attached by others is left alone. The next call of attachedEnvironment
// attaches it again.
void detachIfAttachedByHelper();

}  // namespace jni
}  // namespace draxel
