// The device key store through the application's Java key management class
// in a real JVM: category keys generated and kept by Java, the reset, Java
// failures, native threads, Java calling back while it generates a key, files
// read back by a second process, and the client certificate store. Each case
// runs in its own process with its own JVM.

#include <gtest/gtest.h>
#include <jni.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientCertificates.h"
#include "TestJvm.h"
#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CertificatePrivateKeyManagement.h"
#include "draxelstorage/CertificatesUtils.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "draxelstorage/NativePrivateKeyManagement.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/FileUtils.h"

using draxel::SecureString;
using namespace draxel::storage;
using Result = CertificatePrivateKeyManagementResult::Result;

namespace {

// Starts one JVM on first need, loads the key management class through the launcher's loader and
// keeps it in g_keys, through which the helpers set how the Java class behaves and read back its
// call counts. A case then compares what the native key store answers with those counts and with
// the key files on disk. The helpers use g_env and g_keys unchecked, so startJavaKeys must have
// succeeded first. The order inside a case matters because the choice between Java's keys and the
// platform key store, once made, holds for the process. Some cases run this same executable again
// as a child and judge it by its output.
const char* const kKeysDirVariable = "ZARVIK_TEST_JAVA_KEYS_DIR";

JavaVM* g_vm = nullptr;
// A JNIEnv belongs to one thread. This one is the main thread's, so the helpers that use it must
// not be called from the std::thread bodies below.
JNIEnv* g_env = nullptr;
jclass g_keys = nullptr;  // global reference to NativePrivateKeyManagement

// Creates the JVM on the first call and hands back the same environment afterwards. If creation
// fails, g_vm stays null, callers get null, and the next call tries again.
JNIEnv* mainEnv() {
    if (g_vm == nullptr) {
        g_vm = jnitest::createTestJvm(ZARVIK_JNI_BOOT_CLASSES, &g_env);
    }
    return g_vm != nullptr ? g_env : nullptr;
}

// Turns a pending Java exception into a bool. Clearing it is needed because most JNI functions may
// not be called while an exception is pending; describing it first keeps the stack trace in the
// test output.
bool javaFailed(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

// An application class, loaded through the application's own loader.
jclass appClass(const char* name) {
    JNIEnv* env = mainEnv();
    if (env == nullptr) return nullptr;
    // FindClass has no Java caller here to take a class loader from, so it can find the launcher
    // but not the application's classes. Those come from the launcher's loadAppClass, which gets
    // the directory and the dotted class name.
    jclass launcher = env->FindClass("ZarvikTestLauncher");
    jmethodID load =
        env->GetStaticMethodID(launcher, "loadAppClass", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Class;");
    jstring dir = env->NewStringUTF(ZARVIK_JNI_APP_CLASSES);
    jstring jname = env->NewStringUTF(name);
    auto cls = static_cast<jclass>(env->CallStaticObjectMethod(launcher, load, dir, jname));
    env->DeleteLocalRef(dir);
    env->DeleteLocalRef(jname);
    env->DeleteLocalRef(launcher);
    // The exception check can wait until here because DeleteLocalRef is one of the few JNI
    // functions allowed while an exception is pending.
    if (javaFailed(env) || cls == nullptr) return nullptr;
    // A local reference is valid on one thread and for a limited time. The global one can be kept
    // in g_keys and used until the process ends.
    auto global = static_cast<jclass>(env->NewGlobalRef(cls));
    env->DeleteLocalRef(cls);
    return global;
}

// Java's duringGeneration(): asks the key store from another Java thread.
jboolean JNICALL duringGeneration(JNIEnv*, jclass) {
    // The answers are thrown away; what counts is that these calls return. If the generating
    // thread held the key store's lock while Java waited for this one, neither could go on.
    const auto keys = EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr();
    (void)keys->initialised();
    (void)keys->isEncryptKeyInitialized(FileCategoryType::CREDENTIALS);
    return JNI_TRUE;
}

// Loads the key management class, registers its native init and runs
// start(dir), which calls init() as the application does.
bool startJavaKeys(const std::string& dir) {
    JNIEnv* env = mainEnv();
    if (env == nullptr) return false;
    g_keys = appClass("com.morvane.quelto.zarvik.NativePrivateKeyManagement");
    jclass callback = appClass("com.morvane.quelto.zarvik.KeyStoreCallback");
    if (g_keys == nullptr || callback == nullptr) return false;
    // Explicit registration binds the Java method to a function linked into this executable, so
    // Java needs no library to look it up in. The casts are there because JNINativeMethod has
    // non-const char pointers.
    JNINativeMethod init[] = {
        {const_cast<char*>("init"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&Java_com_morvane_quelto_zarvik_NativePrivateKeyManagement_init)}};
    JNINativeMethod during[] = {
        {const_cast<char*>("duringGeneration"), const_cast<char*>("()Z"), reinterpret_cast<void*>(&duringGeneration)}};
    // Both registrations must come before start(): it calls init(), and an unbound native method
    // would throw UnsatisfiedLinkError.
    if (env->RegisterNatives(g_keys, init, 1) != JNI_OK || env->RegisterNatives(callback, during, 1) != JNI_OK) {
        return false;
    }
    jstring jdir = env->NewStringUTF(dir.c_str());
    env->CallStaticVoidMethod(g_keys, env->GetStaticMethodID(g_keys, "start", "(Ljava/lang/String;)V"), jdir);
    env->DeleteLocalRef(jdir);
    return !javaFailed(env);
}

// Names the Java method that is to throw and the id whose removal is to be refused, and says
// whether Java calls back during generation. Cases call it again to replace earlier settings, for
// instance to lift a refusal before a second reset.
void configureJava(const char* throwingMethod, const char* refusedRemoval, bool callBack = false) {
    JNIEnv* env = g_env;
    jstring throwing = env->NewStringUTF(throwingMethod);
    jstring refused = env->NewStringUTF(refusedRemoval);
    env->CallStaticVoidMethod(g_keys,
                              env->GetStaticMethodID(g_keys, "configure", "(Ljava/lang/String;Ljava/lang/String;Z)V"),
                              throwing, refused, callBack ? JNI_TRUE : JNI_FALSE);
    env->DeleteLocalRef(throwing);
    env->DeleteLocalRef(refused);
    EXPECT_FALSE(javaFailed(env));
}

// Reads how often Java was asked for the named method. The count runs on between reads: the first
// case sees 3 generations both before and after a second initialise, which is how it shows that
// nothing new was made.
int javaCalls(const char* method) {
    JNIEnv* env = g_env;
    jstring name = env->NewStringUTF(method);
    const jint calls =
        env->CallStaticIntMethod(g_keys, env->GetStaticMethodID(g_keys, "calls", "(Ljava/lang/String;)I"), name);
    env->DeleteLocalRef(name);
    EXPECT_FALSE(javaFailed(env));
    return calls;
}

// Works for static Java methods that take no arguments and return a boolean, since the signature
// is fixed to ()Z.
bool javaFlag(const char* method) {
    JNIEnv* env = g_env;
    const jboolean answer = env->CallStaticBooleanMethod(g_keys, env->GetStaticMethodID(g_keys, method, "()Z"));
    EXPECT_FALSE(javaFailed(env));
    return answer == JNI_TRUE;
}

std::string javaLastSeed() {
    JNIEnv* env = g_env;
    auto text = static_cast<jstring>(
        env->CallStaticObjectMethod(g_keys, env->GetStaticMethodID(g_keys, "lastSeed", "()Ljava/lang/String;")));
    EXPECT_FALSE(javaFailed(env));
    // The characters belong to the JVM until they are released, so they are copied into a
    // std::string first.
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string out(chars);
    env->ReleaseStringUTFChars(text, chars);
    env->DeleteLocalRef(text);
    return out;
}

std::shared_ptr<EncryptKeyStorageManager> keys() { return EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr(); }

// Created on the first call and not destroyed, so the path stays the same for the whole process
// and no destructor runs while the process exits.
zarviktest::TempDir& javaDir() {
    static auto* dir = new zarviktest::TempDir("java-keys");
    return *dir;
}

// Java's store keeps each category key in a file named "key." plus the category's store name, for
// example key.credential.
bool javaKeyFile(const std::string& name) {
    return ZarvikCoreUtils::FileUtils::fileExists(javaDir().path() + "/key." + name);
}

// Builds the string from pointer and length, so zero bytes inside binary content such as a DER key
// do not cut it short.
std::string clear(const SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

}  // namespace

TEST(JavaKeyStore, KeysComeFromJavaOnlyOnceASeedIsSet) {
    // Capturing starts before the Java class does, because the line naming the chosen key store is
    // logged during startJavaKeys.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    EXPECT_EQ(keyStoreSource(), KeyStoreSource::JavaKeyManagement);
    EXPECT_TRUE(capture.contains("Device key store: the Java key management class"));

    // No seed and nothing kept: empty, and Java is asked again next time.
    EXPECT_TRUE(keys()->getEncryptKey(FileCategoryType::CONFIGURATION).empty());
    EXPECT_TRUE(keys()->getEncryptKey(FileCategoryType::CONFIGURATION).empty());
    // Two requests gave two Java calls, so an empty answer is not cached. A cached one would hide
    // a key that appears later.
    EXPECT_EQ(javaCalls("retrieveEncryptKey"), 2);
    EXPECT_EQ(javaCalls("generateEncryptKey"), 0);
    keys()->initialise("");
    EXPECT_FALSE(keys()->initialised());
    EXPECT_EQ(javaCalls("generateEncryptKey"), 0);

    keys()->initialise("profile-id-1");
    EXPECT_TRUE(keys()->initialised());
    // One generation for each of the three categories, all within the single initialise call.
    EXPECT_EQ(javaCalls("generateEncryptKey"), 3);
    EXPECT_EQ(javaLastSeed(), "profile-id-1");
    EXPECT_TRUE(javaFlag("lastArraysWiped"));  // the seed and the key bytes, on the Java side too
    EXPECT_TRUE(javaKeyFile("credential") && javaKeyFile("configuration") && javaKeyFile("personalidentity"));
    // Nothing went to the key files of the platform key store.
    EXPECT_FALSE(ZarvikCoreUtils::FileUtils::fileExists(ZarvikCoreUtils::FileUtils::getSecurityDirectory() +
                                                        "/configuration.key"));

    // Each key is Java's bytes in Base64: 32 random bytes, its own per category.
    std::vector<std::string> seen;
    for (const auto category :
         {FileCategoryType::CREDENTIALS, FileCategoryType::CONFIGURATION, FileCategoryType::PERSONAL_IDENTITIES}) {
        // The clear text is the Base64 form of the key. Decoding it must give exactly the bytes in
        // Java's file, which ties the native answer to what Java stored.
        const std::string text = clear(keys()->getEncryptKey(category));
        std::vector<unsigned char> bytes;
        ASSERT_EQ(draxel::base64_decode(text, bytes), 0);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                  zarviktest::readFile(javaDir().path() + "/key." + EncryptKeyStorageManager::keyStoreName(category)));
        EXPECT_EQ(bytes.size(), 32u);
        // Compares each key with those before it, 0 + 1 + 2 = 3 comparisons, so every pair of
        // categories is covered.
        for (const auto& other : seen) EXPECT_NE(other, text);
        seen.push_back(text);
    }
    // seen.front() is the CREDENTIALS key, the first in the loop. The capture has been open since
    // before the JVM work began, so this covers generation and retrieval as well.
    EXPECT_FALSE(capture.contains(seen.front()));

    // Another seed keeps every key; nothing new is generated.
    keys()->initialise("profile-id-2");
    EXPECT_EQ(javaCalls("generateEncryptKey"), 3);
    EXPECT_EQ(clear(keys()->getEncryptKey(FileCategoryType::CREDENTIALS)), seen.front());

    // Files of a category encrypt and decrypt under Java's key.
    const std::string path = javaDir().path() + "/settings.dat";
    ASSERT_TRUE(EncryptFileUtils::writeDataToFile(path, SecureString(std::string("<config/>")),
                                                  FileCategoryType::CONFIGURATION));
    SecureString back;
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(path, back, FileCategoryType::CONFIGURATION));
    EXPECT_EQ(clear(back), "<config/>");
}

TEST(JavaKeyStore, ResetStopsAtTheFirstRefusedRemoval) {
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    keys()->initialise("profile-id");
    ASSERT_TRUE(keys()->initialised());
    // Java will refuse to remove the configuration key, the second one that reset() tries.
    configureJava("", "configuration");
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    EXPECT_FALSE(keys()->reset());
    EXPECT_TRUE(capture.contains("Failed to remove the encrypt key for CONFIGURATION"));
    // Call 1 removes credential, call 2 is refused for configuration, and reset() gives up there.
    // A count of 3 would mean it had gone on to personalidentity.
    EXPECT_EQ(javaCalls("removeKeypair"), 2);
    EXPECT_FALSE(javaKeyFile("credential"));
    EXPECT_TRUE(javaKeyFile("configuration"));
    EXPECT_TRUE(javaKeyFile("personalidentity"));  // not tried
    // Two key files are still on disk, yet the store no longer counts as initialised after the
    // partial reset.
    EXPECT_FALSE(keys()->initialised());

    configureJava("", "");
    // The credential key went in the first attempt, so this also shows that a key already gone
    // does not make a repeated reset fail.
    EXPECT_TRUE(keys()->reset());
    EXPECT_FALSE(javaKeyFile("configuration") || javaKeyFile("personalidentity"));
}

TEST(JavaKeyStore, JavaExceptionsCountAsFailureAndAreCleared) {
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    const SecureString key(std::string("key")), cert(std::string("cert"));
    struct Case {
        const char* method;
        std::function<bool()> call;  // true when the bridge answered success
    };
    // Each method name must match the Java method its call ends up in, because configureJava uses
    // it to choose what throws. Calls that return a secret count an empty one as failure, so all
    // rows can be checked alike.
    const std::vector<Case> cases = {
        {"retrieveEncryptKey", [] { return !CertManagementAndroid::retrieveEncryptKey("credential").empty(); }},
        {"generateEncryptKey",
         [] { return CertManagementAndroid::generateEncryptKey("credential", SecureString(std::string("seed"))); }},
        {"retrieveKey", [] { return !CertManagementAndroid::getKey("client").empty(); }},
        {"retrieveCert", [] { return !CertManagementAndroid::getCert("client").empty(); }},
        {"storeKeypair", [&] { return CertManagementAndroid::storeKeyAndCert("client", key, cert); }},
        {"removeKeypair", [] { return CertManagementAndroid::removeKeyAndCert("client"); }},
        {"removeAll", [] { return CertManagementAndroid::removeAllKeysAndCerts(); }},
    };
    // Gives the retrieveEncryptKey row a key to find when it is expected to succeed.
    ASSERT_TRUE(CertManagementAndroid::generateEncryptKey("credential", SecureString(std::string("seed"))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Stored afresh in each round because the removal rows delete the pair, and stored before
        // configureJava because in the storeKeypair round this call would otherwise fail too.
        ASSERT_TRUE(CertManagementAndroid::storeKeyAndCert("client", key, cert));
        configureJava(c.method, "");
        // Pending exceptions belong to a thread, so the failure is tried on a new native thread
        // and then on the main thread, which the JVM already knows.
        std::thread native([&] { EXPECT_FALSE(c.call()); });
        native.join();
        EXPECT_FALSE(c.call());
        EXPECT_FALSE(g_env->ExceptionCheck());
        configureJava("", "");
        // The same call succeeds once Java stops throwing, so the failures above came from the
        // exception and not from missing data.
        EXPECT_TRUE(c.call());
    }
    // An id with a zero byte never reaches Java (it would name another entry).
    EXPECT_TRUE(CertManagementAndroid::getKey(std::string("client\0other", 12)).empty());
    EXPECT_FALSE(g_env->ExceptionCheck());
}

TEST(JavaKeyStore, ANativeThreadIsAttachedOnceAndDetachedAtItsExit) {
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    std::vector<jint> afterwards;
    bool initialised = false;
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    std::thread native([&] {
        keys()->initialise("profile-id");
        initialised = keys()->initialised();
        void* env = nullptr;
        // GetEnv answers JNI_OK only on an attached thread. Asking after initialise and again
        // after a further call shows that the bridge leaves the thread attached between calls.
        afterwards.push_back(g_vm->GetEnv(&env, JNI_VERSION_1_6));
        EXPECT_FALSE(CertManagementAndroid::retrieveEncryptKey("configuration").empty());
        afterwards.push_back(g_vm->GetEnv(&env, JNI_VERSION_1_6));
    });
    // The detach happens as the thread exits, so its log line can be counted only after the join.
    // The join also makes it safe to read the variables the thread wrote.
    native.join();
    EXPECT_TRUE(initialised);
    EXPECT_EQ(afterwards, (std::vector<jint>{JNI_OK, JNI_OK}));
    // One attach line for a thread that made several Java calls: the attachment is reused.
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);
    EXPECT_EQ(capture.count("Native thread detached from the JavaVM."), 1u);
    afterwards.clear();
    std::thread owned([&] {
        void* env = nullptr;
        // A thread attached by its owner stays attached.
        JNIEnv* attached = nullptr;
        g_vm->AttachCurrentThread(reinterpret_cast<void**>(&attached), nullptr);
        EXPECT_FALSE(CertManagementAndroid::retrieveEncryptKey("configuration").empty());
        // JNI_OK after the bridge has returned means it did not detach a thread it had not
        // attached itself, so the owner can go on using its environment.
        afterwards.push_back(g_vm->GetEnv(&env, JNI_VERSION_1_6));
        g_vm->DetachCurrentThread();
    });
    owned.join();
    EXPECT_EQ(afterwards, (std::vector<jint>{JNI_OK}));
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);  // the owner attached it
}

