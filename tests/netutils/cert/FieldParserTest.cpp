// The three field parsers over certificates made at test time, with an
// independent oracle for host-name and SRV matching.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertKit.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/AltNameParser.h"
#include "draxelnetutils/cert/KeyStrengthParser.h"
#include "draxelnetutils/cert/KeyUsageParser.h"

using namespace draxel::cert;

namespace {

// Both OIDs are spliced into otherName entries below. In the generated certificates the first goes
// with a UTF8 value and the second with an IA5STRING value.
const char kXmppOid[] = "1.3.6.1.5.5.7.8.5";
const char kSrvOid[] = "1.3.6.1.5.5.7.8.7";

// Turns each byte into two upper-case digits, high half first, so 'b' (0x62) becomes "62". The
// loop variable is unsigned because a negative char would shift to a negative index into kDigits.
std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

}  // namespace

// One row per question: the certificate, how it is asked, what the parser
// must answer, the oracle's question and answer, and, where the two differ
// on purpose, why.
TEST(AltNameParser, MatchesGeneratedCertificatesAndAgreesWithTheOracleExceptWhereListed) {
    certkit::Kit kit;
    // Without alternative names the common name is what gets matched. The next certificate has
    // both, and there the common name must no longer count.
    const std::string cnOnly = kit.make("cn-only", "/CN=cn-only.example.com");
    const std::string sanAndCn = kit.make("san-cn", "/CN=cn.example.net", {"subjectAltName = DNS:san.example.com"});
    const std::string wild = kit.make("wild", "/CN=wild-cert",
                                      {"subjectAltName = DNS:*.wild.example.com, DNS:w*.part.example.com, DNS:*.com, "
                                       "DNS:*.10.0.0.1, DNS:*.10.0.0:1, DNS:*.123.45.example.org"});
    // The DNS entry and the common name only look like addresses. Of the three addresses in this
    // certificate, the one in the IP entry alone may match.
    const std::string ipLike =
        kit.make("ip-like", "/CN=192.168.1.1", {"subjectAltName = DNS:10.1.2.3, IP:10.9.9.9, email:a@example.com"});
    // Mixes a DNS name, an SRV name, an XMPP address and an otherName of an unrelated type. The
    // last must be ignored, although its text is a well-formed host name.
    const std::string xmpp = kit.make("xmpp", "/CN=cn.example.com",
                                      {std::string("subjectAltName = DNS:dns.example.com, otherName:") + kSrvOid +
                                       ";IA5STRING:_xmpp-server.chat.example.com, otherName:" + kXmppOid +
                                       ";UTF8:xmpp.example.org, otherName:" + "1.2.3.4;UTF8:ignored.example.com"});
    // The explicit length of 30 is 16 characters, the zero byte and 13 more; without it the string
    // would end at the zero. The dropped name still keeps the common name from being used, as the
    // cn.zero.example row shows.
    const std::string zeroDns = kit.make(
        "zero-dns", "/CN=cn.zero.example",
        {certkit::rawSanExtension({{certkit::RawName::Dns, std::string("evil.example.com\0.attacker.net", 30)}})});
    // The lengths again count the embedded zero: 28 + 1 + 5 = 34 and 13 + 1 + 5 = 19. The clean
    // DNS name beside them must keep matching, so one bad entry does not spoil the others.
    const std::string zeroOther = kit.make(
        "zero-other", "/O=Zero",
        {certkit::rawSanExtension({{certkit::RawName::Dns, "fine.example.com"},
                                   {certkit::RawName::SrvName, std::string("_xmpp-server.srv.example.com\0.evil", 34)},
                                   {certkit::RawName::XmppAddr, std::string("x.example.com\0.evil", 19)}})});

    // Selects the question put to the parser: verify for Dns, verifyXmpp for Xmpp.
    enum Kind { Dns, Xmpp };
    struct Row {
        std::string cert;
        Kind kind;
        std::string identifier;
        CertIdentifierStatus::Status expected;
        std::string oracleId;  // empty: not asked
        // Compared with one character of the oracle's reply, '1' for a match and '0' for none; it
        // stays 0 in rows that do not ask.
        char oracleAnswer;
        const char* why;  // why the oracle differs; null when it agrees
    };
    const auto S = CertIdentifierStatus::SUCCESS;
    const auto N = CertIdentifierStatus::NO_MATCH_FOUND;
    const char* kIpRest = "a wildcard whose rest looks like an IP address covers nothing";
    // Some rows are easy to misread. ".wild.example.com" matches because the star may stand for an
    // empty label. "w*.part.example.com" matches only as the same literal text, since a
    // partial-label star covers nothing. "x.123.45.example.org" matches because a rest that merely
    // starts with numbers is not an address. An XMPP question also accepts DNS names, while a DNS
    // question does not accept SRV names.
    const std::vector<Row> rows = {
        {cnOnly, Dns, "CN-ONLY.Example.COM", S, "dns:CN-ONLY.Example.COM", '1', nullptr},
        {cnOnly, Dns, "other.example.com", N, "dns:other.example.com", '0', nullptr},
        {sanAndCn, Dns, "san.example.com", S, "dns:san.example.com", '1', nullptr},
        {sanAndCn, Dns, "cn.example.net", N, "dns:cn.example.net", '0', nullptr},
        {wild, Dns, "m.wild.example.com", S, "dns:m.wild.example.com", '1', nullptr},
        {wild, Dns, "M.WILD.example.com", S, "dns:M.WILD.example.com", '1', nullptr},
        {wild, Dns, "wild.example.com", N, "dns:wild.example.com", '0', nullptr},
        {wild, Dns, "x.m.wild.example.com", N, "dns:x.m.wild.example.com", '0', nullptr},
        {wild, Dns, ".wild.example.com", S, "", 0, nullptr},
        {wild, Dns, "wx.part.example.com", N, "dns:wx.part.example.com", '0', nullptr},
        {wild, Dns, "w*.part.example.com", S, "", 0, nullptr},
        {wild, Dns, "host.com", N, "dns:host.com", '0', nullptr},
        {wild, Dns, "x.10.0.0.1", N, "dns:x.10.0.0.1", '1', kIpRest},
        {wild, Dns, "x.10.0.0:1", N, "", 0, nullptr},
        {wild, Dns, "x.123.45.example.org", S, "dns:x.123.45.example.org", '1', nullptr},
        // An address matches only an iPAddress name of the same bytes.
        {ipLike, Dns, "10.1.2.3", N, "", 0, nullptr},
        {ipLike, Dns, "192.168.1.1", N, "", 0, nullptr},
        {ipLike, Dns, "10.9.9.9", S, "", 0, nullptr},
        {ipLike, Dns, "010.9.9.9", N, "", 0, nullptr},
        {xmpp, Xmpp, "CHAT.example.com", S, "srv:_xmpp-server.CHAT.example.com", '1', nullptr},
        {xmpp, Xmpp, "xmpp.EXAMPLE.org", S, "", 0, nullptr},
        {xmpp, Xmpp, "dns.example.com", S, "dns:dns.example.com", '1', nullptr},
        {xmpp, Xmpp, "cn.example.com", N, "dns:cn.example.com", '0', nullptr},
        {xmpp, Xmpp, "other.example.com", N, "srv:_xmpp-server.other.example.com", '0', nullptr},
        {xmpp, Dns, "chat.example.com", N, "dns:chat.example.com", '0', nullptr},
        {xmpp, Dns, "ignored.example.com", N, "dns:ignored.example.com", '0', nullptr},
        {zeroDns, Dns, "evil.example.com", N, "dns:evil.example.com", '0', nullptr},
        {zeroDns, Dns, std::string("evil.example.com\0.attacker.net", 30), N, "", 0, nullptr},
        {zeroDns, Dns, "cn.zero.example", N, "dns:cn.zero.example", '0', nullptr},
        {zeroOther, Xmpp, "srv.example.com", N, "srv:_xmpp-server.srv.example.com", '0', nullptr},
        {zeroOther, Xmpp, "x.example.com", N, "", 0, nullptr},
        {zeroOther, Dns, "fine.example.com", S, "dns:fine.example.com", '1', nullptr},
    };

    // Questions are grouped by certificate so that the oracle is called once for each one, and
    // pushed in row order so that the answers can be paired up again later.
    std::map<std::string, std::vector<std::string>> oracleIds;
    for (const auto& row : rows) {
        if (!row.oracleId.empty()) oracleIds[row.cert].push_back(row.oracleId);
    }
    std::map<std::string, std::string> oracleAnswers;
    for (const auto& entry : oracleIds) oracleAnswers[entry.first] = certkit::oracle(entry.first, entry.second);
    // Holds the position of the next unread answer for each certificate. It relies on the second
    // loop visiting the rows in the same order as the first.
    std::map<std::string, std::size_t> asked;

    for (const auto& row : rows) {
        SCOPED_TRACE(row.cert + " / " + row.identifier);
        // Certificate and parser are created anew for each row, so no names carry over from the
        // previous one.
        auto certificate = certkit::Kit::load(row.cert);
        AltNameParserImpl parser;
        ASSERT_EQ(parser.parse(certificate.get()), CertIdentifierStatus::SUCCESS);
        const auto answer = row.kind == Dns ? parser.verify(row.identifier) : parser.verifyXmpp(row.identifier);
        EXPECT_EQ(answer, row.expected);
        // Rows without a question must leave before the index advances. In the wild certificate
        // ".wild.example.com" is skipped, so "wx.part.example.com" reads answer 4, the fifth
        // question asked.
        if (row.oracleId.empty()) continue;
        const std::string& answers = oracleAnswers[row.cert];
        const std::size_t index = asked[row.cert]++;
        // Stops the test if the oracle returned fewer answers than questions, before the string is
        // indexed out of range.
        ASSERT_LT(index, answers.size());
        EXPECT_EQ(answers[index], row.oracleAnswer) << row.oracleId;
        const char ours = row.expected == CertIdentifierStatus::SUCCESS ? '1' : '0';
        // A listed reason is held to as strictly as agreement. For x.10.0.0.1 the oracle says '1'
        // and the parser '0', so the values must differ; if they ever matched, the stale reason
        // would fail the test.
        if (row.why == nullptr) {
            EXPECT_EQ(row.oracleAnswer, ours) << "the table claims agreement";
        } else {
            EXPECT_NE(row.oracleAnswer, ours) << row.why;
        }
    }
}

