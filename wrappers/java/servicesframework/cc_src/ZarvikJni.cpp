/*
 * Carries objects, strings, lists and calls between the native services and Java. On the way in,
 * an entry point turns a Java long back into an object through the handle functions, or gets the
 * delegate of a Java observer or callback from the process-wide cache; results leave as new
 * handles or Java arrays. In the other direction, a delegate builds its Java wrapper when
 * constructed, and observers forward notifications to theirs through callVoid, where a Java
 * exception is logged and cleared. The cache refers only weakly to Java objects and delegates, so
 * a delegate has to leave it before releasing its own key reference.
 */
#include "ZarvikJni.h"

#include <atomic>
#include <stdexcept>
#include <typeinfo>

#include "draxel/Immortal.h"
#include "draxel/JniLocal.h"
#include "draxel/JniStrings.h"
#include "draxel/JniThreadAttachment.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

static const draxellogger::Logger& kLog = draxellogger::getLogger("JNI-Layer");

namespace zarvik {
namespace jni {

namespace {

// JNI descriptors have to match the Java constructor's declared parameter type exactly, or
// GetMethodID finds nothing; a constructor's return type is written as V.
constexpr char kObserverCtor[] = "(Lcom/morvane/quelto/zarvik/UnifiedBusinessObjectObserver;)V";
constexpr char kCallbackCtor[] = "(Lcom/morvane/quelto/zarvik/UnifiedCallback;)V";

}  // namespace

// Callers have to test the result: without a known VM there is no environment to work with.
JNIEnv* getJavaEnv() {
    JavaVM* vm = draxel::jni::loadedJavaVM();
    if (vm == nullptr) {
        DLOG_ERROR(kLog, "JavaVM is null");
        return nullptr;
    }
    return draxel::jni::attachedEnvironment(vm);
}

bool checkJavaException(JNIEnv* env, const char* what) {
    if (env == nullptr || !env->ExceptionCheck()) {
        return false;
    }
    // The throwable is fetched before the clear, which would lose it, and cleared before the calls
    // below, because JNI forbids most calls while an exception is pending.
    const LocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
    env->ExceptionClear();
    std::string text = "(no description)";
    if (thrown) {
        const LocalRef<jclass> throwableClass(env, env->GetObjectClass(thrown.get()));
        jmethodID toStringId = env->GetMethodID(throwableClass.get(), "toString", "()Ljava/lang/String;");
        if (toStringId != nullptr) {
            const LocalRef<jstring> description(env,
                                                static_cast<jstring>(env->CallObjectMethod(thrown.get(), toStringId)));
            // toString is Java code and can throw as well; that second exception is dropped and
            // the text stays "(no description)".
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
            } else if (description) {
                text = toNarrow(env, description.get());
            }
        } else {
            env->ExceptionClear();
        }
    }
    DLOG_ERROR(kLog, "Java exception in " << what << ": " << text);
    return true;
}

jobject createJvmGlobalRef(jobject obj) {
    // A null object skips the environment look-up, so it neither attaches the thread nor logs a
    // missing VM.
    JNIEnv* env = obj == nullptr ? nullptr : getJavaEnv();
    if (env == nullptr) {
        return nullptr;
    }
    jobject ref = env->NewGlobalRef(obj);
    DLOG_INFO(kLog, "JVM Global ref created.");
    return ref;
}

jweak createJvmWeakRef(jobject obj) {
    JNIEnv* env = obj == nullptr ? nullptr : getJavaEnv();
    if (env == nullptr) {
        return nullptr;
    }
    jweak ref = env->NewWeakGlobalRef(obj);
    DLOG_INFO(kLog, "JVM Weak ref created.");
    return ref;
}

void destroyJvmGlobalRef(jobject ref) {
    JNIEnv* env = ref == nullptr ? nullptr : getJavaEnv();
    // The kind is asked of the VM because deleting a local or weak reference with DeleteGlobalRef
    // is not allowed.
    if (env == nullptr || env->GetObjectRefType(ref) != JNIGlobalRefType) {
        return;
    }
    env->DeleteGlobalRef(ref);
    DLOG_INFO(kLog, "JVM Global ref destroyed.");
}

void destroyJvmWeakRef(jweak ref) {
    JNIEnv* env = ref == nullptr ? nullptr : getJavaEnv();
    if (env == nullptr || env->GetObjectRefType(ref) != JNIWeakGlobalRefType) {
        return;
    }
    env->DeleteWeakGlobalRef(ref);
    DLOG_INFO(kLog, "JVM Weak ref destroyed.");
}

jclass findAppClass(JNIEnv* env, const char* name) {
    jclass found = env->FindClass(name);
    if (found != nullptr) {
        return found;
    }
    // A failed FindClass leaves an exception pending, which has to go before the next JNI call.
    env->ExceptionClear();
    // Native threads see only the system class loader: ask the application's.
    jclass global = nullptr;
    {
        draxel::jni::ZarvikJniEnvironment jni;  // may be a local frame: nothing local leaves it
        global = jni.getClass(name);
    }
    if (global == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    // Both ways of finding the class end in a local reference, so callers can put the result into
    // a LocalRef without knowing which one succeeded.
    return static_cast<jclass>(env->NewLocalRef(global));
}

// ---- handles --------------------------------------------------------------

namespace detail {

// What a handle points to. `castType` goes once from null through kWriting to
// the type whose cast `castView` holds; only the thread that moved it off
// null writes `castView`, before publishing the type.
struct HandleBox {
    explicit HandleBox(ObjectPtr held) : object(std::move(held)) {}
    // Being const, the pointer can be read by several threads without a lock while the box exists.
    const ObjectPtr object;
    std::atomic<const std::type_info*> castType{nullptr};
    void* castView = nullptr;  // written once, before castType names its type
};

namespace {
// Marks a box whose view is being written. It differs from the address of the type being looked
// up, so a reader meeting it takes a miss and does its own cast.
const std::type_info* const kWriting = &typeid(void);
}  // namespace

HandleBox* boxOfHandle(jlong handle) {
    // A native handle is the address Java keeps as a long.
    return reinterpret_cast<HandleBox*>(static_cast<std::intptr_t>(handle));  // NOLINT(performance-no-int-to-ptr)
}

const ObjectPtr& boxObject(const HandleBox* box) { return box->object; }

bool cachedView(const HandleBox* box, const std::type_info& type, void*& view) {
    // The acquire pairs with the release store in cacheView: whoever sees the type also sees the
    // finished castView. Types are compared by address, so a type_info with a second address costs
    // another cast but gives no wrong view.
    if (box->castType.load(std::memory_order_acquire) != &type) {
        return false;
    }
    view = box->castView;
    return true;
}

void cacheView(HandleBox* box, const std::type_info& type, void* view) {
    const std::type_info* expected = nullptr;
    // Succeeds once per box. If a handle is first used as type A and then as B, the second
    // exchange finds A instead of null and changes nothing, so B is cast anew on each use. A null
    // view is cached too, which makes a repeated failing cast cheap.
    if (box->castType.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
        box->castView = view;
        box->castType.store(&type, std::memory_order_release);
    }
}

}  // namespace detail

jlong makeHandle(ObjectPtr object) {
    // An empty pointer needs no box, and 0 is what the other handle functions read as "no object".
    if (!object) {
        return 0;
    }
    return makeHandleAlways(std::move(object));
}

jlong makeHandleAlways(ObjectPtr object) {
    auto holder = std::make_unique<detail::HandleBox>(std::move(object));
    // Ownership of the box passes to the number until destroyHandle takes it back. Going through
    // intptr_t keeps the round trip exact where pointers have 32 bits: 0x80001000 becomes the long
    // 0xFFFFFFFF80001000, and boxOfHandle cuts it back to 0x80001000.
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(holder.release()));
}

ObjectPtr objectOfHandle(jlong handle) {
    if (handle == 0) {
        return nullptr;
    }
    // Returns a copy that shares ownership, so the object outlives the handle for as long as the
    // caller keeps the result.
    return detail::boxOfHandle(handle)->object;
}

void destroyHandle(jlong handle, const char* typeName) {
    if (handle == 0) {
        throw draxel::jni::JavaException("java/lang/IllegalArgumentException",
                                         std::string(typeName) + " is pointing to NULL");
    }
    // Deletes the box at the end of the scope. The object itself goes only if this was its last
    // owner, but the handle's number is dead from here on and must not be used again.
    std::unique_ptr<detail::HandleBox> holder(detail::boxOfHandle(handle));
}

void throwEmptyObject(const char* typeName, const char* operation) {
    throw draxel::jni::JavaException("java/lang/NullPointerException",
                                     std::string(operation) + ": the " + typeName + " object is empty");
}

jlongArray toJavaHandles(JNIEnv* env, const std::vector<ObjectPtr>* objects) {
    if (objects == nullptr) {
        return nullptr;
    }
    const auto size = static_cast<jsize>(objects->size());
    // The array is made before any handle, so a failed allocation leaves no boxes behind without
    // an owner.
    jlongArray array = env->NewLongArray(size);
    if (array == nullptr) {
        return nullptr;  // OutOfMemoryError pending
    }
    std::vector<jlong> handles;
    handles.reserve(objects->size());
    for (const auto& object : *objects) {
        // Each element gets a box of its own, even when the list names the same object twice, so
        // Java has to destroy each non-zero handle separately.
        handles.push_back(makeHandle(object));
    }
    env->SetLongArrayRegion(array, 0, size, handles.data());
    return array;
}

jobjectArray toJava(JNIEnv* env, const std::shared_ptr<std::vector<std::string>>& list) {
    if (!list) {
        return nullptr;
    }
    const LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass) {
        return nullptr;
    }
    // Held in a LocalRef so that the early return in the loop frees the array; release() at the
    // end hands it to the caller.
    LocalRef<jobjectArray> array(env,
                                 env->NewObjectArray(static_cast<jsize>(list->size()), stringClass.get(), nullptr));
    if (!array) {
        return nullptr;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        // Freed on every pass, so a long list does not fill the VM's local reference table.
        const LocalRef<jstring> text(env, toJString(env, (*list)[i]));
        if (!text) {
            return nullptr;
        }
        env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), text.get());
    }
    return array.release();
}

