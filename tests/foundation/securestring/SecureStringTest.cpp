// Secure strings: sizes, equality, serialisation across processes, the key
// setting, Base64 of secrets, and wiping of clear copies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"

// --- Watching array frees: a reader's clear copy must be zero when freed ---

namespace {
// One buffer is watched at a time. These values are global because the replaced operator delete[]
// has no other way to learn what to look for.
std::atomic<const void*> gWatched{nullptr};
std::atomic<unsigned long> gWatchedLength{0};
std::atomic<int> gWatchResult{0};  // 0 not freed, 1 freed zeroed, 2 freed with content

// Has to run before the memory goes back to the C library, while its bytes may still be read. The
// watch ends with the first hit, so a later block at the same address cannot overwrite the result.
void inspectBeforeFree(void* p) {
    if (p != nullptr && p == gWatched.load()) {
        const unsigned char* bytes = static_cast<const unsigned char*>(p);
        bool zero = true;
        for (unsigned long i = 0; i < gWatchedLength.load(); ++i) {
            zero = zero && bytes[i] == 0;
        }
        gWatchResult = zero ? 1 : 2;
        gWatched = nullptr;
    }
}

// The pointer is stored last, so a free that matches it already finds the new length and a cleared
// result.
void watchFree(const void* p, unsigned long length) {
    gWatchResult = 0;
    gWatchedLength = length;
    gWatched = p;
}
}  // namespace