// Java may call back into the library from another thread and wait for it
// while it generates a key: the key store's lock is not held meanwhile.
TEST(JavaKeyStore, JavaMayCallBackWhileItGeneratesAKey) {
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    // The third argument makes Java run duringGeneration on another thread and wait for it. With
    // the lock held, initialise below would not return.
    configureJava("", "", true);
    keys()->initialise("profile-id");
    // Without this check the case could also pass if Java had not called back at all.
    EXPECT_TRUE(javaFlag("callBackFinished"));
    EXPECT_TRUE(keys()->initialised());
}

// Run by the next case in a child process, with the same Java store.
TEST(JavaKeyStore, DISABLED_ReadsBackWhatAnotherProcessWrote) {
    // GoogleTest skips DISABLED_ cases unless told otherwise, and without the directory from the
    // parent process this one stops at the assertion.
    const char* dir = std::getenv(kKeysDirVariable);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(startJavaKeys(dir));
    // The parent passes its "store" subdirectory, so "/../credentials.dat" leads to the file
    // beside it, outside the Java store.
    SecureString back;
    // No seed in this process: the keys Java keeps open the file.
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(std::string(dir) + "/../credentials.dat", back,
                                                   FileCategoryType::CREDENTIALS));
    EXPECT_EQ(clear(back), "user=alice");
    // Zero generations show that the key which opened the file was read from the store and not
    // made again here.
    EXPECT_EQ(javaCalls("generateEncryptKey"), 0);
}

