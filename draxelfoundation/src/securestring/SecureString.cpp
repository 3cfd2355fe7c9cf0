// Secure strings: AES-256-CBC in memory, wiping readers and zeroing helpers.
#include "draxel/SecureString.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <ostream>

#include "draxel/Base64.h"
#include "draxel/CryptoLibrary.h"

namespace draxel {

namespace {

constexpr unsigned long kIvLength = 16;
constexpr unsigned long kBlockSlack = 32;

// A fresh copy of the key for one encryption or decryption, wiped on every
// way out.
class KeyBuffer {
public:
    KeyBuffer() : key_(new unsigned char[SecureStringKeySettings::kKeyLength]) {
        std::memset(key_.get(), 0xFF, SecureStringKeySettings::kKeyLength);
        SecureStringKeySettings::makeSecureStringKey(key_.get());
    }
    ~KeyBuffer() { guaranteed_memset(key_.get(), 0, SecureStringKeySettings::kKeyLength); }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    const unsigned char* get() const { return key_.get(); }

private:
    std::unique_ptr<unsigned char[]> key_;
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

// --- Zeroing ---------------------------------------------------------------

__attribute__((noinline)) void guaranteed_memset(void* p, int value, unsigned long n) {
    if (p == nullptr) {
        return;
    }
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    const unsigned char byte = static_cast<unsigned char>(value);
    for (unsigned long i = 0; i < n; ++i) {
        q[i] = byte;
    }
}

void SecureStringUtils::DraxelZeroMemory(const void* p, unsigned long n) {
    guaranteed_memset(const_cast<void*>(p), 0, n);
}

void SecureStringUtils::DraxelZeroMemory(const char* p, unsigned long n) {
    guaranteed_memset(const_cast<char*>(p), 0, n);
}

void SecureStringUtils::DraxelZeroString(std::string& s) {
    // Cover the whole buffer, including what an earlier, longer content left
    // beyond the current size.
    s.resize(s.capacity());
    guaranteed_memset(&s[0], 0, s.size());
    s.clear();
}

void SecureStringUtils::DraxelZeroWstring(std::wstring& s) {
    s.resize(s.capacity());
    guaranteed_memset(&s[0], 0, s.size() * sizeof(wchar_t));
    s.clear();
}

// --- ByteBlob and payload --------------------------------------------------

ByteBlob::~ByteBlob() { destroyData(); }

void ByteBlob::reallocateSize(unsigned long n) {
    destroyData();
    data_ = new unsigned char[n];
    length_ = n;
    std::memset(data_, 0xFF, n);
}

void ByteBlob::destroyData() {
    if (data_ != nullptr) {
        guaranteed_memset(data_, 0, length_);
        delete[] data_;
    }
    data_ = nullptr;
    length_ = 0;
}

void ByteBlob::shrink(unsigned long n) {
    if (n >= length_) {
        return;
    }
    guaranteed_memset(data_ + n, 0, length_ - n);
    length_ = n;
}

SecureStringData::~SecureStringData() {
    ciphertext.destroyData();
    iv.destroyData();
}

// --- Reader ------------------------------------------------------------------

void SecureStringReaderData::destroy() {
    if (buffer != nullptr) {
        guaranteed_memset(buffer, 0, length);
        delete[] buffer;
    }
    buffer = nullptr;
    length = 0;
}

SecureStringReader::SecureStringReader(char* buffer, unsigned long length) { setValue(buffer, length); }

bool SecureStringReader::setValue(char* buffer, unsigned long length) {
    data_.destroy();
    if (buffer == nullptr || length == 0) {
        delete[] buffer;
        return false;
    }
    data_.buffer = buffer;
    data_.length = length;
    return true;
}

const char* SecureStringReader::c_str() const { return data_.buffer != nullptr ? data_.buffer : ""; }

unsigned long SecureStringReader::getBufSize() const { return data_.buffer != nullptr ? data_.length : 0; }

// --- SecureString ----------------------------------------------------------

SecureString::SecureString() : data_(std::make_shared<SecureStringData>()) {}

SecureString::SecureString(const std::string& text) : SecureString() { setValue(text.data(), text.size()); }

SecureString::SecureString(const char* data, unsigned long length) : SecureString() { setValue(data, length); }

SecureString::SecureString(const std::vector<unsigned char>& ivAndCiphertext) : SecureString() {
    if (ivAndCiphertext.empty()) {
        return;
    }
    data_->iv.reallocateSize(kIvLength);
    if (ivAndCiphertext.size() < kIvLength) {
        return;
    }
    data_->ciphertext.reallocateSize(ivAndCiphertext.size() - kIvLength);
    std::memcpy(data_->iv.data(), ivAndCiphertext.data(), kIvLength);
    if (data_->ciphertext.length() > 0) {
        std::memcpy(data_->ciphertext.data(), ivAndCiphertext.data() + kIvLength, data_->ciphertext.length());
    }
    data_->empty = false;
}

void SecureString::setValue(const char* data, unsigned long length) {
    if (data == nullptr) {
        return;
    }
    data_->empty = (length == 0);
    if (length == 0) {
        return;
    }
    bool ok = length <= static_cast<unsigned long>(INT_MAX) - kBlockSlack;
    const KeyBuffer key;
    data_->iv.reallocateSize(kIvLength);
    ok = ok && RAND_bytes(data_->iv.data(), static_cast<int>(kIvLength)) == 1;
    if (ok) {
        data_->ciphertext.reallocateSize(length + kBlockSlack);
        CipherContext ctx(EVP_CIPHER_CTX_new());
        int updated = 0;
        int finished = 0;
        ok = ctx != nullptr &&
             EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.get(), data_->iv.data()) == 1 &&
             EVP_EncryptUpdate(ctx.get(), data_->ciphertext.data(), &updated,
                               reinterpret_cast<const unsigned char*>(data), static_cast<int>(length)) == 1 &&
             EVP_EncryptFinal_ex(ctx.get(), data_->ciphertext.data() + updated, &finished) == 1;
        if (ok) {
            data_->ciphertext.shrink(static_cast<unsigned long>(updated) + static_cast<unsigned long>(finished));
        }
    }
    if (!ok) {
        // Keep nothing that would decrypt to garbage.
        data_->empty = true;
        data_->ciphertext.destroyData();
        data_->iv.destroyData();
    }
}

SecureString SecureString::createFromBase64(const std::string& text) {
    std::vector<unsigned char> bytes;
    if (text.empty() || base64_decode(text, bytes) != 0) {
        return SecureString();
    }
    SecureString result(bytes);
    guaranteed_memset(bytes.data(), 0, bytes.size());
    return result;
}

std::vector<unsigned char> SecureString::getEncryptedValue() const {
    if (empty()) {
        return std::vector<unsigned char>();
    }
    std::vector<unsigned char> value(data_->iv.data(), data_->iv.data() + data_->iv.length());
    value.insert(value.end(), data_->ciphertext.data(), data_->ciphertext.data() + data_->ciphertext.length());
    return value;
}

std::string SecureString::serializeToBase64() const {
    const std::vector<unsigned char> value = getEncryptedValue();
    if (value.empty()) {
        return std::string();
    }
    return base64_encode(value.data(), value.size(), false);
}

void SecureString::getUnsecureString(SecureStringReader& reader) const {
    if (!data_) {
        return;  // moved from
    }
    const unsigned long cipherLength = data_->ciphertext.length();
    if (cipherLength == 0 || data_->iv.length() != kIvLength || cipherLength > static_cast<unsigned long>(INT_MAX)) {
        return;
    }
    const KeyBuffer key;
    ByteBlob work;
    work.reallocateSize(cipherLength);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int updated = 0;
    int finished = 0;
    const bool ok =
        ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.get(), data_->iv.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), work.data(), &updated, data_->ciphertext.data(), static_cast<int>(cipherLength)) ==
            1 &&
        EVP_DecryptFinal_ex(ctx.get(), work.data() + updated, &finished) == 1;
    if (!ok) {
        return;
    }
    const unsigned long plainLength = static_cast<unsigned long>(updated) + static_cast<unsigned long>(finished);
    char* plain = new char[plainLength + 1];
    std::memcpy(plain, work.data(), plainLength);
    plain[plainLength] = '\0';
    reader.setValue(plain, plainLength);
}

