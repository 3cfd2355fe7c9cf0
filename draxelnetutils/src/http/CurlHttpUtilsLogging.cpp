/*
 * Builds the text that stands for a URL or a file path in a log, applying the logging options of
 * the request. The Request overload passes its options to the HttpRequestOptions one and gives an
 * empty string when there are none. Text holding a line break is refused, since it would split a
 * log entry in two.
 */
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/http/RequestWrapper.h"

namespace draxel {
namespace http {

std::string CurlHttpUtils::loggableUrl(const HttpRequestOptions& options) {
    if (options.isLoggingOptionSet(HttpRequestOptions::NO_URL)) return std::string();
    if (containsLineBreak(options.url)) return "(refused: holds a line break)";
    // User information (a password above all) is never shown.
    std::string url = loggableProxyUrl(options.url);
    if (options.isLoggingOptionSet(HttpRequestOptions::NO_URL_PATH)) {
        const std::string path = HttpUtils::extractRequestFromHttpUrl(url);
        // Searches from the end because a short path can also occur earlier: for "/" a forward
        // search would hit the slashes after the scheme.
        const std::size_t at = path.empty() ? std::string::npos : url.rfind(path);
        if (at != std::string::npos) url.replace(at, path.size(), "/[...]");
    }
    return url;
}

std::string CurlHttpUtils::loggableUrl(const Request& request) {
    const auto options = request.getOptions();
    return options ? loggableUrl(*options) : std::string();
}

std::string CurlHttpUtils::loggableFilePath(const RequestWrapper& wrapper) {
    const auto options = wrapper.request ? wrapper.request->getOptions() : nullptr;
    if (options && options->isLoggingOptionSet(HttpRequestOptions::NO_FILE_PATH)) return "[...]";
    if (containsLineBreak(wrapper.filePath)) return "(refused: holds a line break)";
    return wrapper.filePath;
}

}  // namespace http
}  // namespace draxel
