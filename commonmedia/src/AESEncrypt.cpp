/*
 * Decrypts base64 text with AES-128-CBC, using a key derived by PBKDF2 from the password and salt
 * in TurnCredentialSettings. InitDecrypt has to succeed first: it leaves the key in the cipher
 * context and the initialisation vector in iv_, and each decryption restarts from both, so
 * messages are independent of each other. The decoding and decrypting calls work in two passes: a
 * null output buffer asks for a sufficient size, and a second call fills the buffer and reports
 * the real length. Calls on one object share its context without a lock here, so they must not
 * overlap.
 */
#include "commonmedia/AESEncrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <mutex>
#include <vector>

#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/CryptoLibrary.h"

namespace {

// A heap buffer of zero bytes, wiped before it is freed.
class WipedBuffer {
public:
    // Never empty, so data() is never null (a null buffer asks for a size).
    explicit WipedBuffer(unsigned long size) : bytes_(size == 0 ? 1 : size, 0), size_(size) {}
    // A plain memset just before the memory is freed may be optimised away, hence the guaranteed
    // variant. It covers bytes_.size(), which includes the one byte kept for a zero-size request.
    ~WipedBuffer() { draxel::guaranteed_memset(bytes_.data(), 0, bytes_.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    unsigned char* data() { return bytes_.data(); }
    unsigned long size() const { return size_; }

private:
    std::vector<unsigned char> bytes_;
    // The size asked for, which stays 0 even though bytes_ then holds one byte.
    unsigned long size_;
};

// Lengths OpenSSL takes as int, with room for a block and a terminator.
const unsigned long kMaxInput = static_cast<unsigned long>(INT_MAX) - 64;

}  // namespace

AESEncrypt::AESEncrypt(const draxellogger::Logger& logger) : log_(logger), ctx_(EVP_CIPHER_CTX_new()) {}

AESEncrypt::~AESEncrypt() {
    // Accepts the null pointer left by a failed allocation in the constructor.
    EVP_CIPHER_CTX_free(ctx_);  // cleanses the key schedule
    draxel::guaranteed_memset(iv_.data(), 0, iv_.size());
}

void AESEncrypt::InitGlobal() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the library is set up.
    std::call_once(once, [] {
        draxel::initialiseCryptoLibrary();
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

// Stretches the password into key.size() bytes. Returns 0, or -1 if the derivation fails; the
// caller owns the key and has to wipe it.
int AESEncrypt::GetKey(const draxel::SecureString& password, std::array<unsigned char, kKeyLength>& key) const {
    draxel::SecureStringReader pass;
    draxel::SecureStringReader salt;
    password.getUnsecureString(pass);
    TurnCredentialSettings::salt().getUnsecureString(salt);
    const int ok = PKCS5_PBKDF2_HMAC_SHA1(
        pass.c_str(), static_cast<int>(pass.getBufSize()), reinterpret_cast<const unsigned char*>(salt.c_str()),
        static_cast<int>(salt.getBufSize()), kIterations, static_cast<int>(key.size()), key.data());
    if (ok != 1) {
        // OpenSSL's error queue is per thread; entries left behind would show up in the report of
        // a later, unrelated failure.
        ERR_clear_error();
        DLOG_ERROR(log_, "PKCS5_PBKDF2_HMAC_SHA1 failed");
        return -1;
    }
    return 0;
}

int AESEncrypt::InitDecrypt(const std::string& ivBase64) {
    InitGlobal();
    // Cleared first, so that after a failed second initialisation decryptData refuses to run
    // instead of using a half-replaced key and vector.
    initialised_ = false;
    if (ctx_ == nullptr) {
        DLOG_ERROR(log_, "input parameter is NULL");
        return -1;
    }
    std::array<unsigned char, kKeyLength> key{};
    if (GetKey(TurnCredentialSettings::password(), key) != 0) {
        return -1;
    }
    // From here on the key array holds the real key, so each way out wipes it before returning.
    unsigned long size = 0;
    int result = base64_decode(ivBase64.data(), ivBase64.size(), nullptr, size);
    WipedBuffer iv(size);
    unsigned long decoded = iv.size();
    // Decodes only if the size query succeeded; otherwise its result falls through to the shared
    // error exit below.
    if (result == 0) {
        result = base64_decode(ivBase64.data(), ivBase64.size(), iv.data(), decoded);
    }
    if (result != 0) {
        draxel::guaranteed_memset(key.data(), 0, key.size());
        DLOG_ERROR(log_, "Failed to decode data from base64 format");
        return result;
    }
    // Compares the length left after padding is removed: 24 characters ending in "==" decode to 18
    // - 2 = 16 bytes. The check has to precede the copy, which reads kIVLength bytes whatever was
    // decoded.
    if (decoded != kIVLength) {
        draxel::guaranteed_memset(key.data(), 0, key.size());
        DLOG_ERROR(log_, "Initialisation vector of " << decoded << " bytes refused: it must be " << kIVLength);
        return -1;
    }
    std::copy(iv.data(), iv.data() + kIVLength, iv_.begin());
    const int ok = EVP_DecryptInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, key.data(), iv_.data());
    // The context has expanded the key into its own schedule by now, so the local copy can go
    // whether or not the call succeeded.
    draxel::guaranteed_memset(key.data(), 0, key.size());
    if (ok != 1) {
        logOpenSslFailure("EVP_DecryptInit_ex");
        return -1;
    }
    initialised_ = true;
    return 0;
}

void AESEncrypt::logOpenSslFailure(const char* step) const {
    // Takes the oldest queued error, which is the one reported; the rest are dropped by the clear
    // below. A code of 0 means the queue was empty.
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        DLOG_ERROR(log_, step << " return error = " << text);
    } else {
        DLOG_ERROR(log_, step << " return -1");
    }
    ERR_clear_error();
    DLOG_ERROR(log_, "Open SSL " << step << " returns error!");
}

// Decrypts one whole message. With a null out it only stores the required size, which works even
// before InitDecrypt; on failure outLength keeps its value.
int AESEncrypt::decryptData(EVP_CIPHER_CTX* ctx, const unsigned char* data, unsigned long length, unsigned char* out,
                            unsigned long& outLength) {
    // The upper limit keeps the later cast to int in range, with space left for the extra 17
    // bytes.
    if (ctx == nullptr || data == nullptr || length > kMaxInput) {
        DLOG_ERROR(log_, "input parameter is NULL");
        return -1;
    }
    // One spare block for what the cipher may write, plus one byte for the terminator: 32 bytes of
    // input ask for 49.
    const unsigned long needed = length + static_cast<unsigned long>(EVP_CIPHER_block_size(EVP_aes_128_cbc())) + 1;
    if (out == nullptr) {
        outLength = needed;
        return 0;
    }
    if (outLength < needed) {
        DLOG_ERROR(log_, "Output buffer of " << outLength << " bytes is too small, " << needed << " needed");
        return -1;
    }
    if (!initialised_) {
        DLOG_ERROR(log_, "Decryption is not initialised");
        return -1;
    }
    // Same key (kept in the context) and IV for every decryption.
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv_.data()) != 1) {
        logOpenSslFailure("EVP_DecryptInit_ex");
        return -1;
    }
    int written = 0;
    // With padding on, the last full block is held back for the final step: 32 bytes of input
    // write 16 here and 0 to 15 below.
    if (EVP_DecryptUpdate(ctx, out, &written, data, static_cast<int>(length)) != 1) {
        logOpenSslFailure("EVP_DecryptUpdate");
        return -1;
    }
    int last = 0;
    if (EVP_DecryptFinal_ex(ctx, out + written, &last) != 1) {
        // Padding that does not check out, as with a wrong key, or input that is empty or not a
        // multiple of 16 ends here. The blocks already written are wiped so the caller gets no
        // partial plaintext.
        draxel::guaranteed_memset(out, 0, static_cast<unsigned long>(written));
        logOpenSslFailure("EVP_DecryptFinal_ex");
        return -1;
    }
    outLength = static_cast<unsigned long>(written) + static_cast<unsigned long>(last);
    // The terminator is not counted in outLength; its byte was reserved in needed.
    out[outLength] = 0;
    return 0;
}

