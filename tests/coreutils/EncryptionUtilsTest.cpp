// Symmetric encryption and the public-key envelope, checked against the
// openssl command-line tool.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/EncryptionUtils.h"

using ZarvikCoreUtils::EncryptionKeySettings;
using ZarvikCoreUtils::EncryptionUtils;
using Bytes = std::vector<unsigned char>;

namespace {

// Hands back the shell's status, so 0 means success. The redirection is appended to the end of the
// text, so in a "cd … && openssl …" chain it silences only openssl, and the callers can judge a
// run by its status alone.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A file that cannot be opened gives an empty vector and no error, so a missing openssl output
// shows up only when the caller compares the content or its size.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is closed on return, so an openssl process started
// afterwards sees all the bytes.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Two lowercase digits for each byte, high half first, which is the form openssl enc takes for -K
// and -iv: kIv becomes "0102…0f10", 32 digits.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The pointer and size are passed on, so the text may hold zero bytes. Sixteen bytes give 24
// characters, padding included.
std::string b64(const std::string& text) {
    return draxel::base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string b64(const Bytes& bytes) { return draxel::base64_encode(bytes.data(), bytes.size()); }

// The key the library derives: the decoded key text with its first bytes
// combined with the context.
Bytes derive(const std::string& context, const std::string& keyText) {
    // Rebuilds the key without the library's help, so that openssl can be given it as hex. The XOR
    // stops at the shorter of the two inputs: "call-control" alters the first 12 of 16 key bytes,
    // starting with '0' (0x30) ^ 'c' (0x63) = 0x53, and leaves the last four as decoded. An empty
    // context alters nothing.
    Bytes key;
    // EXPECT, because ASSERT returns without a value and would not compile in a function that
    // returns Bytes. After a failed decode the test is marked failed but carries on.
    EXPECT_EQ(draxel::base64_decode(keyText, key), 0);
    for (std::size_t i = 0; i < context.size() && i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(key[i] ^ static_cast<unsigned char>(context[i]));
    }
    return key;
}

// The returned string is a copy of its own, built while the reader still exists, so callers may
// keep it after the reader is gone. The size is passed explicitly and the copy does not stop at a
// zero byte.
std::string clear(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Sixteen bytes, one AES block, which is the IV length CBC needs.
const Bytes kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The number in each key name is the count of bytes after Base64 decoding. Sixteen fits AES-128
// exactly and is too short for AES-256.
const std::string kKey16 = b64(std::string("0123456789abcdef"));
const std::string kKey32 = b64(std::string("0123456789abcdef0123456789ABCDEF"));
// Eight bytes more than AES-256 takes, to show that a longer key is accepted and its tail left
// out.
const std::string kKey40 = b64(std::string("0123456789abcdef0123456789ABCDEF+40bytes"));

// Gives each test a new RSA pair in a directory of its own, with the one private key stored in
// five forms. key.pem comes first because the other four are made from it. A test can therefore
// seal one envelope with the certificate and open it with whichever form it likes.
class EncryptionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tmp.path();
        // A 2048-bit key makes the wrapped session key 256 bytes long, a size the envelope tests
        // rely on. -nodes leaves key.pem unencrypted, so the later commands can read it without a
        // password. A failed ASSERT here keeps the test body from running.
        ASSERT_EQ(run("cd '" + dir +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                      "-subj /CN=envelope.test -days 2"),
                  0);
        // The encrypted PKCS#8 form. Its password is the one the tests pass for key_enc.pem.
        ASSERT_EQ(run("cd '" + dir + "' && openssl pkcs8 -topk8 -in key.pem -out key_enc.pem -passout pass:s3cret"), 0);
        // -traditional writes the older RSA-only PEM layout in place of PKCS#8, so the reader has
        // to cope with a different header and structure.
        ASSERT_EQ(run("cd '" + dir + "' && openssl rsa -in key.pem -traditional -out key_trad.pem"), 0);
        // In this layout the encryption is described in header lines inside the PEM block, not in
        // the key structure as with PKCS#8, so it is a separate case from key_enc.pem.
        ASSERT_EQ(run("cd '" + dir +
                      "' && openssl rsa -in key.pem -traditional -aes128 -passout pass:s3cret "
                      "-out key_trad_enc.pem"),
                  0);
        // The only form that also holds the certificate, so it needs both cert.pem and key.pem to
        // be there already.
        ASSERT_EQ(run("cd '" + dir +
                      "' && openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx "
                      "-passout pass:s3cret"),
                  0);
        // Base64 of the DER certificate: the PEM body without its lines.
        std::ifstream pem(dir + "/cert.pem");
        std::string line;
        while (std::getline(pem, line)) {
            // rfind with position 0 looks only at the start of the line, so it works as a "starts
            // with" test and drops the BEGIN and END lines. getline has already removed the
            // newlines, which leaves one unbroken run of Base64.
            if (line.rfind("-----", 0) != 0) {
                certificate += line;
            }
        }
    }

    zarviktest::TempDir tmp{"envelope"};
    std::string dir;
    std::string certificate;
};

}  // namespace

