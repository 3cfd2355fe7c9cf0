#pragma once
// A probe that connects to a host and port (nothing is sent) and reports the
// local address used and the address connected to.

#include <memory>
#include <ostream>
#include <string>

#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/ip/IpAddress.h"

namespace draxel {
namespace ip {

class ConnectionInformationResult {
public:
    enum Result : int {
        Success = 0,
        ErrorInvalidParameter = 1,
        ErrorCouldNotConnect = 2,
        ErrorInternal = 3,
    };

    ConnectionInformationResult() = default;
    ConnectionInformationResult(Result result, const IpAddress& localAddress, const IpAddress& destinationAddress)
        : result_(result), localAddress_(localAddress), destinationAddress_(destinationAddress) {}

    Result getResult() const { return result_; }
    const IpAddress& getLocalAddress() const { return localAddress_; }
    const IpAddress& getDestinationAddress() const { return destinationAddress_; }
    void setResult(Result result) { result_ = result; }
    void setLocalAddress(const IpAddress& address) { localAddress_ = address; }
    void setDestinationAddress(const IpAddress& address) { destinationAddress_ = address; }

private:
    Result result_ = ErrorInternal;
    IpAddress localAddress_;
    IpAddress destinationAddress_;
};

// The result code's name; any other value as its number.
std::ostream& operator<<(std::ostream& out, ConnectionInformationResult::Result result);
// "Result <name>, localAddress <address>, destinationAddress <address>"
std::ostream& operator<<(std::ostream& out, const ConnectionInformationResult& result);

class ConnectionInformation : public common::PolicyDriven {
public:
    // Use the builders; public only for std::make_shared.
    explicit ConnectionInformation(bool followDefaultPolicies);
    ~ConnectionInformation() override;

    // Follows the default policies, also their later changes.
    static std::shared_ptr<ConnectionInformation> buildConnectionInformation();
    // Current defaults plus `policy`; later default changes are not taken.
    static std::shared_ptr<ConnectionInformation> buildConnectionInformationWithStaticPolicy(
        std::shared_ptr<common::Policy> policy);

    // Blocks for up to `timeout` seconds plus name resolution. The host is a
    // host name or an address literal (IPv6 without brackets).
    ConnectionInformationResult getConnectionInformationForHost(const std::string& host, unsigned long port,
                                                                unsigned long timeout) const;
};

}  // namespace ip
}  // namespace draxel
