// The Java binding as the application uses it: a real JVM under -Xcheck:jni
// loads libZarvik.so, whose natives it finds by their exported names, and
// drives the services through the generated Java classes. Each case runs in
// its own process with its own JVM.

#include <gtest/gtest.h>
#include <jni.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GuestCallServer.h"
#include "HttpsTestServer.h"
#include "JvmOutput.h"
#include "MediaPeerProcess.h"
#include "TestCertificateAuthority.h"

namespace {

using jvmtest::jvmOutput;

class BindingTest : public ::testing::Test {
protected:
    static JNIEnv* env() {
        static JNIEnv* env = createVm();
        return env;
    }

    // The library's log, written to a file of this process.
    static std::string logPath() {
        static const std::string path = [] {
            const char* dir = std::getenv("APPDIR");
            return std::string(dir != nullptr ? dir : "/tmp") + "/binding-" + std::to_string(getpid()) + ".log";
        }();
        return path;
    }

    static std::string libraryLog() {
        std::ifstream in(logPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::size_t logCount(const std::string& text) {
        const std::string log = libraryLog();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    static JNIEnv* createVm() {
        setenv("ZARVIK_LOG_FILE", logPath().c_str(), 1);
        setenv("ZARVIK_LOG_LEVEL", "4", 1);
        std::string classPath =
            std::string("-Djava.class.path=") + ZARVIK_JAVA_BINDING_CLASSES + ":" + ZARVIK_BINDING_PROBE_CLASSES;
        std::vector<JavaVMOption> options;
        options.push_back({const_cast<char*>(classPath.c_str()), nullptr});
        options.push_back({const_cast<char*>("-Xrs"), nullptr});
        options.push_back({const_cast<char*>("-Xcheck:jni"), nullptr});
        options.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&jvmtest::captureJvmOutput)});
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_6;
        args.nOptions = static_cast<jint>(options.size());
        args.options = options.data();
        args.ignoreUnrecognized = JNI_FALSE;
        JavaVM* vm = nullptr;
        void* created = nullptr;
        if (JNI_CreateJavaVM(&vm, &created, &args) != JNI_OK) {
            return nullptr;
        }
        auto* e = static_cast<JNIEnv*>(created);
        // The application loads the library, which answers its JNI version.
        jclass probe = e->FindClass("com/morvane/quelto/zarvik/probe/BindingProbe");
        if (probe == nullptr) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            return nullptr;
        }
        jmethodID load = e->GetStaticMethodID(probe, "loadLibrary", "(Ljava/lang/String;)V");
        jstring path = e->NewStringUTF(ZARVIK_LIBRARY_PATH);
        e->CallStaticVoidMethod(probe, load, path);
        e->DeleteLocalRef(path);
        e->DeleteLocalRef(probe);
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            return nullptr;
        }
        return e;
    }

    // Waits until the library's log holds `text` `n` times (work of the
    // library's own threads); answers the last count.
    static std::size_t waitForLogCount(const std::string& text, std::size_t n) {
        std::size_t now = logCount(text);
        for (int round = 0; round < 2000 && now < n; ++round) {
            usleep(10 * 1000);
            now = logCount(text);
        }
        return now;
    }

    // Runs one scenario of a Java probe class; empty when it passed.
    static std::string run(const char* scenario,
                           const char* probeClass = "com/morvane/quelto/zarvik/probe/BindingProbe") {
        JNIEnv* e = env();
        if (e == nullptr) {
            return "no JVM";
        }
        jclass probe = e->FindClass(probeClass);
        if (probe == nullptr) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            return "no probe class";
        }
        jmethodID runId = e->GetStaticMethodID(probe, "run", "(Ljava/lang/String;)Ljava/lang/String;");
        jstring name = e->NewStringUTF(scenario);
        auto failure = static_cast<jstring>(e->CallStaticObjectMethod(probe, runId, name));
        std::string result;
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            result = "the probe threw";
        } else if (failure != nullptr) {
            const char* chars = e->GetStringUTFChars(failure, nullptr);
            result = chars;
            e->ReleaseStringUTFChars(failure, chars);
            e->DeleteLocalRef(failure);
        }
        e->DeleteLocalRef(name);
        e->DeleteLocalRef(probe);
        return result;
    }

    void TearDown() override {
        // -Xcheck:jni reports every misuse as a warning on the JVM's output.
        const std::string output = jvmOutput();
        EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
        EXPECT_EQ(output.find("FATAL"), std::string::npos) << output;
    }
};

