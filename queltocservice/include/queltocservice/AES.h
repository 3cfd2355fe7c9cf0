#pragma once
// A symmetric-encryption helper offered to the guest-call module's users:
// AES-128-CBC with PKCS#7 padding under a key derived by PBKDF2-HMAC-SHA1
// (5 iterations, 16 bytes) from the shared password and salt of
// TurnCredentialSettings; the password is used with its terminating zero
// byte. The initialisation vector is the caller's (exactly 16 bytes) or 16
// random bytes. The key and IV are taken at construction; every encrypt and
// decrypt starts afresh from them.
//
// Nothing throws: a failure gives an empty result and an error line on the
// logger "AES" (never with key material or data). An IV that is not exactly
// 16 bytes makes every encrypt and decrypt fail.
//
// Threads: an object is used on one thread at a time; objects are
// independent.

#include <string>

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

class AES {
public:
    static constexpr std::size_t kIvLength = 16;
    static constexpr std::size_t kKeyLength = 16;
    static constexpr int kIterations = 5;

    // Uses `iv`, which must be 16 bytes.
    explicit AES(const std::string& iv);
    // Draws a random 16-byte IV.
    AES();
    ~AES();
    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;

    // The ciphertext (a multiple of 16 bytes); empty on failure.
    [[nodiscard]] std::string encrypt(const std::string& plaintext) const;
    // The plain bytes with their exact length; empty on failure (also for a
    // length that is not a multiple of 16 or a wrong padding).
    [[nodiscard]] std::string decrypt(const std::string& ciphertext) const;

private:
    void init(const std::string& iv);
    std::string run(const std::string& input, bool encrypting) const;

    std::string iv_;
    draxel::SecureString key_;
    const draxellogger::Logger* log_ = nullptr;
};

}  // namespace DraxelUnified
