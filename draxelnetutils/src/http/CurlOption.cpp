/*
 * Turns the CURLcode of an option call into a bool and logs a failure with the option name, the
 * numeric code, libcurl's text and any detail in the error buffer. Both pointers may be null, and
 * an empty buffer adds nothing.
 */
#include "draxelnetutils/http/CurlOption.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"

namespace draxel {
namespace http {
namespace curloption {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");
}

bool checked(CURLcode code, const char* name, const char* errorBuffer) {
    if (code == CURLE_OK) return true;
    DLOG_ERROR(kLog, "Failed to set option : " << (name != nullptr ? name : "(unnamed)") << " : "
                                               << static_cast<int>(code) << " " << netutils::curl().easy_strerror(code)
                                               << (errorBuffer != nullptr && errorBuffer[0] != '\0' ? " " : "")
                                               << (errorBuffer != nullptr ? errorBuffer : ""));
    return false;
}

}  // namespace curloption
}  // namespace http
}  // namespace draxel
