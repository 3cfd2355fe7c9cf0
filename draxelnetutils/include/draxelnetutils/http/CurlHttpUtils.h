#pragma once
// Turns requests into configured libcurl transfers. This header holds the
// forms in which URLs and file paths of a request reach the logs.

#include <string>

#include "draxelnetutils/http/Request.h"

namespace draxel {
namespace http {

class RequestWrapper;

class CurlHttpUtils {
public:
    // The options' URL as logs may show it: empty under NO_URL; under
    // NO_URL_PATH the path and query replaced by "/[...]". A URL holding a
    // line break is never written to a log.
    static std::string loggableUrl(const HttpRequestOptions& options);
    static std::string loggableUrl(const Request& request);
    // The wrapper's file path, or "[...]" under NO_FILE_PATH.
    static std::string loggableFilePath(const RequestWrapper& wrapper);
};

}  // namespace http
}  // namespace draxel
