#include "zarvikcoreutils/EncryptionUtils.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "draxel/AtomicFileWriter.h"
#include "draxel/Base64.h"
#include "draxel/CryptoLibrary.h"
#include "draxel/Immortal.h"
#include "draxel/RWLock.h"
#include "draxellogger/DraxelLogger.h"

static const draxellogger::Logger& kLog =
    draxellogger::getLogger("draxel-unified.services.zarvikcoreutils.EncryptionUtils");

namespace ZarvikCoreUtils {

namespace {

constexpr std::size_t kIvLength = 16;
constexpr std::size_t kAes128KeyLength = 16;
constexpr std::size_t kAes256KeyLength = 32;
constexpr std::size_t kChunkSize = 4096;

// ---- the built-in key text and IV -------------------------------------------

// Defaults of the setting: the Base64 text of 16 bytes, and eight printable
// characters, a zero byte and seven more.
const char kDefaultKeyText[] = "WmFydmlrQ2FjaGVLZXkwMQ==";
const unsigned char kDefaultIV[kIvLength] = {'Q', 'u', 'e', 'l', 't', 'o', '0', '1',
                                             0,   'Z', 'a', 'r', 'v', 'i', 'k', '7'};

struct BuiltInKey {
    draxel::RWLock lock;
    draxel::SecureString keyText GUARDED_BY(lock){std::string(kDefaultKeyText)};
    std::vector<unsigned char> iv GUARDED_BY(lock){kDefaultIV, kDefaultIV + kIvLength};
};

BuiltInKey& builtInKey() {
    static draxel::Immortal<BuiltInKey> key;  // read until the process ends
    return *key;
}

// ---- buffers that are wiped on every way out ----------------------------------

class WipedBuffer {
public:
    WipedBuffer() = default;
    explicit WipedBuffer(std::size_t n) : bytes_(n, 0) {}
    WipedBuffer(WipedBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    WipedBuffer& operator=(WipedBuffer&& other) noexcept {
        wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { wipe(); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    void wipe() {
        if (!bytes_.empty()) {
            draxel::SecureStringUtils::DraxelZeroMemory(bytes_.data(), bytes_.size());
        }
    }
    std::vector<unsigned char> bytes_;
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

bool checkCipherIVLength(const EVP_CIPHER* cipher, std::size_t length) {
    const int required = EVP_CIPHER_get_iv_length(cipher);
    if (required >= 0 && length == static_cast<std::size_t>(required)) {
        return true;
    }
    DLOG_ERROR(kLog, "iv length required is : " << required << " bytes");
    return false;
}

// The key bytes of `keyText`, the first of them combined with the context.
WipedBuffer transform(const std::string& context, const draxel::SecureString& keyText) {
    draxel::SecureString decoded;
    if (draxel::base64_discreet_decode(keyText, decoded) != 0) {
        DLOG_ERROR(kLog, "The encrypt key is not base64 encoded.");
        return WipedBuffer();
    }
    draxel::SecureStringReader reader;
    decoded.getUnsecureString(reader);
    WipedBuffer key(reader.getBufSize());
    if (!key.empty()) {
        std::memcpy(key.data(), reader.c_str(), key.size());
    }
    const std::size_t mixed = std::min(context.size(), key.size());
    for (std::size_t i = 0; i < mixed; ++i) {
        key.data()[i] = static_cast<unsigned char>(key.data()[i] ^ static_cast<unsigned char>(context[i]));
    }
    return key;
}

struct CipherMessages {
    const char* update;
    const char* final;
};

// Runs one whole AES-CBC pass; `out` must hold the input plus a block.
bool runCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
               std::size_t inLength, bool encrypting, WipedBuffer& out, std::size_t& outLength,
               const CipherMessages* messages) {
    if (inLength > static_cast<std::size_t>(INT_MAX) - 32) {
        return false;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypting ? 1 : 0) != 1) {
        if (messages != nullptr) {
            DLOG_ERROR(kLog, (encrypting ? "EVP_EncryptInit_ex failed." : "EVP_DecryptInit_ex failed."));
        }
        return false;
    }
    int updated = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &updated, in, static_cast<int>(inLength)) != 1) {
        if (messages != nullptr) {
            DLOG_ERROR(kLog, messages->update);
        }
        return false;
    }
    int finalLength = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + updated, &finalLength) != 1) {
        if (messages != nullptr) {
            DLOG_ERROR(kLog, messages->final);
        }
        return false;
    }
    outLength = static_cast<std::size_t>(updated) + static_cast<std::size_t>(finalLength);
    return true;
}

