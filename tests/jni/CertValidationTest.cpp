// The platform certificate verifier through the Java application in a real
// JVM: the chain handed to Java (without a second copy of the leaf), the
// answers of the JDK's PKIX trust manager over a keytool trust store made
// from the test authority, Java failures, native threads and threads without
// JVM access. Each case runs in its own process with its own JVM.

#include <gtest/gtest.h>
#include <jni.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../netutils/cert/verify/ChainSupport.h"
#include "ChildProcess.h"
#include "TestCertificateAuthority.h"
#include "TestJvm.h"
#include "TestSupport.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"

using namespace draxel::cert;
using chaintest::HandshakeContext;
using chaintest::Set;

namespace {

// JNI class look-up takes the name with slashes; the dotted form is what Java prints.
const char* const kValidationClass = "com/morvane/quelto/app/cert/CertValidation";

// g_env belongs to the thread that created the JVM, because a JNIEnv is valid only on its own
// thread. Code on another thread has to go through g_vm, which every thread may share.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;

// Creates the JVM on the first call and returns the same environment afterwards. The result is
// null when creation failed, and g_vm then stays null, so a later call tries again. Call it from
// the main thread only.
JNIEnv* mainEnv() {
    if (g_vm == nullptr) {
        g_vm = jnitest::createTestJvm(ZARVIK_JNI_BOOT_CLASSES, &g_env);
    }
    return g_vm != nullptr ? g_env : nullptr;
}

// Loads the application classes through their own loader and runs
// ZarvikJniHelper.initialise(), as the application does at start.
bool initialiseFromJava() {
    JNIEnv* env = mainEnv();
    jclass helper = jnitest::initialiseHelperFromJava(env, ZARVIK_JNI_APP_CLASSES);
    if (helper == nullptr) return false;
    // Callers need only the success. The main thread never returns to Java, which would free the
    // local reference, so it is deleted here.
    env->DeleteLocalRef(helper);
    return true;
}

// Built on first use and kept for the rest of the process, so the path stays valid for the
// authority, the trust store and the keytool log.
zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("certjni");
    return *dir;
}

// One authority serves the whole process. The trust store must hold the root that signed the test
// leaves, so both have to come from this object.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// A PKCS#12 trust store holding the test root, made with keytool.
std::string trustStore() {
    const std::string path = directory().path() + "/trust.p12";
    // The file itself marks the work as done: keytool runs once per process, and a second
    // configureJava() call, as in the "one" and "throw" loop, reuses the store.
    if (access(path.c_str(), F_OK) != 0) {
        // Without -noprompt keytool would ask whether to trust the certificate and wait for an
        // answer. The store password has to equal the one configureJava() hands to Java.
        const int status = zarviktest::runCommand(
            {"keytool", "-importcert", "-noprompt", "-alias", "zarvik-test-root", "-file",
             authority().rootCertificate(), "-keystore", path, "-storetype", "PKCS12", "-storepass", "trust-pass"},
            directory().path() + "/keytool.log");
        if (status != 0) ADD_FAILURE() << "keytool failed";
    }
    return path;
}

// Needs initialiseFromJava() first, since the environment is unavailable until then. A failed
// ASSERT or FAIL leaves only this function, so the calling test goes on with its own checks.
void configureJava(const char* mode) {
    draxel::jni::ZarvikJniEnvironment jni;
    ASSERT_TRUE(jni.environmentAvailable());
    JNIEnv* env = jni.getJNIEnv();
    jclass validation = jni.getClass(kValidationClass);
    ASSERT_NE(validation, nullptr);
    jmethodID configure =
        env->GetStaticMethodID(validation, "configure", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    jstring path = env->NewStringUTF(trustStore().c_str());
    jstring password = env->NewStringUTF("trust-pass");
    jstring jmode = env->NewStringUTF(mode);
    env->CallStaticVoidMethod(validation, configure, path, password, jmode);
    // ExceptionDescribe prints the Java stack trace. The exception is then cleared because hardly
    // any JNI call is allowed while one is pending.
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        FAIL() << "CertValidation.configure failed";
    }
    env->DeleteLocalRef(path);
    env->DeleteLocalRef(password);
    env->DeleteLocalRef(jmode);
}

