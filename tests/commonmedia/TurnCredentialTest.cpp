// TURN credentials encrypted by the openssl command-line tool (key from
// "openssl kdf", ciphertext from "openssl enc -aes-128-cbc") decrypt with the
// library, and the failures give their results and log lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "TurnCredentialsCli.h"
#include "commonmedia/AESEncrypt.h"
#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"

namespace {

// Decrypts with the library what the openssl command-line tool encrypted, so key derivation and
// cipher are checked against a second implementation. The fixture puts a fixed password and salt
// into the shared TURN settings, has the tool derive the key for the same pair and keeps a fixed
// IV. The usual test encrypts with that key, sets up an AESEncrypt from the base64 IV and
// decrypts. The library is never handed the tool's key, so equal text means that both derived the
// same one.
const char kPassword[] = "Zq7-test";
const char kSalt[] = "fixture-salt-016";

std::string opensslKeyHex(const std::string& password, const std::string& salt) {
    return zarviktest::opensslTurnKeyHex(password, salt);
}

std::string opensslEncrypt(const std::string& plain, const std::string& keyHex, const std::vector<unsigned char>& iv,
                           bool noPadding = false) {
    return zarviktest::opensslTurnEncrypt(plain, keyHex, iv, noPadding);
}

class TurnCredentialTest : public ::testing::Test {
protected:
    // The settings are static and outlive a test. They have to be in place before a test sets up
    // its AESEncrypt, and TearDown puts the defaults back for whatever runs next. keyHex_ stays as
    // computed here even when a test changes the password later.
    void SetUp() override {
        TurnCredentialSettings::setPassword(draxel::SecureString(std::string(kPassword)));
        TurnCredentialSettings::setSalt(draxel::SecureString(std::string(kSalt)));
        keyHex_ = opensslKeyHex(kPassword, kSalt);
        // The cast keeps the low eight bits: i = 13 gives 0xFB, i = 14 gives 258 and so 0x02. All
        // sixteen bytes differ, so a shifted or reordered IV would spoil the first block.
        for (unsigned char i = 0; i < 16; ++i) iv_.push_back(static_cast<unsigned char>(0xA0 + i * 7));
        ivBase64_ = draxel::base64_encode(iv_.data(), iv_.size());
    }
    void TearDown() override { TurnCredentialSettings::useDefaults(); }

    std::string keyHex_;
    std::vector<unsigned char> iv_;
    std::string ivBase64_;
};

TEST_F(TurnCredentialTest, CredentialsEncryptedByOpensslDecryptToTheirText) {
    const std::vector<std::string> plains = {
        "turn.example.net:3478,guest-4711,S3cr3t/Pass+word",  // the usual three fields
        "192.0.2.1:443,u,p,extra",                            // more fields are kept as text
        "0123456789abcdef",                                   // exactly one block: a whole padding block follows
        std::string(1000, 'x') + ",user,password",            // many blocks
    };
    for (const std::string& plain : plains) {
        SCOPED_TRACE(plain.substr(0, 40));
        const std::string creds = opensslEncrypt(plain, keyHex_, iv_);
        AESEncrypt aes;
        ASSERT_EQ(aes.InitDecrypt(ivBase64_), 0);
        std::string out;
        ASSERT_EQ(aes.decryptDataBase64(creds, out), 0);
        EXPECT_EQ(out, plain);

        // One set-up serves any number of decryptions, each from the start.
        std::string again;
        ASSERT_EQ(aes.decryptDataBase64(creds, again), 0);
        EXPECT_EQ(again, plain);

        draxel::SecureString secret;
        ASSERT_EQ(aes.decryptDataBase64(creds, secret), 0);
        EXPECT_EQ(secret, draxel::SecureString(plain));
    }
}

TEST_F(TurnCredentialTest, BufferFormReportsSizeFirstAndEndsThePlainTextWithAZero) {
    const std::string plain = "turn.example.net:3478,user,pass";
    const std::string creds = opensslEncrypt(plain, keyHex_, iv_);
    AESEncrypt aes;
    ASSERT_EQ(aes.InitDecrypt(ivBase64_), 0);

    // A null output buffer asks only for the size. The 31 characters pad to 32 bytes, which make
    // 44 base64 characters, so the answer is 33 + 16 + 1 = 50: the block decoder's bound, one
    // cipher block and the closing zero.
    unsigned long size = 0;
    ASSERT_EQ(aes.decryptDataBase64(creds.data(), creds.size(), nullptr, size), 0);
    EXPECT_EQ(size, AESEncrypt::getBase64DecodeOutputLength(creds.size()) + 16 + 1);

    // The 0xEE fill proves that the zero at buffer[31] was written by the call. length goes in as
    // the capacity, 50, and comes back as the plain length, 31, which does not count that zero.
    std::vector<unsigned char> buffer(size, 0xEE);
    unsigned long length = buffer.size();
    ASSERT_EQ(aes.decryptDataBase64(creds.data(), creds.size(), buffer.data(), length), 0);
    ASSERT_EQ(length, plain.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(length)), plain);
    EXPECT_EQ(buffer[length], 0);