const CipherMessages kEncryptMessages{"EVP_EncryptUpdate failed.", "EVP_EncryptFinal_ex failed."};
const CipherMessages kDecryptMessages{"EVP_DecryptUpdate failed.", "EVP_DecryptFinal_ex failed."};

bool encrypt128(const std::string& context, const draxel::SecureString& keyText, const std::vector<unsigned char>& iv,
                const draxel::SecureString& plaintext, std::vector<unsigned char>& ciphertext) {
    if (plaintext.empty()) {
        return false;
    }
    const EVP_CIPHER* cipher = EVP_aes_128_cbc();
    if (!checkCipherIVLength(cipher, iv.size())) {
        return false;
    }
    draxel::SecureStringReader reader;
    plaintext.getUnsecureString(reader);
    const std::size_t length = reader.getBufSize();
    if (length == 0) {
        return false;
    }
    WipedBuffer work(length + 32);
    WipedBuffer key = transform(context, keyText);
    if (key.size() != kAes128KeyLength) {
        // AES-128 takes exactly 16 key bytes; any other length is refused.
        DLOG_ERROR(kLog, "Encrypt key must be 128 bits.");
        return false;
    }
    std::size_t produced = 0;
    if (!runCipher(cipher, key.data(), iv.data(), reinterpret_cast<const unsigned char*>(reader.c_str()), length, true,
                   work, produced, nullptr)) {
        return false;
    }
    ciphertext.assign(work.data(), work.data() + produced);
    return true;
}

bool decrypt128(const std::string& context, const draxel::SecureString& keyText, const std::vector<unsigned char>& iv,
                const std::vector<unsigned char>& ciphertext, draxel::SecureString& plaintext) {
    if (ciphertext.empty()) {
        return false;
    }
    const EVP_CIPHER* cipher = EVP_aes_128_cbc();
    if (!checkCipherIVLength(cipher, iv.size())) {
        return false;
    }
    WipedBuffer work(ciphertext.size() + 32);
    WipedBuffer key = transform(context, keyText);
    if (key.size() != kAes128KeyLength) {
        DLOG_ERROR(kLog, "Encrypt key must be 128 bits.");
        return false;
    }
    std::size_t produced = 0;
    if (!runCipher(cipher, key.data(), iv.data(), ciphertext.data(), ciphertext.size(), false, work, produced,
                   nullptr)) {
        return false;
    }
    plaintext = draxel::SecureString(reinterpret_cast<const char*>(work.data()), produced);
    return true;
}

// The AES-256 key from its text and the cipher, once the key and the IV
// length are checked; false (logged) when either is unfit.
bool prepareAes256(const std::string& context, const draxel::SecureString& keyText,
                   const std::vector<unsigned char>& iv, WipedBuffer& key, const EVP_CIPHER*& cipher) {
    key = transform(context, keyText);
    if (key.size() < kAes256KeyLength) {
        DLOG_ERROR(kLog, "Encrypt key is too short, it must be 256 bits.");
        return false;
    }
    cipher = EVP_aes_256_cbc();
    if (!checkCipherIVLength(cipher, iv.size())) {
        DLOG_ERROR(kLog, "Incorrect Cipher IV length.");
        return false;
    }
    return true;
}

bool encrypt256(const std::string& context, const draxel::SecureString& keyText, const std::vector<unsigned char>& iv,
                const draxel::SecureString& plaintext, std::vector<unsigned char>& ciphertext) {
    draxel::SecureStringReader reader;
    if (!plaintext.empty()) {
        plaintext.getUnsecureString(reader);
    }
    const std::size_t length = reader.getBufSize();
    if (length == 0) {
        DLOG_ERROR(kLog, "The data to be encrypted is empty.");
        return false;
    }
    WipedBuffer key;
    const EVP_CIPHER* cipher = nullptr;
    if (!prepareAes256(context, keyText, iv, key, cipher)) {
        return false;
    }
    WipedBuffer work(length + 32);
    std::size_t produced = 0;
    if (!runCipher(cipher, key.data(), iv.data(), reinterpret_cast<const unsigned char*>(reader.c_str()), length, true,
                   work, produced, &kEncryptMessages)) {
        return false;
    }
    ciphertext.assign(work.data(), work.data() + produced);
    return true;
}

