/*
 * Reads the names a leaf certificate carries and decides whether one of them stands for the server
 * the caller meant to reach. parse fills lists of DNS names, SRV names, XMPP addresses and IP
 * addresses, and keeps the subject's common name. verify and verifyXmpp then compare an identifier
 * with these lists, so parse has to run first unless the names came through the constructor. parse
 * adds to the lists without emptying them, so a parser object should serve one certificate.
 */
#include "draxelnetutils/cert/AltNameParser.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "CertText.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.utils");

namespace {

// Folds ASCII letters only and ignores the locale, so the result is the same on every device.
// Bytes of non-ASCII UTF-8 text have to match exactly.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Works on lengths and not on terminators, so a zero byte is compared like any other byte and
// cannot end the comparison early.
bool caseBlindEqual(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Whether the text after "*." looks like an IP address: digit groups of one
// to three digits separated by dots up to the end or a colon. An empty text
// counts as one.
bool looksLikeIpAddress(const char* text, std::size_t length) {
    int digits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            if (digits < 1 || digits > 3) return false;
            digits = 0;
        } else {
            return c == ':';
        }
    }
    return true;
}

// The text after the first dot, when a dot exists and is not the last
// character; otherwise empty (with a warning).
bool parentDomain(const std::string& domain, std::size_t& start) {
    const std::size_t dot = domain.find('.');
    if (dot == std::string::npos || dot + 1 >= domain.size()) {
        DLOG_WARNING(kLog, "Did not find parent domain for domain '" << domain << "'");
        return false;
    }
    start = dot + 1;
    DLOG_DEBUG(kLog, "Found parent domain '" << domain.substr(start) << "' for domain '" << domain << "'");
    return true;
}

// The parent of a wildcard name must itself have at least two labels: a dot
// that is neither its first nor its last character.
bool hasTwoLabels(const char* text, std::size_t length) {
    // Written as i + 1 < length because length - 1 would wrap around for an empty text.
    // "example.com" passes with its dot at 7, while "com" and "com." fail.
    for (std::size_t i = 1; i + 1 < length; ++i) {
        if (text[i] == '.') return true;
    }
    return false;
}

// The other-name value as text, when it is a string type.
text::Read otherNameValue(const ASN1_TYPE* value, std::string& out) {
    out.clear();
    if (value == nullptr) return text::Read::Unreadable;
    // The value is a union, and asn1_string may be read only for string types. A boolean, for
    // example, is stored in it as a plain integer and not as a pointer.
    switch (ASN1_TYPE_get(value)) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_BMPSTRING:
        case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_T61STRING:
            return text::utf8(value->value.asn1_string, out);
        default:
            return text::Read::Unreadable;
    }
}

// The bytes of an IP reference identity: four for a dotted IPv4 address,
// sixteen for an IPv6 address (also written in brackets); false for any
// other text, which is a host name.
bool ipReferenceBytes(const std::string& identifier, std::string& bytes) {
    std::string text = identifier;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // inet_pton reads up to the first zero byte, so without this test an address followed by a
    // zero byte and more text would be taken for the address alone.
    if (text.find('\0') != std::string::npos) return false;
    unsigned char address[16];
    if (inet_pton(AF_INET, text.c_str(), address) == 1) {
        bytes.assign(reinterpret_cast<const char*>(address), 4);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), address) == 1) {
        bytes.assign(reinterpret_cast<const char*>(address), 16);
        return true;
    }
    return false;
}

}  // namespace

// _anyDnsName looks at the member and not at the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so _dnsNames must stay declared
// before it.
AltNameParserImpl::AltNameParserImpl(std::vector<std::string> dnsNames, std::vector<std::string> srvNames,
                                     std::vector<std::string> xmppAddrs, std::string commonName)
    : _dnsNames(std::move(dnsNames)),
      _srvNames(std::move(srvNames)),
      _xmppAddrs(std::move(xmppAddrs)),
      _commonName(std::move(commonName)),
      _anyDnsName(!_dnsNames.empty()) {}

bool AltNameParserImpl::caseBlindEquals(const std::string& a, const std::string& b) {
    return caseBlindEqual(a.data(), a.size(), b.data(), b.size());
}

