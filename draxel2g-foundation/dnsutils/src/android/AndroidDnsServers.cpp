/*
 * Asks the platform's network utilities for the device's DNS servers and returns them as a list,
 * which is empty when none can be had.
 */
#include "dnsutils/android/AndroidDnsServers.h"

#include "../StringSplit.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/NetworkUtils.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

std::vector<std::string> AndroidDnsServers::getDnsServerList() {
    // The application's network information reports the device's servers as
    // one comma-separated text.
    std::shared_ptr<draxelplatform::NetworkUtils> networkUtils = draxelplatform::getNetworkUtils();
    if (!networkUtils) {
        DLOG_ERROR(kLog, "unable to find NetworkUtils class");
        return {};
    }
    std::string servers;
    const bool reported = networkUtils->getDNSServerIpAddresses(servers);
    // A failed query and an empty text are treated alike; without this test, splitting an empty
    // text would give one empty server.
    if (!reported || servers.empty()) {
        DLOG_WARNING(kLog, "Retrieve NULL dns server list via JNI");
        return {};
    }
    DLOG_INFO(kLog, "Retrieve dns server list via JNI: " << servers);
    // The reported order is kept and pieces are not trimmed: "a,,b" gives an empty middle entry.
    return detail::split(servers, ",");
}

}  // namespace dns
}  // namespace draxel
