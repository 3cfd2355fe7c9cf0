/*
 * Carries secrets across the JNI boundary in both directions, between a Java char[] and a
 * draxel::SecureString. On the way in, secretArg pins or copies the array's elements, encodes them
 * into a scratch buffer through secretBytesFromUtf16 and builds the secret from that buffer. On
 * the way out, toJava reads the secret's bytes and widens each one to a jchar. Scope-bound helpers
 * own the plain buffers and the borrowed elements, so wiping and release also happen when an
 * exception leaves the function.
 */
#include "ZarvikJniSecrets.h"

#include <limits>
#include <memory>

#include "draxel/JniEntryPoint.h"

namespace zarvik {
namespace jni {

namespace {

using draxel::SecureStringUtils;

// A buffer of plain secret text: wiped with zeros before it is freed.
template <typename T>
class WipedBuffer {
public:
    // A count of 0 still allocates one element, so get() is never null; the trailing () zero-fills
    // the array.
    explicit WipedBuffer(std::size_t count) : count_(count), data_(new T[count == 0 ? 1 : count]()) {}
    // The body runs before data_ is destroyed, so the memory is still owned while it is zeroed.
    ~WipedBuffer() { SecureStringUtils::DraxelZeroMemory(static_cast<const void*>(data_.get()), count_ * sizeof(T)); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    T* get() { return data_.get(); }

private:
    std::size_t count_;
    std::unique_ptr<T[]> data_;
};

// The array's elements for one call, released with mode 0 (a copy is written back).
class CharElements {
public:
    CharElements(JNIEnv* env, jcharArray array) : env_(env), array_(array) {
        elements_ = env_->GetCharArrayElements(array_, &isCopy_);
    }
    ~CharElements() {
        if (elements_ != nullptr) {
            env_->ReleaseCharArrayElements(array_, elements_, 0);
        }
    }
    CharElements(const CharElements&) = delete;
    CharElements& operator=(const CharElements&) = delete;
    jchar* get() const { return elements_; }
    bool isCopy() const { return isCopy_ == JNI_TRUE; }

private:
    JNIEnv* env_;
    jcharArray array_;
    jchar* elements_ = nullptr;
    jboolean isCopy_ = JNI_FALSE;
};

bool isHighSurrogate(jchar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(jchar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Needs room for up to four bytes at `out` and checks nothing itself. U+20AC, for example, becomes
// E2 82 AC.
std::size_t putUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

namespace detail {

// A UTF-16 unit is at most three UTF-8 bytes (a pair of two units is four).
std::size_t secretBytesCapacity(std::size_t count) { return count * 3; }

std::size_t secretBytesFromUtf16(jchar* units, std::size_t count, bool clear, char* out) {
    bool oneByte = true;
    // The form depends on the whole text, so this scan has to finish before the next loop starts
    // zeroing units. E9 alone stays one byte, but E9 followed by 20AC gives C3 A9 E2 82 AC.
    for (std::size_t i = 0; i < count && oneByte; ++i) {
        oneByte = units[i] <= 0xFF;
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const jchar unit = units[i];
        if (clear) {
            units[i] = 0;
        }
        if (oneByte) {
            out[written++] = static_cast<char>(unit & 0xFF);
            continue;
        }
        char32_t c = unit;
        // The bound check comes first, so a high surrogate in the last position never reads past
        // the end.
        if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            const jchar low = units[++i];
            if (clear) {
                units[i] = 0;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            c = 0xFFFD;
        }
        written += putUtf8(c, out + written);
    }
    return written;
}

}  // namespace detail

draxel::SecureString secretArg(JNIEnv* env, jcharArray chars) {
    draxel::SecureString secret;
    if (chars == nullptr) {
        return secret;
    }
    const auto count = static_cast<std::size_t>(env->GetArrayLength(chars));
    if (count == 0) {
        return secret;  // nothing to read or clear
    }
    CharElements elements(env, chars);
    if (elements.get() == nullptr) {
        // The VM's OutOfMemoryError is pending and stays the one Java sees.
        throw draxel::jni::JavaException("java/lang/OutOfMemoryError", "the secret's characters");
    }
    // Declared after `elements`, so it is wiped first and the array is released afterwards.
    WipedBuffer<char> scratch(detail::secretBytesCapacity(count));
    const std::size_t length = detail::secretBytesFromUtf16(elements.get(), count, elements.isCopy(), scratch.get());
    if (length > 0) {
        secret = draxel::SecureString(scratch.get(), static_cast<unsigned long>(length));
    }
    return secret;
}

jcharArray toJava(JNIEnv* env, const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    const std::size_t count = reader.getBufSize();
    // Must precede the casts to jsize, which is signed 32-bit.
    if (count > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
        throw draxel::jni::JavaException("java/lang/OutOfMemoryError", "a secret too long for a char[]");
    }
    WipedBuffer<jchar> units(count);
    // Read as unsigned, because a signed char would sign-extend E9 to FFE9.
    const auto* bytes = reinterpret_cast<const unsigned char*>(reader.c_str());
    for (std::size_t i = 0; i < count; ++i) {
        units.get()[i] = static_cast<jchar>(bytes[i]);
    }
    jcharArray array = env->NewCharArray(static_cast<jsize>(count));
    // After a failed NewCharArray an exception is pending, so no further array call may be made.
    if (array != nullptr && count > 0) {
        env->SetCharArrayRegion(array, 0, static_cast<jsize>(count), units.get());
    }
    return array;
}

}  // namespace jni
}  // namespace zarvik