TEST(JavaKeyStore, FilesWrittenUnderJavaKeysReadBackInAnotherProcess) {
    zarviktest::TempDir shared("java-keys-shared");
    const std::string store = shared.path() + "/store";
    ASSERT_TRUE(startJavaKeys(store));
    keys()->initialise("profile-id");
    ASSERT_TRUE(EncryptFileUtils::writeDataToFile(
        shared.path() + "/credentials.dat", SecureString(std::string("user=alice")), FileCategoryType::CREDENTIALS));
    // The parent's pid is written into the path because a shell may run the command, and
    // /proc/self/exe would then name the shell. The Java store directory travels in the
    // environment variable.
    const std::string command = std::string(kKeysDirVariable) + "=" + store + " ZARVIK_LOG_LEVEL=error /proc/" +
                                std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=JavaKeyStore.DISABLED_ReadsBackWhatAnotherProcessWrote 2>&1";
    int status = -1;
    const std::string output = zarviktest::commandOutput(command, &status);
    EXPECT_EQ(status, 0) << output;
    // The exit status alone is not enough: a filter that matches no test also ends with status 0.
    // The text shows that one test really ran and passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The system service seeds the key store when it starts, before the Java
// application has initialised its key management class: the seed must not
// decide the key store, so the later init still gets Java's keys.
TEST(JavaKeyStore, InitAfterTheSystemServiceStartedStillGetsTheJavaKeyStore) {
    // The JVM is running, but init() has not been called, which is the state when the service
    // starts before the application's class.
    ASSERT_NE(mainEnv(), nullptr);
    DraxelUnified::UnifiedFactory::setModuleLoaderCreator(DraxelUnified::LibraryLoader::creator());
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getResourcesDirectory());
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
    auto factory = std::make_shared<DraxelUnified::UnifiedFactory>();
    factory->Init();
    ASSERT_TRUE(factory->getService<DraxelUnified::SystemService>());
    // The seed is set at this point, but no key store may have been chosen yet. The checks after
    // startJavaKeys depend on that.
    EXPECT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());

    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    EXPECT_EQ(keyStoreSource(), KeyStoreSource::JavaKeyManagement);
    // The first request after init generates the key from the seed the service set earlier; no
    // initialise call is made in this case.
    EXPECT_FALSE(keys()->getEncryptKey(FileCategoryType::CONFIGURATION).empty());
    // A lower bound, because this case asks for one category itself and does not fix how many
    // others get a key.
    EXPECT_GE(javaCalls("generateEncryptKey"), 1);
    EXPECT_TRUE(javaKeyFile("configuration"));
    // No platform key file means that seeding alone did not make the platform key store write a
    // configuration key.
    EXPECT_FALSE(ZarvikCoreUtils::FileUtils::fileExists(ZarvikCoreUtils::FileUtils::getSecurityDirectory() +
                                                        "/configuration.key"));
    factory->Reset();
}

