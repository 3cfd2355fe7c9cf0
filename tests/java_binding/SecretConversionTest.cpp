// Secrets through the shared JNI layer with a real JVM under -Xcheck:jni:
// a char[] in becomes a secure string and the VM's copy is cleared, a secure
// string out becomes a char[] of one character per byte.

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "LayerJvm.h"
#include "ZarvikJniSecrets.h"

namespace {

std::string plainText(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

class JniSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        static JavaVM* vm = layertest::createLayerJvm();
        ASSERT_NE(vm, nullptr);
        void* got = nullptr;
        ASSERT_EQ(vm->GetEnv(&got, JNI_VERSION_1_6), JNI_OK);
        env_ = static_cast<JNIEnv*>(got);
    }

    void TearDown() override {
        EXPECT_FALSE(env_ != nullptr && env_->ExceptionCheck());
        EXPECT_EQ(layertest::jvmOutput().find("WARNING"), std::string::npos) << layertest::jvmOutput();
        EXPECT_EQ(layertest::jvmOutput().find("FATAL"), std::string::npos) << layertest::jvmOutput();
    }

    jcharArray javaChars(const std::u16string& text) {
        jcharArray array = env_->NewCharArray(static_cast<jsize>(text.size()));
        env_->SetCharArrayRegion(array, 0, static_cast<jsize>(text.size()),
                                 reinterpret_cast<const jchar*>(text.data()));
        return array;
    }

    std::u16string contents(jcharArray array) {
        std::u16string text(static_cast<std::size_t>(env_->GetArrayLength(array)), u'\0');
        env_->GetCharArrayRegion(array, 0, static_cast<jsize>(text.size()), reinterpret_cast<jchar*>(&text[0]));
        return text;
    }

    // Whether this VM hands out copies of a char[]'s elements.
    bool vmCopiesElements(jcharArray array) {
        jboolean isCopy = JNI_FALSE;
        jchar* elements = env_->GetCharArrayElements(array, &isCopy);
        env_->ReleaseCharArrayElements(array, elements, JNI_ABORT);
        return isCopy == JNI_TRUE;
    }

    JNIEnv* env_ = nullptr;
};

TEST_F(JniSecrets, CharArrayInBecomesTheSecretAndTheCallersCopyIsCleared) {
    struct Case {
        const char* what;
        std::u16string in;
        std::string bytes;
    };
    const Case cases[] = {
        {"three characters pass three bytes", u"p\u00e9w", "p\xe9w"},
        {"U+0141 passes the UTF-8 of the whole text", u"\u0141\u00e9", "\xc5\x81\xc3\xa9"},
        {"an empty array is an empty secret", u"", ""},
    };
    for (const auto& c : cases) {
        jcharArray array = javaChars(c.in);
        const bool copied = vmCopiesElements(array);
        const draxel::SecureString secret = zarvik::jni::secretArg(env_, array);
        EXPECT_EQ(plainText(secret), c.bytes) << c.what;
        EXPECT_EQ(secret.empty(), c.bytes.empty()) << c.what;
        // A copy handed out by the VM was cleared and written back; an array
        // handed out itself is left to the Java side.
        EXPECT_EQ(contents(array), copied ? std::u16string(c.in.size(), u'\0') : c.in) << c.what;
        env_->DeleteLocalRef(array);
    }
    EXPECT_TRUE(zarvik::jni::secretArg(env_, nullptr).empty());  // null: an empty secret, no error
}

TEST_F(JniSecrets, SecretOutIsOneCharacterPerByteAndNeverNull) {
    struct Case {
        const char* what;
        draxel::SecureString secret;
        std::u16string chars;
    };
    const Case cases[] = {
        {"plain bytes", draxel::SecureString(std::string("t0ken")), u"t0ken"},
        {"0xE9 is U+00E9, not negative", draxel::SecureString(std::string("\xe9\xff")), u"\u00e9\u00ff"},
        {"UTF-8 bytes come back byte by byte", draxel::SecureString(std::string("\xc5\x81")), u"\u00c5\u0081"},
        {"an empty secret is a char[] of length 0", draxel::SecureString(), u""},
    };
    for (const auto& c : cases) {
        jcharArray array = zarvik::jni::toJava(env_, c.secret);
        ASSERT_NE(array, nullptr) << c.what;
        EXPECT_EQ(contents(array), c.chars) << c.what;
        env_->DeleteLocalRef(array);
    }
}

}  // namespace
