#pragma once
// Client certificates and their private keys, kept by the device key store
// under an id: store, retrieve, remove one, remove all; and the search among
// the user's pairs for one issued by a given issuer.
//
// Inside a Java VM whose application has initialised the key management
// bridge (keyStoreSource(), NativePrivateKeyManagement.h), the store is the
// Java key management class; elsewhere, and in the SDK mode of the client, a
// stub answers that the operation is not supported. The stores keep no state:
// any thread may call them, a native thread is attached to the Java VM for
// each call and detached after it. Nothing throws.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxel/SecureString.h"

namespace draxel {
namespace storage {

// Both members DER: the X.509 certificate, and its RSA private key in PKCS#1 form.
struct CertificatePrivateKeyPair {
    SecureString certificate;
    SecureString privateKey;
};

struct CertificatePrivateKeyManagementResult {
    enum Result {
        SUCCESS = 0,
        FAILED_NOT_IMPLEMENTED = 1,
        FAILED_INVALID_ARGUMENT = 2,
        FAILED_BAD_DATA = 3,
        FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY = 4,
        FAILED_COULD_NOT_ADD_PRIVATE_KEY_TO_CERTIFICATE = 5,
        FAILED_COULD_NOT_LOAD_PRIVATE_KEY = 6,
        FAILED_NOT_FOUND = 7,
        FAILED_UNABLE_TO_DELETE_CERTIFICATE = 8,
        FAILED_INTERNAL_ERROR = 9,
    };
};

// The enumerator's name; any other value as its decimal number.
std::ostream& operator<<(std::ostream& out, CertificatePrivateKeyManagementResult::Result result);

class CertificatePrivateKeyManagement {
public:
    using Result = CertificatePrivateKeyManagementResult::Result;

    virtual ~CertificatePrivateKeyManagement() = default;
    // Keeps `pair` under `id`, replacing what was kept there.
    virtual Result store(const std::string& id, const CertificatePrivateKeyPair& pair) = 0;
    // Fills `pair` with what is kept under `id` (whatever was found, also on
    // failure): FAILED_NOT_FOUND when neither member is kept.
    virtual Result retrieve(const std::string& id, CertificatePrivateKeyPair& pair) = 0;
    virtual Result remove(const std::string& id) = 0;
    // Removes every pair.
    virtual Result reset() = 0;

    // The stub with `sdkMode`; otherwise the Java-backed store inside a Java
    // VM whose bridge is initialised, the stub elsewhere.
    static std::shared_ptr<CertificatePrivateKeyManagement> createCertificatePrivateKeyManagement(bool sdkMode);
};

// The Java-backed store. store: SUCCESS when Java kept the pair, else
// FAILED_INTERNAL_ERROR. retrieve: FAILED_NOT_FOUND when neither member is
// kept, FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY without a key,
// FAILED_COULD_NOT_LOAD_PRIVATE_KEY without a certificate, else SUCCESS.
// remove, reset: SUCCESS or FAILED_INTERNAL_ERROR.
class AndroidCertificatePrivateKeyManagementImpl : public CertificatePrivateKeyManagement {
public:
    AndroidCertificatePrivateKeyManagementImpl();
    Result store(const std::string& id, const CertificatePrivateKeyPair& pair) override;
    Result retrieve(const std::string& id, CertificatePrivateKeyPair& pair) override;
    Result remove(const std::string& id) override;
    Result reset() override;
};

// No client certificate store: store, retrieve and remove answer
// FAILED_NOT_IMPLEMENTED; reset answers SUCCESS (nothing is kept anyway).
class DefaultCertificatePrivateKeyManagementImpl : public CertificatePrivateKeyManagement {
public:
    Result store(const std::string& id, const CertificatePrivateKeyPair& pair) override;
    Result retrieve(const std::string& id, CertificatePrivateKeyPair& pair) override;
    Result remove(const std::string& id) override;
    Result reset() override;
};

// The user's certificates issued by `issuer`.
class UserCertificateRetrieval {
public:
    virtual ~UserCertificateRetrieval() = default;
    // Appends the pairs whose issuer is `issuer`; false when none can be given.
    virtual bool getCertificateMatchingIssuer(const std::string& issuer,
                                              std::vector<CertificatePrivateKeyPair>& pairs) = 0;

    static std::shared_ptr<UserCertificateRetrieval> createUserCertificateRetrievalPtr();
};

// Not supported on this platform: always false, `pairs` untouched.
class DefaultUserCertificateRetrievalImpl : public UserCertificateRetrieval {
public:
    bool getCertificateMatchingIssuer(const std::string& issuer,
                                      std::vector<CertificatePrivateKeyPair>& pairs) override;
};

}  // namespace storage
}  // namespace draxel