    // A buffer too small for the decryption (here: just the plain length) is
    // refused, not overrun.
    std::vector<unsigned char> small(plain.size());
    unsigned long smallLength = small.size();
    draxellogger::LogCapture capture;
    EXPECT_EQ(aes.decryptDataBase64(creds.data(), creds.size(), small.data(), smallLength), -1);
    EXPECT_TRUE(capture.contains("too small"));
}

TEST_F(TurnCredentialTest, BadFinalBlockFailsInTheFinalStep) {
    // One block whose last byte (0) is no valid padding.
    const std::string creds = opensslEncrypt(std::string("ABCDEFGHIJKLMNO\0", 16), keyHex_, iv_, true);
    AESEncrypt aes;
    ASSERT_EQ(aes.InitDecrypt(ivBase64_), 0);
    draxellogger::LogCapture capture;
    std::string out = "unchanged";
    EXPECT_EQ(aes.decryptDataBase64(creds, out), -1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(capture.contains("EVP_DecryptFinal_ex return error = "));
    EXPECT_TRUE(capture.contains("Open SSL EVP_DecryptFinal_ex returns error!"));
}

TEST_F(TurnCredentialTest, WrongKeyOrIvBreaksThePadding) {
    const std::string creds = opensslEncrypt("a,b,c", keyHex_, iv_);  // one block, padding 0x0B
    {
        // A 16-byte IV that differs in its last byte turns the padding into 0x0A.
        std::vector<unsigned char> wrongIv = iv_;
        // CBC XORs the IV into the first decrypted block, so a flipped bit in IV byte 15 flips the
        // same bit of the last plain byte. 0x0A then announces ten padding bytes of that value,
        // but the bytes before it are still 0x0B, and the final step refuses them.
        wrongIv[15] ^= 0x01;
        AESEncrypt aes;
        ASSERT_EQ(aes.InitDecrypt(draxel::base64_encode(wrongIv.data(), wrongIv.size())), 0);
        draxellogger::LogCapture capture;
        std::string out;
        EXPECT_EQ(aes.decryptDataBase64(creds, out), -1);
        EXPECT_TRUE(capture.contains("Open SSL EVP_DecryptFinal_ex returns error!"));
    }
    {
        // creds was made with the first password's key. A wrong key could by chance give valid
        // padding, but password, salt, IV and text are all fixed here, so the outcome is the same
        // in each run.
        TurnCredentialSettings::setPassword(draxel::SecureString(std::string("another")));
        AESEncrypt aes;
        ASSERT_EQ(aes.InitDecrypt(ivBase64_), 0);
        std::string out;
        EXPECT_EQ(aes.decryptDataBase64(creds, out), -1);
    }
}

TEST_F(TurnCredentialTest, InitialisationVectorMustDecodeToSixteenBytes) {
    struct Case {
        std::string iv;
        const char* log;
    };
    const std::vector<unsigned char> twelve(iv_.begin(), iv_.begin() + 12);
    const std::vector<unsigned char> seventeen(17, 0x42);
    // Seventeen bytes take 24 base64 characters just as sixteen do, so only the decoded length can
    // tell them apart. The last three texts fail in decoding instead, and the row of equals signs
    // has a log line of its own, from the clean-up step.
    const Case cases[] = {
        {draxel::base64_encode(twelve.data(), twelve.size()), "must be 16"},
        {draxel::base64_encode(seventeen.data(), seventeen.size()), "must be 16"},
        {"", "must be 16"},
        {"not base64 at all!", "Failed to decode data from base64 format"},
        {"AAAAAAAAAAAAAAAAAAAAAA=", "Failed to decode data from base64 format"},
        {"========================", "base64_decodeCleanup return failure"},
    };
    const std::string creds = opensslEncrypt("a,b,c", keyHex_, iv_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iv);
        AESEncrypt aes;
        draxellogger::LogCapture capture;
        EXPECT_EQ(aes.InitDecrypt(c.iv), -1);
        EXPECT_TRUE(capture.contains(c.log));
        // Nothing is decrypted with a context that was refused.
        std::string out;
        EXPECT_EQ(aes.decryptDataBase64(creds, out), -1);
    }
}

