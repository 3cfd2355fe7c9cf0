// The proxy bridge to the Java application in a real JVM: the init entry
// point, look-ups from attached and native threads, and the platform proxy
// under auto-configuration. Each case runs in its own process with its own JVM.

#include <gtest/gtest.h>
#include <jni.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestJvm.h"
#include "TestSupport.h"
#include "draxel/JniStrings.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/http/android/ProxyJniBridge.h"

namespace {

// Drives the native proxy look-up against a Java class whose answers the tests set, then reads
// back from Java which URL arrived and how many threads asked. The JVM is made on first use and
// kept in two globals with the creating thread's JNIEnv, so the helpers must run on the test
// thread, while worker threads only go through the bridge. A look-up case calls
// initialiseFromJava, then setAnswer, and only then asks.
const char* const kProxyUtils = "com/morvane/quelto/proxies/ProxyUtils";

JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;

JNIEnv* env() {
    // A JNIEnv is valid only on its own thread, here the one that makes the first call. After a
    // failed creation g_vm stays null, so the next call tries again.
    if (g_vm == nullptr) {
        g_vm = jnitest::createTestJvm(std::string(ZARVIK_JNI_BOOT_CLASSES) + ":" + ZARVIK_JNI_APP_CLASSES, &g_env);
    }
    return g_vm != nullptr ? g_env : nullptr;
}

jclass proxyUtils() {
    JNIEnv* e = env();
    if (e == nullptr) return nullptr;
    jclass clazz = e->FindClass(kProxyUtils);
    EXPECT_NE(clazz, nullptr);
    return clazz;
}

// Binds the native init method and lets the Java class call it, as the
// application does at start.
void initialiseFromJava() {
    JNIEnv* e = env();
    jclass clazz = proxyUtils();
    ASSERT_NE(clazz, nullptr);
    JNINativeMethod natives[] = {
        {const_cast<char*>("initForDraxelNetUtil"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&Java_com_morvane_quelto_proxies_ProxyUtils_initForDraxelNetUtil)}};
    // The name and the "()V" signature must match a native method declared in the Java class, or
    // the registration fails. A fatal assertion here ends this helper only; the calling test runs
    // on.
    ASSERT_EQ(e->RegisterNatives(clazz, natives, 1), JNI_OK);
    e->CallStaticVoidMethod(clazz, e->GetStaticMethodID(clazz, "init", "()V"));
    ASSERT_FALSE(e->ExceptionCheck());
}

void setAnswer(const std::vector<const char*>& proxies, bool nullArray = false) {
    JNIEnv* e = env();
    jclass clazz = proxyUtils();
    jclass stringClass = e->FindClass("java/lang/String");
    jobjectArray array = nullptr;
    // A null array and an empty one are different answers: setAnswer({}) passes an array of length
    // 0, setAnswer({}, true) passes null.
    if (!nullArray) {
        array = e->NewObjectArray(static_cast<jsize>(proxies.size()), stringClass, nullptr);
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            jstring s = draxel::jni::toJString(e, std::string(proxies[i]));
            e->SetObjectArrayElement(array, static_cast<jsize>(i), s);
            // The array keeps its own reference to the string, so the local one can go at once and
            // long lists do not pile up local references.
            e->DeleteLocalRef(s);
        }
    }
    e->CallStaticVoidMethod(clazz, e->GetStaticMethodID(clazz, "setAnswer", "([Ljava/lang/String;)V"), array);
    ASSERT_FALSE(e->ExceptionCheck());
}

std::string lastUrl() {
    JNIEnv* e = env();
    jclass clazz = proxyUtils();
    auto s = static_cast<jstring>(
        e->CallStaticObjectMethod(clazz, e->GetStaticMethodID(clazz, "lastUrl", "()Ljava/lang/String;")));
    EXPECT_FALSE(e->ExceptionCheck());
    // A null from Java becomes the empty text, so callers cannot tell the two apart.
    if (s == nullptr) return std::string();
    const std::string text = draxel::jni::toNarrow(e, s);
    e->DeleteLocalRef(s);
    return text;
}

int takeCallerCount() {
    JNIEnv* e = env();
    jclass clazz = proxyUtils();
    const jint count = e->CallStaticIntMethod(clazz, e->GetStaticMethodID(clazz, "takeCallerCount", "()I"));
    EXPECT_FALSE(e->ExceptionCheck());
    return count;
}

}  // namespace

TEST(ProxyBridge, BeforeInitNoLookUpHappens) {
    // The JVM exists before the look-up, so the empty answers below come from the init that has
    // not run, not from a missing JVM.
    ASSERT_NE(env(), nullptr);
    draxellogger::LogCapture capture;
    EXPECT_TRUE(getProxy_NetUtil("https://a.test/").empty());
    EXPECT_EQ(proxy_jni_get_Env_NetUtil(), nullptr);
    EXPECT_FALSE(proxy_isVMthread_NetUtil());
    EXPECT_TRUE(capture.contains("proxy_vmCached_NetUtil is NULL"));
}

