#pragma once
// The layer every generated module binding shares: the thread's JNI
// environment (native threads are attached once and detached when they end),
// global and weak references, conversions between native and Java values,
// native handles, the delegate base, the delegate cache and the root JNI
// observers and callback delegate. Secrets cross as char[] (ZarvikJniSecrets.h).
//
// Native handle: a Java long holding the address of a heap box with a
// std::shared_ptr<DraxelUnified::UnifiedBusinessObject>. Every interface is a
// virtual base of its object, so an entry point needs the held pointer cast to
// the type it works on; a handle of another type casts to an empty pointer.
// The box keeps the first such cast made through it (a handle is nearly always
// used as its own proxy's type), so that later calls of that type skip the
// std::dynamic_pointer_cast. The handle is created by the entry point that
// returns the object and deleted once by the proxy's destructor native.
//
// Threads: every function may be called on any thread. The delegate cache is
// guarded by one lock, held only while its map is read or changed (never
// while Java is called or a delegate is created or destroyed).

#include <jni.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ZarvikJniSecrets.h"  // secrets as char[]
#include "draxel/JniEntryPoint.h"
#include "draxel/JniLocal.h"
#include "draxel/JniStrings.h"
#include "draxel/Mutex.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "servicesframework/UnifiedService.h"

namespace zarvik {
namespace jni {

// ---- environment ----------------------------------------------------------

// The calling thread's environment, or null (logged "JavaVM is null" when no
// VM is known). A native thread is attached on its first call and detached
// when it exits; threads attached by others are never detached here.
JNIEnv* getJavaEnv();

// Clears a Java exception left pending by a call into Java, logging `what`
// and the exception's text. Answers whether there was one.
bool checkJavaException(JNIEnv* env, const char* what);

// The foundation's local-reference frame and holder (draxel/JniLocal.h):
// the frame for the calls into Java made by native threads, which never
// return to Java to free their local references.
using draxel::jni::LocalFrame;
using draxel::jni::LocalRef;

jobject createJvmGlobalRef(jobject obj);
jweak createJvmWeakRef(jobject obj);
// Release only a reference of their own kind; null and other kinds are left alone.
void destroyJvmGlobalRef(jobject ref);
void destroyJvmWeakRef(jweak ref);

// An application class by slash-separated name as a local reference, or null
// (no exception left pending).
jclass findAppClass(JNIEnv* env, const char* name);

// ---- conversions ----------------------------------------------------------
// Strings cross as UTF-8 / UTF-32 on the native side and UTF-16 in Java:
// invalid input becomes U+FFFD, characters above U+FFFF surrogate pairs.

using draxel::jni::toJString;
using draxel::jni::toNarrow;
using draxel::jni::toWide;

// UTF-16 helpers (exposed for the conversion tests).
using draxel::jni::utf16ToUtf8;
using draxel::jni::utf16ToWide;
using draxel::jni::utf8ToUtf16;
using draxel::jni::wideToUtf16;

// ---- handles --------------------------------------------------------------

using ObjectPtr = std::shared_ptr<DraxelUnified::UnifiedBusinessObject>;

// A new handle sharing `object`; 0 for an empty pointer.
jlong makeHandle(ObjectPtr object);
// A handle even for an empty pointer (only the service look-up needs one).
jlong makeHandleAlways(ObjectPtr object);
// The object behind `handle` (empty for 0).
ObjectPtr objectOfHandle(jlong handle);

namespace detail {
struct HandleBox;
// The box of a non-zero handle, and its object (never changed while the handle lives).
HandleBox* boxOfHandle(jlong handle);
const ObjectPtr& boxObject(const HandleBox* box);
// The box's cached cast for `type`: true with the view (null for an empty
// cast) when the box holds that type's cast. Any thread.
bool cachedView(const HandleBox* box, const std::type_info& type, void*& view);
// Caches `view` as the box's cast for `type` unless it holds one already. Any thread.
void cacheView(HandleBox* box, const std::type_info& type, void* view);
}  // namespace detail

// The object behind `handle` as a plain T* (null for 0, an empty pointer or
// another type), for the run of one native: the handle's box keeps the object
// while the handle lives, and a proxy holds its handle for each of its calls.
// Any thread, while the handle lives.
template <typename T>
T* viewOfHandle(jlong handle) {
    if (handle == 0) {
        return nullptr;
    }
    detail::HandleBox* box = detail::boxOfHandle(handle);
    void* view = nullptr;
    if (detail::cachedView(box, typeid(T), view)) {
        return static_cast<T*>(view);
    }
    T* cast = dynamic_cast<T*>(detail::boxObject(box).get());
    detail::cacheView(box, typeid(T), cast);
    return cast;
}

// The object behind `handle` as a T (empty for 0, an empty pointer or another
// type), sharing the handle's ownership. Any thread, while the handle lives.
template <typename T>
std::shared_ptr<T> fromHandle(jlong handle) {
    T* view = viewOfHandle<T>(handle);
    if (view == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<T>(detail::boxObject(detail::boxOfHandle(handle)), view);
}

// Deletes the handle; 0 raises IllegalArgumentException "<typeName> is pointing to NULL".
void destroyHandle(jlong handle, const char* typeName);
// Throws a Java NullPointerException for an operation on an empty object.
[[noreturn]] void throwEmptyObject(const char* typeName, const char* operation);

// Results.
inline jboolean toJava(JNIEnv*, bool value) { return value ? JNI_TRUE : JNI_FALSE; }
inline jint toJava(JNIEnv*, std::int32_t value) { return value; }
inline jlong toJava(JNIEnv*, std::uint32_t value) { return static_cast<jlong>(value); }
inline jfloat toJava(JNIEnv*, float value) { return value; }
template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type = 0>
jlong toJava(JNIEnv*, E value) {
    return static_cast<jlong>(static_cast<std::uint32_t>(value));
}
inline jstring toJava(JNIEnv* env, const std::string& value) { return toJString(env, value); }
inline jstring toJava(JNIEnv* env, const std::wstring& value) { return toJString(env, value); }
// An object as a new handle (0 for an empty pointer). An interface that is
// not itself a business object (the life cycle) is one through its object.
template <typename T>
jlong toJava(JNIEnv*, const std::shared_ptr<T>& value) {
    if constexpr (std::is_base_of<DraxelUnified::UnifiedBusinessObject, T>::value) {
        return makeHandle(std::static_pointer_cast<DraxelUnified::UnifiedBusinessObject>(value));
    } else {
        return makeHandle(std::dynamic_pointer_cast<DraxelUnified::UnifiedBusinessObject>(value));
    }
}
// Object lists as long[] (0 for an empty element), text lists as String[];
// a null list pointer gives a null array.
jlongArray toJavaHandles(JNIEnv* env, const std::vector<ObjectPtr>* objects);
template <typename T>
jlongArray toJava(JNIEnv* env, const std::shared_ptr<std::vector<std::shared_ptr<T>>>& list) {
    if (!list) {
        return nullptr;
    }
    std::vector<ObjectPtr> objects(list->begin(), list->end());
    return toJavaHandles(env, &objects);
}
jobjectArray toJava(JNIEnv* env, const std::shared_ptr<std::vector<std::string>>& list);
// Number lists as long[], each value zero-extended; a null list pointer
// gives a null array.
jlongArray toJavaNumbers(JNIEnv* env, const std::vector<std::uint32_t>* values);
inline jlongArray toJava(JNIEnv* env, const std::shared_ptr<std::vector<std::uint32_t>>& list) {
    return toJavaNumbers(env, list.get());
}
template <typename E, typename std::enable_if<std::is_enum<E>::value, int>::type = 0>
jlongArray toJava(JNIEnv* env, const std::shared_ptr<std::vector<E>>& list) {
    if (!list) {
        return nullptr;
    }
    std::vector<std::uint32_t> values;
    values.reserve(list->size());
    for (E value : *list) {
        values.push_back(static_cast<std::uint32_t>(value));
    }
    return toJavaNumbers(env, &values);
}
// A conversion above gives null with the VM's OutOfMemoryError pending when
// the VM cannot allocate the array or a string; a native then returns null
// with it pending.

// For a delegate or observer whose arguments could not be made: logs and
// clears the pending OutOfMemoryError (a callback reports nothing), and the
// Java method is not called.
void handOverFailed(JNIEnv* env, const char* what);
// Deletes the handles of a long[] made for Java that Java will never get.
void dropHandles(JNIEnv* env, jlongArray handles);
inline void dropHandles(JNIEnv*, jlong handle) {
    if (handle != 0) {
        destroyHandle(handle, "dropped");
    }
}

// Arguments.
inline bool boolArg(jboolean value) { return value != JNI_FALSE; }
template <typename E>
E enumArg(jlong value) {
    return static_cast<E>(static_cast<std::uint32_t>(value));
}
// Raised inside a native when the VM could not allocate what it needed: the
// VM's OutOfMemoryError stays pending and the native returns its failure value.
[[noreturn]] void allocationFailed(const char* what);
namespace detail {
// The array's values, each cut to its low 32 bits (the VM's copy released).
std::vector<std::uint32_t> lowWords(JNIEnv* env, jlongArray array);
}  // namespace detail
// A long[] argument as a new list of T (unsigned 32-bit values or an
// enumeration), each element's low 32 bits in order; null gives an empty
// pointer, not an empty list.
template <typename T>
std::shared_ptr<std::vector<T>> numberListArg(JNIEnv* env, jlongArray array) {
    if (array == nullptr) {
        return nullptr;
    }
    auto list = std::make_shared<std::vector<T>>();
    for (std::uint32_t value : detail::lowWords(env, array)) {
        list->push_back(static_cast<T>(value));
    }
    return list;
}
// A String[] argument as a new list of UTF-8 texts (a null element gives an
// empty text); null gives an empty pointer, not an empty list.
std::shared_ptr<std::vector<std::string>> textListArg(JNIEnv* env, jobjectArray array);

// Runs a native method body at the entry-point boundary.
template <typename R, typename Body>
R entryPoint(JNIEnv* env, const char* name, R failureValue, Body&& body) noexcept {
    return draxel::jni::runJniEntryPoint(env, name, failureValue, std::forward<Body>(body));
}
template <typename Body>
void entryPoint(JNIEnv* env, const char* name, Body&& body) noexcept {
    draxel::jni::runJniEntryPoint(env, name, std::forward<Body>(body));
}

// ---- delegates ------------------------------------------------------------

// The base of every native delegate of a Java object.
class ZarvikDelegate {
public:
    virtual jobject getKey() const = 0;
    virtual JavaVM* getJavaVM() const = 0;
    virtual std::string getTypeName() const = 0;
    virtual jobject getJavaDelegate() const = 0;

protected:
    ~ZarvikDelegate() = default;  // destroyed through its own class
};

// The process-wide map from a Java object to its delegates by type name. It
// never keeps a delegate alive.
class DelegateCache {
public:
    using TypeMap = std::map<std::string, std::weak_ptr<ZarvikDelegate>>;

    bool isKeyBeingUsed(jobject obj);
    TypeMap findSubMap(jobject obj);
    void insertSubMap(jobject obj, const TypeMap& typeMap);
    void deleteKeyFromCache(jobject obj);
    void remove(const ZarvikDelegate* delegate);
    std::size_t size();

    // The delegate of class T for `obj`, created on a miss; empty when the
    // cached one has expired.
    template <typename T>
    std::shared_ptr<T> find(JNIEnv* env, jobject obj);

private:
    struct Entry {
        jweak key;
        TypeMap types;
    };
    Entry* entryFor(JNIEnv* env, jobject obj) REQUIRES(mutex_);
    void logFind(const char* message);

    draxel::Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

DelegateCache& cache();

template <typename T>
std::shared_ptr<T> DelegateCache::find(JNIEnv* env, jobject obj) {
    const std::string typeName = typeid(T).name();
    std::shared_ptr<ZarvikDelegate> existing;  // released after the lock
    {
        draxel::ScopedLock lock(mutex_);
        Entry* entry = entryFor(env, obj);
        if (entry != nullptr) {
            auto it = entry->types.find(typeName);
            if (it != entry->types.end()) {
                existing = it->second.lock();
                if (!existing) {
                    lock.unlock();
                    logFind("ERROR: Reference to ZarvikDelegate is no longer valid.");
                    return nullptr;
                }
            }
        }
    }
    if (existing) {
        logFind("ZarvikDelegate found.");
        return std::dynamic_pointer_cast<T>(existing);
    }
    // Constructed outside the lock: it calls into Java.
    auto created = std::make_shared<T>(env, obj, typeName);
    std::shared_ptr<ZarvikDelegate> raced;
    const char* message = "New key and type added.";
    {
        draxel::ScopedLock lock(mutex_);
        Entry* entry = entryFor(env, obj);
        if (entry == nullptr) {
            jweak key = env->NewWeakGlobalRef(obj);
            if (key != nullptr) {
                entries_.push_back(Entry{key, TypeMap{{typeName, created}}});
            }
        } else {
            auto& slot = entry->types[typeName];
            raced = slot.lock();
            if (!raced) {
                slot = created;
                message = "New type added for existing callback key.";
            }
        }
    }
    if (raced) {
        logFind("ZarvikDelegate found.");
        return std::dynamic_pointer_cast<T>(raced);
    }
    logFind(message);
    return created;
}

// One level of a JNI observer: the Java delegate object of the level's class
// (constructed with the Java observer) and its class while constructing.
struct JavaDelegateLevel {
    // `logged`: the global reference is made through createJvmGlobalRef (an
    // observer's, logged) or directly (a callback delegate's).
    JavaDelegateLevel(JNIEnv* env, jobject javaObserver, const char* className, const char* ctorSignature,
                      bool logged = true);
    ~JavaDelegateLevel();
    JavaDelegateLevel(const JavaDelegateLevel&) = delete;
    JavaDelegateLevel& operator=(const JavaDelegateLevel&) = delete;
    // A method of the level's class, or null.
    jmethodID method(JNIEnv* env, const char* name, const char* signature) const;

    jobject delegate = nullptr;      // global reference, or null when the class is missing
    jclass delegateClass = nullptr;  // global reference while the level exists
};

// Calls a "()V" method of a level's delegate (nothing without delegate or method).
void callVoid(const JavaDelegateLevel& level, jmethodID method, const char* name);
// Calls a list-form method with the converted added and removed lists.
void callLists(const JavaDelegateLevel& level, jmethodID method, const char* name, jobject added, jobject removed);

// The root JNI observer.
class UnifiedBusinessObjectJNIObserver : public ZarvikDelegate,
                                         public std::enable_shared_from_this<UnifiedBusinessObjectJNIObserver>,
                                         public virtual DraxelUnified::UnifiedBusinessObjectObserver {
public:
    UnifiedBusinessObjectJNIObserver(JNIEnv* env, jobject javaObserver, std::string typeName);
    virtual ~UnifiedBusinessObjectJNIObserver();

    jobject getKey() const override { return key_; }
    JavaVM* getJavaVM() const override { return javaVM_; }
    std::string getTypeName() const override { return typeName_; }
    jobject getJavaDelegate() const override { return mostDerivedDelegate_; }

    void OnInfoChanged() override {}
    void OnGuidChanged() override;

    // The register entry point makes the observer keep itself alive; the
    // remove entry point ends that.
    void keepAlive();
    void releaseKeepAlive();

protected:
    // Each further level records its own Java delegate as the most derived.
    void setMostDerived(const JavaDelegateLevel& level) { mostDerivedDelegate_ = level.delegate; }

    JavaVM* javaVM_ = nullptr;
    jobject key_ = nullptr;  // global reference to the Java observer

private:
    draxel::Mutex keepAliveMutex_;
    std::shared_ptr<UnifiedBusinessObjectJNIObserver> keepAlive_ GUARDED_BY(keepAliveMutex_);
    std::string typeName_;
    JavaDelegateLevel root_;
    jobject mostDerivedDelegate_ = nullptr;
    jmethodID onGuidChanged_ = nullptr;
};

class UnifiedServiceJNIObserver : public UnifiedBusinessObjectJNIObserver,
                                  public virtual DraxelUnified::UnifiedServiceObserver {
public:
    UnifiedServiceJNIObserver(JNIEnv* env, jobject javaObserver, std::string typeName);
    void OnBulkUpdateInProgressChanged() override;

private:
    JavaDelegateLevel service_;
    jmethodID onBulkUpdateInProgressChanged_ = nullptr;
};

// The root callback delegate.
class UnifiedCallbackDelegate : public ZarvikDelegate,
                                public std::enable_shared_from_this<UnifiedCallbackDelegate>,
                                public virtual DraxelUnified::UnifiedCallback {
public:
    UnifiedCallbackDelegate(JNIEnv* env, jobject javaCallback, std::string typeName);
    virtual ~UnifiedCallbackDelegate();

    jobject getKey() const override { return key_; }
    JavaVM* getJavaVM() const override { return javaVM_; }
    std::string getTypeName() const override { return typeName_; }
    jobject getJavaDelegate() const override { return delegate_; }

private:
    JavaVM* javaVM_ = nullptr;
    jobject key_ = nullptr;
    jobject delegate_ = nullptr;
    std::string typeName_;
};

// The base of a generated callback delegate <C>Delegate: the Java callback as
// key, its Java wrapper "com/morvane/quelto/zarvik/impl/<C>Delegate" (made
// with the callback, "(Lcom/morvane/quelto/zarvik/UnifiedCallback;)V") and
// the wrapper's method ids, looked up once by the derived constructor. Made
// by the delegate cache on the entry point's thread; called on any thread;
// destroyed on the thread that drops the last reference, logging
// "<C>Delegate destructor +" / "-" around leaving the cache and releasing its
// references.
class JavaCallbackDelegate : public ZarvikDelegate {
public:
    JavaCallbackDelegate(JNIEnv* env, jobject javaCallback, std::string typeName, const char* delegateName,
                         const char* className);
    JavaCallbackDelegate(const JavaCallbackDelegate&) = delete;
    JavaCallbackDelegate& operator=(const JavaCallbackDelegate&) = delete;

    jobject getKey() const override { return key_; }
    JavaVM* getJavaVM() const override { return javaVM_; }
    std::string getTypeName() const override { return typeName_; }
    // The Java wrapper (global reference), or null when its class is missing.
    jobject getJavaDelegate() const override { return wrapper_->delegate; }

    // For a service that keeps its registered callbacks only weakly: the
    // registering native makes the delegate hold itself (`self`, once however
    // often) and the unregistering native lets go, so that a registered Java
    // callback is called until it is unregistered. Any thread.
    void holdSelf(std::shared_ptr<JavaCallbackDelegate> self);
    void releaseSelf();

protected:
    ~JavaCallbackDelegate();
    jobject javaDelegate() const { return wrapper_->delegate; }
    // A method of the wrapper's class, or null (logged).
    jmethodID method(JNIEnv* env, const char* name, const char* signature) const {
        return wrapper_->method(env, name, signature);
    }

private:
    JavaVM* javaVM_ = nullptr;
    jobject key_ = nullptr;  // global reference to the Java callback
    std::string typeName_;
    const char* delegateName_;
    std::unique_ptr<JavaDelegateLevel> wrapper_;  // released before the closing log line
    draxel::Mutex holdMutex_;
    std::shared_ptr<JavaCallbackDelegate> held_ GUARDED_BY(holdMutex_);
};

// The registering and unregistering natives of a service that holds its
// callbacks weakly ("callbackLife" in the binding description). Null does nothing.
template <typename Delegate>
void holdCallback(const std::shared_ptr<Delegate>& delegate) {
    if (delegate) {
        delegate->holdSelf(delegate);
    }
}
template <typename Delegate>
void releaseCallback(const std::shared_ptr<Delegate>& delegate) {
    if (delegate) {
        delegate->releaseSelf();
    }
}

// A callback argument: the Java callback's delegate of class Delegate from
// the cache (made on first use), or an empty pointer for a null callback
// (no delegate is made around null). On the entry point's thread.
template <typename Delegate>
std::shared_ptr<Delegate> callbackArg(JNIEnv* env, jobject callback) {
    if (callback == nullptr) {
        return nullptr;
    }
    return cache().find<Delegate>(env, callback);
}

// Held by the register and remove natives for their whole run, so that the
// "already registered?" test, the delegate's creation and the change of the
// object's observer list are one step: a Java observer registered from many
// threads at once is registered once. Never held while an observer is told.
draxel::Mutex& registrationMutex();

// The register and remove natives of an observable interface X: Object is
// X, JniObserver its JNI observer, Observer X's observer interface. Any
// thread.
template <typename Object, typename JniObserver, typename Observer>
void registerObserver(JNIEnv* env, jlong handle, jobject javaObserver) {
    draxel::ScopedLock lock(registrationMutex());
    if (javaObserver == nullptr || cache().isKeyBeingUsed(javaObserver)) {
        return;
    }
    auto object = fromHandle<Object>(handle);
    if (!object) {
        return;
    }
    auto observer = cache().find<JniObserver>(env, javaObserver);
    if (!observer) {
        return;
    }
    observer->keepAlive();
    object->addObserver(std::weak_ptr<Observer>(std::static_pointer_cast<Observer>(observer)));
}

template <typename Object, typename JniObserver, typename Observer>
void removeObserver(JNIEnv* env, jlong handle, jobject javaObserver) {
    std::shared_ptr<JniObserver> observer;  // may be the last reference: released after the lock
    draxel::ScopedLock lock(registrationMutex());
    if (javaObserver == nullptr || cache().findSubMap(javaObserver).count(typeid(JniObserver).name()) == 0) {
        return;  // not registered through this interface
    }
    auto object = fromHandle<Object>(handle);
    observer = cache().find<JniObserver>(env, javaObserver);
    if (!observer) {
        return;
    }
    cache().remove(observer.get());
    if (object) {
        object->removeObserver(std::weak_ptr<Observer>(std::static_pointer_cast<Observer>(observer)));
    }
    observer->releaseKeepAlive();
}

}  // namespace jni
}  // namespace zarvik
