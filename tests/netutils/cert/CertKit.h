#pragma once
// Certificates made at test time with the openssl CLI (and GnuTLS certtool
// where openssl cannot write the case) in a private temporary directory.
// Keys live in that directory only and disappear with it.

#include <openssl/types.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace certkit {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Runs a shell command; throws std::runtime_error with its output on failure.
std::string run(const std::string& command);

class Kit {
public:
    Kit();

    // A key file: "rsa1024", "rsa2047", "rsa2048" or "ec256" (made once).
    std::string key(const std::string& kind);
    // A self-signed certificate from openssl req -x509; `extensions` are the
    // lines of the extension section (subjectAltName = ..., keyUsage = ...).
    // `subject` as openssl's -subj takes it. Answers the PEM path.
    std::string make(const std::string& name, const std::string& subject,
                     const std::vector<std::string>& extensions = {}, const std::string& keyKind = "rsa2048");
    // A certificate signed by the certificate `issuer` made before by make()
    // or signed() (same key kind for all). The subject "/" is the empty one.
    std::string signed_(const std::string& name, const std::string& subject, const std::string& issuer,
                        const std::vector<std::string>& extensions, const std::string& keyKind = "rsa2048");
    // A self-signed certificate from a certtool template.
    std::string certtool(const std::string& name, const std::string& templateText);

    // Loads a PEM certificate; throws when it cannot.
    static X509Ptr load(const std::string& path);
    const std::string& dir() const { return dir_.path(); }

private:
    zarviktest::TempDir dir_;
};

// One alternative name with exact bytes (a zero byte included).
struct RawName {
    enum Kind { Dns, SrvName, XmppAddr } kind;
    std::string value;
};
// The subjectAltName extension of these names as an openssl extension line
// ("subjectAltName = DER:<hex>"), for bytes openssl's own syntax cannot hold.
std::string rawSanExtension(const std::vector<RawName>& names);

// `openssl x509 -noout -fingerprint -sha1` turned into the library's form:
// lower-case pairs each followed by one blank.
std::string opensslFingerprint(const std::string& pemPath);

// Asks the identity oracle about each id ("dns:HOST" or "srv:_x.DOMAIN");
// one answer per id: '1', '0' or 'x'.
std::string oracle(const std::string& pemPath, const std::vector<std::string>& ids);

}  // namespace certkit
