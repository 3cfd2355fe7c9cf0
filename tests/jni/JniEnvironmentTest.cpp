// The JNI environment, class look-up and network-interface queries in a real
// JVM. Each case runs in its own process with its own JVM.

#include <gtest/gtest.h>
#include <jni.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestJvm.h"
#include "TestSupport.h"
#include "draxel/AndroidInterfaceCheck.h"
#include "draxel/EntryPoint.h"
#include "draxel/JniEntryPoint.h"
#include "draxel/JniLocal.h"
#include "draxel/JniStrings.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"

namespace {

// Slash form, as getClass() takes it. The class is loaded by the application's class loader, so
// FindClass on a native thread does not see it.
const char* const kInfoClass = "com/morvane/quelto/zarvik/ZarvikNetworkInterfaceInfo";

// The JavaVM may be used from every thread, but g_mainEnv only on the thread that created the JVM;
// native threads here get theirs from ZarvikJniEnvironment.
JavaVM* g_vm = nullptr;
JNIEnv* g_mainEnv = nullptr;

// The process's JVM, created on first use; with ZARVIK_JNI_XCHECK set it runs
// with -Xcheck:jni.
JNIEnv* mainEnv() {
    // A failed creation leaves g_vm null, so the function answers null and the next call tries
    // again.
    if (g_vm == nullptr) {
        g_vm = jnitest::createTestJvm(ZARVIK_JNI_BOOT_CLASSES, &g_mainEnv);
    }
    return g_vm != nullptr ? g_mainEnv : nullptr;
}

// Loads ZarvikJniHelper through its own class loader, binds its native
// initialise() and calls it, as the Java application does at start.
jclass initialiseHelper() { return jnitest::initialiseHelperFromJava(mainEnv(), ZARVIK_JNI_APP_CLASSES); }

// Sets what the Java interface-information class answers.
void configureInterfaces(const char* mode, bool available, const char* names, const char* address) {
    // Works only after initialiseHelper(), since both the environment and the class look-up depend
    // on it. A failed ASSERT returns from this helper alone and does not stop the test.
    draxel::jni::ZarvikJniEnvironment jni;
    ASSERT_TRUE(jni.environmentAvailable());
    jclass info = jni.getClass(kInfoClass);
    ASSERT_NE(info, nullptr);
    JNIEnv* env = jni.getJNIEnv();
    // The signature reads String, boolean, String, String, returning void, and must match the Java
    // declaration exactly; otherwise the look-up gives null and leaves a NoSuchMethodError
    // pending.
    jmethodID configure =
        env->GetStaticMethodID(info, "configure", "(Ljava/lang/String;ZLjava/lang/String;Ljava/lang/String;)V");
    ASSERT_NE(configure, nullptr);
    jstring jmode = env->NewStringUTF(mode);
    jstring jnames = env->NewStringUTF(names);
    jstring jaddress = env->NewStringUTF(address);
    env->CallStaticVoidMethod(info, configure, jmode, available ? JNI_TRUE : JNI_FALSE, jnames, jaddress);
    env->DeleteLocalRef(jmode);
    env->DeleteLocalRef(jnames);
    env->DeleteLocalRef(jaddress);
    // The check may come after the deletions because DeleteLocalRef is one of the few JNI calls
    // permitted while an exception is pending.
    ASSERT_FALSE(env->ExceptionCheck());
}

// Runs `body` on a fresh native pthread and waits for it.
void onNativeThread(const std::function<void()>& body) {
    pthread_t thread;
    // pthread_create needs a plain function pointer, which only a lambda without captures converts
    // to, so the body travels through the void pointer argument.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The address of the caller's function object is enough, because this function does not return
    // before the thread has finished. If creation fails, the ASSERT returns before joining a
    // thread that does not exist.
    ASSERT_EQ(pthread_create(&thread, nullptr, trampoline, const_cast<std::function<void()>*>(&body)), 0);
    // The join returns only after the thread's exit work has run, so callers can count the detach
    // message straight away.
    pthread_join(thread, nullptr);
}

// Asks about the calling thread and does not attach it: JNI_EDETACHED before an attachment, JNI_OK
// with one. g_vm must already be set.
jint threadEnvStatus() {
    void* env = nullptr;
    return g_vm->GetEnv(&env, JNI_VERSION_1_6);
}

}  // namespace

