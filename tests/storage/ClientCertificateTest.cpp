// Client certificate pairs outside a Java VM: the stub store, and the
// conversion to the TLS library's objects and the issuer search over pairs
// made by the openssl command line.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClientCertificates.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CertificatePrivateKeyManagement.h"
#include "draxelstorage/CertificatesUtils.h"
#include "draxelstorage/NativePrivateKeyManagement.h"

using draxel::SecureString;
using namespace draxel::storage;
using zarviktest::ClientCertificates;
using Result = CertificatePrivateKeyManagementResult::Result;

namespace {

// The members are built in the order they are declared, so dir must stay above maker, which takes
// its path. Both authorities have to exist before a pair is issued, as issue refers to them by
// name. Three pairs share the authority "ca", which lets the tests check which of several
// candidates is picked.
struct Pairs {
    zarviktest::TempDir dir{"client-certs"};
    ClientCertificates maker{dir.path()};
    zarviktest::ClientPairFiles rsaFromPkcs12, rsaNoCnIssuer, ecKey, otherRsa;
    Pairs() {
        maker.makeAuthority("ca", "/O=Zarvik Test/CN=Zarvik Client CA");
        // Has no common name on purpose: the issuer text of its certificates must then fall back
        // to the whole subject line.
        maker.makeAuthority("ca-no-cn", "/O=Zarvik Test/OU=Client Authority");
        ecKey = maker.issue("ec-client", "ca", ClientCertificates::KeyType::Ec, ClientCertificates::Container::Pem);
        rsaFromPkcs12 =
            maker.issue("rsa-client", "ca", ClientCertificates::KeyType::Rsa, ClientCertificates::Container::Pkcs12);
        rsaNoCnIssuer =
            maker.issue("rsa-no-cn", "ca-no-cn", ClientCertificates::KeyType::Rsa, ClientCertificates::Container::Pem);
        otherRsa = maker.issue("other", "ca", ClientCertificates::KeyType::Rsa, ClientCertificates::Container::Pem);
    }
};

// The pairs are made on the first call and shared by the tests in this process, so tests must not
// change them. The object is never deleted, which keeps the returned reference valid until the
// process ends.
Pairs& pairs() {
    static auto* made = new Pairs();
    return *made;
}

SecureString bytesOf(const std::string& path) { return SecureString(zarviktest::readFile(path)); }

// Both halves are DER, the form the conversion accepts; the cases that should fail put other forms
// together by hand.
CertificatePrivateKeyPair pairOf(const zarviktest::ClientPairFiles& files) {
    return {bytesOf(files.certificateDer), bytesOf(files.keyDer)};
}

// With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released with
// OPENSSL_free, after the bytes are copied.
std::string derOf(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

std::string issuerOf(const zarviktest::ClientPairFiles& files) {
    const std::string der = zarviktest::readFile(files.certificateDer);
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a cursor of
    // its own.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // The returned array belongs to the caller and is freed here with delete[]. It is read after
    // the certificate has been freed, so it must be a copy. A null result becomes "<null>" to keep
    // it apart from an empty name.
    const std::unique_ptr<char[]> issuer(CertificatesUtils::getCertificateIssuer(certificate));
    X509_free(certificate);
    return issuer ? std::string(issuer.get()) : std::string("<null>");
}

}  // namespace

// Without a Java VM both modes must give the default implementation, whose store, retrieve and
// remove report that they are not implemented.
TEST(ClientCertificates, OutsideAJvmEveryStoreIsTheStub) {
    EXPECT_EQ(keyStoreSource(), KeyStoreSource::PlatformKeyStore);
    // Declared outside the loop, so the messages of both modes are still there for the checks
    // after it.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    for (const bool sdkMode : {false, true}) {
        SCOPED_TRACE(sdkMode);
        auto store = CertificatePrivateKeyManagement::createCertificatePrivateKeyManagement(sdkMode);
        ASSERT_NE(std::dynamic_pointer_cast<DefaultCertificatePrivateKeyManagementImpl>(store), nullptr);
        CertificatePrivateKeyPair pair{SecureString(std::string("cert")), SecureString(std::string("key"))};
        EXPECT_EQ(store->store("id", pair), CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED);
        EXPECT_EQ(store->retrieve("id", pair), CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED);
        EXPECT_EQ(store->remove("id"), CertificatePrivateKeyManagementResult::FAILED_NOT_IMPLEMENTED);
        // The one call that succeeds: with nothing ever stored, there is nothing to clear.
        EXPECT_EQ(store->reset(), CertificatePrivateKeyManagementResult::SUCCESS);
    }
    EXPECT_TRUE(capture.contains("Creating 'Certificate Private Key Management' object for 'Quelto SDK Mode'"));
    EXPECT_TRUE(capture.contains("The operation is not supported on the current platform."));
    EXPECT_TRUE(
        capture.contains("Unable to reset the certificates on an unsupported platform, returning success as "
                         "the system remains unaffected."));
    std::vector<CertificatePrivateKeyPair> found;
    // The issuer search has no store to look in either: it returns false and adds nothing to the
    // list.
    EXPECT_FALSE(
        UserCertificateRetrieval::createUserCertificateRetrievalPtr()->getCertificateMatchingIssuer("x", found));
    EXPECT_TRUE(found.empty());
}

// The numbers are written out so that a renumbered result is noticed. A value without a name, here
// 10, prints as its number.
TEST(ClientCertificates, ResultNames) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "SUCCESS"},
        {1, "FAILED_NOT_IMPLEMENTED"},
        {4, "FAILED_CERTIFICATE_DOES_NOT_CONTAIN_A_PRIVATE_KEY"},
        {5, "FAILED_COULD_NOT_ADD_PRIVATE_KEY_TO_CERTIFICATE"},
        {9, "FAILED_INTERNAL_ERROR"},
        {10, "10"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        out << static_cast<Result>(c.first);
        EXPECT_EQ(out.str(), c.second);
    }
}

