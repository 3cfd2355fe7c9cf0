/*
 * Decides whether a host has an address by asking for A records and, only if that yields none, for
 * AAAA records. Both lookups run on the calling thread, one after the other, so a caller can wait
 * for two.
 */
#include "dnsutils/DnsHostResolver.h"

#include <vector>

#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

bool DnsHostResolver::isResolvable(const std::string& host) {
    DLOG_DEBUG(kLog, "About to execute A record query for: " << host);
    std::vector<ARecord> aRecords;
    const DnsQueryResult::Result aResult = DnsUtils::executeARecordQuery(host, aRecords);
    // SUCCESS alone is not enough: SUCCESS with 0 records still goes on to the AAAA lookup.
    if (aResult == DnsQueryResult::SUCCESS && !aRecords.empty()) {
        DLOG_DEBUG(kLog, "A record query succeeded with record size: " << aRecords.size());
        return true;
    }
    DLOG_DEBUG(kLog, "A record query failed with result: " << aResult << " and record size: " << aRecords.size());
    std::vector<AAAARecord> aaaaRecords;
    const DnsQueryResult::Result aaaaResult = DnsUtils::executeAAAARecordQuery(host, aaaaRecords);
    if (aaaaResult == DnsQueryResult::SUCCESS && !aaaaRecords.empty()) {
        DLOG_DEBUG(kLog, "AAAA record query succeeded with record size: " << aaaaRecords.size());
        return true;
    }
    DLOG_DEBUG(kLog,
               "AAAA record query failed with result: " << aaaaResult << " and record size: " << aaaaRecords.size());
    // Also reached when both lookups fail, for example with TIMED_OUT, so false does not prove
    // that the name does not exist.
    return false;
}

}  // namespace dns
}  // namespace draxel
