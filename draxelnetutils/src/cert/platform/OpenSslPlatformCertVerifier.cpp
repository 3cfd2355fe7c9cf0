/*
 * Checks a server's certificate chain with OpenSSL against one process-wide trust setting, either
 * a CA bundle file or the system store. A check takes a counted reference to the shared store,
 * which is loaded when first needed, and runs X509_verify_cert with a callback that gathers
 * failures in a set. OpenSSL error codes are translated to CertStatus values on the way. The
 * answer is that set, or just VALID when nothing was recorded. Changing the setting drops the
 * cached store, so the next check loads a new one.
 */
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

namespace {

// Security level 2: 112 bits of security (RSA and DH keys of 2048 bits, no
// SHA-1 signatures).
constexpr int kAuthLevel = 2;

// The trust setting and the store built for it. Process-wide: verifications
// on pool threads may read it until the process ends.
struct TrustState {
    draxel::Mutex mutex;
    std::string file GUARDED_BY(mutex);             // empty: system store
    X509_STORE* store GUARDED_BY(mutex) = nullptr;  // built for `file`
    // Chain checks run one at a time: they share the store's certificates,
    // whose decoded extensions OpenSSL fills in on a certificate's first use
    // without a lock its readers take, so two first checks at once race.
    // Guards no field of ours.
    draxel::FastMutex checking;
};

TrustState& trustState() {
    static draxel::Immortal<TrustState> state;  // lives until the process ends
    return *state;
}

// Gives back the reference taken by acquireStore on every way out of verify. OpenSSL's context
// does not count a reference to its store, so this object has to outlive the context.
struct StoreRef {
    X509_STORE* store = nullptr;
    ~StoreRef() { X509_STORE_free(store); }
};

// A reference to the store of the current setting, built on first use.
X509_STORE* acquireStore() {
    TrustState& state = trustState();
    draxel::ScopedLock lock(state.mutex);
    if (state.store == nullptr) {
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr) return nullptr;
        const int loaded =
            state.file.empty() ? X509_STORE_set_default_paths(store) : X509_STORE_load_file(store, state.file.c_str());
        if (loaded != 1) {
            DLOG_ERROR(kLog, "Cannot load the trusted certificates"
                                 << (state.file.empty() ? std::string() : " from " + state.file));
            ERR_clear_error();
            // The field is still null at this point, so a failed load is not remembered: the next
            // check tries the file again.
            X509_STORE_free(store);
            return nullptr;
        }
        state.store = store;
    }
    if (X509_STORE_up_ref(state.store) != 1) return nullptr;
    return state.store;
}

// Records every failure met and lets the check go on, so that the answer
// names all of them; the verdict is failure whenever one was recorded.
int collectFailure(int ok, X509_STORE_CTX* context) {
    if (ok == 0) {
        auto* failures = static_cast<std::set<CertStatus::Status>*>(X509_STORE_CTX_get_app_data(context));
        if (failures != nullptr) {
            failures->insert(OpenSslPlatformCertVerifier::statusForError(X509_STORE_CTX_get_error(context)));
        }
    }
    return 1;
}

}  // namespace

OpenSslPlatformCertVerifier::OpenSslPlatformCertVerifier() = default;
OpenSslPlatformCertVerifier::~OpenSslPlatformCertVerifier() = default;

// Takes effect for checks that start later. Setting the same path again while its store is loaded
// does nothing, so a bundle whose content changed under the same name is not read again.
void OpenSslPlatformCertVerifier::setTrustedCertificatesFile(const std::string& path) {
    TrustState& state = trustState();
    draxel::ScopedLock lock(state.mutex);
    if (state.file == path && state.store != nullptr) return;
    state.file = path;
    // With one check running the count is 2: this call brings it to 1, and the check's StoreRef
    // frees the store when it ends. A null store is accepted and ignored by X509_STORE_free.
    X509_STORE_free(state.store);  // verifications in flight hold their own reference
    state.store = nullptr;
}

std::string OpenSslPlatformCertVerifier::trustedCertificatesFile() {
    TrustState& state = trustState();
    draxel::ScopedLock lock(state.mutex);
    return state.file;
}