TEST(AltNameParser, KeepsNamesInCertificateOrderAndDropsNamesWithAZeroByte) {
    certkit::Kit kit;
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const std::string xmpp =
        kit.make("xmpp", "/CN=cn.example.com",
                 {std::string("subjectAltName = DNS:b.example.com, DNS:a.example.com, otherName:") + kSrvOid +
                  ";IA5STRING:_xmpp-server.one.example, otherName:" + kXmppOid + ";UTF8:two.example"});
    AltNameParserImpl parser;
    auto certificate = certkit::Kit::load(xmpp);
    ASSERT_EQ(parser.parse(certificate.get()), CertIdentifierStatus::SUCCESS);
    // The names are given as b before a, so a parser that sorted them or kept them in a set would
    // fail here.
    EXPECT_EQ(parser.getDnsNames(), (std::vector<std::string>{"b.example.com", "a.example.com"}));
    EXPECT_EQ(parser.getSrvNames(), (std::vector<std::string>{"_xmpp-server.one.example"}));
    EXPECT_EQ(parser.getXmppAddresses(), (std::vector<std::string>{"two.example"}));
    EXPECT_EQ(parser.getCommonName(), "cn.example.com");
    // Two DNS names, one SRV name and one XMPP address make four.
    EXPECT_TRUE(capture.contains("number of Subject Alt Name fields : 4"));

    // A common name with a zero byte, no alternative names: nothing is left.
    std::string zeroCn = "bad";
    // The zero is appended as a character because a literal passed as a C string would end there.
    // The result has 3 + 1 + 12 = 16 bytes.
    zeroCn += '\0';
    zeroCn += ".example.com";
    // Writes the common name in the hexadecimal "#" form: a tag, a length byte, then the value.
    // With 16 bytes the two length digits are "1" and "0", followed by 62616400 and the rest. One
    // length byte is enough only below 128 bytes in DER, so keep the name short.
    const std::string path =
        kit.certtool("zero-cn", "dn = \"CN=#0c" + std::string(1, "0123456789abcdef"[zeroCn.size() >> 4]) +
                                    std::string(1, "0123456789abcdef"[zeroCn.size() & 15]) + hexOf(zeroCn) +
                                    ",O=Test\"\nexpiration_days = 10\n");
    auto zero = certkit::Kit::load(path);
    AltNameParserImpl zeroParser;
    // Drops the messages of the first parse, so that the searches below see only this
    // certificate's.
    capture.clear();
    EXPECT_EQ(zeroParser.parse(zero.get()), CertIdentifierStatus::NO_IDENTITY_INFO_IN_CERT);
    EXPECT_EQ(zeroParser.getCommonName(), "");
    EXPECT_TRUE(capture.contains("Subject CN field holds a zero byte"));
    // The text in front of the zero byte must not survive as a name of its own.
    EXPECT_EQ(zeroParser.verify("bad"), CertIdentifierStatus::NO_MATCH_FOUND);

    const std::string zeroDns = kit.make(
        "zero-dns", "/CN=ok.example.com",
        {certkit::rawSanExtension({{certkit::RawName::Dns, std::string("evil.example.com\0.attacker.net", 30)}})});
    auto zeroDnsCert = certkit::Kit::load(zeroDns);
    AltNameParserImpl dnsParser;
    capture.clear();
    // Parsing succeeds even though the only DNS name was dropped, so SUCCESS does not promise a
    // non-empty DNS list.
    EXPECT_EQ(dnsParser.parse(zeroDnsCert.get()), CertIdentifierStatus::SUCCESS);
    EXPECT_TRUE(dnsParser.getDnsNames().empty());
    EXPECT_EQ(capture.count("holds a zero byte: it matches nothing"), 1u);
}