jlongArray toJavaNumbers(JNIEnv* env, const std::vector<std::uint32_t>* values) {
    if (values == nullptr) {
        return nullptr;
    }
    const auto size = static_cast<jsize>(values->size());
    jlongArray array = env->NewLongArray(size);
    if (array == nullptr) {
        return nullptr;  // OutOfMemoryError pending
    }
    // The source type is unsigned, so 0xFFFFFFFF arrives in Java as 4294967295 and not as -1.
    std::vector<jlong> widened(values->begin(), values->end());  // zero-extended
    env->SetLongArrayRegion(array, 0, size, widened.data());
    return array;
}

void handOverFailed(JNIEnv* env, const char* what) {
    DLOG_ERROR(kLog, "The arguments of " << what << " could not be made: not called");
    // Besides logging, this clears the pending error, so the native thread can go on making JNI
    // calls.
    checkJavaException(env, what);
}

void dropHandles(JNIEnv* env, jlongArray handles) {
    if (handles == nullptr) {
        return;
    }
    const jsize size = env->GetArrayLength(handles);
    std::vector<jlong> values(static_cast<std::size_t>(size));
    // Works on a copy: the Java array keeps its old numbers, which are no longer valid handles
    // after the loop. Zeros are skipped by the overload for a single handle.
    env->GetLongArrayRegion(handles, 0, size, values.data());
    for (jlong handle : values) {
        dropHandles(env, handle);
    }
}

