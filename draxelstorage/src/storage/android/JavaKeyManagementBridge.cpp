/*
 * Lets native threads use a Java class as the device key store. The Java init call caches the VM
 * and a global reference to the class; after that, each javakeys function runs its work through
 * withJava, which supplies the thread's environment and the class. Arguments and answers are held
 * in scoped wrappers, and results leave the lambdas through captured variables that start out
 * empty or false, so an early return means failure. keyStoreSource() picks Java or the platform
 * store once per process, so init has to run before the first key store call for Java to be
 * chosen.
 */
#include "JavaKeyManagementBridge.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "JniWrappers.h"
#include "draxel/JniEntryPoint.h"
#include "draxel/JniLocal.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/KeyStore.h"
#include "draxelstorage/NativePrivateKeyManagement.h"
#include "zarvikcoreutils/FileUtils.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("SystemService.CertificateManagement");

namespace {

// JNI's slash form of the class name, as FindClass wants it. It has to agree with the package and
// class spelled out in the name of the exported init function.
const char* const kKeyManagementClass = "com/morvane/quelto/zarvik/NativePrivateKeyManagement";

// Written only by the init entry (the first values stay), read by every thread.
std::atomic<JavaVM*> g_vm{nullptr};
// Holds a global reference, which is valid on every thread. A local one would end with the init
// call that made it.
std::atomic<jclass> g_class{nullptr};

enum Choice : int { kUndecided = 0, kJava = 1, kPlatform = 2 };
// Leaves kUndecided once and is not changed again, so keys cannot be written to one store and then
// looked for in the other.
std::atomic<int> g_choice{kUndecided};

using EnvPtr = std::shared_ptr<JNIEnvWrapper>;

bool isInitialized() {
    if (g_vm.load() != nullptr && g_class.load() != nullptr) return true;
    DLOG_DEBUG(kLog, "Module not initialized");
    return false;
}

// Runs `body` with the calling thread's environment and the class; false
// (with the function's message) when the bridge is not initialised or the
// thread cannot be attached. Whatever the body leaves pending is cleared.
template <typename Body>
bool withJava(const std::string& notInitialised, const std::string& cannotAttach, Body&& body) {
    if (!isInitialized()) {
        DLOG_INFO(kLog, notInitialised);
        return false;
    }
    EnvPtr env;
    try {
        // Shared, because the string and array wrappers made in the body keep their own pointer to
        // it. They are locals of the body, so they are gone before the environment and its
        // reference frame.
        env = std::make_shared<JNIEnvWrapper>(g_vm.load());
    } catch (const std::invalid_argument&) {
        DLOG_INFO(kLog, cannotAttach);
        return false;
    }
    // A Java caller's own exception is not ours to clear, and no JNI call may
    // be made over it.
    if ((*env)->ExceptionCheck()) {
        DLOG_INFO(kLog, "A Java exception is pending on this thread, the key store is not asked");
        return false;
    }
    // The body reports through its captures, not through withJava: a true result only says that
    // the body ran, not that the key store did what was asked.
    body(env, g_class.load());
    env->clearException();
    return true;
}

// Looks the static method up and answers it; clears and logs a Java
// exception (a missing method included), which counts as failure.
jmethodID staticMethod(const EnvPtr& env, jclass cls, const char* name, const char* signature) {
    jmethodID method = (*env)->GetStaticMethodID(cls, name, signature);
    // A failed lookup leaves NoSuchMethodError pending, and it must be cleared before the next JNI
    // call. The null check covers a lookup that fails without an exception.
    if (env->clearException() || method == nullptr) {
        DLOG_INFO(kLog, "Java method " << name << " " << signature << " not found");
        return nullptr;
    }
    return method;
}

// The arguments go through JNI's variadic call, where nothing checks them against the signature:
// number, order and types must match it exactly. Null is the answer for a missing method, for an
// exception and for a Java null alike, so callers cannot tell these apart.
template <typename... Args>
jbyteArray callJavaArrayMethod(const EnvPtr& env, jclass cls, const char* name, const char* signature, Args... args) {
    DLOG_DEBUG(kLog, "callJavaArrayMethod"
                         << " Called with method name [" << name << "] and [" << signature << "]");
    jmethodID method = staticMethod(env, cls, name, signature);
    if (method == nullptr) return nullptr;
    jni::LocalRef<jobject> answer(env->getJNIEnv(), (*env)->CallStaticObjectMethod(cls, method, args...));
    if (env->clearException()) {
        DLOG_INFO(kLog, "Java method " << name << " threw an exception");
        return nullptr;
    }
    // Gives up ownership of the local reference; the caller must adopt it, as the callers here do
    // by passing it straight to a JByteArrayWrapper.
    return static_cast<jbyteArray>(answer.release());
}

template <typename... Args>
bool callJavaBoolMethod(const EnvPtr& env, jclass cls, const char* name, const char* signature, Args... args) {
    DLOG_DEBUG(kLog, "callJavaBoolMethod"
                         << " Called with method name [" << name << "] and [" << signature << "]");
    jmethodID method = staticMethod(env, cls, name, signature);
    if (method == nullptr) return false;
    const jboolean answer = (*env)->CallStaticBooleanMethod(cls, method, args...);
    // Checked before the answer is used, because the value returned by a JNI call that threw means
    // nothing.
    if (env->clearException()) {
        DLOG_INFO(kLog, "Java method " << name << " threw an exception");
        return false;
    }
    return answer == JNI_TRUE;
}

// False (logged) for an id or name the Java side cannot be given.
bool usable(const JStringWrapper& text) {
    if (!text.valid()) DLOG_INFO(kLog, "The id holds a zero byte or cannot be made a Java string");
    return text.valid();
}

// The clear bytes of a secret; the reader wipes them when it goes.
struct ClearBytes {
    // Owns the buffer that data() points into, so that pointer must not outlive this object.
    SecureStringReader reader;
    explicit ClearBytes(const SecureString& secret) { secret.getUnsecureString(reader); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(reader.c_str()); }
    std::size_t size() const { return reader.getBufSize(); }
};

// retrieveKey / retrieveCert: the raw bytes, empty for null.
SecureString getHelper(const char* method, const std::string& id, const std::string& notInitialised,
                       const std::string& cannotAttach) {
    SecureString bytes;
    withJava(notInitialised, cannotAttach, [&](const EnvPtr& env, jclass cls) {
        JStringWrapper jid(env, id);
        if (!usable(jid)) return;
        JByteArrayWrapper answer(env,
                                 callJavaArrayMethod(env, cls, method, "(Ljava/lang/String;)[B", jid.getJstring()));
        if (answer.getJbyteArray() == nullptr) {
            DLOG_INFO(kLog, "Cound not find id(" << id << "), does not exist in store");
            return;
        }
        // The array exists but its elements could not be reached, so there is nothing to copy and
        // the result stays empty.
        if (!answer.valid()) return;
        // Copied while answer is still in scope: its destructor wipes the elements and the Java
        // array when the lambda ends.
        bytes = SecureString(reinterpret_cast<const char*>(answer.getDataPtr()), answer.getLen());
    });
    return bytes;
}

}  // namespace

