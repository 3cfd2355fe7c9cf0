// Containers, certificate data and identities over real certificates and
// real store contexts.

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

#include "CertKit.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertContainer.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/Identity.h"

using namespace draxel::cert;

namespace {

// A store context over a target certificate and an untrusted chain, as a
// TLS handshake hands it over.
class StoreContext {
public:
    // The stack borrows its certificates, because sk_X509_push adds no reference, and the context
    // keeps plain pointers to the target and the stack. The certificates passed in must therefore
    // outlive this object. No verification runs here; the context is merely set up.
    StoreContext(X509* target, const std::vector<X509*>& untrusted)
        : store_(X509_STORE_new()), chain_(sk_X509_new_null()), context_(X509_STORE_CTX_new()) {
        for (X509* certificate : untrusted) sk_X509_push(chain_, certificate);
        X509_STORE_CTX_init(context_, store_, target, chain_);
    }
    ~StoreContext() {
        // The context goes first since it refers to the chain and the store. sk_X509_free releases
        // the stack but not the certificates in it, which stay with their owners.
        X509_STORE_CTX_free(context_);
        sk_X509_free(chain_);
        X509_STORE_free(store_);
    }
    X509_STORE_CTX* get() const { return context_; }

private:
    X509_STORE* store_;
    STACK_OF(X509) * chain_;
    X509_STORE_CTX* context_;
};

// The leaf and the three "ca" certificates are self-signed and do not form a real chain. That is
// enough where contents and order are checked and nothing is verified.
class CertificateDataFixture : public ::testing::Test {
protected:
    void SetUp() override {
        leafPath = kit.make("leaf", "/CN=leaf.example.com", {"subjectAltName = DNS:leaf.example.com"});
        leaf = certkit::Kit::load(leafPath);
        for (int i = 0; i < 3; ++i) {
            chainPaths.push_back(kit.make("chain" + std::to_string(i), "/CN=ca" + std::to_string(i)));
            chain.push_back(certkit::Kit::load(chainPaths.back()));
        }
    }
    // The expected PEM is the file as openssl wrote it, so the library's text must match it to the
    // last line break.
    std::string pem(const std::string& path) { return zarviktest::readFile(path); }

    certkit::Kit kit;
    std::string leafPath;
    certkit::X509Ptr leaf;
    std::vector<std::string> chainPaths;
    std::vector<certkit::X509Ptr> chain;
};

}  // namespace

TEST_F(CertificateDataFixture, ContainersInLeafAndChainMode) {
    draxellogger::LogCapture capture;
    CertContainerFactory factory;
    // The cast to a const pointer selects the overload for a single certificate; the one for a
    // store context is selected the same way below.
    auto leafMode = factory.buildCertContainer(static_cast<const X509*>(leaf.get()));
    EXPECT_TRUE(leafMode->isLeafCert());
    EXPECT_TRUE(leafMode->isValid());
    // The container has to hand back the same object, not an equal copy.
    EXPECT_EQ(leafMode->getLeafCert(), leaf.get());
    // Asking a leaf container for a chain is a caller's mistake that is answered with null and a
    // log entry, not with an exception.
    EXPECT_EQ(leafMode->getCertChain(), nullptr);
    EXPECT_TRUE(capture.contains("Unexpected condition. Unable to return a cert chain from a leaf cert"));

    StoreContext context(leaf.get(), {chain[0].get()});
    auto chainMode = factory.buildCertContainer(static_cast<const X509_STORE_CTX*>(context.get()));
    EXPECT_FALSE(chainMode->isLeafCert());
    EXPECT_TRUE(chainMode->hasValidLeafCert());
    EXPECT_EQ(chainMode->getLeafCert(), leaf.get());
    EXPECT_EQ(chainMode->getCertChain(), context.get());

    capture.clear();
    // The chain holds a certificate but the target is null, so validity must follow from the
    // target and not from the chain.
    StoreContext noTarget(nullptr, {chain[0].get()});
    CertContainerImpl empty(static_cast<const X509_STORE_CTX*>(noTarget.get()));
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getLeafCert(), nullptr);
    EXPECT_TRUE(capture.contains("Unexpected condition. Unable to return a leaf cert when hasValidLeafCert fails"));
    EXPECT_FALSE(CertContainerImpl().isValid());
    // The typed null picks the constructor for a certificate; a bare nullptr would not tell the
    // pointer types apart.
    EXPECT_FALSE(CertContainerImpl(static_cast<const X509*>(nullptr)).isValid());
}