void allocationFailed(const char* what) {
    throw std::runtime_error(std::string("the Java VM could not allocate ") + what);
}

namespace detail {

std::vector<std::uint32_t> lowWords(JNIEnv* env, jlongArray array) {
    jlong* elements = env->GetLongArrayElements(array, nullptr);
    if (elements == nullptr) {
        allocationFailed("a number list");
    }
    const jsize size = env->GetArrayLength(array);
    std::vector<std::uint32_t> values;
    values.reserve(static_cast<std::size_t>(size));
    for (jsize i = 0; i < size; ++i) {
        // Keeps the low 32 bits: 4294967301 (0x100000005) becomes 5, and -1 becomes 4294967295.
        values.push_back(static_cast<std::uint32_t>(elements[i]));
    }
    env->ReleaseLongArrayElements(array, elements, JNI_ABORT);  // read only
    return values;
}

}  // namespace detail

std::shared_ptr<std::vector<std::string>> textListArg(JNIEnv* env, jobjectArray array) {
    if (array == nullptr) {
        return nullptr;
    }
    const jsize size = env->GetArrayLength(array);
    auto list = std::make_shared<std::vector<std::string>>();
    list->reserve(static_cast<std::size_t>(size));
    for (jsize i = 0; i < size; ++i) {
        // One local reference per pass, freed before the next, so the array's length does not
        // matter to the local reference table.
        const LocalRef<jstring> element(env, static_cast<jstring>(env->GetObjectArrayElement(array, i)));
        list->push_back(toNarrow(env, element.get()));
    }
    return list;
}