namespace javakeys {

// Does not use getHelper, since an encrypt key differs in two ways: an array of length 0 counts as
// not found, and the bytes are returned as base64 text.
SecureString retrieveEncryptKey(const std::string& name) {
    DLOG_DEBUG(kLog, "Attempting to get Encrypt Key");
    SecureString key;
    withJava("Cound not get id(" + name + ")", "Cound not getEncryptKey, unable to attach JVM",
             [&](const EnvPtr& env, jclass cls) {
                 JStringWrapper jname(env, name);
                 if (!usable(jname)) return;
                 JByteArrayWrapper answer(env, callJavaArrayMethod(env, cls, "retrieveEncryptKey",
                                                                   "(Ljava/lang/String;)[B", jname.getJstring()));
                 if (answer.getJbyteArray() == nullptr) {
                     DLOG_INFO(kLog, "Cound not find id(" << name << "), does not exist in store");
                     return;
                 }
                 // Needs its own test because valid() is true for an existing array of length 0.
                 if (answer.getLen() == 0) {
                     DLOG_INFO(kLog, "Cound not find id(" << name << "), does not exist in key store");
                     return;
                 }
                 if (!answer.valid()) return;
                 key = base64_discreet_encode(answer.getDataPtr(), answer.getLen(), false);
             });
    return key;
}

bool generateEncryptKey(const std::string& name, const SecureString& seed) {
    DLOG_DEBUG(kLog, "Attempting to generate Encrypt Key");
    bool generated = false;
    withJava("Cound not store Encrypt Key", "Cound not generateEncryptKey, unable to attach JVM",
             [&](const EnvPtr& env, jclass cls) {
                 JStringWrapper jname(env, name);
                 const ClearBytes clear(seed);
                 // Declared after clear, so it is destroyed first: the seed's Java copy is zeroed,
                 // then the native reader goes. An empty seed still gives a valid array of length
                 // 0 and is passed on to Java.
                 JByteArrayWrapper jseed(env, clear.data(), clear.size());
                 if (!usable(jname) || !jseed.valid()) return;
                 generated = callJavaBoolMethod(env, cls, "generateEncryptKey", "(Ljava/lang/String;[B)Z",
                                                jname.getJstring(), jseed.getJbyteArray());
             });
    return generated;
}

SecureString getKey(const std::string& id) {
    DLOG_DEBUG(kLog, "Attempting to get Private Key with id = " << id);
    return getHelper("retrieveKey", id, "Cound not get id(" + id + ")",
                     "Cound not getPrivateKey(" + id + "), unable to attach JVM");
}

SecureString getCert(const std::string& id) {
    DLOG_DEBUG(kLog, "Attempting to get Certificate with id = " << id);
    return getHelper("retrieveCert", id, "Cound not get id(" + id + ")",
                     "Cound not certificate(" + id + "), unable to attach JVM");
}

bool storeKeyAndCert(const std::string& id, const SecureString& key, const SecureString& cert) {
    DLOG_DEBUG(kLog, "Called with id: " << id);
    bool stored = false;
    withJava("Cound not store Key and Cert, id(" + id + ")",
             "Cound not storeKeyAndCert(" + id + "), unable to attach JVM", [&](const EnvPtr& env, jclass cls) {
                 JStringWrapper jid(env, id);
                 const ClearBytes clearKey(key);
                 const ClearBytes clearCert(cert);
                 JByteArrayWrapper jkey(env, clearKey.data(), clearKey.size());
                 JByteArrayWrapper jcert(env, clearCert.data(), clearCert.size());
                 // All three arguments must be ready before Java is called, so a key is not sent
                 // without its certificate and no null reference is passed.
                 if (!usable(jid) || !jkey.valid() || !jcert.valid()) return;
                 stored = callJavaBoolMethod(env, cls, "storeKeypair", "(Ljava/lang/String;[B[B)Z", jid.getJstring(),
                                             jkey.getJbyteArray(), jcert.getJbyteArray());
             });
    return stored;
}

bool removeKeyAndCert(const std::string& id) {
    DLOG_DEBUG(kLog, "Called with id: " << id);
    bool removed = false;
    withJava("Cound not remove id(" + id + ")", "Cound not removeKeyAndCert(" + id + "), unable to attach JVM",
             [&](const EnvPtr& env, jclass cls) {
                 JStringWrapper jid(env, id);
                 if (!usable(jid)) return;
                 // False may come from Java itself, from an exception or from a missing method;
                 // when the bridge is not initialised or the id is unusable, removed simply keeps
                 // its initial false.
                 removed = callJavaBoolMethod(env, cls, "removeKeypair", "(Ljava/lang/String;)Z", jid.getJstring());
             });
    return removed;
}

bool removeAllKeysAndCerts() {
    DLOG_DEBUG(kLog, "Called");
    bool removed = false;
    withJava("Cound not remove all certs/key", "Cound not remove all keys",
             [&](const EnvPtr& env, jclass cls) { removed = callJavaBoolMethod(env, cls, "removeAll", "()Z"); });
    return removed;
}

}  // namespace javakeys