// Checks each direction against openssl separately. A round trip through the library alone would
// still pass if encrypt and decrypt shared the same mistake in the key derivation or the padding.
TEST(EncryptionUtils, Aes128InteroperatesWithOpenssl) {
    zarviktest::TempDir tmp("aes");
    const std::string context = "call-control";
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Bytes ciphertext;
    ASSERT_TRUE(
        EncryptionUtils::encrypt(context, draxel::SecureString(kKey16), kIv, draxel::SecureString(text), ciphertext));
    // The text has 43 bytes, and padding fills it up to the next multiple of 16: 43 + 5 = 48.
    EXPECT_EQ(ciphertext.size(), 48u);
    writeBytes(tmp.path() + "/c.bin", ciphertext);
    // The 16-byte key needs no cutting here; the AES-256 test has to shorten its longer one.
    const std::string keyHex = hex(derive(context, kKey16));
    ASSERT_EQ(run("openssl enc -d -aes-128-cbc -K " + keyHex + " -iv " + hex(kIv) + " -in '" + tmp.path() +
                  "/c.bin' -out '" + tmp.path() + "/p.txt'"),
              0);
    const Bytes plain = readBytes(tmp.path() + "/p.txt");
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);

    // And the reverse.
    writeBytes(tmp.path() + "/q.txt", Bytes(text.begin(), text.end()));
    ASSERT_EQ(run("openssl enc -aes-128-cbc -K " + keyHex + " -iv " + hex(kIv) + " -in '" + tmp.path() +
                  "/q.txt' -out '" + tmp.path() + "/d.bin'"),
              0);
    draxel::SecureString back;
    ASSERT_TRUE(
        EncryptionUtils::decrypt(context, draxel::SecureString(kKey16), kIv, readBytes(tmp.path() + "/d.bin"), back));
    EXPECT_EQ(clear(back), text);

    // Another context string gives another key.
    draxel::SecureString other("unchanged");
    const bool decrypted = EncryptionUtils::decrypt("other", draxel::SecureString(kKey16), kIv, ciphertext, other);
    // Decrypting with the wrong key usually breaks the padding, but garbage can happen to end in a
    // valid pad. Success is therefore allowed as long as the text differs, and the text is looked
    // at only when decrypt returned true.
    EXPECT_TRUE(!decrypted || clear(other) != text);
}

