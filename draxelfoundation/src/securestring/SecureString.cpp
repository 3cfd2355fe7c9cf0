// Secure strings: AES-256-CBC in memory, wiping readers and zeroing helpers.
#include "draxel/SecureString.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <ostream>

#include "draxel/Base64.h"
#include "draxel/CryptoLibrary.h"

namespace draxel {

namespace {

// Keeps text encrypted in memory as a random IV followed by AES-256-CBC ciphertext, and gives the
// plaintext back only through a reader that owns its buffer. Encryption takes an IV from the
// calling thread's pool and a short-lived copy of the key, then trims the ciphertext to its true
// length. Decryption checks the stored lengths, works in a scratch blob that is wiped, and passes
// a terminated copy to the reader. A failed encryption leaves the string empty, and a failed
// decryption leaves the reader as it was. Serialised values carry no key, so they can be read back
// only while the same key is set.
constexpr unsigned long kIvLength = 16;
// Room for the padding, which adds 1 to 16 bytes: 20 bytes of text become 32, and 32 become 48.
// The surplus is trimmed once the real length is known.
constexpr unsigned long kBlockSlack = 32;

// A fresh copy of the key for one encryption or decryption, wiped on every
// way out.
class KeyBuffer {
public:
    KeyBuffer() : key_(new unsigned char[SecureStringKeySettings::kKeyLength]) {
        std::memset(key_.get(), 0xFF, SecureStringKeySettings::kKeyLength);
        // Rebuilds the whole key under the setting's lock, so a key change on another thread is
        // seen either completely or not at all.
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

// The cipher, looked up once per process (OpenSSL 3 would otherwise fetch it
// from the provider on every encryption and decryption). Never freed: blocks
// may still be read while static objects are being destroyed.
const EVP_CIPHER* aes256Cbc() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Initialised once even when several threads arrive together. A failed fetch is remembered as
    // null too, and each later call then falls through to the built-in cipher below.
    static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (fetched != nullptr) {
        return fetched;
    }
#endif
    return EVP_aes_256_cbc();
}

// Random bytes for IVs, drawn from the system in batches per thread. A forked
// child starts with an empty batch, so parent and child never hand out the
// same IV; a thread's unused bytes are wiped when it ends.
class IvPool {
public:
    IvPool() { registerForkHandler(); }
    ~IvPool() { explicit_bzero(bytes_, sizeof bytes_); }
    IvPool(const IvPool&) = delete;
    IvPool& operator=(const IvPool&) = delete;

    // Fills `out` with fresh random bytes; false when the system has none.
    bool take(unsigned char* out, std::size_t n) {
        // A request larger than the batch goes straight to the system and leaves the batch
        // untouched.
        if (n > sizeof bytes_) {
            return fromSystem(out, n);
        }
        // A remainder too short for the request is overwritten, not joined with new bytes. With
        // 16-byte IVs, one 512-byte batch serves 32 calls and the 33rd refills it.
        if (sizeof bytes_ - next_ < n) {
            if (!fromSystem(bytes_, sizeof bytes_)) {
                return false;
            }
            next_ = 0;
        }
        std::memcpy(out, bytes_ + next_, n);
        explicit_bzero(bytes_ + next_, n);  // handed out once
        next_ += n;
        return true;
    }

    // The pool of the calling thread.
    static IvPool& local() {
        // One pool per thread means that the batch and its position need no lock.
        thread_local IvPool pool;
        return pool;
    }

private:
    static bool fromSystem(unsigned char* out, std::size_t n) {
        std::size_t filled = 0;
        while (filled < n) {
            // The system may deliver fewer bytes than asked for, so the loop continues from
            // `filled` until the request is complete.
            const ssize_t got = getrandom(out + filled, n - filled, 0);
            if (got < 0) {
                // A signal arrived before any byte was delivered, so the same request is simply
                // repeated.
                if (errno == EINTR) continue;
                // Any other error, such as a kernel without this call, leaves the remaining bytes
                // to OpenSSL; those already filled are kept.
                return RAND_bytes(out + filled, static_cast<int>(n - filled)) == 1;
            }
            filled += static_cast<std::size_t>(got);
        }
        return true;
    }

    // In the child only the forking thread lives on: its batch is dropped.
    static void dropAfterFork() {
        // If the forking thread had not used its pool yet, this builds one, which starts out empty
        // anyway.
        IvPool& pool = local();
        explicit_bzero(pool.bytes_, sizeof pool.bytes_);
        // A position at the end marks the batch as used up, so the child's next take() must refill
        // it. Without this it would hand out the zeros just written.
        pool.next_ = sizeof pool.bytes_;
    }