// What Java received last: each element's bytes.
std::vector<std::string> lastChainInJava() {
    draxel::jni::ZarvikJniEnvironment jni;
    JNIEnv* env = jni.getJNIEnv();
    jclass validation = jni.getClass(kValidationClass);
    const jint length =
        env->CallStaticIntMethod(validation, env->GetStaticMethodID(validation, "lastChainLength", "()I"));
    std::vector<std::string> out;
    // Checked before the next method look-up, which must not run with an exception pending.
    // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a result.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        ADD_FAILURE() << "lastChainLength failed";
        return out;
    }
    jmethodID element = env->GetStaticMethodID(validation, "lastElement", "(I)[B");
    for (jint i = 0; i < length; ++i) {
        auto bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(validation, element, i));
        // A null element without an exception counts as a failure too; ExceptionClear does nothing
        // when none is pending.
        if (env->ExceptionCheck() || bytes == nullptr) {
            env->ExceptionClear();
            ADD_FAILURE() << "lastElement failed";
            return out;
        }
        // The string is sized first and GetByteArrayRegion copies into it, so there is no pinned
        // array to release afterwards.
        std::string copy(static_cast<std::size_t>(env->GetArrayLength(bytes)), '\0');
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(copy.size()), reinterpret_cast<jbyte*>(&copy[0]));
        env->DeleteLocalRef(bytes);
        out.push_back(copy);
    }
    return out;
}

// Given a null output pointer, i2d_X509 allocates the buffer itself and leaves the caller to free
// it with OPENSSL_free. The DER bytes are comparable with the elements read back from Java.
std::string der(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

}  // namespace

TEST(PlatformVerifierInJvm, WithoutJvmAccessTheAnswerIsAnInternalErrorAndOpenSslIsChosen) {
    ASSERT_NE(mainEnv(), nullptr);  // a VM runs, but the application has not initialised us
    const auto leaf = chaintest::load(authority().leaf().certificate);
    AndroidCertVerifier verifier;
    EXPECT_EQ(verifier.verifyCertificate(leaf.get()), Set{CertStatus::INTERNAL_ERROR});
    // The factory picks the implementation by whether Java can be reached: OpenSSL here,
    // AndroidCertVerifier in the next case once the helper is initialised.
    EXPECT_NE(std::dynamic_pointer_cast<OpenSslPlatformCertVerifier>(PlatformCertVerifier::createInstance()), nullptr);
    EXPECT_FALSE(g_env->ExceptionCheck());
}