TEST(EncryptionUtils, Aes256InteroperatesWithOpensslAndUsesTheFirst32Bytes) {
    zarviktest::TempDir tmp("aes256");
    // A context longer than the key changes every key byte.
    const std::string context(48, 'x');
    const std::string text = "secure storage value";
    // Both keys go through the same steps and reuse the same file names, each pass overwriting the
    // files of the one before.
    for (const std::string& keyText : {kKey32, kKey40}) {
        Bytes ciphertext;
        ASSERT_TRUE(EncryptionUtils::encryptAES256(context, draxel::SecureString(keyText), kIv,
                                                   draxel::SecureString(text), ciphertext));
        Bytes key = derive(context, keyText);
        // Does nothing for kKey32 and drops the last 8 bytes of kKey40. Cutting after the XOR
        // gives the same 32 bytes as cutting before it, because each byte is combined on its own.
        key.resize(32);
        writeBytes(tmp.path() + "/c.bin", ciphertext);
        ASSERT_EQ(run("openssl enc -d -aes-256-cbc -K " + hex(key) + " -iv " + hex(kIv) + " -in '" + tmp.path() +
                      "/c.bin' -out '" + tmp.path() + "/p.txt'"),
                  0);
        const Bytes plain = readBytes(tmp.path() + "/p.txt");
        EXPECT_EQ(std::string(plain.begin(), plain.end()), text);

        writeBytes(tmp.path() + "/q.txt", Bytes(text.begin(), text.end()));
        ASSERT_EQ(run("openssl enc -aes-256-cbc -K " + hex(key) + " -iv " + hex(kIv) + " -in '" + tmp.path() +
                      "/q.txt' -out '" + tmp.path() + "/d.bin'"),
                  0);
        draxel::SecureString back;
        // The library gets the full key text, 40 bytes in the second pass, although openssl
        // encrypted with only the first 32.
        ASSERT_TRUE(EncryptionUtils::decryptAES256(context, draxel::SecureString(keyText), kIv,
                                                   readBytes(tmp.path() + "/d.bin"), back));
        EXPECT_EQ(clear(back), text);
    }
    // The form without an IV uses the built-in one.
    Bytes a;
    Bytes b;
    ASSERT_TRUE(EncryptionUtils::encryptAES256("c", draxel::SecureString(kKey32), draxel::SecureString(text), a));
    ASSERT_TRUE(EncryptionUtils::encryptAES256("c", draxel::SecureString(kKey32), EncryptionKeySettings::builtInIV(),
                                               draxel::SecureString(text), b));
    // CBC with the same key, IV and text gives the same bytes, so equality shows that both calls
    // used the same IV.
    EXPECT_EQ(a, b);
    draxel::SecureString back;
    // The decrypting form without an IV has to pick the same built-in one, or the first block
    // would come out garbled.
    ASSERT_TRUE(EncryptionUtils::decryptAES256("c", draxel::SecureString(kKey32), a, back));
    EXPECT_EQ(clear(back), text);
}