TEST(JniEnvironment, UnavailableBeforeInitialise) {
    ASSERT_NE(mainEnv(), nullptr);  // a VM exists, but initialise() has not run
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    {
        // Each method has to be harmless on an unavailable environment: false, null, and no use of
        // the missing JNIEnv.
        draxel::jni::ZarvikJniEnvironment jni;
        EXPECT_FALSE(jni.environmentAvailable());
        EXPECT_EQ(jni.getJNIEnv(), nullptr);
        EXPECT_FALSE(jni.handleException(true));
        EXPECT_EQ(jni.getClass(kInfoClass), nullptr);
    }
    EXPECT_TRUE(capture.contains("zarvik_jvm_cached is NULL"));
    // Without Java, interfaces count as available, while the address and the name list come back
    // empty. Once Java can be reached but throws, the query without a name answers false instead,
    // as the last AndroidInterfaceCheck case shows.
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable());
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable("wlan0"));
    EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceIPv4Address("wlan0"), "");
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::getInterfaceName().empty());
}

TEST(JniEnvironment, OnLoadKeepsTheVmAndAnswersVersion16) {
    ASSERT_NE(mainEnv(), nullptr);
    // Creating a JVM does not make it known to the library; the pointer is recorded by JNI_OnLoad,
    // which this test has to call itself.
    EXPECT_EQ(draxel::jni::loadedJavaVM(), nullptr);
    // The version keeps the major number in the upper 16 bits and the minor in the lower: 1 and 6
    // give 0x00010006.
    EXPECT_EQ(JNI_OnLoad(g_vm, nullptr), 0x10006);
    EXPECT_EQ(draxel::jni::loadedJavaVM(), g_vm);
}

TEST(JniEnvironment, InitialiseCapturesTheClassLoader) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    ASSERT_NE(initialiseHelper(), nullptr);
    for (const char* step :
         {"getting java/lang/class reference", "finding getClassLoader methodID", "calling getClassLoader",
          "getting global ref to classLoader object", "finding ClassLoader class", "finding loadClass methodID",
          "ZarvikJniHelper_initialise done"}) {
        // Exactly one message per step shows that the sequence ran through to its end and that no
        // step was repeated.
        EXPECT_EQ(capture.count(step), 1u) << step;
    }

    // On the VM's own thread: no attach, no detach.
    draxellogger::LogCapture scope(draxellogger::Level::Debug);
    {
        draxel::jni::ZarvikJniEnvironment jni;
        ASSERT_TRUE(jni.environmentAvailable());
        // On the thread that created the JVM the scope must hand back the existing environment,
        // and its end must not detach that thread.
        EXPECT_EQ(jni.getJNIEnv(), g_mainEnv);
    }
    EXPECT_TRUE(scope.contains("jvm thread, already attached"));
    EXPECT_TRUE(scope.contains("not a native thread, no need to detach"));
    EXPECT_FALSE(scope.contains("attaching native thread"));
    EXPECT_EQ(threadEnvStatus(), JNI_OK);
}