TEST(ProxyBridge, LookUpsFromJavaAndNativeThreads) {
    initialiseFromJava();
    setAnswer({"proxy-a.test:8080", "proxy-b.test:8080"});
    EXPECT_TRUE(proxy_isVMthread_NetUtil());
    EXPECT_EQ(getProxy_NetUtil("https://a.test/x"),
              (std::vector<std::string>{"proxy-a.test:8080", "proxy-b.test:8080"}));
    EXPECT_EQ(lastUrl(), "https://a.test/x");
    EXPECT_TRUE(proxy_isVMthread_NetUtil());  // an attached thread stays attached

    // A native thread that asks twice is attached once (Java sees one thread)
    // and detached at its exit.
    takeCallerCount();
    std::vector<std::string> fromNative;
    std::vector<std::string> again;
    // Both flags start at the opposite of what is expected, so a thread that never set them fails
    // the test.
    bool attachedBefore = true;
    bool attachedAfter = false;
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    std::thread native([&] {
        attachedBefore = proxy_isVMthread_NetUtil();
        fromNative = getProxy_NetUtil("https://native.test/");
        attachedAfter = proxy_isVMthread_NetUtil();
        again = getProxy_NetUtil("https://native.test/again");
    });
    // The join makes the thread's results readable here, and it must come before the log counts
    // because the detach message is written only when the thread exits.
    native.join();
    EXPECT_FALSE(attachedBefore);
    EXPECT_EQ(fromNative, (std::vector<std::string>{"proxy-a.test:8080", "proxy-b.test:8080"}));
    EXPECT_EQ(again, fromNative);
    EXPECT_TRUE(attachedAfter);  // stays attached until it exits
    EXPECT_EQ(takeCallerCount(), 1);
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);
    EXPECT_EQ(capture.count("Native thread detached from the JavaVM."), 1u);
    EXPECT_EQ(lastUrl(), "https://native.test/again");

    // The detach function leaves a Java thread attached; texts cross as
    // Unicode both ways, characters above U+FFFF included.
    proxy_detachThreadFromJVM_NetUtil();
    EXPECT_TRUE(proxy_isVMthread_NetUtil());
    // A four-byte UTF-8 character is a surrogate pair in Java, and JNI's modified UTF-8 writes it
    // as two three-byte sequences, so plain NewStringUTF would not carry it. In these literals a
    // hex escape swallows every hex digit after it; the x and l that follow end it.
    setAnswer({"pr\xC3\xB6xy.test:1", "\xF0\x9F\x98\x80.test:2"});
    EXPECT_EQ(getProxy_NetUtil("https://k\xC3\xB6ln.test/\xF0\x9F\x98\x80"),
              (std::vector<std::string>{"pr\xC3\xB6xy.test:1", "\xF0\x9F\x98\x80.test:2"}));
    EXPECT_EQ(lastUrl(), "https://k\xC3\xB6ln.test/\xF0\x9F\x98\x80");

    setAnswer({}, true);
    EXPECT_TRUE(getProxy_NetUtil("https://a.test/").empty());
}

TEST(ProxyBridge, PlatformProxyUnderAutoConfigurationIsTheFirstJavaAnswer) {
    initialiseFromJava();
    setAnswer({"pac-proxy.test:3128", "second.test:1"});
    // All three variables are set before the reader is built. With proxy-pac present the first
    // Java answer wins over http-proxy, while the bypass list still comes from the environment.
    setenv("proxy-pac", "http://wpad.test/proxy.pac", 1);
    setenv("http-proxy", "ignored.test:1", 1);
    setenv("http-proxy-bypass", "local.test", 1);
    draxel::http::HttpProxyConfigurationReader reader;
    std::shared_ptr<draxel::http::Proxy> proxy;
    // The first look-up runs on a thread the JVM has not seen, so the bridge has to attach it.
    std::thread worker([&] { proxy = reader.getHttpProxyForUrl("https://a.test/"); });
    worker.join();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->getURL(), "pac-proxy.test:3128");
    EXPECT_EQ(proxy->getBypassList(), "local.test");

    setAnswer({});
    // With no Java answer the reader still returns a proxy object, with an empty URL, and does not
    // fall back to the http-proxy value.
    EXPECT_EQ(reader.getHttpProxyForUrl("https://a.test/")->getURL(), "");
}

TEST(ProxyBridge, CheckJniReportsNoWarnings) {
    // The path names this process by number because /proc/self would mean the shell that runs the
    // command. The filter picks one other test, so the child does not start itself again, and 2>&1
    // brings error output into the searched text.
    const std::string command = std::string("ZARVIK_JNI_XCHECK=1 /proc/") + std::to_string(getpid()) +
                                "/exe --gtest_filter=ProxyBridge.LookUpsFromJavaAndNativeThreads 2>&1";
    int status = -1;
    const std::string output = zarviktest::commandOutput(command, &status);
    EXPECT_EQ(status, 0) << output;
    // A filter that matches nothing can also exit with 0, so the count of passed tests is checked
    // too.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    for (const char* bad : {"WARNING in native method", "WARNING: JNI", "FATAL ERROR"}) {
        EXPECT_EQ(output.find(bad), std::string::npos) << output;
    }
}