TEST(EncryptionUtils, SizesAndBuiltInSetting) {
    Bytes c5;
    Bytes c16;
    ASSERT_TRUE(EncryptionUtils::encrypt("ctx", draxel::SecureString(std::string("12345")), c5));
    ASSERT_TRUE(EncryptionUtils::encrypt("ctx", draxel::SecureString(std::string(16, 'z')), c16));
    // Five bytes plus 11 of padding make one block.
    EXPECT_EQ(c5.size(), 16u);
    // Text that already fills a block gets a whole extra block of padding, so 16 bytes become 32.
    // Without it the end of the data could not be told from padding.
    EXPECT_EQ(c16.size(), 32u);

    // The built-in forms use the setting: 16 key bytes, and an IV of eight
    // printable characters, a zero byte and seven more.
    const Bytes iv = EncryptionKeySettings::builtInIV();
    ASSERT_EQ(iv.size(), 16u);
    // The zero in the middle means the IV has to be carried with its length; handled as a C string
    // it would end after eight bytes.
    EXPECT_EQ(iv[8], 0);
    const std::string keyText = clear(EncryptionKeySettings::builtInKeyText());
    // Base64 text, not raw key bytes: 16 bytes are five groups of three and one left over, so 6 ×
    // 4 = 24 characters.
    EXPECT_EQ(keyText.size(), 24u);
    // With an empty context derive only decodes, so this measures the stored key itself.
    EXPECT_EQ(derive("", keyText).size(), 16u);
    Bytes explicitForm;
    ASSERT_TRUE(EncryptionUtils::encrypt("ctx", EncryptionKeySettings::builtInKeyText(), iv,
                                         draxel::SecureString(std::string("12345")), explicitForm));
    // The same context and text as for c5, with key and IV now spelled out. Equal output shows
    // that the short form takes both from the setting.
    EXPECT_EQ(explicitForm, c5);
    draxel::SecureString back;
    ASSERT_TRUE(EncryptionUtils::decrypt("ctx", c5, back));
    EXPECT_EQ(clear(back), "12345");

    // A host may set its own; the default comes back on request.
    EncryptionKeySettings::setBuiltInKey(draxel::SecureString(kKey16), kIv);
    Bytes own;
    ASSERT_TRUE(EncryptionUtils::encrypt("ctx", draxel::SecureString(std::string("12345")), own));
    // Context and text are unchanged, so the difference can come only from the new key and IV.
    EXPECT_NE(own, c5);
    // The setting outlives the call that made it. Without this step, later calls of the short
    // forms in the same process would go on using kKey16 and kIv.
    EncryptionKeySettings::useDefaultBuiltInKey();
    ASSERT_TRUE(EncryptionUtils::encrypt("ctx", draxel::SecureString(std::string("12345")), own));
    // own still held the earlier ciphertext, so equality also shows that encrypt replaces its
    // output and does not append to it.
    EXPECT_EQ(own, c5);
}

TEST(EncryptionUtils, FailuresAndTheirMessages) {
    // Created before the first failing call and kept to the end, so the counts below add up over
    // the whole test. The order of calls and checks matters for that reason.
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    const draxel::SecureString data("payload");
    const Bytes shortIv(15, 7);
    // Recognisable contents for the outputs. They are compared at the end, so a call that clears
    // or partly fills its output before failing is caught.
    Bytes out = {9, 9};
    draxel::SecureString plain("kept");

    EXPECT_FALSE(EncryptionUtils::encrypt("c", draxel::SecureString(kKey16), shortIv, data, out));
    // Sixteen bytes are one whole block, so the ciphertext length is valid and the IV is the only
    // thing wrong.
    EXPECT_FALSE(EncryptionUtils::decrypt("c", draxel::SecureString(kKey16), shortIv, Bytes(16, 1), plain));
    // Two, one from encrypt and one from decrypt.
    EXPECT_EQ(capture.count("iv length required is : 16 bytes"), 2u);
    // The AES-256 functions word the same fault differently. This has to stand before they are
    // called, because the capture keeps what they log.
    EXPECT_FALSE(capture.contains("Incorrect Cipher IV length."));
    EXPECT_FALSE(EncryptionUtils::encryptAES256("c", draxel::SecureString(kKey32), shortIv, data, out));
    EXPECT_FALSE(EncryptionUtils::decryptAES256("c", draxel::SecureString(kKey32), shortIv, Bytes(16, 1), plain));
    EXPECT_EQ(capture.count("Incorrect Cipher IV length."), 2u);

    // kKey16 is sound Base64 but decodes to 128 bits, half of what AES-256 needs.
    EXPECT_FALSE(EncryptionUtils::encryptAES256("c", draxel::SecureString(kKey16), kIv, data, out));
    EXPECT_FALSE(EncryptionUtils::decryptAES256("c", draxel::SecureString(kKey16), kIv, Bytes(16, 1), plain));
    EXPECT_EQ(capture.count("Encrypt key is too short, it must be 256 bits."), 2u);

    EXPECT_FALSE(EncryptionUtils::encryptAES256("c", draxel::SecureString(kKey32), kIv, draxel::SecureString(), out));
    EXPECT_TRUE(capture.contains("The data to be encrypted is empty."));
    EXPECT_FALSE(EncryptionUtils::decryptAES256("c", draxel::SecureString(kKey32), kIv, Bytes(), plain));
    EXPECT_TRUE(capture.contains("The data to be decrypt is empty."));
    // Seventeen bytes are one block and one stray byte. The mismatch is noticed only in the final
    // step, after the first block has been processed, which makes this a real check that plain is
    // left alone.
    EXPECT_FALSE(EncryptionUtils::decryptAES256("c", draxel::SecureString(kKey32), kIv, Bytes(17, 1), plain));
    EXPECT_TRUE(capture.contains("EVP_DecryptFinal_ex failed."));

    // The space and the '!' lie outside the Base64 alphabet, so it fails before any key length is
    // looked at.
    EXPECT_FALSE(EncryptionUtils::encrypt("c", draxel::SecureString(std::string("not base64!")), kIv, data, out));
    EXPECT_TRUE(capture.contains("The encrypt key is not base64 encoded."));
    // AES-128 takes only a 16-byte derived key.
    EXPECT_FALSE(EncryptionUtils::encrypt("c", draxel::SecureString(kKey32), kIv, data, out));
    EXPECT_FALSE(EncryptionUtils::decrypt("c", draxel::SecureString(kKey32), kIv, Bytes(16, 1), plain));
    EXPECT_FALSE(EncryptionUtils::encrypt("c", draxel::SecureString(kKey16), kIv, draxel::SecureString(), out));
    EXPECT_FALSE(EncryptionUtils::decrypt("c", draxel::SecureString(kKey16), kIv, Bytes(), plain));

    // Outputs stay as they were on every failure.
    EXPECT_EQ(out, (Bytes{9, 9}));
    EXPECT_EQ(clear(plain), "kept");
}

