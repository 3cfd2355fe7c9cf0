/*
 * Implements the certificate store on top of CertManagementAndroid, turning its yes-or-no answers
 * and returned values into result codes. The object adds no state or locking of its own. Log lines
 * carry the id and never the key or certificate.
 */
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CertificatePrivateKeyManagement.h"
#include "draxelstorage/EncryptKeyStorageManager.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("SystemService.CertificateManagement");

using Result = CertificatePrivateKeyManagementResult::Result;

AndroidCertificatePrivateKeyManagementImpl::AndroidCertificatePrivateKeyManagementImpl() {
    DLOG_INFO(kLog, "Creating AndroidCertificatePrivateKeyManagementImpl");
}

// A refusal arrives as a plain false, so whatever the cause, the caller sees
// FAILED_INTERNAL_ERROR.
Result AndroidCertificatePrivateKeyManagementImpl::store(const std::string& id, const CertificatePrivateKeyPair& pair) {
    DLOG_INFO(kLog, "Storing id(" << id << ")");
    return CertManagementAndroid::storeKeyAndCert(id, pair.privateKey, pair.certificate)
               ? CertificatePrivateKeyManagementResult::SUCCESS
               : CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR;
}

// Both halves of `pair` are overwritten before the outcome is known, so after a failure it may
// hold just one of them and its former content is gone.
Result AndroidCertificatePrivateKeyManagementImpl::retrieve(const std::string& id, CertificatePrivateKeyPair& pair) {
    DLOG_INFO(kLog, "Retrieving id(" << id << ")");
    pair.privateKey = CertManagementAndroid::getKey(id);
    pair.certificate = CertManagementAndroid::getCert(id);
    const bool noKey = pair.privateKey.empty();
    const bool noCertificate = pair.certificate.empty();
    // Has to come first: with both halves missing, the next test would also match and report an
    // absent id as a missing key.
    if (noKey && noCertificate) return CertificatePrivateKeyManagementResult::FAILED_NOT_FOUND;
    if (noKey) return CertificatePrivateKeyManagementResult::FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY;
    if (noCertificate) return CertificatePrivateKeyManagementResult::FAILED_COULD_NOT_LOAD_PRIVATE_KEY;
    return CertificatePrivateKeyManagementResult::SUCCESS;
}

// The failure code does not tell an unknown id from a removal that went wrong.
Result AndroidCertificatePrivateKeyManagementImpl::remove(const std::string& id) {
    DLOG_INFO(kLog, "Removing id(" << id << ")");
    return CertManagementAndroid::removeKeyAndCert(id) ? CertificatePrivateKeyManagementResult::SUCCESS
                                                       : CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR;
}

// Covers the entries of all ids, not just those stored through this object.
Result AndroidCertificatePrivateKeyManagementImpl::reset() {
    DLOG_INFO(kLog, "Removing all certs and keys");
    return CertManagementAndroid::removeAllKeysAndCerts()
               ? CertificatePrivateKeyManagementResult::SUCCESS
               : CertificatePrivateKeyManagementResult::FAILED_INTERNAL_ERROR;
}

}  // namespace storage
}  // namespace draxel
