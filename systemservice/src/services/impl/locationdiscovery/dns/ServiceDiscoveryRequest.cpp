/*
 * Decides for each discovery whether DNS has to be asked again or the remembered answer will do,
 * and turns locator and edge answers into one result code with a service list. Both request
 * classes go through a session: shouldDnsRequestBeTried comes first, then the lookup or the
 * remembered result, and updateDiscoverySession after a lookup, since the next decision depends on
 * it. The plain request stops at the SRV locator. The edge request tries the netutils records,
 * then the locator, then the edge gateway, moving on when a step gives a code other than SUCCESS.
 */
#include "locationdiscovery/dns/ServiceDiscoveryRequest.h"

#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/dns/EdgeServiceLocator.h"
#include "locationdiscovery/dns/ServiceLocator.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

using Code = ServiceDiscoveryHandlerResultCode;

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

std::string networkFlowStateName(NetworkFlowState::State state) {
    switch (state) {
        case NetworkFlowState::ON_PREM:
            return "On Prem";
        case NetworkFlowState::OFF_PREM:
            return "Off Prem";
        default:
            return "Unknown";
    }
}

// ---- session ----

bool ServiceDiscoveryDnsSession::shouldDnsRequestBeTried(bool onPrem, const std::string& domain) {
    const auto current = onPrem ? NetworkFlowState::ON_PREM : NetworkFlowState::OFF_PREM;
    // The current state is either on or off premises, so UNKNOWN marks a new or reset session and
    // by itself forces a DNS request.
    const bool changed = previousNetworkState == NetworkFlowState::UNKNOWN || previousNetworkState != current;
    // The remembered answer is for one domain only: another domain is asked
    // as after a network change.
    const bool otherDomain = !ZarvikCoreUtils::caseInsensitiveStringEquals(previousDomain, domain);
    // A new or reset session has an empty domain. It differs from a non-empty query domain and so
    // triggers a request, but is not logged as a change.
    if (otherDomain && !previousDomain.empty()) {
        DLOG_INFO(kLog, "The DNS query domain has changed ('" << previousDomain << "' --> '" << domain << "')");
    }
    // Any one reason is enough. With ON_PREM and "corp.example" remembered and the session active,
    // a call with true and "CORP.example" gives false and the old answer is reused; the same call
    // with false as onPrem gives true.
    const bool tried = changed || otherDomain || !sessionActive;
    DLOG_INFO(kLog,
              "Should DNS request be tried : " << yesNo(tried) << " (Has network State Changed : " << yesNo(changed)
                                               << " (" << networkFlowStateName(previousNetworkState) << " --> "
                                               << networkFlowStateName(current) << "))"
                                               << ", (Is Discovery Session Active : " << yesNo(sessionActive) << ") ");
    // Stored only after the log line, which still needs the old state. They are stored before the
    // lookup has run, so a caller that gets true must report the outcome through
    // updateDiscoverySession. Otherwise an active session would answer the next call for this
    // domain with the result of the previous one.
    previousNetworkState = current;
    previousDomain = domain;
    return tried;
}

void ServiceDiscoveryDnsSession::updateDiscoverySession(const ServiceDiscoveryHandlerResult& result) {
    previousResult = result;
    // The two edge failures count as active because the DNS part need not be repeated for them:
    // the next discovery takes the remembered failure, skips DNS and goes straight to the edge
    // again. Other failures make the next discovery start from DNS.
    sessionActive = result.code == Code::SUCCESS || result.code == Code::FAILED_EDGE_CREDENTIALS_NOT_SET ||
                    result.code == Code::FAILED_EDGE_AUTHENTICATION;
    if (sessionActive) {
        DLOG_DEBUG(kLog, "Discovery Session is now active.");
    } else {
        DLOG_DEBUG(kLog, "Set Discovery Session to inactive. Send a dns request.");
    }
}

// The services left in previousResult are not handed out by makeDiscoveryRequest after a reset,
// because the UNKNOWN state forces a new lookup that overwrites them.
void ServiceDiscoveryDnsSession::resetSession() {
    sessionActive = false;
    previousNetworkState = NetworkFlowState::UNKNOWN;
    previousDomain.clear();
    previousResult.code = Code::SUCCESS;
}

// ---- plain DNS request ----

DnsServiceDiscoveryRequest::DnsServiceDiscoveryRequest(std::shared_ptr<ServiceLocatorWrapper> locator)
    : locator_(std::move(locator)) {}

