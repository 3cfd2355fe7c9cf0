#pragma once
// Local references, owned: the one local-frame scope and the one
// local-reference holder of the library. Code that makes local references
// either runs inside a LocalFrame (which frees every reference made in it)
// or holds each one in a LocalRef (which deletes it); nothing else calls
// DeleteLocalRef, PushLocalFrame or PopLocalFrame. Also the one place that
// makes a Java string with the modified-UTF-8 call, for ASCII names only:
// every other text goes through draxel/JniStrings.h.
//
// All of it works on the calling thread's environment and must stay on that
// thread; a holder or frame must not outlive the native call or the
// environment scope it was made in.

#include <jni.h>

#include <utility>

namespace draxel {
namespace jni {

namespace detail {
void deleteLocalRef(JNIEnv* env, jobject ref) noexcept;
}  // namespace detail

// A local reference frame for the scope: the local references made while it
// is open are freed when it ends, and later frames nest inside it. When the
// VM cannot make room (its OutOfMemoryError is cleared), pushed() is false
// and the scope frees nothing.
class LocalFrame {
public:
    // `env` may be null (nothing is pushed).
    LocalFrame(JNIEnv* env, jint capacity) noexcept;
    ~LocalFrame();
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

    bool pushed() const { return pushed_; }

    // Ends the frame now and answers `result` as a local reference of the
    // frame outside (null stays null): how a value made in the frame is
    // handed out. Once; after it the destructor does nothing.
    jobject popKeeping(jobject result) noexcept;

private:
    JNIEnv* env_;
    bool pushed_;
};

// One local reference, deleted when the holder ends or is reset. Movable,
// not copyable. Null holders are fine everywhere.
template <class T = jobject>
class LocalRef {
public:
    LocalRef() noexcept = default;
    // Takes `ref` (a local reference of `env`, or null).
    LocalRef(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
    ~LocalRef() { reset(); }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(other.release()) {}
    LocalRef& operator=(LocalRef&& other) noexcept {
        if (this != &other) {
            reset();
            env_ = other.env_;
            ref_ = other.release();
        }
        return *this;
    }

    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }

    // Hands the reference over (to Java, as a native's answer); the holder
    // is empty afterwards.
    T release() noexcept { return std::exchange(ref_, nullptr); }
    // Deletes the reference held (if any) and takes `ref`.
    void reset(T ref = nullptr) noexcept {
        if (ref_ != nullptr && env_ != nullptr) detail::deleteLocalRef(env_, ref_);
        ref_ = ref;
    }

private:
    JNIEnv* env_ = nullptr;
    T ref_ = nullptr;
};

// Holds `ref`; the type comes from the reference: `auto cls = localRef(env, env->FindClass(...))`.
template <class T>
LocalRef<T> localRef(JNIEnv* env, T ref) noexcept {
    return LocalRef<T>(env, ref);
}

// A Java string of `name`, which must be plain ASCII (a class, method,
// interface or property name). Null when `name` is null or not ASCII
// (nothing pending), or when the VM is out of memory (its exception
// pending).
LocalRef<jstring> asciiName(JNIEnv* env, const char* name) noexcept;

}  // namespace jni
}  // namespace draxel
