// The downloaded update file: the first input byte picks the application
// name, the rest is the document. A parsed file never offers an update
// without a build number, version and download URL, and the version
// comparison of any two texts is antisymmetric when the build numbers are
// equal.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "update/UpdateInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    static const bool quiet = (zarvikfuzz::quietLogs(), true);
    (void)quiet;
    if (length == 0) return 0;
    const std::string application = (data[0] & 1) != 0 ? "Client" : "";
    const std::string body(reinterpret_cast<const char*>(data) + 1, length - 1);

    DraxelUnified::UpdateInfo info;
    if (DraxelUnified::parseUpdateInfo(body, application, info) && info.available()) {
        FUZZ_CHECK(info.latestBuildNumber >= 0, "available with a negative build number");
        FUZZ_CHECK(!info.latestVersion.empty() && !info.downloadUrl.empty(), "available without version or URL");
    }
    const std::size_t half = body.size() / 2;
    const std::string first = body.substr(0, half);
    const std::string second = body.substr(half);
    FUZZ_CHECK(
        !(DraxelUnified::isNewerVersion(first, 1, second, 1) && DraxelUnified::isNewerVersion(second, 1, first, 1)),
        "each version newer than the other");
    return 0;
}