// A pair converts only if the certificate is DER, the key is an RSA key in the accepted form and
// the two belong together. The expected warning tells which half was refused.
TEST(ClientCertificates, ConversionHandsOutOnlyAMatchingRsaPair) {
    auto& made = pairs();
    // The warning is read only for cases that should fail, so it is null for the others.
    struct Case {
        const char* name;
        CertificatePrivateKeyPair pair;
        bool converts;
        const char* warning;
    };
    // In "key of another certificate" both halves are usable by themselves, so only the comparison
    // between them can refuse the pair. The PKCS#8 case uses the right key for its certificate, so
    // there only the wrapping is at fault.
    const std::vector<Case> cases = {
        {"RSA pair from PKCS#12", pairOf(made.rsaFromPkcs12), true, nullptr},
        {"RSA pair from PEM", pairOf(made.rsaNoCnIssuer), true, nullptr},
        {"EC key", pairOf(made.ecKey), false, "Failed to obtain private key"},
        {"key of another certificate",
         {bytesOf(made.rsaFromPkcs12.certificateDer), bytesOf(made.otherRsa.keyDer)},
         false,
         "Failed to obtain private key"},
        {"PKCS#8 key",
         {bytesOf(made.otherRsa.certificateDer), bytesOf(made.otherRsa.pkcs8KeyDer)},
         false,
         "Failed to obtain private key"},
        {"certificate in PEM",
         {bytesOf(made.otherRsa.certificatePem), bytesOf(made.otherRsa.keyDer)},
         false,
         "Failed to obtain certificate"},
        {"empty certificate", {SecureString(), bytesOf(made.otherRsa.keyDer)}, false, "Failed to obtain certificate"},
        {"empty key", {bytesOf(made.otherRsa.certificateDer), SecureString()}, false, "Failed to obtain private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a warning from an earlier one cannot satisfy the check.
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        // Both start as null so that the failing cases can show nothing was handed out, not even a
        // certificate that was read before its key was refused.
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        EXPECT_EQ(CertificatesUtils::convertBinaryCertificate2SSLCertificate(c.pair, &certificate, &key), c.converts);
        if (c.converts) {
            ASSERT_NE(certificate, nullptr);
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
            // Returns 1 only when the key's public part equals the one in the certificate.
            EXPECT_EQ(X509_check_private_key(certificate, key), 1);
        } else {
            EXPECT_EQ(certificate, nullptr);
            EXPECT_EQ(key, nullptr);
            EXPECT_TRUE(capture.contains(c.warning));
        }
        // The caller owns what the conversion hands out. Both free functions accept null, so the
        // failing cases need no branch.
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
}

// The key type plays no part in reading the issuer: the RSA and the EC certificate of the same
// authority give the same name.
TEST(ClientCertificates, IssuerIsTheCommonNameOrTheWholeOneLineName) {
    auto& made = pairs();
    EXPECT_EQ(issuerOf(made.rsaFromPkcs12), "Zarvik Client CA");
    EXPECT_EQ(issuerOf(made.ecKey), "Zarvik Client CA");
    EXPECT_EQ(issuerOf(made.rsaNoCnIssuer), "/O=Zarvik Test/OU=Client Authority");
    // No certificate gives a null pointer, not an empty string.
    EXPECT_EQ(CertificatesUtils::getCertificateIssuer(nullptr), nullptr);
}

TEST(ClientCertificates, BestMatchSkipsNonRsaKeysAndComparesExactly) {
    auto& made = pairs();
    // The EC pair comes first and has the wanted issuer: it is skipped.
    const std::vector<CertificatePrivateKeyPair> stored = {pairOf(made.ecKey), pairOf(made.rsaNoCnIssuer),
                                                           pairOf(made.rsaFromPkcs12), pairOf(made.otherRsa)};
    // A null expected pair means that the search must find nothing.
    struct Case {
        const char* issuer;
        const zarviktest::ClientPairFiles* expected;
    };
    // Two usable pairs have the issuer "Zarvik Client CA", rsaFromPkcs12 and otherRsa; the one
    // stored first wins. Other letter case, a mere beginning of the name and an empty name all
    // match nothing.
    const std::vector<Case> cases = {
        {"Zarvik Client CA", &made.rsaFromPkcs12},
        {"/O=Zarvik Test/OU=Client Authority", &made.rsaNoCnIssuer},
        {"zarvik client ca", nullptr},
        {"Zarvik Client", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer);
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        const bool found = CertificatesUtils::getBestMatchingCertificate(c.issuer, stored, &certificate, &key);
        EXPECT_EQ(found, c.expected != nullptr);
        if (c.expected != nullptr && found) {
            // The issuer alone could not tell the two RSA pairs of the same authority apart, so
            // the whole encoded certificate is compared with the file.
            EXPECT_EQ(derOf(certificate), zarviktest::readFile(c.expected->certificateDer));
            EXPECT_EQ(X509_check_private_key(certificate, key), 1);
        }
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    // An empty list finds nothing, and a null output pointer makes the search return false even
    // though a matching pair is stored.
    EXPECT_FALSE(CertificatesUtils::getBestMatchingCertificate("Zarvik Client CA", {}, &certificate, &key));
    EXPECT_FALSE(CertificatesUtils::getBestMatchingCertificate("Zarvik Client CA", stored, nullptr, &key));
}
