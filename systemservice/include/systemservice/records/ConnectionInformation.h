#pragma once
// One server of a discovered service, one discovered service with its servers
// in rank order, and the outcome of one discovery run.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dnsutils/DnsRecords.h"
#include "systemservice/records/ServiceRecord.h"

namespace DraxelUnified {

// The answer of one SRV query row: the row's label, scope text ("INTERNAL",
// "EXTERNAL" or "UNKNOWN"), protocol label, rank and service kind, and the
// records answered for that row's own name. A value: copies and moves carry
// every field.
struct SRVRecordInformation {
    // Scope texts of the entries discovery builds itself.
    static constexpr const char* ServiceScopeInternal = "internal";
    static constexpr const char* ServiceScopeExternal = "external";

    std::string name;
    std::string scope;
    std::string protocol;
    int rank = 0;
    ServiceRecord::Type type = ServiceRecord::ADHOC;
    std::vector<draxel::dns::ServiceResourceRecord> records;
};

// A value: copies carry all five fields. Scope and protocol are stored,
// printed and compared, never interpreted.
class ConnectionInformation {
public:
    ConnectionInformation(unsigned port, std::string serviceAddress, std::string serviceName, std::string scope,
                          std::string protocol);
    ConnectionInformation(const ConnectionInformation&) = default;
    ConnectionInformation& operator=(const ConnectionInformation&) = default;
    virtual ~ConnectionInformation() = default;

    unsigned getPort() const { return port_; }
    std::string getServiceAddress() const { return serviceAddress_; }
    std::string getServiceName() const { return serviceName_; }
    std::string getScope() const { return scope_; }
    std::string getProtocol() const { return protocol_; }

    // Exact, case-sensitive comparison of every field.
    bool operator==(const ConnectionInformation& other) const;
    bool operator!=(const ConnectionInformation& other) const { return !(*this == other); }

private:
    std::uint32_t port_;
    std::string serviceAddress_;
    std::string serviceName_;
    std::string scope_;
    std::string protocol_;
};

// "Protocol=_tcp Address=cm1 Port=8443 Name=_morvane-yelt Scope=INTERNAL"
std::ostream& operator<<(std::ostream& os, const ConnectionInformation& info);

class ServiceInformation {
public:
    ServiceInformation() = default;
    ServiceInformation(ServiceRecord::Type type, const std::vector<ConnectionInformation>& connections);
    ServiceInformation(const ServiceInformation&) = default;
    ServiceInformation& operator=(const ServiceInformation&) = default;
    virtual ~ServiceInformation() = default;

    ServiceRecord::Type getServiceRecordType() const { return serviceRecordType_; }
    std::vector<ConnectionInformation> getConnectionInformation() const { return connectionInformation_; }
    // The SRV label of the first connection; empty without connections.
    std::string getServiceName() const;

    // Same kind and the same connections in the same order.
    bool operator==(const ServiceInformation& other) const;
    bool operator!=(const ServiceInformation& other) const { return !(*this == other); }

private:
    ServiceRecord::Type serviceRecordType_ = ServiceRecord::ADHOC;
    std::vector<ConnectionInformation> connectionInformation_;
};

// "<name>: [ , <connection> , <connection>]"
std::ostream& operator<<(std::ostream& os, const ServiceInformation& info);

struct ServiceDiscoveryHandlerResultCode {
    enum Code : std::uint32_t {
        SUCCESS = 0,
        FAILED_DISCOVERY = 1,
        FAILED_NO_NETWORK_CONNECTIVITY = 2,
        FAILED_NO_SRV_RECORDS_FOUND = 3,
        FAILED_EDGE_CONNECTION = 4,
        FAILED_EDGE_CREDENTIALS_NOT_SET = 5,
        FAILED_EDGE_AUTHENTICATION = 6,
        FAILED_KELVO90_CONNECTION = 7,
        FAILED_KELVO90_NO_CONFIGURATION = 8,
        FAILED_KELVO90_CREDENTIALS_NOT_SET = 9,
        FAILED_KELVO90_AUTHENTICATION = 10,
        FAILED_MALFORMED_EMAIL_ADDRESS = 11,
        FAILED_KELVO90_USER_LOOKUP = 12,
        FAILED_KELVO90_USER_LOOKUP_DEFAULT_EMAIL = 13,
        FAILED_UNTRUSTED_CERT = 14,
        FAILED_UNKNOWN = 15,
    };
};

// The enumerator's name; 12, 13 and values above 15 print as their number.
std::ostream& operator<<(std::ostream& os, const ServiceDiscoveryHandlerResultCode::Code& code);

struct ServiceDiscoveryHandlerResult {
    ServiceDiscoveryHandlerResult() = default;
    ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::Code code,
                                  const std::vector<ServiceInformation>& services);

    bool operator==(const ServiceDiscoveryHandlerResult& other) const;
    bool operator!=(const ServiceDiscoveryHandlerResult& other) const { return !(*this == other); }

    ServiceDiscoveryHandlerResultCode::Code code = ServiceDiscoveryHandlerResultCode::SUCCESS;
    std::vector<ServiceInformation> services;  // highest-ranked first
};

// The network situation a configuration retrieval runs in: 0 edge only
// (discovery is in edge mode), 2 no connectivity (cached DNS data and the
// internal network not reachable), else 1 the internal network.
struct CurrentNetworkType {
    enum Type : std::uint32_t {
        EDGE_NETWORK = 0,
        INTERNAL_NETWORK = 1,
        NO_CONNECTIVITY = 2,
    };
};

// Log texts of discovered services.
class DiscoveryLogUtils {
public:
    // "(a, b)" of the service addresses; "" for an empty list.
    static std::string getConnectionInformationAsSingleString(const std::vector<ConnectionInformation>& connections);
    // One info entry: "*-----* DNS services found: <name> (<addresses>), ..."; the
    // source and flag are the caller's and take no part in it.
    static void LogServiceInformationVect(const std::string& source, const std::vector<ServiceInformation>& services,
                                          bool flag);
};

}  // namespace DraxelUnified