// Replaces the array form for the whole program. Memory has to come from malloc because the
// operators below return it with free. A request for 0 bytes asks for 1, since malloc(0) may
// return null and would look like a failure.
void* operator new[](std::size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete[](void* p) noexcept {
    inspectBeforeFree(p);
    std::free(p);
}
// The compiler may call the sized or the unsized form, so both have to inspect the block or some
// frees would go unseen.
void operator delete[](void* p, std::size_t) noexcept {
    inspectBeforeFree(p);
    std::free(p);
}

namespace {

using draxel::SecureString;
using draxel::SecureStringReader;

// Builds the string from the reported length and not up to the first zero byte, so binary secrets
// come back whole.
std::string readAll(const SecureString& secret) {
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// The loop variable is unsigned, so 0xff prints as "ff"; a negative char would widen to
// "ffffffff". The buffer holds two digits and the terminator.
std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The argument stands in single quotes for the shell and so must not contain one; hex and Base64
// text do not.
std::string runPeer(const std::string& mode, const std::string& arg) {
    const std::string command = std::string(SECURESTRING_PEER) + " " + mode + " '" + arg + "'";
    int status = -1;
    std::string out = zarviktest::commandOutput(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Made while the library loads, before any test code runs.
const SecureString kMadeAtLoad(std::string("made at load"));
const std::string kSerialisedAtLoad = SecureString(std::string("serialised at load")).serializeToBase64();

// Serialised under the built-in key by an earlier build; stored values like
// this one must keep reading back.
const char kStoredEarlier[] = "libr/kKpcD+jruRLpVGKGZAqUkw7Rt6nPqgUXWIV4V8VenYV8kow4ARbNCjDvumZ";

TEST(SecureString, EmptyForms) {
    // A null pointer with a length and text that is not Base64 both give an empty secret, not an
    // error.
    const SecureString forms[] = {SecureString(),
                                  SecureString(std::string()),
                                  SecureString(nullptr, 5),
                                  SecureString(std::vector<unsigned char>()),
                                  SecureString::createFromBase64(""),
                                  SecureString::createFromBase64("not base64!")};
    for (const SecureString& s : forms) {
        EXPECT_TRUE(s.empty());
        // An empty secret serialises to empty text and not to a lone IV, so it survives a round
        // trip as empty.
        EXPECT_EQ(s.serializeToBase64(), "");
        EXPECT_TRUE(s.getEncryptedValue().empty());
        SecureStringReader reader;
        s.getUnsecureString(reader);
        // The reader returns a valid empty string even when there was nothing to read, so callers
        // need no null check.
        EXPECT_STREQ(reader.c_str(), "");
        EXPECT_EQ(reader.getBufSize(), 0u);
    }
    std::ostringstream text;
    // Streaming a secret tells only whether it holds something; the clear text does not appear.
    text << SecureString() << "/" << SecureString(std::string("hunter2"));
    EXPECT_EQ(text.str(), "empty/not empty");
}

TEST(SecureString, SerialisedSizesAndFreshIvs) {
    // The stored form is a 16-byte IV followed by ciphertext padded to whole 16-byte blocks. 15
    // bytes pad to 16, giving 32 bytes or 44 characters. 16 bytes need a further block for the
    // padding, giving 48 bytes or 64 characters. 100 bytes pad to 112, giving 128 bytes or 172
    // characters.
    const struct {
        std::size_t length;
        std::size_t serialised;
    } cases[] = {{1, 44}, {5, 44}, {15, 44}, {16, 64}, {17, 64}, {100, 172}};
    for (const auto& c : cases) {
        const std::string text(c.length, 'k');
        const SecureString a(text);
        const SecureString b(text);
        EXPECT_EQ(a.serializeToBase64().size(), c.serialised) << c.length;
        // The same text encrypts differently each time because of the fresh IV. Equality therefore
        // has to compare the clear contents and not the stored bytes.
        EXPECT_NE(a.serializeToBase64(), b.serializeToBase64()) << c.length;
        EXPECT_TRUE(a == b);
        EXPECT_EQ(readAll(a), text);
        const SecureString back = SecureString::createFromBase64(a.serializeToBase64());
        EXPECT_TRUE(back == a);
        EXPECT_EQ(readAll(back), text);
    }
}

TEST(SecureString, EqualityComparesTheWholeBinaryContent) {
    // Strings with zero bytes are built with explicit lengths, as a plain literal would end at the
    // first zero. A single zero byte is content and so differs from an empty secret.
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {std::string("ab\0c", 4), std::string("ab\0d", 4), false},  // differ after a zero byte
        {std::string("\0\0", 2), std::string("\0\0", 2), true},
        {std::string("\0", 1), "", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecureString(c.a) == SecureString(c.b), c.equal) << hex(c.a) << " vs " << hex(c.b);
        EXPECT_EQ(SecureString(c.a) != SecureString(c.b), !c.equal);
    }
    const std::string binary("x\0y\0z", 5);
    EXPECT_EQ(readAll(SecureString(binary.data(), binary.size())), binary);
}

TEST(SecureString, AdoptedEncryptedForms) {
    const SecureString secret(std::string("adopt me"));
    // The value is the IV followed by one block for the eight characters: 16 + 16 = 32.
    const std::vector<unsigned char> value = secret.getEncryptedValue();
    ASSERT_EQ(value.size(), 32u);
    EXPECT_TRUE(SecureString(value) == secret);

    // 10 bytes: too short for an IV; exactly 16: an IV and nothing to read.
    EXPECT_TRUE(SecureString::createFromBase64(draxel::base64_encode(value.data(), 10)).empty());
    // empty() goes by the stored bytes, not by the text. An IV alone is therefore not empty, reads
    // as "" and still differs from an empty secret.
    const SecureString ivOnly = SecureString::createFromBase64(draxel::base64_encode(value.data(), 16));
    EXPECT_FALSE(ivOnly.empty());
    EXPECT_EQ(readAll(ivOnly), "");
    EXPECT_FALSE(ivOnly == SecureString());

    // A damaged ciphertext (not whole blocks) reads as nothing, and leaves a
    // reader's earlier content alone.
    std::vector<unsigned char> damaged(value);
    damaged.resize(16 + 10);
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    // The same reader is used on purpose: a read that fails must not replace what an earlier one
    // left there. The fresh reader in readAll() below gets nothing.
    SecureString(damaged).getUnsecureString(reader);
    EXPECT_STREQ(reader.c_str(), "adopt me");
    EXPECT_EQ(readAll(SecureString(damaged)), "");
}

// The clear text's length: known from the encryption for a secret made from
// clear text, decrypted for an adopted form; 0 for empty or undecryptable.
TEST(SecureString, PlainLengthOfEveryForm) {
    // The lengths sit around the block size: 15 still fits one block with its padding, 16 needs a
    // second, 17 uses it.
    for (const std::size_t length : {1u, 15u, 16u, 17u, 61u, 4096u}) {
        const std::string text(length, 'x');
        const SecureString made(text);
        EXPECT_EQ(made.plainLength(), length);
        EXPECT_EQ(SecureString(made.getEncryptedValue()).plainLength(), length);
        EXPECT_EQ(SecureString::createFromBase64(made.serializeToBase64()).plainLength(), length);
        EXPECT_EQ(SecureString(text.data(), length).plainLength(), length);
    }
    const SecureString secret(std::string("adopt me"));
    std::vector<unsigned char> damaged = secret.getEncryptedValue();
    damaged.resize(16 + 10);
    // The last entry has 16 bytes, so it is an IV with no ciphertext behind it.
    for (const SecureString& nothing : {SecureString(), SecureString(std::string()), SecureString(nullptr, 5),
                                        SecureString(damaged), SecureString(std::vector<unsigned char>(16, 1))}) {
        EXPECT_EQ(nothing.plainLength(), 0u);
    }
}

TEST(SecureString, CopiesShareAndOutliveTheOriginal) {
    SecureString copy;
    {
        const SecureString original(std::string("shared secret"));
        // Assignment from a const original copies. The inner block then ends the original's life
        // before the copy is read.
        copy = original;
        // Equal serialised text shows that a copy carries the same encrypted bytes and is not
        // encrypted again under a new IV.
        EXPECT_EQ(copy.serializeToBase64(), original.serializeToBase64());
    }
    EXPECT_EQ(readAll(copy), "shared secret");

    // A value moved from stays usable and reads as an empty secret.
    SecureString moved(std::move(copy));
    EXPECT_EQ(readAll(moved), "shared secret");
    SecureString assigned;
    // The secret passes from copy to moved to assigned, so the loop checks a source of move
    // construction and one of move assignment.
    assigned = std::move(moved);
    for (const SecureString* from : {&copy, &moved}) {
        EXPECT_TRUE(from->empty());
        EXPECT_EQ(from->serializeToBase64(), "");
        EXPECT_EQ(readAll(*from), "");
        EXPECT_TRUE(*from == SecureString());
        EXPECT_TRUE(*from != assigned);
    }
}

TEST(SecureString, ValuesMadeAtLoadAndInEarlierRunsReadBack) {
    // These values are encrypted under the built-in key, so this test relies on that key being in
    // force when it runs.
    EXPECT_EQ(readAll(kMadeAtLoad), "made at load");
    EXPECT_EQ(readAll(SecureString::createFromBase64(kSerialisedAtLoad)), "serialised at load");
    EXPECT_EQ(readAll(SecureString::createFromBase64(kStoredEarlier)), "stored by an earlier run");
}

TEST(SecureString, SerialisedValueReadsBackInAnotherProcess) {
    // Ten bytes with a zero in the middle and 0xff at the end; they survive the trip only if
    // length and unsigned values are kept throughout.
    const std::string secret("pass\0word\xff", 10);
    EXPECT_EQ(runPeer("read", SecureString(secret).serializeToBase64()), hex(secret));
    const std::string fromPeer = runPeer("write", hex(secret));
    // Ten bytes pad to one block; with the IV that makes 32 bytes, or 44 characters.
    EXPECT_EQ(fromPeer.size(), 44u);
    EXPECT_EQ(readAll(SecureString::createFromBase64(fromPeer)), secret);
}

TEST(SecureString, ForkedChildDrawsIvsOtherThanItsParents) {
    // The IV is the first 16 bytes of the encrypted value.
    const auto ivOf = [](const SecureString& value) {
        const std::vector<unsigned char> bytes = value.getEncryptedValue();
        return std::string(bytes.begin(), bytes.begin() + 16);
    };
    // Encrypting before the fork matters: the child inherits a copy of the random bytes already
    // drawn, and would repeat the parent's next IVs if it kept using them.
    const SecureString before("drawn before the fork");  // the parent's batch is in use
    ASSERT_FALSE(before.empty());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs no further tests and does not flush output
    // buffers inherited from the parent a second time.
    if (child == 0) {
        close(fds[0]);
        const std::string iv = ivOf(SecureString("made in the child"));
        const ssize_t written = write(fds[1], iv.data(), iv.size());
        _exit(written == static_cast<ssize_t>(iv.size()) ? 0 : 1);
    }
    // With its own write end closed, the parent sees end of file if the child dies early, instead
    // of waiting forever.
    close(fds[1]);
    std::vector<std::string> parentIvs;
    // Several parent values are compared because the child's IV could equal a later draw and not
    // just the next one.
    for (int i = 0; i < 4; ++i) parentIvs.push_back(ivOf(SecureString("made in the parent")));
    std::string childIv(16, '\0');
    std::size_t got = 0;
    // A pipe may deliver fewer bytes than asked for, so reading goes on until 16 have arrived or
    // the pipe ends. The length check further down catches a short result.
    while (got < childIv.size()) {
        const ssize_t n = read(fds[0], &childIv[got], childIv.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, childIv.size());
    EXPECT_NE(childIv, ivOf(before));
    for (const auto& iv : parentIvs) EXPECT_NE(childIv, iv);
}

TEST(SecureString, HostKeySetting) {
    unsigned char key[draxel::SecureStringKeySettings::kKeyLength];
    for (unsigned i = 0; i < sizeof key; ++i) {
        key[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    // The setting holds for the whole process, so the test has to return to the built-in key at
    // its end, or later tests would run under this one.
    draxel::SecureStringKeySettings::setKey(key);
    const SecureString underHostKey(std::string("host keyed"));
    const std::string serialised = underHostKey.serializeToBase64();
    EXPECT_EQ(readAll(SecureString::createFromBase64(serialised)), "host keyed");
    // Another process runs with the built-in key and cannot read it.
    EXPECT_NE(runPeer("read", serialised), hex("host keyed"));

    draxel::SecureStringKeySettings::useDefaultKey();
    // A secret does not carry its key: decryption uses the key in force at that moment. The value
    // made under the host key cannot be read now, so it equals nothing with that text, and becomes
    // readable again once the key is set back.
    EXPECT_FALSE(underHostKey == SecureString(std::string("host keyed")));
    EXPECT_EQ(readAll(kMadeAtLoad), "made at load");

    draxel::SecureStringKeySettings::setKey(key);
    EXPECT_EQ(readAll(underHostKey), "host keyed");
    draxel::SecureStringKeySettings::useDefaultKey();
}

TEST(SecureString, Base64OfSecrets) {
    const std::string data("\x00\x01secret bytes\xfe", 15);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const SecureString encoded = draxel::base64_discreet_encode(bytes, data.size());
    // The encoded text is ordinary Base64; only its container differs, as it is returned as a
    // secret.
    EXPECT_EQ(readAll(encoded), draxel::base64_encode(bytes, data.size()));
    EXPECT_TRUE(draxel::base64_discreet_encode(nullptr, 3).empty());

    const std::string longer(100, 'L');
    const SecureString broken =
        draxel::base64_discreet_encode(reinterpret_cast<const unsigned char*>(longer.data()), longer.size(), true);
    // 100 bytes give 136 characters, so the only break comes after the first 72.
    EXPECT_EQ(readAll(broken).find("\r\n"), 72u);

    SecureString decoded;
    EXPECT_EQ(draxel::base64_discreet_decode(encoded, decoded), 0);
    EXPECT_EQ(readAll(decoded), data);
    EXPECT_EQ(draxel::base64_discreet_decode(broken, decoded), 0);
    EXPECT_EQ(readAll(decoded), longer);

    // Failures leave the target as it was.
    const struct {
        SecureString text;
    } failures[] = {{SecureString()}, {SecureString(std::string("QQ="))}, {SecureString(std::string("QU-D"))}};
    for (const auto& f : failures) {
        SecureString target(std::string("unchanged"));
        // Empty, badly padded and foreign text all give -1 here, without the separate codes of
        // base64_decode.
        EXPECT_EQ(draxel::base64_discreet_decode(f.text, target), -1);
        EXPECT_EQ(readAll(target), "unchanged");
    }
    // A "=" inside the text: only the bytes actually decoded.
    EXPECT_EQ(draxel::base64_discreet_decode(SecureString(std::string("QQ==QUJD")), decoded), 0);
    EXPECT_EQ(readAll(decoded), std::string("A") + "ABC");

    EXPECT_EQ(readAll(draxel::StringEncryptionFacility::decodeEncryptedString(
                  draxel::StringEncryptionFacility::encryptEncodeString("facility"))),
              "facility");
}

TEST(SecureString, ClearCopiesAreWiped) {
    // A reader's copy is zero by the time it is freed.
    const SecureString secret(std::string("correct horse battery staple"));
    {
        SecureStringReader reader;
        secret.getUnsecureString(reader);
        ASSERT_STREQ(reader.c_str(), "correct horse battery staple");
        // The watch is set while the reader lives; the end of the block destroys the reader and
        // frees its buffer.
        watchFree(reader.c_str(), reader.getBufSize());
    }
    // 1 means freed and zeroed. A 0 would mean that the buffer was not released through delete[]
    // at all.
    EXPECT_EQ(gWatchResult.load(), 1);

    SecureStringReader reader;
    // The array is made with new[] because the reader takes it over and releases it. The length 3
    // leaves out the terminator.
    char* first = new char[4]{'o', 'l', 'd', '\0'};
    EXPECT_TRUE(reader.setValue(first, 3));
    watchFree(first, 3);
    // Setting null returns false but still wipes and releases the previous value.
    EXPECT_FALSE(reader.setValue(nullptr, 0));
    EXPECT_EQ(gWatchResult.load(), 1);
    EXPECT_EQ(reader.getBufSize(), 0u);

    // Strings keep their buffer: all of it, beyond the current size too, is zero.
    std::string text(300, 's');
    // Shrinking leaves most of the old 's' characters in the buffer beyond the new end. Wiping
    // only size() bytes would miss them.
    text.resize(10);
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    draxel::SecureStringUtils::DraxelZeroString(text);
    EXPECT_TRUE(text.empty());
    // A fatal check, because the next line reads through the old pointer and needs the string to
    // have kept its buffer.
    ASSERT_EQ(text.data(), buffer);
    EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));

    std::wstring wide(100, L'w');
    // Same as above for wide characters: the capacity counts characters, not bytes, so a wipe that
    // mixes up the two would leave a remainder.
    wide.resize(3);
    const wchar_t* wideBuffer = wide.data();
    const std::size_t wideCapacity = wide.capacity();
    draxel::SecureStringUtils::DraxelZeroWstring(wide);
    ASSERT_EQ(wide.data(), wideBuffer);
    EXPECT_EQ(std::wstring(wideBuffer, wideCapacity), std::wstring(wideCapacity, L'\0'));

    std::vector<char> plain(64, 'p');
    // Only the first 32 of 64 bytes are wiped; the untouched half shows that the length is
    // respected. The pointer is passed as const, yet the memory behind it is written.
    draxel::SecureStringUtils::DraxelZeroMemory(static_cast<const void*>(plain.data()), 32);
    EXPECT_EQ(std::string(plain.data(), 64), std::string(32, '\0') + std::string(32, 'p'));
}

TEST(SecureString, ConcurrentReadersOfOneValue) {
    const SecureString shared(std::string("read by many"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each round copies, decrypts and compares the one shared value, so four threads use its
        // common data at the same time.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const SecureString copy(shared);
                if (readAll(copy) != "read by many" || !(copy == shared)) {
                    // Failures are only counted in the threads and reported once after they have
                    // ended.
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the count is read, and before shared and failures, which the threads
    // hold by reference, go out of scope.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
