// The certificate verifier over the OpenSSL platform verifier and chains of
// the shared test authority, and over fixed platform answers for identity,
// usage, key strength and the ignore policies.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "CertKit.h"
#include "ChainSupport.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"

using namespace draxel::cert;
using chaintest::FixedPlatform;
using chaintest::HandshakeContext;
using chaintest::Set;
using Ignore = IgnoreInvalidCertConditionPolicy;

namespace {

// The first call creates the directory and later calls return the same one. It is held by pointer
// and not deleted, so no static destructor runs at exit while paths built from it may still be in
// use.
zarviktest::TempDir& directory() {
    static zarviktest::TempDir* dir = new zarviktest::TempDir("certverify");
    return *dir;
}

// One test authority serves the whole program. Its path comes from directory(), so the directory
// is always created first. Tests share its certificates, so a test that needs another shape of
// chain makes one with kit() instead of altering these.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// Certificates made here are referred to by name: signed_ takes the issuer as a name such as
// "id-root", which an earlier make has to have created. The kit is shared between tests, so a new
// test should choose names that the others don't use.
certkit::Kit& kit() {
    static auto* k = new certkit::Kit();
    return *k;
}

// The trust file and the default policies are set through static calls and so belong to the
// process, not to a verifier. The fixture sets the first before each test and clears both
// afterwards, which keeps the tests independent of their order.
class Verifier : public ::testing::Test {
protected:
    void SetUp() override { OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate()); }
    // GoogleTest runs this even when a failed ASSERT has left the test body early. A trust file or
    // default policy set halfway through a test therefore does not reach the next one.
    void TearDown() override {
        OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        draxel::common::DefaultPoliciesStore::removePolicy(
            draxel::common::Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION);
    }
    // The policy makes a refused certificate come back as a CertResult that the tests can inspect.
    // The platform is taken as a shared pointer by value, so a test can keep its own reference and
    // read the call counter of a FixedPlatform afterwards.
    static std::shared_ptr<CertVerifier> silentlyFailing(std::shared_ptr<PlatformCertVerifier> platform) {
        auto verifier = std::make_shared<CertVerifier>(std::move(platform));
        verifier->addPolicy(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
        return verifier;
    }
};

}  // namespace

TEST_F(Verifier, PlatformAnswersOfTheOpenSslVerifier) {
    auto& ca = authority();
    const auto intermediate = chaintest::load(ca.intermediateCertificate());
    struct Case {
        const char* name;
        std::string leaf;
        bool withIntermediate;
        // Puts the leaf into the extra chain as well, ahead of the intermediate. TLS peers' chains
        // often come in this form, and the repeated leaf must not stop the path from being built.
        bool leafRepeated;
        Set expected;
    };
    // Each row expects exactly one status, and the sets are compared whole, so an extra status
    // fails a row just as a missing one does. The two intermediateLeaf rows with VALID and the one
    // with UNTRUSTED_ROOT differ only in what the chain supplies.
    const std::vector<Case> cases = {
        {"root-signed leaf", ca.leaf().certificate, false, false, {CertStatus::VALID}},
        {"leaf and intermediate", ca.intermediateLeaf().certificate, true, false, {CertStatus::VALID}},
        {"leaf repeated before the intermediate", ca.intermediateLeaf().certificate, true, true, {CertStatus::VALID}},
        {"intermediate missing", ca.intermediateLeaf().certificate, false, false, {CertStatus::UNTRUSTED_ROOT}},
        {"expired", ca.expired().certificate, false, false, {CertStatus::EXPIRED}},
        {"not yet valid", ca.notYetValid().certificate, false, false, {CertStatus::NOT_YET_VALID}},
        {"self-signed", ca.selfSigned().certificate, false, false, {CertStatus::UNTRUSTED_ROOT}},
        {"untrusted root", ca.untrustedLeaf().certificate, false, false, {CertStatus::UNTRUSTED_ROOT}},
        {"1024-bit key", ca.weakKey().certificate, false, false, {CertStatus::WEAK_KEY}},
    };
    OpenSslPlatformCertVerifier platform;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto leaf = chaintest::load(c.leaf);
        // The chain holds only what the peer sends besides the leaf, which goes to the context
        // separately. It stores raw pointers, so the owners `leaf` and `intermediate` have to
        // outlive the context.
        std::vector<X509*> chain;
        if (c.leafRepeated) chain.push_back(leaf.get());
        if (c.withIntermediate) chain.push_back(intermediate.get());
        HandshakeContext context(leaf.get(), chain);
        EXPECT_EQ(platform.verifyCertificate(context.get()), c.expected);
        // Without extra certificates, the overload for a bare certificate has the same information
        // as the one for a context, so both must give the same answer. Only the two rows that
        // supply an intermediate skip this.
        if (chain.empty()) {
            EXPECT_EQ(platform.verifyCertificate(leaf.get()), c.expected);
        }
    }
    // A plain nullptr would fit both the certificate and the context overload, so the cast is
    // needed to choose one.
    EXPECT_EQ(platform.verifyCertificate(static_cast<X509 const*>(nullptr)), Set{CertStatus::INTERNAL_ERROR});

    // The system store does not know the test root; a missing bundle is an
    // internal error, never a pass.
    const auto leaf = chaintest::load(ca.leaf().certificate);
    // This is the leaf that was VALID in the first row, checked by the same `platform` object. The
    // changed answer shows that the trust setting takes effect at the check and is not fixed when
    // the verifier is constructed.
    OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    EXPECT_EQ(platform.verifyCertificate(leaf.get()), Set{CertStatus::UNTRUSTED_ROOT});
    // Nothing here creates this file. Expecting INTERNAL_ERROR and not UNTRUSTED_ROOT keeps a
    // broken configuration distinguishable from a certificate that was really judged.
    OpenSslPlatformCertVerifier::setTrustedCertificatesFile(directory().path() + "/missing.pem");
    EXPECT_EQ(platform.verifyCertificate(leaf.get()), Set{CertStatus::INTERNAL_ERROR});
}

