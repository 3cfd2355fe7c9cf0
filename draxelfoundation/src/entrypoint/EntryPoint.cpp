/*
 * Turns C++ exceptions that reach a native entry point into log lines and pending Java exceptions.
 * A catch handler calls raiseForCurrentException, which rethrows to learn the type, logs through
 * logFailure unless it is a JavaException, and raises the Java counterpart. A process-wide atomic
 * hook can also be run with an entry point's name.
 */
#include "draxel/EntryPoint.h"

#include <atomic>

#include "draxel/JniEntryPoint.h"
#include "draxel/JniLocal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.EntryPoint");

namespace entrypoint {

namespace {
// Trivially destructible: readable until the process ends.
std::atomic<TestHook> g_testHook{nullptr};
}  // namespace

void logFailure(const char* entryPoint, const char* what) noexcept {
    try {
        DLOG_ERROR(kLog, "The entry point " << (entryPoint ? entryPoint : "?") << " failed: " << (what ? what : ""));
    } catch (...) {
        // Nothing more can be said.
    }
}

void setTestHook(TestHook hook) noexcept { g_testHook.store(hook); }

void runTestHook(const char* entryPoint) {
    if (const TestHook hook = g_testHook.load(std::memory_order_relaxed)) hook(entryPoint);
}

}  // namespace entrypoint

namespace jni {

void raiseJavaException(JNIEnv* env, const char* className, const char* message) noexcept {
    // An exception that is already pending wins, and FindClass must not be called while one is
    // pending.
    if (env == nullptr || env->ExceptionCheck()) return;
    LocalRef<jclass> type(env, env->FindClass(className));
    if (!type) {
        env->ExceptionClear();
        type.reset(env->FindClass("java/lang/RuntimeException"));
        if (!type) return;  // the VM has already raised an error
    }
    env->ThrowNew(type.get(), message != nullptr ? message : "");
}

namespace detail {

// Must run inside a catch handler: the bare throw below terminates the process when no exception
// is being handled.
void raiseForCurrentException(JNIEnv* env, const char* entryPoint) noexcept {
    try {
        throw;
    } catch (const JavaException& e) {
        raiseJavaException(env, e.className().c_str(), e.what());
    } catch (const std::exception& e) {
        entrypoint::logFailure(entryPoint, e.what());
        raiseJavaException(env, "java/lang/RuntimeException", e.what());
    } catch (...) {
        entrypoint::logFailure(entryPoint, "an exception of unknown type");
        raiseJavaException(env, "java/lang/RuntimeException", "native exception of unknown type");
    }
}

}  // namespace detail
}  // namespace jni
}  // namespace draxel