// The same test as isInitialized() but without the log line, as not being initialised is a normal
// case when the store is chosen.
bool javaKeyManagementInitialised() { return g_vm.load() != nullptr && g_class.load() != nullptr; }

KeyStoreSource keyStoreSource() {
    int choice = g_choice.load();
    if (choice == kUndecided) {
        // The one decision of where category keys and client key pairs live.
        const int wanted = javaKeyManagementInitialised() ? kJava : kPlatform;
        // Several threads may get here at once, but only the winner logs. For a loser the exchange
        // loads the stored value into choice: if one thread has stored kPlatform (2) and another
        // wanted kJava (1), the exchange fails, choice becomes 2 and both answer PlatformKeyStore.
        if (g_choice.compare_exchange_strong(choice, wanted)) {
            choice = wanted;
            if (choice == kJava) {
                DLOG_INFO(kLog, "Device key store: the Java key management class " << kKeyManagementClass);
            } else if (draxelplatform::installedKeyStore()) {
                DLOG_INFO(kLog, "Device key store: the installed platform key store");
            } else {
                DLOG_INFO(kLog,
                          "Device key store: key files below " << ZarvikCoreUtils::FileUtils::getSecurityDirectory());
            }
        }
    }
    return choice == kJava ? KeyStoreSource::JavaKeyManagement : KeyStoreSource::PlatformKeyStore;
}

