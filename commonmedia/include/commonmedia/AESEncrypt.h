#pragma once
// Decryption of the TURN relay credentials a guest-call server sends: `creds`
// is AES-128-CBC ciphertext (standard padding) in Base64, `iv` the Base64
// initialisation vector, and the key is PBKDF2-HMAC-SHA1 over the shared
// password and salt of TurnCredentialSettings (5 iterations, 16 bytes).
//
// Results are 0 for success and -1 for failure; failures are logged to the
// logger given at construction (never with key material or plain text).
//
// Threads: an AESEncrypt belongs to its owner and is used on one thread at a
// time. InitGlobal() may be called on any thread.

#include <openssl/types.h>

#include <array>
#include <string>

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"

class AESEncrypt {
public:
    static constexpr unsigned long kKeyLength = 16;
    static constexpr unsigned long kIVLength = 16;
    static constexpr int kIterations = 5;

    explicit AESEncrypt(const draxellogger::Logger& logger = draxellogger::getLogger("CommonMedia"));
    ~AESEncrypt();
    AESEncrypt(const AESEncrypt&) = delete;
    AESEncrypt& operator=(const AESEncrypt&) = delete;

    // Once per process: OpenSSL set up with its error strings.
    static void InitGlobal();

    // The 16-byte key derived from `password` and the configured salt.
    [[nodiscard]] int GetKey(const draxel::SecureString& password, std::array<unsigned char, kKeyLength>& key) const;

    // Derives the key from the configured password, decodes `ivBase64` and
    // sets the context up for decryption. An IV that does not decode to
    // exactly 16 bytes is refused.
    [[nodiscard]] int InitDecrypt(const std::string& ivBase64);

    static unsigned long getBase64DecodeOutputLength(unsigned long n);  // ((n + 3) / 4) * 3
    static unsigned long getBase64EncodeOutputLength(unsigned long n);  // (n + 2) / 3 * 4 + 1

    // Base64 block decoding. With a null `out`, `outLength` receives the
    // buffer size needed. Otherwise `outLength` is the capacity of `out` on
    // entry (at least that size) and the decoded length on success (padding
    // characters subtracted).
    [[nodiscard]] int base64_decode(const char* text, unsigned long length, unsigned char* out,
                                    unsigned long& outLength) const;

    // Decodes and decrypts `length` characters of Base64 text. With a null
    // `out`, `outLength` receives the buffer size needed. Otherwise
    // `outLength` is the capacity of `out` on entry (at least that size) and
    // the plain length on success; a zero byte follows the plain text. Each
    // decryption starts afresh with the key and IV of InitDecrypt.
    [[nodiscard]] int decryptDataBase64(const char* text, unsigned long length, unsigned char* out,
                                        unsigned long& outLength);
    // The same into a text (the plain bytes, their exact length); `out` is
    // set only on success.
    [[nodiscard]] int decryptDataBase64(const std::string& in, std::string& out);
    // The same into a secure string.
    [[nodiscard]] int decryptDataBase64(const std::string& in, draxel::SecureString& out);

private:
    [[nodiscard]] int decryptData(EVP_CIPHER_CTX* ctx, const unsigned char* data, unsigned long length,
                                  unsigned char* out, unsigned long& outLength);
    [[nodiscard]] int getDecryptBase64OutputLength(EVP_CIPHER_CTX* ctx, const char* text, unsigned long length,
                                                   unsigned long& outLength) const;
    [[nodiscard]] int base64_decodeCleanup(const char* text, unsigned long length, unsigned long& decoded) const;
    void logOpenSslFailure(const char* step) const;

    const draxellogger::Logger& log_;
    EVP_CIPHER_CTX* ctx_ = nullptr;
    std::array<unsigned char, kIVLength> iv_{};
    bool initialised_ = false;
};
