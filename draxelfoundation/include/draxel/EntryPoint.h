#pragma once
// The boundary of every entry point that C code calls into the library
// (GetFactory, the Inject* functions, JNI_OnLoad): the body runs inside it,
// and a C++ exception it throws becomes one logged error and the entry
// point's failure value. No exception ever unwinds through the caller's C
// frames. The JNI form, for Java_* functions, is in draxel/JniEntryPoint.h.
//
// May be called on any thread; the boundary itself takes no lock.
//
//   extern "C" void InjectSomething(std::shared_ptr<UnifiedFactory> factory) {
//       draxel::runEntryPoint("InjectSomething", [&] { ...; });
//   }
//   extern "C" jint JNI_OnLoad(JavaVM* vm, void*) {
//       return draxel::runEntryPoint("JNI_OnLoad", JNI_ERR, [&] { ...; return JNI_VERSION_1_6; });
//   }

#include <exception>
#include <type_traits>
#include <utility>

namespace draxel {

namespace entrypoint {

// Logs, at error level, that `entryPoint` failed with an exception.
void logFailure(const char* entryPoint, const char* what) noexcept;

// For tests: a function every boundary calls with its entry point's name
// just before the body. A hook that throws makes the body fail as if it had
// thrown itself, through the real exported function. Null: none (the
// default). Set it before the entry points are called, reset it after.
using TestHook = void (*)(const char* entryPoint);
void setTestHook(TestHook hook) noexcept;
void runTestHook(const char* entryPoint);

}  // namespace entrypoint

// Runs `body` (returning `R`); answers its result, or `failureValue` when it
// throws.
template <typename R, typename Body>
R runEntryPoint(const char* entryPoint, R failureValue, Body&& body) noexcept {
    try {
        entrypoint::runTestHook(entryPoint);
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        entrypoint::logFailure(entryPoint, e.what());
    } catch (...) {
        entrypoint::logFailure(entryPoint, "an exception of unknown type");
    }
    return failureValue;
}

// Runs `body` (returning nothing); answers false when it threw.
template <typename Body>
bool runEntryPoint(const char* entryPoint, Body&& body) noexcept {
    static_assert(std::is_void<decltype(body())>::value, "give a failure value for a body with a result");
    return runEntryPoint(entryPoint, false, [&body] {
        std::forward<Body>(body)();
        return true;
    });
}

}  // namespace draxel
