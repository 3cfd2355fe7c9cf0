/*
 * Stands in for certificate storage on platforms that have none. Storing, retrieving and removing
 * log a warning and answer FAILED_NOT_IMPLEMENTED, and the issuer search answers false. Output
 * parameters are never touched, so callers must go by the result.
 */
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CertificatePrivateKeyManagement.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("storage.CertificateManagement");
static const draxellogger::Logger& kRetrievalLog = draxellogger::getLogger("storage.UserCertRetrieval");

using Result = CertificatePrivateKeyManagementResult::Result;

Result DefaultCertificatePrivateKeyManagementImpl::store(const std::string&, const CertificatePrivateKeyPair&) {
    DLOG_WARNING(kLog, "The operation is not supported on the current platform.");
    return CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED;
}

Result DefaultCertificatePrivateKeyManagementImpl::retrieve(const std::string&, CertificatePrivateKeyPair&) {
    DLOG_WARNING(kLog, "The operation is not supported on the current platform.");
    return CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED;
}

Result DefaultCertificatePrivateKeyManagementImpl::remove(const std::string&) {
    DLOG_WARNING(kLog, "The operation is not supported on the current platform.");
    return CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED;
}

// Differs from the other operations by succeeding: nothing can have been stored here, so there is
// nothing to reset, and a caller that resets everything does not fail on this step.
Result DefaultCertificatePrivateKeyManagementImpl::reset() {
    DLOG_INFO(kLog,
              "Unable to reset the certificates on an unsupported platform, returning success as the system "
              "remains unaffected.");
    return CertificatePrivateKeyManagementResult::SUCCESS;
}

// False leaves the vector as the caller passed it, including any entries it already held.
bool DefaultUserCertificateRetrievalImpl::getCertificateMatchingIssuer(const std::string&,
                                                                       std::vector<CertificatePrivateKeyPair>&) {
    DLOG_WARNING(kRetrievalLog, "The operation is not supported on the current platform.");
    return false;
}

}  // namespace storage
}  // namespace draxel