TEST(JniEnvironment, NativeThreadIsAttachedAndFindsAppClassThroughTheLoader) {
    ASSERT_NE(initialiseHelper(), nullptr);
    // Filled in by the native thread and read after it has been joined. The three states follow
    // one thread before, during and after a scope.
    jclass onThread = nullptr;
    jint before = 0;
    jint inside = 0;
    jint after = 0;
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    onNativeThread([&] {
        before = threadEnvStatus();
        {
            draxel::jni::ZarvikJniEnvironment jni;
            inside = threadEnvStatus();
            // Returning early leaves onThread null, so the assertion after the join stops the
            // test.
            if (!jni.environmentAvailable()) {
                return;
            }
            onThread = jni.getClass(kInfoClass);
            // A system class is found by FindClass directly.
            EXPECT_NE(jni.getClass("java/lang/String"), nullptr);
            // Names are case-sensitive: another spelling is another (missing) class.
            EXPECT_EQ(jni.getClass("com/morvane/quelto/zarvik/zarviknetworkinterfaceinfo"), nullptr);
            // An empty name is turned down before any look-up, with a log line of its own.
            EXPECT_EQ(jni.getClass(""), nullptr);
            // The miss above raised a ClassNotFoundException in Java; getClass() has to clear it,
            // or the next JNI call on this thread would be illegal.
            EXPECT_FALSE(jni.getJNIEnv()->ExceptionCheck());
        }
        after = threadEnvStatus();
        // A second scope on the same thread uses the same attachment.
        draxel::jni::ZarvikJniEnvironment again;
        // Together with the counts of one below, this shows that neither the end of the first
        // scope nor the start of the second touches the attachment.
        EXPECT_TRUE(again.environmentAvailable());
    });
    EXPECT_EQ(before, JNI_EDETACHED);
    EXPECT_EQ(inside, JNI_OK);
    EXPECT_EQ(after, JNI_OK);  // attached until the thread exits
    ASSERT_NE(onThread, nullptr);
    EXPECT_EQ(capture.count("attaching native thread"), 1u);
    EXPECT_EQ(capture.count("attached thread successfully"), 1u);
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);
    EXPECT_EQ(capture.count("Native thread detached from the JavaVM."), 1u);      // at its exit
    // Of the four look-ups, java/lang/String is found directly and the empty name never gets that
    // far, which leaves two for the loader.
    EXPECT_EQ(capture.count("calling FindClass method using class loader"), 2u);  // the app class and the miss
    EXPECT_TRUE(capture.contains("failed to find class : 'com/morvane/quelto/zarvik/zarviknetworkinterfaceinfo'"));
    EXPECT_TRUE(capture.contains("className is empty, cannot lookup class"));

    // The global reference is cached and shared by later look-ups.
    draxel::jni::ZarvikJniEnvironment jni;
    // Comparing the pointers is valid only because the cached reference itself is returned; two
    // separate look-ups could give different references to one class.
    EXPECT_EQ(jni.getClass(kInfoClass), onThread);
    EXPECT_TRUE(capture.contains("returning cached reference for class : '" + std::string(kInfoClass) + "'"));
    // A local reference would have died with the thread that made it. Only a global one can be
    // kept in a cache and used here after that thread has gone.
    EXPECT_EQ(g_mainEnv->GetObjectRefType(onThread), JNIGlobalRefType);
}

TEST(JniEnvironment, NativeThreadFindsAClassJavaHasAlreadyLoaded) {
    ASSERT_NE(initialiseHelper(), nullptr);
    JNIEnv* env = mainEnv();
    // The application loads the class through its loader before any native
    // thread asks for it.
    jclass launcher = env->FindClass("ZarvikTestLauncher");
    ASSERT_NE(launcher, nullptr);
    jmethodID loadInfo = env->GetStaticMethodID(launcher, "loadInterfaceInfo", "()Ljava/lang/Class;");
    ASSERT_NE(loadInfo, nullptr);
    // Java does the loading, so the class is already defined in the application's loader when the
    // native thread asks for it.
    auto loaded = static_cast<jclass>(env->CallStaticObjectMethod(launcher, loadInfo));
    env->DeleteLocalRef(launcher);
    ASSERT_FALSE(env->ExceptionCheck());
    ASSERT_NE(loaded, nullptr);
    // The native thread compares against this object, and a local reference is valid only on the
    // thread that created it.
    jobject loadedRef = env->NewGlobalRef(loaded);
    env->DeleteLocalRef(loaded);

    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    bool same = false;
    std::vector<std::string> names;
    onNativeThread([&] {
        draxel::jni::ZarvikJniEnvironment jni;
        if (!jni.environmentAvailable()) {
            return;
        }
        jclass found = jni.getClass(kInfoClass);
        // IsSameObject compares the classes behind the references. A plain pointer comparison
        // would fail, since the cache holds a different global reference.
        same = found != nullptr && jni.getJNIEnv()->IsSameObject(found, loadedRef) == JNI_TRUE;
        EXPECT_FALSE(jni.getJNIEnv()->ExceptionCheck());
    });
    EXPECT_TRUE(same);
    EXPECT_FALSE(capture.contains("failed to find class"));

    // Interface queries from a native thread now reach the Java answers.
    configureInterfaces("normal", false, "wlan0|rmnet0", "192.0.2.7");
    onNativeThread([&] {
        names = draxel::AndroidInterfaceCheck::getInterfaceName();
        EXPECT_FALSE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable());
    });
    EXPECT_EQ(names, (std::vector<std::string>{"wlan0", "rmnet0"}));

    // A class the loader does not have is still a miss, logged with Java's reason.
    onNativeThread([&] {
        draxel::jni::ZarvikJniEnvironment jni;
        EXPECT_EQ(jni.getClass("com/morvane/quelto/zarvik/Missing"), nullptr);
        EXPECT_FALSE(jni.getJNIEnv()->ExceptionCheck());
    });
    // The loader takes dotted names, so the slashes of the look-up have become dots in Java's
    // message, while the library's own message keeps the name as it was passed.
    EXPECT_TRUE(capture.contains("java.lang.ClassNotFoundException: com.morvane.quelto.zarvik.Missing"));
    EXPECT_TRUE(capture.contains("failed to find class : 'com/morvane/quelto/zarvik/Missing'"));
    env->DeleteGlobalRef(loadedRef);
}

