/*
 * Decodes a DER certificate from raw bytes and runs the name, key usage, key strength and
 * description code over it, discarding the answers. The result tells whether a certificate was
 * decoded, so it is true even when a parser throws a standard exception.
 */
#include <openssl/x509.h>

#include <exception>

#include "draxelnetutils/cert/AltNameParser.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/cert/KeyStrengthParser.h"
#include "draxelnetutils/cert/KeyUsageParser.h"

namespace draxel {
namespace cert {

bool parseCertificateFieldsForFuzzing(const unsigned char* data, std::size_t size) {
    // The 1 MiB limit also keeps the cast of size to long in range.
    if (data == nullptr || size == 0 || size > std::size_t{1024} * 1024) return false;
    const unsigned char* cursor = data;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    if (certificate == nullptr) return false;
    try {
        AltNameParserImpl names;
        if (names.parse(certificate) == CertIdentifierStatus::SUCCESS) {
            (void)names.verify("host.example.com");
            (void)names.verifyXmpp("example.com");
        }
        KeyUsageParserImpl usage;
        (void)usage.parse(certificate);
        (void)usage.verifyBasicKeyUsage({BasicKeyUsage::DIGITAL_SIGNATURE});
        (void)usage.verifyExtendedKeyUsage({ExtendedKeyUsage::SERVER_AUTH});
        KeyStrengthParserImpl strength;
        (void)strength.parse(certificate);
        (void)strength.verify(2048);
        CertificateDataImpl described(certificate);
        (void)described.getPem();
    } catch (const std::exception&) {
    }
    // The parsers are local to the try block, so they are gone before the certificate they were
    // given is freed.
    X509_free(certificate);
    return true;
}

}  // namespace cert
}  // namespace draxel
