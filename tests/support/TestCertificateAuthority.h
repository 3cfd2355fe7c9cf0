#pragma once
// A test certificate authority made with the openssl command line at fixture
// set-up, in a fresh directory: a root and the server certificates the TLS
// tests need. Every file is PEM; keys are unencrypted. Keys are EC P-256
// (made in milliseconds) unless the authority is made for RSA or a
// certificate below says RSA.

#include <string>

namespace zarviktest {

struct CertificateFiles {
    std::string certificate;  // leaf first, no chain
    std::string key;
};

class TestCertificateAuthority {
public:
    // Makes the root under `directory` (created when missing), and with it
    // every certificate, with EC P-256 keys, or with `rsaBits` RSA keys
    // (a measurement kept comparable with figures taken on RSA chains).
    // Throws std::runtime_error when openssl fails. Not for concurrent use.
    explicit TestCertificateAuthority(const std::string& directory, int rsaBits = 0);

    // The trusted root, as a CA bundle file.
    const std::string& rootCertificate() const { return rootCert_; }
    // A root nobody trusts, and the leaf it signed (SANs as `leaf`).
    const std::string& untrustedRootCertificate();

    // Each certificate is made on first use.
    // localhost, 127.0.0.1 and ::1 as subject alternative names.
    const CertificateFiles& leaf();
    // As leaf, but no longer valid.
    const CertificateFiles& expired();
    // As leaf, but valid only from 2099 on (a clock far behind).
    const CertificateFiles& notYetValid();
    // Names only "wrong-host.invalid".
    const CertificateFiles& wrongHost();
    // Self-signed, with the names of leaf.
    const CertificateFiles& selfSigned();
    const CertificateFiles& untrustedLeaf();
    // A 1024-bit RSA key, signed by the trusted root.
    const CertificateFiles& weakKey();
    // Names "alt.zarvik.test" only (a provided identity, not the host name).
    const CertificateFiles& altName();

    // An intermediate authority under the trusted root, and a leaf it signed
    // with the names of leaf (its file holds the leaf alone: a server sends
    // the intermediate after it).
    const std::string& intermediateCertificate();
    const CertificateFiles& intermediateLeaf();

    // A leaf signed by the trusted root for the given subjectAltName value
    // (e.g. "DNS:a.test,IP:127.0.0.1"); `days` may be negative. `rsaBits`:
    // kAuthorityKey for the authority's kind of key, 0 for EC P-256, else
    // an RSA key of that many bits.
    static constexpr int kAuthorityKey = -1;
    CertificateFiles issue(const std::string& name, const std::string& subjectAltName, int days = 30,
                           int rsaBits = kAuthorityKey);
    // The same, signed by the root nobody trusts.
    CertificateFiles issueUntrusted(const std::string& name, const std::string& subjectAltName);

private:
    void makeRoot(const std::string& name, std::string& cert, std::string& key);
    CertificateFiles issueBy(const std::string& caCert, const std::string& caKey, const std::string& name,
                             const std::string& subjectAltName, int days, int rsaBits);

    std::string dir_;
    int rsaBits_;  // 0: EC P-256
    std::string rootCert_;
    std::string rootKey_;
    std::string untrustedRootCert_;
    std::string untrustedRootKey_;
    CertificateFiles leaf_;
    CertificateFiles expired_;
    CertificateFiles notYetValid_;
    CertificateFiles wrongHost_;
    CertificateFiles selfSigned_;
    CertificateFiles untrustedLeaf_;
    CertificateFiles weakKey_;
    CertificateFiles altName_;
    std::string intermediateCert_;
    std::string intermediateKey_;
    CertificateFiles intermediateLeaf_;
};

}  // namespace zarviktest
