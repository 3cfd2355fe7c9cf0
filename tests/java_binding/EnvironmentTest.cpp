// The shared JNI layer in-process with a real JVM: the thread's environment,
// native threads attached once and detached at their exit.

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "JvmOutput.h"
#include "LayerJvm.h"
#include "ZarvikJni.h"
#include "com_morvane_quelto_zarvik_ObjectFoundry.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

using namespace zarvik::jni;

namespace {

using jvmtest::jvmOutput;

// The fixture holds no JVM of its own: each test obtains one from createLayerJvm and passes it to
// JNI_OnLoad before it uses the layer. The shared part is the check after each test, which reads
// what the JVM printed, so a complaint from the JVM fails a test whose own expectations all held.
class JniEnvironmentLayer : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(jvmOutput().find("WARNING"), std::string::npos) << jvmOutput();
        EXPECT_EQ(jvmOutput().find("FATAL"), std::string::npos) << jvmOutput();
    }
};

// The first block needs a process in which JNI_OnLoad has not run yet, so this test has to come
// before the others here when they share a process; googletest runs them in definition order by
// default.
TEST_F(JniEnvironmentLayer, NativeThreadIsAttachedOnceAndDetachedAtItsExit) {
    {
        // The inner scope ends this capture before the Info capture below begins.
        draxellogger::LogCapture capture(draxellogger::Level::Error);
        EXPECT_EQ(getJavaEnv(), nullptr);  // before the library was loaded
        EXPECT_TRUE(capture.contains("JavaVM is null"));
    }
    JavaVM* vm = layertest::createLayerJvm();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(JNI_OnLoad(vm, nullptr), JNI_VERSION_1_6);

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    JNIEnv* mainEnv = getJavaEnv();  // the VM's creating thread: already attached
    ASSERT_NE(mainEnv, nullptr);
    EXPECT_EQ(capture.count("Native thread attached"), 0u);

    JNIEnv* first = nullptr;
    JNIEnv* second = nullptr;
    // Starts as an error so that a thread body that never reaches GetEnv cannot pass the JNI_OK
    // check.
    jint statusInside = JNI_ERR;
    std::thread native([&] {
        first = getJavaEnv();
        second = getJavaEnv();
        void* env = nullptr;
        // GetEnv never attaches a thread; it returns JNI_EDETACHED for an unattached one. JNI_OK
        // here therefore shows that getJavaEnv did the attaching.
        statusInside = vm->GetEnv(&env, JNI_VERSION_1_6);
        if (first != nullptr) {
            // A Java call from the native thread: a global reference round trip.
            jobject ref = createJvmGlobalRef(first->FindClass("java/lang/String"));
            EXPECT_NE(ref, nullptr);
            destroyJvmGlobalRef(ref);
            // Clears whatever the calls above may have left pending, so the thread does not end
            // with a Java exception.
            first->ExceptionClear();
        }
    });
    // The join makes the values written by the thread readable here. It also waits for the
    // thread's exit work, so the detach message can be counted only after it.
    native.join();
    EXPECT_NE(first, nullptr);
    // Only the pointer values are compared: a JNIEnv belongs to its thread, and that thread has
    // ended.
    EXPECT_EQ(first, second);
    EXPECT_EQ(statusInside, JNI_OK);
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);
    EXPECT_EQ(capture.count("Native thread detached from the JavaVM."), 1u);
    // The Java thread is never detached.
    void* env = nullptr;
    EXPECT_EQ(vm->GetEnv(&env, JNI_VERSION_1_6), JNI_OK);
    EXPECT_EQ(getJavaEnv(), mainEnv);

    // A local reference is released by the reference helpers: a weak reference
    // of another kind is left alone.
    jobject local = mainEnv->NewStringUTF("x");
    destroyJvmGlobalRef(local);
    // A deleted reference would no longer report JNILocalRefType, so this shows that the helper
    // left it alone and the explicit delete is still due.
    EXPECT_EQ(mainEnv->GetObjectRefType(local), JNILocalRefType);
    mainEnv->DeleteLocalRef(local);
}