TEST_F(EncryptionFiles, EnvelopeOpensWithTheOpensslTool) {
    // The two bytes \xC3\xA9 are one UTF-8 character, there to show that text passes through byte
    // for byte. The whole is 5021 bytes long.
    const std::string data = "envelope contents \xC3\xA9 " + std::string(5000, 'd');
    const std::string base = dir + "/secret";
    // Writes two files from the one base name: secret.esk with the wrapped key and the IV, and
    // secret.enc with the data.
    ASSERT_TRUE(EncryptionUtils::publicKeyEncryptToFile(certificate, base, data));

    const Bytes esk = readBytes(base + ".esk");
    // The layout is a 4-byte length, the session key wrapped by the 2048-bit RSA key (256 bytes)
    // and the 16-byte IV, 276 bytes together.
    ASSERT_EQ(esk.size(), 4u + 256u + 16u);
    std::int32_t length = 0;
    // The length is stored in the host's own byte order, so the bytes are copied straight into the
    // integer.
    std::memcpy(&length, esk.data(), 4);
    // Must hold before length is used as an iterator offset; a wrong value would reach outside the
    // vector.
    ASSERT_EQ(length, 256);
    writeBytes(dir + "/sk.enc", Bytes(esk.begin() + 4, esk.begin() + 4 + length));
    const Bytes iv(esk.end() - 16, esk.end());
    // pkeyutl uses PKCS#1 v1.5 padding for RSA unless told otherwise, so this succeeds only if the
    // library wraps the key in that way.
    ASSERT_EQ(
        run("openssl pkeyutl -decrypt -inkey '" + dir + "/key.pem' -in '" + dir + "/sk.enc' -out '" + dir + "/sk.bin'"),
        0);
    const Bytes sessionKey = readBytes(dir + "/sk.bin");
    // The raw AES-256 key. No context is mixed in here, unlike with the string functions, so it
    // goes to openssl as it is.
    ASSERT_EQ(sessionKey.size(), 32u);
    ASSERT_EQ(run("openssl enc -d -aes-256-cbc -K " + hex(sessionKey) + " -iv " + hex(iv) + " -in '" + base +
                  ".enc' -out '" + dir + "/plain.txt'"),
              0);
    const Bytes plain = readBytes(dir + "/plain.txt");
    EXPECT_EQ(std::string(plain.begin(), plain.end()), data);

    // Each call seals a fresh session key.
    ASSERT_TRUE(EncryptionUtils::publicKeyEncryptToFile(certificate, dir + "/again", data));
    EXPECT_NE(readBytes(dir + "/again.esk"), esk);
}

