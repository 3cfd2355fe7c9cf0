/*
 * Builds openssl command lines and runs them one after another through runCommand(), throwing at
 * the first that fails. makeAuthority() leaves <name>.key and <name>.pem in the directory, and
 * issue() finds the signing authority by those file names, so the authority has to be made first.
 * issue() then converts the pair to DER, by way of a PKCS#12 bundle when asked.
 */
#include "ClientCertificates.h"

#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "ChildProcess.h"

namespace zarviktest {

namespace {

void openssl(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // runCommand() returns -1 for a timeout or a signal, so those throw too. args needs at least
    // one element, because front() names the subcommand in the message.
    if (runCommand(argv, log) != 0) throw std::runtime_error("openssl " + args.front() + " failed, see " + log);
}

std::vector<std::string> newKey(ClientCertificates::KeyType type) {
    if (type == ClientCertificates::KeyType::Rsa) return {"-newkey", "rsa:2048"};
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
}

}  // namespace

// An existing directory just makes mkdir fail and is used as it is; missing parent directories are
// not created.
ClientCertificates::ClientCertificates(const std::string& directory) : dir_(directory) { mkdir(dir_.c_str(), 0700); }

void ClientCertificates::makeAuthority(const std::string& name, const std::string& subject) {
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_ + "/" + name + ".key", "-out",
             dir_ + "/" + name + ".pem", "-days", "30", "-subj", subject, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            dir_ + "/openssl.log");
}

ClientPairFiles ClientCertificates::issue(const std::string& name, const std::string& authority, KeyType keyType,
                                          Container container) {
    const std::string base = dir_ + "/" + name;
    const std::string log = dir_ + "/openssl.log";
    const std::string ext = base + ".ext";
    // -nodes leaves the key unencrypted. The later commands run with /dev/null as input and could
    // not be given a passphrase.
    std::vector<std::string> request{"req",  "-nodes",      "-keyout", base + ".key",
                                     "-out", base + ".csr", "-subj",   "/CN=" + name};
    for (const auto& arg : newKey(keyType)) request.push_back(arg);
    openssl(request, log);
    // -CAcreateserial creates the authority's serial number file when there is none yet, so the
    // first certificate needs no preparation.
    openssl({"x509", "-req", "-in", base + ".csr", "-CA", dir_ + "/" + authority + ".pem", "-CAkey",
             dir_ + "/" + authority + ".key", "-CAcreateserial", "-out", base + ".pem", "-days", "30"},
            log);
    std::string certificatePem = base + ".pem";
    std::string keyPem = base + ".key";
    if (container == Container::Pkcs12) {
        openssl({"pkcs12", "-export", "-in", certificatePem, "-inkey", keyPem, "-out", base + ".p12", "-passout",
                 "pass:client-pass"},
                log);
        // From here both names point at what is read back out of the bundle, so the DER files
        // below come from the PKCS#12 contents and the first PEM files stay as they were.
        certificatePem = base + ".p12-cert.pem";
        keyPem = base + ".p12-key.pem";
        openssl({"pkcs12", "-in", base + ".p12", "-passin", "pass:client-pass", "-clcerts", "-nokeys", "-out",
                 certificatePem},
                log);
        openssl({"pkcs12", "-in", base + ".p12", "-passin", "pass:client-pass", "-nocerts", "-nodes", "-out", keyPem},
                log);
    }
    ClientPairFiles files{certificatePem, base + ".cert.der", base + ".key.der", base + ".p8.der"};
    openssl({"x509", "-in", certificatePem, "-outform", "DER", "-out", files.certificateDer}, log);
    // openssl writes DER keys in the traditional form; PKCS#8 needs pkcs8.
    openssl({"pkey", "-in", keyPem, "-outform", "DER", "-out", files.keyDer}, log);
    openssl({"pkcs8", "-topk8", "-nocrypt", "-in", keyPem, "-outform", "DER", "-out", files.pkcs8KeyDer}, log);
    return files;
}

}  // namespace zarviktest