// ---- delegate cache -------------------------------------------------------

draxel::Mutex& registrationMutex() {
    static draxel::Immortal<draxel::Mutex> mutex;  // natives may run until the process ends
    return *mutex;
}

DelegateCache& cache() {
    static draxel::Immortal<DelegateCache> instance;  // used by delegates until the process ends
    return *instance;
}

// Searches one by one because two references to the same Java object can have different values, so
// only IsSameObject can match them. The result points into entries_: use it only under the lock
// and before the vector changes.
DelegateCache::Entry* DelegateCache::entryFor(JNIEnv* env, jobject obj) {
    // The test for a null object matters: a weak key whose object was collected compares equal to
    // null, so null would match a dead entry.
    if (env == nullptr || obj == nullptr) {
        return nullptr;
    }
    for (auto& entry : entries_) {
        if (env->IsSameObject(entry.key, obj)) {
            return &entry;
        }
    }
    return nullptr;
}

// Call it without holding mutex_, because size() takes that lock itself; find therefore unlocks
// first.
void DelegateCache::logFind(const char* message) {
    DLOG_INFO(kLog, "find - " << message << " Cache size:[" << size() << "]");
}

std::size_t DelegateCache::size() {
    draxel::ScopedLock lock(mutex_);
    return entries_.size();
}

bool DelegateCache::isKeyBeingUsed(jobject obj) {
    // Fetched before the lock, since it may have to attach the thread to the VM.
    JNIEnv* env = getJavaEnv();
    draxel::ScopedLock lock(mutex_);
    // Looks at the key alone: the answer is true even if the delegates cached under it have
    // expired.
    return entryFor(env, obj) != nullptr;
}

DelegateCache::TypeMap DelegateCache::findSubMap(jobject obj) {
    JNIEnv* env = getJavaEnv();
    draxel::ScopedLock lock(mutex_);
    Entry* entry = entryFor(env, obj);
    // Returns a copy, so the caller can search it after the lock is gone; later changes to the
    // cache do not show in it.
    return entry == nullptr ? TypeMap{} : entry->types;
}