TEST(JniEnvironment, HandleExceptionClearsAndReports) {
    ASSERT_NE(initialiseHelper(), nullptr);
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    draxel::jni::ZarvikJniEnvironment jni;
    JNIEnv* env = jni.getJNIEnv();
    // With nothing pending the answer is false, so the return value tells a caller whether the
    // preceding Java call failed.
    EXPECT_FALSE(jni.handleException(true));
    // ThrowNew only marks the exception as pending and returns; the C++ code runs on until
    // something checks for it.
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "boom");
    EXPECT_TRUE(jni.handleException(true));
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_TRUE(capture.contains("Exception was thrown"));
    EXPECT_TRUE(capture.contains("java.lang.IllegalStateException: boom"));
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "quiet");
    // The argument decides only about logging. The exception is still reported, and the text
    // "quiet" must not appear in the log.
    EXPECT_TRUE(jni.handleException(false));
    EXPECT_FALSE(capture.contains("quiet"));
}

TEST(AndroidInterfaceCheck, AnswersFromJava) {
    ASSERT_NE(initialiseHelper(), nullptr);
    // The names are split at each bar and empty parts are kept: "wlan0||rmnet0" gives "wlan0", ""
    // and "rmnet0". The false is the answer for the query without a name.
    configureInterfaces("normal", false, "wlan0||rmnet0", "192.0.2.7");
    onNativeThread([] {
        EXPECT_FALSE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable());
        EXPECT_TRUE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable("wlan0"));
        EXPECT_FALSE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable("eth9"));
        // An empty interface name counts as available even though the query without a name answers
        // false here, whereas the address of an empty name is an empty string.
        EXPECT_TRUE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable(""));
        EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceIPv4Address("rmnet0"), "192.0.2.7");
        EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceIPv4Address("eth9"), "");
        EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceIPv4Address(""), "");
        EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceName(), (std::vector<std::string>{"wlan0", "", "rmnet0"}));
    });
    // An empty answer gives an empty list rather than a list with one empty name. These queries
    // run on the main thread, so both kinds of thread are covered.
    configureInterfaces("normal", true, "", "");
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable());
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::getInterfaceName().empty());  // empty answer

    // In this mode the address and name queries must come back empty instead of failing on a null
    // string.
    configureInterfaces("null", true, "wlan0", "");
    EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceIPv4Address("wlan0"), "");
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::getInterfaceName().empty());
}

