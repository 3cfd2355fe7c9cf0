// The unique id generator, the SHA-1 names of credentials files and the
// decryption of credentials blobs of earlier versions.

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "system/EncryptionManager.h"
#include "system/UniqueIdGenerator.h"
#include "zarvikcoreutils/EncryptionUtils.h"

using DraxelUnified::EncryptionManager;
using DraxelUnified::UniqueIdGenerator;

namespace {

// Takes the length from the reader instead of looking for a terminator, so a zero byte inside the
// secret is kept. A null buffer gives an empty string.
std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return reader.c_str() ? std::string(reader.c_str(), reader.getBufSize()) : std::string();
}

// Inside single quotes the shell takes everything literally except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Key material of this test run: 16 random bytes as 24 Base64 characters,
// and an IV of 8 characters, a zero byte and 7 random bytes.
struct TestKey {
    // The constructor uses EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. Both parts are random, so no fixed key material stands in the
    // test.
    TestKey() {
        unsigned char bytes[16];
        EXPECT_EQ(RAND_bytes(bytes, sizeof(bytes)), 1);
        keyText = draxel::SecureString(draxel::base64_encode(bytes, sizeof(bytes), false));
        // Eight characters, the zero byte and the seven random bytes below make 16. Code that
        // treated the IV as C text would stop after the eighth.
        iv = {'t', 'e', 's', 't', '-', 'i', 'v', '!', 0};
        unsigned char tail[7];
        EXPECT_EQ(RAND_bytes(tail, sizeof(tail)), 1);
        iv.insert(iv.end(), tail, tail + sizeof(tail));
    }
    draxel::SecureString keyText;
    std::vector<unsigned char> iv;
};

}  // namespace

// The two texts are joined with no separator, so ("ab", "c") and ("a", "bc") both encode "abc" and
// give the same id. Callers can't tell such pairs apart by the result.
TEST(UniqueIdGeneratorTest, Base64OfBothTextsJoined) {
    EXPECT_EQ(UniqueIdGenerator("ab", "c").getGeneratedUniqueId(), "YWJj");
    EXPECT_EQ(UniqueIdGenerator("a", "bc").getGeneratedUniqueId(), "YWJj");
    EXPECT_EQ(UniqueIdGenerator("", "").getGeneratedUniqueId(), "");
    EXPECT_EQ(UniqueIdGenerator("", "x").getGeneratedUniqueId(), "eA==");

    // A long pair: no line breaks, same text as the base64 tool.
    const std::string first = "alice.example-user@subdomain.example.test";
    const std::string second = "device-0123456789abcdef-0123456789abcdef-0123456789abcdef";
    const std::string expected =
        zarviktest::commandOutput("printf '%s' " + shellQuoted(first + second) + " | base64 -w 0");
    // The joined text has 98 characters, which makes 132 in Base64. That is beyond the usual line
    // lengths of 64 and 76, so an encoder that wraps its output would differ from the tool, which
    // runs with wrapping off.
    ASSERT_GT(expected.size(), 72u);
    EXPECT_EQ(UniqueIdGenerator(first, second).getGeneratedUniqueId(), expected);
}

TEST(EncryptionManagerTest, Sha1MatchesTheStandardVectorsAndSha1sum) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& v : vectors) {
        // The message shows 20 characters at most, which keeps the input of a million letters out
        // of a failure report.
        EXPECT_EQ(EncryptionManager::generateSHA1Hash(v.first), v.second) << v.first.substr(0, 20);
    }
    for (const std::string text : {"alice@example.test", "line one\nline two\n", "\xc3\xa4\xc3\xb6\xc3\xbc"}) {
        std::string digest = zarviktest::commandOutput("printf '%s' " + shellQuoted(text) + " | sha1sum");
        // The tool prints the digest, blanks and a file name; the part before the first blank is
        // the digest.
        digest = digest.substr(0, digest.find(' '));
        const std::string ours = EncryptionManager::generateSHA1Hash(text);
        EXPECT_EQ(ours.size(), 40u);
        EXPECT_EQ(ours, digest) << text;
    }
}