bool decrypt256(const std::string& context, const draxel::SecureString& keyText, const std::vector<unsigned char>& iv,
                const std::vector<unsigned char>& ciphertext, draxel::SecureString& plaintext) {
    if (ciphertext.empty()) {
        DLOG_ERROR(kLog, "The data to be decrypt is empty.");
        return false;
    }
    WipedBuffer key;
    const EVP_CIPHER* cipher = nullptr;
    if (!prepareAes256(context, keyText, iv, key, cipher)) {
        return false;
    }
    WipedBuffer work(ciphertext.size() + 32);
    std::size_t produced = 0;
    if (!runCipher(cipher, key.data(), iv.data(), ciphertext.data(), ciphertext.size(), false, work, produced,
                   &kDecryptMessages)) {
        return false;
    }
    plaintext = draxel::SecureString(reinterpret_cast<const char*>(work.data()), produced);
    return true;
}

// ---- files ------------------------------------------------------------------------

// The content of an output file, gathered in memory (wiped when dropped) and
// put in place whole by the atomic writer: a failure at any step leaves the
// previous file.
class OutputFile {
public:
    explicit OutputFile(std::string target, std::size_t expectedSize = 0) : target_(std::move(target)) {
        try {
            bytes_.reserve(expectedSize);
        } catch (const std::exception&) {
            failed_ = true;  // no room for the content: the write fails, nothing throws
        }
    }
    ~OutputFile() { wipe(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool write(const unsigned char* data, std::size_t length) {
        if (failed_) return false;
        if (length == 0) return true;
        try {
            if (bytes_.size() + length > bytes_.capacity()) {
                // Grown by hand so that no unwiped copy of the content is left.
                std::vector<unsigned char> larger;
                larger.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + length));
                larger.assign(bytes_.begin(), bytes_.end());
                wipe();
                bytes_.swap(larger);
            }
            bytes_.insert(bytes_.end(), data, data + length);
        } catch (const std::exception&) {
            failed_ = true;
            return false;
        }
        return true;
    }

    const std::vector<unsigned char>& bytes() const { return bytes_; }

    bool commit() {
        if (failed_) return false;
        const draxel::AtomicWriteResult result = draxel::writeFileAtomically(target_, bytes_.data(), bytes_.size());
        if (!result.ok()) {
            DLOG_ERROR(kLog, result.message());
            return false;
        }
        return true;
    }

private:
    void wipe() {
        if (!bytes_.empty()) {
            draxel::SecureStringUtils::DraxelZeroMemory(bytes_.data(), bytes_.size());
        }
        bytes_.clear();
    }

    std::string target_;
    std::vector<unsigned char> bytes_;
    bool failed_ = false;
};

bool writeWholeFile(const std::string& path, const std::vector<const std::vector<unsigned char>*>& parts) {
    std::size_t total = 0;
    for (const auto* part : parts) {
        total += part->size();
    }
    OutputFile output(path, total);
    for (const auto* part : parts) {
        if (!output.write(part->data(), part->size())) return false;
    }
    return output.commit();
}

std::string extensionOf(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

Pkey readPfxKey(const std::string& keyFile, const char* password) {
    File file(std::fopen(keyFile.c_str(), "rb"));
    if (!file) {
        DLOG_ERROR(kLog, "Failed to open to file - " << keyFile);
        return Pkey();
    }
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(d2i_PKCS12_fp(file.get(), nullptr), PKCS12_free);
    if (!p12) {
        DLOG_ERROR(kLog, "Failed to read pfx input file - " << keyFile);
        return Pkey();
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const int parsed = PKCS12_parse(p12.get(), password, &key, &cert, &chain);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    if (parsed != 1 || key == nullptr) {
        EVP_PKEY_free(key);
        DLOG_ERROR(kLog, "Failed read private key from pfx file");
        return Pkey();
    }
    return Pkey(key);
}

Pkey readPemKey(const std::string& keyFile, const char* password) {
    File file(std::fopen(keyFile.c_str(), "rb"));
    if (!file) {
        DLOG_ERROR(kLog, "Failed to open to file - " << keyFile);
        return Pkey();
    }
    // PKCS#8 (plain or encrypted) and the traditional RSA form alike.
    Pkey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, const_cast<char*>(password)));
    if (!key) {
        DLOG_ERROR(kLog, "Failed to read private key from - " << keyFile);
        return Pkey();
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        DLOG_ERROR(kLog, "Failed to retrieve private key from pem file");
        return Pkey();
    }
    return key;
}