void DelegateCache::insertSubMap(jobject obj, const TypeMap& typeMap) {
    JNIEnv* env = getJavaEnv();
    if (env == nullptr || obj == nullptr) {
        return;
    }
    draxel::ScopedLock lock(mutex_);
    Entry* entry = entryFor(env, obj);
    if (entry != nullptr) {
        // Replaces the whole map of a known key; types missing from the new map are lost, not
        // merged.
        entry->types = typeMap;
        return;
    }
    // The entry owns this weak reference, so whoever erases the entry also has to destroy it.
    jweak key = env->NewWeakGlobalRef(obj);
    if (key != nullptr) {
        entries_.push_back(Entry{key, typeMap});
    }
}

void DelegateCache::deleteKeyFromCache(jobject obj) {
    JNIEnv* env = getJavaEnv();
    jweak released = nullptr;
    {
        draxel::ScopedLock lock(mutex_);
        for (auto it = entries_.begin(); env != nullptr && obj != nullptr && it != entries_.end(); ++it) {
            if (env->IsSameObject(it->key, obj)) {
                // Copied out before the erase destroys the entry; the reference itself is deleted
                // after the lock. The loop has to stop here because the erase invalidates its
                // iterator.
                released = it->key;
                entries_.erase(it);
                break;
            }
        }
    }
    destroyJvmWeakRef(released);
}

void DelegateCache::remove(const ZarvikDelegate* delegate) {
    const char* message = "Error: null delegate.";
    if (delegate != nullptr) {
        // Asked of the delegate before the lock. The key reference must still be alive, as it is
        // what finds the entry, so destructors call remove before they release it.
        const jobject key = delegate->getKey();
        const std::string typeName = delegate->getTypeName();
        JNIEnv* env = getJavaEnv();
        jweak released = nullptr;
        {
            draxel::ScopedLock lock(mutex_);
            Entry* entry = entryFor(env, key);
            if (entry == nullptr) {
                message = "Key not found.";
            } else if (entry->types.erase(typeName) == 0) {
                message = "Error: can't find a submap for given key.";
            } else if (!entry->types.empty()) {
                message = "Type deleted, key still cached.";
            } else {
                // The last type is gone, so the key goes too; a key with other types left stays
                // cached.
                released = entry->key;
                // The entry's distance from the start of the vector is its index: for the third
                // entry, 2.
                entries_.erase(entries_.begin() + (entry - entries_.data()));
                message = "Key erased from cache.";
            }
        }
        destroyJvmWeakRef(released);
    }
    DLOG_INFO(kLog, "remove - " << message << " Cache size:[" << size() << "]");
}

// ---- Java delegates -------------------------------------------------------

JavaDelegateLevel::JavaDelegateLevel(JNIEnv* env, jobject javaObserver, const char* className,
                                     const char* ctorSignature, bool logged) {
    // Each failure below leaves both members null. The level still counts as constructed, and its
    // look-ups and calls then do nothing.
    const LocalRef<jclass> found(env, findAppClass(env, className));
    if (!found) {
        DLOG_ERROR(kLog, "Java delegate class not found: " << className);
        return;
    }
    jmethodID ctor = env->GetMethodID(found.get(), "<init>", ctorSignature);
    if (ctor == nullptr) {
        env->ExceptionClear();
        DLOG_ERROR(kLog, "Java delegate constructor not found: " << className);
        return;
    }
    const LocalRef<jobject> created(env, env->NewObject(found.get(), ctor, javaObserver));
    // The exception check comes first, so that a throwing Java constructor is logged and cleared
    // before the next JNI call.
    if (!checkJavaException(env, className) && created) {
        delegate = logged ? createJvmGlobalRef(created.get()) : env->NewGlobalRef(created.get());
        // The local reference ends with this constructor, while method() needs the class
        // afterwards.
        delegateClass = static_cast<jclass>(env->NewGlobalRef(found.get()));
    }
}

