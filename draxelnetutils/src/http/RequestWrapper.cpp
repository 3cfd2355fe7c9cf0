// The form-post list is the older libcurl multipart interface; its use here
// is deliberate.
#define CURL_DISABLE_DEPRECATION 1

#include "draxelnetutils/http/RequestWrapper.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/http/CurlHttpUtils.h"

namespace draxel {
namespace http {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");
}

RequestWrapper::RequestWrapper(std::shared_ptr<Request> req)
    : RequestWrapper(std::move(req), 0.0, HTTPFileOperation::NONE, std::string()) {}

RequestWrapper::RequestWrapper(std::shared_ptr<Request> req, double progress, HTTPFileOperation::Method operation,
                               const std::string& path)
    : request(std::move(req)), lastProgress(progress), fileOperation(operation), filePath(path) {
    // Reads the member, since `req` has been moved from. A null request and null options both end
    // in the error branch, and the wrapper is still constructed, with url left as it was
    // initialised.
    const auto options = request ? request->getOptions() : nullptr;
    if (options) {
        url = options->url;
    } else {
        DLOG_ERROR(kLog, "Invalid request with empty request options!");
    }
}

// Frees what the wrapper owns. libcurl reads the form-post list during a transfer, so the wrapper
// must outlive the transfer that uses it.
RequestWrapper::~RequestWrapper() {
    SecureStringUtils::DraxelZeroString(body);
    download.reset();  // an uncommitted download removes its file
    closeFile(uploadFile);
    if (formPostFirst != nullptr) netutils::curl().formfree(formPostFirst);
}

// Takes the pointer by reference and nulls it, which makes a second call do nothing. The log line
// reads this wrapper, so its members must still be alive.
void RequestWrapper::closeFile(FILE*& file) {
    if (file == nullptr) return;
    DLOG_DEBUG(kLog, "Closing the file " << CurlHttpUtils::loggableFilePath(*this) << "...");
    std::fclose(file);
    file = nullptr;
}

}  // namespace http
}  // namespace draxel
