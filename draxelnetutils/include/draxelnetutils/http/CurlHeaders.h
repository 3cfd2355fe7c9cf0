#pragma once
// A libcurl header list built from (name, value) pairs, wiped and freed on
// destruction. Belongs to one transfer; not shared between threads.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "draxelnetutils/http/Request.h"

namespace draxel {
namespace http {

class CurlHeaders {
public:
    // One "name: value" line per pair, in order; nothing for a null vector.
    // A pair whose name or value holds a line break is refused (logged, left
    // out), so no caller can add header lines of its own.
    explicit CurlHeaders(const std::shared_ptr<HeaderList>& headers);
    ~CurlHeaders();
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;

    curl_slist* getCurlHeaderList() const { return list_; }
    // Appends one more line (refused with a line break); false when refused
    // or libcurl could not add it.
    bool append(const std::string& name, const std::string& value);

    // name + ": " + value.
    static std::string buildHeader(const std::string& name, const std::string& value);

private:
    curl_slist* list_ = nullptr;
};

}  // namespace http
}  // namespace draxel
