/*
 * Chooses which certificate and key store a caller gets, and gives result codes a readable form
 * for log lines. The choice is made afresh on each call from a flag and from keyStoreSource(), and
 * the caller sees just a shared pointer to the base type. Nothing is cached here: two calls give
 * two separate objects, so a caller that wants to keep using one must hold on to its pointer.
 */
#include "draxelstorage/CertificatePrivateKeyManagement.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/NativePrivateKeyManagement.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("storage.CertificateManagement");

// The switch has no default, so a value outside the listed enumerators drops to the last line and
// is printed as a number: a cast value of 99 gives "99".
std::ostream& operator<<(std::ostream& out, CertificatePrivateKeyManagementResult::Result result) {
    switch (result) {
        case CertificatePrivateKeyManagementResult::SUCCESS:
            return out << "SUCCESS";
        case CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED:
            return out << "FAILED_NOT_IMPLEMENTED";
        case CertificatePrivateKeyManagementResult::FAILED_INVALID_ARGUMENT:
            return out << "FAILED_INVALID_ARGUMENT";
        case CertificatePrivateKeyManagementResult::FAILED_BAD_DATA:
            return out << "FAILED_BAD_DATA";
        case CertificatePrivateKeyManagementResult::FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY:
            return out << "FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY";
        case CertificatePrivateKeyManagementResult::FAILED_COULD_NOT_ADD_PRIVATE_KEY_TO_CERTIFICATE:
            return out << "FAILED_COULD_NOT_ADD_PRIVATE_KEY_TO_CERTIFICATE";
        case CertificatePrivateKeyManagementResult::FAILED_COULD_NOT_LOAD_PRIVATE_KEY:
            return out << "FAILED_COULD_NOT_LOAD_PRIVATE_KEY";
        case CertificatePrivateKeyManagementResult::FAILED_NOT_FOUND:
            return out << "FAILED_NOT_FOUND";
        case CertificatePrivateKeyManagementResult::FAILED_UNABLE_TO_DELETE_CERTIFICATE:
            return out << "FAILED_UNABLE_TO_DELETE_CERTIFICATE";
        case CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR:
            return out << "FAILED_INTERNAL_ERROR";
    }
    // The cast is needed: streaming the enumerator itself would pick this same operator again and
    // recurse without end.
    return out << static_cast<int>(result);
}

std::shared_ptr<CertificatePrivateKeyManagement> CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(
    bool sdkMode) {
    // Tested before the key store source, so SDK mode gets the default implementation even where
    // keyStoreSource() answers JavaKeyManagement.
    if (sdkMode) {
        DLOG_INFO(kLog, "Creating 'Certificate Private Key Management' object for 'Quelto SDK Mode'");
        return std::make_shared<DefaultCertificatePrivateKeyManagementImpl>();
    }
    if (keyStoreSource() == KeyStoreSource::JavaKeyManagement) {
        DLOG_INFO(kLog, "Creating 'Certificate Private Key Management' object on 'Android' platform");
        return std::make_shared<AndroidCertificatePrivateKeyManagementImpl>();
    }
    DLOG_INFO(kLog, "Creating 'Certificate Private Key Management' object on 'Non-Android' platform");
    return std::make_shared<DefaultCertificatePrivateKeyManagementImpl>();
}

std::shared_ptr<UserCertificateRetrieval> UserCertificateRetrieval::createUserCertificateRetrievalPtr() {
    DLOG_INFO(kLog, "Creating 'Certificate Private Key Management' object on 'Non-Windows' platform");
    return std::make_shared<DefaultUserCertificateRetrievalImpl>();
}

}  // namespace storage
}  // namespace draxel
