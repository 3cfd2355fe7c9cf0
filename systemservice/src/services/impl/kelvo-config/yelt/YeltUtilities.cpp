/*
 * Helpers without state of their own for version strings, user name masking in lookup URLs, and
 * building download URLs for a file on several hosts. The version checks build on split() and
 * toInt(), which turn unreadable parts into a default instead of failing. The device name variant
 * only forms the file name and leaves the rest to the file name variant.
 */
#include "kelvo-config/yelt/YeltUtilities.h"

#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char kMaskedUserName[] = "MASKED_USERNAME";
const char kUserResource[] = "/corvix-yelt/user/";

}  // namespace

// The whole text must be a number: "12" gives 12, while "12a", "12 " with a trailing blank, an
// empty text or a value too large for int give the default. Leading blanks are accepted.
int YeltUtilities::toInt(const std::string& text, int defaultValue) {
    std::istringstream in(text);
    int value = 0;
    if (!(in >> value)) return defaultValue;
    char extra = 0;
    if (in.get(extra)) return defaultValue;
    return value;
}

std::string YeltUtilities::getMaskedUserNameText() { return kMaskedUserName; }

// Everything after the marker is replaced, including any query part, so nothing that follows the
// user name reaches a log. A URL without the marker, or with nothing behind it, comes back
// unchanged.
std::string YeltUtilities::maskUserNameInYeltLookupUrl(const std::string& url) {
    const std::string marker(kUserResource);
    const std::string::size_type at = url.find(marker);
    if (at == std::string::npos || at + marker.size() == url.size()) return url;
    return url.substr(0, at + marker.size()) + kMaskedUserName;
}

// Appends to the list without clearing it. Runs of delimiters count as one, so "10..5" gives "10"
// and "5" and no empty part.
void YeltUtilities::split(const std::string& text, std::vector<std::string>& parts, const std::string& delimiters) {
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type begin = text.find_first_not_of(delimiters, start);
        if (begin == std::string::npos) break;
        std::string::size_type end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(begin, end - begin));
        start = end;
    }
}

bool YeltUtilities::isLegacyKelvo(const std::string& version) {
    std::vector<std::string> parts;
    split(version, parts, ".");
    if (parts.size() >= 2) {
        const int major = toInt(parts[0], 0);
        // 9.1 and 10.4.1 are legacy, 10.5 and 11.0 are not. An unreadable part counts as 0, and a
        // version without a second part is never legacy.
        if (major < 10 || (major == 10 && toInt(parts[1], 0) <= 4)) {
            DLOG_DEBUG(kLog, "Yelt Version (Legacy): " << version);
            return true;
        }
    }
    DLOG_WARNING(kLog, "Yelt Version (Non-Legacy): " << version);
    return false;
}

unsigned int YeltUtilities::getMajorVersionAsInt(const std::string& version) {
    std::vector<std::string> parts;
    split(version, parts, ".");
    if (parts.empty()) {
        DLOG_WARNING(kLog, "Major version could not be parsed. Returning 0");
        return 0;
    }
    return static_cast<unsigned int>(toInt(parts[0], 0));
}

// Scheme and port come from the first URL and apply to all; each URL gives only its host, and its
// path is dropped. The result is cleared before the URLs are read, so it must be a different
// vector.
bool YeltUtilities::populateUrlListUsingFileName(const std::vector<std::string>& urls, const std::string& fileName,
                                                 std::vector<std::string>& result) {
    if (urls.empty() || fileName.empty()) return false;
    result.clear();
    const std::string scheme = draxel::http::HttpUtils::extractProtocolFromHttpUrl(urls.front());
    const std::uint32_t port = draxel::http::HttpUtils::extractPortFromHttpUrl(urls.front());
    for (const std::string& url : urls) {
        const std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(url);
        const std::string address = port != 0 ? draxel::ip::IpUtils::appendPortToAddress(host, port) : host;
        if (address.empty()) continue;
        result.push_back((scheme.empty() ? std::string() : scheme + "://") + address + "/" + fileName);
    }
    return true;
}

bool YeltUtilities::populateUrlListUsingDeviceName(const std::vector<std::string>& urls, const std::string& deviceName,
                                                   std::vector<std::string>& result) {
    // Checked here because the suffix alone would pass as a non-empty file name.
    if (deviceName.empty()) return false;
    return populateUrlListUsingFileName(urls, deviceName + ".cnf.xml", result);
}

}  // namespace kelvo90
}  // namespace draxel
