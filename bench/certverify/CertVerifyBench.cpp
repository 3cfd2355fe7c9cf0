// A full verification of a handshake's store context by the certificate
// verifier (OpenSSL platform check against the test root, identity, key
// usage, ignore policy, handler) against OpenSSL's own X509_verify_cert and
// X509_check_host on the same chain.

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "TestCertificateAuthority.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"

namespace {

X509* loadPem(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) throw std::runtime_error("no certificate in " + path);
    return certificate;
}

struct Chain {
    std::string dir;
    std::string root;
    X509* leaf = nullptr;
    X509* intermediate = nullptr;
    STACK_OF(X509) * untrusted = nullptr;
    X509_STORE* emptyStore = nullptr;

    Chain() {
        char pattern[] = "/tmp/zarvik-certverify-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        // RSA-2048, the chain of the figures recorded so far: the signature
        // checks are most of what is measured.
        zarviktest::TestCertificateAuthority ca(dir + "/ca", 2048);
        root = ca.rootCertificate();
        leaf = loadPem(ca.intermediateLeaf().certificate);
        intermediate = loadPem(ca.intermediateCertificate());
        untrusted = sk_X509_new_null();
        sk_X509_push(untrusted, intermediate);
        emptyStore = X509_STORE_new();
    }
    ~Chain() {
        X509_STORE_free(emptyStore);
        sk_X509_free(untrusted);
        X509_free(intermediate);
        X509_free(leaf);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// The chain lives until the process ends (the verifier's statics may still
// use it while they are torn down); only its directory goes at exit.
std::string g_chainDir;

void removeChainDir() {
    std::error_code ignored;
    std::filesystem::remove_all(g_chainDir, ignored);
}

Chain& chain() {
    static Chain* c = [] {
        auto* made = new Chain();
        g_chainDir = made->dir;
        std::atexit(removeChainDir);
        return made;
    }();
    return *c;
}

// What the TLS library hands to the verify callback of a handshake.
X509_STORE_CTX* handshakeContext(X509_STORE* store) {
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, chain().leaf, chain().untrusted);
    return context;
}

void BM_CertVerifierFullVerification(benchmark::State& state) {
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(chain().root);
    auto verifier = draxel::cert::CertVerifierFactory::createCertVerifier();
    verifier->addPolicy(draxel::cert::InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    const std::vector<std::string> names{"localhost"};
    for (auto _ : state) {
        X509_STORE_CTX* context = handshakeContext(chain().emptyStore);
        const auto result = verifier->verifyCertificate(static_cast<X509_STORE_CTX const*>(context), names);
        if (result.result != draxel::cert::CertResult::SUCCESS) state.SkipWithError("verification failed");
        X509_STORE_CTX_free(context);
    }
}
BENCHMARK(BM_CertVerifierFullVerification);

void BM_OpenSslVerifyCertAndCheckHost(benchmark::State& state) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, chain().root.c_str());
    for (auto _ : state) {
        X509_STORE_CTX* context = handshakeContext(store);
        const bool ok = X509_verify_cert(context) == 1 &&
                        X509_check_host(chain().leaf, "localhost", std::strlen("localhost"), 0, nullptr) == 1;
        if (!ok) state.SkipWithError("verification failed");
        X509_STORE_CTX_free(context);
    }
    X509_STORE_free(store);
}
BENCHMARK(BM_OpenSslVerifyCertAndCheckHost);

}  // namespace

int main(int argc, char** argv) {
    draxellogger::setLevel(draxellogger::Level::Error);
    chain();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
