// Certificate identity matching and field parsing.
//
// Matching: a leaf with 50 DNS names; the reference identity is the 50th
// name (the worst case that still matches) and, separately, a wildcard
// covered by the last name. The library parses a certificate once per
// verification and then matches, so "ParseAndVerify" is the comparable
// figure to X509_check_host, which decodes the extension on every call;
// "VerifyOnly" is the match over an already parsed certificate.

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/AltNameParser.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/cert/KeyStrengthParser.h"
#include "draxelnetutils/cert/KeyUsageParser.h"

using namespace draxel::cert;

namespace {

// Times the library's certificate parsing and name matching beside OpenSSL's own host check on the
// same certificates. The first call of certificates() creates three self-signed certificates with
// the openssl command, which must be on the path, and keeps them in memory for the whole run. Each
// benchmark fetches its certificate before its timed loop, so generation stays out of the figures.
// The host names the benchmarks ask for must match the names generated there.
struct Certificates {
    X509* fifty = nullptr;
    X509* wildcard = nullptr;
    X509* typical = nullptr;
};

// Writes a small config holding the given extension lines, has openssl create a key and a
// self-signed certificate from it, and loads the PEM result. The caller owns the returned
// certificate. An unwritable config or a failing command throws.
X509* makeCertificate(const std::string& dir, const std::string& name, const std::string& extensions) {
    const std::string base = dir + "/" + name;
    FILE* config = std::fopen((base + ".cnf").c_str(), "w");
    if (config == nullptr) throw std::runtime_error("cannot write config");
    // The [dn] section can stay empty because -subj supplies the subject; [ext] is the section
    // that -extensions selects.
    std::fprintf(config, "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n[ext]\n%s\n", extensions.c_str());
    std::fclose(config);
    // -nodes leaves the key unencrypted, so openssl doesn't stop to ask for a passphrase.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + base + ".key -subj /CN=" + name +
                                ".example.com -days 30 -config " + base + ".cnf -extensions ext -out " + base +
                                ".pem >/dev/null 2>&1";
    // The command's output is discarded, so its exit status is the only sign of failure.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
    FILE* pem = std::fopen((base + ".pem").c_str(), "r");
    X509* certificate = PEM_read_X509(pem, nullptr, nullptr, nullptr);
    std::fclose(pem);
    // Only the certificate is used from here on; nothing signs with the key again.
    std::remove((base + ".key").c_str());
    return certificate;
}

const Certificates& certificates() {
    // The static initialiser runs once, and its result is never freed, so the pointers the
    // benchmarks take stay valid until the process ends. If it throws, the next call tries again.
    static Certificates* made = [] {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zarvik-cert-bench-XXXXXX";
        const std::string dir = mkdtemp(pattern);
        auto* result = new Certificates();
        std::string fifty = "subjectAltName = ";
        std::string wild = "subjectAltName = ";
        for (int i = 0; i < 50; ++i) {
            // Only entries after the first get a comma: "DNS:host0.example.com,
            // DNS:host1.example.com" and so on up to host49.
            fifty += (i ? ", DNS:host" : "DNS:host") + std::to_string(i) + ".example.com";
            // Every name gets a zone of its own, so the wildcard can't match early: i = 48 gives
            // host48.zone48.example.com and i = 49 gives *.zone49.example.com, the only entry that
            // covers leaf.zone49.example.com.
            wild += (i ? ", DNS:" : "DNS:") + std::string(i == 49 ? "*" : "host" + std::to_string(i)) + ".zone" +
                    std::to_string(i) + ".example.com";
        }
        result->fifty = makeCertificate(dir, "fifty", fifty);
        result->wildcard = makeCertificate(dir, "wild", wild);
        result->typical =
            makeCertificate(dir, "typical",
                            "subjectAltName = DNS:www.example.com, DNS:example.com, DNS:*.cdn.example.com\n"
                            "keyUsage = digitalSignature, keyEncipherment\nextendedKeyUsage = serverAuth, clientAuth");
        // The certificates are already loaded into memory, so their files can go.
        std::system(("rm -rf " + dir).c_str());
        return result;
    }();
    return *made;
}

void Library_ParseAndVerify50(benchmark::State& state) {
    const X509* certificate = certificates().fifty;
    for (auto _ : state) {
        // A new parser in each iteration, so no parsed names carry over and every pass pays for
        // the parse.
        AltNameParserImpl parser;
        (void)parser.parse(certificate);
        benchmark::DoNotOptimize(parser.verify("host49.example.com"));
    }
}

void Library_VerifyOnly50(benchmark::State& state) {
    AltNameParserImpl parser;
    (void)parser.parse(certificates().fifty);
    for (auto _ : state) benchmark::DoNotOptimize(parser.verify("host49.example.com"));
}

void OpenSsl_CheckHost50(benchmark::State& state) {
    X509* certificate = certificates().fifty;
    for (auto _ : state) {
        // A length of 0 makes OpenSSL take the name as null-terminated; the null last argument
        // means the matched name isn't wanted back.
        benchmark::DoNotOptimize(X509_check_host(certificate, "host49.example.com", 0, 0, nullptr));
    }
}

void Library_ParseAndVerifyWildcard50(benchmark::State& state) {
    const X509* certificate = certificates().wildcard;
    for (auto _ : state) {
        AltNameParserImpl parser;
        (void)parser.parse(certificate);
        benchmark::DoNotOptimize(parser.verify("leaf.zone49.example.com"));
    }
}

void OpenSsl_CheckHostWildcard50(benchmark::State& state) {
    X509* certificate = certificates().wildcard;
    for (auto _ : state) {
        benchmark::DoNotOptimize(X509_check_host(certificate, "leaf.zone49.example.com", 0, 0, nullptr));
    }
}

// Everything the verifier reads of a leaf: names, usages, key, fingerprint,
// common name and PEM text.
void Library_ParseAllFieldsOfTypicalLeaf(benchmark::State& state) {
    const X509* certificate = certificates().typical;
    for (auto _ : state) {
        AltNameParserImpl names;
        KeyUsageParserImpl usage;
        KeyStrengthParserImpl strength;
        benchmark::DoNotOptimize(names.parse(certificate));
        benchmark::DoNotOptimize(usage.parse(certificate));
        benchmark::DoNotOptimize(strength.parse(certificate));
        // This object and its fingerprint are the only work added to the field-parser benchmark
        // below, so the difference between the two figures is their cost.
        CertificateDataImpl data(certificate);
        benchmark::DoNotOptimize(data.getFingerprint());
    }
}

void Library_ParseFieldParsersOfTypicalLeaf(benchmark::State& state) {
    const X509* certificate = certificates().typical;
    for (auto _ : state) {
        AltNameParserImpl names;
        KeyUsageParserImpl usage;
        KeyStrengthParserImpl strength;
        benchmark::DoNotOptimize(names.parse(certificate));
        benchmark::DoNotOptimize(usage.parse(certificate));
        benchmark::DoNotOptimize(strength.parse(certificate));
    }
}

}  // namespace

BENCHMARK(Library_ParseAndVerify50);
BENCHMARK(Library_VerifyOnly50);
BENCHMARK(OpenSsl_CheckHost50);
BENCHMARK(Library_ParseAndVerifyWildcard50);
BENCHMARK(OpenSsl_CheckHostWildcard50);
BENCHMARK(Library_ParseFieldParsersOfTypicalLeaf);
BENCHMARK(Library_ParseAllFieldsOfTypicalLeaf);

int main(int argc, char** argv) {
    // Parsing logs one info line per certificate; the measurement is of the
    // parsing, not of the log sink.
    draxellogger::setLevel(draxellogger::Level::Warning);
    // Takes the benchmark library's own flags out of argv, so whatever is left for the next check
    // is unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
