/*
 * Implements the scoped JNI objects. An environment wrapper comes first, and the string and array
 * wrappers share it, so that it outlives their references. Failed JNI calls have their exception
 * cleared on the spot and show up as valid() being false; only the environment's constructor
 * throws.
 */
#include "JniWrappers.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "draxel/JniStrings.h"
#include "draxel/JniThreadAttachment.h"
#include "draxel/SecureString.h"

namespace draxel {
namespace storage {

namespace {
// Local references one wrapper's scope may hold at once.
constexpr jint kLocalFrameCapacity = 32;
}  // namespace

// ---- JNIEnvWrapper ----------------------------------------------------------

JNIEnvWrapper::JNIEnvWrapper(JavaVM* vm) : vm_(vm) {
    if (vm_ == nullptr) throw std::invalid_argument("Could not attach current thread to JVM, JavaVM cannot be null");
    env_ = draxel::jni::attachedEnvironment(vm_);
    if (env_ == nullptr) throw std::invalid_argument("Could not attach current thread to JVM");
    // A native thread stays attached and never returns to Java to free its
    // local references: this wrapper's scope frees them.
    if (draxel::jni::attachedByHelper()) frame_ = std::make_unique<jni::LocalFrame>(env_, kLocalFrameCapacity);
}

// The source's env_ becomes null, so clearException() on a moved-from wrapper answers false
// instead of touching JNI.
JNIEnvWrapper::JNIEnvWrapper(JNIEnvWrapper&& other) noexcept
    : vm_(other.vm_), env_(std::exchange(other.env_, nullptr)), frame_(std::move(other.frame_)) {}

JNIEnvWrapper::~JNIEnvWrapper() = default;

bool JNIEnvWrapper::clearException() const {
    if (env_ == nullptr || !env_->ExceptionCheck()) return false;
    env_->ExceptionClear();
    return true;
}

// ---- JStringWrapper ---------------------------------------------------------

JStringWrapper::JStringWrapper(std::shared_ptr<JNIEnvWrapper> env, const std::string& text) : env_(std::move(env)) {
    if (text.find('\0') != std::string::npos) return;
    string_ = jni::LocalRef<jstring>(env_->getJNIEnv(), jni::toJString(env_->getJNIEnv(), text));
    // Creation failed, so its exception is cleared to keep later JNI calls legal.
    if (!string_) env_->clearException();
}

JStringWrapper::~JStringWrapper() = default;

// ---- JByteArrayWrapper ------------------------------------------------------

JByteArrayWrapper::JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, jbyteArray array)
    : env_(std::move(env)), array_(env_->getJNIEnv(), array) {
    if (!array_) return;
    const jsize length = (*env_)->GetArrayLength(array_.get());
    length_ = length > 0 ? static_cast<std::size_t>(length) : 0;
    pin();
}

JByteArrayWrapper::JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, const unsigned char* data, std::size_t length)
    : env_(std::move(env)) {
    // jsize is a signed 32-bit type: a length of 2147483648 would turn negative in the cast.
    if (length > static_cast<std::size_t>(INT_MAX) || (length > 0 && data == nullptr)) return;
    array_ = jni::LocalRef<jbyteArray>(env_->getJNIEnv(), (*env_)->NewByteArray(static_cast<jsize>(length)));
    if (!array_) {
        env_->clearException();
        return;
    }
    length_ = length;
    pin();
    // Filled only when the elements are pinned. Without them clear() returns early, and the secret
    // would stay in the Java array.
    if (length_ > 0 && elements_ != nullptr) {
        (*env_)->SetByteArrayRegion(array_.get(), 0, static_cast<jsize>(length_), reinterpret_cast<const jbyte*>(data));
    }
}

JByteArrayWrapper::JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, const std::string& bytes)
    : JByteArrayWrapper(std::move(env), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}

void JByteArrayWrapper::pin() {
    // Leaves elements_ null for an empty array, which valid() accepts.
    if (length_ == 0) return;
    elements_ = (*env_)->GetByteArrayElements(array_.get(), nullptr);
    if (elements_ == nullptr) env_->clearException();
}

void JByteArrayWrapper::clear() {
    if (elements_ == nullptr || length_ == 0) return;
    // The VM may have handed out a copy, so zeroing the elements alone might not reach the Java
    // array; the next call writes the zeros there.
    SecureStringUtils::DraxelZeroMemory(elements_, length_);
    (*env_)->SetByteArrayRegion(array_.get(), 0, static_cast<jsize>(length_), elements_);
}

JByteArrayWrapper::~JByteArrayWrapper() {
    if (!array_) return;
    // The bridge clears every exception right after its call; one left here
    // would make the clean-up calls illegal.
    env_->clearException();
    clear();
    // JNI_ABORT frees a copy without writing it back; clear() has already stored the zeros.
    if (elements_ != nullptr) (*env_)->ReleaseByteArrayElements(array_.get(), elements_, JNI_ABORT);
    // array_ deletes its reference after this.
}

}  // namespace storage
}  // namespace draxel