// A secure string that was moved from holds no payload and reads as empty.
bool SecureString::empty() const { return !data_ || data_->empty; }

bool SecureString::operator==(const SecureString& other) const {
    if (empty() != other.empty()) {
        return false;
    }
    if (empty()) {
        return true;
    }
    SecureStringReader mine;
    SecureStringReader theirs;
    getUnsecureString(mine);
    other.getUnsecureString(theirs);
    if (mine.getBufSize() != theirs.getBufSize()) {
        return false;
    }
    return CRYPTO_memcmp(mine.c_str(), theirs.c_str(), mine.getBufSize()) == 0;
}

std::ostream& operator<<(std::ostream& os, const SecureString& secret) {
    return os << (secret.empty() ? "empty" : "not empty");
}

// --- Encrypted text helpers and Base64 of secrets ------------------------------

std::string StringEncryptionFacility::encryptEncodeString(const std::string& text) {
    return SecureString(text).serializeToBase64();
}

SecureString StringEncryptionFacility::decodeEncryptedString(const std::string& text) {
    return SecureString::createFromBase64(text);
}

SecureString base64_discreet_encode(const unsigned char* data, unsigned long length, bool lineBreaks) {
    if (data == nullptr || length == 0) {
        return SecureString();
    }
    const Base64DiscreetEncoder encoder;
    ByteBlob text;
    text.reallocateSize(encoder.computeEncodedMessageLength(length, lineBreaks));
    encoder.encode(reinterpret_cast<char*>(text.data()), data, length, lineBreaks);
    return SecureString(reinterpret_cast<const char*>(text.data()), text.length());
}

int base64_discreet_decode(const SecureString& encoded, SecureString& decoded) {
    SecureStringReader reader;
    encoded.getUnsecureString(reader);
    if (reader.getBufSize() == 0) {
        return -1;
    }
    const Base64DiscreetEncoder encoder;
    const unsigned long length = encoder.computeDecodedMessageLength(reader.c_str(), reader.getBufSize());
    if (length == 0) {
        return -1;
    }
    ByteBlob bytes;
    bytes.reallocateSize(length);
    unsigned long written = 0;
    const int result = encoder.decode(bytes.data(), reader.c_str(), reader.getBufSize(), &written);
    if (result == 0) {
        // Only the bytes the decoder wrote: a "=" inside the text makes fewer
        // than the computed upper bound.
        decoded = SecureString(reinterpret_cast<const char*>(bytes.data()), written);
    }
    return result;
}

}  // namespace draxel

namespace {
// libcrypto is set up (without its exit-time clean-up) before this file uses it.
const bool kCryptoLibraryReady = (draxel::initialiseCryptoLibrary(), true);
}  // namespace