TEST(PlatformVerifierInJvm, JavaReceivesLeafAndChainWithoutADuplicateLeaf) {
    ASSERT_TRUE(initialiseFromJava());
    configureJava("pkix");
    auto platform = PlatformCertVerifier::createInstance();
    ASSERT_NE(std::dynamic_pointer_cast<AndroidCertVerifier>(platform), nullptr);
    auto& ca = authority();
    const auto leaf = chaintest::load(ca.intermediateLeaf().certificate);
    const auto intermediate = chaintest::load(ca.intermediateCertificate());
    const auto root = chaintest::load(ca.rootCertificate());
    const auto rootLeaf = chaintest::load(ca.leaf().certificate);
    const auto untrusted = chaintest::load(ca.untrustedLeaf().certificate);
    // The leaf and chain go into the handshake context; seenByJava is the exact list Java should
    // get, leaf first. The pointers are borrowed from the smart pointers above, which outlive the
    // table.
    struct Case {
        const char* name;
        X509* leaf;
        std::vector<X509*> chain;
        std::vector<X509*> seenByJava;
        Set answer;
    };
    const std::vector<Case> cases = {
        {"leaf alone, root-signed", rootLeaf.get(), {}, {rootLeaf.get()}, {CertStatus::VALID}},
        {"leaf repeated first",
         leaf.get(),
         {leaf.get(), intermediate.get(), root.get()},
         {leaf.get(), intermediate.get(), root.get()},
         {CertStatus::VALID}},
        {"chain without the leaf",
         leaf.get(),
         {intermediate.get(), root.get()},
         {leaf.get(), intermediate.get(), root.get()},
         {CertStatus::VALID}},
        {"intermediate missing", leaf.get(), {}, {leaf.get()}, {CertStatus::UNKNOWN}},
        {"untrusted root", untrusted.get(), {untrusted.get()}, {untrusted.get()}, {CertStatus::UNKNOWN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeContext context(c.leaf, c.chain);
        EXPECT_EQ(platform->verifyCertificate(context.get()), c.answer);
        std::vector<std::string> expected;
        for (X509* x : c.seenByJava) expected.push_back(der(x));
        // Comparing whole vectors checks the number of elements, their order and their bytes at
        // once.
        EXPECT_EQ(lastChainInJava(), expected);
    }
    // The overload that takes a certificate instead of a handshake context has only the leaf to
    // offer, which is enough when the root signed it directly.
    EXPECT_EQ(platform->verifyCertificate(rootLeaf.get()), Set{CertStatus::VALID});
    EXPECT_FALSE(g_env->ExceptionCheck());
}

TEST(PlatformVerifierInJvm, JavaFailuresFailClosedAndLeaveNoPendingException) {
    ASSERT_TRUE(initialiseFromJava());
    const auto leaf = chaintest::load(authority().leaf().certificate);
    AndroidCertVerifier verifier;
    // The order matters: "throw" comes last and stays configured for the full verifier below the
    // loop.
    for (const char* mode : {"one", "throw"}) {
        SCOPED_TRACE(mode);
        configureJava(mode);
        EXPECT_EQ(verifier.verifyCertificate(leaf.get()), Set{CertStatus::UNKNOWN});
        EXPECT_FALSE(g_env->ExceptionCheck());
    }
    // A throwing Java verifier fails the whole verification, whatever the policy.
    auto full = CertVerifierFactory::createCertVerifier();
    full->addPolicy(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    // The same leaf passes for "localhost" in the native thread case, so the name adds no reason
    // and UNKNOWN can come only from the Java failure.
    const CertResult result = full->verifyCertificate(leaf.get(), std::string("localhost"));
    EXPECT_EQ(result.result, CertResult::FAILURE);
    EXPECT_EQ(result.invalidReasons, Set{CertStatus::UNKNOWN});
    EXPECT_FALSE(g_env->ExceptionCheck());
}

TEST(PlatformVerifierInJvm, ANativeThreadIsAttachedOnceAndDetachedAtItsExit) {
    ASSERT_TRUE(initialiseFromJava());
    configureJava("pkix");
    const auto leaf = chaintest::load(authority().leaf().certificate);
    const auto other = chaintest::load(authority().wrongHost().certificate);
    auto verifier = CertVerifierFactory::createCertVerifier();
    verifier->addPolicy(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    CertResult trusted, mismatch;
    // Starts as detached, so the check below fails if the thread never reaches GetEnv.
    jint afterwards = JNI_EDETACHED;
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    std::thread native([&] {
        trusted = verifier->verifyCertificate(leaf.get(), std::string("localhost"));
        mismatch = verifier->verifyCertificate(other.get(), std::string("localhost"));
        void* env = nullptr;
        // GetEnv only reports the state of the calling thread and never attaches it, so asking
        // does not disturb what is measured.
        afterwards = g_vm->GetEnv(&env, JNI_VERSION_1_6);
    });
    // The detach message is written while the thread exits, so the log may be counted only after
    // the join. The join also makes the three results safe to read here.
    native.join();
    EXPECT_EQ(trusted.result, CertResult::SUCCESS);
    EXPECT_EQ(mismatch.result, CertResult::FAILURE);
    EXPECT_EQ(mismatch.invalidReasons, Set{CertStatus::CN_NO_MATCH});
    EXPECT_EQ(afterwards, JNI_OK);  // still attached after two verifications
    EXPECT_EQ(capture.count("Native thread attached to the JavaVM."), 1u);
    EXPECT_EQ(capture.count("Native thread detached from the JavaVM."), 1u);  // at its exit
}

// Every case above again, each in its own process under -Xcheck:jni.
TEST(PlatformVerifierInJvm, CheckJniReportsNoWarnings) {
    // A new case has to be added by hand with its full name. This test is left out of the list, as
    // it would start itself again without end.
    const char* cases[] = {"PlatformVerifierInJvm.WithoutJvmAccessTheAnswerIsAnInternalErrorAndOpenSslIsChosen",
                           "PlatformVerifierInJvm.JavaReceivesLeafAndChainWithoutADuplicateLeaf",
                           "PlatformVerifierInJvm.JavaFailuresFailClosedAndLeaveNoPendingException",
                           "PlatformVerifierInJvm.ANativeThreadIsAttachedOnceAndDetachedAtItsExit"};
    for (const char* name : cases) {
        // The path uses this process's number because /proc/self would mean the shell that runs
        // the command. Standard error is merged in so that JVM messages are searched as well.
        const std::string command = std::string("ZARVIK_JNI_XCHECK=1 ZARVIK_LOG_LEVEL=error /proc/") +
                                    std::to_string(getpid()) + "/exe --gtest_filter=" + name + " 2>&1";
        int status = -1;
        const std::string output = zarviktest::commandOutput(command, &status);
        EXPECT_EQ(status, 0) << name << "\n" << output;
        // A filter that matches nothing also exits with 0, so a misspelt name is caught only by
        // asking for one passed test.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        // -Xcheck:jni can print a warning and let the process finish normally, so the exit status
        // alone would not show it.
        for (const char* bad : {"WARNING in native method", "WARNING: JNI", "FATAL ERROR"}) {
            EXPECT_EQ(output.find(bad), std::string::npos) << name << "\n" << output;
        }
    }
}
