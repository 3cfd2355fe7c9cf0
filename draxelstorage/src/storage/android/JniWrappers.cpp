#include "JniWrappers.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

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
    if (draxel::jni::attachedByHelper()) {
        framePushed_ = env_->PushLocalFrame(kLocalFrameCapacity) == JNI_OK;
        if (!framePushed_) env_->ExceptionClear();
    }
}

JNIEnvWrapper::JNIEnvWrapper(JNIEnvWrapper&& other) noexcept
    : vm_(other.vm_),
      env_(std::exchange(other.env_, nullptr)),
      framePushed_(std::exchange(other.framePushed_, false)) {}

JNIEnvWrapper::~JNIEnvWrapper() {
    if (env_ != nullptr && framePushed_) env_->PopLocalFrame(nullptr);
}

bool JNIEnvWrapper::clearException() const {
    if (env_ == nullptr || !env_->ExceptionCheck()) return false;
    env_->ExceptionClear();
    return true;
}

// ---- JStringWrapper ---------------------------------------------------------

JStringWrapper::JStringWrapper(std::shared_ptr<JNIEnvWrapper> env, const std::string& text) : env_(std::move(env)) {
    if (text.find('\0') != std::string::npos) return;
    string_ = (*env_)->NewStringUTF(text.c_str());
    if (string_ == nullptr) env_->clearException();
}

JStringWrapper::~JStringWrapper() {
    if (string_ != nullptr) (*env_)->DeleteLocalRef(string_);
}

// ---- JByteArrayWrapper ------------------------------------------------------

JByteArrayWrapper::JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, jbyteArray array)
    : env_(std::move(env)), array_(array) {
    if (array_ == nullptr) return;
    const jsize length = (*env_)->GetArrayLength(array_);
    length_ = length > 0 ? static_cast<std::size_t>(length) : 0;
    pin();
}

JByteArrayWrapper::JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, const unsigned char* data, std::size_t length)
    : env_(std::move(env)) {
    if (length > static_cast<std::size_t>(INT_MAX) || (length > 0 && data == nullptr)) return;
    array_ = (*env_)->NewByteArray(static_cast<jsize>(length));
    if (array_ == nullptr) {
        env_->clearException();
        return;
    }
    length_ = length;
    pin();
    if (length_ > 0 && elements_ != nullptr) {
        (*env_)->SetByteArrayRegion(array_, 0, static_cast<jsize>(length_), reinterpret_cast<const jbyte*>(data));
    }
}

JByteArrayWrapper::JByteArrayWrapper(std::shared_ptr<JNIEnvWrapper> env, const std::string& bytes)
    : JByteArrayWrapper(std::move(env), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}

void JByteArrayWrapper::pin() {
    if (length_ == 0) return;
    elements_ = (*env_)->GetByteArrayElements(array_, nullptr);
    if (elements_ == nullptr) env_->clearException();
}

void JByteArrayWrapper::clear() {
    if (elements_ == nullptr || length_ == 0) return;
    SecureStringUtils::DraxelZeroMemory(elements_, length_);
    (*env_)->SetByteArrayRegion(array_, 0, static_cast<jsize>(length_), elements_);
}

JByteArrayWrapper::~JByteArrayWrapper() {
    if (array_ == nullptr) return;
    // The bridge clears every exception right after its call; one left here
    // would make the clean-up calls illegal.
    env_->clearException();
    clear();
    if (elements_ != nullptr) (*env_)->ReleaseByteArrayElements(array_, elements_, JNI_ABORT);
    (*env_)->DeleteLocalRef(array_);
}

}  // namespace storage
}  // namespace draxel
