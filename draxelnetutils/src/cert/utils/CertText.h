#pragma once
// Reading texts out of certificates (private to the certificate code). Every
// text is converted to UTF-8 and kept at its full length; a text holding a
// zero byte is reported as such, so that no caller compares a truncated name.

#include <openssl/types.h>

#include <string>

namespace draxel {
namespace cert {
namespace text {

enum class Read {
    Ok,
    // The certificate has no subject.
    NoSubject,
    // No common-name entry, or an empty one.
    Absent,
    // A zero byte inside the text; `out` is left empty.
    EmbeddedZero,
    // The text could not be converted.
    Unreadable,
};

// The ASN.1 string as UTF-8, full length.
Read utf8(const ASN1_STRING* value, std::string& out);

// The first common-name entry of the subject.
Read firstCommonName(X509 const* certificate, std::string& out);

}  // namespace text
}  // namespace cert
}  // namespace draxel
