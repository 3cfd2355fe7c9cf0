/*
 * Gives native code a JNI environment on any thread and finds Java classes by name. Java first
 * calls initialise, which stores the VM and then the application's class loader; until the VM is
 * stored, environments made here stay empty. Each ZarvikJniEnvironment then attaches its thread if
 * needed and, on threads attached by the helper, opens a local frame for its lifetime. getClass
 * shares one process-wide cache of global references under a mutex, and handleException clears
 * what a JNI call left pending.
 */
#include "draxel/ZarvikJniEnvironment.h"

#include <atomic>
#include <map>

#include "draxel/EntryPoint.h"
#include "draxel/Immortal.h"
#include "draxel/JniEntryPoint.h"
#include "draxel/JniLocal.h"
#include "draxel/JniStrings.h"
#include "draxel/JniThreadAttachment.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvik.jni");

namespace draxel {
namespace jni {

namespace {

// Local references a scope of a native thread may hold at once.
constexpr jint kLocalFrameCapacity = 64;

// The VM captured by initialise(); written once, read by every thread.
std::atomic<JavaVM*> g_zarvikJvmCached{nullptr};

// The application's class loader and the class cache. Both are written while
// the cache mutex is held; entries are never removed.
struct ClassLookupState {
    // getClass holds this across its JNI calls, so two threads cannot look up the same class at
    // once and leave one global reference unowned.
    draxel::Mutex mutex;
    jobject classLoader GUARDED_BY(mutex) = nullptr;
    // ClassLoader.loadClass: answers a class the loader (or its parents)
    // already loaded, and loads it otherwise.
    jmethodID loadClassMethod GUARDED_BY(mutex) = nullptr;
    // The values are global references, usable from any thread and after the frame that found them
    // is gone.
    std::map<std::string, jclass> classes GUARDED_BY(mutex);  // keyed by the exact class name
};

ClassLookupState& lookupState() {
    static draxel::Immortal<ClassLookupState> state;  // lives as long as the VM
    return *state;
}

// Set when the library is loaded. It is separate from g_zarvikJvmCached, so loading alone does not
// make environments usable.
std::atomic<JavaVM*> g_loadedJavaVm{nullptr};

}  // namespace

ZarvikJniEnvironment::ZarvikJniEnvironment() {
    JavaVM* vm = g_zarvikJvmCached.load();
    if (vm == nullptr) {
        DLOG_ERROR(kLog, "zarvik_jvm_cached is NULL");
        return;
    }
    void* known = nullptr;
    // Asked before attaching because the state is lost afterwards; the status serves the log lines
    // and stops on errors other than a detached thread.
    const jint status = vm->GetEnv(&known, JNI_VERSION_1_6);
    if (status == JNI_OK) {
        DLOG_DEBUG(kLog, "jvm thread, already attached");
    } else if (status == JNI_EDETACHED) {
        DLOG_DEBUG(kLog, "attaching native thread");
    } else {
        DLOG_ERROR(kLog, "failed to get the JNI environment - status: " << status);
        return;
    }
    // The one attach helper: a native thread stays attached until it exits.
    m_jniEnv = attachedEnvironment(vm);
    if (m_jniEnv == nullptr) {
        DLOG_ERROR(kLog, "failed to attach current thread - status: " << status);
        return;
    }
    if (status == JNI_EDETACHED) DLOG_DEBUG(kLog, "attached thread successfully");
    // Such a thread never returns to Java to free its local references:
    // this scope frees them.
    if (attachedByHelper()) m_frame.emplace(m_jniEnv, kLocalFrameCapacity);
}

ZarvikJniEnvironment::~ZarvikJniEnvironment() {
    if (g_zarvikJvmCached.load() == nullptr) {
        DLOG_DEBUG(kLog, "zarvik_jvm_cached is NULL");
        return;
    }
    if (m_jniEnv == nullptr) {
        DLOG_ERROR(kLog, "jniEnv is NULL");
        return;
    }
    // Ends the local frame, so local references made in this scope are invalid from here on.
    // Cached classes survive because they are global.
    m_frame.reset();
    if (attachedByHelper()) {
        DLOG_DEBUG(kLog, "native thread stays attached until it exits");
    } else {
        DLOG_DEBUG(kLog, "not a native thread, no need to detach");
    }
}

// Returns true if an exception was pending, and it is cleared in either mode. Call it after each
// JNI call that may throw, since most JNI functions must not run with one pending. With describe
// set, the throwable's toString text is logged as well.
bool ZarvikJniEnvironment::handleException(bool describe) {
    if (m_jniEnv == nullptr || !m_jniEnv->ExceptionCheck()) {
        return false;
    }
    DLOG_WARNING(kLog, "Exception was thrown");
    if (!describe) {
        m_jniEnv->ExceptionClear();
        return true;
    }
    // The throwable must be fetched before the clear, and the clear must come before toString can
    // be called on it.
    const LocalRef<jthrowable> thrown(m_jniEnv, m_jniEnv->ExceptionOccurred());
    m_jniEnv->ExceptionClear();
    if (!thrown) {
        return true;
    }
    const LocalRef<jclass> throwableClass(m_jniEnv, m_jniEnv->GetObjectClass(thrown.get()));
    jmethodID toString =
        !throwableClass ? nullptr : m_jniEnv->GetMethodID(throwableClass.get(), "toString", "()Ljava/lang/String;");
    LocalRef<jstring> text;
    if (toString != nullptr) {
        text = LocalRef<jstring>(m_jniEnv, static_cast<jstring>(m_jniEnv->CallObjectMethod(thrown.get(), toString)));
    }
    // Covers both a failed method lookup and a toString that itself throws; the text is then
    // dropped, and the caller still gets true.
    if (m_jniEnv->ExceptionCheck()) {
        m_jniEnv->ExceptionClear();
        text.reset();
    }
    if (text) {
        DLOG_WARNING(kLog, toNarrow(m_jniEnv, text.get()));
    }
    return true;
}

// Takes the slash-separated form, such as java/lang/String. The returned reference belongs to the
// cache, so callers must not delete it. Null means not found, with no exception left pending by
// the lookups.
jclass ZarvikJniEnvironment::getClass(const std::string& className) {
    DLOG_DEBUG(kLog, "className '" << className << "'");
    if (className.empty()) {
        DLOG_ERROR(kLog, "className is empty, cannot lookup class");
        return nullptr;
    }
    ClassLookupState& state = lookupState();
    draxel::ScopedLock lock(state.mutex);
    // Java class names are case-sensitive: the cache keys them exactly.
    auto cached = state.classes.find(className);
    if (cached != state.classes.end()) {
        DLOG_DEBUG(kLog, "returning cached reference for class : '" << className << "'");
        return cached->second;
    }
    // Tested after the cache, so a known class is still answered without an environment.
    if (m_jniEnv == nullptr) {
        DLOG_ERROR(kLog, "jniEnv is null when looking for class : " << className);
        return nullptr;
    }
    DLOG_DEBUG(kLog, "calling FindClass method using JNIEnv");
    // On an attached native thread FindClass searches the system class loader, which does not know
    // the application's classes; the stored loader is the second try.
    LocalRef<jclass> found(m_jniEnv, m_jniEnv->FindClass(className.c_str()));
    // A miss is expected here, so the exception is cleared without describing it.
    if (handleException(false) || !found) {
        found.reset();
        // Both are still null until initialise has run to its end.
        if (state.classLoader == nullptr || state.loadClassMethod == nullptr) {
            DLOG_ERROR(kLog, "failed to find class : '" << className << "'");
            return nullptr;
        }
        // ClassLoader.loadClass takes the binary name, dot-separated.
        std::string binaryName = className;
        // For example, java/lang/String becomes java.lang.String.
        for (char& c : binaryName) {
            if (c == '/') {
                c = '.';
            }
        }
        // Null for a non-ASCII name, with nothing pending, or when the string cannot be made,
        // which leaves an exception to clear.
        const LocalRef<jstring> name = asciiName(m_jniEnv, binaryName.c_str());
        if (!name) {
            handleException(false);
            DLOG_ERROR(kLog, "failed to find class : '" << className << "'");
            return nullptr;
        }
        DLOG_DEBUG(kLog, "calling FindClass method using class loader");
        found.reset(
            static_cast<jclass>(m_jniEnv->CallObjectMethod(state.classLoader, state.loadClassMethod, name.get())));
        // A class the loader cannot give is worth the Java side's reason.
        if (handleException(true) || !found) {
            DLOG_ERROR(kLog, "failed to find class : '" << className << "'");
            return nullptr;
        }
    }
    DLOG_DEBUG(kLog, "getting new global reference to class : '" << className << "'");
    // The local reference would die with its frame or the return to Java, so the cache needs a
    // global one.
    jclass global = static_cast<jclass>(m_jniEnv->NewGlobalRef(found.get()));
    found.reset();
    // Failures are not cached, so a later call tries again.
    if (global == nullptr) {
        DLOG_ERROR(kLog, "failed to find class : '" << className << "'");
        return nullptr;
    }
    state.classes.emplace(className, global);
    return global;
}

JavaVM* loadedJavaVM() { return g_loadedJavaVm.load(); }

// Null until Java has called initialise, even when loadedJavaVM already answers.
JavaVM* initialisedJavaVM() { return g_zarvikJvmCached.load(); }

namespace {

// Stores the VM first and the loader last. If a step between them fails, environments work but
// getClass is left with FindClass alone, or with the loader of an earlier call.
void initialiseFromJava(JNIEnv* env, jclass helperClass) {
    DLOG_INFO(kLog, "getting java/lang/class reference");
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK || vm == nullptr) {
        DLOG_ERROR(kLog, "failed to get the Java VM");
        return;
    }
    g_zarvikJvmCached.store(vm);

