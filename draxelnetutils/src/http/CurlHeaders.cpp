#include "draxelnetutils/http/CurlHeaders.h"

#include <cstring>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"

namespace draxel {
namespace http {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");
}

std::string CurlHeaders::buildHeader(const std::string& name, const std::string& value) {
    std::string line;
    line.reserve(512);
    line.append(name).append(": ").append(value);
    return line;
}

CurlHeaders::CurlHeaders(const std::shared_ptr<HeaderList>& headers) {
    if (!headers) return;
    if (!headers->empty()) DLOG_INFO(kLog, "Number of Request Headers : " << headers->size());
    // One line buffer for every header, wiped once at the end.
    std::string line;
    line.reserve(512);
    std::size_t index = 0;
    for (const auto& header : *headers) {
        if (containsLineBreak(header.first) || containsLineBreak(header.second)) {
            DLOG_ERROR(kLog, "Header with a line break refused, header index: " << index);
            ++index;
            continue;
        }
        line.assign(header.first).append(": ").append(header.second);
        curl_slist* appended = netutils::curl().slist_append(list_, line.c_str());
        if (appended == nullptr) {
            DLOG_ERROR(kLog, "Fail to append header to list, header index: " << index);
        } else {
            list_ = appended;
        }
        ++index;
    }
    SecureStringUtils::DraxelZeroString(line);
}

bool CurlHeaders::append(const std::string& name, const std::string& value) {
    if (containsLineBreak(name) || containsLineBreak(value)) {
        DLOG_ERROR(kLog, "Header with a line break refused");
        return false;
    }
    std::string line = buildHeader(name, value);
    curl_slist* appended = netutils::curl().slist_append(list_, line.c_str());
    SecureStringUtils::DraxelZeroString(line);
    if (appended == nullptr) return false;
    list_ = appended;
    return true;
}

CurlHeaders::~CurlHeaders() {
    for (curl_slist* item = list_; item != nullptr; item = item->next) {
        if (item->data != nullptr) SecureStringUtils::DraxelZeroMemory(item->data, std::strlen(item->data));
    }
    netutils::curl().slist_free_all(list_);
}

}  // namespace http
}  // namespace draxel
