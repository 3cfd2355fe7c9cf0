#pragma once
// Reads the basic and extended key usage of a leaf certificate and answers
// whether required usages are present. Built per verification: parse() once,
// then ask (the const queries may run concurrently after parse()).

#include <openssl/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertResult.h"

namespace draxel {
namespace cert {

class BasicKeyUsage {
public:
    // 1 shifted left by the bit's number in the key usage extension.
    enum Usage : unsigned long {
        DIGITAL_SIGNATURE = 1,
        NON_REPUDIATION = 2,
        KEY_ENCIPHERMENT = 4,
        DATA_ENCIPHERMENT = 8,
        KEY_AGREEMENT = 16,
        KEY_CERT_SIGN = 32,
        CRL_SIGN = 64,
        ENCIPHER_ONLY = 128,
        DECIPHER_ONLY = 256,
    };
};

class ExtendedKeyUsage {
public:
    // anyExtendedKeyUsage has no bit; it sets a flag of its own.
    enum Usage : unsigned long {
        SERVER_AUTH = 1,
        CLIENT_AUTH = 2,
        CODE_SIGNING = 4,
        EMAIL_PROTECTION = 8,
        IPSEC_END_SYSTEM = 16,
        IPSEC_TUNNEL = 32,
        IPSEC_USER = 64,
        TIME_STAMPING = 128,
        OCSP_SIGN = 256,
        DVCS = 512,
    };
};

// The name; any other value as its decimal number.
std::ostream& operator<<(std::ostream& out, BasicKeyUsage::Usage usage);
std::ostream& operator<<(std::ostream& out, ExtendedKeyUsage::Usage usage);

class KeyUsageParser {
public:
    virtual ~KeyUsageParser() = default;
    virtual CertKeyUsageResult::Result parse(X509 const* leaf) = 0;
    virtual bool parsed() const = 0;
    // INTERNAL_ERROR before parse(); SUCCESS when every usage is present.
    virtual CertKeyUsageResult::Result verifyBasicKeyUsage(const std::vector<BasicKeyUsage::Usage>& required) const = 0;
    virtual CertKeyUsageResult::Result verifyExtendedKeyUsage(
        const std::vector<ExtendedKeyUsage::Usage>& required) const = 0;
    virtual bool hasBasicKeyUsage() const = 0;
    // The certificate has an extended key usage extension with an entry.
    virtual bool hasExtendedKeyUsage() const = 0;
    virtual bool isAnyExtendedKeyUsageSet() const = 0;
};

class KeyUsageParserImpl : public KeyUsageParser {
public:
    CertKeyUsageResult::Result parse(X509 const* leaf) override;
    bool parsed() const override { return parsed_; }
    CertKeyUsageResult::Result verifyBasicKeyUsage(const std::vector<BasicKeyUsage::Usage>& required) const override;
    CertKeyUsageResult::Result verifyExtendedKeyUsage(
        const std::vector<ExtendedKeyUsage::Usage>& required) const override;
    bool hasBasicKeyUsage() const override { return parsed_ && basicUsage_ != 0; }
    bool hasExtendedKeyUsage() const override { return parsed_ && !noExtendedKeyUsage_; }
    bool isAnyExtendedKeyUsageSet() const override { return parsed_ && anyExtendedKeyUsage_; }

    unsigned long basicUsageBits() const { return basicUsage_; }
    unsigned long extendedUsageBits() const { return extendedUsage_; }

    // "[" + the names of the set bits in ascending order joined by ", " + "]".
    static std::string basicUsageToString(unsigned long bits);
    static std::string extendedUsageToString(unsigned long bits);

private:
    bool parsed_ = false;
    unsigned long basicUsage_ = 0;
    unsigned long extendedUsage_ = 0;
    bool noExtendedKeyUsage_ = true;
    bool anyExtendedKeyUsage_ = false;
};

class KeyUsageParserFactory {
public:
    virtual std::shared_ptr<KeyUsageParser> buildKeyUsageParser();
    virtual ~KeyUsageParserFactory() = default;
};

}  // namespace cert
}  // namespace draxel