// A name that can't be read is logged and skipped, and the rest are still collected. The result
// therefore tells whether there is any identity to compare with, not whether every name was
// readable.
CertIdentifierStatus::Status AltNameParserImpl::parse(X509 const* leaf) {
    DLOG_DEBUG(kLog, "parsing a leaf cert");
    if (leaf == nullptr) {
        DLOG_ERROR(kLog, "invalid argument, cert is NULL");
        return CertIdentifierStatus::INTERNAL_ERROR;
    }
    std::string commonName;
    switch (text::firstCommonName(leaf, commonName)) {
        case text::Read::NoSubject:
            DLOG_WARNING(kLog, "subject is NULL");
            break;
        case text::Read::Ok:
            _commonName = commonName;
            DLOG_DEBUG(kLog, "Subject CN field: '" << _commonName << "'");
            break;
        // _commonName is left as it was, since a name cut at the zero byte would read as a
        // different, shorter one.
        case text::Read::EmbeddedZero:
            DLOG_WARNING(kLog, "Subject CN field holds a zero byte: it matches nothing");
            break;
        case text::Read::Absent:
        case text::Read::Unreadable:
            DLOG_DEBUG(kLog, "Size of Subject CN field is zero so not setting commonName");
            break;
    }

    GENERAL_NAMES* names = nullptr;
    // The search starts before the first extension (-1) and gives the position of the first match,
    // or a negative number when there is none. In that case names stays null and the common name
    // is the only thing read from the leaf.
    const int index = X509_get_ext_by_NID(leaf, NID_subject_alt_name, -1);
    if (index < 0) {
        DLOG_WARNING(kLog, "SubjectAltName extension not found");
    } else {
        X509_EXTENSION* extension = X509_get_ext(leaf, index);
        if (extension == nullptr) {
            DLOG_ERROR(kLog, "failed to get extension using API");
        } else if (X509V3_EXT_get(extension) == nullptr) {
            DLOG_ERROR(kLog, "failed to get extension methods using API");
        } else {
            // The decoded list belongs to this method and is released by GENERAL_NAMES_free below,
            // whereas the extension still belongs to the certificate. The values read in the loop
            // point into the list, so whatever is kept is copied into strings first.
            names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension));
            if (names == nullptr) {
                DLOG_ERROR(kLog, "failed to get GENERAL_NAMES structure");
            }
        }
    }
    if (names != nullptr) {
        const int count = sk_GENERAL_NAME_num(names);
        DLOG_INFO(kLog, "number of Subject Alt Name fields : " << count);
        for (int i = 0; i < count; ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name == nullptr) {
                DLOG_WARNING(kLog, "failed to read GENERAL_NAME from field index : " << i);
                continue;
            }
            int type = -1;
            void* value = GENERAL_NAME_get0_value(name, &type);
            std::string textValue;
            if (type == GEN_DNS) {
                _anyDnsName = true;  // also one that matches nothing keeps the common name out
                const text::Read read = text::utf8(static_cast<const ASN1_STRING*>(value), textValue);
                if (read == text::Read::Ok) {
                    DLOG_DEBUG(kLog, "parsed dnsName : " << textValue);
                    _dnsNames.push_back(std::move(textValue));
                } else if (read == text::Read::EmbeddedZero) {
                    DLOG_WARNING(kLog, "dnsName at field index " << i << " holds a zero byte: it matches nothing");
                } else {
                    DLOG_WARNING(kLog, "failed to read GENERAL_NAME from field index : " << i);
                }
            } else if (type == GEN_IPADD) {
                const auto* address = static_cast<const ASN1_OCTET_STRING*>(value);
                const int length = address == nullptr ? 0 : ASN1_STRING_length(address);
                // The bytes are in network order, as inet_pton writes them, which lets verify
                // compare them directly. A missing value counts as length 0 and ends in the
                // warning.
                if (length == 4 || length == 16) {
                    _ipAddresses.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(address)),
                                              static_cast<std::size_t>(length));
                    DLOG_DEBUG(kLog, "parsed iPAddress of " << length << " bytes");
                } else {
                    DLOG_WARNING(kLog, "iPAddress at field index " << i << " is not an address: it matches nothing");
                }
            } else if (type == GEN_OTHERNAME) {
                ASN1_OBJECT* oid = nullptr;
                ASN1_TYPE* otherValue = nullptr;
                if (GENERAL_NAME_get0_otherName(name, &oid, &otherValue) != 1 || oid == nullptr) {
                    DLOG_WARNING(kLog, "failed to read GENERAL_NAME from field index : " << i);
                    continue;
                }
                char dotted[128];
                // The last argument asks for the dotted number and not a registered name.
                // OBJ_obj2txt returns the full length even when it had to cut the text, so 127
                // characters fit with the terminator, while 128 or more are replaced by an empty
                // text and not compared in part.
                const int length = OBJ_obj2txt(dotted, sizeof(dotted), oid, 1);
                const std::string identifier =
                    (length > 0 && static_cast<std::size_t>(length) < sizeof(dotted)) ? dotted : "";
                const text::Read read = otherNameValue(otherValue, textValue);
                const bool srv = identifier == kSrvNameOid;
                const bool xmpp = identifier == kXmppAddrOid;
                // Read failures are sorted out before either list is touched, so only complete
                // text gets in. For other OIDs an unreadable value is no cause for a warning, as
                // the name is ignored anyway.
                if ((srv || xmpp) && read == text::Read::EmbeddedZero) {
                    DLOG_WARNING(kLog, "other-name " << identifier << " at field index " << i
                                                     << " holds a zero byte: it matches nothing");
                } else if ((srv || xmpp) && read != text::Read::Ok) {
                    DLOG_WARNING(kLog, "failed to read GENERAL_NAME from field index : " << i);
                } else if (srv) {
                    DLOG_DEBUG(kLog, "parsed SRVName : " << textValue);
                    _srvNames.push_back(std::move(textValue));
                } else if (xmpp) {
                    DLOG_DEBUG(kLog, "parsed xmppAddr : " << textValue);
                    _xmppAddrs.push_back(std::move(textValue));
                } else {
                    DLOG_DEBUG(kLog, "ignoring OID : " << identifier << " value : " << textValue);
                }
            } else {
                DLOG_DEBUG(kLog, "ignoring field with type : " << type);
            }
        }
        GENERAL_NAMES_free(names);
    }
    return checkIdentityInfoIsAvailable();
}