// Codes 1 to 3 count as success, so a lookup where only some of the queries were answered (2)
// still succeeds. On failure the services of the locator result are passed on as well, unlike in
// the edge request, which returns an empty list.
ServiceDiscoveryHandlerResult DnsServiceDiscoveryRequest::makeDnsRequest(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    const ServiceLocatorResult r = locator_->locateNetworkServices(domain, std::move(excluded));
    const int code = r.getResultCode();
    if (code == 1 || code == 2 || code == 3) {
        DLOG_INFO(kLog, "Service Discovery was Successful");
        return ServiceDiscoveryHandlerResult(Code::SUCCESS, r.getOtherServicesInfo());
    }
    DLOG_INFO(kLog, "Service Discovery has failed");
    return ServiceDiscoveryHandlerResult(Code::FAILED_DISCOVERY, r.getOtherServicesInfo());
}

ServiceDiscoveryHandlerResult DnsServiceDiscoveryRequest::makeDiscoveryRequest(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    ZarvikCoreUtils::ScopedTimer timer("DnsServiceDiscoveryRequest::makeDiscoveryRequest");
    // The network state is passed as on premises every time, so after the first call only another
    // domain, an inactive session or a reset leads to a new lookup. A failed lookup leaves the
    // session inactive and is therefore repeated on the next call.
    if (session_.shouldDnsRequestBeTried(true, domain)) {
        ServiceDiscoveryHandlerResult result = makeDnsRequest(domain, std::move(excluded));
        session_.updateDiscoverySession(result);
        return result;
    }
    return session_.getPreviousDnsResult();
}

void DnsServiceDiscoveryRequest::resetDnsDiscoverySession() { session_.resetSession(); }

// ---- DNS-and-edge request ----

DnsEdgeServiceDiscoveryRequest::DnsEdgeServiceDiscoveryRequest(std::shared_ptr<ServiceLocatorWrapper> locator,
                                                               std::shared_ptr<EdgeServiceLocator> edgeLocator)
    : locator_(std::move(locator)), edgeLocator_(std::move(edgeLocator)) {}

// Returns the DNS answer, fresh or remembered, if it is SUCCESS, and otherwise whatever the edge
// gives. The manager is passed on by copy, not moved, because the edge step may need it after the
// DNS step.
ServiceDiscoveryHandlerResult DnsEdgeServiceDiscoveryRequest::makeDiscoveryRequest(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    ZarvikCoreUtils::ScopedTimer timer("DnsEdgeServiceDiscoveryRequest::makeDiscoveryRequest");
    // Without an edge locator the network counts as on premises. Entering or leaving edge mode
    // flips this value and so makes the session ask DNS again.
    const bool onPrem = !(edgeLocator_ && edgeLocator_->isInEdgeMode());
    ServiceDiscoveryHandlerResult r;
    if (session_.shouldDnsRequestBeTried(onPrem, domain)) {
        DLOG_INFO(kLog,
                  "About to make a full service discovery. (dns && possibly edge if internal records do not "
                  "exist on domain '"
                      << domain << "')");
        r = getDnsResults(domain, excluded);
    } else {
        r = session_.getPreviousDnsResult();
    }
    // Also reached without a DNS request in this call, when the remembered result is one of the
    // edge credential failures. That is how new credentials get used on an unchanged network.
    if (r.code != Code::SUCCESS) {
        DLOG_WARNING(kLog, "\nDns Service Discovery could not find either _morvane-yelt or _lorviklogin using the '"
                               << domain << "' domain. Because of this trying Edge.");
        r = getServiceInformationFromEdge(excluded);
    }
    // The session keeps the final result, not the DNS one. After a successful edge fallback the
    // next call on the same network and domain returns the edge services without asking DNS or the
    // edge.
    session_.updateDiscoverySession(r);
    DLOG_INFO(kLog, "makeDiscoveryRequest final result is '" << r.code << "')");
    return r;
}

// Netutils records that were found but all filtered out give FAILED_NO_SRV_RECORDS_FOUND, which
// also leads on to the locator. The netutils step does not take the domain; only the locator step
// depends on it.
ServiceDiscoveryHandlerResult DnsEdgeServiceDiscoveryRequest::getDnsResults(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    ServiceDiscoveryHandlerResult n = getDnsServiceInformationFromNetutils(excluded);
    if (n.code == Code::SUCCESS) {
        DLOG_INFO(kLog, "Retrieved Dns Service Records From Netutils Library. Return value '" << n.code << "'");
        return n;
    }
    return getDnsServiceInformationFromUcServiceLocator(domain, excluded);
}

int DnsEdgeServiceDiscoveryRequest::getDnsNetutilsDiscoveryResult(std::vector<ServiceInformation>& out) {
    return static_cast<int>(EdgeDetectionDnsService::getInternalRecordsFromDnsQuery(out));
}

