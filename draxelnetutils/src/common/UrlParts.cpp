/*
 * Cuts the scheme and the request part out of a URL by plain text search.
 */
#include "draxelnetutils/common/UrlParts.h"

namespace draxel {
namespace common {

std::string urlScheme(const std::string& url) {
    const std::string::size_type marker = url.find("://");
    if (marker == std::string::npos || marker == 0) return std::string();
    return url.substr(0, marker);
}

std::string urlRequest(const std::string& url) {
    const std::string::size_type marker = url.find("://");
    // Starting past the marker keeps its own two slashes from matching as the path.
    const std::string::size_type slash = url.find('/', marker == std::string::npos ? 0 : marker + 3);
    if (slash == std::string::npos) return std::string();
    return url.substr(slash);
}

}  // namespace common
}  // namespace draxel
