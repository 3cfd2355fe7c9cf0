/*
 * Reads the type and bit size of a certificate's public key and compares the size with a minimum.
 * parse stores both values and sets parsed_; verify only reads them and answers INTERNAL_ERROR
 * until a parse has gone through. publicKeyTypeToString serves the log lines and takes no part in
 * the decision.
 */
#include "draxelnetutils/cert/KeyStrengthParser.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.utils");

namespace {
// The number that publicKeyTypeToString names id-ecPublicKey.
constexpr int kEcPublicKey = 408;
}

std::string KeyStrengthParserImpl::publicKeyTypeToString(int type) {
    switch (type) {
        case 6:
            return "rsaEncryption";
        case 19:
            return "rsa";
        case 28:
            return "dhKeyAgreement";
        case 66:
            return "dsaWithSHA";
        case 67:
            return "dsaEncryption-old";
        case 70:
            return "dsaWithSHA1-old";
        case 113:
            return "dsaWithSHA1";
        case 116:
            return "dsaEncryption";
        case 408:
            return "id-ecPublicKey";
        case 855:
            return "hmac";
        case 894:
            return "cmac";
        default:
            return "undefined";
    }
}

CertKeyStrengthResult::Result KeyStrengthParserImpl::parse(X509 const* leaf) {
    if (leaf == nullptr) {
        DLOG_WARNING(kLog, "Invalid cert passed in!");
        return CertKeyStrengthResult::INTERNAL_ERROR;
    }
    // Reset first, so a certificate without a readable key does not keep the values of an earlier
    // parse. Such a certificate still gives SUCCESS here, with size 0, and then fails verify for a
    // minimum above 0.
    keySize_ = 0;
    publicKeyType_ = 0;
    // Owned by the certificate: not released here.
    EVP_PKEY* key = X509_get0_pubkey(leaf);
    if (key != nullptr) {
        publicKeyType_ = EVP_PKEY_get_base_id(key);
        DLOG_DEBUG(kLog, "Cert Public Key type is '" << publicKeyTypeToString(publicKeyType_) << "'");
        keySize_ = EVP_PKEY_get_bits(key);
        if (keySize_ < 0) keySize_ = 0;
    }
    DLOG_DEBUG(kLog, "Cert KeyStrength parsed: " << keySize_);
    parsed_ = true;
    return CertKeyStrengthResult::SUCCESS;
}

CertKeyStrengthResult::Result KeyStrengthParserImpl::verify(int minimumBits) const {
    if (!parsed_) return CertKeyStrengthResult::INTERNAL_ERROR;
    DLOG_DEBUG(kLog, "Verifying provided cert KeyStrength '" << minimumBits << "' against '" << keySize_ << "'");
    DLOG_DEBUG(kLog, "Checking public key type " << publicKeyTypeToString(publicKeyType_)
                                                 << " to see if the key strength check is required.");
    // Elliptic-curve keys succeed whatever minimumBits is: their sizes, often 256, are not
    // comparable with RSA sizes.
    if (publicKeyType_ == kEcPublicKey) {
        DLOG_DEBUG(kLog,
                   "The check for the strength of the public key is not required as the key type is sufficiently "
                   "strong.");
        return CertKeyStrengthResult::SUCCESS;
    }
    // The minimum itself passes: against 2048, a 2048-bit RSA key succeeds and a 1024-bit one
    // fails.
    return keySize_ < minimumBits ? CertKeyStrengthResult::FAILURE : CertKeyStrengthResult::SUCCESS;
}

std::shared_ptr<KeyStrengthParser> KeyStrengthParserFactory::buildKeyStrengthParser() {
    return std::make_shared<KeyStrengthParserImpl>();
}

}  // namespace cert
}  // namespace draxel