TEST(AndroidInterfaceCheck, JavaExceptionsGiveTheFailureValues) {
    ASSERT_NE(initialiseHelper(), nullptr);
    configureInterfaces("throw", true, "wlan0", "192.0.2.7");
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // An exception does not give the same answer everywhere: the general query says false, the
    // query for a named interface says true, and the other two return empty values.
    EXPECT_FALSE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable());
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::isNetworkInterfaceAvailable("wlan0"));
    EXPECT_EQ(draxel::AndroidInterfaceCheck::getInterfaceIPv4Address("wlan0"), "");
    EXPECT_TRUE(draxel::AndroidInterfaceCheck::getInterfaceName().empty());
    // Four queries were made, so each must report its exception exactly once.
    EXPECT_EQ(capture.count("Exception was thrown"), 4u);
    EXPECT_FALSE(g_mainEnv->ExceptionCheck());
}

// The foundation's reference holder and frame on a native thread, which
// never returns to Java to free its local references: holders in a loop
// delete each reference once (a second delete or a use after it is what
// -Xcheck:jni reports, in the run below); a frame hands one value out to the
// frame outside, as a live local reference there; a holder moves and
// resets; a name that is not ASCII is refused, with nothing pending.
TEST(JniLocal, HoldersFreeTheirReferencesAndAFrameHandsOneOut) {
    ASSERT_NE(initialiseHelper(), nullptr);
    onNativeThread([] {
        draxel::jni::ZarvikJniEnvironment jni;
        ASSERT_TRUE(jni.environmentAvailable());
        JNIEnv* env = jni.getJNIEnv();
        using draxel::jni::LocalFrame;
        using draxel::jni::LocalRef;
        {
            // The loop creates 2000 references in a frame that asks for room for 4. It stays
            // within that because each pass holds two, name and type, and frees both before the
            // next.
            LocalFrame frame(env, 4);
            ASSERT_TRUE(frame.pushed());
            for (int i = 0; i < 1000; ++i) {
                const LocalRef<jstring> name = draxel::jni::asciiName(env, "zarvik");
                ASSERT_TRUE(name);
                const LocalRef<jclass> type(env, env->GetObjectClass(name.get()));
                ASSERT_TRUE(type);
            }
        }
        jobject kept = nullptr;
        {
            LocalFrame frame(env, 4);
            LocalRef<jstring> inside = draxel::jni::asciiName(env, "kept");
            (void)env->GetObjectClass(inside.get());  // freed by the frame
            // release() takes the reference out of the holder first, because popping the frame
            // ends it and the holder must not delete it again. popKeeping() returns a new
            // reference to the same string, valid in the enclosing frame.
            kept = frame.popKeeping(inside.release());
        }
        // The value handed out is an ordinary local reference that nobody else frees, so a holder
        // takes it over.
        const LocalRef<jobject> held(env, kept);
        ASSERT_TRUE(held);
        EXPECT_EQ(env->GetObjectRefType(held.get()), JNILocalRefType);
        EXPECT_EQ(draxel::jni::toNarrow(env, static_cast<jstring>(held.get())), "kept");

        LocalRef<jstring> first = draxel::jni::asciiName(env, "a");
        // A move leaves the source empty, so only one holder ever deletes the reference. Assigning
        // back into the emptied holder must work as well.
        LocalRef<jstring> second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        first = std::move(second);
        EXPECT_TRUE(first);
        first.reset();
        EXPECT_FALSE(first);

        // Bytes above 0x7F are refused, and so is a null pointer. Both give an empty holder
        // without raising a Java exception.
        EXPECT_FALSE(draxel::jni::asciiName(env, "caf\xc3\xa9"));
        EXPECT_FALSE(draxel::jni::asciiName(env, nullptr));
        EXPECT_FALSE(env->ExceptionCheck());
    });
}

