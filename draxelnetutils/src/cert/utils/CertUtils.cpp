/*
 * Converts between bytes and hex text, decodes DER or PEM input into an OpenSSL certificate, and
 * reads typed values from a map of text properties. The numeric getters share parseLong and fall
 * back to the caller's default when a property is missing or does not parse, so they report no
 * error. The static getters add one more case, a null Properties pointer, and otherwise forward to
 * the member of the same name.
 */
#include "draxelnetutils/cert/CertUtils.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.utils");

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseLong(const std::string& text, long& out) {
    if (text.empty()) return false;
    // strtol reports overflow through errno but does not reset it, so it is cleared first. "42x"
    // stops at the x and fails; leading blanks and a sign are accepted.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    out = value;
    return true;
}

}  // namespace

// The high four bits come first, so the bytes 0x0A and 0xF3 give "0AF3"; null data gives an empty
// text.
std::string CertUtils::bytesToString(unsigned char const* data, unsigned long length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (data == nullptr) return text;
    text.reserve(length * 2);
    for (unsigned long i = 0; i < length; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

// Accepts both letter cases and returns the count of bytes written; no terminator is added. Stops
// at the first character that is not a hex digit or when capacity is reached, keeping the bytes
// already written. A single digit left at the end becomes a byte of its own: "1F3" gives 0x1F and
// 0x03.
unsigned long CertUtils::stringToBytes(const std::string& hex, char* out, unsigned long capacity) {
    if (out == nullptr) return 0;
    unsigned long written = 0;
    for (std::size_t i = 0; i < hex.size() && written < capacity; i += 2) {
        const int high = hexValue(hex[i]);
        if (high < 0) break;
        int value = high;
        if (i + 1 < hex.size()) {
            const int low = hexValue(hex[i + 1]);
            if (low < 0) break;
            value = high * 16 + low;
        }
        out[written++] = static_cast<char>(value);
    }
    return written;
}

// The returned certificate belongs to the caller, who frees it with X509_free; null means the
// input was refused or did not decode.
X509* CertUtils::loadCertificate(unsigned char const* data, int length, CertEncoding::Format format) {
    if (data == nullptr || length <= 0) {
        DLOG_ERROR(kLog, "Invalid Certificate Format ");
        return nullptr;
    }
    switch (format) {
        case CertEncoding::DER: {
            DLOG_INFO(kLog, "Received a DER format Certificate ");
            const unsigned char* cursor = data;
            return d2i_X509(nullptr, &cursor, length);
        }
        case CertEncoding::PEM: {
            DLOG_INFO(kLog, "Received a PEM format Certificate ");
            // Up to the terminating zero, but never past the given length.
            const void* zero = std::memchr(data, 0, static_cast<std::size_t>(length));
            const int size = zero ? static_cast<int>(static_cast<const unsigned char*>(zero) - data) : length;
            // The BIO reads the caller's memory without copying it, so data must stay valid until
            // BIO_free.
            BIO* bio = BIO_new_mem_buf(data, size);
            if (bio == nullptr) {
                DLOG_ERROR(kLog, "Could not create BIO to convert PEM Certificate into X509 ");
                return nullptr;
            }
            X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            return certificate;
        }
    }
    DLOG_ERROR(kLog, "Invalid Certificate Format ");
    return nullptr;
}

std::string Properties::getValue(Property property, const std::string& defaultValue) const {
    auto found = values_.find(property);
    return found == values_.end() ? defaultValue : found->second;
}

int Properties::getIntValue(Property property, int defaultValue) const {
    auto found = values_.find(property);
    long value = 0;
    // The text is parsed as a long and narrowed only after the range test: with a 64-bit long and
    // a 32-bit int, "3000000000" gives the default instead of a wrapped number.
    if (found == values_.end() || !parseLong(found->second, value) || value < INT_MIN || value > INT_MAX) {
        return defaultValue;
    }
    return static_cast<int>(value);
}

long Properties::getLongValue(Property property, long defaultValue) const {
    auto found = values_.find(property);
    long value = 0;
    if (found == values_.end() || !parseLong(found->second, value)) return defaultValue;
    return value;
}

bool Properties::getBoolValue(Property property, bool defaultValue) const {
    auto found = values_.find(property);
    if (found == values_.end()) return defaultValue;
    // Letter case is ignored for ASCII, so "True" counts as true; "yes" or " 1" matches nothing
    // and gives the default.
    std::string upper = found->second;
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "TRUE" || upper == "1") return true;
    if (upper == "FALSE" || upper == "0") return false;
    return defaultValue;
}

std::string Properties::getValue(const Properties* properties, Property property, const std::string& defaultValue) {
    return properties ? properties->getValue(property, defaultValue) : defaultValue;
}

int Properties::getIntValue(const Properties* properties, Property property, int defaultValue) {
    return properties ? properties->getIntValue(property, defaultValue) : defaultValue;
}

long Properties::getLongValue(const Properties* properties, Property property, long defaultValue) {
    return properties ? properties->getLongValue(property, defaultValue) : defaultValue;
}

bool Properties::getBoolValue(const Properties* properties, Property property, bool defaultValue) {
    return properties ? properties->getBoolValue(property, defaultValue) : defaultValue;
}

void Properties::setValue(Property property, const std::string& value) { values_[property] = value; }

void Properties::clear() { values_.clear(); }

}  // namespace cert
}  // namespace draxel