JavaDelegateLevel::~JavaDelegateLevel() {
    destroyJvmGlobalRef(delegate);
    if (delegateClass != nullptr) {
        if (JNIEnv* env = getJavaEnv()) {
            env->DeleteGlobalRef(delegateClass);
        }
    }
}

jmethodID JavaDelegateLevel::method(JNIEnv* env, const char* name, const char* signature) const {
    if (delegateClass == nullptr) {
        return nullptr;
    }
    jmethodID id = env->GetMethodID(delegateClass, name, signature);
    if (id == nullptr) {
        // Clears the error of the failed look-up so that the next one can run. The null id is a
        // valid outcome: callVoid and callLists skip it.
        env->ExceptionClear();
        DLOG_ERROR(kLog, "Java delegate method not found: " << name << signature);
    }
    return id;
}

// An exception thrown by the Java method ends here, so the native code that sent the notification
// carries on.
void callVoid(const JavaDelegateLevel& level, jmethodID method, const char* name) {
    if (level.delegate == nullptr || method == nullptr) {
        return;
    }
    JNIEnv* env = getJavaEnv();
    if (env == nullptr) {
        return;
    }
    env->CallVoidMethod(level.delegate, method);
    checkJavaException(env, name);
}

void callLists(const JavaDelegateLevel& level, jmethodID method, const char* name, jobject added, jobject removed) {
    JNIEnv* env = getJavaEnv();
    if (env == nullptr || level.delegate == nullptr || method == nullptr) {
        return;
    }
    // The two lists stay the caller's: their references are not released here.
    env->CallVoidMethod(level.delegate, method, added, removed);
    checkJavaException(env, name);
}

// Members are initialised in the order the class declares them. mostDerivedDelegate_ and
// onGuidChanged_ read root_, so root_ has to stay declared before them.
UnifiedBusinessObjectJNIObserver::UnifiedBusinessObjectJNIObserver(JNIEnv* env, jobject javaObserver,
                                                                   std::string typeName)
    : javaVM_(draxel::jni::loadedJavaVM()),
      key_(createJvmGlobalRef(javaObserver)),
      typeName_(std::move(typeName)),
      root_(env, javaObserver, "com/morvane/quelto/zarvik/impl/UnifiedBusinessObjectObserverDelegate", kObserverCtor),
      mostDerivedDelegate_(root_.delegate),
      onGuidChanged_(root_.method(env, "OnGuidChanged", "()V")) {}

// Releases the key alone; root_ releases its own references when it is destroyed after this body.
UnifiedBusinessObjectJNIObserver::~UnifiedBusinessObjectJNIObserver() { destroyJvmGlobalRef(key_); }

void UnifiedBusinessObjectJNIObserver::OnGuidChanged() { callVoid(root_, onGuidChanged_, "OnGuidChanged"); }

void UnifiedBusinessObjectJNIObserver::keepAlive() {
    // Needs a shared_ptr that already owns the observer, so it cannot be called from a
    // constructor. The stored pointer forms a deliberate cycle: registerObserver passes on only a
    // weak pointer, and without the cycle the observer could die when that native returns.
    auto self = shared_from_this();
    draxel::ScopedLock lock(keepAliveMutex_);
    keepAlive_ = std::move(self);
}

void UnifiedBusinessObjectJNIObserver::releaseKeepAlive() {
    std::shared_ptr<UnifiedBusinessObjectJNIObserver> released;  // may be the last: goes after the lock
    draxel::ScopedLock lock(keepAliveMutex_);
    released.swap(keepAlive_);
    // The mutex is a member of this object, so it has to be unlocked before `released` can destroy
    // the object and the mutex with it.
    lock.unlock();
}