TEST_F(BindingTest, ServicesAreProxiesOverOneNativeServiceAndForgeFollowsTheInterfaceName) {
    EXPECT_EQ(run("services"), "");
}

TEST_F(BindingTest, DestructorsRaiseForHandleZeroAndReadTheThirdArgument) { EXPECT_EQ(run("destructors"), ""); }

TEST_F(BindingTest, ObserverHearsChangesOnThePumpingThreadUntilRemoved) {
    EXPECT_EQ(run("observeValue"), "");
    EXPECT_EQ(logCount("JNI_OnLoad"), 1u);
    EXPECT_EQ(logCount("find - New key and type added. Cache size:[1]"), 1u);
    EXPECT_EQ(logCount("remove - Key erased from cache. Cache size:[0]"), 1u);
    // The observer's own exception was logged and cleared.
    EXPECT_EQ(logCount("Java exception in OnValueChanged: java.lang.IllegalStateException: observer failed on Value"),
              1u);
    // Key and the two levels' Java delegates, released at remove.
    EXPECT_EQ(logCount("JVM Global ref created."), 3u);
    EXPECT_EQ(logCount("JVM Global ref destroyed."), 3u);
}

TEST_F(BindingTest, OneRegistrationPerJavaObserver) {
    EXPECT_EQ(run("observerRules"), "");
    EXPECT_EQ(logCount("find - New key and type added."), 2u);  // the first register and the one after removal
    EXPECT_EQ(logCount("remove - Key erased from cache."), 2u);
    EXPECT_EQ(logCount("find - ZarvikDelegate found."), 2u);  // the two removes that found it
}

TEST_F(BindingTest, ServiceObserverHasAJavaDelegatePerLevel) {
    EXPECT_EQ(run("serviceObserver"), "");
    // The key and the root, service and configuration-service delegates.
    EXPECT_EQ(logCount("JVM Global ref created."), 4u);
    EXPECT_EQ(logCount("JVM Global ref destroyed."), 4u);
    EXPECT_EQ(logCount("remove - Key erased from cache. Cache size:[0]"), 1u);
}

TEST_F(BindingTest, StringsCrossAsUnicodeBothNarrowAndWide) { EXPECT_EQ(run("strings"), ""); }

TEST_F(BindingTest, ObjectListsBecomeProxies) { EXPECT_EQ(run("lists"), ""); }

TEST_F(BindingTest, EmptyObjectsAndNativeExceptionsBecomeJavaExceptions) {
    EXPECT_EQ(run("failures"), "");
    EXPECT_GE(logCount("ConfigService_getConfigReady"), 1u);  // the refused call, logged at the boundary
}

// Several Java threads use the binding while the test's thread pumps; each
// scenario's work is bounded (a number of rounds), not its time.
TEST_F(BindingTest, AnObserverRegisteredFromManyThreadsAtOnceIsRegisteredOnce) { EXPECT_EQ(run("registerRace"), ""); }

TEST_F(BindingTest, ObserversComeAndGoOnOtherThreadsWhileTheDispatcherNotifies) {
    EXPECT_EQ(run("observersWhileNotifying"), "");
}

TEST_F(BindingTest, ClosingAProxyDuringCallsOnOtherThreadsWaitsForThemAndLaterCallsThrow) {
    EXPECT_EQ(run("closeWhileCalling"), "");
}