TEST_F(Verifier, FinalResultsOverRealChainsUnderSilentFailure) {
    auto& ca = authority();
    const auto intermediate = chaintest::load(ca.intermediateCertificate());
    struct Case {
        const char* name;
        std::string leaf;
        bool withIntermediate;
        // Naming one of these is enough. With "other.test" and "localhost", a leaf for localhost
        // succeeds on the second entry. On rows that expect success the matching name has to come
        // last, because the check below compares matchedId with back().
        std::vector<std::string> identifiers;
        CertResult::Result code;
        Set statuses;
        CertIdentifierStatus::Status identifierStatus;
    };
    // The trust and identity checks report independently. An untrusted leaf with the right name
    // keeps identifierStatus SUCCESS, while the row with both problems expects both statuses, so
    // the verifier may not stop at the first one it finds.
    const std::vector<Case> cases = {
        {"trusted, host name",
         ca.leaf().certificate,
         false,
         {"localhost"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         CertIdentifierStatus::SUCCESS},
        {"trusted through an intermediate",
         ca.intermediateLeaf().certificate,
         true,
         {"other.test", "localhost"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         CertIdentifierStatus::SUCCESS},
        {"name mismatch",
         ca.leaf().certificate,
         false,
         {"other.test"},
         CertResult::FAILURE,
         {CertStatus::CN_NO_MATCH},
         CertIdentifierStatus::NO_MATCH_FOUND},
        {"untrusted root",
         ca.untrustedLeaf().certificate,
         false,
         {"localhost"},
         CertResult::FAILURE,
         {CertStatus::UNTRUSTED_ROOT},
         CertIdentifierStatus::SUCCESS},
        {"untrusted root and mismatch",
         ca.untrustedLeaf().certificate,
         false,
         {"other.test"},
         CertResult::FAILURE,
         {CertStatus::UNTRUSTED_ROOT, CertStatus::CN_NO_MATCH},
         CertIdentifierStatus::NO_MATCH_FOUND},
        {"expired",
         ca.expired().certificate,
         false,
         {"localhost"},
         CertResult::FAILURE,
         {CertStatus::EXPIRED},
         CertIdentifierStatus::SUCCESS},
        {"weak key",
         ca.weakKey().certificate,
         false,
         {"localhost"},
         CertResult::FAILURE,
         {CertStatus::WEAK_KEY},
         CertIdentifierStatus::SUCCESS},
    };
    auto verifier = silentlyFailing(PlatformCertVerifier::createInstance());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto leaf = chaintest::load(c.leaf);
        std::vector<X509*> chain;
        if (c.withIntermediate) chain.push_back(intermediate.get());
        HandshakeContext context(leaf.get(), chain);
        // The cast adds const to the context pointer so that the overload for a const
        // X509_STORE_CTX is the one called.
        const CertResult result = verifier->verifyCertificate(static_cast<X509_STORE_CTX const*>(context.get()),
                                                              c.identifiers, std::string("Server"));
        EXPECT_EQ(result.result, c.code);
        EXPECT_EQ(result.invalidReasons, c.statuses);
        // The two branches read different fields: a refused row checks why the name did or did not
        // match, and an accepted row checks which identifier matched.
        if (c.code == CertResult::FAILURE) {
            EXPECT_EQ(result.identifierStatus.result, c.identifierStatus);
        } else {
            EXPECT_EQ(result.identifierStatus.matchedId, c.identifiers.back());
        }
    }
}

// The platform here answers VALID whatever it is given, so each refusal in the table must come
// from the verifier's own checks of name, key usage and key strength.
TEST_F(Verifier, IdentityUsageAndStrengthChecksOfTheLeaf) {
    auto& k = kit();
    k.make("id-root", "/CN=Id Root", {"basicConstraints = critical,CA:TRUE"});
    k.make("id-root-1024", "/CN=Id Root 1024", {"basicConstraints = critical,CA:TRUE"}, "rsa1024");
    struct Case {
        const char* name;
        std::string certificate;
        std::string mandatory;  // "" for none
        std::vector<std::string> identifiers;
        CertResult::Result code;
        Set statuses;
        // Compared only on rows that expect SUCCESS, so the value on a FAILURE row has no effect
        // on the outcome.
        std::string matched;
    };
    // A mandatory identifier must match and so must at least one from the list. For m.test with
    // the list x.test and r.test, a leaf naming m.test and r.test passes and reports m.test as the
    // match; a leaf naming only one of the two is refused. Usage is judged separately: clientAuth
    // alone is WRONG_USAGE, while adding anyExtendedKeyUsage or having no usage extension at all
    // passes.
    const std::vector<Case> cases = {
        {"mandatory named, list not",
         k.signed_("m-only", "/CN=m-only", "id-root", {"subjectAltName = DNS:m.test"}),
         "m.test",
         {"r.test"},
         CertResult::FAILURE,
         {CertStatus::CN_NO_MATCH},
         ""},
        {"mandatory and list named",
         k.signed_("m-and-r", "/CN=m-and-r", "id-root", {"subjectAltName = DNS:m.test, DNS:r.test"}),
         "m.test",
         {"x.test", "r.test"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         "m.test"},
        {"list named, mandatory not",
         k.signed_("r-only", "/CN=r-only", "id-root", {"subjectAltName = DNS:r.test"}),
         "m.test",
         {"r.test"},
         CertResult::FAILURE,
         {CertStatus::CN_NO_MATCH},
         ""},
        {"common name fallback",
         k.signed_("cn-only", "/CN=cn.test", "id-root", {}),
         "",
         {"cn.test"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         "cn.test"},
        {"no key usage extensions",
         k.signed_("no-usage", "/CN=u.test", "id-root", {"subjectAltName = DNS:u.test"}),
         "",
         {"u.test"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         "u.test"},
        {"client authentication only",
         k.signed_("client-only", "/CN=u.test", "id-root",
                   {"subjectAltName = DNS:u.test", "extendedKeyUsage = clientAuth"}),
         "",
         {"u.test"},
         CertResult::FAILURE,
         {CertStatus::WRONG_USAGE},
         "u.test"},
        {"client authentication and any usage",
         k.signed_("client-any", "/CN=u.test", "id-root",
                   {"subjectAltName = DNS:u.test", "extendedKeyUsage = clientAuth, anyExtendedKeyUsage"}),
         "",
         {"u.test"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         "u.test"},
        {"certificate signing only",
         k.signed_("sign-only", "/CN=u.test", "id-root", {"subjectAltName = DNS:u.test", "keyUsage = keyCertSign"}),
         "",
         {"u.test"},
         CertResult::FAILURE,
         {CertStatus::WRONG_USAGE},
         "u.test"},
        {"wrong name and wrong usage",
         k.signed_("both-wrong", "/CN=u.test", "id-root",
                   {"subjectAltName = DNS:u.test", "extendedKeyUsage = clientAuth"}),
         "",
         {"v.test"},
         CertResult::FAILURE,
         {CertStatus::CN_NO_MATCH, CertStatus::WRONG_USAGE},
         ""},
        {"1024-bit key outside FIPS mode",
         k.signed_("weak", "/CN=u.test", "id-root-1024", {"subjectAltName = DNS:u.test"}, "rsa1024"),
         "",
         {"u.test"},
         CertResult::SUCCESS,
         {CertStatus::VALID},
         "u.test"},
    };
    auto platform = std::make_shared<FixedPlatform>(Set{CertStatus::VALID});
    auto verifier = silentlyFailing(platform);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto leaf = chaintest::load(c.certificate);
        // An empty `mandatory` selects the overload without that argument. It can't simply be
        // passed on, since an empty mandatory identifier is itself invalid input and would end in
        // INTERNAL_ERROR.
        const CertResult result = c.mandatory.empty()
                                      ? verifier->verifyCertificate(leaf.get(), c.identifiers)
                                      : verifier->verifyCertificate(leaf.get(), c.mandatory, c.identifiers);
        EXPECT_EQ(result.result, c.code);
        EXPECT_EQ(result.invalidReasons, c.statuses);
        if (c.code == CertResult::SUCCESS) {
            EXPECT_EQ(result.identifierStatus.matchedId, c.matched);
        }
    }

    // Neither alternative names nor a common name: an internal error before
    // the platform is asked.
    const int callsBefore = platform->calls;
    const auto anonymous = chaintest::load(k.signed_("anonymous", "/O=Nobody", "id-root", {}));
    const CertResult result = verifier->verifyCertificate(anonymous.get(), std::string("u.test"));
    EXPECT_EQ(result.result, CertResult::FAILURE);
    EXPECT_EQ(result.invalidReasons, Set{CertStatus::INTERNAL_ERROR});
    EXPECT_EQ(platform->calls, callsBefore);

    // XMPP identities: the domain as a host name.
    auto xmpp = std::make_shared<XmppCertVerifier>(platform);
    // silentlyFailing builds a plain CertVerifier, so the XMPP verifier has to be given the policy
    // by hand.
    xmpp->addPolicy(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    const auto chat = chaintest::load(k.signed_("chat", "/CN=chat", "id-root", {"subjectAltName = DNS:chat.test"}));
    EXPECT_EQ(xmpp->verifyXmppCertificate(chat.get(), {"chat.test"}).result, CertResult::SUCCESS);
    EXPECT_EQ(xmpp->verifyXmppCertificate(chat.get(), {"other.test"}).invalidReasons, Set{CertStatus::CN_NO_MATCH});
}

TEST_F(Verifier, InvalidInputFailsWithAnInternalErrorAndTheAsynchronousFormLeavesItsOutputs) {
    auto platform = std::make_shared<FixedPlatform>(Set{CertStatus::VALID});
    auto verifier = silentlyFailing(platform);
    const auto leaf = chaintest::load(authority().leaf().certificate);
    // The calls run while this list is being built, and the loop below only inspects their
    // results. The last entry shows that an empty mandatory identifier is an error even though the
    // list beside it would match the leaf.
    const std::vector<std::pair<const char*, CertResult>> failures = {
        {"no certificate", verifier->verifyCertificate(static_cast<X509 const*>(nullptr), std::string("localhost"))},
        {"blank identifier", verifier->verifyCertificate(leaf.get(), std::string(" \t"))},
        {"empty mandatory identifier",
         verifier->verifyCertificate(leaf.get(), std::string(), std::vector<std::string>{"localhost"})},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(f.second.result, CertResult::FAILURE) << f.first;
        EXPECT_EQ(f.second.invalidReasons, Set{CertStatus::INTERNAL_ERROR}) << f.first;
    }
    // The platform would have answered VALID, so a zero count shows that bad input is turned away
    // before it is consulted and not overruled afterwards.
    EXPECT_EQ(platform->calls, 0);

    // A platform answer that names nothing has vouched for nothing.
    const CertResult silent = silentlyFailing(std::make_shared<FixedPlatform>(Set{}))
                                  ->verifyCertificate(leaf.get(), std::string("localhost"));
    // An empty answer contains no failure status, so a verifier that only looked for failures
    // would accept it. Success needs an answer that says something.
    EXPECT_EQ(silent.result, CertResult::FAILURE);
    EXPECT_EQ(silent.invalidReasons, Set{CertStatus::INTERNAL_ERROR});

    HandshakeContext context(leaf.get(), {});
    CertResult untouched;
    // The flag and the number 77 are markers: if the refused call wrote to either output, the
    // checks after it would show the change.
    untouched.fingerprintMarkedAsValid = true;
    unsigned int requestId = 77;
    EXPECT_FALSE(verifier->verifyCertificateAsync(context.get(), std::string(""), nullptr, untouched, requestId));
    EXPECT_TRUE(untouched.fingerprintMarkedAsValid);
    EXPECT_EQ(requestId, 77u);
    CertResult result;
    // The request number goes from 77 to 0, and the result can be read as soon as the call
    // returns, so the test needs no waiting. ASSERT is used because the outputs are left alone
    // when the call returns false, and the checks below would then mean nothing.
    ASSERT_TRUE(verifier->verifyCertificateAsync(context.get(), std::string("localhost"), nullptr, result, requestId));
    EXPECT_EQ(requestId, 0u);
    EXPECT_EQ(result.result, CertResult::SUCCESS);
}

TEST_F(Verifier, IgnorePoliciesStrikeOutToleratedConditionsOnly) {
    const auto leaf = chaintest::load(authority().leaf().certificate);
    struct Case {
        const char* name;
        Set platform;
        std::shared_ptr<Ignore> policy;
        // True hands the policy over through DefaultPoliciesStore, false adds it to the verifier
        // directly. The first two rows differ only in this and must end alike.
        bool fromDefaults;
        CertResult::Result code;
        Set statuses;
    };
    // A tolerated status is removed from the platform's answer and what remains decides.
    // REVOCATION_OFFLINE alone leaves an empty set, which is SUCCESS; together with UNTRUSTED_ROOT
    // it leaves that one, which is FAILURE. An answer that was empty from the start is an
    // INTERNAL_ERROR, so that case has to be told apart from a set emptied by a policy.
    const std::vector<Case> cases = {
        {"offline revocation, added",
         {CertStatus::REVOCATION_OFFLINE},
         Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY,
         false,
         CertResult::SUCCESS,
         {}},
        {"offline revocation, default",
         {CertStatus::REVOCATION_OFFLINE},
         Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY,
         true,
         CertResult::SUCCESS,
         {}},
        {"offline revocation and untrusted root",
         {CertStatus::REVOCATION_OFFLINE, CertStatus::UNTRUSTED_ROOT},
         Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY,
         false,
         CertResult::FAILURE,
         {CertStatus::UNTRUSTED_ROOT}},
        {"offline revocation, no policy",
         {CertStatus::REVOCATION_OFFLINE},
         nullptr,
         false,
         CertResult::FAILURE,
         {CertStatus::REVOCATION_OFFLINE}},
        {"weak key", {CertStatus::WEAK_KEY}, Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY, false, CertResult::SUCCESS, {}},
        {"weak key under another policy",
         {CertStatus::WEAK_KEY},
         Ignore::IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY,
         false,
         CertResult::FAILURE,
         {CertStatus::WEAK_KEY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default is stored before the verifier is constructed, so it is in place whether
        // defaults are looked up at construction or at the check.
        if (c.fromDefaults) draxel::common::DefaultPoliciesStore::setPolicy(c.policy);
        auto verifier = silentlyFailing(std::make_shared<FixedPlatform>(c.platform));
        if (c.policy && !c.fromDefaults) verifier->addPolicy(c.policy);
        const CertResult result = verifier->verifyCertificate(leaf.get(), std::string("localhost"));
        EXPECT_EQ(result.result, c.code);
        EXPECT_EQ(result.invalidReasons, c.statuses);
        // Done after each row and not only in TearDown. Otherwise the default set by the second
        // row would still apply to the row without a policy, which expects the offline status to
        // be reported.
        draxel::common::DefaultPoliciesStore::removePolicy(
            draxel::common::Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION);
    }
}

TEST_F(Verifier, FipsModeMeasuresKeysAndRefusesToIgnoreWeakKeys) {
    auto& k = kit();
    // The two roots share a subject but have different kit names and key types. Issuers are chosen
    // by kit name, so each leaf is still signed by the root meant for it.
    k.make("fips-root-1024", "/CN=Fips Root", {"basicConstraints = critical,CA:TRUE"}, "rsa1024");
    k.make("fips-root-ec", "/CN=Fips Root", {"basicConstraints = critical,CA:TRUE"}, "ec256");
    const auto weak = chaintest::load(
        k.signed_("fips-weak", "/CN=f.test", "fips-root-1024", {"subjectAltName = DNS:f.test"}, "rsa1024"));
    const auto ec =
        chaintest::load(k.signed_("fips-ec", "/CN=f.test", "fips-root-ec", {"subjectAltName = DNS:f.test"}, "ec256"));
    // A null library context means OpenSSL's default one, so this changes the whole process. The
    // certificates are made and loaded beforehand, and the mode is switched off again before the
    // results are judged. Keep ASSERTs out of the stretch between: a failing one would leave the
    // test with the mode still on.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    auto verifier = silentlyFailing(std::make_shared<FixedPlatform>(Set{CertStatus::VALID}));
    // Added only once the mode is on, because the test is about what the verifier does with this
    // policy then. Reading it back shows that a policy which ignores nothing was stored in its
    // place.
    verifier->addPolicy(Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY);
    const auto stored = verifier->getPolicy(draxel::common::Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION);
    const CertResult weakResult = verifier->verifyCertificate(weak.get(), std::string("f.test"));
    const CertResult ecResult = verifier->verifyCertificate(ec.get(), std::string("f.test"));
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);

    EXPECT_TRUE(stored->equals(*Ignore::DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY));
    EXPECT_EQ(weakResult.result, CertResult::FAILURE);
    // The platform said VALID, so this status comes from the verifier's own measurement of the
    // key. Outside FIPS mode the same key size passes, as the row for it in the identity test
    // shows.
    EXPECT_EQ(weakResult.invalidReasons, Set{CertStatus::WEAK_KEY});
    EXPECT_EQ(weakResult.keyStrengthResult, CertKeyStrengthResult::FAILURE);
    EXPECT_EQ(ecResult.result, CertResult::SUCCESS);
}

namespace {

// What `openssl verify` says of the chain under strict path validation for a
// TLS server, with the reference identity checked as a host name or, for an
// address, as an IP address.
bool opensslAccepts(const std::string& root, const std::string& intermediate, const std::string& leaf,
                    const std::string& identity, bool isAddress) {
    std::string command = "openssl verify -x509_strict -purpose sslserver -CAfile '" + root + "'";
    // Certificates given as untrusted may help to build the path but can't end it, which is the
    // same role the intermediate has in the handshake context.
    if (!intermediate.empty()) command += " -untrusted '" + intermediate + "'";
    command += (isAddress ? " -verify_ip '" : " -verify_hostname '") + identity + "' '" + leaf + "' 2>&1";
    // Starting from a failure value means that a command which never reports a status is not taken
    // for an acceptance.
    int status = -1;
    const std::string output = zarviktest::commandOutput(command, &status);
    // Acceptance needs both the exit status and the printed verdict. Error output is merged into
    // the same text by the redirection above.
    return status == 0 && output.find(": OK") != std::string::npos;
}

}  // namespace

// Every chain that strict path validation refuses for a server is refused
// here too, an address is matched only against the certificate's addresses,
// and the common name only when the leaf has no DNS name; `openssl verify`
// judges each case in the same run, and agrees with every row.
TEST_F(Verifier, RefusesWhatStrictServerPathValidationRefuses) {
    auto& k = kit();
    // The extension lines of a sound CA certificate, used for root and intermediate alike. Inside
    // this test the name hides the function authority().
    const std::vector<std::string> authority = {
        "basicConstraints = critical,CA:TRUE", "keyUsage = critical,keyCertSign,cRLSign", "subjectKeyIdentifier = hash",
        "authorityKeyIdentifier = keyid, issuer"};
    const std::vector<std::string> server = {
        "basicConstraints = CA:FALSE", "keyUsage = critical,digitalSignature,keyEncipherment",
        "extendedKeyUsage = serverAuth", "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid, issuer"};
    // Both helpers take the lines by value and return the changed copy, so the shared base lists
    // stay as they are for the other rows.
    const auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // The lines without the one that sets `field`, which is then left out.
    const auto without = [](std::vector<std::string> lines, const std::string& field) {
        // Only a match at the start of a line counts. Removing "keyUsage" therefore leaves the
        // "extendedKeyUsage" line in place, which a search anywhere in the line could confuse with
        // it.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.rfind(field, 0) == 0; }),
                    lines.end());
        return lines;
    };
    // In "IP:::1" the first colon ends the type and the address is "::1".
    const std::string names = "subjectAltName = DNS:s.test, IP:127.0.0.1, IP:::1";
    struct Case {
        const char* name;
        std::vector<std::string> root;
        std::vector<std::string> intermediate;  // empty: the root signs the leaf
        std::string leafSubject;
        std::vector<std::string> leaf;
        std::string identity;
        bool accepted;
    };
    // Refused rows depart from the sound chain by a small change, such as one extension removed,
    // so the refusal can be traced to it. Addresses are compared by value: "0:0:0:0:0:0:0:1"
    // matches a certificate that names ::1. An address written as a DNS name or as the common name
    // does not count, and a common name beside an address-only list still does.
    const std::vector<Case> cases = {
        {"sound chain", authority, authority, "/CN=s.test", with(server, {names}), "s.test", true},
        {"sound chain, no intermediate", authority, {}, "/CN=s.test", with(server, {names}), "s.test", true},
        {"leaf without authority key identifier", authority, authority, "/CN=s.test",
         with(without(server, "authorityKeyIdentifier"), {names}), "s.test", false},
        {"intermediate without authority key identifier", authority, without(authority, "authorityKeyIdentifier"),
         "/CN=s.test", with(server, {names}), "s.test", false},
        {"intermediate without subject key identifier", authority,
         with(without(authority, "subjectKeyIdentifier"), {"subjectKeyIdentifier = none"}), "/CN=s.test",
         with(server, {names}), "s.test", false},
        {"trust anchor without basic constraints", without(authority, "basicConstraints"), authority, "/CN=s.test",
         with(server, {names}), "s.test", false},
        {"trust anchor with non-critical basic constraints",
         with(without(authority, "basicConstraints"), {"basicConstraints = CA:TRUE"}), authority, "/CN=s.test",
         with(server, {names}), "s.test", false},
        {"leaf that may sign certificates", authority, authority, "/CN=s.test",
         with(without(server, "keyUsage"), {"keyUsage = critical,digitalSignature,keyCertSign", names}), "s.test",
         false},
        {"empty subject, non-critical alternative names", authority, authority, "/", with(server, {names}), "s.test",
         false},
        {"empty subject, critical alternative names", authority, authority, "/",
         with(server, {"subjectAltName = critical, DNS:s.test"}), "s.test", true},
        {"intermediate limited to client authentication", authority, with(authority, {"extendedKeyUsage = clientAuth"}),
         "/CN=s.test", with(server, {names}), "s.test", false},
        {"IPv4 address named", authority, authority, "/CN=s.test", with(server, {names}), "127.0.0.1", true},
        {"IPv6 address named", authority, authority, "/CN=s.test", with(server, {names}), "::1", true},
        {"IPv6 address written out", authority, authority, "/CN=s.test", with(server, {names}), "0:0:0:0:0:0:0:1",
         true},
        {"another address", authority, authority, "/CN=s.test", with(server, {names}), "127.0.0.2", false},
        {"address as a DNS name", authority, authority, "/CN=s.test", with(server, {"subjectAltName = DNS:127.0.0.1"}),
         "127.0.0.1", false},
        {"address as the common name", authority, authority, "/CN=127.0.0.1",
         with(server, {"subjectAltName = DNS:s.test"}), "127.0.0.1", false},
        {"IPv6 address as a DNS name", authority, authority, "/CN=s.test", with(server, {"subjectAltName = DNS:::1"}),
         "::1", false},
        {"host name against addresses only", authority, authority, "/CN=other.test",
         with(server, {"subjectAltName = IP:127.0.0.1"}), "s.test", false},
        // The common name names the server only when the leaf has no DNS name.
        {"common name beside DNS names", authority, authority, "/CN=c.test", with(server, {names}), "c.test", false},
        {"wildcard common name beside a DNS name", authority, authority, "/CN=*.c.test",
         with(server, {"subjectAltName = DNS:s.test"}), "w.c.test", false},
        {"common name beside an address only", authority, authority, "/CN=c.test",
         with(server, {"subjectAltName = IP:127.0.0.1"}), "c.test", true},
        {"common name, no alternative names", authority, authority, "/CN=c.test", server, "c.test", true},
        {"wildcard common name, no alternative names", authority, authority, "/CN=*.c.test", server, "w.c.test", true},
    };
    auto verifier = silentlyFailing(std::make_shared<OpenSslPlatformCertVerifier>());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A number for each row keeps certificate names and subjects apart, as in strict0-root and
        // strict1-root, so no row can pick up a certificate or issuer of another.
        const std::string tag = "strict" + std::to_string(n++);
        const std::string root = k.make(tag + "-root", "/CN=Strict Root " + tag, c.root);
        // Holds the name of whichever certificate signs the leaf: the root at first, then the
        // intermediate if the row has one.
        std::string issuer = tag + "-root";
        std::string intermediate;
        if (!c.intermediate.empty()) {
            intermediate = k.signed_(tag + "-ca", "/CN=Strict CA " + tag, issuer, c.intermediate);
            issuer = tag + "-ca";
        }
        const std::string leafPath = k.signed_(tag + "-leaf", c.leafSubject, issuer, c.leaf);
        const bool isAddress = c.identity.find_first_not_of("0123456789.:") == std::string::npos;
        const bool openssl = opensslAccepts(root, intermediate, leafPath, c.identity, isAddress);

        // Each row trusts its own root, and this must come before the check. The same verifier
        // serves all rows and follows the change.
        OpenSslPlatformCertVerifier::setTrustedCertificatesFile(root);
        const auto leaf = chaintest::load(leafPath);
        // Owns the intermediate beyond the block that loads it, since `chain` and the context keep
        // only raw pointers to it.
        std::vector<chaintest::X509Ptr> held;
        std::vector<X509*> chain;
        if (!intermediate.empty()) {
            held.push_back(chaintest::load(intermediate));
            chain.push_back(held.back().get());
        }
        HandshakeContext context(leaf.get(), chain);
        const CertResult result =
            verifier->verifyCertificate(static_cast<X509_STORE_CTX const*>(context.get()), c.identity);
        const bool ours = result.result == CertResult::SUCCESS;
        EXPECT_EQ(ours, c.accepted) << result.invalidReasons;
        EXPECT_EQ(openssl, c.accepted);
        // The two checks above already compare each side with the row. This one names the serious
        // direction by itself, so that accepting a chain which the reference refuses stands out
        // from being merely too strict.
        EXPECT_FALSE(ours && !openssl) << "accepted what openssl verify refuses";
    }
}

// Pool threads check chains at once against one trust store, whose root each
// of them meets for the first time: every answer is right, and the checks do
// not race on the store's certificates (the sanitizer stage sees that).
TEST_F(Verifier, ChecksOnSeveralThreadsAtOnceShareTheStore) {
    // The paths are fetched before any thread starts, so the threads only read finished strings
    // and never call into the shared authority.
    auto& ca = authority();
    const std::string root = ca.rootCertificate();
    const std::string leafFile = ca.intermediateLeaf().certificate;
    const std::string intermediateFile = ca.intermediateCertificate();
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // A new store, so that its root is met for the first time again.
        OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        OpenSslPlatformCertVerifier::setTrustedCertificatesFile(root);
        // A starting gate: each thread loads its certificates, counts itself off and spins until
        // the count has gone from 8 to 0. The checks then begin nearly together instead of one
        // after another. Each thread has to reach its decrement, or the rest would wait without
        // end.
        std::atomic<int> waiting{kThreads};
        std::atomic<int> valid{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Capturing by reference is sound because the threads are joined within the same
            // round, before the counters go out of scope.
            threads.emplace_back([&] {
                const auto leaf = chaintest::load(leafFile);
                const auto intermediate = chaintest::load(intermediateFile);
                // Leaf, intermediate, context and verifier object belong to the thread alone,
                // which leaves the trust store behind the static setting as what the checks share.
                HandshakeContext context(leaf.get(), {intermediate.get()});
                OpenSslPlatformCertVerifier platform;
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                // Counts only an exact VALID, and the counter is atomic because several threads
                // may raise it at once.
                if (platform.verifyCertificate(context.get()) == Set{CertStatus::VALID}) ++valid;
            });
        }
        // Joining must come before `valid` is read, so that the count is final, and before
        // `threads` is destroyed, because destroying a std::thread that is still joinable
        // terminates the program.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(valid.load(), kThreads);
    }
}
