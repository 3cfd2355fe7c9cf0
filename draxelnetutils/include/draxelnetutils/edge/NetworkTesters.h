#pragma once
// The two probes of the detection machines: is the enterprise network
// visible in DNS, and can a TCP connection to an internal server be made.
// A tester is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxelnetutils/edge/EdgeDetectionRecords.h"
#include "draxelnetutils/edge/NetworkSensors.h"

namespace draxel {
namespace edge {

class NetworkTester {
public:
    virtual bool test() = 0;
    virtual ~NetworkTester() = default;
};

class InternalNetworkVisibilityTester : public NetworkTester {
public:
    // Without a sensor it warns and builds its own, with latching, for the
    // domain. The stored record starts with no label and `endpoints`.
    InternalNetworkVisibilityTester(const std::string& domain, const std::vector<TcpEndpoint>& endpoints,
                                    std::shared_ptr<EnterpriseNetworkSensor> sensor);
    ~InternalNetworkVisibilityTester() override = default;

    // Evaluates the sensor into a fresh record and keeps that record, also
    // when the answer is false.
    bool test() override;
    virtual ServiceRecord getInternalServiceRecord() const;

private:
    ServiceRecord record_;
    std::string domainName_;
    std::shared_ptr<EnterpriseNetworkSensor> sensor_;
};

class DirectConnectivityTester : public NetworkTester {
public:
    DirectConnectivityTester(const TcpEndpoint& endpoint, unsigned timeoutSeconds);
    ~DirectConnectivityTester() override = default;

    // A connect-only TCP probe (dual stack); true exactly when it connected.
    bool test() override;

private:
    TcpEndpoint endpoint_;
    unsigned timeoutSeconds_;
};

}  // namespace edge
}  // namespace draxel