namespace {

void initFromJava(JNIEnv* env) {
    DLOG_DEBUG(kLog, "Java_com_morvane_quelto_zarvik_NativePrivateKeyManagement_init"
                         << " Called from JVM");
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK || vm == nullptr) return;
    JavaVM* noVm = nullptr;
    g_vm.compare_exchange_strong(noVm, vm);
    // Looked up here because FindClass, in a native method called from Java, uses the class loader
    // of the calling class. On an attached native thread it would use the system loader, which
    // does not know the application's classes.
    const jni::LocalRef<jclass> local(env, env->FindClass(kKeyManagementClass));
    if (!local) {
        // The failed lookup leaves an exception pending, which would otherwise be thrown in the
        // Java caller of init.
        env->ExceptionClear();
        DLOG_INFO(kLog, "Could not find " << kKeyManagementClass << "Class in JVM");
        return;
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
    if (global == nullptr) {
        env->ExceptionClear();
        return;
    }
    jclass noClass = nullptr;
    // On a repeated init the first class stays, and the new global reference is deleted because
    // nobody else would free it.
    if (!g_class.compare_exchange_strong(noClass, global)) env->DeleteGlobalRef(global);
    // Only a warning: g_choice is left alone, so keys already in the platform store stay reachable
    // in this process.
    if (g_choice.load() == kPlatform) {
        DLOG_WARNING(kLog,
                     "The Java key management class came after the device key store was chosen; "
                     "the platform key store serves this process");
    }
}

}  // namespace

}  // namespace storage
}  // namespace draxel

// The JVM finds this function by its exact name, built from package, class and method. Renaming it
// or dropping extern "C" would break that lookup.
extern "C" void JNICALL Java_com_morvane_quelto_zarvik_NativePrivateKeyManagement_init(JNIEnv* env,
                                                                                       jclass /*ignored*/) {
    if (env == nullptr) return;
    draxel::jni::runJniEntryPoint(env, "NativePrivateKeyManagement.init",
                                  [env] { draxel::storage::initFromJava(env); });
}
