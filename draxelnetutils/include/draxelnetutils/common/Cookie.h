#pragma once
// One HTTP cookie in the one-line, tab-separated form of the cookie file that
// libcurl reads and writes (domain, tail-match flag, path, secure flag,
// expiration, name, value).
//
// A cookie is a value: copies share their secure strings, and distinct
// cookies may be used on distinct threads. One cookie is not to be parsed on
// one thread while another reads it.

#include <cstdint>
#include <string>

#include "draxel/SecureString.h"

namespace draxel {
namespace common {

class Cookie {
public:
    // An empty cookie: isEmpty() is true.
    Cookie();
    // As the default constructor, then parse(rawLine).
    explicit Cookie(const std::string& rawLine);
    Cookie(const Cookie&) = default;
    Cookie& operator=(const Cookie&) = default;
    ~Cookie() = default;

    // Reads the seven tab-separated fields of `rawLine` and keeps the line.
    // A line without exactly seven fields, or one carrying a line break
    // (which would let it add cookies or header lines of its own), is logged
    // and leaves the cookie as it was. Never throws.
    void parse(const std::string& rawLine);

    // The raw line as a plain string.
    std::string getRawFormat() const;
    const std::string& getName() const { return name_; }
    // A plain copy of the value.
    std::string getValue() const;
    const std::string& getDomain() const { return domain_; }
    const std::string& getPath() const { return path_; }
    bool isTailMatchAllowed() const { return tailMatch_; }
    bool isSecureConnectionRequired() const { return secure_; }
    // Seconds since the epoch; 0 for a session cookie.
    std::int32_t getExpirationDate() const { return expiration_; }
    // True while no line was parsed.
    bool isEmpty() const;

    // Byte-for-byte comparison of the raw lines.
    bool operator==(const Cookie& other) const;
    bool operator!=(const Cookie& other) const { return !(*this == other); }

private:
    SecureString raw_;
    std::string name_;
    SecureString value_;
    std::string domain_;
    std::string path_;
    bool tailMatch_ = false;
    bool secure_ = false;
    std::int32_t expiration_ = 0;
};

}  // namespace common
}  // namespace draxel