bool readAll(FILE* file, unsigned char* data, std::size_t length) {
    return std::fread(data, 1, length, file) == length;
}

}  // namespace

// ---- the setting ----------------------------------------------------------------

draxel::SecureString EncryptionKeySettings::builtInKeyText() {
    BuiltInKey& key = builtInKey();
    draxel::ScopedReadRWLock lock(key.lock);
    return key.keyText;
}

std::vector<unsigned char> EncryptionKeySettings::builtInIV() {
    BuiltInKey& key = builtInKey();
    draxel::ScopedReadRWLock lock(key.lock);
    return key.iv;
}

void EncryptionKeySettings::setBuiltInKey(const draxel::SecureString& keyText, const std::vector<unsigned char>& iv) {
    BuiltInKey& key = builtInKey();
    draxel::ScopedWriteRWLock lock(key.lock);
    key.keyText = keyText;
    key.iv = iv;
}

void EncryptionKeySettings::useDefaultBuiltInKey() {
    setBuiltInKey(draxel::SecureString(std::string(kDefaultKeyText)),
                  std::vector<unsigned char>(kDefaultIV, kDefaultIV + kIvLength));
}

// ---- symmetric forms ----------------------------------------------------------------

bool EncryptionUtils::encrypt(const std::string& context, const draxel::SecureString& keyText,
                              const std::vector<unsigned char>& iv, const draxel::SecureString& plaintext,
                              std::vector<unsigned char>& ciphertext) {
    return encrypt128(context, keyText, iv, plaintext, ciphertext);
}

bool EncryptionUtils::encrypt(const std::string& context, const draxel::SecureString& plaintext,
                              std::vector<unsigned char>& ciphertext) {
    return encrypt128(context, EncryptionKeySettings::builtInKeyText(), EncryptionKeySettings::builtInIV(), plaintext,
                      ciphertext);
}

bool EncryptionUtils::decrypt(const std::string& context, const draxel::SecureString& keyText,
                              const std::vector<unsigned char>& iv, const std::vector<unsigned char>& ciphertext,
                              draxel::SecureString& plaintext) {
    return decrypt128(context, keyText, iv, ciphertext, plaintext);
}

bool EncryptionUtils::decrypt(const std::string& context, const std::vector<unsigned char>& ciphertext,
                              draxel::SecureString& plaintext) {
    return decrypt128(context, EncryptionKeySettings::builtInKeyText(), EncryptionKeySettings::builtInIV(), ciphertext,
                      plaintext);
}

bool EncryptionUtils::encryptAES256(const std::string& context, const draxel::SecureString& keyText,
                                    const std::vector<unsigned char>& iv, const draxel::SecureString& plaintext,
                                    std::vector<unsigned char>& ciphertext) {
    return encrypt256(context, keyText, iv, plaintext, ciphertext);
}

bool EncryptionUtils::encryptAES256(const std::string& context, const draxel::SecureString& keyText,
                                    const draxel::SecureString& plaintext, std::vector<unsigned char>& ciphertext) {
    return encrypt256(context, keyText, EncryptionKeySettings::builtInIV(), plaintext, ciphertext);
}

bool EncryptionUtils::decryptAES256(const std::string& context, const draxel::SecureString& keyText,
                                    const std::vector<unsigned char>& iv, const std::vector<unsigned char>& ciphertext,
                                    draxel::SecureString& plaintext) {
    return decrypt256(context, keyText, iv, ciphertext, plaintext);
}