TEST_F(BindingTest, ProxiesAreReleasedOnceWhetherClosedOrCollected) {
    // The native heap in use (the JVM's own heap is not malloc'ed).
    const auto inUse = [] { return static_cast<long long>(mallinfo2().uordblks); };
    // Collects until the in-use heap stops falling below `target` or the
    // limit of rounds passes; answers the last reading.
    const auto collectTowards = [&](long long target, int rounds) {
        long long now = inUse();
        for (int round = 0; round < rounds && now > target; ++round) {
            EXPECT_EQ(run("collect"), "");
            usleep(20 * 1000);
            now = inUse();
        }
        return now;
    };
    // A first run settles the JVM's own native memory (compiled code, classes).
    ASSERT_EQ(run("dropProxies"), "");
    const long long settled = collectTowards(0, 10);
    ASSERT_EQ(run("dropProxies"), "");
    // 400000 proxies, 200000 of them dropped without close(): released
    // natives leave the heap where it was; unreleased ones keep at least 32
    // bytes each (6.4 MB).
    const long long after = collectTowards(settled + (1 << 20), 500);
    EXPECT_LT(after - settled, 2LL << 20) << "native heap grew from " << settled << " to " << after;
    EXPECT_EQ(logCount("is pointing to NULL"), 0u);  // no release of a released handle
}

// ---- the guest-call module ----------------------------------------------

constexpr char kGuestCallProbe[] = "com/morvane/quelto/zarvik/probe/GuestCallProbe";

TEST_F(BindingTest, GuestCallServiceIsAProxyAndItsDestructorsRefuseHandleZero) {
    EXPECT_EQ(run("module", kGuestCallProbe), "");
}

TEST_F(BindingTest, GuestCallWaitEventsReachObserversAsHandlesAndObjectArgumentsCross) {
    EXPECT_EQ(run("waitEvents", kGuestCallProbe), "");
    EXPECT_EQ(logCount("is pointing to NULL"), 0u);  // every handle released once
}

TEST_F(BindingTest, OneJavaSinkIsOneDelegateAndANullSinkClearsTheStream) {
    ASSERT_EQ(run("renderSinks", kGuestCallProbe), "");
    // The first sink: made once, found for the second stream; the other sink made once.
    EXPECT_EQ(logCount("find - New key and type added."), 2u);
    EXPECT_EQ(logCount("find - ZarvikDelegate found."), 1u);
    // Both delegates go once the service drops them (on its own threads too).
    EXPECT_EQ(waitForLogCount("VynRenderSinkDelegate destructor -", 2), 2u);
    EXPECT_EQ(logCount("VynRenderSinkDelegate destructor +"), 2u);
    EXPECT_EQ(waitForLogCount("remove - Key erased from cache. Cache size:[0]", 1), 1u);
}

TEST_F(BindingTest, AutoCallCallbacksFindTheirDelegateAndNullIsRefusedByTheService) {
    ASSERT_EQ(run("autoCall", kGuestCallProbe), "");
    EXPECT_EQ(logCount("registerAutoCallCallback: callback is NULL, cannot register it."), 1u);
    // The registered callback and the one only unregistered: a delegate each.
    EXPECT_EQ(logCount("find - New key and type added."), 2u);
    EXPECT_EQ(logCount("find - ZarvikDelegate found."), 1u);
    EXPECT_EQ(logCount("VynAutoCallCallbackDelegate destructor +"), 2u);
    EXPECT_EQ(logCount("VynAutoCallCallbackDelegate destructor -"), 2u);
}

// A call placed from Java: the loopback guest-call server relays to the far
// end (media_peer); the library trusts the test authority through OpenSSL's
// default trust file. The probe's helpers are natives of this test.
std::string g_serverName;
std::string g_reportPath;
std::atomic<unsigned long long> g_checksum{0};

jstring JNICALL probeServerName(JNIEnv* env, jclass) { return env->NewStringUTF(g_serverName.c_str()); }

jlong JNICALL probeChecksum(JNIEnv*, jclass, jlong address, jint size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(address));
    unsigned long long sum = 0;
    for (jint i = 0; i < size; ++i) {
        sum += bytes[i];
    }
    g_checksum += sum;
    return static_cast<jlong>(sum);
}

