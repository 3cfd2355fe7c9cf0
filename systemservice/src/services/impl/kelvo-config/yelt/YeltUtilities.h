#pragma once
// Version, text and URL helpers shared by the Yelt queries and the TFTP file
// set. Static functions without state: any thread.

#include <string>
#include <vector>

namespace draxel {
namespace kelvo90 {

class YeltUtilities {
public:
    // The decimal integer in `text` (leading white space allowed);
    // `defaultValue` when none can be read or anything follows it.
    static int toInt(const std::string& text, int defaultValue);
    // "MASKED_USERNAME".
    static std::string getMaskedUserNameText();
    // Everything after "/corvix-yelt/user/" replaced by "MASKED_USERNAME";
    // the URL unchanged when the marker is absent or ends it.
    static std::string maskUserNameInYeltLookupUrl(const std::string& url);
    // Appends to `parts` the maximal non-empty runs of `text` without any of
    // the `delimiters` characters, in order; `parts` is not cleared.
    static void split(const std::string& text, std::vector<std::string>& parts, const std::string& delimiters);
    // Major below 10, or 10 with a minor of at most 4; a version with fewer
    // than two parts is not legacy.
    static bool isLegacyKelvo(const std::string& version);
    // The first part of the version as a number; 0 when it is not one.
    static unsigned int getMajorVersionAsInt(const std::string& version);
    // One URL per entry of `urls`: the first URL's scheme and port, the
    // entry's host, "/" and `fileName`. False (and `result` untouched) when
    // `urls` or `fileName` is empty; otherwise `result` is replaced.
    static bool populateUrlListUsingFileName(const std::vector<std::string>& urls, const std::string& fileName,
                                             std::vector<std::string>& result);
    // populateUrlListUsingFileName with deviceName + ".cnf.xml"; false for an
    // empty name.
    static bool populateUrlListUsingDeviceName(const std::vector<std::string>& urls, const std::string& deviceName,
                                               std::vector<std::string>& result);
};

}  // namespace kelvo90
}  // namespace draxel