// SUCCESS does not promise that verify can match. A leaf with a common name whose single DNS name
// holds a zero byte passes here, yet verify won't use that common name because _anyDnsName is set.
CertIdentifierStatus::Status AltNameParserImpl::checkIdentityInfoIsAvailable() const {
    if (!_xmppAddrs.empty() || !_srvNames.empty() || !_dnsNames.empty() || !_ipAddresses.empty() ||
        !_commonName.empty()) {
        return CertIdentifierStatus::SUCCESS;
    }
    DLOG_INFO(kLog, "No Identity information available");
    return CertIdentifierStatus::NO_IDENTITY_INFO_IN_CERT;
}

// An identifier that reads as an address is settled entirely in the first branch. Host names are
// tried against the DNS names, and the first match ends the search.
CertIdentifierStatus::Status AltNameParserImpl::verify(const std::string& identifier) const {
    std::string address;
    if (ipReferenceBytes(identifier, address)) {
        // An address names the server only through an iPAddress name of the
        // same bytes, never through a DNS name or the common name.
        for (std::size_t i = 0; i < _ipAddresses.size(); ++i) {
            if (_ipAddresses[i] == address) {
                DLOG_DEBUG(kLog, "Match for '" << identifier << "' found in ipAddresses index: " << i);
                return CertIdentifierStatus::SUCCESS;
            }
        }
        DLOG_ERROR(kLog, "No Match Found for the address '" << identifier << "'");
        return CertIdentifierStatus::NO_MATCH_FOUND;
    }
    for (std::size_t i = 0; i < _dnsNames.size(); ++i) {
        const std::string& name = _dnsNames[i];
        if (caseBlindEquals(name, identifier)) {
            DLOG_DEBUG(kLog, "Match for '" << identifier << "' found in dnsNames index: " << i);
            return CertIdentifierStatus::SUCCESS;
        }
        if (checkReferenceIdentifierMatchesWildcardName(identifier, name) == CertIdentifierStatus::SUCCESS) {
            DLOG_DEBUG(kLog, "Wildcard match for '" << identifier << "' found in dnsNames index: " << i);
            return CertIdentifierStatus::SUCCESS;
        }
    }
    // The common name names the server only when no DNS name does (RFC 6125
    // section 6.4.4): a leaf with DNS names is matched by them alone.
    if (!_anyDnsName && !_commonName.empty()) {
        if (caseBlindEquals(_commonName, identifier)) {
            DLOG_DEBUG(kLog, "Match for '" << identifier << "' found in _commonName");
            return CertIdentifierStatus::SUCCESS;
        }
        if (checkReferenceIdentifierMatchesWildcardName(identifier, _commonName) == CertIdentifierStatus::SUCCESS) {
            DLOG_DEBUG(kLog, "Wildcard match for '" << identifier << "' found in _commonName");
            return CertIdentifierStatus::SUCCESS;
        }
    }
    DLOG_ERROR(kLog, "No Match Found for '" << identifier << "'");
    return CertIdentifierStatus::NO_MATCH_FOUND;
}

