// The guest-call AES helper against the openssl command line's PBKDF2 and
// AES-128-CBC, with the password and salt of TurnCredentialSettings.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "TestSupport.h"
#include "commonmedia/TurnCredentialSettings.h"
#include "draxellogger/DraxelLogger.h"
#include "queltocservice/AES.h"

namespace {

using DraxelUnified::AES;

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char such as '\xff' would index before the digits; here it
    // gives "ff".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// PBKDF2-HMAC-SHA1, 5 iterations, 16 bytes, over the password bytes given in hex.
std::string opensslKeyHex(const std::string& passwordHex, const std::string& salt) {
    // Starts as a failure, so a status that is not filled in cannot pass for success.
    int status = -1;
    const std::string out =
        zarviktest::commandOutput("openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt hexpass:" + passwordHex +
                                      " -kdfopt 'salt:" + salt + "' -kdfopt iter:5 PBKDF2",
                                  &status);
    EXPECT_EQ(status, 0);
    std::string keyHex;
    for (const char c : out) {
        // Keeps only the hex digits and lowers their case, so separators and line ends in the
        // output do not matter: "AB:CD" becomes "abcd". A 16-byte key leaves 32 digits.
        if (std::isxdigit(static_cast<unsigned char>(c))) keyHex += static_cast<char>(std::tolower(c));
    }
    EXPECT_EQ(keyHex.size(), 32u);
    return keyHex;
}

// "openssl enc -aes-128-cbc" of `plain` (any bytes, through files).
std::string opensslEncrypt(const std::string& plain, const std::string& keyHex, const std::string& iv) {
    zarviktest::TempDir dir("aes");
    zarviktest::writeFile(dir.path() + "/plain", plain);
    int status = -1;
    (void)zarviktest::commandOutput("openssl enc -aes-128-cbc -K " + keyHex + " -iv " + hex(iv) + " -in '" +
                                        dir.path() + "/plain' -out '" + dir.path() + "/cipher'",
                                    &status);
    EXPECT_EQ(status, 0);
    return zarviktest::readFile(dir.path() + "/cipher");
}

// 16 characters, one AES block, used as raw bytes; hex() turns them into the 32 digits openssl
// takes.
const std::string kIv = "0123456789abcdef";

class AesHelperTest : public ::testing::Test {
protected:
    // The password and salt are static settings, so a test that changes them would affect the next
    // one without this.
    void TearDown() override { TurnCredentialSettings::useDefaults(); }
};

TEST_F(AesHelperTest, EncryptsAsOpensslDoesUnderTheSharedPasswordWithItsZeroByte) {
    struct Settings {
        const char* password;
        // Given in hex because the zero byte is part of the key derivation input and cannot be
        // passed inside a command line argument.
        const char* passwordHex;  // with the zero byte
        const char* salt;
    } const settings[] = {
        {nullptr, "546f6c76656e7100", "e2f-9d01ab57c3e8"},  // the defaults
        {"Pa55wrd", "5061353577726400", "another-salt-16b"},
    };
    // Covers empty, shorter than a block, embedded zero bytes (hence the explicit length), exactly
    // one block, and many blocks of high bytes.
    const std::string plains[] = {std::string(), "x", std::string("zero\0bytes\0", 11), std::string(16, 'B'),
                                  std::string(1000, '\xff')};
    for (const Settings& s : settings) {
        // The round with the defaults must stay first, as nothing resets the settings between
        // rounds.
        if (s.password != nullptr) {
            TurnCredentialSettings::setPassword(draxel::SecureString(std::string(s.password)));
            TurnCredentialSettings::setSalt(draxel::SecureString(std::string(s.salt)));
        }
        const std::string keyHex = opensslKeyHex(s.passwordHex, s.salt);
        const AES aes(kIv);
        for (const std::string& plain : plains) {
            SCOPED_TRACE(s.salt + (" / " + std::to_string(plain.size()) + " bytes"));
            const std::string cipher = aes.encrypt(plain);
            EXPECT_EQ(cipher, opensslEncrypt(plain, keyHex, kIv));
            // Padding adds 1 to 16 bytes, so a full block gains another: 0 gives 16, 11 gives 16,
            // 16 gives 32 and 1000 gives 1008.
            EXPECT_EQ(cipher.size(), (plain.size() / 16 + 1) * 16);
            EXPECT_EQ(aes.decrypt(cipher), plain);
        }
    }
}

TEST_F(AesHelperTest, SameIvsGiveTheSameCiphertextAndRandomOnesDiffer) {
    const std::string plain = "the same plain text";
    EXPECT_EQ(AES(kIv).encrypt(plain), AES(kIv).encrypt(plain));
    const AES first;
    const AES second;
    const std::string a = first.encrypt(plain);
    // 19 characters are padded to two blocks.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, second.encrypt(plain));
    EXPECT_EQ(first.decrypt(a), plain);
    // Each call starts from the IV afresh: no chaining between calls.
    EXPECT_EQ(first.encrypt(plain), a);
}

TEST_F(AesHelperTest, MalformedCiphertextDecryptsToEmpty) {
    const AES aes(kIv);
    const std::string good = aes.encrypt("sixteen bytes..!");
    std::string wrongPadding = good;
    // The 16 plain bytes fill one block, so the second holds only padding. Changing its last byte
    // garbles that whole block when decrypted, while the length stays a valid 32.
    wrongPadding.back() = static_cast<char>(wrongPadding.back() ^ 0x5a);
    const std::string cases[] = {good.substr(0, 31), good + "x", std::string(15, 'a'), wrongPadding};
    for (const std::string& cipher : cases) {
        EXPECT_EQ(aes.decrypt(cipher), std::string()) << cipher.size();
    }
}

TEST_F(AesHelperTest, AnIvOfAnotherLengthMakesEveryOperationFail) {
    const AES reference(kIv);
    // Made with a proper IV, so a failure to decrypt it below can only come from the IV's length.
    const std::string cipher = reference.encrypt("text");
    for (const std::string& iv : {kIv.substr(0, 15), kIv + "x", std::string()}) {
        const AES aes(iv);
        // A new capture for each IV, started after the object is built, holds just the lines of
        // the two calls below.
        draxellogger::LogCapture capture;
        EXPECT_EQ(aes.encrypt("text"), std::string()) << iv.size();
        EXPECT_EQ(aes.decrypt(cipher), std::string()) << iv.size();
        // One error line per refused operation.
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 2u);
        for (const auto& record : records) {
            EXPECT_EQ(record.level, draxellogger::Level::Error);
            EXPECT_NE(record.message.find("initialisation vector has " + std::to_string(iv.size()) + " bytes"),
                      std::string::npos);
        }
    }
}

}  // namespace