TEST(AltNameParser, CertificateWithoutIdentityAndNullCertificate) {
    certkit::Kit kit;
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto none = certkit::Kit::load(kit.make("none", "/O=Nobody"));
    AltNameParserImpl parser;
    EXPECT_EQ(parser.parse(none.get()), CertIdentifierStatus::NO_IDENTITY_INFO_IN_CERT);
    EXPECT_TRUE(capture.contains("SubjectAltName extension not found"));
    EXPECT_TRUE(capture.contains("No Identity information available"));
    // An empty identifier must not match the missing common name, as comparing two empty strings
    // would.
    EXPECT_EQ(parser.verify(""), CertIdentifierStatus::NO_MATCH_FOUND);
    AltNameParserImpl empty;
    EXPECT_EQ(empty.parse(nullptr), CertIdentifierStatus::INTERNAL_ERROR);
    // After a failed parse the parser can still be asked: it answers that nothing matches instead
    // of repeating INTERNAL_ERROR.
    EXPECT_EQ(empty.verify("a.example.com"), CertIdentifierStatus::NO_MATCH_FOUND);
    EXPECT_EQ(empty.verifyXmpp("example.com"), CertIdentifierStatus::NO_MATCH_FOUND);
}

TEST(AltNameParser, WildcardRuleTable) {
    // The star must be the whole first label, and what follows needs at least two labels. "*.com"
    // therefore covers nothing, and the final dot in "*.com." does not count as another label.
    // "*.1.2.3.4" and "*.12:34" fail because the rest looks like an address, whereas "*.1234.com"
    // passes since its last label has letters.
    const struct {
        const char* identifier;
        const char* name;
        bool covers;
    } cases[] = {
        {"m.example.com", "*.example.com", true},
        {".example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"x.m.example.com", "*.example.com", false},
        {"host.com", "*.com", false},
        {"host.com.", "*.com.", false},
        {"a.1.2.3.4", "*.1.2.3.4", false},
        {"a.12:34", "*.12:34", false},
        {"a.1234.com", "*.1234.com", true},
        {"wx.example.com", "w*.example.com", false},
        {"m.example.com", "m.*.example.com", false},
        {"m.Example.COM", "*.EXAMPLE.com", true},
        {"m.example.com", "*.", false},
        {"m", "*.example.com", false},
    };
    // The identifier is passed first and the certificate's name second; the two roles are not
    // interchangeable, because only the second may hold a wildcard.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " vs " + c.identifier);
        EXPECT_EQ(AltNameParserImpl::checkReferenceIdentifierMatchesWildcardName(c.identifier, c.name),
                  c.covers ? CertIdentifierStatus::SUCCESS : CertIdentifierStatus::NO_MATCH_FOUND);
    }
    // Full-length comparison: a name is never equal to a prefix of itself.
    EXPECT_FALSE(AltNameParserImpl::caseBlindEquals("a.example.com", std::string("a.example.com\0x", 15)));
}