ServiceDiscoveryHandlerResult DnsEdgeServiceDiscoveryRequest::getDnsServiceInformationFromNetutils(
    std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    ZarvikCoreUtils::ScopedTimer timer("DnsEdgeServiceDiscoveryRequest::getDnsServiceInformationFromNetutils");
    std::vector<ServiceInformation> services;
    const int c = getDnsNetutilsDiscoveryResult(services);
    DLOG_INFO(kLog, "Dns Retrieval Result using Netutils Library is '" << c << "'");
    if (c != 0) {
        DLOG_INFO(kLog, "No available dns results retrieved from netutils.");
        return ServiceDiscoveryHandlerResult(Code::FAILED_DISCOVERY, {});
    }
    // The filter edits the vector in place, so it has to finish before the vector goes into the
    // result.
    const auto code = filterExcludedServices(services, excluded);
    return ServiceDiscoveryHandlerResult(code, services);
}

// The result is not filtered here because the locator receives the exclusion manager itself.
ServiceDiscoveryHandlerResult DnsEdgeServiceDiscoveryRequest::getDnsServiceInformationFromUcServiceLocator(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    ZarvikCoreUtils::ScopedTimer timer("DnsEdgeServiceDiscoveryRequest::getDnsServiceInformationFromUcServiceLocator");
    const ServiceLocatorResult r = locator_->locateNetworkServices(domain, std::move(excluded));
    const int code = r.getResultCode();
    DLOG_INFO(kLog, "Dns Retrieval Result from Uc Service Locator with domain '" << domain << "' is '" << code << "'");
    // 1 means that all queries were answered and 2 that some were. Any other code, such as 5 for
    // no records or 8 for an empty domain, becomes FAILED_DISCOVERY and sends the discovery on to
    // the edge.
    if (code == 1 || code == 2) {
        DLOG_INFO(kLog, "Retrieved Dns Service Records with domain '"
                            << domain << "' from Uc Service Locator. Return value '" << code << "'");
        return ServiceDiscoveryHandlerResult(Code::SUCCESS, r.getOtherServicesInfo());
    }
    return ServiceDiscoveryHandlerResult(Code::FAILED_DISCOVERY, {});
}

std::set<std::string> DnsEdgeServiceDiscoveryRequest::getInternalSrvNames() {
    std::set<std::string> names;
    for (const auto& info : locator_->getInternalServiceRecordNames()) names.insert(info.getName());
    return names;
}

// Asks the edge for the internal record names, then ranks and filters what comes back. The
// exclusion manager is not part of the edge request, so excluded services have to be removed
// afterwards.
ServiceDiscoveryHandlerResult DnsEdgeServiceDiscoveryRequest::getServiceInformationFromEdge(
    std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    ZarvikCoreUtils::ScopedTimer timer("DnsEdgeServiceDiscoveryRequest::getServiceInformationFromEdge");
    // This code does not keep the session active, so without an edge locator the next discovery
    // asks DNS again.
    if (!edgeLocator_) return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_CONNECTION, {});
    const ServiceDiscoveryHandlerResult e = edgeLocator_->getServiceInformationFromEdge(getInternalSrvNames());
    DLOG_INFO(kLog, "Dns Retrieval Result Over Edge is '" << e.code << "'");
    // The edge code is kept as it is, since updateDiscoverySession has to tell credential failures
    // from the rest. The services are dropped.
    if (e.code != Code::SUCCESS) return ServiceDiscoveryHandlerResult(e.code, {});
    DLOG_INFO(kLog, "The edge result was successful. Ranking the service information vector.");
    ServiceInformationVectorMerger merger(locator_->getAllServiceRecordNames(), 1);
    // The second list is empty, so only the edge services are ranked.
    std::vector<ServiceInformation> ranked = merger.mergeAndRank(e.services, {});
    const auto code = filterExcludedServices(ranked, excluded);
    return ServiceDiscoveryHandlerResult(code, ranked);
}

ServiceDiscoveryHandlerResultCode::Code DnsEdgeServiceDiscoveryRequest::filterExcludedServices(
    std::vector<ServiceInformation>& services,
    const std::shared_ptr<ServiceDiscoveryExcludedServicesManager>& excluded) {
    const bool changed = excluded && excluded->transformServiceList(services);
    // Fails only if the manager reported a change and nothing is left. With a null manager, or a
    // list the manager did not change, the code is SUCCESS even for an empty list, so SUCCESS
    // alone does not promise services.
    if (!changed || !services.empty()) return Code::SUCCESS;
    DLOG_WARNING(kLog, "No dns services exist after filtering.");
    return Code::FAILED_NO_SRV_RECORDS_FOUND;
}

void DnsEdgeServiceDiscoveryRequest::resetDnsDiscoverySession() { session_.resetSession(); }

}  // namespace DraxelUnified
