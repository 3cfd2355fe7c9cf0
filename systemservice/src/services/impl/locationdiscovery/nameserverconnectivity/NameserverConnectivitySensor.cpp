#include <sstream>
#include <vector>

#include "dnsutils/DnsQuery.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/configuration/ServiceDiscoveryConfigStore.h"
#include "locationdiscovery/dns/ServiceLocator.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

bool NameserverConnectivitySensor::canReachConfiguredDnsNameserver() {
    using draxel::dns::DnsQueryResult;
    DLOG_INFO(kLog, "Nameserver connectivity check, querying DNS A record for '" << host_ << "'");
    // One A lookup, awaited as the discovery's own lookups are: a name server
    // that never answers would otherwise hold the discovery for the
    // resolver's whole retry sequence (about 17 s) before it is called
    // unreachable. A lookup that outlives the wait reads as TIMED_OUT.
    using draxel::dns::DnsQueryType;
    auto request =
        draxel::dns::DnsRequest::createDnsRequest({draxel::dns::DnsQuery::createDnsQuery({host_}, DnsQueryType::A)});
    const auto response =
        draxel::dns::DnsUtils::excuteDnsQueriesInParallel(request, ServiceLocatorExecutor::kDefaultTimeoutMs);
    const DnsQueryResult::Result result =
        response ? response->getDnsResultCodeForRequest(host_, DnsQueryType::A) : DnsQueryResult::TIMED_OUT;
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
