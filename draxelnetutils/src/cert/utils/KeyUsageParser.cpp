/*
 * Reads the key usage and extended key usage extensions of a certificate into two bit masks and
 * checks lists of required usages against them. parse must run first: it resets the stored state,
 * fills the masks and sets parsed_, without which both verify methods answer INTERNAL_ERROR. A
 * required list passes when each of its usages is in the mask, so an empty list passes. The name
 * functions turn single bits into words for the stream operators and for bitsToString.
 */
#include "draxelnetutils/cert/KeyUsageParser.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sstream>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.utils");

namespace {

// Takes one usage value, not a combined mask. Null for a value without a name lets the callers
// print the number instead.
const char* basicName(unsigned long usage) {
    switch (usage) {
        case BasicKeyUsage::DIGITAL_SIGNATURE:
            return "DIGITAL_SIGNATURE";
        case BasicKeyUsage::NON_REPUDIATION:
            return "NON_REPUDIATION";
        case BasicKeyUsage::KEY_ENCIPHERMENT:
            return "KEY_ENCIPHERMENT";
        case BasicKeyUsage::DATA_ENCIPHERMENT:
            return "DATA_ENCIPHERMENT";
        case BasicKeyUsage::KEY_AGREEMENT:
            return "KEY_AGREEMENT";
        case BasicKeyUsage::KEY_CERT_SIGN:
            return "KEY_CERT_SIGN";
        case BasicKeyUsage::CRL_SIGN:
            return "CRL_SIGN";
        case BasicKeyUsage::ENCIPHER_ONLY:
            return "ENCIPHER_ONLY";
        case BasicKeyUsage::DECIPHER_ONLY:
            return "DECIPHER_ONLY";
        default:
            return nullptr;
    }
}

const char* extendedName(unsigned long usage) {
    switch (usage) {
        case ExtendedKeyUsage::SERVER_AUTH:
            return "SERVER_AUTH";
        case ExtendedKeyUsage::CLIENT_AUTH:
            return "CLIENT_AUTH";
        case ExtendedKeyUsage::CODE_SIGNING:
            return "CODE_SIGNING";
        case ExtendedKeyUsage::EMAIL_PROTECTION:
            return "EMAIL_PROTECTION";
        case ExtendedKeyUsage::IPSEC_END_SYSTEM:
            return "IPSEC_END_SYSTEM";
        case ExtendedKeyUsage::IPSEC_TUNNEL:
            return "IPSEC_TUNNEL";
        case ExtendedKeyUsage::IPSEC_USER:
            return "IPSEC_USER";
        case ExtendedKeyUsage::TIME_STAMPING:
            return "TIME_STAMPING";
        case ExtendedKeyUsage::OCSP_SIGN:
            return "OCSP_SIGN";
        case ExtendedKeyUsage::DVCS:
            return "DVCS";
        default:
            return nullptr;
    }
}

// Lists the set bits from lowest to highest, asking name about one bit at a time and printing the
// decimal number where it returns null. For bits 5 the loop tries 1, 2 and 4, skips 2 and stops at
// 8; for bits 0 the result is "[]".
template <typename Name>
std::string bitsToString(unsigned long bits, Name name) {
    std::string text = "[";
    bool first = true;
    // With the top bit set, the shift past it gives 0, and without the test for 0 the loop would
    // never end.
    for (unsigned long bit = 1; bit != 0 && bit <= bits; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        if (!first) text += ", ";
        first = false;
        const char* known = name(bit);
        text += known ? std::string(known) : std::to_string(bit);
    }
    return text + "]";
}

// Maps an OpenSSL object number to the matching usage bit. An unlisted purpose gives 0, which
// changes nothing when parse ORs it into the mask.
unsigned long extendedBit(int nid) {
    switch (nid) {
        case NID_server_auth:
            return ExtendedKeyUsage::SERVER_AUTH;
        case NID_client_auth:
            return ExtendedKeyUsage::CLIENT_AUTH;
        case NID_code_sign:
            return ExtendedKeyUsage::CODE_SIGNING;
        case NID_email_protect:
            return ExtendedKeyUsage::EMAIL_PROTECTION;
        case NID_ipsecEndSystem:
            return ExtendedKeyUsage::IPSEC_END_SYSTEM;
        case NID_ipsecTunnel:
            return ExtendedKeyUsage::IPSEC_TUNNEL;
        case NID_ipsecUser:
            return ExtendedKeyUsage::IPSEC_USER;
        case NID_time_stamp:
            return ExtendedKeyUsage::TIME_STAMPING;
        case NID_OCSP_sign:
            return ExtendedKeyUsage::OCSP_SIGN;
        case NID_dvcs:
            return ExtendedKeyUsage::DVCS;
        default:
            return 0;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, BasicKeyUsage::Usage usage) {
    const char* name = basicName(usage);
    // The cast is needed for unnamed values: streaming usage itself would call this operator again
    // without end.
    return name ? out << name : out << static_cast<unsigned long>(usage);
}

std::ostream& operator<<(std::ostream& out, ExtendedKeyUsage::Usage usage) {
    const char* name = extendedName(usage);
    return name ? out << name : out << static_cast<unsigned long>(usage);
}

std::string KeyUsageParserImpl::basicUsageToString(unsigned long bits) { return bitsToString(bits, basicName); }

std::string KeyUsageParserImpl::extendedUsageToString(unsigned long bits) { return bitsToString(bits, extendedName); }

CertKeyUsageResult::Result KeyUsageParserImpl::parse(X509 const* leaf) {
    if (leaf == nullptr) {
        DLOG_WARNING(kLog, "Invalid cert passed in!");
        return CertKeyUsageResult::INTERNAL_ERROR;
    }
    parsed_ = true;
    // The state is reset before reading, so a parser used for a second certificate keeps nothing
    // of the first.
    basicUsage_ = 0;
    extendedUsage_ = 0;
    noExtendedKeyUsage_ = true;
    anyExtendedKeyUsage_ = false;

    // The key usage bit string: bit n of the extension is 1 << n here.
    auto* keyUsage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(leaf, NID_key_usage, nullptr, nullptr));
    // Null leaves the mask at 0, so a later check for a basic usage fails.
    if (keyUsage != nullptr) {
        // X.509 defines nine bits for this extension, and asking for one beyond the stored length
        // gives 0. With bits 0 and 2 set, basicUsage_ becomes 1 | 4 = 5.
        for (int bit = 0; bit <= 8; ++bit) {
            if (ASN1_BIT_STRING_get_bit(keyUsage, bit)) basicUsage_ |= 1UL << bit;
        }
        // X509_get_ext_d2i returns a new object, which this method owns.
        ASN1_BIT_STRING_free(keyUsage);
    }

    auto* extended = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
    if (extended != nullptr) {
        const int count = sk_ASN1_OBJECT_num(extended);
        // The flag stays true both when the extension is missing and when its list is empty.
        if (count > 0) noExtendedKeyUsage_ = false;
        for (int i = 0; i < count; ++i) {
            const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(extended, i));
            if (nid == NID_anyExtendedKeyUsage) {
                // Kept as a flag only: it sets no bit in extendedUsage_, so verifyExtendedKeyUsage
                // does not count it as a match for a named usage.
                anyExtendedKeyUsage_ = true;
            } else {
                extendedUsage_ |= extendedBit(nid);
            }
        }
        EXTENDED_KEY_USAGE_free(extended);
    }
    DLOG_DEBUG(kLog, "Basic Key Usage in cert: " << basicUsageToString(basicUsage_) << ", Extended Key Usage in cert: "
                                                 << extendedUsageToString(extendedUsage_));
    return CertKeyUsageResult::SUCCESS;
}