jint JNICALL probeFarEndTones(JNIEnv*, jclass) {
    std::ifstream in(g_reportPath);
    std::stringstream text;
    text << in.rdbuf();
    return static_cast<jint>(zarviktest::reportedTelephoneEvents(text.str()).size());
}

TEST_F(BindingTest, ACallFromJavaConnectsRendersSendsToneAndEnds) {
    ASSERT_FALSE(zarviktest::mediaPeerPath().empty());
    const std::string appDir = std::getenv("APPDIR");
    zarviktest::TestCertificateAuthority authority(appDir + "/ca");
    setenv("SSL_CERT_FILE", authority.rootCertificate().c_str(), 1);
    g_reportPath = appDir + "/far-end-report.json";
    zarviktest::MediaPeerOptions peer;
    peer.logPath = appDir + "/far-end.log";
    zarviktest::GuestCallServerOptions options;
    options.farEndCommand = zarviktest::mediaPeerCommand(g_reportPath, peer);
    zarviktest::GuestCallServer server(appDir, authority, options);
    server.setHoldTime(std::chrono::seconds(1));
    server.setCallMembers({{"useSRTP", "true"},
                           {"autoCallAfterSecs", "1"},
                           {"name", zarviktest::GuestCallServer::jsonString("Room \xF0\x9F\x8E\xA5")}});
    g_serverName = server.server();

    JNIEnv* e = env();
    ASSERT_NE(e, nullptr);
    jclass probe = e->FindClass(kGuestCallProbe);
    ASSERT_NE(probe, nullptr);
    JNINativeMethod natives[] = {
        {const_cast<char*>("serverName"), const_cast<char*>("()Ljava/lang/String;"),
         reinterpret_cast<void*>(&probeServerName)},
        {const_cast<char*>("checksum"), const_cast<char*>("(JI)J"), reinterpret_cast<void*>(&probeChecksum)},
        {const_cast<char*>("farEndTones"), const_cast<char*>("()I"), reinterpret_cast<void*>(&probeFarEndTones)}};
    ASSERT_EQ(e->RegisterNatives(probe, natives, 3), JNI_OK);
    e->DeleteLocalRef(probe);

    EXPECT_EQ(run("call", kGuestCallProbe), "");
    EXPECT_GT(g_checksum.load(), 0u);  // the frames' memory was readable during the calls
    // The refused first frame: logged and cleared, the next frames still came.
    EXPECT_EQ(logCount("Java exception in render: java.lang.IllegalStateException: first frame refused"), 1u);
    EXPECT_EQ(waitForLogCount("VynRenderSinkDelegate destructor -", 1), 1u);
    EXPECT_EQ(waitForLogCount("VynAutoCallCallbackDelegate destructor -", 1), 1u);
}

// ---- the system-service module: sign-in data, certificates, browser, information

constexpr char kServiceDataProbe[] = "com/morvane/quelto/zarvik/probe/ServiceDataProbe";

// Secrets of the scenarios, none of which may reach the library's log.
const char* const kProbeSecrets[] = {"Zq7",
                                     "a secret",
                                     "from openssl",
                                     "Q\xc3\xa9"
                                     "7",
                                     "Q\xe9"
                                     "7",
                                     "\xc5\x81"
                                     "x",
                                     "MDEyMzQ1Njc4OWFiY2RlZg"};  // the encryption key's text

TEST_F(BindingTest, SecretsCrossAsCharArraysAndCredentialsFollowTheirObject) {
    EXPECT_EQ(run("credentials", kServiceDataProbe), "");
    for (const char* secret : kProbeSecrets) {
        EXPECT_EQ(logCount(secret), 0u) << secret;
    }
}

TEST_F(BindingTest, ProfilePasswordFlowAndManualConnectionSettings) {
    EXPECT_EQ(run("signInSettings", kServiceDataProbe), "");
}

TEST_F(BindingTest, InformationObjectsTakeUnsignedValuesListsAndStoresInOrder) {
    EXPECT_EQ(run("information", kServiceDataProbe), "");
}

