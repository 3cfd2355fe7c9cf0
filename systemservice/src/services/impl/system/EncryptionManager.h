#pragma once
// The credentials file format of earlier versions, kept only so that their
// files can still be migrated, and the SHA-1 text digest that names the
// credentials files.
//
// The legacy key text and IV are a deployment setting: the library carries
// no value of its own. Until the host configures them (configureLegacyKey),
// legacy decryption fails and logs why. Nothing new is ever encrypted with
// them: encrypt always refuses.
//
// Every operation may be called on any thread; the setting is guarded by
// its own lock.

#include <string>
#include <vector>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class EncryptionManager {
public:
    EncryptionManager() = delete;

    // Installs the legacy key material: `keyText` 24 Base64 characters (16
    // bytes of key material), `iv` 16 bytes. Anything else is refused (false)
    // and the setting is left as it was.
    [[nodiscard]] static bool configureLegacyKey(const draxel::SecureString& keyText,
                                                 const std::vector<unsigned char>& iv);
    // Forgets the legacy key material.
    static void clearLegacyKey();
    static bool isLegacyKeyConfigured();

    // Retired: legacy encryption is not used for new data. Always false,
    // `out` untouched.
    static bool encrypt(const std::string& context, const draxel::SecureString& plain, std::vector<unsigned char>& out);
    // Decrypts a legacy credentials blob (AES-128-CBC, key derived from the
    // legacy key text and `context`) into `out`. False when no legacy key is
    // configured or decryption fails.
    static bool decrypt(const std::string& context, const std::vector<unsigned char>& bytes, draxel::SecureString& out);
    // The SHA-1 digest of the text's bytes as 40 lower-case hex digits.
    static std::string generateSHA1Hash(const std::string& text);
};

}  // namespace DraxelUnified
