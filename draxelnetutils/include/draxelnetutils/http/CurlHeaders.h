#pragma once
// A libcurl header list built from (name, value) pairs, wiped and freed on
// destruction. Belongs to one transfer; not shared between threads.
//
// libcurl only reads a header list (it never frees or changes one), so the
// list is laid out here rather than by curl_slist_append: the constructor's
// nodes and lines share one block, and each append() adds one block of its
// own. The blocks come from the libcurl allocation hooks, which wipe them on
// release and whose test queries see them, as they saw libcurl's copies.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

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
    // Links `node` (its line already in place) at the end of the list.
    void link(curl_slist* node);

    curl_slist* list_ = nullptr;
    curl_slist* tail_ = nullptr;
    void* block_ = nullptr;        // the constructor's nodes and lines
    std::vector<void*> appended_;  // one block per append()
};

}  // namespace http
}  // namespace draxel
