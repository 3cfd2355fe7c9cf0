/*
 * Implements the value types that carry discovery results, together with their comparison and log
 * text. A handler result holds a code and a list of services, and each service holds a record type
 * and a list of connections. Equality and printing follow this nesting, so a change to how
 * connections compare or print also affects the services that contain them. The objects own copies
 * of their data and share no state apart from the logger.
 */
#include <sstream>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/ConnectionInformation.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

// The strings are taken by value and moved into the members, so a caller passing temporaries
// avoids a second copy.
ConnectionInformation::ConnectionInformation(unsigned port, std::string serviceAddress, std::string serviceName,
                                             std::string scope, std::string protocol)
    : port_(port),
      serviceAddress_(std::move(serviceAddress)),
      serviceName_(std::move(serviceName)),
      scope_(std::move(scope)),
      protocol_(std::move(protocol)) {}

// All five fields must match exactly, and text is compared with regard to case: protocols "tcp"
// and "TCP" make two connections unequal.
bool ConnectionInformation::operator==(const ConnectionInformation& other) const {
    return port_ == other.port_ && protocol_ == other.protocol_ && scope_ == other.scope_ &&
           serviceAddress_ == other.serviceAddress_ && serviceName_ == other.serviceName_;
}

std::ostream& operator<<(std::ostream& os, const ConnectionInformation& info) {
    return os << "Protocol=" << info.getProtocol() << " Address=" << info.getServiceAddress()
              << " Port=" << info.getPort() << " Name=" << info.getServiceName() << " Scope=" << info.getScope();
}

ServiceInformation::ServiceInformation(ServiceRecord::Type type, const std::vector<ConnectionInformation>& connections)
    : serviceRecordType_(type), connectionInformation_(connections) {}

std::string ServiceInformation::getServiceName() const {
    // A service has no name of its own and borrows that of its first connection. The empty check
    // is needed because front() on an empty vector is undefined behaviour.
    return connectionInformation_.empty() ? std::string() : connectionInformation_.front().getServiceName();
}

bool ServiceInformation::operator==(const ServiceInformation& other) const {
    // Comparing the sizes first settles many mismatches cheaply. Order matters: connections {A, B}
    // and {B, A} are unequal although they hold the same entries.
    return connectionInformation_.size() == other.connectionInformation_.size() &&
           serviceRecordType_ == other.serviceRecordType_ && connectionInformation_ == other.connectionInformation_;
}

std::ostream& operator<<(std::ostream& os, const ServiceInformation& info) {
    // Without connections the name is empty as well, so such a service prints as ": []".
    os << info.getServiceName() << ": [";
    for (const auto& connection : info.getConnectionInformation()) {
        os << " , " << connection;
    }
    return os << "]";
}

std::ostream& operator<<(std::ostream& os, const ServiceDiscoveryHandlerResultCode::Code& code) {
    using C = ServiceDiscoveryHandlerResultCode;
    switch (code) {
        case C::SUCCESS:
            return os << "SUCCESS";
        case C::FAILED_DISCOVERY:
            return os << "FAILED_DISCOVERY";
        case C::FAILED_NO_NETWORK_CONNECTIVITY:
            return os << "FAILED_NO_NETWORK_CONNECTIVITY";
        case C::FAILED_NO_SRV_RECORDS_FOUND:
            return os << "FAILED_NO_SRV_RECORDS_FOUND";
        case C::FAILED_EDGE_CONNECTION:
            return os << "FAILED_EDGE_CONNECTION";
        case C::FAILED_EDGE_CREDENTIALS_NOT_SET:
            return os << "FAILED_EDGE_CREDENTIALS_NOT_SET";
        case C::FAILED_EDGE_AUTHENTICATION:
            return os << "FAILED_EDGE_AUTHENTICATION";
        case C::FAILED_KELVO90_CONNECTION:
            return os << "FAILED_KELVO90_CONNECTION";
        case C::FAILED_KELVO90_NO_CONFIGURATION:
            return os << "FAILED_KELVO90_NO_CONFIGURATION";
        case C::FAILED_KELVO90_CREDENTIALS_NOT_SET:
            return os << "FAILED_KELVO90_CREDENTIALS_NOT_SET";
        case C::FAILED_KELVO90_AUTHENTICATION:
            return os << "FAILED_KELVO90_AUTHENTICATION";
        case C::FAILED_MALFORMED_EMAIL_ADDRESS:
            return os << "FAILED_MALFORMED_EMAIL_ADDRESS";
        case C::FAILED_UNTRUSTED_CERT:
            return os << "FAILED_UNTRUSTED_CERT";
        case C::FAILED_UNKNOWN:
            return os << "FAILED_UNKNOWN";
        // A code without a name is printed as its number. The cast is needed because streaming
        // code itself would call this operator again without end.
        default:
            return os << static_cast<std::uint32_t>(code);
    }
}

ServiceDiscoveryHandlerResult::ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::Code code,
                                                             const std::vector<ServiceInformation>& services)
    : code(code), services(services) {}

bool ServiceDiscoveryHandlerResult::operator==(const ServiceDiscoveryHandlerResult& other) const {
    // The services are compared in order, so the same services found in another sequence count as
    // a different result.
    return code == other.code && services == other.services;
}

std::string DiscoveryLogUtils::getConnectionInformationAsSingleString(
    const std::vector<ConnectionInformation>& connections) {
    // An empty list gives an empty string rather than "()". Addresses "a.example.com" and
    // "b.example.com" give "(a.example.com, b.example.com)".
    if (connections.empty()) return std::string();
    std::string text = "(";
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // The separator goes before each item except the first, which leaves no trailing comma to
        // remove.
        if (i > 0) text += ", ";
        text += connections[i].getServiceAddress();
    }
    return text + ")";
}

void DiscoveryLogUtils::LogServiceInformationVect(const std::string& /*source*/,
                                                  const std::vector<ServiceInformation>& services, bool /*flag*/) {
    // The lambda is called on the spot so that the whole list becomes one log entry. Service "x"
    // with addresses "a" and "b", followed by service "y" with address "c", is logged as "x (a,
    // b), y (c)".
    DLOG_INFO(
        kLog, "*-----* DNS services found: " << [&] {
            std::string text;
            for (std::size_t i = 0; i < services.size(); ++i) {
                if (i > 0) text += ", ";
                text += services[i].getServiceName() + " " +
                        getConnectionInformationAsSingleString(services[i].getConnectionInformation());
            }
            return text;
        }());
}

}  // namespace DraxelUnified