TEST(AltNameParser, FiftyNamesAreAllFoundAndTheLastOneMatches) {
    certkit::Kit kit;
    std::string san = "subjectAltName = ";
    // The separator is left out for i = 0, giving "DNS:host0.example.com, DNS:host1.example.com"
    // and so on up to host49.
    for (int i = 0; i < 50; ++i) san += (i ? ", DNS:host" : "DNS:host") + std::to_string(i) + ".example.com";
    auto certificate = certkit::Kit::load(kit.make("fifty", "/CN=fifty", {san}));
    AltNameParserImpl parser;
    ASSERT_EQ(parser.parse(certificate.get()), CertIdentifierStatus::SUCCESS);
    EXPECT_EQ(parser.getDnsNames().size(), 50u);
    EXPECT_EQ(parser.verify("HOST49.example.com"), CertIdentifierStatus::SUCCESS);
    // Numbering starts at 0, so host50 is the first name past the end of the list.
    EXPECT_EQ(parser.verify("host50.example.com"), CertIdentifierStatus::NO_MATCH_FOUND);
}

TEST(KeyUsageParser, BasicAndExtendedUsagesOfGeneratedCertificates) {
    certkit::Kit kit;
    auto encipherOnly = certkit::Kit::load(kit.make("kenc", "/CN=k", {"keyUsage = keyEncipherment"}));
    auto anyEku = certkit::Kit::load(kit.make("any", "/CN=k", {"extendedKeyUsage = anyExtendedKeyUsage"}));
    // Lists nine basic usages and eleven extended ones. The final numeric OID has no counterpart
    // in the parser and must be passed over without spoiling the rest.
    auto all = certkit::Kit::load(kit.make(
        "all", "/CN=k",
        {"keyUsage = digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, "
         "keyCertSign, cRLSign, encipherOnly, decipherOnly",
         "extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, ipsecEndSystem, ipsecTunnel, "
         "ipsecUser, timeStamping, OCSPSigning, DVCS, 1.2.3.4.5"}));
    auto server = certkit::Kit::load(
        kit.make("server", "/CN=k", {"keyUsage = digitalSignature, keyAgreement", "extendedKeyUsage = serverAuth"}));

    // Before a successful parse even an empty requirement gives INTERNAL_ERROR, so a caller cannot
    // mistake an unread certificate for one that meets its needs. The failed parse of a null
    // certificate leaves that state unchanged.
    KeyUsageParserImpl before;
    EXPECT_FALSE(before.parsed());
    EXPECT_EQ(before.verifyBasicKeyUsage({}), CertKeyUsageResult::INTERNAL_ERROR);
    EXPECT_EQ(before.verifyExtendedKeyUsage({}), CertKeyUsageResult::INTERNAL_ERROR);
    EXPECT_FALSE(before.hasBasicKeyUsage());
    EXPECT_FALSE(before.hasExtendedKeyUsage());
    EXPECT_FALSE(before.isAnyExtendedKeyUsageSet());
    EXPECT_EQ(before.parse(nullptr), CertKeyUsageResult::INTERNAL_ERROR);
    EXPECT_FALSE(before.parsed());

    KeyUsageParserImpl kenc;
    ASSERT_EQ(kenc.parse(encipherOnly.get()), CertKeyUsageResult::SUCCESS);
    EXPECT_EQ(kenc.verifyBasicKeyUsage({BasicKeyUsage::DIGITAL_SIGNATURE}),
              CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND);
    EXPECT_EQ(kenc.verifyBasicKeyUsage({BasicKeyUsage::KEY_ENCIPHERMENT}), CertKeyUsageResult::SUCCESS);
    // With nothing required, a parsed certificate passes.
    EXPECT_EQ(kenc.verifyBasicKeyUsage({}), CertKeyUsageResult::SUCCESS);
    EXPECT_TRUE(kenc.hasBasicKeyUsage());
    EXPECT_FALSE(kenc.hasExtendedKeyUsage());
    // A certificate without the extended usage extension does not satisfy a required usage;
    // absence is not read as "anything goes" at this level.
    EXPECT_EQ(kenc.verifyExtendedKeyUsage({ExtendedKeyUsage::SERVER_AUTH}),
              CertKeyUsageResult::NO_MATCHING_EXTENDED_KEY_USAGE_FOUND);

    KeyUsageParserImpl any;
    ASSERT_EQ(any.parse(anyEku.get()), CertKeyUsageResult::SUCCESS);
    EXPECT_TRUE(any.hasExtendedKeyUsage());
    EXPECT_TRUE(any.isAnyExtendedKeyUsageSet());
    // The any usage is kept as a separate flag and sets no bit, so code that tests the bits alone
    // would miss it.
    EXPECT_EQ(any.extendedUsageBits(), 0u);
    EXPECT_FALSE(any.hasBasicKeyUsage());

    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    KeyUsageParserImpl full;
    ASSERT_EQ(full.parse(all.get()), CertKeyUsageResult::SUCCESS);
    // Nine usages with one bit each give 2^9 - 1 = 511. The extended value below is 2^10 - 1 =
    // 1023, ten known usages, with the unknown OID adding nothing.
    EXPECT_EQ(full.basicUsageBits(), 511u);
    EXPECT_EQ(full.extendedUsageBits(), 1023u);
    EXPECT_FALSE(full.isAnyExtendedKeyUsageSet());
    EXPECT_TRUE(capture.contains(
        "Basic Key Usage in cert: [DIGITAL_SIGNATURE, NON_REPUDIATION, KEY_ENCIPHERMENT, DATA_ENCIPHERMENT, "
        "KEY_AGREEMENT, KEY_CERT_SIGN, CRL_SIGN, ENCIPHER_ONLY, DECIPHER_ONLY], Extended Key Usage in cert: "
        "[SERVER_AUTH, CLIENT_AUTH, CODE_SIGNING, EMAIL_PROTECTION, IPSEC_END_SYSTEM, IPSEC_TUNNEL, IPSEC_USER, "
        "TIME_STAMPING, OCSP_SIGN, DVCS]"));

    KeyUsageParserImpl tls;
    ASSERT_EQ(tls.parse(server.get()), CertKeyUsageResult::SUCCESS);
    EXPECT_EQ(tls.verifyBasicKeyUsage({BasicKeyUsage::DIGITAL_SIGNATURE, BasicKeyUsage::KEY_AGREEMENT}),
              CertKeyUsageResult::SUCCESS);
    EXPECT_EQ(tls.verifyExtendedKeyUsage({ExtendedKeyUsage::SERVER_AUTH}), CertKeyUsageResult::SUCCESS);
    capture.clear();
    // Every required usage has to be present: SERVER_AUTH is there, but the missing CLIENT_AUTH
    // fails the whole request, and the log names the one that was not found.
    EXPECT_EQ(tls.verifyExtendedKeyUsage({ExtendedKeyUsage::SERVER_AUTH, ExtendedKeyUsage::CLIENT_AUTH}),
              CertKeyUsageResult::NO_MATCHING_EXTENDED_KEY_USAGE_FOUND);
    EXPECT_TRUE(capture.contains("No matching extended key usage found in cert for: CLIENT_AUTH"));
}