TEST_F(BindingTest, EncryptAndDecryptAgreeWithTheOpensslCommand) {
    EXPECT_EQ(run("encryption", kServiceDataProbe), "");
    for (const char* secret : kProbeSecrets) {
        EXPECT_EQ(logCount(secret), 0u) << secret;
    }
}

TEST_F(BindingTest, DiscoveryListsAndTheEdgeHelpersWithoutAnEdge) {
    EXPECT_EQ(run("discoveryAndEdge", kServiceDataProbe), "");
}

std::string g_untrustedUrl;

jstring JNICALL probeUntrustedUrl(JNIEnv* env, jclass) { return env->NewStringUTF(g_untrustedUrl.c_str()); }

// An update check against a server whose certificate the library does not
// trust: the request waits for the Java prompt's answer.
TEST_F(BindingTest, TheInvalidCertificatePromptReachesJavaAndItsAnswerReleasesTheRequest) {
    const std::string appDir = std::getenv("APPDIR");
    zarviktest::TestCertificateAuthority authority(appDir + "/ca");
    const auto& untrusted = authority.untrustedLeaf();
    zarviktest::HttpsTestServer server(
        appDir, zarviktest::HttpsServerOptions::withCertificate(untrusted.certificate, untrusted.key));
    {
        std::ofstream update(server.servedFilePath("update.xml"));
        update << "<Update><LatestBuildNum>200</LatestBuildNum><LatestVersion>2.0</LatestVersion></Update>";
    }
    g_untrustedUrl = server.url("/file/update.xml", "localhost");
    JNIEnv* e = env();
    ASSERT_NE(e, nullptr);
    jclass probe = e->FindClass(kServiceDataProbe);
    ASSERT_NE(probe, nullptr);
    JNINativeMethod natives[] = {{const_cast<char*>("untrustedUrl"), const_cast<char*>("()Ljava/lang/String;"),
                                  reinterpret_cast<void*>(&probeUntrustedUrl)}};
    ASSERT_EQ(e->RegisterNatives(probe, natives, 1), JNI_OK);
    e->DeleteLocalRef(probe);

    EXPECT_EQ(run("certificatePrompt", kServiceDataProbe), "");
    // Two requests reached the server: the one accepted for the session and
    // the one within it.
    EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(BindingTest, ABrowserNavigationReachesTheListenerWithItsSecrets) {
    EXPECT_EQ(run("browser", kServiceDataProbe), "");
    EXPECT_EQ(logCount("OnNavigationCompleted( Success )"), 2u);  // 0 and 4294967296
    // The page of the first report was read whole (an identity provider's
    // post, ignored); the report with null texts found no token.
    EXPECT_EQ(logCount("No token found in URL"), 1u);
    EXPECT_EQ(logCount("OnNavigationCompleted( FailedWith4xx )"), 1u);
    EXPECT_EQ(logCount("OnNavigationCompleted( UnknownError )"), 0u);  // the empty object's call
    for (const char* secret : kProbeSecrets) {
        EXPECT_EQ(logCount(secret), 0u) << secret;
    }
}

TEST_F(BindingTest, TheRefetchHandlerRegistersCallbacksAndHearsARequestFromJava) {
    EXPECT_EQ(run("refetch", kServiceDataProbe), "");
    EXPECT_EQ(logCount("Requested the registration of an empty ConfigRefetchCallback pointer"), 1u);
    EXPECT_EQ(logCount("IgnoreEvent 'ClientInitiated'. User is not logged in"), 1u);
    // The handler keeps callbacks weakly: the registered delegate held itself
    // until the callback was unregistered, which found it and let it go.
    EXPECT_EQ(logCount("find - ZarvikDelegate found."), 1u);
    EXPECT_EQ(logCount("ConfigRefetchCallbackDelegate destructor -"), 1u);
}

// ---- the system-service module ----------------------------------------------

constexpr char kSystemServiceProbe[] = "com/morvane/quelto/zarvik/probe/SystemServiceProbe";

// The deployment file as the example host writes it, with two selectable
// authenticators (one of them with the top bit set), in the resources
// directory (beside the installation directory the test main sets).
void writeStartupConfig() {
    std::ofstream(std::string(std::getenv("APPDIR")) + "/StartupHandlerConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<StartupHandlerConfig>\n"
           "  <selectableAuthenticators><authenticator>1000</authenticator>"
           "<authenticator>4294967295</authenticator></selectableAuthenticators>\n"
           "  <startFeatureSets><featureSet>1300</featureSet></startFeatureSets>\n"
           "  <mode name=\"full_mode\">\n"
           "    <loginFeatureSets><featureSet>1300</featureSet><featureSet>1001</featureSet></loginFeatureSets>\n"
           "    <primaryConfigStores><store>TftpConfigStore</store></primaryConfigStores>\n"
           "  </mode>\n"
           "</StartupHandlerConfig>\n";
}

// Every native that takes a callback or an object, given null for it; the
// three discoveries refuse a null callback at the call instead of starting
// one whose outcome would call it.
TEST_F(BindingTest, NullCallbacksAndObjectsAreRefusedOrIgnoredAtTheCall) {
    EXPECT_EQ(run("nullArguments", "com/morvane/quelto/zarvik/probe/NullArgumentProbe"), "");
    for (const char* discovery : {"Discover", "FastDiscover", "DiscoverForConfigRefetch"}) {
        EXPECT_EQ(logCount(std::string("needs a callback: ") + discovery + " starts nothing"), 1u) << discovery;
    }
}

TEST_F(BindingTest, SystemServiceDestructorsRefuseHandleZeroByName) {
    EXPECT_EQ(run("destructors", kSystemServiceProbe), "");
}

TEST_F(BindingTest, StartUpHandlerStartsFastLogsInAndLogsOutWithAJavaCallback) {
    writeStartupConfig();
    EXPECT_EQ(run("startUp", kSystemServiceProbe), "");
    // One Java callback for the three operations: each made a delegate, which
    // the handler let go after its answer.
    EXPECT_EQ(waitForLogCount("StartupHandlerCallbackDelegate destructor -", 3), 3u);
    EXPECT_EQ(logCount("StartupHandlerCallbackDelegate destructor +"), 3u);
}

TEST_F(BindingTest, FeatureSet1300StartedFromJavaMakesTheConfigurationReady) {
    writeStartupConfig();
    EXPECT_EQ(run("featureSet", kSystemServiceProbe), "");
}

TEST_F(BindingTest, AnAddedServiceEventReachesAJavaObserverAsOneReadableHandle) {
    EXPECT_EQ(run("serviceEvents", kSystemServiceProbe), "");
    EXPECT_EQ(logCount("is pointing to NULL"), 0u);
}

TEST_F(BindingTest, DefaultListCallbacksOfAJavaObserverReleaseTheHandlesTheyAreGiven) {
    // The native heap in use (the JVM's own heap is not malloc'ed).
    const auto inUse = [] { return static_cast<long long>(mallinfo2().uordblks); };
    // A first run settles the JVM's own native memory (compiled code, classes).
    ASSERT_EQ(run("eventChangesWithDefaults", kSystemServiceProbe), "");
    const long long settled = inUse();
    ASSERT_EQ(run("eventChangesWithDefaults", kSystemServiceProbe), "");
    // 20000 handles: kept, each holds its event (5 MB and more).
    const long long after = inUse();
    EXPECT_LT(after - settled, 2LL << 20) << "native heap grew from " << settled << " to " << after;
    EXPECT_EQ(logCount("is pointing to NULL"), 0u);  // none released twice
}

TEST_F(BindingTest, TheLifeCycleFromJavaHasTwoHandlesAndAnswersStartOnce) {
    writeStartupConfig();
    EXPECT_EQ(run("lifeCycle", kSystemServiceProbe), "");
    EXPECT_EQ(logCount("is pointing to NULL"), 0u);
}

}  // namespace