TEST_F(TurnCredentialTest, Base64BlockDecodingSubtractsPadding) {
    AESEncrypt aes;
    // 24 characters ending in "==": 18 bytes from the block decoder, 16 after the padding.
    const std::string text = "AAECAwQFBgcICQoLDA0ODw==";
    // The first call gives the size to allocate, 24 / 4 * 3 = 18, and the second the true count,
    // 18 - 2 = 16.
    unsigned long size = 0;
    ASSERT_EQ(aes.base64_decode(text.data(), text.size(), nullptr, size), 0);
    EXPECT_EQ(size, 18u);
    std::vector<unsigned char> out(size);
    unsigned long length = out.size();
    ASSERT_EQ(aes.base64_decode(text.data(), text.size(), out.data(), length), 0);
    ASSERT_EQ(length, 16u);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(out[i], i);

    // The decoded length rounds up to whole groups of four, so one character already counts as 3
    // bytes. The encoded length is one more than the characters: 16 bytes make 24 of them and give
    // 25.
    EXPECT_EQ(AESEncrypt::getBase64DecodeOutputLength(0), 0u);
    EXPECT_EQ(AESEncrypt::getBase64DecodeOutputLength(1), 3u);
    EXPECT_EQ(AESEncrypt::getBase64DecodeOutputLength(24), 18u);
    EXPECT_EQ(AESEncrypt::getBase64EncodeOutputLength(16), 25u);
    EXPECT_EQ(AESEncrypt::getBase64EncodeOutputLength(0), 1u);
}

TEST_F(TurnCredentialTest, BadCiphertextTextAndMissingSetUpFail) {
    const std::string creds = opensslEncrypt("a,b,c", keyHex_, iv_);
    {
        AESEncrypt aes;  // no InitDecrypt
        std::string out;
        EXPECT_EQ(aes.decryptDataBase64(creds, out), -1);
    }
    AESEncrypt aes;
    ASSERT_EQ(aes.InitDecrypt(ivBase64_), 0);
    draxellogger::LogCapture capture;
    std::string out;
    EXPECT_EQ(aes.decryptDataBase64("@@@@", out), -1);
    EXPECT_TRUE(capture.contains("EVP_DecodeBlock return -1"));
    EXPECT_EQ(aes.decryptDataBase64("", out), -1);
    unsigned long size = 0;
    EXPECT_EQ(aes.decryptDataBase64(nullptr, 4, nullptr, size), -1);
    EXPECT_TRUE(capture.contains("input parameter is NULL"));
    // The context still works after failures.
    ASSERT_EQ(aes.decryptDataBase64(creds, out), 0);
    EXPECT_EQ(out, "a,b,c");
    // No log line carries the key material or the plain text.
    for (const std::string& message : capture.messages()) {
        EXPECT_EQ(message.find(kPassword), std::string::npos);
        EXPECT_EQ(message.find("a,b,c"), std::string::npos);
    }
}

}  // namespace
