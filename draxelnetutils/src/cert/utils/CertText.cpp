/*
 * Turns ASN.1 strings and the subject's first common name into UTF-8 text, with a status that says
 * why no text came back. firstCommonName finds the entry and hands its string to utf8, whose
 * status it returns unchanged. Both clear the output first, so it holds text only when the result
 * is Ok.
 */
#include "CertText.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

namespace draxel {
namespace cert {
namespace text {

Read utf8(const ASN1_STRING* value, std::string& out) {
    out.clear();
    if (value == nullptr) return Read::Unreadable;
    // Text types whose ASCII content is already UTF-8 are copied as they are
    // (the common case of host names), anything else is converted.
    const int type = ASN1_STRING_type(value);
    if (type == V_ASN1_IA5STRING || type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING ||
        type == V_ASN1_VISIBLESTRING) {
        const unsigned char* bytes = ASN1_STRING_get0_data(value);
        const int length = ASN1_STRING_length(value);
        bool ascii = bytes != nullptr && length >= 0;
        // One byte of 0x80 or above ends the scan and sends the text to the conversion below,
        // since such bytes need not be UTF-8 as they stand.
        for (int i = 0; ascii && i < length; ++i) ascii = bytes[i] < 0x80;
        if (ascii) {
            if (length == 0) return Read::Absent;
            if (std::memchr(bytes, 0, static_cast<std::size_t>(length)) != nullptr) return Read::EmbeddedZero;
            out.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
            return Read::Ok;
        }
    }
    unsigned char* converted = nullptr;
    // OpenSSL allocates the converted buffer, so each path after the check below must reach
    // OPENSSL_free.
    const int length = ASN1_STRING_to_UTF8(&converted, value);
    if (length < 0 || converted == nullptr) return Read::Unreadable;
    Read result = Read::Ok;
    if (length == 0) {
        result = Read::Absent;
    } else if (std::memchr(converted, 0, static_cast<std::size_t>(length)) != nullptr) {
        result = Read::EmbeddedZero;
    } else {
        out.assign(reinterpret_cast<const char*>(converted), static_cast<std::size_t>(length));
    }
    OPENSSL_free(converted);
    return result;
}

Read firstCommonName(X509 const* certificate, std::string& out) {
    out.clear();
    const X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    if (subject == nullptr) return Read::NoSubject;
    // The search starts after index -1, so entry 0 is included; later common names are ignored.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return Read::Absent;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    if (entry == nullptr) return Read::Absent;
    return utf8(X509_NAME_ENTRY_get_data(entry), out);
}

}  // namespace text
}  // namespace cert
}  // namespace draxel
