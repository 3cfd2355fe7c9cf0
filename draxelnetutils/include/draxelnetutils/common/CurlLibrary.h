#pragma once
// libcurl, loaded when the network layer first needs it instead of with
// libZarvik.so: a host pays for libcurl and its chain (and for its global
// set-up) only once it makes its first request.
//
// The first call of curl() (or curlAvailable()) opens libcurl with dlopen
// (RTLD_NOW | RTLD_LOCAL), resolves every function this library calls into
// one table and then runs the global set-up of GlobalInit.h (libcurl with
// the wiping allocation hooks, then OpenSSL's callbacks), all once per
// process, before any handle exists. A library that cannot be opened, lacks
// a function or fails its set-up is logged once at error; the table then
// holds stand-ins that fail every call (no handle, CURLE_FAILED_INIT,
// CURLM_BAD_HANDLE), so requests end on their usual error path.
//
// Threads: curl() and curlAvailable() may be called on any thread; the first
// call loads, concurrent first calls wait for it. The table never changes
// after that and libcurl is never unloaded.

#include <curl/curl.h>

#include <string>

#include "draxel/SharedLibrary.h"

namespace draxel {
namespace netutils {

// The libcurl functions the network layer calls, without their "curl_"
// prefix (libcurl's headers define some of the full names as macros).
#define ZARVIK_CURL_FUNCTIONS(X) \
    X(easy_cleanup)              \
    X(easy_getinfo)              \
    X(easy_init)                 \
    X(easy_perform)              \
    X(easy_reset)                \
    X(easy_setopt)               \
    X(easy_strerror)             \
    X(easy_unescape)             \
    X(formadd)                   \
    X(formfree)                  \
    X(free)                      \
    X(global_cleanup)            \
    X(global_init_mem)           \
    X(multi_add_handle)          \
    X(multi_cleanup)             \
    X(multi_info_read)           \
    X(multi_init)                \
    X(multi_perform)             \
    X(multi_poll)                \
    X(multi_remove_handle)       \
    X(multi_setopt)              \
    X(multi_wakeup)              \
    X(slist_append)              \
    X(slist_free_all)

// The form functions stay in use for multipart posts although libcurl marks
// them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace curlstandin {

// What a function of the table answers while libcurl is not loaded.
template <class Result>
struct Failure {
    static Result value() { return Result(); }  // pointers: null
};
template <>
struct Failure<void> {
    static void value() {}
};
template <>
struct Failure<CURLcode> {
    static CURLcode value() { return CURLE_FAILED_INIT; }
};
template <>
struct Failure<CURLMcode> {
    static CURLMcode value() { return CURLM_BAD_HANDLE; }
};
template <>
struct Failure<CURLFORMcode> {
    static CURLFORMcode value() { return CURL_FORMADD_DISABLED; }
};
template <>
struct Failure<const char*> {
    static const char* value() { return "libcurl is not loaded"; }
};

}  // namespace curlstandin

// `name` is a declarator here, not an expression.
#define ZARVIK_CURL_FUNCTION_POINTER(name)                                   \
    decltype(&::curl_##name) name /* NOLINT(bugprone-macro-parentheses) */ = \
        &::draxel::StandIn<curlstandin::Failure, decltype(&::curl_##name)>::call;

struct CurlFunctions {
    ZARVIK_CURL_FUNCTIONS(ZARVIK_CURL_FUNCTION_POINTER)
};

#undef ZARVIK_CURL_FUNCTION_POINTER

#pragma GCC diagnostic pop

// The table; loads and sets up libcurl on the first call. The file loaded is
// the libcurl the build found, or the process context's setting
// draxel::contextkeys::kCurlLibraryFile when a test put one in before.
const CurlFunctions& curl();

// Whether libcurl is loaded and set up (loading it on the first call); when
// not, `error` (if given) says which library or function was missing or what
// failed.
[[nodiscard]] bool curlAvailable(std::string* error = nullptr);

// Whether an earlier call loaded libcurl; never loads it.
[[nodiscard]] bool curlLoaded();

// The global set-up run right after the load (GlobalInit.cpp): libcurl with
// the allocation hooks through `functions`, then OpenSSL. False with `error`.
[[nodiscard]] bool setUpLoadedLibcurl(const CurlFunctions& functions, std::string& error);

}  // namespace netutils
}  // namespace draxel
