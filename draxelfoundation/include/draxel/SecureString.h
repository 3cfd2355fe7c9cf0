#pragma once
// Secrets kept AES-256-CBC encrypted in memory, readers that wipe their clear
// copy, and the zeroing helpers used across the library.
//
// A SecureString never changes after construction; copies share one payload,
// so any number of threads may read, copy, compare or serialise one value at
// the same time. A secure string that was moved from reads as empty. Each
// read decrypts afresh: keep one reader alive for a stretch that needs the
// clear text several times.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace draxel {

// Byte-by-byte store loop the optimiser cannot remove.
void guaranteed_memset(void* p, int value, unsigned long n);

// The in-memory key of every secure string (32 bytes, AES-256).
//
// The default is a fixed value, the same in every run, so serialised secure
// strings of an earlier run still read back. A host may set its own key before
// the first secure string is made; values made under another key read back as
// nothing. Neither form is ever kept whole in memory: the key is rebuilt into
// a caller buffer for each use and wiped right after.
class SecureStringKeySettings {
public:
    static constexpr unsigned long kKeyLength = 32;

    // Uses `key` (kKeyLength bytes) from now on. The caller wipes its copy.
    static void setKey(const unsigned char* key);
    // Goes back to the built-in default.
    static void useDefaultKey();

    // Writes the current key into `buffer` (kKeyLength bytes).
    static void makeSecureStringKey(unsigned char* buffer);
};

// An owned byte array, wiped before it is freed.
class ByteBlob {
public:
    ByteBlob() = default;
    ~ByteBlob();
    ByteBlob(const ByteBlob&) = delete;
    ByteBlob& operator=(const ByteBlob&) = delete;

    // Wipes and frees the old array, then allocates n bytes filled with 0xFF.
    void reallocateSize(unsigned long n);
    // Wipes the array with zeros and frees it.
    void destroyData();
    // Keeps the first n bytes (n <= length); the rest is wiped.
    void shrink(unsigned long n);

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    unsigned long length() const { return length_; }

private:
    unsigned char* data_ = nullptr;
    unsigned long length_ = 0;
};

// The payload of a secure string: empty flag, IV and ciphertext.
struct SecureStringData {
    SecureStringData() = default;
    ~SecureStringData();
    SecureStringData(const SecureStringData&) = delete;
    SecureStringData& operator=(const SecureStringData&) = delete;

    bool empty = true;
    ByteBlob iv;
    ByteBlob ciphertext;
    // The clear text's length, when the secret was made from clear text.
    bool plainLengthKnown = false;
    unsigned long plainLength = 0;
};

// The decrypted copy held by a reader: a zero-terminated array and its length.
struct SecureStringReaderData {
    SecureStringReaderData() = default;
    ~SecureStringReaderData() { destroy(); }
    SecureStringReaderData(const SecureStringReaderData&) = delete;
    SecureStringReaderData& operator=(const SecureStringReaderData&) = delete;

    // Wipes and frees the array, then clears both fields.
    void destroy();

    char* buffer = nullptr;
    unsigned long length = 0;
};

// Holds the clear text of one secret for as long as it lives; wipes it on
// destruction. Belongs to one thread.
class SecureStringReader {
public:
    SecureStringReader() = default;
    // Adopts `buffer` (allocated with new[], `length` content bytes).
    SecureStringReader(char* buffer, unsigned long length);
    ~SecureStringReader() = default;
    SecureStringReader(const SecureStringReader&) = delete;
    SecureStringReader& operator=(const SecureStringReader&) = delete;

    // Wipes and frees the current content, then adopts `buffer` (allocated
    // with new[]) when both buffer and length are non-zero and answers true.
    // Otherwise keeps nothing and answers false; a buffer that is not kept is
    // freed, so the reader always takes ownership of what it is given.
    bool setValue(char* buffer, unsigned long length);

    // The content, or an empty string when there is none.
    const char* c_str() const;
    // The content's length in bytes (0 when there is none).
    unsigned long getBufSize() const;

private:
    SecureStringReaderData data_;
};

class SecureString {
public:
    // An empty secret.
    SecureString();
    // Encrypts the text's bytes.
    SecureString(const std::string& text);  // NOLINT(google-explicit-constructor)
    // Encrypts `length` bytes; a null pointer leaves the secret empty.
    SecureString(const char* data, unsigned long length);
    // Adopts an encrypted form: 16 IV bytes followed by the ciphertext.
    // Fewer than 16 bytes give an empty secret.
    explicit SecureString(const std::vector<unsigned char>& ivAndCiphertext);

    // Decodes standard Base64 and adopts the bytes as above; empty for text
    // that does not decode.
    static SecureString createFromBase64(const std::string& text);

    // IV followed by ciphertext; empty when the secret is empty.
    std::vector<unsigned char> getEncryptedValue() const;
    // Base64 of getEncryptedValue() without line breaks ("" when empty).
    std::string serializeToBase64() const;
    // Decrypts into the reader; on failure the reader is left as it was.
    void getUnsecureString(SecureStringReader& reader) const;
    bool empty() const;
    // The clear text's length in bytes: known without decrypting for a
    // secret made from clear text; otherwise decrypted to learn it (0 when
    // the secret is empty or does not decrypt).
    unsigned long plainLength() const;

    // Compares the decrypted contents over their whole length, in constant
    // time for contents of equal length.
    bool operator==(const SecureString& other) const;
    bool operator!=(const SecureString& other) const { return !(*this == other); }

private:
    void setValue(const char* data, unsigned long length);

    std::shared_ptr<SecureStringData> data_;
};

// Text form for logs: "empty" or "not empty", never the content.
std::ostream& operator<<(std::ostream& os, const SecureString& secret);

// Wiping helpers for buffers and strings that held secrets.
class SecureStringUtils {
public:
    // Overwrite n bytes with zeros.
    static void DraxelZeroMemory(const void* p, unsigned long n);
    static void DraxelZeroMemory(const char* p, unsigned long n);
    // Overwrite the string's whole buffer (its capacity) with zeros and empty it.
    static void DraxelZeroString(std::string& s);
    static void DraxelZeroWstring(std::wstring& s);
};

namespace StringEncryptionFacility {
// SecureString(text).serializeToBase64().
std::string encryptEncodeString(const std::string& text);
// SecureString::createFromBase64(text).
SecureString decodeEncryptedString(const std::string& text);
}  // namespace StringEncryptionFacility

// A secure string holding the standard Base64 text of the bytes; empty for
// null data or length 0.
SecureString base64_discreet_encode(const unsigned char* data, unsigned long length, bool lineBreaks = false);
// Decodes the Base64 text held by `encoded` into `decoded`: 0 on success, or
// -1 with `decoded` left as it was.
int base64_discreet_decode(const SecureString& encoded, SecureString& decoded);

}  // namespace draxel
