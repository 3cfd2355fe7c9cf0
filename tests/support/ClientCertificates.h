#pragma once
// Client certificate pairs made with the openssl command line at test time,
// in a directory the caller names: issuing authorities with or without a
// common name, and RSA or EC client certificates they sign, taken from PEM
// files or from a PKCS#12 bundle, ending as the DER files the client
// certificate store keeps.

#include <string>

namespace zarviktest {

struct ClientPairFiles {
    std::string certificatePem;
    std::string certificateDer;
    // The private key: traditional DER (PKCS#1 for RSA, SEC 1 for EC), and PKCS#8 DER.
    std::string keyDer;
    std::string pkcs8KeyDer;
};

class ClientCertificates {
public:
    enum class KeyType { Rsa, Ec };
    // Where the pair comes from before it becomes DER: the PEM files openssl
    // wrote, or a PKCS#12 bundle made of them and read back.
    enum class Container { Pem, Pkcs12 };

    // `directory` is created when missing. Not for concurrent use.
    explicit ClientCertificates(const std::string& directory);

    // A self-signed authority named `name` whose subject is `subject`
    // ("/CN=..." or a name without a common name). Throws std::runtime_error
    // when openssl fails.
    void makeAuthority(const std::string& name, const std::string& subject);

    // A client certificate with subject "/CN=<name>" signed by `authority`.
    // Throws std::runtime_error when openssl fails.
    ClientPairFiles issue(const std::string& name, const std::string& authority, KeyType keyType, Container container);

    const std::string& directory() const { return dir_; }

private:
    std::string dir_;
};

}  // namespace zarviktest
