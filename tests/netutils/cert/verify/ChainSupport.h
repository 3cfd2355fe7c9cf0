#pragma once
// Certificates of the shared test authority loaded for verification, the
// store context a TLS handshake would hand over (target + the chain the
// server sent), and a platform verifier of fixed answers for the checks that
// do not depend on trust.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "draxelnetutils/cert/PlatformCertVerifier.h"

namespace chaintest {

using Set = std::set<draxel::cert::CertStatus::Status>;

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate of a PEM file, in order.
inline std::vector<X509Ptr> loadAll(const std::string& path) {
    std::vector<X509Ptr> out;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    while (X509* c = PEM_read_X509(file, nullptr, nullptr, nullptr)) out.emplace_back(c);
    std::fclose(file);
    if (out.empty()) throw std::runtime_error("no certificate in " + path);
    return out;
}

inline X509Ptr load(const std::string& path) { return std::move(loadAll(path).front()); }

// A store context over `leaf` and `chain` as the handshake builds it (not
// verified; the verifier only reads it).
class HandshakeContext {
public:
    HandshakeContext(X509* leaf, const std::vector<X509*>& chain)
        : store_(X509_STORE_new()), context_(X509_STORE_CTX_new()), chain_(sk_X509_new_null()) {
        for (X509* c : chain) sk_X509_push(chain_, c);
        if (X509_STORE_CTX_init(context_, store_, leaf, chain.empty() ? nullptr : chain_) != 1) {
            throw std::runtime_error("X509_STORE_CTX_init failed");
        }
    }
    ~HandshakeContext() {
        X509_STORE_CTX_free(context_);
        sk_X509_free(chain_);
        X509_STORE_free(store_);
    }
    HandshakeContext(const HandshakeContext&) = delete;
    HandshakeContext& operator=(const HandshakeContext&) = delete;
    X509_STORE_CTX* get() const { return context_; }

private:
    X509_STORE* store_;
    X509_STORE_CTX* context_;
    STACK_OF(X509) * chain_;
};

class FixedPlatform : public draxel::cert::PlatformCertVerifier {
public:
    explicit FixedPlatform(Set answer) : answer_(std::move(answer)) {}
    Set verifyCertificate(X509 const*) override {
        ++calls;
        return answer_;
    }
    Set verifyCertificate(X509_STORE_CTX const*) override {
        ++calls;
        return answer_;
    }
    std::atomic<int> calls{0};

private:
    Set answer_;
};

}  // namespace chaintest
