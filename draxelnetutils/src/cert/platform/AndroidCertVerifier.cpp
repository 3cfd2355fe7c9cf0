/*
 * Checks a certificate on Android by passing it, with any untrusted chain, to a static Java method
 * through JNI. Both public overloads end in verifyCertificateInternal, which opens the JNI
 * environment, encodes the certificates as DER into a Java array of byte arrays with the leaf
 * first, and makes the call. The answer is a set with one status: VALID for a Java answer of 0,
 * UNKNOWN for another answer or a failed call, and INTERNAL_ERROR when the input context is null
 * or the environment or array is unavailable.
 */
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "draxel/JniLocal.h"
#include "draxel/ZarvikJniEnvironment.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

namespace {

const char* const kCertValidationClass = "com/morvane/quelto/app/cert/CertValidation";

// Owns the buffer that i2d_X509 allocates. Copying is deleted because two owners would free the
// same memory twice.
struct DerBuffer {
    unsigned char* bytes = nullptr;
    // Stays -1 for a null certificate, and i2d_X509 returns a negative value on error, so ok() is
    // false in both cases.
    int length = -1;
    DerBuffer() = default;
    explicit DerBuffer(X509 const* certificate) {
        // Since bytes is null on entry, i2d_X509 allocates the buffer itself and stores its
        // address there.
        if (certificate != nullptr) length = i2d_X509(certificate, &bytes);
    }
    ~DerBuffer() { OPENSSL_free(bytes); }
    DerBuffer(const DerBuffer&) = delete;
    DerBuffer& operator=(const DerBuffer&) = delete;
    bool ok() const { return length > 0 && bytes != nullptr; }
};

// The DER encoding of `certificate` as a Java byte array; null when it cannot
// be encoded (or the array cannot be made).
jni::LocalRef<jbyteArray> getCertData(JNIEnv* env, X509 const* certificate) {
    DerBuffer der(certificate);
    if (!der.ok()) {
        DLOG_ERROR(kLog, "i2d_X509 failed");
        return {};
    }
    jni::LocalRef<jbyteArray> array(env, env->NewByteArray(der.length));
    if (!array) {
        // A failed allocation leaves a Java exception pending, and most JNI calls are not allowed
        // until it is cleared.
        env->ExceptionClear();
        return {};
    }
    // Copies the bytes into the Java array, so the native buffer can be freed on return.
    env->SetByteArrayRegion(array.get(), 0, der.length, reinterpret_cast<const jbyte*>(der.bytes));
    return array;
}

// [leaf, chain...] without a second copy of the leaf; null when the leaf
// cannot be encoded.
jni::LocalRef<jobjectArray> getCertChain(JNIEnv* env, X509 const* leaf, const STACK_OF(X509) * chain) {
    const jni::LocalRef<jbyteArray> leafArray = getCertData(env, leaf);
    DLOG_DEBUG(kLog, "Android getCertChain getLeaf");
    if (!leafArray) return {};
    const jni::LocalRef<jclass> byteArrayClass(env, env->FindClass("[B"));
    if (!byteArrayClass) {
        env->ExceptionClear();
        return {};
    }
    int size = 1;
    int firstToCopy = 0;
    int chainCount = 0;
    if (chain != nullptr) {
        DLOG_DEBUG(kLog, "Android getCertChain untrustedCerts is not NULL");
        chainCount = sk_X509_num(chain);
        // sk_X509_num gives 0 for an empty stack; then size stays 1 and the array holds just the
        // leaf.
        if (chainCount > 0) {
            DerBuffer leafDer(leaf);
            DerBuffer firstDer(sk_X509_value(chain, 0));
            // Compares the encodings, not the pointers, so a separate X509 object for the same
            // certificate is also recognised as the leaf.
            const bool same = leafDer.ok() && firstDer.ok() && leafDer.length == firstDer.length &&
                              std::memcmp(leafDer.bytes, firstDer.bytes, static_cast<std::size_t>(leafDer.length)) == 0;
            firstToCopy = same ? 1 : 0;
            // A chain of 3 that starts with the leaf gives size 3 and copies entries 1 and 2; a
            // chain of 3 without it gives size 4 and copies entries 0 to 2.
            size = same ? chainCount : chainCount + 1;
        }
    }
    // The last argument fills each slot with the leaf, which puts it at index 0 without a separate
    // store; the loop then overwrites from index 1.
    jni::LocalRef<jobjectArray> array(env, env->NewObjectArray(size, byteArrayClass.get(), leafArray.get()));
    if (!array) {
        env->ExceptionClear();
        return {};
    }
    jsize position = 1;
    for (int i = firstToCopy; i < chainCount; ++i) {
        DLOG_DEBUG(kLog, "Android getCertChain getUntrustedCert");
        // Declared inside the loop so that each local reference is released per pass and a long
        // chain does not pile them up.
        const jni::LocalRef<jbyteArray> element = getCertData(env, sk_X509_value(chain, i));
        env->SetObjectArrayElement(array.get(), position++, element.get());
    }
    return array;
}

CertStatus::Status verifyCertificateViaJNI(jni::ZarvikJniEnvironment& jni, jobjectArray array) {
    JNIEnv* env = jni.getJNIEnv();
    jclass validation = jni.getClass(kCertValidationClass);
    if (validation == nullptr) {
        jni.handleException(false);
        DLOG_ERROR(kLog, "unable to find CertValidation class");
        return CertStatus::UNKNOWN;
    }
    // The signature means one byte[][] parameter and an int result; it must match the Java method
    // exactly or the lookup fails.
    jmethodID method = env->GetStaticMethodID(validation, "verifyCertificate", "([[B)I");
    if (jni.handleException(false) || method == nullptr) {
        DLOG_ERROR(kLog, "failed to get method ID for verifyCertificate");
        return CertStatus::UNKNOWN;
    }
    const jint answer = env->CallStaticIntMethod(validation, method, array);
    // Must be checked before answer is used, because the value returned by a call that threw has
    // no meaning.
    if (jni.handleException(true)) {
        DLOG_ERROR(kLog, "failed to call verifyCertificate method");
        return CertStatus::UNKNOWN;
    }
    // Only 0 counts as valid; an answer of 1, for example, becomes UNKNOWN, so the Java code's
    // number does not reach the caller.
    return answer == 0 ? CertStatus::VALID : CertStatus::UNKNOWN;
}

}  // namespace