    static void registerForkHandler() {
        static std::once_flag once;
        // Registered once per process, because every registration adds another call at each fork.
        // The handler finds the right pool itself through local().
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, &IvPool::dropAfterFork); });
    }

    unsigned char bytes_[512] = {};
    std::size_t next_ = sizeof bytes_;  // empty until the first take
};

}  // namespace

// --- Zeroing ---------------------------------------------------------------

__attribute__((noinline)) void guaranteed_memset(void* p, int value, unsigned long n) {
    if (p == nullptr) {
        return;
    }
    if (value == 0) {
        explicit_bzero(p, n);  // never removed as a dead store
        return;
    }
    std::memset(p, value, n);
    // The bytes count as read afterwards, so the stores above stay.
    asm volatile("" : : "r"(p) : "memory");
}

// Accepts a const pointer so that callers can wipe a buffer they only hold as const. The memory
// itself must be writable, since the cast is followed by a real write.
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
    // After the resize, size() equals the capacity: a 5-character text in a buffer with room for
    // 15 has all 15 bytes wiped.
    guaranteed_memset(&s[0], 0, s.size());
    s.clear();
}

void SecureStringUtils::DraxelZeroWstring(std::wstring& s) {
    // Growing to exactly the capacity does not reallocate, so the wipe below reaches the buffer
    // that held the text.
    s.resize(s.capacity());
    // The length is in bytes, not characters: with a 4-byte wchar_t, a capacity of 7 wipes 28
    // bytes.
    guaranteed_memset(&s[0], 0, s.size() * sizeof(wchar_t));
    s.clear();
}

// --- ByteBlob and payload --------------------------------------------------

ByteBlob::~ByteBlob() { destroyData(); }

// Nothing is carried over: the old bytes are wiped and freed first, so earlier pointers into the
// blob become invalid. The length is set only after the allocation, so if that throws, the blob
// stays consistently empty.
void ByteBlob::reallocateSize(unsigned long n) {
    destroyData();
    data_ = new unsigned char[n];
    length_ = n;
    std::memset(data_, 0xFF, n);
}

// Resets both fields, so a repeated call does nothing. ~SecureStringData() depends on this,
// because the blobs' own destructors run again after it.
void ByteBlob::destroyData() {
    if (data_ != nullptr) {
        guaranteed_memset(data_, 0, length_);
        delete[] data_;
    }
    data_ = nullptr;
    length_ = 0;
}

// Lowers the length without reallocating. The tail has to be wiped here, because destroyData()
// later covers only `length_` bytes. For a 5-byte text, 37 bytes are reserved and 16 used, so 21
// are wiped now.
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

// Takes ownership of `buffer`, which must come from new[] and must not be the one already held,
// since that is freed first. A zero length also frees the buffer and leaves the reader empty.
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

// Never returns null. The pointer is valid only until the reader's value is replaced or destroyed.
const char* SecureStringReader::c_str() const { return data_.buffer != nullptr ? data_.buffer : ""; }

unsigned long SecureStringReader::getBufSize() const { return data_.buffer != nullptr ? data_.length : 0; }

// --- SecureString ----------------------------------------------------------

SecureString::SecureString() : data_(std::make_shared<SecureStringData>()) {}

SecureString::SecureString(const std::string& text) : SecureString() { setValue(text.data(), text.size()); }

SecureString::SecureString(const char* data, unsigned long length) : SecureString() { setValue(data, length); }

// Expects the layout that getEncryptedValue() writes: 48 bytes split into a 16-byte IV and 32
// bytes of ciphertext. Nothing is decrypted here, so a wrong key or damaged content shows only
// when the value is read.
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
    // The plaintext length is not recorded, because the padding hides it until the value is
    // decrypted.
    data_->empty = false;
}