// An upper bound that still includes padding and rounds partial groups up: 24 gives 18 and 25
// gives 21.
unsigned long AESEncrypt::getBase64DecodeOutputLength(unsigned long n) { return ((n + 3) / 4) * 3; }

// Four characters for each started group of three bytes, plus a terminator: 16 bytes give 25.
unsigned long AESEncrypt::getBase64EncodeOutputLength(unsigned long n) { return (n + 2) / 3 * 4 + 1; }

// EVP_DecodeBlock returns whole groups of three and counts each '=' as a zero byte, so the number
// of '=' is taken off to get the real length.
int AESEncrypt::base64_decodeCleanup(const char* text, unsigned long length, unsigned long& decoded) const {
    unsigned long padding = 0;
    bool inPadding = false;
    for (unsigned long i = 0; i < length; ++i) {
        inPadding = inPadding || text[i] == '=';
        if (inPadding && text[i] == '=') {
            ++padding;
        }
    }
    // Keeps the unsigned subtraction below from wrapping round to a huge length.
    if (padding > decoded) {
        DLOG_ERROR(log_, "base64_decodeCleanup return failure");
        return -1;
    }
    decoded -= padding;
    return 0;
}

int AESEncrypt::base64_decode(const char* text, unsigned long length, unsigned char* out,
                              unsigned long& outLength) const {
    if (text == nullptr || length > kMaxInput) {
        DLOG_ERROR(log_, "input parameter is NULL");
        return -1;
    }
    const unsigned long needed = getBase64DecodeOutputLength(length);
    if (out == nullptr) {
        outLength = needed;
        return 0;
    }
    // EVP_DecodeBlock is not told the size of its output buffer, so the capacity has to be checked
    // before the call.
    if (outLength < needed) {
        DLOG_ERROR(log_, "Output buffer of " << outLength << " bytes is too small, " << needed << " needed");
        return -1;
    }
    const int decoded = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    if (decoded < 0) {
        DLOG_ERROR(log_, "EVP_DecodeBlock return -1");
        return -1;
    }
    unsigned long result = static_cast<unsigned long>(decoded);
    if (base64_decodeCleanup(text, length, result) != 0) {
        return -1;
    }
    outLength = result;
    return 0;
}