UnifiedServiceJNIObserver::UnifiedServiceJNIObserver(JNIEnv* env, jobject javaObserver, std::string typeName)
    : UnifiedBusinessObjectJNIObserver(env, javaObserver, std::move(typeName)),
      service_(env, javaObserver, "com/morvane/quelto/zarvik/impl/UnifiedServiceObserverDelegate", kObserverCtor),
      onBulkUpdateInProgressChanged_(service_.method(env, "OnBulkUpdateInProgressChanged", "()V")) {
    // Replaces the root level's delegate as the answer of getJavaDelegate. The pointer is only
    // borrowed; service_ owns the reference. OnGuidChanged still goes to the root level's own Java
    // object.
    setMostDerived(service_);
}

void UnifiedServiceJNIObserver::OnBulkUpdateInProgressChanged() {
    callVoid(service_, onBulkUpdateInProgressChanged_, "OnBulkUpdateInProgressChanged");
}

UnifiedCallbackDelegate::UnifiedCallbackDelegate(JNIEnv* env, jobject javaCallback, std::string typeName)
    : javaVM_(draxel::jni::loadedJavaVM()), typeName_(std::move(typeName)) {
    // Made first because the Java constructor below receives this reference.
    key_ = env->NewGlobalRef(javaCallback);
    const LocalRef<jclass> found(env, findAppClass(env, "com/morvane/quelto/zarvik/impl/UnifiedCallbackDelegate"));
    // Without the class, delegate_ stays null and the native delegate still exists, with a valid
    // key.
    if (!found) {
        return;
    }
    jmethodID ctor = env->GetMethodID(found.get(), "<init>", kCallbackCtor);
    if (ctor == nullptr) {
        env->ExceptionClear();
    } else {
        const LocalRef<jobject> created(env, env->NewObject(found.get(), ctor, key_));
        if (!checkJavaException(env, "UnifiedCallbackDelegate") && created) {
            delegate_ = env->NewGlobalRef(created.get());
        }
    }
}

UnifiedCallbackDelegate::~UnifiedCallbackDelegate() {
    DLOG_INFO(kLog, "UnifiedCallbackDelegate destructor +");
    // Has to come before key_ is destroyed, because the cache finds its entry by comparing that
    // reference.
    cache().remove(this);
    destroyJvmGlobalRef(key_);
    destroyJvmGlobalRef(delegate_);
    DLOG_INFO(kLog, "UnifiedCallbackDelegate destructor -");
}

// delegateName is kept as a plain pointer and read again in the destructor, so its text has to
// outlive the delegate, as a string literal does. className is needed only during construction.
JavaCallbackDelegate::JavaCallbackDelegate(JNIEnv* env, jobject javaCallback, std::string typeName,
                                           const char* delegateName, const char* className)
    : javaVM_(draxel::jni::loadedJavaVM()),
      key_(env->NewGlobalRef(javaCallback)),
      typeName_(std::move(typeName)),
      delegateName_(delegateName),
      wrapper_(std::make_unique<JavaDelegateLevel>(env, javaCallback, className, kCallbackCtor, false)) {}

void JavaCallbackDelegate::holdSelf(std::shared_ptr<JavaCallbackDelegate> self) {
    draxel::ScopedLock lock(holdMutex_);
    // Holds do not add up: after two calls to holdSelf, one releaseSelf lets go.
    if (!held_) {
        held_ = std::move(self);
    }
}

void JavaCallbackDelegate::releaseSelf() {
    std::shared_ptr<JavaCallbackDelegate> released;  // may be the last: destroyed after the lock
    draxel::ScopedLock lock(holdMutex_);
    released.swap(held_);
    // Unlocked before `released` ends, since dropping the last reference destroys holdMutex_ as
    // well.
    lock.unlock();
}

JavaCallbackDelegate::~JavaCallbackDelegate() {
    DLOG_INFO(kLog, delegateName_ << " destructor +");
    // Leaves the cache while key_ is still a live reference, as the look-up depends on it.
    cache().remove(this);
    destroyJvmGlobalRef(key_);
    wrapper_.reset();
    DLOG_INFO(kLog, delegateName_ << " destructor -");
}

}  // namespace jni
}  // namespace zarvik