// The steps build on one another through a single listener and the shared cache, which must be
// empty at the start for the logged sizes to match. The size counts Java objects, not delegates:
// it stays 1 while the listener's sub-map grows to 2 types, and drops to 0 once the key is
// deleted.
TEST_F(JniEnvironmentLayer, DelegateCacheKeepsOneEntryPerJavaObjectWithATypePerDelegateClass) {
    JavaVM* vm = layertest::createLayerJvm();
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(JNI_OnLoad(vm, nullptr), JNI_VERSION_1_6);
    JNIEnv* env = getJavaEnv();
    ASSERT_NE(env, nullptr);
    jclass listenerClass = env->FindClass("com/morvane/quelto/zarvik/probe/DualListener");
    ASSERT_NE(listenerClass, nullptr);
    // AllocObject runs no constructor, so guidChanges starts at Java's default of 0 and a single
    // forwarded call must make it 1.
    jobject listener = env->AllocObject(listenerClass);
    ASSERT_NE(listener, nullptr);
    DelegateCache& delegates = cache();

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto observer = delegates.find<UnifiedBusinessObjectJNIObserver>(env, listener);
    ASSERT_TRUE(observer);
    EXPECT_TRUE(capture.contains("find - New key and type added. Cache size:[1]"));
    EXPECT_NE(observer->getJavaDelegate(), nullptr);  // the Java delegate class was found and made
    // Two JNI references to one object can have different values, so identity is asked of the JVM
    // instead of comparing pointers.
    EXPECT_TRUE(env->IsSameObject(observer->getKey(), listener));
    EXPECT_TRUE(delegates.isKeyBeingUsed(listener));

    auto callback = delegates.find<UnifiedCallbackDelegate>(env, listener);
    ASSERT_TRUE(callback);
    EXPECT_TRUE(capture.contains("find - New type added for existing callback key. Cache size:[1]"));
    EXPECT_EQ(delegates.findSubMap(listener).size(), 2u);
    EXPECT_EQ(delegates.find<UnifiedCallbackDelegate>(env, listener), callback);  // the same Java object again
    EXPECT_TRUE(capture.contains("find - ZarvikDelegate found. Cache size:[1]"));

    // The Java observer's delegate forwards to it.
    observer->OnGuidChanged();
    jfieldID changes = env->GetFieldID(listenerClass, "guidChanges", "I");
    EXPECT_EQ(env->GetIntField(listener, changes), 1);

    // A callback delegate leaves the cache with its destructor.
    callback.reset();
    // The reset destroys the delegate at once, so the cache holds no owning reference to it. The
    // key survives, with size 1, because the observer's type is still filed under it.
    EXPECT_TRUE(capture.contains("UnifiedCallbackDelegate destructor +"));
    EXPECT_TRUE(capture.contains("remove - Type deleted, key still cached. Cache size:[1]"));
    EXPECT_TRUE(capture.contains("UnifiedCallbackDelegate destructor -"));

    // An observer that expired without leaving the cache is not replaced.
    observer.reset();
    // The stale entry makes find return an empty pointer, not a new observer. It stays until
    // deleteKeyFromCache removes the whole key.
    EXPECT_FALSE(delegates.find<UnifiedBusinessObjectJNIObserver>(env, listener));
    EXPECT_TRUE(capture.contains("find - ERROR: Reference to ZarvikDelegate is no longer valid."));
    delegates.deleteKeyFromCache(listener);
    EXPECT_FALSE(delegates.isKeyBeingUsed(listener));
    EXPECT_EQ(delegates.size(), 0u);

    // Removal outcomes that change nothing.
    delegates.remove(nullptr);
    EXPECT_TRUE(capture.contains("remove - Error: null delegate. Cache size:[0]"));
    // Built directly instead of through find, so its key was never entered in the cache. remove
    // gets a raw pointer and the shared pointer here keeps ownership.
    auto orphan = std::make_shared<UnifiedBusinessObjectJNIObserver>(env, listener, "orphan");
    delegates.remove(orphan.get());
    EXPECT_TRUE(capture.contains("remove - Key not found. Cache size:[0]"));
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(listener);
    env->DeleteLocalRef(listenerClass);
}