// Every case above again, each in its own process under -Xcheck:jni: the JVM
// must print no warning about our JNI use.
TEST(JniEnvironment, CheckJniReportsNoWarnings) {
    // The names must match the tests exactly, and the two JniEntryPoint cases are defined further
    // down. This test must stay out of the list, or it would start itself again.
    const char* cases[] = {"JniEnvironment.InitialiseCapturesTheClassLoader",
                           "JniEnvironment.NativeThreadIsAttachedAndFindsAppClassThroughTheLoader",
                           "JniEnvironment.NativeThreadFindsAClassJavaHasAlreadyLoaded",
                           "JniEnvironment.HandleExceptionClearsAndReports",
                           "JniLocal.HoldersFreeTheirReferencesAndAFrameHandsOneOut",
                           "AndroidInterfaceCheck.AnswersFromJava",
                           "AndroidInterfaceCheck.JavaExceptionsGiveTheFailureValues",
                           "JniEntryPoint.ExceptionsBecomePendingJavaExceptions",
                           "JniEntryPoint.ExportedInitialiseThatThrowsRaisesARuntimeException"};
    for (const char* name : cases) {
        // The shell would resolve /proc/self to itself, so the running test binary is named by
        // this process's number.
        const std::string command = std::string("ZARVIK_JNI_XCHECK=1 ZARVIK_LOG_LEVEL=error /proc/") +
                                    std::to_string(getpid()) + "/exe --gtest_filter=" + name + " 2>&1";
        int status = -1;
        const std::string output = zarviktest::commandOutput(command, &status);
        EXPECT_EQ(status, 0) << name << "\n" << output;
        // GoogleTest exits with 0 even if the filter selects no test, so the summary line has to
        // confirm that one ran.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        // JNI warnings do not change the exit status, so the merged output is searched for them.
        for (const char* bad : {"WARNING in native method", "WARNING: JNI", "FATAL ERROR"}) {
            EXPECT_EQ(output.find(bad), std::string::npos) << name << "\n" << output;
        }
    }
}

