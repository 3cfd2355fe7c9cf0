#pragma once
// Reads the identity of a leaf certificate (the DNS names, IP addresses, SRV
// names and XMPP addresses of its subject alternative name extension, and the
// first common name of its subject) and answers whether it names a given
// host, IP address or XMPP domain. Every name is outside input: names holding a zero byte are dropped
// (with a warning) and never match, and names are compared at full length.
//
// A parser is built per verification: parse() once, then ask, on one thread
// at a time (the const queries may run concurrently after parse()).

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertResult.h"

namespace draxel {
namespace cert {

class AltNameParser {
public:
    // SUCCESS when identity information exists, NO_IDENTITY_INFO_IN_CERT
    // when none, INTERNAL_ERROR for a null certificate.
    virtual CertIdentifierStatus::Status parse(X509 const* leaf) = 0;
    // XMPP addresses, then "_xmpp-server." SRV names, then verify().
    virtual CertIdentifierStatus::Status verifyXmpp(const std::string& domain) const = 0;
    // An IP address (IPv4 dotted, IPv6, optionally in brackets) matches only
    // an iPAddress name of equal bytes; any other identifier the DNS names
    // (exact or wildcard), and the common name only when the leaf has no DNS
    // name at all (RFC 6125 section 6.4.4; a DNS name holding a zero byte
    // counts, though it matches nothing).
    virtual CertIdentifierStatus::Status verify(const std::string& identifier) const = 0;
    virtual std::vector<std::string> getDnsNames() = 0;
    virtual std::vector<std::string> getSrvNames() = 0;
    virtual std::vector<std::string> getXmppAddresses() = 0;
    virtual std::string getCommonName() = 0;

protected:
    ~AltNameParser() = default;
};

class AltNameParserImpl : public AltNameParser {
public:
    static constexpr const char* kXmppAddrOid = "1.3.6.1.5.5.7.8.5";
    static constexpr const char* kSrvNameOid = "1.3.6.1.5.5.7.8.7";

    AltNameParserImpl() = default;
    AltNameParserImpl(std::vector<std::string> dnsNames, std::vector<std::string> srvNames,
                      std::vector<std::string> xmppAddrs, std::string commonName);
    virtual ~AltNameParserImpl() = default;

    CertIdentifierStatus::Status parse(X509 const* leaf) override;
    CertIdentifierStatus::Status verifyXmpp(const std::string& domain) const override;
    CertIdentifierStatus::Status verify(const std::string& identifier) const override;
    std::vector<std::string> getDnsNames() override { return _dnsNames; }
    std::vector<std::string> getSrvNames() override { return _srvNames; }
    std::vector<std::string> getXmppAddresses() override { return _xmppAddrs; }
    std::string getCommonName() override { return _commonName; }

    // SUCCESS when `name` is "*." + a parent domain of at least two labels
    // that does not look like an IP address, and `identifier` is one label
    // followed by that parent (compared case-blind); NO_MATCH_FOUND otherwise.
    static CertIdentifierStatus::Status checkReferenceIdentifierMatchesWildcardName(const std::string& identifier,
                                                                                    const std::string& name);
    // ASCII letters compared without regard to case, full length.
    static bool caseBlindEquals(const std::string& a, const std::string& b);

private:
    CertIdentifierStatus::Status checkIdentityInfoIsAvailable() const;

    std::vector<std::string> _dnsNames;
    std::vector<std::string> _srvNames;
    std::vector<std::string> _xmppAddrs;
    std::vector<std::string> _ipAddresses;  // 4 or 16 bytes each
    std::string _commonName;
    bool _anyDnsName = false;  // a DNS name was present, readable or not
};

class AltNameParserFactory {
public:
    virtual std::shared_ptr<AltNameParser> buildAltNameParser();
    virtual ~AltNameParserFactory() = default;
};

// Fuzz entry: parses `size` bytes of DER as a certificate and runs every
// query of the three field parsers on it. Never throws; answers whether the
// bytes decoded as a certificate.
bool parseCertificateFieldsForFuzzing(const unsigned char* data, std::size_t size);

}  // namespace cert
}  // namespace draxel