// A business object that answers a given interface name.
class NamedObject : public DraxelUnified::UnifiedBusinessObject {
public:
    explicit NamedObject(std::string name) : name_(std::move(name)) {}
    void addObserver(std::weak_ptr<DraxelUnified::UnifiedBusinessObjectObserver>) override {}
    void removeObserver(std::weak_ptr<DraxelUnified::UnifiedBusinessObjectObserver>) override {}
    std::shared_ptr<DraxelUnified::UnifiedBusinessObjectNotifiers> getUnifiedBusinessObjectNotifiers() override {
        return nullptr;
    }
    std::string getGuid() const override { return "7"; }
    std::string toString() const override { return name_; }
    // The name selects the Java proxy class: "UnifiedBusinessObject" leads to
    // impl/UnifiedBusinessObjectImpl.
    std::string getInterfaceName() const override { return name_; }

private:
    std::string name_;
};

// Ownership is followed through use_count: makeHandle adds one shared owner, forge adds none, and
// destroyHandle gives that owner back.
TEST_F(JniEnvironmentLayer, ForgeWrapsByInterfaceNameAndGivesNullWithoutAProxyClass) {
    JavaVM* vm = layertest::createLayerJvm();
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(JNI_OnLoad(vm, nullptr), JNI_VERSION_1_6);
    JNIEnv* env = getJavaEnv();
    ASSERT_NE(env, nullptr);

    EXPECT_EQ(Java_com_morvane_quelto_zarvik_ObjectFoundry_forge(env, nullptr, 0), nullptr);

    auto object = std::make_shared<NamedObject>("UnifiedBusinessObject");
    const jlong handle = makeHandle(object);
    jobject proxy = Java_com_morvane_quelto_zarvik_ObjectFoundry_forge(env, nullptr, handle);
    ASSERT_NE(proxy, nullptr);
    jclass proxyClass = env->FindClass("com/morvane/quelto/zarvik/impl/UnifiedBusinessObjectImpl");
    EXPECT_TRUE(env->IsInstanceOf(proxy, proxyClass));
    // The proxy adopted the same handle; forge made no copy.
    jmethodID getHandle = env->GetMethodID(proxyClass, "getNativeHandle", "()J");
    EXPECT_EQ(env->CallLongMethod(proxy, getHandle), handle);
    EXPECT_FALSE(env->ExceptionCheck());
    // One owner is the local variable and one is the handle; a copy made by forge would give 3.
    EXPECT_EQ(object.use_count(), 2);

    // No proxy class for the interface: null, nothing pending.
    auto unknown = std::make_shared<NamedObject>("NoSuchInterface");
    const jlong unknownHandle = makeHandle(unknown);
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    EXPECT_EQ(Java_com_morvane_quelto_zarvik_ObjectFoundry_forge(env, nullptr, unknownHandle), nullptr);
    if (env->ExceptionCheck()) {
        // ExceptionDescribe also clears the exception, so the JNI calls below can still be made.
        env->ExceptionDescribe();
        ADD_FAILURE() << "an exception is pending";
    }
    EXPECT_TRUE(capture.contains("com/morvane/quelto/zarvik/impl/NoSuchInterfaceImpl"));
    // A failed forge leaves the handle with the caller, who must destroy it; the count then goes
    // from 2 back to 1.
    destroyHandle(unknownHandle, "UnifiedBusinessObject");
    EXPECT_EQ(unknown.use_count(), 1);

    // Comes after the last call through the proxy, because the handle value it stores is no longer
    // valid from here on.
    destroyHandle(handle, "UnifiedBusinessObject");  // what the proxy's destructor native does
    EXPECT_EQ(object.use_count(), 1);
    env->DeleteLocalRef(proxyClass);
    env->DeleteLocalRef(proxy);
}

}  // namespace
