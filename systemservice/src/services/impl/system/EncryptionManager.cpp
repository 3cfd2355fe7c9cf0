/*
 * Holds one process-wide legacy key text and IV for decrypting old credentials blobs, and computes
 * the digest text that names credentials files. configureLegacyKey installs the setting,
 * clearLegacyKey drops it, and decrypt fails while it is absent. They share one LegacyKey object
 * whose mutex covers all its fields, so a reader gets a key text together with the IV installed
 * with it.
 */
#include "system/EncryptionManager.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "draxel/Base64.h"
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/EncryptionUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.services.system.EncryptionManager");

// Sixteen bytes take 24 Base64 characters, the last two being padding. A text of 24 characters
// without padding decodes to 18 bytes, so both sizes are checked.
constexpr std::size_t kKeyTextLength = 24;
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kIvLength = 16;

// The legacy key setting. Kept until the process ends: a pool thread may
// migrate credentials while static objects are destroyed.
struct LegacyKey {
    draxel::Mutex mutex;
    bool configured GUARDED_BY(mutex) = false;
    draxel::SecureString keyText GUARDED_BY(mutex);
    std::vector<unsigned char> iv GUARDED_BY(mutex);
};

LegacyKey& legacyKey() {
    static draxel::Immortal<LegacyKey> key;
    return *key;
}

}  // namespace

bool EncryptionManager::configureLegacyKey(const draxel::SecureString& keyText, const std::vector<unsigned char>& iv) {
    draxel::SecureStringReader reader;
    keyText.getUnsecureString(reader);
    std::string text = reader.c_str() ? std::string(reader.c_str(), reader.getBufSize()) : std::string();
    std::vector<unsigned char> decoded;
    const bool keyOk =
        text.size() == kKeyTextLength && draxel::base64_decode(text, decoded) == 0 && decoded.size() == kKeyBytes;
    // The decoded bytes were needed only for their count, so they are wiped before the result is
    // judged, on refusal as well as on success. The text is wiped too, and its length is kept for
    // the log.
    draxel::SecureStringUtils::DraxelZeroMemory(decoded.data(), static_cast<unsigned long>(decoded.size()));
    const std::size_t textLength = text.size();
    draxel::SecureStringUtils::DraxelZeroString(text);
    if (!keyOk || iv.size() != kIvLength) {
        DLOG_ERROR(kLog, "Legacy credentials key refused: key text of " << textLength << " characters, IV of "
                                                                        << iv.size() << " bytes");
        return false;
    }
    LegacyKey& key = legacyKey();
    draxel::ScopedLock lock(key.mutex);
    key.keyText = keyText;
    key.iv = iv;
    key.configured = true;
    return true;
}

void EncryptionManager::clearLegacyKey() {
    LegacyKey& key = legacyKey();
    draxel::ScopedLock lock(key.mutex);
    key.keyText = draxel::SecureString();
    std::fill(key.iv.begin(), key.iv.end(), 0);
    key.iv.clear();
    key.configured = false;
}

bool EncryptionManager::isLegacyKeyConfigured() {
    LegacyKey& key = legacyKey();
    draxel::ScopedLock lock(key.mutex);
    return key.configured;
}

bool EncryptionManager::encrypt(const std::string&, const draxel::SecureString&, std::vector<unsigned char>&) {
    DLOG_ERROR(kLog, "Legacy credentials encryption is retired: nothing new is encrypted with the legacy key");
    return false;
}

bool EncryptionManager::decrypt(const std::string& context, const std::vector<unsigned char>& bytes,
                                draxel::SecureString& out) {
    // Takes the key text and IV under the lock and decrypts after releasing it, so that a long
    // decryption does not hold up other users of the setting.
    draxel::SecureString keyText;
    std::vector<unsigned char> iv;
    {
        LegacyKey& key = legacyKey();
        draxel::ScopedLock lock(key.mutex);
        if (!key.configured) {
            DLOG_ERROR(kLog, "No legacy credentials key is configured: the legacy blob cannot be decrypted");
            return false;
        }
        keyText = key.keyText;
        iv = key.iv;
    }
    return ZarvikCoreUtils::EncryptionUtils::decrypt(context, keyText, iv, bytes, out);
}

std::string EncryptionManager::generateSHA1Hash(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    hex.reserve(std::size_t{2} * SHA_DIGEST_LENGTH);
    char pair[3];
    for (unsigned char byte : digest) {
        // The fixed width keeps leading zeros: byte 10 becomes "0a", not "a", so 20 bytes give
        // exactly 40 digits. The third char of the buffer is for the terminator. Credentials files
        // are named by this text, so a change of format or case would miss existing files.
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace DraxelUnified
