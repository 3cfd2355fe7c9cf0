#pragma once
// The one way this library sets an option on a libcurl easy handle: every
// setting is checked, and an option libcurl refuses is logged by its name
// ("Failed to set option : CURLOPT_... : code text") and fails the caller's
// set-up, so a request never runs with part of its configuration missing.
//
// May be called on any thread that owns the handle at that moment (libcurl's
// own rule: one thread per easy handle at a time).

#include <curl/curl.h>

#include "draxelnetutils/common/CurlLibrary.h"

namespace draxel {
namespace http {
namespace curloption {

// Logs the refusal of `name` (with libcurl's text for `code` and, when given,
// the handle's error buffer) and answers false; true for CURLE_OK.
[[nodiscard]] bool checked(CURLcode code, const char* name, const char* errorBuffer);

// Sets `option` to `value`; false (logged) when the handle is missing or
// libcurl refuses the option.
template <typename T>
[[nodiscard]] bool set(CURL* handle, CURLoption option, const char* name, T value, const char* errorBuffer = nullptr) {
    if (handle == nullptr) return checked(CURLE_BAD_FUNCTION_ARGUMENT, name, errorBuffer);
    return checked(netutils::curl().easy_setopt(handle, option, value), name, errorBuffer);
}

}  // namespace curloption
}  // namespace http
}  // namespace draxel

// Sets one option, named by its own identifier in the log when refused.
#define ZARVIK_CURL_SET(handle, option, value) ::draxel::http::curloption::set((handle), (option), #option, (value))