TEST(JavaKeyStore, WithoutInitThePlatformKeyStoreServesForTheWholeProcess) {
    ASSERT_NE(mainEnv(), nullptr);
    // Makes the keys while no Java class has announced itself, which settles the choice on the
    // platform key store for good.
    keys()->initialise("profile-id");
    EXPECT_EQ(keyStoreSource(), KeyStoreSource::PlatformKeyStore);
    EXPECT_TRUE(ZarvikCoreUtils::FileUtils::fileExists(ZarvikCoreUtils::FileUtils::getSecurityDirectory() +
                                                       "/configuration.key"));
    EXPECT_NE(std::dynamic_pointer_cast<DefaultCertificatePrivateKeyManagementImpl>(
                  CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(false)),
              nullptr);
    // An init that comes later does not switch the keys under open files.
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    // The late init is recorded although it changes nothing: this flag turns true while
    // keyStoreSource() keeps its earlier answer.
    EXPECT_TRUE(javaKeyManagementInitialised());
    EXPECT_EQ(keyStoreSource(), KeyStoreSource::PlatformKeyStore);
    EXPECT_TRUE(capture.contains("the platform key store serves this process"));
    // Even a direct call to the bridge is answered without Java here. The key is not empty, yet
    // Java's own count stays at 0.
    EXPECT_FALSE(CertManagementAndroid::retrieveEncryptKey("configuration").empty());
    EXPECT_EQ(javaCalls("retrieveEncryptKey"), 0);
}

