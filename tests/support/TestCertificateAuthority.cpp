/*
 * Builds keys and certificates for TLS tests by running the openssl tool, with all files kept in
 * one directory. The constructor makes the trusted root; the other certificates are made when
 * first asked for, and their paths are kept in members where an empty certificate path means "not
 * made yet". Most leaves go through issueBy, which makes a key and a signing request and then has
 * the chosen authority sign it. The self-signed and not-yet-valid certificates need openssl
 * commands of their own. A command that fails surfaces as an exception naming the log file.
 */
#include "TestCertificateAuthority.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"

namespace zarviktest {

namespace {

const char* const kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

// `args` must not be empty: its first element is the openssl subcommand, which also goes into the
// error text.
void openssl(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (runCommand(argv, log) != 0) {
        throw std::runtime_error("openssl " + args.front() + " failed, see " + log);
    }
}

// "-newkey" and its options: an EC P-256 key, or an RSA key of `rsaBits`.
std::vector<std::string> newKey(int rsaBits) {
    // Only 0 selects EC; any other number goes into the RSA option as it is, 1024 giving
    // "rsa:1024". kAuthorityKey therefore has to be replaced before it gets here, as issue does.
    if (rsaBits == 0) return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
    return {"-newkey", "rsa:" + std::to_string(rsaBits)};
}

// argv for "openssl <command> -newkey ..." followed by `rest`.
std::vector<std::string> withNewKey(const std::string& command, const std::vector<std::string>& first, int rsaBits,
                                    const std::vector<std::string>& rest) {
    // With `first` as {"-x509"} and an EC key this gives: req -x509 -newkey ec -pkeyopt
    // ec_paramgen_curve:P-256, then `rest`.
    std::vector<std::string> args{command};
    args.insert(args.end(), first.begin(), first.end());
    const std::vector<std::string> key = newKey(rsaBits);
    args.insert(args.end(), key.begin(), key.end());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // A failed open also leaves the stream in a failed state, so this test covers it too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& directory, int rsaBits)
    : dir_(directory), rsaBits_(rsaBits) {
    // Creates the last path component only, so the parent must exist. For a directory already
    // there the call changes nothing, its mode included.
    mkdir(dir_.c_str(), 0700);
    makeRoot("root", rootCert_, rootKey_);
}

const std::string& TestCertificateAuthority::untrustedRootCertificate() {
    if (untrustedRootCert_.empty()) makeRoot("untrusted-root", untrustedRootCert_, untrustedRootKey_);
    return untrustedRootCert_;
}

const CertificateFiles& TestCertificateAuthority::leaf() {
    // The member is assigned only after issue returns, so a throw leaves it empty and the next
    // call tries again.
    if (leaf_.certificate.empty()) leaf_ = issue("leaf", kLocalNames);
    return leaf_;
}

const CertificateFiles& TestCertificateAuthority::expired() {
    // Minus one day puts the end of validity in the past.
    if (expired_.certificate.empty()) expired_ = issue("expired", kLocalNames, -1);
    return expired_;
}

const CertificateFiles& TestCertificateAuthority::notYetValid() {
    if (!notYetValid_.certificate.empty()) return notYetValid_;
    // "openssl x509" cannot date a certificate ahead; "openssl ca" can, with
    // a database of its own.
    const std::string name = "not-yet-valid";
    CertificateFiles files{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    const std::string csr = dir_ + "/" + name + ".csr";
    const std::string ext = dir_ + "/" + name + ".ext";
    const std::string conf = dir_ + "/" + name + ".cnf";
    const std::string log = dir_ + "/openssl.log";
    // "openssl ca" expects its database and serial file to exist already: an empty index means
    // nothing issued yet, and 01 is the first serial number.
    writeText(dir_ + "/" + name + ".index", "");
    writeText(dir_ + "/" + name + ".serial", "01\n");
    // The policy asks for a common name only, which is all the request below carries.
    // new_certs_dir makes "openssl ca" leave a second copy of the certificate in the directory,
    // named after its serial number.
    writeText(conf, "[ca]\ndefault_ca=tca\n[tca]\ndatabase=" + dir_ + "/" + name + ".index\nnew_certs_dir=" + dir_ +
                        "\nserial=" + dir_ + "/" + name + ".serial" +
                        "\ndefault_md=sha256\npolicy=anything\nunique_subject=no\n[anything]\ncommonName=supplied\n");
    // The same extensions as issueBy writes; keep the two in step, so that a test of the dates
    // does not fail for another reason.
    writeText(ext, std::string("subjectAltName=") + kLocalNames +
                       "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                       "extendedKeyUsage=serverAuth\n");
    openssl(withNewKey("req", {}, rsaBits_, {"-nodes", "-keyout", files.key, "-out", csr, "-subj", "/CN=" + name}),
            log);
    // Valid from 2099 on.
    openssl(
        {"ca", "-batch", "-config", conf, "-cert", rootCert_, "-keyfile", rootKey_, "-in", csr, "-out",
         files.certificate, "-notext", "-startdate", "20990101000000Z", "-enddate", "20991231000000Z", "-extfile", ext},
        log);
    // Set only after both commands succeeded. After a throw the next call starts over with a fresh
    // index and serial file.
    notYetValid_ = files;
    return notYetValid_;
}

const CertificateFiles& TestCertificateAuthority::wrongHost() {
    if (wrongHost_.certificate.empty()) wrongHost_ = issue("wrong-host", "DNS:wrong-host.invalid");
    return wrongHost_;
}

const CertificateFiles& TestCertificateAuthority::weakKey() {
    // The 30 days are the default, spelled out only to reach the key size behind it.
    if (weakKey_.certificate.empty()) weakKey_ = issue("weak-key", kLocalNames, 30, 1024);
    return weakKey_;
}

const CertificateFiles& TestCertificateAuthority::altName() {
    if (altName_.certificate.empty()) altName_ = issue("alt-name", "DNS:alt.zarvik.test");
    return altName_;
}

const CertificateFiles& TestCertificateAuthority::untrustedLeaf() {
    if (untrustedLeaf_.certificate.empty()) {
        // Called for its side effect: it fills the root's certificate and key paths, which are
        // still empty if no one has asked for that root before.
        untrustedRootCertificate();
        // issueBy takes a real key size, not kAuthorityKey, hence rsaBits_ itself.
        untrustedLeaf_ = issueBy(untrustedRootCert_, untrustedRootKey_, "untrusted-leaf", kLocalNames, 30, rsaBits_);
    }
    return untrustedLeaf_;
}

const CertificateFiles& TestCertificateAuthority::selfSigned() {
    if (selfSigned_.certificate.empty()) {
        CertificateFiles files{dir_ + "/self-signed.pem", dir_ + "/self-signed.key"};
        // With -x509, "req" makes the key and signs the certificate with it in one step, so there
        // is no request file and the names go in through -addext.
        openssl(withNewKey("req", {"-x509"}, rsaBits_,
                           {"-nodes", "-keyout", files.key, "-out", files.certificate, "-days", "30", "-subj",
                            "/CN=localhost", "-addext", std::string("subjectAltName=") + kLocalNames}),
                dir_ + "/openssl.log");
        selfSigned_ = files;
    }
    return selfSigned_;
}

const std::string& TestCertificateAuthority::intermediateCertificate() {
    if (intermediateCert_.empty()) {
        const std::string cert = dir_ + "/intermediate.pem";
        const std::string key = dir_ + "/intermediate.key";
        const std::string csr = dir_ + "/intermediate.csr";
        const std::string ext = dir_ + "/intermediate.ext";
        const std::string log = dir_ + "/openssl.log";
        // pathlen:0 lets the intermediate sign leaves but no further authority below it.
        writeText(ext, "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n");
        openssl(withNewKey("req", {}, rsaBits_,
                           {"-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=Zarvik Test intermediate"}),
                log);
        openssl({"x509", "-req", "-in", csr, "-CA", rootCert_, "-CAkey", rootKey_, "-CAcreateserial", "-out", cert,
                 "-days", "30", "-extfile", ext},
                log);
        // Both paths are set only once the certificate exists; intermediateLeaf needs the pair to
        // sign with.
        intermediateKey_ = key;
        intermediateCert_ = cert;
    }
    return intermediateCert_;
}

const CertificateFiles& TestCertificateAuthority::intermediateLeaf() {
    if (intermediateLeaf_.certificate.empty()) {
        intermediateCertificate();
        intermediateLeaf_ =
            issueBy(intermediateCert_, intermediateKey_, "intermediate-leaf", kLocalNames, 30, rsaBits_);
    }
    return intermediateLeaf_;
}

// `name` sets both the file names and the subject: "root" gives root.pem, root.key and "Zarvik
// Test root". CA:TRUE and keyCertSign are what let verifiers accept certificates signed by this
// one.
void TestCertificateAuthority::makeRoot(const std::string& name, std::string& cert, std::string& key) {
    cert = dir_ + "/" + name + ".pem";
    key = dir_ + "/" + name + ".key";
    openssl(withNewKey(
                "req", {"-x509"}, rsaBits_,
                {"-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=Zarvik Test " + name, "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
            dir_ + "/openssl.log");
}

CertificateFiles TestCertificateAuthority::issue(const std::string& name, const std::string& subjectAltName, int days,
                                                 int rsaBits) {
    // For an authority made with 2048 bits, kAuthorityKey becomes 2048, while 0 still means EC and
    // 1024 stays 1024.
    return issueBy(rootCert_, rootKey_, name, subjectAltName, days, rsaBits == kAuthorityKey ? rsaBits_ : rsaBits);
}

CertificateFiles TestCertificateAuthority::issueUntrusted(const std::string& name, const std::string& subjectAltName) {
    untrustedRootCertificate();
    return issueBy(untrustedRootCert_, untrustedRootKey_, name, subjectAltName, 30, rsaBits_);
}

CertificateFiles TestCertificateAuthority::issueBy(const std::string& caCert, const std::string& caKey,
                                                   const std::string& name, const std::string& subjectAltName, int days,
                                                   int rsaBits) {
    // File names come from `name` alone, whichever authority signs. A second call with the same
    // name overwrites the earlier files, so issue("leaf", ...) would replace those that leaf()
    // handed out.
    CertificateFiles files{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    const std::string csr = dir_ + "/" + name + ".csr";
    const std::string ext = dir_ + "/" + name + ".ext";
    const std::string log = dir_ + "/openssl.log";
    // keyEncipherment with an EC key too: a platform trust check naming the
    // RSA key exchange asks for it, and OpenSSL does not mind.
    writeText(ext, "subjectAltName=" + subjectAltName +
                       "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                       "extendedKeyUsage=serverAuth\n");
    // The request carries just the subject and public key; the names and usages come from the
    // extension file at signing.
    openssl(withNewKey("req", {}, rsaBits, {"-nodes", "-keyout", files.key, "-out", csr, "-subj", "/CN=" + name}), log);
    // -CAcreateserial makes the authority's serial number file when it is missing, so the first
    // signing needs no preparation.
    openssl({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-out", files.certificate,
             "-days", std::to_string(days), "-extfile", ext},
            log);
    return files;
}

}  // namespace zarviktest