TEST_F(EncryptionFiles, PrivateKeysOfEveryFormDecrypt) {
    // 10004 bytes: two full chunks and 1812 bytes more, so the loop has to handle a short last
    // read as well.
    const std::string data = std::string(10000, 'x') + "tail";  // several 4096-byte chunks
    const std::string base = dir + "/env";
    // One envelope serves all five key files, since they hold the same private key.
    ASSERT_TRUE(EncryptionUtils::publicKeyEncryptToFile(certificate, base, data));
    struct Case {
        const char* file;
        const char* password;
    };
    // An empty password goes with the files that are not encrypted.
    for (const Case& c : {Case{"key.pfx", "s3cret"}, Case{"key.pem", ""}, Case{"key_enc.pem", "s3cret"},
                          Case{"key_trad.pem", ""}, Case{"key_trad_enc.pem", "s3cret"}}) {
        // A separate output for each key, so a call that wrote nothing cannot pass by leaving an
        // earlier result in place.
        const std::string output = dir + "/out-" + c.file + ".txt";
        ASSERT_TRUE(EncryptionUtils::privateKeyDecryptToFile(dir + "/" + c.file,
                                                             draxel::SecureString(std::string(c.password)),
                                                             base + ".esk", base + ".enc", output, false))
            << c.file;
        const Bytes plain = readBytes(output);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), data) << c.file;
    }

    // A small Base64 payload, decoded on the way out.
    const Bytes binary = {0, 1, 2, 250, 251, 252, 10, 13};
    ASSERT_TRUE(EncryptionUtils::publicKeyEncryptToFile(certificate, dir + "/b64", b64(binary)));
    // The last argument asks for Base64 decoding after decryption: the envelope holds 12
    // characters, the output file the 8 original bytes.
    ASSERT_TRUE(EncryptionUtils::privateKeyDecryptToFile(dir + "/key.pem", draxel::SecureString(), dir + "/b64.esk",
                                                         dir + "/b64.enc", dir + "/bytes.bin", true));
    EXPECT_EQ(readBytes(dir + "/bytes.bin"), binary);
}