CertKeyUsageResult::Result KeyUsageParserImpl::verifyBasicKeyUsage(
    const std::vector<BasicKeyUsage::Usage>& required) const {
    if (!parsed_) return CertKeyUsageResult::INTERNAL_ERROR;
    for (auto usage : required) {
        // The value 0 needs its own test, since mask & 0 equals 0 and would pass. Comparing with
        // usage demands all bits of a combined value: mask 5 refuses 6, because 5 & 6 is 4.
        if ((basicUsage_ & usage) != usage || usage == 0) {
            DLOG_INFO(kLog, "No matching key usage found in cert for: " << usage);
            return CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND;
        }
    }
    return CertKeyUsageResult::SUCCESS;
}

CertKeyUsageResult::Result KeyUsageParserImpl::verifyExtendedKeyUsage(
    const std::vector<ExtendedKeyUsage::Usage>& required) const {
    if (!parsed_) return CertKeyUsageResult::INTERNAL_ERROR;
    for (auto usage : required) {
        if ((extendedUsage_ & usage) != usage || usage == 0) {
            DLOG_INFO(kLog, "No matching extended key usage found in cert for: " << usage);
            return CertKeyUsageResult::NO_MATCHING_EXTENDED_KEY_USAGE_FOUND;
        }
    }
    return CertKeyUsageResult::SUCCESS;
}

std::shared_ptr<KeyUsageParser> KeyUsageParserFactory::buildKeyUsageParser() {
    return std::make_shared<KeyUsageParserImpl>();
}

}  // namespace cert
}  // namespace draxel