bool EncryptionUtils::decryptAES256(const std::string& context, const draxel::SecureString& keyText,
                                    const std::vector<unsigned char>& ciphertext, draxel::SecureString& plaintext) {
    return decrypt256(context, keyText, EncryptionKeySettings::builtInIV(), ciphertext, plaintext);
}

// ---- envelope -----------------------------------------------------------------------

bool EncryptionUtils::publicKeyEncryptToFile(const std::string& certificate, const std::string& basePath,
                                             const std::string& data) {
    std::vector<unsigned char> der;
    if (draxel::base64_decode(certificate, der) != 0 || der.empty()) {
        DLOG_ERROR(kLog, "The certificate is not base64 encoded.");
        return false;
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
    if (!cert) {
        DLOG_ERROR(kLog, "Failed to parse the certificate.");
        return false;
    }
    Pkey publicKey(X509_get_pubkey(cert.get()));
    if (!publicKey) {
        DLOG_ERROR(kLog, "Failed to read the certificate's public key.");
        return false;
    }
    const int keySize = EVP_PKEY_get_size(publicKey.get());
    if (keySize <= 0 || data.size() > static_cast<std::size_t>(INT_MAX) - 32) {
        return false;
    }

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> sessionKey(static_cast<std::size_t>(keySize));
    std::vector<unsigned char> iv(kIvLength);
    unsigned char* sessionKeys[1] = {sessionKey.data()};
    int sessionKeyLength = 0;
    EVP_PKEY* recipients[1] = {publicKey.get()};
    if (!ctx ||
        EVP_SealInit(ctx.get(), EVP_aes_256_cbc(), sessionKeys, &sessionKeyLength, iv.data(), recipients, 1) != 1) {
        DLOG_ERROR(kLog, "Failed to seal the session key.");
        return false;
    }
    sessionKey.resize(static_cast<std::size_t>(sessionKeyLength));

    const std::string keyPath = basePath + ".esk";
    const std::int32_t length = sessionKeyLength;
    std::vector<unsigned char> lengthBytes(sizeof(length));
    std::memcpy(lengthBytes.data(), &length, sizeof(length));
    if (!writeWholeFile(keyPath, {&lengthBytes, &sessionKey, &iv})) {
        DLOG_ERROR(kLog, "Failed to write encryption key to file - " << keyPath);
        return false;
    }

    WipedBuffer encrypted(data.size() + 16);
    int updated = 0;
    int finalLength = 0;
    if (EVP_SealUpdate(ctx.get(), encrypted.data(), &updated, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
        EVP_SealFinal(ctx.get(), encrypted.data() + updated, &finalLength) != 1) {
        DLOG_ERROR(kLog, "Failed to encrypt data");
        return false;
    }
    const std::vector<unsigned char> ciphertext(encrypted.data(), encrypted.data() + updated + finalLength);
    const std::string dataPath = basePath + ".enc";
    if (!writeWholeFile(dataPath, {&ciphertext})) {
        DLOG_ERROR(kLog, "Failed to write encrypted data to file - " << dataPath);
        return false;
    }
    return true;
}

bool EncryptionUtils::privateKeyDecryptToFile(const std::string& keyFile, const draxel::SecureString& password,
                                              const std::string& keyFilePath, const std::string& dataFilePath,
                                              const std::string& outputPath, bool decodeBase64) {
    // 1. The private key; the password's clear copy lives only for the read.
    Pkey privateKey;
    const std::string extension = extensionOf(keyFile);
    if (extension == "pfx" || extension == "pem") {
        draxel::SecureStringReader reader;
        password.getUnsecureString(reader);
        if (extension == "pfx") {
            privateKey = readPfxKey(keyFile, reader.c_str());
            if (!privateKey) {
                DLOG_ERROR(kLog, "Failed to read private key from pfx file - " << keyFile);
                return false;
            }
        } else {
            privateKey = readPemKey(keyFile, reader.c_str());
            if (!privateKey) {
                DLOG_ERROR(kLog, "Failed to read private key from pem file - " << keyFile);
                return false;
            }
        }
    } else {
        DLOG_ERROR(kLog, "Failed read .pfx or .pem file format");
        return false;
    }

    // 2. The session key file.
    std::vector<unsigned char> sessionKey;
    unsigned char iv[kIvLength] = {};
    {
        File keyIn(std::fopen(keyFilePath.c_str(), "rb"));
        if (!keyIn) {
            DLOG_ERROR(kLog, "Failed to read file - " << keyFilePath);
            DLOG_ERROR(kLog, "Failed to read encryption key file - " << keyFilePath);
            return false;
        }
        std::int32_t length = 0;
        bool ok = readAll(keyIn.get(), reinterpret_cast<unsigned char*>(&length), sizeof(length));
        if (ok && length != EVP_PKEY_get_size(privateKey.get())) {
            DLOG_ERROR(kLog, "Mismatched public/private key pair size");
            ok = false;
        }
        if (ok) {
            sessionKey.resize(static_cast<std::size_t>(length));
            ok = readAll(keyIn.get(), sessionKey.data(), sessionKey.size()) && readAll(keyIn.get(), iv, kIvLength);
        }
        if (!ok) {
            DLOG_ERROR(kLog, "Failed to read encryption key file - " << keyFilePath);
            return false;
        }
    }

    // 3. The data file, and the output through a temporary file beside it.
    File dataIn(std::fopen(dataFilePath.c_str(), "rb"));
    if (!dataIn) {
        DLOG_ERROR(kLog, "Failed to read from encrypted data file - " << dataFilePath);
        return false;
    }
    struct stat dataInfo {};
    const std::size_t dataSize =
        ::fstat(fileno(dataIn.get()), &dataInfo) == 0 ? static_cast<std::size_t>(dataInfo.st_size) : 0;
    OutputFile output(outputPath, dataSize + 32);

    // 4. Open the envelope.
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_OpenInit(ctx.get(), EVP_aes_256_cbc(), sessionKey.data(), static_cast<int>(sessionKey.size()), iv,
                             privateKey.get()) != 1) {
        DLOG_ERROR(kLog, "Failed to decrypt data");
        return false;
    }

    // 5. Decrypt chunk by chunk, each piece written at once.
    WipedBuffer in(kChunkSize);
    WipedBuffer out(kChunkSize + 32);
    std::size_t read = 0;
    while ((read = std::fread(in.data(), 1, kChunkSize, dataIn.get())) > 0) {
        int produced = 0;
        if (EVP_OpenUpdate(ctx.get(), out.data(), &produced, in.data(), static_cast<int>(read)) != 1 ||
            !output.write(out.data(), static_cast<std::size_t>(produced))) {
            DLOG_ERROR(kLog, "Failed to decrypt data");
            return false;
        }
    }
    int produced = 0;
    if (std::ferror(dataIn.get()) != 0 || EVP_OpenFinal(ctx.get(), out.data(), &produced) != 1) {
        DLOG_ERROR(kLog, "Failed to decrypt data");
        return false;
    }
    if (!output.write(out.data(), static_cast<std::size_t>(produced))) {
        DLOG_ERROR(kLog, "Failed to write to output file - " << outputPath);
        return false;
    }
    dataIn.reset();

    // 6. Optionally replace the text by the bytes it encodes.
    if (decodeBase64) {
        std::string encoded(output.bytes().begin(), output.bytes().end());
        std::vector<unsigned char> decoded;
        const int resCode = draxel::base64_decode(encoded, decoded);
        draxel::SecureStringUtils::DraxelZeroString(encoded);
        if (resCode != 0) {
            DLOG_ERROR(kLog, "Failed to decode the file, resCode is " << resCode);
            return false;
        }
        OutputFile bytes(outputPath, decoded.size());
        const bool written = bytes.write(decoded.data(), decoded.size()) && bytes.commit();
        if (!decoded.empty()) {
            draxel::SecureStringUtils::DraxelZeroMemory(decoded.data(), decoded.size());
        }
        if (!written) {
            DLOG_ERROR(kLog, "Failed to write to output file - " << outputPath);
            return false;
        }
        return true;  // the text in `output` is wiped, never written
    }

    // 7. Put the output in place.
    if (!output.commit()) {
        DLOG_ERROR(kLog, "Failed to write to output file - " << outputPath);
        return false;
    }
    return true;
}

}  // namespace ZarvikCoreUtils

namespace {
// libcrypto is set up (without its exit-time clean-up) before this file uses it.
const bool kCryptoLibraryReady = (draxel::initialiseCryptoLibrary(), true);
}  // namespace
