// Status codes, results and their printers; the small certificate utilities.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CertKit.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertResult.h"
#include "draxelnetutils/cert/CertUtils.h"

using namespace draxel::cert;

namespace {

// Gives the text that operator<< writes, so the tests below check the same output a log line would
// carry.
template <typename T>
std::string print(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

TEST(CertStatus, EveryStatusPrintsItsNameAndUnknownValuesSayTheyAreUnexpected) {
    // The position in this table is the numeric value of the status. Inserting a status in the
    // middle of the enumeration shifts the later ones and makes this test fail.
    const char* names[] = {"VALID",
                           "INVALID_REVOKED",
                           "INTERNAL_ERROR",
                           "BASIC_CONSTRAINTS",
                           "NO_REVOCATION_CHECK",
                           "REVOCATION_OFFLINE",
                           "UNTRUSTED_ROOT",
                           "INVALID_SIGNATURE",
                           "INVALID_CHAIN",
                           "CN_NO_MATCH",
                           "WRONG_USAGE",
                           "EXPIRED",
                           "INVALID_NAME",
                           "INVALID_POLICY",
                           "FAILED_TO_VERIFY_XMPP_SUBJECT_ALT_NAME",
                           "REVOCATION_STATUS_UNKNOWN",
                           "INVALID_EXTENSION",
                           "CTL_IS_NOT_VALID",
                           "INVALID_NAME_CONSTRAINT",
                           "POLICY_NO_ISSUANCE",
                           "EXPLICIT_DISTRUST",
                           "NOT_SUPPORTED_CRITICAL_EXT",
                           "IS_PARTIAL_CHAIN",
                           "CERT_TRUST_CYCLIC",
                           "NO_TIME_VALID",
                           "WEAK_KEY",
                           "UNKNOWN",
                           "NOT_YET_VALID"};
    for (int i = 0; i <= 27; ++i) EXPECT_EQ(print(static_cast<CertStatus::Status>(i)), names[i]);
    // The table covers 0 to 27, so 28 is the first value past it.
    EXPECT_EQ(print(static_cast<CertStatus::Status>(28)), "Unexpected value (28)");
    EXPECT_EQ(print(std::set<CertStatus::Status>{}), "[]");
    // A std::set iterates by numeric value and not in the order given here: VALID is 0, EXPIRED 11
    // and WEAK_KEY 25.
    EXPECT_EQ(print(std::set<CertStatus::Status>{CertStatus::EXPIRED, CertStatus::VALID, CertStatus::WEAK_KEY}),
              "[VALID EXPIRED WEAK_KEY]");
}

TEST(CertStatus, OnlyTheEmptySetAndValidAloneRepresentSuccess) {
    using Set = std::set<CertStatus::Status>;
    EXPECT_TRUE(CertStatus::representsVerificationSuccess(Set{}));
    EXPECT_TRUE(CertStatus::representsVerificationSuccess(Set{CertStatus::VALID}));
    // VALID next to a problem is still a failure, so code that merely looks for VALID in the set
    // would be wrong.
    EXPECT_FALSE(CertStatus::representsVerificationSuccess(Set{CertStatus::VALID, CertStatus::EXPIRED}));
    EXPECT_FALSE(CertStatus::representsVerificationSuccess(Set{CertStatus::UNKNOWN}));
    EXPECT_FALSE(CertStatus::representsVerificationSuccess(Set{CertStatus::INTERNAL_ERROR}));
}

// A fresh result starts as a failure in its overall, key usage and key strength parts, so a path
// that returns before filling it in does not report success.
TEST(CertResult, DefaultIsAFailureAndPrintsInTheLogLayout) {
    CertResult result;
    EXPECT_EQ(result.result, CertResult::FAILURE);
    EXPECT_EQ(result.keyUsageResult, CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND);
    EXPECT_EQ(result.keyStrengthResult, CertKeyStrengthResult::FAILURE);
    // The printed layout leaves out the key usage and key strength results, which is why they are
    // checked separately above.
    EXPECT_EQ(print(result),
              "[result : FAILURE , invalid reason : [] , identifier validation : [result : NO_MATCH_FOUND , "
              "matched ID : ] , fingerprint marked as valid : false]");

    result.result = CertResult::POLICY_NOT_ENFORCED_ERROR;
    result.fingerprintMarkedAsValid = true;
    result.invalidReasons = {CertStatus::UNTRUSTED_ROOT, CertStatus::CN_NO_MATCH};
    result.identifierStatus = CertIdentifierStatus(CertIdentifierStatus::SUCCESS, "host.example.com");
    CertResult copy = result;
    // Printing after one copy and one move shows that the reasons, the identifier status and the
    // flag survive both.
    CertResult moved = std::move(copy);
    EXPECT_EQ(print(moved),
              "[result : POLICY_NOT_ENFORCED_ERROR , invalid reason : [UNTRUSTED_ROOT CN_NO_MATCH] , identifier "
              "validation : [result : SUCCESS , matched ID : host.example.com] , fingerprint marked as valid : true]");
}

TEST(CertResult, EnumerationPrinters) {
    EXPECT_EQ(print(CertResult::SUCCESS), "SUCCESS");
    // Unknown values print in two styles. CertResult and CertIdentifierStatus give the bare
    // number, while the acceptance, key usage and key strength printers wrap it as "Unexpected
    // value (n)".
    EXPECT_EQ(print(static_cast<CertResult::Result>(7)), "7");
    EXPECT_EQ(print(CertIdentifierStatus::NO_IDENTITY_INFO_IN_CERT), "NO_IDENTITY_INFO_IN_CERT");
    EXPECT_EQ(print(CertIdentifierStatus::INTERNAL_ERROR), "INTERNAL_ERROR");
    EXPECT_EQ(print(static_cast<CertIdentifierStatus::Status>(9)), "9");
    EXPECT_EQ(print(CertAcceptanceDecision::YES), "YES");
    EXPECT_EQ(print(CertAcceptanceDecision::NO), "NO");
    EXPECT_EQ(print(CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR), "POLICY_ENFORCEMENT_ERROR");
    EXPECT_EQ(print(CertAcceptanceDecision::UNKNOWN), "UNKNOWN");
    EXPECT_EQ(print(static_cast<CertAcceptanceDecision::Decision>(4)), "Unexpected value (4)");
    EXPECT_EQ(print(CertKeyUsageResult::NO_MATCHING_EXTENDED_KEY_USAGE_FOUND), "NO_MATCHING_EXTENDED_KEY_USAGE_FOUND");
    EXPECT_EQ(print(CertKeyUsageResult::INTERNAL_ERROR), "INTERNAL_ERROR");
    EXPECT_EQ(print(static_cast<CertKeyUsageResult::Result>(4)), "Unexpected value (4)");
    EXPECT_EQ(print(CertKeyStrengthResult::INTERNAL_ERROR), "INTERNAL_ERROR");
    // A negative value takes the same fallback as one that is too large.
    EXPECT_EQ(print(static_cast<CertKeyStrengthResult::Result>(-1)), "Unexpected value (-1)");
}

TEST(CertUtils, HexTextBothWays) {
    const unsigned char bytes[] = {0x0A, 0x1B, 0xFF, 0x00};
    // Writing gives upper-case digits without separators, two per byte, and a zero byte is written
    // like the others.
    EXPECT_EQ(CertUtils::bytesToString(bytes, 4), "0A1BFF00");
    EXPECT_EQ(CertUtils::bytesToString(bytes, 0), "");
    char out[8] = {};
    // Both letter cases are read. Five digits make three bytes, because the lone last digit counts
    // as a byte of its own: 0a, 1B and 2 become 0A 1B 02.
    EXPECT_EQ(CertUtils::stringToBytes("0a1B2", out, sizeof(out)), 3u);
    EXPECT_EQ(std::string(out, 3), std::string("\x0A\x1B\x02", 3));
    char small[2] = {};
    // The capacity is counted in bytes, so reading stops after two of the three possible ones and
    // the rest of the text is ignored.
    EXPECT_EQ(CertUtils::stringToBytes("0a1B2", small, 2), 2u);
    EXPECT_EQ(std::string(small, 2), std::string("\x0A\x1B", 2));
    // Text that is not hexadecimal stops the reading.
    EXPECT_EQ(CertUtils::stringToBytes("0aZZ11", out, sizeof(out)), 1u);
}

TEST(CertUtils, LoadsDerAndPemAndRefusesOtherFormats) {
    certkit::Kit kit;
    const std::string pem = kit.make("load", "/CN=load.example.com");
    const std::string der = kit.dir() + "/load.der";
    // The DER file is converted from the PEM one, so both loads can be compared with the same
    // original.
    certkit::run("openssl x509 -in " + pem + " -outform DER -out " + der);
    const std::string pemText = zarviktest::readFile(pem);
    const std::string derBytes = zarviktest::readFile(der);
    auto original = certkit::Kit::load(pem);

    // The loaded certificate belongs to the caller, so the test frees it itself.
    X509* fromDer = CertUtils::loadCertificate(reinterpret_cast<const unsigned char*>(derBytes.data()),
                                               static_cast<int>(derBytes.size()), CertEncoding::DER);
    ASSERT_NE(fromDer, nullptr);
    EXPECT_EQ(X509_cmp(fromDer, original.get()), 0);
    X509_free(fromDer);
    // The size is one more than the text, so that the closing zero of c_str() is counted in.
    X509* fromPem = CertUtils::loadCertificate(reinterpret_cast<const unsigned char*>(pemText.c_str()),
                                               static_cast<int>(pemText.size() + 1), CertEncoding::PEM);
    ASSERT_NE(fromPem, nullptr);
    EXPECT_EQ(X509_cmp(fromPem, original.get()), 0);
    X509_free(fromPem);

    draxellogger::LogCapture capture;
    // A format number the loader does not know must give null and a log entry, even though the
    // bytes are a good certificate.
    EXPECT_EQ(CertUtils::loadCertificate(reinterpret_cast<const unsigned char*>(derBytes.data()),
                                         static_cast<int>(derBytes.size()), static_cast<CertEncoding::Format>(2)),
              nullptr);
    EXPECT_TRUE(capture.contains("Invalid Certificate Format "));
    // Twenty bytes cut the certificate off inside its structure, so a DER read has to fail instead
    // of returning something partial.
    EXPECT_EQ(
        CertUtils::loadCertificate(reinterpret_cast<const unsigned char*>(derBytes.data()), 20, CertEncoding::DER),
        nullptr);
}

TEST(Properties, TypedReadersWithDefaults) {
    // The test needs two different property numbers and nothing more; what they denote plays no
    // part.
    const auto key = static_cast<Properties::Property>(1);
    const auto other = static_cast<Properties::Property>(2);
    Properties properties;
    EXPECT_EQ(properties.getValue(key, "none"), "none");
    // The asInt column is read with -1 as the default, so -1 marks text that is not a whole
    // number, such as "true" or "12x".
    const struct {
        const char* text;
        int asInt;
        bool asBool;
    } cases[] = {{"yes", -1, false}, {"true", -1, true},   {"TRUE", -1, true}, {"0", 0, false},
                 {"1", 1, true},     {"FaLsE", -1, false}, {"12x", -1, false}, {"-42", -42, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        properties.setValue(key, c.text);
        EXPECT_EQ(properties.getIntValue(key, -1), c.asInt);
        // "yes" and "12x" keep the default, whichever it is.
        const bool expectDefault =
            std::string(c.text) == "yes" || std::string(c.text) == "12x" || std::string(c.text) == "-42";
        // Asking with both defaults separates a parsed value from a fallback: "0" gives false
        // twice, while "yes" gives true and then false. "-42" is a good integer but not a boolean,
        // so it falls back as well.
        EXPECT_EQ(properties.getBoolValue(key, true), expectDefault ? true : c.asBool);
        EXPECT_EQ(properties.getBoolValue(key, false), expectDefault ? false : c.asBool);
    }
    // 9000000000 is above 2147483647, the largest 32-bit int. The int reader must return its
    // default 5 and not a truncated number, while the long reader returns the value.
    properties.setValue(other, "9000000000");
    EXPECT_EQ(properties.getLongValue(other, 0), 9000000000L);
    EXPECT_EQ(properties.getIntValue(other, 5), 5);
    // The static forms accept a null Properties pointer and return the default, so their callers
    // need no check of their own.
    EXPECT_EQ(Properties::getValue(nullptr, key, "d"), "d");
    EXPECT_EQ(Properties::getIntValue(nullptr, key, 3), 3);
    EXPECT_EQ(Properties::getLongValue(nullptr, key, 4), 4);
    EXPECT_TRUE(Properties::getBoolValue(nullptr, key, true));
    EXPECT_EQ(Properties::getValue(&properties, other, "d"), "9000000000");
    properties.clear();
    EXPECT_EQ(properties.getValue(other, "gone"), "gone");
}
