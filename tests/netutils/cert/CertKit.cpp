/*
 * Produces certificates for the tests by running the openssl and certtool command lines in one
 * temporary directory, and offers helpers to compare the library's answers with those of outside
 * tools. Commands go through run(), which turns a failing exit status into an exception, so a
 * returned path stands for a command that succeeded. Files are named after the caller's `name`,
 * which is how signed_() finds the certificate of an issuer made earlier. Keys are cached by kind,
 * so certificates of one kind share a key pair.
 */
#include "CertKit.h"

#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace certkit {

namespace {

// A single quote cannot stand inside a single-quoted shell word, so the word is closed, an escaped
// quote added and the word reopened: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The unsigned loop variable matters: a byte such as 0xA0 held in a signed char would be
    // negative, and the shift would index before the digit table.
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// DER writes a length below 128 as one byte; from 128 to 255 it takes the marker 0x81 and then the
// length, so 200 becomes 81 C8.
std::string derLength(std::size_t length) {
    if (length < 128) return std::string(1, static_cast<char>(length));
    return std::string(1, static_cast<char>(0x81)) + std::string(1, static_cast<char>(length));
}

}  // namespace

std::string run(const std::string& command) {
    int status = 0;
    // Error output is merged into the captured text so that the exception shows what the tool
    // complained about.
    const std::string output = zarviktest::commandOutput(command + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
    return output;
}

Kit::Kit() : dir_("zarvik-cert") {}

std::string Kit::key(const std::string& kind) {
    const std::string path = dir_.path() + "/" + kind + ".key";
    // A non-empty file from an earlier call is reused. This is more than a saving of time:
    // signed_() relies on getting the very key its issuer was made with.
    if (!zarviktest::readFile(path).empty()) return path;
    std::string options;
    if (kind == "ec256") {
        options = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    } else if (kind.rfind("rsa", 0) == 0) {
        // The digits after "rsa" are the key size, so "rsa2047" asks for 2047 bits.
        options = "-algorithm RSA -pkeyopt rsa_keygen_bits:" + kind.substr(3);
    } else {
        throw std::runtime_error("unknown key kind " + kind);
    }
    // The umask is set in the same shell as openssl, so the key file is created without access for
    // group or others.
    run("umask 077 && openssl genpkey " + options + " -out " + quote(path));
    return path;
}

std::string Kit::make(const std::string& name, const std::string& subject, const std::vector<std::string>& extensions,
                      const std::string& keyKind) {
    const std::string base = dir_.path() + "/" + name;
    // The subject comes from -subj, so [dn] stays empty, but req still needs the section that
    // distinguished_name points to. The caller's lines land in [ext], the last section.
    std::string config = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n[ext]\n";
    for (const auto& line : extensions) config += line + "\n";
    if (extensions.empty()) config += "basicConstraints = CA:FALSE\n";
    zarviktest::writeFile(base + ".cnf", config);
    run("openssl req -x509 -new -key " + quote(key(keyKind)) + " -subj " + quote(subject) + " -days 30 -config " +
        quote(base + ".cnf") + " -extensions ext -out " + quote(base + ".pem"));
    return base + ".pem";
}

// Works in two steps, a request and then its signing. The same key file serves the subject and
// -CAkey, so the issuer must have been made with the same keyKind or its certificate would not
// match the signing key.
std::string Kit::signed_(const std::string& name, const std::string& subject, const std::string& issuer,
                         const std::vector<std::string>& extensions, const std::string& keyKind) {
    const std::string base = dir_.path() + "/" + name;
    std::string config = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n[ext]\n";
    for (const auto& line : extensions) config += line + "\n";
    zarviktest::writeFile(base + ".cnf", config);
    // A request needs a subject; an empty one is set when signing.
    const bool empty = subject == "/";
    run("openssl req -new -key " + quote(key(keyKind)) + " -subj " + quote(empty ? "/CN=request" : subject) +
        " -config " + quote(base + ".cnf") + " -out " + quote(base + ".csr"));
    // The extensions are handed over again through -extfile because they are set at signing and
    // not taken from the request. The serial follows from the name's length: "server" gives
    // 0x1006.
    run("openssl x509 -req -in " + quote(base + ".csr") + " -CA " + quote(dir_.path() + "/" + issuer + ".pem") +
        " -CAkey " + quote(key(keyKind)) + " -set_serial 0x" + std::to_string(1000 + name.size()) +
        " -days 30 -extfile " + quote(base + ".cnf") + " -extensions ext" + (empty ? " -subj /" : "") + " -out " +
        quote(base + ".pem"));
    return base + ".pem";
}

std::string Kit::certtool(const std::string& name, const std::string& templateText) {
    const std::string base = dir_.path() + "/" + name;
    zarviktest::writeFile(base + ".tmpl", templateText);
    run("certtool --generate-self-signed --load-privkey " + quote(key("ec256")) + " --template " +
        quote(base + ".tmpl") + " --outfile " + quote(base + ".pem"));
    return base + ".pem";
}

X509Ptr Kit::load(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    // The file is closed before the result is checked, so the failing path does not leave it open.
    std::fclose(file);
    if (certificate == nullptr) throw std::runtime_error("cannot read " + path);
    return X509Ptr(certificate);
}

// Builds the names from the inside out, since each DER length must be known before its header is
// written. One Dns name "a.b" becomes 82 03 61 2E 62, is wrapped as 30 05 82 03 61 2E 62, and
// comes out as DER:30058203612E62.
std::string rawSanExtension(const std::vector<RawName>& names) {
    auto tlv = [](unsigned char tag, const std::string& body) {
        return std::string(1, static_cast<char>(tag)) + derLength(body.size()) + body;
    };
    std::string list;
    for (const auto& name : names) {
        if (name.kind == RawName::Dns) {
            list += tlv(0x82, name.value);
            continue;
        }
        const std::string oid = name.kind == RawName::SrvName ? std::string("\x2B\x06\x01\x05\x05\x07\x08\x07", 8)
                                                              : std::string("\x2B\x06\x01\x05\x05\x07\x08\x05", 8);
        const std::string value = tlv(name.kind == RawName::SrvName ? 0x16 : 0x0C, name.value);
        // These kinds are a pair of object identifier and value, with the value in a wrapper of
        // its own, hence the two nested 0xA0 levels.
        list += tlv(0xA0, tlv(0x06, oid) + tlv(0xA0, value));
    }
    return "subjectAltName = DER:" + hex(tlv(0x30, list));
}

// Takes the text after the equals sign up to the line end, so "AB:CD" becomes "ab cd ". The
// closing blank is added by hand because no colon follows the last pair.
std::string opensslFingerprint(const std::string& pemPath) {
    std::string line = run("openssl x509 -noout -fingerprint -sha1 -in " + quote(pemPath));
    const auto equals = line.find('=');
    std::string pairs = line.substr(equals + 1);
    std::string result;
    for (char c : pairs) {
        if (c == '\n' || c == '\r') break;
        if (c == ':') {
            result += ' ';
        } else {
            result += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        }
    }
    return result + " ";
}

std::string oracle(const std::string& pemPath, const std::vector<std::string>& ids) {
    std::string command =
        "/usr/bin/python3 " + quote(std::string(ZARVIK_CERT_TEST_DIR) + "/identity_oracle.py") + " " + quote(pemPath);
    for (const auto& id : ids) command += " " + quote(id);
    const std::string output = run(command);
    std::string answers;
    for (char c : output) {
        // Keeps the answer characters and drops separators and line ends, so a caller can compare
        // the result with a string such as "10x".
        if (c == '0' || c == '1' || c == 'x') answers += c;
    }
    return answers;
}

}  // namespace certkit
