#pragma once
// Small certificate helpers: hexadecimal text, certificate loading, and a
// property map with typed readers. Any thread.

#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "draxelnetutils/cert/CertResult.h"

namespace draxel {
namespace cert {

class CertUtils {
public:
    // Every byte as two upper-case hexadecimal digits, no separator.
    static std::string bytesToString(unsigned char const* data, unsigned long length);
    // Reads the text two characters at a time (a last odd character alone),
    // each piece a hexadecimal number written as one byte, and stops after
    // `capacity` bytes or at a piece that is not hexadecimal. Answers the
    // number of bytes written.
    [[nodiscard]] static unsigned long stringToBytes(const std::string& hex, char* out, unsigned long capacity);
    // A new certificate the caller owns (X509_free), or null. PEM data is
    // read up to its terminating zero or `length`, whichever comes first.
    [[nodiscard]] static X509* loadCertificate(unsigned char const* data, int length, CertEncoding::Format format);
};

// A map from a property key to a text value. Not locked: one owner.
class Properties {
public:
    // Keys are chosen by the module that fills the map.
    enum Property : std::int32_t {};

    std::string getValue(Property property, const std::string& defaultValue) const;
    // The stored text as a decimal number; the default when absent or not a
    // number (trailing text or a value out of range included).
    int getIntValue(Property property, int defaultValue) const;
    long getLongValue(Property property, long defaultValue) const;
    // "TRUE"/"1" true, "FALSE"/"0" false (any case); else the default.
    bool getBoolValue(Property property, bool defaultValue) const;

    // The same; the default for a null map.
    static std::string getValue(const Properties* properties, Property property, const std::string& defaultValue);
    static int getIntValue(const Properties* properties, Property property, int defaultValue);
    static long getLongValue(const Properties* properties, Property property, long defaultValue);
    static bool getBoolValue(const Properties* properties, Property property, bool defaultValue);

    void setValue(Property property, const std::string& value);
    void clear();

private:
    std::map<Property, std::string> values_;
};

}  // namespace cert
}  // namespace draxel
