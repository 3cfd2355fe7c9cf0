/*
 * Finds, creates and removes the encrypt keys and client key pairs held on the device. Category
 * calls turn a category into a store name, persister calls bring the name along, and both go
 * through CertManagementAndroid. That namespace sends each call to the Java bridge or to
 * platformkeys, as keyStoreSource() answers. Both sides must keep the same contract: an empty
 * SecureString or false means there was no usable result, and the details are only logged. Encrypt
 * keys come back as base64 text, private keys and certificates as the raw bytes.
 */
#include "JavaKeyManagementBridge.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/KeyStore.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "draxelstorage/NativePrivateKeyManagement.h"
#include "zarvikcoreutils/FileUtils.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("storage.EncryptKeyStorageManager");
static const draxellogger::Logger& kPersisterLog =
    draxellogger::getLogger("draxel.storage.AndroidEncryptKeyPersisterImpl");
static const draxellogger::Logger& kBridgeLog = draxellogger::getLogger("SystemService.CertificateManagement");

// ---- key store manager ------------------------------------------------------

SecureString AndroidEncryptKeyStorageManagerImpl::initEncryptKey(FileCategoryType::FileCategory category) {
    const std::string name = keyStoreName(category);
    DLOG_INFO(kLog, "initiate encrypt key for " << name);
    // Taken before the first lookup, so the time given to noteKeyGenerated is never later than the
    // generation itself.
    const TimeSource::WallClock::time_point lookedUp = wallNow(nullptr);
    SecureString key = CertManagementAndroid::retrieveEncryptKey(name);
    if (!key.empty()) return key;
    // A missing key can only be generated from a seed. Without one the caller gets an empty key,
    // the same answer as for a failed generation or a failed read-back.
    if (seed().empty()) return SecureString();
    if (!CertManagementAndroid::generateEncryptKey(name, SecureString(seed()))) return SecureString();
    // Generation answers only true or false, so the key is read back from the store. The caller
    // thus gets the same form of text that a later call gets from the first lookup, and the
    // generation is noted only when the read-back worked.
    key = CertManagementAndroid::retrieveEncryptKey(name);
    if (!key.empty()) noteKeyGenerated(category, lookedUp);
    return key;
}

bool AndroidEncryptKeyStorageManagerImpl::resetEncryptKeys() {
    DLOG_INFO(kLog, "Removing all encrypt keys");
    const FileCategoryType::FileCategory categories[] = {FileCategoryType::CREDENTIALS, FileCategoryType::CONFIGURATION,
                                                         FileCategoryType::PERSONAL_IDENTITIES};
    // Stops at the first failure without undoing earlier removals. If CONFIGURATION fails, the
    // CREDENTIALS key is already gone and the PERSONAL_IDENTITIES key has not been tried.
    for (const auto category : categories) {
        if (!CertManagementAndroid::removeKeyAndCert(keyStoreName(category))) {
            DLOG_ERROR(kLog, "Failed to remove the encrypt key for " << toString(category));
            return false;
        }
    }
    return true;
}

// ---- persister --------------------------------------------------------------

bool AndroidEncryptKeyPersisterImpl::removeEncryptKey(const std::string& name) const {
    const bool ok = CertManagementAndroid::removeKeyAndCert(name);
    if (!ok) DLOG_ERROR(kPersisterLog, "Failed to remove the encrypt key for " << name);
    return ok;
}

bool AndroidEncryptKeyPersisterImpl::loadEncryptKey(const std::string& name, SecureString& key) const {
    // The caller's key is overwritten before the check, so after a failure it is empty and does
    // not keep its former value.
    key = CertManagementAndroid::retrieveEncryptKey(name);
    if (key.empty()) {
        DLOG_ERROR(kPersisterLog, "Failed to retrieve the encrypt key for " << name);
        return false;
    }
    return true;
}

bool AndroidEncryptKeyPersisterImpl::storeEncryptKey(const std::string&, const SecureString&) const {
    return true;  // the device key store generates and keeps keys itself
}

// ---- the platform key store (outside a Java VM) -----------------------------

