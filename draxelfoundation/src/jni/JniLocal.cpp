/*
 * Scoped ownership of JNI local references: a frame that frees everything made inside it, the
 * deletion behind LocalRef, and a maker of Java strings from ASCII names.
 */
#include "draxel/JniLocal.h"

namespace draxel {
namespace jni {

LocalFrame::LocalFrame(JNIEnv* env, jint capacity) noexcept : env_(env), pushed_(false) {
    if (env_ == nullptr) return;
    pushed_ = env_->PushLocalFrame(capacity) == JNI_OK;
    // A failed push leaves an OutOfMemoryError pending; without a frame, the destructor pops
    // nothing.
    if (!pushed_) env_->ExceptionClear();
}

LocalFrame::~LocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
}

// The result becomes a new local reference in the outer frame; clearing pushed_ stops the
// destructor from popping that one too.
jobject LocalFrame::popKeeping(jobject result) noexcept {
    if (!pushed_) return result;
    pushed_ = false;
    return env_->PopLocalFrame(result);
}

void detail::deleteLocalRef(JNIEnv* env, jobject ref) noexcept { env->DeleteLocalRef(ref); }

LocalRef<jstring> asciiName(JNIEnv* env, const char* name) noexcept {
    if (env == nullptr || name == nullptr) return LocalRef<jstring>();
    for (const char* c = name; *c != '\0'; ++c) {
        // Modified UTF-8 and ASCII agree on 0x01..0x7F only.
        if (static_cast<unsigned char>(*c) > 0x7F) return LocalRef<jstring>();
    }
    return LocalRef<jstring>(env, env->NewStringUTF(name));
}

}  // namespace jni
}  // namespace draxel
