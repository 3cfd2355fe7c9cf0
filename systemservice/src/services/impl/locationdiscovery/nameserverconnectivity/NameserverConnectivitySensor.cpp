#include <sstream>
#include <vector>

#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/ServiceDiscoveryConfigStore.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

bool NameserverConnectivitySensor::canReachConfiguredDnsNameserver() {
    using draxel::dns::DnsQueryResult;
    DLOG_INFO(kLog, "Nameserver connectivity check, querying DNS A record for '" << host_ << "'");
    std::vector<draxel::dns::ARecord> records;
    const DnsQueryResult::Result result = draxel::dns::DnsUtils::executeARecordQuery(host_, records);
    DLOG_INFO(kLog, "*-----* Nameserver available: " << (result == DnsQueryResult::SUCCESS ? "yes" : "no") << ".");
    DLOG_DEBUG(kLog,
               [&] {
                   std::ostringstream name;
                   if (result >= DnsQueryResult::SUCCESS && result <= DnsQueryResult::INTERFACE_UNAVAILABLE) {
                       name << result;
                   } else {
                       name << "UNKNOWN_RESULT";
                   }
                   return name.str();
               }() << " | '"
                   << host_ << "'");
    return result != DnsQueryResult::TIMED_OUT && result != DnsQueryResult::INTERFACE_UNAVAILABLE;
}

}  // namespace DraxelUnified