namespace platformkeys {

namespace {

// An installed key store takes precedence and is looked for on every call. Otherwise each call
// builds its own FileKeyStore on the security directory, so the callers here share no store object
// in that case.
std::shared_ptr<draxelplatform::KeyStore> keyStore() {
    std::shared_ptr<draxelplatform::KeyStore> store = draxelplatform::installedKeyStore();
    if (store) return store;
    return std::make_shared<draxelplatform::FileKeyStore>(ZarvikCoreUtils::FileUtils::getSecurityDirectory());
}

void wipe(std::vector<unsigned char>& bytes) {
    // The bytes are zeroed before clear(), which only sets the size to 0 and leaves the old
    // contents in the vector's memory.
    if (!bytes.empty()) SecureStringUtils::DraxelZeroMemory(bytes.data(), bytes.size());
    bytes.clear();
}

// Copies a secret into an ordinary vector, which does not wipe itself: the caller must pass it to
// wipe() after use. The length comes from the reader, so a zero byte inside a key does not cut it
// short.
std::vector<unsigned char> clearBytes(const SecureString& secret) {
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    const auto* p = reinterpret_cast<const unsigned char*>(reader.c_str());
    return std::vector<unsigned char>(p, p + reader.getBufSize());
}

// Consumes its argument: the bytes are copied into the secret and the vector is wiped, so the
// caller holds an empty vector afterwards.
SecureString secretOf(std::vector<unsigned char>& bytes) {
    SecureString secret(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    wipe(bytes);
    return secret;
}

}  // namespace

SecureString retrieveEncryptKey(const std::string& name) {
    DLOG_DEBUG(kBridgeLog, "Attempting to get Encrypt Key");
    std::vector<unsigned char> bytes;
    if (!keyStore()->retrieveEncryptKey(name, bytes)) {
        DLOG_INFO(kBridgeLog, "Cound not find id(" << name << "), does not exist in store");
        return SecureString();
    }
    // The key is binary, so it is handed out as base64 text, in which 3 bytes become 4 characters.
    // The raw bytes are wiped as soon as the text exists.
    SecureString text = base64_discreet_encode(bytes.data(), bytes.size(), false);
    wipe(bytes);
    return text;
}

bool generateEncryptKey(const std::string& name, const SecureString& seed) {
    DLOG_DEBUG(kBridgeLog, "Attempting to generate Encrypt Key");
    std::vector<unsigned char> seedBytes = clearBytes(seed);
    const bool ok = keyStore()->generateEncryptKey(name, seedBytes);
    // Wiped before the result is looked at, so a failed generation leaves no seed bytes behind
    // either.
    wipe(seedBytes);
    if (!ok) DLOG_INFO(kBridgeLog, "Cound not store Encrypt Key");
    return ok;
}

SecureString getKey(const std::string& id) {
    DLOG_DEBUG(kBridgeLog, "Attempting to get Private Key with id = " << id);
    std::vector<unsigned char> bytes;
    if (!keyStore()->retrieveKey(id, bytes)) {
        DLOG_INFO(kBridgeLog, "Cound not find id(" << id << "), does not exist in store");
        return SecureString();
    }
    // Unlike an encrypt key, the private key is returned as stored, without base64, to match what
    // the Java side's getHelper answers.
    return secretOf(bytes);
}

SecureString getCert(const std::string& id) {
    DLOG_DEBUG(kBridgeLog, "Attempting to get Certificate with id = " << id);
    std::vector<unsigned char> bytes;
    if (!keyStore()->retrieveCert(id, bytes)) {
        DLOG_INFO(kBridgeLog, "Cound not find id(" << id << "), does not exist in store");
        return SecureString();
    }
    return secretOf(bytes);
}

bool storeKeyAndCert(const std::string& id, const SecureString& key, const SecureString& cert) {
    DLOG_DEBUG(kBridgeLog, "Called with id: " << id);
    std::vector<unsigned char> keyBytes = clearBytes(key);
    std::vector<unsigned char> certBytes = clearBytes(cert);
    const bool ok = keyStore()->storeKeypair(id, keyBytes, certBytes);
    wipe(keyBytes);
    wipe(certBytes);
    if (!ok) DLOG_INFO(kBridgeLog, "Cound not store Key and Cert, id(" << id << ")");
    return ok;
}

bool removeKeyAndCert(const std::string& id) {
    DLOG_DEBUG(kBridgeLog, "Called with id: " << id);
    const bool ok = keyStore()->removeKeypair(id);
    if (!ok) DLOG_INFO(kBridgeLog, "Cound not remove id(" << id << ")");
    return ok;
}

bool removeAllKeysAndCerts() {
    DLOG_DEBUG(kBridgeLog, "Called");
    const bool ok = keyStore()->removeAll();
    if (!ok) DLOG_INFO(kBridgeLog, "Cound not remove all certs/key");
    return ok;
}

}  // namespace platformkeys

// ---- bridge to the device key store ----------------------------------------

namespace CertManagementAndroid {

namespace {
// The first bridge call made in the process may be the one that fixes the choice, since
// keyStoreSource() decides when it is first asked.
bool inJava() { return keyStoreSource() == KeyStoreSource::JavaKeyManagement; }
}  // namespace

SecureString retrieveEncryptKey(const std::string& name) {
    return inJava() ? javakeys::retrieveEncryptKey(name) : platformkeys::retrieveEncryptKey(name);
}

bool generateEncryptKey(const std::string& name, const SecureString& seed) {
    return inJava() ? javakeys::generateEncryptKey(name, seed) : platformkeys::generateEncryptKey(name, seed);
}

SecureString getKey(const std::string& id) { return inJava() ? javakeys::getKey(id) : platformkeys::getKey(id); }

SecureString getCert(const std::string& id) { return inJava() ? javakeys::getCert(id) : platformkeys::getCert(id); }

bool storeKeyAndCert(const std::string& id, const SecureString& key, const SecureString& cert) {
    return inJava() ? javakeys::storeKeyAndCert(id, key, cert) : platformkeys::storeKeyAndCert(id, key, cert);
}

bool removeKeyAndCert(const std::string& id) {
    return inJava() ? javakeys::removeKeyAndCert(id) : platformkeys::removeKeyAndCert(id);
}

bool removeAllKeysAndCerts() {
    return inJava() ? javakeys::removeAllKeysAndCerts() : platformkeys::removeAllKeysAndCerts();
}

}  // namespace CertManagementAndroid

}  // namespace storage
}  // namespace draxel