TEST_F(CertificateDataFixture, FingerprintCommonNameAndPemOfALeaf) {
    CertificateDataImpl data(static_cast<const X509*>(leaf.get()));
    EXPECT_EQ(data.getFingerprint(), certkit::opensslFingerprint(leafPath));
    // SHA-1 gives 20 bytes, and two digits and a blank for each make 60 characters.
    EXPECT_EQ(data.getFingerprint().size(), 60u);
    EXPECT_EQ(data.getCommonName(), "leaf.example.com");
    EXPECT_EQ(data.getPem(), std::vector<std::string>{pem(leafPath)});
    // With SHA-256 the same layout has 32 bytes, so 96 characters.
    EXPECT_EQ(CertificateValidityCache::generateFingerprint(leaf.get(), EVP_sha256()).size(), 96u);

    draxellogger::LogCapture capture;
    // Data built from a null certificate stays usable: its getters return empty values and the
    // reason is logged.
    CertificateDataImpl none(static_cast<const X509*>(nullptr));
    EXPECT_EQ(none.getFingerprint(), "");
    EXPECT_EQ(none.getCommonName(), "");
    EXPECT_TRUE(none.getPem().empty());
    EXPECT_TRUE(capture.contains("The provided X509 pointer is NULL"));
    EXPECT_EQ(CertificateValidityCache::generateFingerprint(nullptr), "");
}

TEST_F(CertificateDataFixture, PemListOfAChainWithOrWithoutTheLeafAtItsHead) {
    const std::string leafPem = pem(leafPath);
    {
        StoreContext context(leaf.get(), {chain[0].get(), chain[1].get(), chain[2].get()});
        CertificateDataImpl data(static_cast<const X509_STORE_CTX*>(context.get()));
        // The target certificate comes first, followed by the untrusted ones in the order they
        // were pushed.
        EXPECT_EQ(data.getPem(),
                  (std::vector<std::string>{leafPem, pem(chainPaths[0]), pem(chainPaths[1]), pem(chainPaths[2])}));
        EXPECT_EQ(data.getFingerprint(), certkit::opensslFingerprint(leafPath));
        EXPECT_EQ(data.getCommonName(), "leaf.example.com");
    }
    {
        // The server sent the leaf first: it stands twice.
        StoreContext context(leaf.get(), {leaf.get(), chain[0].get(), chain[1].get()});
        auto container = CertContainerFactory().buildCertContainer(static_cast<const X509_STORE_CTX*>(context.get()));
        auto data = CertificateDataFactory().buildCertificateData(container);
        // The path through both factories is used here, from context to container to data. The
        // leaf is listed once as the target and once from the chain, and duplicates are not
        // removed.
        EXPECT_EQ(data->getPem(), (std::vector<std::string>{leafPem, leafPem, pem(chainPaths[0]), pem(chainPaths[1])}));
    }
    {
        draxellogger::LogCapture capture;
        StoreContext context(leaf.get(), {chain[0].get(), nullptr, chain[2].get()});
        CertificateDataImpl data(static_cast<const X509_STORE_CTX*>(context.get()));
        // A null entry ends the list and is not skipped: the certificate at index 2 is good, yet
        // it is missing from the result.
        EXPECT_EQ(data.getPem(), (std::vector<std::string>{leafPem, pem(chainPaths[0])}));
        EXPECT_TRUE(capture.contains("Certificate at index 1 is NULL in cert chain"));
    }
    {
        draxellogger::LogCapture capture;
        // Without a target the chain is not used at all, so the PEM list is empty although the
        // stack holds a certificate.
        StoreContext noTarget(nullptr, {chain[0].get()});
        CertificateDataImpl data(static_cast<const X509_STORE_CTX*>(noTarget.get()));
        EXPECT_TRUE(data.getPem().empty());
        EXPECT_EQ(data.getFingerprint(), "");
        EXPECT_TRUE(capture.contains("The provided X509_STORE_CTX pointer is NULL"));
        CertificateDataImpl invalid(std::make_shared<CertContainerImpl>());
        EXPECT_TRUE(invalid.getPem().empty());
        EXPECT_TRUE(capture.contains("The provided CertContainer doesn't contain a valid certificate"));
    }
}

