#pragma once
// Scoped JNI objects of the key management bridge. Each owns what it made and
// releases it when destroyed; byte arrays are wiped on both sides first.

#include <jni.h>

#include <cstddef>
#include <memory>
#include <string>

#include "draxel/JniLocal.h"

namespace draxel {
namespace storage {

// The calling thread's JNI environment on `vm` through the one attach helper
// (draxel/JniThreadAttachment.h): a native thread is attached on its first
// use and detached at its exit. On such a thread the wrapper is a local
// reference frame, popped on destruction. Belongs to the thread that made it.
class JNIEnvWrapper {
public:
    // Throws std::invalid_argument for a null VM ("Could not attach current
    // thread to JVM, JavaVM cannot be null") and when the thread cannot be
    // attached ("Could not attach current thread to JVM").
    explicit JNIEnvWrapper(JavaVM* vm);
    ~JNIEnvWrapper();
    JNIEnvWrapper(JNIEnvWrapper&& other) noexcept;
    JNIEnvWrapper& operator=(JNIEnvWrapper&&) = delete;
    JNIEnvWrapper(const JNIEnvWrapper&) = delete;
    JNIEnvWrapper& operator=(const JNIEnvWrapper&) = delete;

    JNIEnv* getJNIEnv() const { return env_; }
    JNIEnv* operator->() const { return env_; }

    // Clears a pending Java exception; true when there was one.
    bool clearException() const;

private:
    JavaVM* vm_;
    JNIEnv* env_ = nullptr;
    std::unique_ptr<jni::LocalFrame> frame_;  // on a native thread
};

// A Java string made from UTF-8 text; its local reference is deleted on
// destruction. Text holding a zero byte is refused (valid() is false), so an
// id never silently names another entry.
class JStringWrapper {
public:
    JStringWrapper(std::shared_ptr<JNIEnvWrapper> env, const std::string& text);
    ~JStringWrapper();
    JStringWrapper(const JStringWrapper&) = delete;
    JStringWrapper& operator=(const JStringWrapper&) = delete;

    bool valid() const { return static_cast<bool>(string_); }
    jstring getJstring() const { return string_.get(); }

private:
    std::shared_ptr<JNIEnvWrapper> env_;
    jni::LocalRef<jstring> string_;
};

// A Java byte array with its elements pinned: either one Java answered
// (adopted with its local reference) or a new one filled with native bytes.
// clear() overwrites the elements with zeros and writes the zeros back into
// the Java array; destruction clears, releases the elements without copying
// them back and deletes the local reference.
class JByteArrayWrapper {
public:
    // Adopts `array` (a local reference; may be null, then valid() is false).
    JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, jbyteArray array);
    // A new Java array holding `length` bytes of `data`.
    JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, const unsigned char* data, std::size_t length);
    JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, const std::string& bytes);
    ~JByteArrayWrapper();
    JByteArrayWrapper(const JByteArrayWrapper&) = delete;
    JByteArrayWrapper& operator=(const JByteArrayWrapper&) = delete;

    // The array exists and (for a length above 0) its elements are pinned.
    bool valid() const { return array_ && (length_ == 0 || elements_ != nullptr); }
    std::size_t getLen() const { return length_; }
    const unsigned char* getDataPtr() const { return reinterpret_cast<const unsigned char*>(elements_); }
    jbyteArray getJbyteArray() const { return array_.get(); }
    void clear();

private:
    void pin();

    std::shared_ptr<JNIEnvWrapper> env_;
    jni::LocalRef<jbyteArray> array_;  // deleted after the destructor's clean-up
    jbyte* elements_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace storage
}  // namespace draxel