TEST(EncryptionManagerTest, LegacyBlobDecryptsWithTheConfiguredKeyOnly) {
    const TestKey key;
    const std::string context = "alice@example.test";
    const draxel::SecureString secret(std::string("stored password of an earlier version"));
    std::vector<unsigned char> blob;
    // The blob is made with the general encryption helper, since the manager itself refuses to
    // encrypt.
    ASSERT_TRUE(ZarvikCoreUtils::EncryptionUtils::encrypt(context, key.keyText, key.iv, secret, blob));

    // No key in the library: nothing decrypts until the deployment sets one.
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    draxel::SecureString out;
    EXPECT_FALSE(EncryptionManager::isLegacyKeyConfigured());
    EXPECT_FALSE(EncryptionManager::decrypt(context, blob, out));
    EXPECT_TRUE(capture.contains("No legacy credentials key is configured"));

    ASSERT_TRUE(EncryptionManager::configureLegacyKey(key.keyText, key.iv));
    ASSERT_TRUE(EncryptionManager::decrypt(context, blob, out));
    EXPECT_EQ(plain(out), "stored password of an earlier version");

    // Another context derives another key.
    draxel::SecureString other;
    // Decrypting with a wrong key may fail or may yield garbage that happens to look well formed.
    // Both are accepted; the one outcome refused is getting the original text back.
    EXPECT_FALSE(EncryptionManager::decrypt("bob@example.test", blob, other) && plain(other) == plain(secret));

    // Nothing new is encrypted with the legacy key, whatever the input.
    std::vector<unsigned char> untouched = {1, 2, 3};
    EXPECT_FALSE(EncryptionManager::encrypt(context, secret, untouched));
    EXPECT_FALSE(EncryptionManager::encrypt(context, draxel::SecureString(), untouched));
    // A refused encryption must leave the caller's buffer as it was, neither cleared nor partly
    // written.
    EXPECT_EQ(untouched, (std::vector<unsigned char>{1, 2, 3}));

    // The key is held by the class, not by an object, so it would stay in force for later tests in
    // this process. The malformed-key test expects to find none.
    EncryptionManager::clearLegacyKey();
    EXPECT_FALSE(EncryptionManager::decrypt(context, blob, out));
    // The key text never reaches the log.
    EXPECT_FALSE(capture.contains(plain(key.keyText)));
}

TEST(EncryptionManagerTest, MalformedKeyMaterialIsRefused) {
    const TestKey good;
    const std::vector<unsigned char> shortIv(15, 1);
    struct Case {
        const char* what;
        std::string keyText;
        std::vector<unsigned char> iv;
    };
    // Each row spoils one property of otherwise good material: text length, alphabet, decoded size
    // (32 bytes instead of 16), presence, or IV length (15 instead of 16). A failure therefore
    // points to a single check.
    const std::vector<Case> cases = {
        {"23 characters", std::string(plain(good.keyText), 0, 23), good.iv},
        {"not Base64", std::string(22, '*') + "==", good.iv},
        {"32 bytes of key",
         draxel::base64_encode(reinterpret_cast<const unsigned char*>(std::string(32, 'k').data()), 32), good.iv},
        {"empty key", "", good.iv},
        {"15-byte IV", plain(good.keyText), shortIv},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(EncryptionManager::configureLegacyKey(draxel::SecureString(c.keyText), c.iv)) << c.what;
    }
    // Five refusals in a row must not leave a half-set key behind, and must not block the good one
    // that follows.
    EXPECT_FALSE(EncryptionManager::isLegacyKeyConfigured());
    EXPECT_TRUE(EncryptionManager::configureLegacyKey(good.keyText, good.iv));
    EXPECT_TRUE(EncryptionManager::isLegacyKeyConfigured());
}