TEST(Identity, TrimmingMandatoryIdentifiersAndDisplay) {
    const Identity padded = IdentityBuilder().referenceIdentifier(" \t host.example.com\r\n").build();
    EXPECT_TRUE(padded.isValid());
    EXPECT_EQ(padded.getNonEmptyReferenceIdentifiers(), std::vector<std::string>{"host.example.com"});
    EXPECT_EQ(padded.getIdentifierToDisplay(), "host.example.com");

    // The capture is opened at debug level so that messages below the usual level are caught too.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // Vertical tabs and form feeds count as blanks, so both identifiers are empty after trimming
    // and nothing is left to match. An invalid identity also prints as an empty string.
    const Identity blanks = IdentityBuilder().referenceIdentifiers({" \v\f ", ""}).build();
    EXPECT_FALSE(blanks.isValid());
    EXPECT_TRUE(capture.contains("No valid reference identifier stored. The identity is invalid"));
    EXPECT_EQ(blanks.getMatchedReferenceIdentifier(), "");
    EXPECT_EQ(blanks.toString(), "");

    // An empty mandatory identifier spoils the identity although the reference identifier is good.
    // Setting none at all, as in the next case, is allowed.
    const Identity emptyMandatory =
        IdentityBuilder().referenceIdentifier("a.example.com").mandatoryReferenceIdentifier("").build();
    EXPECT_FALSE(emptyMandatory.isValid());
    EXPECT_TRUE(capture.contains("Empty mandatory reference identifier stored. The identity is invalid"));
    const Identity noMandatory = IdentityBuilder().referenceIdentifier("a.example.com").build();
    EXPECT_TRUE(noMandatory.isValid());
    EXPECT_FALSE(noMandatory.hasValidMandatoryReferenceIdentifier());
    EXPECT_EQ(noMandatory.getMandatoryReferenceIdentifier(), "");

    const Identity full = IdentityBuilder()
                              .referenceIdentifiers({"", " b.example.com ", "c.example.com"})
                              .mandatoryReferenceIdentifier("m.example.com")
                              .identifierToDisplay("Example Server")
                              .build();
    EXPECT_TRUE(full.isValid());
    // The getter drops the empty entry and trims the others, while toString() below shows the list
    // as it was given, blanks included.
    EXPECT_EQ(full.getNonEmptyReferenceIdentifiers(), (std::vector<std::string>{"b.example.com", "c.example.com"}));
    // Until a match is set, the mandatory identifier stands in for it.
    EXPECT_EQ(full.getMatchedReferenceIdentifier(), "m.example.com");
    EXPECT_EQ(full.getIdentifierToDisplay(), "Example Server");
    // The match can be set on a const identity, so a const object may still change its matched
    // identifier and its printed text.
    full.setMatchedReferenceIdentifier("c.example.com");
    EXPECT_EQ(full.getMatchedReferenceIdentifier(), "c.example.com");
    EXPECT_EQ(full.toString(),
              "Mandatory reference identifier: 'm.example.com'; Reference identifiers: ['', ' b.example.com ', "
              "'c.example.com']; Identifier to display: 'Example Server'; Matched reference Identifier: "
              "'c.example.com'");

    // Without display text or mandatory identifier: the first non-empty one.
    const Identity plain = IdentityBuilder().referenceIdentifiers({" ", "first.example.com", "second"}).build();
    EXPECT_EQ(plain.getIdentifierToDisplay(), "first.example.com");
    // Parts that were not set are left out of the text, and so are the display and matched
    // identifiers that would be derived.
    EXPECT_EQ(plain.toString(), "Reference identifiers: [' ', 'first.example.com', 'second']");
    // The list is replaced, not extended.
    const Identity replaced = IdentityBuilder().referenceIdentifiers({"x", "y"}).referenceIdentifier("z").build();
    EXPECT_EQ(replaced.getNonEmptyReferenceIdentifiers(), std::vector<std::string>{"z"});
}

