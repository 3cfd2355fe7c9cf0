#pragma once
// Symmetric encryption of secure strings under a key derived from a Base64
// key text and a context string (AES-128-CBC and AES-256-CBC), and the
// public-key file envelope (".esk" session key, ".enc" data).

#include <string>
#include <vector>

#include "draxel/SecureString.h"

namespace ZarvikCoreUtils {

// The built-in key text (Base64 of 16 bytes) and IV (16 bytes) used by the
// forms of EncryptionUtils that take neither. One named setting with a fixed
// default, so data written with the default still reads; a host may set its
// own before first use.
class EncryptionKeySettings {
public:
    static draxel::SecureString builtInKeyText();
    static std::vector<unsigned char> builtInIV();
    static void setBuiltInKey(const draxel::SecureString& keyText, const std::vector<unsigned char>& iv);
    static void useDefaultBuiltInKey();
};

class EncryptionUtils {
public:
    // AES-128-CBC with the derived key (which must be 16 bytes).
    static bool encrypt(const std::string& context, const draxel::SecureString& keyText,
                        const std::vector<unsigned char>& iv, const draxel::SecureString& plaintext,
                        std::vector<unsigned char>& ciphertext);
    static bool encrypt(const std::string& context, const draxel::SecureString& plaintext,
                        std::vector<unsigned char>& ciphertext);
    static bool decrypt(const std::string& context, const draxel::SecureString& keyText,
                        const std::vector<unsigned char>& iv, const std::vector<unsigned char>& ciphertext,
                        draxel::SecureString& plaintext);
    static bool decrypt(const std::string& context, const std::vector<unsigned char>& ciphertext,
                        draxel::SecureString& plaintext);

    // AES-256-CBC with the first 32 bytes of the derived key.
    static bool encryptAES256(const std::string& context, const draxel::SecureString& keyText,
                              const std::vector<unsigned char>& iv, const draxel::SecureString& plaintext,
                              std::vector<unsigned char>& ciphertext);
    static bool encryptAES256(const std::string& context, const draxel::SecureString& keyText,
                              const draxel::SecureString& plaintext, std::vector<unsigned char>& ciphertext);
    static bool decryptAES256(const std::string& context, const draxel::SecureString& keyText,
                              const std::vector<unsigned char>& iv, const std::vector<unsigned char>& ciphertext,
                              draxel::SecureString& plaintext);
    static bool decryptAES256(const std::string& context, const draxel::SecureString& keyText,
                              const std::vector<unsigned char>& ciphertext, draxel::SecureString& plaintext);

    // Encrypts `data` for the holder of the certificate's private key
    // (certificate: Base64 of DER X.509); writes basePath + ".esk" and ".enc".
    static bool publicKeyEncryptToFile(const std::string& certificate, const std::string& basePath,
                                       const std::string& data);
    // Decrypts an envelope with the private key of a ".pfx" or ".pem" file
    // and writes the plaintext (Base64-decoded when asked) to outputPath.
    // The output file is only replaced on success.
    static bool privateKeyDecryptToFile(const std::string& keyFile, const draxel::SecureString& password,
                                        const std::string& keyFilePath, const std::string& dataFilePath,
                                        const std::string& outputPath, bool decodeBase64);
};

}  // namespace ZarvikCoreUtils