AndroidCertVerifier::AndroidCertVerifier() { DLOG_DEBUG(kLog, "Android CertVerifier constructor"); }

AndroidCertVerifier::~AndroidCertVerifier() { DLOG_DEBUG(kLog, "Android CertVerifier destructor"); }

// Without a chain, the Java side receives an array of one element, the leaf.
std::set<CertStatus::Status> AndroidCertVerifier::verifyCertificate(X509 const* leaf) {
    return verifyCertificateInternal(leaf, nullptr);
}

std::set<CertStatus::Status> AndroidCertVerifier::verifyCertificate(X509_STORE_CTX const* context) {
    if (context == nullptr) return {CertStatus::INTERNAL_ERROR};
    // The cast only fits the getters' parameter type. Both get0 calls return borrowed pointers
    // that the context still owns, so they are not freed here.
    auto* ctx = const_cast<X509_STORE_CTX*>(context);
    return verifyCertificateInternal(X509_STORE_CTX_get0_cert(ctx), X509_STORE_CTX_get0_untrusted(ctx));
}

std::set<CertStatus::Status> AndroidCertVerifier::verifyCertificateInternal(X509 const* leaf,
                                                                            const STACK_OF(X509) * chain) {
    DLOG_INFO(kLog, "verifyCertificateInternal");
    // A native thread is attached once and stays attached; the scope frees
    // the local references made in it.
    jni::ZarvikJniEnvironment jni;
    if (!jni.environmentAvailable()) {
        DLOG_ERROR(kLog, "JNI Environment unavailable");
        return {CertStatus::INTERNAL_ERROR};
    }
    JNIEnv* env = jni.getJNIEnv();
    // Declared after jni and therefore destroyed before it, so the reference is released while the
    // environment is still open.
    const jni::LocalRef<jobjectArray> array = getCertChain(env, leaf, chain);
    if (!array) return {CertStatus::INTERNAL_ERROR};
    return {verifyCertificateViaJNI(jni, array.get())};
}

}  // namespace cert
}  // namespace draxel
