/*
 * Looks up the SRV records of one service name, sorts them and converts them to this library's
 * record type. The name must be set before getSortedResourceRecordList is called; initialize
 * matters only when a custom name server is configured, and then has to run before the query it
 * should affect.
 */
#include "kelvo-config/dns/DnsServiceResourceRecordProvider.h"

#include "dnsutils/DnsUtils.h"
#include "dnsutils/ServiceResourceRecordSorter.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/LibraryProperties.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using draxel::dns::DnsQueryResult;

}  // namespace

DnsServiceResourceRecordProvider::DnsServiceResourceRecordProvider() {
    DLOG_DEBUG(kLog, "Draxel DNS Library - constructor");
}

int DnsServiceResourceRecordProvider::initialize() {
    const std::string server = LibraryProperties::getValue(LibraryProperties::CUSTOM_DNS_SERVER_ADDRESS);
    // Applies to the whole process, and deInitialize does not undo it.
    if (!server.empty()) draxel::dns::DnsUtils::setCustomNameServerAddress(server);
    DLOG_INFO(kLog, "Initialized draxel dns library.");
    return kSuccess;
}

void DnsServiceResourceRecordProvider::deInitialize() {
    DLOG_INFO(kLog, "Draxel Provided DNS Library De-initialized!");
}

void DnsServiceResourceRecordProvider::setFullyQualifiedServiceName(const std::string& name) {
    // Kept for later queries until another name replaces it.
    fullyQualifiedServiceName = name;
}

int DnsServiceResourceRecordProvider::getSortedResourceRecordList(std::vector<ServiceResourceRecord>& records) {
    // Returns before anything is touched, so both the caller's list and the previous answer stay
    // as they were.
    if (fullyQualifiedServiceName.empty()) {
        DLOG_ERROR(kLog, "Domain is not set. Application must call setFullyQualifiedServiceName");
        return kFailure;
    }
    queried.clear();
    const DnsQueryResult::Result result =
        draxel::dns::DnsUtils::executeSRVRecordQuery(fullyQualifiedServiceName, queried);
    DLOG_INFO(kLog, "dns query complete, number of records : " << queried.size());
    // Sorts the member list in place; the loop below relies on that order.
    draxel::dns::ServiceResourceRecordSorter(queried).sortRecords();
    for (const auto& record : queried) {
        // Appended before the result is examined: a list of 2 entries and 3 arriving records ends
        // with 5, even when a failure code follows.
        records.emplace_back(record.getPriority(), record.getWeight(), record.getPort(), record.getTarget());
    }
    int code = kSuccess;
    if (result != DnsQueryResult::SUCCESS) {
        DLOG_WARNING(kLog, "DraxelDns Error Code: " << result);
        // These three results give 3; any other failure, such as a time-out, gives 5.
        const bool noUsableAnswer = result == DnsQueryResult::NO_ANSWER || result == DnsQueryResult::QUERY_FAILED ||
                                    result == DnsQueryResult::PARSE_FAILED;
        code = noUsableAnswer ? kNoUsableAnswer : kFailure;
    }
    DLOG_TRACE(kLog, "dns srv list has been sorted by priority, weight");
    return code;
}

}  // namespace kelvo90
}  // namespace draxel