TEST(KeyStrengthParser, KeySizesAgainstTheMinimum) {
    certkit::Kit kit;
    // The RSA sizes sit on both sides of the limit: 2047 fails and 2048 passes, so the minimum is
    // inclusive. The 256-bit elliptic curve key passes against 2048, which shows that the minimum
    // is not applied to that key type.
    const struct {
        const char* key;
        int bits;
        int type;
        CertKeyStrengthResult::Result at2048;
    } cases[] = {
        {"rsa1024", 1024, 6, CertKeyStrengthResult::FAILURE},
        {"rsa2047", 2047, 6, CertKeyStrengthResult::FAILURE},
        {"rsa2048", 2048, 6, CertKeyStrengthResult::SUCCESS},
        {"ec256", 256, 408, CertKeyStrengthResult::SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The same text serves as the certificate's name in the kit and as the kind of key to
        // generate.
        auto certificate = certkit::Kit::load(kit.make(c.key, "/CN=k", {}, c.key));
        KeyStrengthParserImpl parser;
        // Asking before parsing is an error and not a FAILURE, which would wrongly suggest that a
        // key was measured.
        EXPECT_EQ(parser.verify(2048), CertKeyStrengthResult::INTERNAL_ERROR);
        ASSERT_EQ(parser.parse(certificate.get()), CertKeyStrengthResult::SUCCESS);
        EXPECT_TRUE(parser.parsed());
        EXPECT_EQ(parser.keySize(), c.bits);
        EXPECT_EQ(parser.publicKeyType(), c.type);
        EXPECT_EQ(parser.verify(2048), c.at2048);
        EXPECT_EQ(parser.verify(1024), CertKeyStrengthResult::SUCCESS);
    }
    KeyStrengthParserImpl null;
    EXPECT_EQ(null.parse(nullptr), CertKeyStrengthResult::INTERNAL_ERROR);
    EXPECT_FALSE(null.parsed());
    EXPECT_EQ(KeyStrengthParserImpl::publicKeyTypeToString(408), "id-ecPublicKey");
    EXPECT_EQ(KeyStrengthParserImpl::publicKeyTypeToString(6), "rsaEncryption");
    // A type the function does not name gives "undefined" instead of an empty string.
    EXPECT_EQ(KeyStrengthParserImpl::publicKeyTypeToString(7), "undefined");
}

TEST(FieldParsers, FuzzEntryTakesGarbageAndRealCertificates) {
    certkit::Kit kit;
    const std::string der = kit.dir() + "/fuzz.der";
    // The nested make call creates the certificate first, and its path becomes the input of the
    // conversion to DER, the binary form the entry point is given here.
    certkit::run("openssl x509 -in " + kit.make("fuzz", "/CN=f", {"subjectAltName = DNS:f.example.com"}) +
                 " -outform DER -out " + der);
    const std::string bytes = zarviktest::readFile(der);
    // This pointer refers to the buffer inside bytes, so that string must stay alive and
    // unmodified while it is used; the damage below is done to a copy.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_TRUE(parseCertificateFieldsForFuzzing(data, bytes.size()));
    // Half of the encoding is a truncated certificate, which must be rejected without reading past
    // the given size.
    EXPECT_FALSE(parseCertificateFieldsForFuzzing(data, bytes.size() / 2));
    EXPECT_FALSE(parseCertificateFieldsForFuzzing(nullptr, 0));
    std::string flipped = bytes;
    // Changes add up, because earlier bytes are not restored: i = 0 alters one byte, i = 7 leaves
    // two altered, i = 14 three. The result is ignored since some damaged inputs may still decode;
    // the loop only requires that each call returns.
    for (std::size_t i = 0; i < flipped.size(); i += 7) {
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        (void)parseCertificateFieldsForFuzzing(reinterpret_cast<const unsigned char*>(flipped.data()), flipped.size());
    }
}