// Tries XMPP addresses, then SRV names, then the ordinary rules of verify, so a certificate with
// plain DNS names is accepted too. The first two need the whole name to be equal apart from case;
// wildcards count only in verify.
CertIdentifierStatus::Status AltNameParserImpl::verifyXmpp(const std::string& domain) const {
    for (std::size_t i = 0; i < _xmppAddrs.size(); ++i) {
        if (caseBlindEquals(_xmppAddrs[i], domain)) {
            DLOG_DEBUG(kLog, "Match for '" << domain << "' found in _xmppAddrs index: " << i);
            return CertIdentifierStatus::SUCCESS;
        }
    }
    // For "example.com" the SRV name looked for is "_xmpp-server.example.com".
    const std::string service = "_xmpp-server." + domain;
    for (std::size_t j = 0; j < _srvNames.size(); ++j) {
        if (caseBlindEquals(_srvNames[j], service)) {
            DLOG_DEBUG(kLog, "Match for '" << domain << "' found in _srvNames index: " << j);
            return CertIdentifierStatus::SUCCESS;
        }
    }
    DLOG_DEBUG(kLog, "Xmpp match was not found for: '" << domain << "'");
    return verify(domain);
}

CertIdentifierStatus::Status AltNameParserImpl::checkReferenceIdentifierMatchesWildcardName(
    const std::string& identifier, const std::string& name) {
    // The star has to be the entire first label: "w*.example.com" and a lone "*" are not treated
    // as wildcards.
    if (name.size() < 2 || name[0] != '*' || name[1] != '.') return CertIdentifierStatus::NO_MATCH_FOUND;
    if (looksLikeIpAddress(name.data() + 2, name.size() - 2)) return CertIdentifierStatus::NO_MATCH_FOUND;
    std::size_t nameParent = 0;
    std::size_t identifierParent = 0;
    if (!parentDomain(name, nameParent) || !parentDomain(identifier, identifierParent)) {
        return CertIdentifierStatus::NO_MATCH_FOUND;
    }
    // "*.com" would stand for every host of a top-level domain.
    if (!hasTwoLabels(name.data() + nameParent, name.size() - nameParent)) {
        DLOG_WARNING(kLog, "Wildcard name '" << name << "' has a parent domain of fewer than two labels: ignored");
        return CertIdentifierStatus::NO_MATCH_FOUND;
    }
    return caseBlindEqual(name.data() + nameParent, name.size() - nameParent, identifier.data() + identifierParent,
                          identifier.size() - identifierParent)
               ? CertIdentifierStatus::SUCCESS
               : CertIdentifierStatus::NO_MATCH_FOUND;
}

// Each call creates a separate parser, so names collected from one certificate do not mix with
// those of another.
std::shared_ptr<AltNameParser> AltNameParserFactory::buildAltNameParser() {
    return std::make_shared<AltNameParserImpl>();
}

}  // namespace cert
}  // namespace draxel