    // Must follow the store above, because the constructor reads the VM from there.
    ZarvikJniEnvironment jni;  // the calling thread is a Java thread
    // helperClass is itself an object, so its class is java.lang.Class, which has getClassLoader.
    const LocalRef<jclass> classClass(env, env->GetObjectClass(helperClass));
    if (jni.handleException(true) || !classClass) {
        DLOG_ERROR(kLog, "failed to get java/lang/Class reference");
        return;
    }
    DLOG_INFO(kLog, "finding getClassLoader methodID");
    jmethodID getClassLoader = env->GetMethodID(classClass.get(), "getClassLoader", "()Ljava/lang/ClassLoader;");
    if (jni.handleException(true) || getClassLoader == nullptr) {
        return;
    }
    DLOG_INFO(kLog, "calling getClassLoader");
    // The helper is one of the application's classes, so its loader can find the others.
    LocalRef<jobject> loader(env, env->CallObjectMethod(helperClass, getClassLoader));
    if (jni.handleException(true) || !loader) {
        return;
    }
    DLOG_INFO(kLog, "getting global ref to classLoader object");
    // Owned by hand until it is stored in the lookup state: every failure after this point has to
    // delete it.
    jobject loaderRef = env->NewGlobalRef(loader.get());
    loader.reset();
    if (jni.handleException(true) || loaderRef == nullptr) {
        return;
    }
    DLOG_INFO(kLog, "finding ClassLoader class");
    const LocalRef<jclass> loaderClass(env, env->FindClass("java/lang/ClassLoader"));
    if (jni.handleException(true) || !loaderClass) {
        DLOG_ERROR(kLog, "failed to find ClassLoader Class");
        env->DeleteGlobalRef(loaderRef);
        return;
    }
    // loadClass, not findClass: findClass defines the class anew, which
    // fails for a class the application has already loaded.
    DLOG_INFO(kLog, "finding loadClass methodID");
    jmethodID loadClass = env->GetMethodID(loaderClass.get(), "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    if (jni.handleException(true) || loadClass == nullptr) {
        env->DeleteGlobalRef(loaderRef);
        return;
    }
    {
        // Loader and method change under one lock, so getClass cannot see one without the other. A
        // repeated call replaces the old loader and keeps the classes already cached.
        ClassLookupState& state = lookupState();
        draxel::ScopedLock lock(state.mutex);
        if (state.classLoader != nullptr) {
            env->DeleteGlobalRef(state.classLoader);
        }
        state.classLoader = loaderRef;
        state.loadClassMethod = loadClass;
    }
    DLOG_INFO(kLog, "ZarvikJniHelper_initialise done");
}

}  // namespace

}  // namespace jni
}  // namespace draxel

static const draxellogger::Logger& kJniLayerLog = draxellogger::getLogger("JNI-Layer");

// The VM calls this while loading the library. The version returned is the one GetEnv is asked for
// elsewhere.
extern "C" jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    return draxel::runEntryPoint("JNI_OnLoad", static_cast<jint>(JNI_ERR), [vm] {
        DLOG_INFO(kJniLayerLog, "JNI_OnLoad");
        draxel::jni::g_loadedJavaVm.store(vm);
        return static_cast<jint>(JNI_VERSION_1_6);
    });
}

// The VM binds the Java method by this symbol name, so renaming the function or the Java class,
// package or method breaks the link.
extern "C" void JNICALL Java_com_morvane_quelto_zarvik_ZarvikJniHelper_initialise(JNIEnv* env, jclass helperClass) {
    if (env == nullptr || helperClass == nullptr) {
        return;
    }
    draxel::jni::runJniEntryPoint(env, "ZarvikJniHelper.initialise",
                                  [env, helperClass] { draxel::jni::initialiseFromJava(env, helperClass); });
}
