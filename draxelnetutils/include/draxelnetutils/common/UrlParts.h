#pragma once
// The two splits of a URL text that the address helpers (ip/) and the HTTP
// helpers (http/HttpUtils.h) share. Pure functions: any thread.

#include <string>

namespace draxel {
namespace common {

// The scheme: the text before the first "://"; empty when there is none or
// it would be empty.
std::string urlScheme(const std::string& url);

// The request: from the first "/" after the scheme's "://" (after the start
// when there is no scheme) to the end; empty when there is no such "/".
std::string urlRequest(const std::string& url);

}  // namespace common
}  // namespace draxel