namespace {

// What the verify callback saw of the store context during a real chain check.
struct Seen {
    std::vector<std::string> pem;
    std::string fingerprint;
    bool containerValid = false;
};
// An OpenSSL verify callback is a plain function and cannot capture anything, so the test passes
// its record through this pointer. It is null outside the verification.
Seen* gSeen = nullptr;

int recordContext(int ok, X509_STORE_CTX* context) {
    // OpenSSL may call back several times during one verification. The first call fills `pem`, and
    // the later ones then leave the record alone.
    if (gSeen != nullptr && gSeen->pem.empty()) {
        CertificateDataImpl data(static_cast<const X509_STORE_CTX*>(context));
        gSeen->pem = data.getPem();
        gSeen->fingerprint = data.getFingerprint();
        gSeen->containerValid = CertContainerImpl(static_cast<const X509_STORE_CTX*>(context)).isValid();
    }
    // The incoming verdict is returned unchanged, so recording does not turn a failure into a
    // success or the reverse.
    return ok;
}

}  // namespace

TEST(CertificateDataChain, StoreContextOfARealChainVerification) {
    certkit::Kit kit;
    const std::string root =
        kit.make("root", "/CN=Test Root", {"basicConstraints = critical, CA:TRUE", "keyUsage = keyCertSign"});
    // The issuer is looked up by the name "root", so the certificates must be made from the top
    // down. CA:TRUE and keyCertSign are what let the root and the intermediate vouch for the next
    // certificate.
    const std::string intermediate = kit.signed_("intermediate", "/CN=Test Intermediate", "root",
                                                 {"basicConstraints = critical, CA:TRUE", "keyUsage = keyCertSign"});
    const std::string leafPath =
        kit.signed_("server", "/CN=server.example.com", "intermediate", {"subjectAltName = DNS:server.example.com"});
    auto rootCert = certkit::Kit::load(root);
    auto intermediateCert = certkit::Kit::load(intermediate);
    auto leafCert = certkit::Kit::load(leafPath);

    // The server sends its leaf and the intermediate; the root is trusted.
    X509_STORE* store = X509_STORE_new();
    // The store takes a reference of its own, so rootCert keeps its ownership and can be released
    // as usual.
    X509_STORE_add_cert(store, rootCert.get());
    X509_STORE_set_verify_cb(store, recordContext);
    STACK_OF(X509)* sent = sk_X509_new_null();
    // The leaf is pushed first, as a TLS server sends it, which leads to the repeated leaf
    // expected below.
    sk_X509_push(sent, leafCert.get());
    sk_X509_push(sent, intermediateCert.get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leafCert.get(), sent);
    Seen seen;
    // The pointer must be set before the verification starts and cleared before `seen` goes out of
    // scope, as the callback writes through it.
    gSeen = &seen;
    EXPECT_EQ(X509_verify_cert(context), 1);
    gSeen = nullptr;
    // The context can be freed before the checks because the callback stored strings and a flag,
    // not pointers into it.
    X509_STORE_CTX_free(context);
    sk_X509_free(sent);
    X509_STORE_free(store);

    EXPECT_TRUE(seen.containerValid);
    EXPECT_EQ(seen.fingerprint, certkit::opensslFingerprint(leafPath));
    // The trusted root is absent: the list comes from the target and the certificates sent, not
    // from the chain that the verification built.
    EXPECT_EQ(seen.pem, (std::vector<std::string>{zarviktest::readFile(leafPath), zarviktest::readFile(leafPath),
                                                  zarviktest::readFile(intermediate)}));
}