namespace {

// Issues two client certificates under one authority. The member order matters: members are built
// in the order they are declared, and maker needs the path of dir. The authority must exist before
// issue() refers to it as "ca".
struct ClientPairs {
    zarviktest::TempDir dir{"client-pairs"};
    zarviktest::ClientCertificates maker{dir.path()};
    zarviktest::ClientPairFiles rsa, other;
    ClientPairs() {
        maker.makeAuthority("ca", "/CN=Zarvik Client CA");
        rsa = maker.issue("rsa-client", "ca", zarviktest::ClientCertificates::KeyType::Rsa,
                          zarviktest::ClientCertificates::Container::Pkcs12);
        other = maker.issue("other-client", "ca", zarviktest::ClientCertificates::KeyType::Rsa,
                            zarviktest::ClientCertificates::Container::Pem);
    }
};

// Both arguments are paths to DER files, not their contents. The certificate comes first, as in
// CertificatePrivateKeyPair.
CertificatePrivateKeyPair pairOf(const std::string& certificateDer, const std::string& keyDer) {
    return {SecureString(zarviktest::readFile(certificateDer)), SecureString(zarviktest::readFile(keyDer))};
}

}  // namespace

TEST(ClientCertificatesInJava, StoreRetrieveRemoveAndReset) {
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // The argument selects the SDK mode. With false, the kind of object depends on the process's
    // key store, so this must follow startJavaKeys; without init the same call gives the default
    // implementation.
    auto store = CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(false);
    ASSERT_NE(std::dynamic_pointer_cast<AndroidCertificatePrivateKeyManagementImpl>(store), nullptr);
    EXPECT_TRUE(capture.contains("Creating 'Certificate Private Key Management' object on 'Android' platform"));
    ClientPairs pairs;
    const CertificatePrivateKeyPair pair = pairOf(pairs.rsa.certificateDer, pairs.rsa.keyDer);

    CertificatePrivateKeyPair found;
    EXPECT_EQ(store->retrieve("unknown", found), CertificatePrivateKeyManagementResult::FAILED_NOT_FOUND);
    EXPECT_TRUE(found.certificate.empty() && found.privateKey.empty());

    EXPECT_EQ(store->store("user-cert", pair), CertificatePrivateKeyManagementResult::SUCCESS);
    EXPECT_EQ(store->retrieve("user-cert", found), CertificatePrivateKeyManagementResult::SUCCESS);
    EXPECT_EQ(found.certificate, pair.certificate);
    EXPECT_EQ(found.privateKey, pair.privateKey);
    EXPECT_FALSE(capture.contains(clear(pair.privateKey)));

    struct Partial {
        const char* name;
        CertificatePrivateKeyPair pair;
        Result result;
    };
    // Storing half a pair succeeds, and retrieve then says which half is missing while still
    // handing out the other. A lone certificate reports that it has no private key; a lone key
    // reports that the private key could not be loaded.
    const std::vector<Partial> partials = {
        {"certificate only",
         {pair.certificate, SecureString()},
         CertificatePrivateKeyManagementResult::FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY},
        {"key only",
         {SecureString(), pair.privateKey},
         CertificatePrivateKeyManagementResult::FAILED_COULD_NOT_LOAD_PRIVATE_KEY},
    };
    for (const auto& p : partials) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(store->store(p.name, p.pair), CertificatePrivateKeyManagementResult::SUCCESS);
        CertificatePrivateKeyPair partial;
        EXPECT_EQ(store->retrieve(p.name, partial), p.result);
        EXPECT_EQ(partial.certificate, p.pair.certificate);
        EXPECT_EQ(partial.privateKey, p.pair.privateKey);
    }

    EXPECT_EQ(store->remove("user-cert"), CertificatePrivateKeyManagementResult::SUCCESS);
    EXPECT_EQ(store->retrieve("user-cert", found), CertificatePrivateKeyManagementResult::FAILED_NOT_FOUND);
    // The refusal goes by id, so nothing needs to be stored under "refused" for the removal to
    // fail.
    configureJava("", "refused");
    EXPECT_EQ(store->remove("refused"), CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR);
    configureJava("storeKeypair", "");
    EXPECT_EQ(store->store("user-cert", pair), CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR);
    configureJava("", "");

    // The SDK mode never touches the Java store.
    auto sdk = CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(true);
    EXPECT_EQ(sdk->store("user-cert", pair), CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED);
    EXPECT_EQ(sdk->reset(), CertificatePrivateKeyManagementResult::SUCCESS);
    // Checked after the SDK mode's reset has reported success. The count of 0, and the "key only"
    // entry still found below, show that this success left Java's entries alone.
    EXPECT_EQ(javaCalls("removeAll"), 0);
    EXPECT_EQ(store->retrieve("key only", found),
              CertificatePrivateKeyManagementResult::FAILED_COULD_NOT_LOAD_PRIVATE_KEY);

    EXPECT_EQ(store->reset(), CertificatePrivateKeyManagementResult::SUCCESS);
    EXPECT_EQ(javaCalls("removeAll"), 1);
    // The two partial entries were still there before the reset, so finding neither now shows that
    // it emptied the store and not just one id.
    for (const char* id : {"certificate only", "key only"}) {
        EXPECT_EQ(store->retrieve(id, found), CertificatePrivateKeyManagementResult::FAILED_NOT_FOUND) << id;
    }
    configureJava("removeAll", "");
    EXPECT_EQ(store->reset(), CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR);
    EXPECT_FALSE(g_env->ExceptionCheck());
}