// Many OpenSSL codes fold into one status, so the exact code is lost to the caller. VALID comes
// from X509_V_OK alone.
CertStatus::Status OpenSslPlatformCertVerifier::statusForError(int error) {
    switch (error) {
        case X509_V_OK:
            return CertStatus::VALID;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return CertStatus::EXPIRED;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return CertStatus::NOT_YET_VALID;
        // These mean that a date field could not be read, as opposed to a readable date that lies
        // in the past or future.
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CertStatus::NO_TIME_VALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return CertStatus::UNTRUSTED_ROOT;
        case X509_V_ERR_CERT_REJECTED:
            return CertStatus::EXPLICIT_DISTRUST;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return CertStatus::INVALID_SIGNATURE;
        case X509_V_ERR_CERT_REVOKED:
            return CertStatus::INVALID_REVOKED;
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        // A signature digest below the required level is reported as WEAK_KEY too, although the
        // key itself may be long enough.
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return CertStatus::WEAK_KEY;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_CA_BCONS_NOT_CRITICAL:
        case X509_V_ERR_PATHLEN_INVALID_FOR_NON_CA:
        case X509_V_ERR_PATHLEN_WITHOUT_KU_KEY_CERT_SIGN:
            return CertStatus::BASIC_CONSTRAINTS;
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_KU_KEY_CERT_SIGN_INVALID_FOR_NON_CA:
        case X509_V_ERR_CA_CERT_MISSING_KEY_USAGE:
            return CertStatus::WRONG_USAGE;
        case X509_V_ERR_ISSUER_NAME_EMPTY:
        case X509_V_ERR_SUBJECT_NAME_EMPTY:
        case X509_V_ERR_EMPTY_SUBJECT_SAN_NOT_CRITICAL:
        case X509_V_ERR_EMPTY_SUBJECT_ALT_NAME:
            return CertStatus::INVALID_NAME;
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CertStatus::INVALID_NAME_CONSTRAINT;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return CertStatus::NOT_SUPPORTED_CRITICAL_EXT;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return CertStatus::INVALID_POLICY;
        case X509_V_ERR_INVALID_EXTENSION:
        case X509_V_ERR_MISSING_AUTHORITY_KEY_IDENTIFIER:
        case X509_V_ERR_MISSING_SUBJECT_KEY_IDENTIFIER:
        case X509_V_ERR_AUTHORITY_KEY_IDENTIFIER_CRITICAL:
        case X509_V_ERR_SUBJECT_KEY_IDENTIFIER_CRITICAL:
        case X509_V_ERR_EXTENSIONS_REQUIRE_VERSION_3:
            return CertStatus::INVALID_EXTENSION;
        // Codes without a case of their own still count as a failure, so an error added by another
        // OpenSSL release cannot pass as VALID.
        default:
            return CertStatus::INVALID_CHAIN;
    }
}

// Without a chain, issuers can come only from the store. A leaf signed by an intermediate that the
// store lacks therefore ends as UNTRUSTED_ROOT.
std::set<CertStatus::Status> OpenSslPlatformCertVerifier::verifyCertificate(X509 const* leaf) {
    return verify(leaf, nullptr);
}

// Takes just the leaf and the peer's other certificates from the context. Its store, flags and
// earlier result play no part, as verify sets up a context of its own.
std::set<CertStatus::Status> OpenSslPlatformCertVerifier::verifyCertificate(X509_STORE_CTX const* context) {
    if (context == nullptr) return {CertStatus::INTERNAL_ERROR};
    auto* ctx = const_cast<X509_STORE_CTX*>(context);
    return verify(X509_STORE_CTX_get0_cert(ctx), X509_STORE_CTX_get0_untrusted(ctx));
}

std::set<CertStatus::Status> OpenSslPlatformCertVerifier::verify(X509 const* leaf, const STACK_OF(X509) * chain) {
    if (leaf == nullptr) return {CertStatus::INTERNAL_ERROR};
    StoreRef store;
    store.store = acquireStore();
    if (store.store == nullptr) return {CertStatus::INTERNAL_ERROR};
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // Both failures share this branch, since X509_STORE_CTX_free accepts null.
    if (context == nullptr ||
        X509_STORE_CTX_init(context, store.store, const_cast<X509*>(leaf), const_cast<STACK_OF(X509)*>(chain)) != 1) {
        X509_STORE_CTX_free(context);
        ERR_clear_error();
        return {CertStatus::INTERNAL_ERROR};
    }
    std::set<CertStatus::Status> failures;
    // The callback writes through this pointer, so the set must live until X509_verify_cert has
    // returned.
    X509_STORE_CTX_set_app_data(context, &failures);
    X509_STORE_CTX_set_verify_cb(context, collectFailure);
    // A server's chain: the TLS server purpose and trust (as the handshake
    // asks for them), under strict RFC 5280 path validation.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    if (X509_STORE_CTX_set_default(context, "ssl_server") != 1 ||
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT) != 1) {
        X509_STORE_CTX_free(context);
        ERR_clear_error();
        return {CertStatus::INTERNAL_ERROR};
    }
    // Comes after the defaults so that this level is the last one written. A 1024-bit RSA leaf
    // key, at about 80 bits, then fails with X509_V_ERR_EE_KEY_TOO_SMALL and is reported as
    // WEAK_KEY.
    X509_VERIFY_PARAM_set_auth_level(param, kAuthLevel);
    int verified = 0;
    {
        // The mutex of the setting is not held here, so changing the trust file need not wait for
        // a running check.
        draxel::FastScopedLock oneAtATime(trustState().checking);
        verified = X509_verify_cert(context);
    }
    // X509_verify_cert can fail without calling the callback, for instance on an internal error.
    // If the context then still says X509_V_OK, the set goes from {VALID} to {} to
    // {INVALID_CHAIN}, so a failed check never answers VALID.
    if (verified != 1 && failures.empty()) {
        failures.insert(statusForError(X509_STORE_CTX_get_error(context)));
        failures.erase(CertStatus::VALID);
        if (failures.empty()) failures.insert(CertStatus::INVALID_CHAIN);
    }
    X509_STORE_CTX_free(context);
    // OpenSSL's error queue belongs to the thread. Entries left in it could be taken for the
    // outcome of a later, unrelated OpenSSL call.
    ERR_clear_error();
    if (failures.empty()) return {CertStatus::VALID};
    DLOG_DEBUG(kLog, "OpenSSL chain verification failed: " << failures);
    return failures;
}

}  // namespace cert
}  // namespace draxel
