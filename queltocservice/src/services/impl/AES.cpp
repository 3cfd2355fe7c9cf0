/*
 * Encrypts and decrypts short texts with AES-128 in CBC mode. Each object derives its key once,
 * during construction, from the password and salt in the TURN credential settings, and pairs it
 * with an initialisation vector that is either given or drawn at random. Construction does not
 * report failure: a missing key or a vector of the wrong length is noticed only when run() refuses
 * to work. Both directions share run(), which answers every failure with an empty string.
 */
#include "queltocservice/AES.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/CryptoLibrary.h"

namespace DraxelUnified {

namespace {

// Lets a unique_ptr free the cipher context on every return path of run().
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// A byte buffer wiped before it is freed.
class WipedBytes {
public:
    // At least one byte is allocated, so data() points to real memory even for size 0. The vector
    // is never resized, so no reallocation leaves an unwiped copy behind.
    explicit WipedBytes(std::size_t size) : bytes_(size == 0 ? 1 : size, 0) {}
    ~WipedBytes() { draxel::guaranteed_memset(bytes_.data(), 0, bytes_.size()); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    unsigned char* data() { return bytes_.data(); }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace

AES::AES(const std::string& iv) { init(iv); }

AES::AES() {
    unsigned char random[kIvLength] = {};
    std::string iv;
    // If the draw fails, iv stays empty; init() still runs, and run() later refuses because the
    // vector has 0 bytes.
    if (RAND_bytes(random, static_cast<int>(kIvLength)) == 1) {
        iv.assign(reinterpret_cast<const char*>(random), kIvLength);
    } else {
        ERR_clear_error();
        DLOG_ERROR(draxellogger::getLogger("AES"), "Failed to draw a random initialisation vector.");
    }
    init(iv);
}

AES::~AES() {
    if (!iv_.empty()) draxel::guaranteed_memset(&iv_[0], 0, iv_.size());
}

// Shared by both constructors. It stores the vector unchecked, because its length is tested on
// each use in run().
void AES::init(const std::string& iv) {
    log_ = &draxellogger::getLogger("AES");
    iv_ = iv;
    draxel::initialiseCryptoLibrary();
    // The password with its terminating zero byte, as the server side uses it.
    draxel::SecureStringReader password;
    draxel::SecureStringReader salt;
    TurnCredentialSettings::password().getUnsecureString(password);
    TurnCredentialSettings::salt().getUnsecureString(salt);
    // A copy with the zero byte after the text (the reader's buffer need not have one).
    const std::size_t passwordLength = password.getBufSize();
    // The buffer starts zero-filled and is one byte longer than the text, so the terminator is
    // already there: a password of 10 bytes is handed on as 11.
    WipedBytes passwordBytes(passwordLength + 1);
    std::copy(password.c_str(), password.c_str() + passwordLength, passwordBytes.data());
    unsigned char key[kKeyLength] = {};
    const int ok = PKCS5_PBKDF2_HMAC_SHA1(
        reinterpret_cast<const char*>(passwordBytes.data()), static_cast<int>(passwordLength + 1),
        reinterpret_cast<const unsigned char*>(salt.c_str()), static_cast<int>(salt.getBufSize()), kIterations,
        static_cast<int>(kKeyLength), key);
    if (ok != 1) {
        // OpenSSL's error queue belongs to the thread; entries left in it could be taken for
        // errors of a later, unrelated call.
        ERR_clear_error();
        DLOG_ERROR(*log_, "Failed to generate the HMAC SHA1.");
    } else {
        // Only a successful derivation sets key_, so an empty key_ is the sign of failure that
        // run() tests.
        key_ = draxel::SecureString(reinterpret_cast<const char*>(key), kKeyLength);
    }
    draxel::guaranteed_memset(key, 0, sizeof key);
}

std::string AES::encrypt(const std::string& plaintext) const { return run(plaintext, true); }

std::string AES::decrypt(const std::string& ciphertext) const { return run(ciphertext, false); }

// An empty result of encrypting means failure, since padding makes even an empty plaintext one
// full block. When decrypting, it can also be a valid empty plaintext.
std::string AES::run(const std::string& input, bool encrypting) const {
    const char* what = encrypting ? "Encryption" : "Decryption";
    if (iv_.size() != kIvLength) {
        DLOG_ERROR(*log_,
                   what << " refused: the initialisation vector has " << iv_.size() << " bytes, not " << kIvLength);
        return std::string();
    }
    if (key_.empty()) {
        DLOG_ERROR(*log_, what << " refused: no key");
        return std::string();
    }
    // OpenSSL takes lengths as int. The margin keeps the cast of the input size and the sum
    // written + last within range.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - 2 * kIvLength) {
        DLOG_ERROR(*log_, what << " refused: input of " << input.size() << " bytes is too long");
        return std::string();
    }
    const std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) {
        DLOG_ERROR(*log_, what << " failed: no cipher context");
        return std::string();
    }
    draxel::SecureStringReader key;
    key_.getUnsecureString(key);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.c_str());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv_.data());
    const int initialised = encrypting
                                ? EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes)
                                : EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes);
    // Room for the input and one block of padding.
    const std::size_t capacity = input.size() + kIvLength;
    WipedBytes out(capacity);
    int written = 0;
    int last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const int length = static_cast<int>(input.size());
    bool ok = initialised == 1 && EVP_CIPHER_CTX_set_padding(context.get(), 1) == 1;
    if (ok) {
        ok = (encrypting ? EVP_EncryptUpdate(context.get(), out.data(), &written, in, length)
                         : EVP_DecryptUpdate(context.get(), out.data(), &written, in, length)) == 1;
    }
    if (ok) {
        // The final step writes behind what the update produced. Encrypting 20 bytes gives 16 from
        // the update and 16 here; decrypting those 32 gives 16, then 4 once the padding is
        // removed.
        ok = (encrypting ? EVP_EncryptFinal_ex(context.get(), out.data() + written, &last)
                         : EVP_DecryptFinal_ex(context.get(), out.data() + written, &last)) == 1;
    }
    if (!ok) {
        ERR_clear_error();
        DLOG_ERROR(*log_, what << " failed");
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written + last));
}

}  // namespace DraxelUnified