TEST_F(EncryptionFiles, EnvelopeFailuresLeaveNoPartialOutput) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    // The only character outside the Base64 alphabet is the last of 9000, so a decoder that works
    // in pieces has accepted much of the data before it fails.
    const std::string data = std::string(8999, 'q') + "!";  // not Base64
    const std::string base = dir + "/env";
    ASSERT_TRUE(EncryptionUtils::publicKeyEncryptToFile(certificate, base, data));
    const std::string output = dir + "/out.txt";
    // An earlier result at the target path. The failing calls below must leave it as it is.
    writeBytes(output, Bytes{'o', 'l', 'd'});
    // Fixes the output path, so each call aims at the same existing file. Decoding stays off
    // unless asked for.
    auto decryptWith = [&](const std::string& keyFile, const std::string& password, const std::string& esk,
                           const std::string& enc, bool decode = false) {
        return EncryptionUtils::privateKeyDecryptToFile(keyFile, draxel::SecureString(password), esk, enc, output,
                                                        decode);
    };

    // No key.der exists, yet the message is about the format and not about opening a file: the
    // name's ending is judged first.
    EXPECT_FALSE(decryptWith(dir + "/key.der", "", base + ".esk", base + ".enc"));
    EXPECT_TRUE(capture.contains("Failed read .pfx or .pem file format"));
    EXPECT_FALSE(decryptWith(dir + "/missing.pem", "", base + ".esk", base + ".enc"));
    // One failure, two messages: the inner step says the file could not be opened, the outer one
    // which key was being read.
    EXPECT_TRUE(capture.contains("Failed to open to file - " + dir + "/missing.pem"));
    EXPECT_TRUE(capture.contains("Failed to read private key from pem file - " + dir + "/missing.pem"));
    EXPECT_FALSE(decryptWith(dir + "/key.pfx", "wrong", base + ".esk", base + ".enc"));
    EXPECT_TRUE(capture.contains("Failed read private key from pfx file"));
    EXPECT_TRUE(capture.contains("Failed to read private key from pfx file - " + dir + "/key.pfx"));
    EXPECT_FALSE(decryptWith(dir + "/key_enc.pem", "wrong", base + ".esk", base + ".enc"));
    EXPECT_TRUE(capture.contains("Failed to read private key from - " + dir + "/key_enc.pem"));
    // The name is accepted but the content is no PKCS#12 structure. This fails at parsing, before
    // a password matters, and so gives another message than the wrong password above.
    writeBytes(dir + "/garbage.pfx", Bytes(64, 'g'));
    EXPECT_FALSE(decryptWith(dir + "/garbage.pfx", "", base + ".esk", base + ".enc"));
    EXPECT_TRUE(capture.contains("Failed to read pfx input file - " + dir + "/garbage.pfx"));

    // The key is good in this call, so the failure comes from the next step, reading the .esk
    // file.
    EXPECT_FALSE(decryptWith(dir + "/key.pem", "", dir + "/none.esk", base + ".enc"));
    EXPECT_TRUE(capture.contains("Failed to read file - " + dir + "/none.esk"));
    EXPECT_TRUE(capture.contains("Failed to read encryption key file - " + dir + "/none.esk"));
    // A valid key of the wrong size: its RSA block is 128 bytes, while the .esk file records 256.
    ASSERT_EQ(run("cd '" + dir + "' && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out small.pem"),
              0);
    EXPECT_FALSE(decryptWith(dir + "/small.pem", "", base + ".esk", base + ".enc"));
    EXPECT_TRUE(capture.contains("Mismatched public/private key pair size"));
    EXPECT_FALSE(decryptWith(dir + "/key.pem", "", base + ".esk", dir + "/none.enc"));
    EXPECT_TRUE(capture.contains("Failed to read from encrypted data file - " + dir + "/none.enc"));

    // Damage the last block: decryption fails after output has been written.
    Bytes enc = readBytes(base + ".enc");
    // XOR with a nonzero value is sure to change the byte. In CBC this garbles the last block,
    // where the padding sits, while the blocks before it still decrypt.
    enc.back() ^= 0x5A;
    writeBytes(dir + "/damaged.enc", enc);
    EXPECT_FALSE(decryptWith(dir + "/key.pem", "", base + ".esk", dir + "/damaged.enc"));
    EXPECT_TRUE(capture.contains("Failed to decrypt data"));
    // Not Base64 once decrypted.
    EXPECT_FALSE(decryptWith(dir + "/key.pem", "", base + ".esk", base + ".enc", true));
    EXPECT_TRUE(capture.contains("Failed to decode the file, resCode is -2"));

    EXPECT_EQ(readBytes(output), (Bytes{'o', 'l', 'd'}));  // never partly replaced
    // no temporary file left behind
    EXPECT_EQ(zarviktest::commandOutput("ls -A '" + dir + "' | grep -c tmp"), "0\n");

    // Three different stages fail in turn: decoding the Base64, parsing the decoded bytes as a
    // certificate, and writing to a directory that does not exist.
    EXPECT_FALSE(EncryptionUtils::publicKeyEncryptToFile("not a certificate", dir + "/x", data));
    EXPECT_FALSE(EncryptionUtils::publicKeyEncryptToFile(b64(std::string("not DER")), dir + "/x", data));
    EXPECT_FALSE(EncryptionUtils::publicKeyEncryptToFile(certificate, dir + "/no/such/dir/x", data));
    EXPECT_TRUE(capture.contains("Failed to write encryption key to file - " + dir + "/no/such/dir/x.esk"));
}
