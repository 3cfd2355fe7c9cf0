#pragma once
// The state of one execution of a request: its URL, progress, file transfer,
// libcurl header and form lists and the plain body copy libcurl reads.
// Owned by the request data of one execution and used by the thread running
// that transfer only.

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "draxel/AtomicFileWriter.h"
#include "draxelnetutils/http/CurlHeaders.h"
#include "draxelnetutils/http/Request.h"

namespace draxel {
namespace http {

class RequestWrapper {
public:
    explicit RequestWrapper(std::shared_ptr<Request> request);
    RequestWrapper(std::shared_ptr<Request> request, double lastProgress, HTTPFileOperation::Method fileOperation,
                   const std::string& filePath);
    // Wipes the body copy, closes open files, frees the form list.
    ~RequestWrapper();
    RequestWrapper(const RequestWrapper&) = delete;
    RequestWrapper& operator=(const RequestWrapper&) = delete;

    std::shared_ptr<Request> request;
    std::string url;
    double lastProgress = 0.0;
    HTTPFileOperation::Method fileOperation = HTTPFileOperation::NONE;
    std::string filePath;
    FILE* uploadFile = nullptr;
    std::shared_ptr<CurlHeaders> headers;
    curl_httppost* formPostFirst = nullptr;
    curl_httppost* formPostLast = nullptr;
    std::vector<std::shared_ptr<CurlHeaders>> partHeaders;
    std::string body;
    // How much of `body` an upload has read (a redirect rewinds it).
    std::size_t bodyOffset = 0;
    // A download streams into a temporary file beside the target that is
    // put in place only when it succeeded: the target is never half-written,
    // and a process killed mid-download leaves a file the next write into
    // that directory removes. Null until the first bytes (or the set-up).
    std::unique_ptr<AtomicFileStream> download;

private:
    void closeFile(FILE*& file);
};

}  // namespace http
}  // namespace draxel