// A pair kept by Java and handed to the TLS library signs data that the
// openssl command line verifies with the certificate's public key.
TEST(ClientCertificatesInJava, StoredPairIsUsableByTheTlsLibrary) {
    ASSERT_TRUE(startJavaKeys(javaDir().path()));
    auto store = CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(false);
    ClientPairs pairs;
    ASSERT_EQ(store->store("user-cert", pairOf(pairs.rsa.certificateDer, pairs.rsa.keyDer)),
              CertificatePrivateKeyManagementResult::SUCCESS);
    CertificatePrivateKeyPair found;
    ASSERT_EQ(store->retrieve("user-cert", found), CertificatePrivateKeyManagementResult::SUCCESS);
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    // On success the caller owns both objects and frees them itself, as happens after signing.
    ASSERT_TRUE(CertificatesUtils::convertBinaryCertificate2SSLCertificate(found, &certificate, &key));

    const std::string data = "challenge from the server";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    ASSERT_EQ(EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key), 1);
    // With a null buffer, the first call only reports the largest size the signature can have. The
    // second call writes the signature and sets the real length, to which the string is then cut.
    ASSERT_EQ(
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    std::string signature(length, '\0');
    ASSERT_EQ(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    signature.resize(length);
    EVP_MD_CTX_free(context);
    X509_free(certificate);
    EVP_PKEY_free(key);

    const std::string dir = pairs.dir.path();
    zarviktest::writeFile(dir + "/data", data);
    zarviktest::writeFile(dir + "/signature", signature);
    int status = -1;
    // The public key is taken from the PEM file that the certificate maker wrote, not from what
    // Java returned, so the check does not depend on the store under test.
    zarviktest::commandOutput(
        "openssl x509 -in " + pairs.rsa.certificatePem + " -pubkey -noout > " + dir + "/public.pem", &status);
    ASSERT_EQ(status, 0);
    const std::string verified = zarviktest::commandOutput(
        "openssl dgst -sha256 -verify " + dir + "/public.pem -signature " + dir + "/signature " + dir + "/data 2>&1",
        &status);
    EXPECT_EQ(status, 0) << verified;
    EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;

    // The key of another certificate is refused.
    ASSERT_EQ(store->store("mixed", pairOf(pairs.rsa.certificateDer, pairs.other.keyDer)),
              CertificatePrivateKeyManagementResult::SUCCESS);
    // Storing and retrieving do not compare the two halves. The mismatch shows up when the pair is
    // converted for the TLS library.
    ASSERT_EQ(store->retrieve("mixed", found), CertificatePrivateKeyManagementResult::SUCCESS);
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    EXPECT_FALSE(CertificatesUtils::convertBinaryCertificate2SSLCertificate(found, &certificate, &key));
    EXPECT_TRUE(capture.contains("Failed to obtain private key"));
}

// Every case above again, each in its own process under -Xcheck:jni.
TEST(JavaKeyStore, CheckJniReportsNoWarnings) {
    // Cases are listed by name, so a new one runs under this check only after it has been added
    // here. Each must be able to run alone, as the filter selects a single test per child.
    const char* cases[] = {"JavaKeyStore.KeysComeFromJavaOnlyOnceASeedIsSet",
                           "JavaKeyStore.ResetStopsAtTheFirstRefusedRemoval",
                           "JavaKeyStore.JavaExceptionsCountAsFailureAndAreCleared",
                           "JavaKeyStore.ANativeThreadIsAttachedOnceAndDetachedAtItsExit",
                           "JavaKeyStore.JavaMayCallBackWhileItGeneratesAKey",
                           "JavaKeyStore.WithoutInitThePlatformKeyStoreServesForTheWholeProcess",
                           "ClientCertificatesInJava.StoreRetrieveRemoveAndReset",
                           "ClientCertificatesInJava.StoredPairIsUsableByTheTlsLibrary"};
    for (const char* name : cases) {
        const std::string command = std::string("ZARVIK_JNI_XCHECK=1 ZARVIK_LOG_LEVEL=error /proc/") +
                                    std::to_string(getpid()) + "/exe --gtest_filter=" + name + " 2>&1";
        int status = -1;
        const std::string output = zarviktest::commandOutput(command, &status);
        EXPECT_EQ(status, 0) << name << "\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        // The JVM can print a JNI warning and carry on, so a passing child with status 0 may still
        // have broken a JNI rule. The output, with stderr merged in, is therefore searched for the
        // messages themselves.
        for (const char* bad : {"WARNING in native method", "WARNING: JNI", "FATAL ERROR"}) {
            EXPECT_EQ(output.find(bad), std::string::npos) << name << "\n" << output;
        }
    }
}
