/*
 * Two yes-or-no network tests: one asks an EnterpriseNetworkSensor whether the internal network is
 * visible and keeps the service record it found, the other probes a single endpoint for a
 * connection.
 */
#include "draxelnetutils/edge/NetworkTesters.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/ConnectionInformation.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

InternalNetworkVisibilityTester::InternalNetworkVisibilityTester(const std::string& domain,
                                                                 const std::vector<TcpEndpoint>& endpoints,
                                                                 std::shared_ptr<EnterpriseNetworkSensor> sensor)
    : domainName_(domain), sensor_(std::move(sensor)) {
    // These endpoints are what getInternalServiceRecord returns until the first test() replaces
    // them.
    record_.endpoints = endpoints;
    if (!sensor_) {
        DLOG_WARNING(kLog,
                     "EnterpriseNetworkSensor is NULL! Create a new one with strategy: "
                     "FIND_ANY_INTERNAL_RECORD_WITH_LATCHING.");
        // The fallback guarantees that test() has a sensor to call.
        sensor_ = std::make_shared<EnterpriseNetworkSensor>(
            EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, domainName_);
    }
}

bool InternalNetworkVisibilityTester::test() {
    // A fresh record is needed because the lookups append endpoints; reusing record_ would pile up
    // those of earlier runs. It replaces record_ on a negative result too, so old endpoints do not
    // survive a failed test.
    ServiceRecord fresh;
    const bool visible = sensor_->evaluate(fresh);
    record_ = std::move(fresh);
    return visible;
}

ServiceRecord InternalNetworkVisibilityTester::getInternalServiceRecord() const { return record_; }

DirectConnectivityTester::DirectConnectivityTester(const TcpEndpoint& endpoint, unsigned timeoutSeconds)
    : endpoint_(endpoint), timeoutSeconds_(timeoutSeconds) {}

bool DirectConnectivityTester::test() {
    const auto probe = ip::ConnectionInformation::buildConnectionInformationWithStaticPolicy(
        ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    const ip::ConnectionInformationResult result =
        probe->getConnectionInformationForHost(endpoint_.host, endpoint_.port, timeoutSeconds_);
    DLOG_DEBUG(kLog, "ConnectionInformationResult: " << result);
    // Success is the one result that counts as connectivity; the others are told apart only in the
    // log.
    return result.getResult() == ip::ConnectionInformationResult::Success;
}

}  // namespace edge
}  // namespace draxel