namespace {

const char* const kProbeClass = "com/morvane/quelto/zarvik/ZarvikEntryPointProbe";

jint JNICALL probeThrowsStandard(JNIEnv* env, jclass) {
    // The -1 is what the wrapper returns to the VM after a failure. Java never sees it, as the
    // pending exception is raised instead.
    return draxel::jni::runJniEntryPoint(env, "probe.throwsStandardException", jint(-1),
                                         []() -> jint { throw std::runtime_error("native failure"); });
}
void JNICALL probeThrowsUnknown(JNIEnv* env, jclass) {
    // An int is not a std::exception and has no message to pass on, so this reaches the wrapper's
    // handling of unknown types and its fixed text.
    draxel::jni::runJniEntryPoint(env, "probe.throwsUnknownException", [] { throw 42; });
}
void JNICALL probeThrowsIllegalArgument(JNIEnv* env, jclass) {
    draxel::jni::runJniEntryPoint(env, "probe.throwsIllegalArgument", [] {
        // JavaException lets native code choose the Java class to raise, where other C++
        // exceptions become a RuntimeException.
        throw draxel::jni::JavaException("java/lang/IllegalArgumentException", "LifeCycle is pointing to NULL");
    });
}
jint JNICALL probeThrowsAfterJavaFailed(JNIEnv* env, jclass type) {
    return draxel::jni::runJniEntryPoint(env, "probe.throwsAfterJavaFailed", jint(-1), [env, type]() -> jint {
        env->CallStaticVoidMethod(type, env->GetStaticMethodID(type, "failInJava", "()V"));
        // A Java exception is already pending when this C++ one is thrown. The wrapper must keep
        // the Java one, so the caller sees "failed in Java" and not this text.
        if (env->ExceptionCheck()) throw std::runtime_error("the Java call failed");
        return 0;
    });
}
jint JNICALL probeSucceeds(JNIEnv* env, jclass) {
    // Seven differs from both the failure value -1 and the initial 0 in the test, so it proves
    // that the body's result came through.
    return draxel::jni::runJniEntryPoint(env, "probe.succeeds", jint(-1), [] { return jint(7); });
}

struct Outcome {
    std::string exceptionClass;  // "" when none was pending
    std::string message;
};

// Takes the pending exception (if any) off `env` and describes it.
Outcome takeException(JNIEnv* env) {
    Outcome outcome;
    // The throwable is fetched before the exception is cleared, since clearing drops the VM's hold
    // on it. Clearing must then precede the calls below, which are not allowed while it is
    // pending.
    jthrowable pending = env->ExceptionOccurred();
    if (pending == nullptr) return outcome;
    env->ExceptionClear();
    jclass type = env->GetObjectClass(pending);
    jclass classClass = env->FindClass("java/lang/Class");
    // The object asked is itself a class, so getName is looked up in java/lang/Class and called on
    // it. The result is the dotted name, such as java.lang.RuntimeException.
    auto name = static_cast<jstring>(
        env->CallObjectMethod(type, env->GetMethodID(classClass, "getName", "()Ljava/lang/String;")));
    EXPECT_FALSE(env->ExceptionCheck());
    jclass throwable = env->FindClass("java/lang/Throwable");
    auto message = static_cast<jstring>(
        env->CallObjectMethod(pending, env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
    EXPECT_FALSE(env->ExceptionCheck());
    // Copies the characters, gives them back to the VM and deletes the string reference. A null
    // string, as for an exception without a message, becomes "".
    const auto text = [env](jstring s) {
        if (s == nullptr) return std::string();
        const char* chars = env->GetStringUTFChars(s, nullptr);
        std::string out(chars);
        env->ReleaseStringUTFChars(s, chars);
        env->DeleteLocalRef(s);
        return out;
    };
    outcome.exceptionClass = text(name);
    outcome.message = text(message);
    env->DeleteLocalRef(throwable);
    env->DeleteLocalRef(classClass);
    env->DeleteLocalRef(type);
    env->DeleteLocalRef(pending);
    return outcome;
}

// Names the one entry point that should throw; null lets all of them pass. The pointer is not
// copied, so it has to refer to a string literal or something equally long-lived.
const char* throwingHookTarget = nullptr;
// Installed as the library's test hook, which passes in the name of the entry point being run. The
// comparison is by content, since the two pointers may differ for equal text.
void throwForTarget(const char* entryPoint) {
    if (throwingHookTarget != nullptr && std::string(entryPoint) == throwingHookTarget) {
        throw std::runtime_error(std::string("hook failure in ") + entryPoint);
    }
}

}  // namespace

// A native method whose C++ body throws returns to Java with a pending Java
// exception (also run under -Xcheck:jni by CheckJniReportsNoWarnings).
TEST(JniEntryPoint, ExceptionsBecomePendingJavaExceptions) {
    ASSERT_NE(initialiseHelper(), nullptr);
    draxel::jni::ZarvikJniEnvironment jni;
    ASSERT_TRUE(jni.environmentAvailable());
    JNIEnv* env = jni.getJNIEnv();
    jclass probe = jni.getClass(kProbeClass);
    ASSERT_NE(probe, nullptr);
    // The fields of JNINativeMethod are plain char pointers, hence the casts. Each name and
    // signature must match a native method of the probe class, or the registration fails.
    JNINativeMethod natives[] = {
        {const_cast<char*>("throwsStandardException"), const_cast<char*>("()I"),
         reinterpret_cast<void*>(&probeThrowsStandard)},
        {const_cast<char*>("throwsUnknownException"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&probeThrowsUnknown)},
        {const_cast<char*>("throwsIllegalArgument"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&probeThrowsIllegalArgument)},
        {const_cast<char*>("throwsAfterJavaFailed"), const_cast<char*>("()I"),
         reinterpret_cast<void*>(&probeThrowsAfterJavaFailed)},
        {const_cast<char*>("succeeds"), const_cast<char*>("()I"), reinterpret_cast<void*>(&probeSucceeds)},
    };
    // The count has to follow the table: a smaller number would leave the last methods unbound.
    ASSERT_EQ(env->RegisterNatives(probe, natives, 5), JNI_OK);

    struct Case {
        const char* method;
        const char* signature;
        const char* exceptionClass;
        const char* message;
        // Whether the wrapper writes an error line. A deliberately chosen JavaException is passed
        // on without one, unlike the other failures.
        bool logged;
    };
    const Case cases[] = {
        {"throwsStandardException", "()I", "java.lang.RuntimeException", "native failure", true},
        {"throwsUnknownException", "()V", "java.lang.RuntimeException", "native exception of unknown type", true},
        {"throwsIllegalArgument", "()V", "java.lang.IllegalArgumentException", "LifeCycle is pointing to NULL", false},
        {"throwsAfterJavaFailed", "()I", "java.lang.IllegalStateException", "failed in Java", true},
        {"succeeds", "()I", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // A new capture for each case keeps the messages of one from satisfying the check of
        // another.
        draxellogger::LogCapture capture(draxellogger::Level::Error);
        jmethodID method = env->GetStaticMethodID(probe, c.method, c.signature);
        ASSERT_NE(method, nullptr);
        jint answer = 0;
        // The JNI call has to match the method's return type, so the signature selects between the
        // int and the void form.
        if (std::string(c.signature) == "()I") {
            answer = env->CallStaticIntMethod(probe, method);
        } else {
            env->CallStaticVoidMethod(probe, method);
        }
        // Taken at once, because the method look-up of the next round must not run with an
        // exception pending.
        const Outcome outcome = takeException(env);
        EXPECT_EQ(outcome.exceptionClass, c.exceptionClass);
        EXPECT_EQ(outcome.message, c.message);
        // The result of a call that ended in an exception means nothing, so the number is checked
        // only for the method that succeeds.
        if (std::string(c.method) == "succeeds") {
            EXPECT_EQ(answer, 7);
        }
        EXPECT_EQ(capture.contains(std::string("The entry point probe.") + c.method + " failed"), c.logged);
    }
}

// The library's own exported native method, its body made to throw.
TEST(JniEntryPoint, ExportedInitialiseThatThrowsRaisesARuntimeException) {
    // The hook has to be in place before Java calls initialise(). The steps of initialiseHelper()
    // are therefore written out here, which leaves the exception for the test to inspect.
    throwingHookTarget = "ZarvikJniHelper.initialise";
    draxel::entrypoint::setTestHook(&throwForTarget);
    JNIEnv* env = mainEnv();
    ASSERT_NE(env, nullptr);
    jclass launcher = env->FindClass("ZarvikTestLauncher");
    jmethodID loadHelper = env->GetStaticMethodID(launcher, "loadHelper", "(Ljava/lang/String;)Ljava/lang/Class;");
    jstring dir = env->NewStringUTF(ZARVIK_JNI_APP_CLASSES);
    auto helper = static_cast<jclass>(env->CallStaticObjectMethod(launcher, loadHelper, dir));
    ASSERT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(dir);
    env->DeleteLocalRef(launcher);
    JNINativeMethod natives[] = {{const_cast<char*>("initialise"), const_cast<char*>("()V"),
                                  reinterpret_cast<void*>(&Java_com_morvane_quelto_zarvik_ZarvikJniHelper_initialise)}};
    // The exported function is bound by hand, so the call from Java below runs the library's real
    // entry point.
    ASSERT_EQ(env->RegisterNatives(helper, natives, 1), JNI_OK);
    env->CallStaticVoidMethod(helper, env->GetStaticMethodID(helper, "initialise", "()V"));
    const Outcome outcome = takeException(env);
    // The hook applies to the whole process, so it is removed as soon as the outcome has been
    // taken.
    draxel::entrypoint::setTestHook(nullptr);
    EXPECT_EQ(outcome.exceptionClass, "java.lang.RuntimeException");
    EXPECT_EQ(outcome.message, "hook failure in ZarvikJniHelper.initialise");
    // JNI_OnLoad answers its failure value instead of unwinding into the VM.
    throwingHookTarget = "JNI_OnLoad";
    draxel::entrypoint::setTestHook(&throwForTarget);
    // JNI_OnLoad can report a failure only through its return value, and the VM refuses a library
    // that answers JNI_ERR.
    EXPECT_EQ(JNI_OnLoad(g_vm, nullptr), JNI_ERR);
    draxel::entrypoint::setTestHook(nullptr);
    // With the hook gone the same call succeeds, so the failed attempt has left nothing behind
    // that blocks a later one.
    EXPECT_EQ(JNI_OnLoad(g_vm, nullptr), JNI_VERSION_1_6);
}