int AESEncrypt::getDecryptBase64OutputLength(EVP_CIPHER_CTX* ctx, const char* text, unsigned long length,
                                             unsigned long& outLength) const {
    (void)ctx;
    unsigned long decoded = 0;
    if (base64_decode(text, length, nullptr, decoded) != 0) {
        return -1;
    }
    // Built on the undiminished base64 bound, so it covers what decryptData will ask for: 24
    // characters give 18 + 17 = 35, while the 16 bytes they may really hold need 33.
    outLength = decoded + static_cast<unsigned long>(EVP_CIPHER_block_size(EVP_aes_128_cbc())) + 1;
    return 0;
}

int AESEncrypt::decryptDataBase64(const char* text, unsigned long length, unsigned char* out,
                                  unsigned long& outLength) {
    if (text == nullptr) {
        DLOG_ERROR(log_, "input parameter is NULL");
        return -1;
    }
    if (out == nullptr) {
        return getDecryptBase64OutputLength(ctx_, text, length, outLength);
    }
    unsigned long size = 0;
    if (base64_decode(text, length, nullptr, size) != 0) {
        return -1;
    }
    // The ciphertext gets a buffer of its own; cipherLength goes in as its capacity and comes back
    // as the decoded length.
    WipedBuffer cipher(size);
    unsigned long cipherLength = cipher.size();
    if (base64_decode(text, length, cipher.data(), cipherLength) != 0) {
        DLOG_ERROR(log_, "Failed to decode data from base64 format");
        return -1;
    }
    return decryptData(ctx_, cipher.data(), cipherLength, out, outLength);
}

// Asks for the size, decrypts into a wiped buffer and copies the result. The string is assigned
// only on success, so a failure leaves its old content.
int AESEncrypt::decryptDataBase64(const std::string& in, std::string& out) {
    unsigned long size = 0;
    if (decryptDataBase64(in.data(), in.size(), nullptr, size) != 0) {
        return -1;
    }
    WipedBuffer plain(size);
    unsigned long plainLength = plain.size();
    if (decryptDataBase64(in.data(), in.size(), plain.data(), plainLength) != 0) {
        return -1;
    }
    out.assign(reinterpret_cast<const char*>(plain.data()), plainLength);
    return 0;
}

int AESEncrypt::decryptDataBase64(const std::string& in, draxel::SecureString& out) {
    unsigned long size = 0;
    if (decryptDataBase64(in.data(), in.size(), nullptr, size) != 0) {
        return -1;
    }
    WipedBuffer plain(size);
    unsigned long plainLength = plain.size();
    if (decryptDataBase64(in.data(), in.size(), plain.data(), plainLength) != 0) {
        return -1;
    }
    // Built straight from the wiped buffer with an explicit length, so the plaintext never passes
    // through an ordinary string.
    out = draxel::SecureString(reinterpret_cast<const char*>(plain.data()), plainLength);
    return 0;
}