// Null data changes nothing, whereas a zero length marks the string as empty. Otherwise the text
// is encrypted under a fresh IV, so setting the same text twice gives different ciphertexts.
void SecureString::setValue(const char* data, unsigned long length) {
    if (data == nullptr) {
        return;
    }
    data_->empty = (length == 0);
    if (length == 0) {
        return;
    }
    // OpenSSL takes lengths as int, so the text plus its padding must fit into one.
    bool ok = length <= static_cast<unsigned long>(INT_MAX) - kBlockSlack;
    const KeyBuffer key;
    data_->iv.reallocateSize(kIvLength);
    // The short circuit means that no random bytes are used up for a text that is too long.
    ok = ok && IvPool::local().take(data_->iv.data(), kIvLength);
    if (ok) {
        data_->ciphertext.reallocateSize(length + kBlockSlack);
        CipherContext ctx(EVP_CIPHER_CTX_new());
        int updated = 0;
        int finished = 0;
        ok = ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), aes256Cbc(), nullptr, key.get(), data_->iv.data()) == 1 &&
             EVP_EncryptUpdate(ctx.get(), data_->ciphertext.data(), &updated,
                               reinterpret_cast<const unsigned char*>(data), static_cast<int>(length)) == 1 &&
             EVP_EncryptFinal_ex(ctx.get(), data_->ciphertext.data() + updated, &finished) == 1;
        if (ok) {
            // For 20 bytes of text, the update step writes 16 and the final step 16, so the 52
            // reserved bytes shrink to 32. Leftover filler would otherwise be decrypted as
            // ciphertext.
            data_->ciphertext.shrink(static_cast<unsigned long>(updated) + static_cast<unsigned long>(finished));
            data_->plainLengthKnown = true;
            data_->plainLength = length;
        }
    }
    if (!ok) {
        // Keep nothing that would decrypt to garbage.
        data_->empty = true;
        data_->ciphertext.destroyData();
        data_->iv.destroyData();
    }
}

// Empty text and undecodable text both give an empty secure string, so a caller cannot tell the
// two apart.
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

// Reports failure only by leaving `reader` unchanged. Callers should pass a fresh one, where a
// size of zero then means that nothing was read.
void SecureString::getUnsecureString(SecureStringReader& reader) const {
    if (!data_) {
        return;  // moved from
    }
    const unsigned long cipherLength = data_->ciphertext.length();
    // OpenSSL reads a full IV whatever its stored length, and takes the ciphertext length as int,
    // so both are checked before any work.
    if (cipherLength == 0 || data_->iv.length() != kIvLength || cipherLength > static_cast<unsigned long>(INT_MAX)) {
        return;
    }
    const KeyBuffer key;
    // The blob's destructor wipes the scratch plaintext on every return, including what a failed
    // decryption left behind.
    ByteBlob work;
    work.reallocateSize(cipherLength);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int updated = 0;
    int finished = 0;
    const bool ok =
        ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), aes256Cbc(), nullptr, key.get(), data_->iv.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), work.data(), &updated, data_->ciphertext.data(), static_cast<int>(cipherLength)) ==
            1 &&
        EVP_DecryptFinal_ex(ctx.get(), work.data() + updated, &finished) == 1;
    // The final step fails on invalid padding, which is how a wrong key usually shows.
    if (!ok) {
        return;
    }
    const unsigned long plainLength = static_cast<unsigned long>(updated) + static_cast<unsigned long>(finished);
    // The extra byte holds a terminator for c_str() and is not counted in the length, so zero
    // bytes inside the text survive.
    char* plain = new char[plainLength + 1];
    std::memcpy(plain, work.data(), plainLength);
    plain[plainLength] = '\0';
    reader.setValue(plain, plainLength);
}

// A secure string that was moved from holds no payload and reads as empty.
bool SecureString::empty() const { return !data_ || data_->empty; }

// Uses the length noted at encryption when there is one. Otherwise the value is decrypted just to
// be measured, and an unreadable value counts as 0.
unsigned long SecureString::plainLength() const {
    if (empty()) {
        return 0;
    }
    if (data_->plainLengthKnown) {
        return data_->plainLength;
    }
    SecureStringReader reader;
    getUnsecureString(reader);
    return reader.getBufSize();
}

// Compares plaintexts, because equal texts have different ciphertexts under their separate IVs.
// The empty flags are checked first to spare needless decryption.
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
    // The time taken depends on the length, not on where the first difference lies.
    return CRYPTO_memcmp(mine.c_str(), theirs.c_str(), mine.getBufSize()) == 0;
}

// Prints only whether there is a value, so streaming a secret into a log does not reveal it.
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
    // The computed size must be exact, since the whole blob becomes the text below; any surplus
    // would add 0xFF filler to it.
    text.reallocateSize(encoder.computeEncodedMessageLength(length, lineBreaks));
    encoder.encode(reinterpret_cast<char*>(text.data()), data, length, lineBreaks);
    return SecureString(reinterpret_cast<const char*>(text.data()), text.length());
}

// Returns -1 when there is nothing to read or nothing to decode, otherwise the decoder's own
// result. `decoded` is assigned only on 0 and keeps its old value in the other cases.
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
