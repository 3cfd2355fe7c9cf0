#pragma once
// Finds the enterprise's services by DNS SRV lookups under a domain: the table
// of SRV names the system knows, one parallel lookup over the wanted rows with
// a time limit, the answers ordered by the table's rank, and one combined
// result code.
//
// Threads: a wrapper serves one discovery at a time; it and its executor hold
// no lock, and concurrent runs on one wrapper are not supported. A run blocks
// the calling thread for at most the lookup's time limit plus the sorting; the
// queries themselves run on the DNS layer's threads.

#include <memory>
#include <string>
#include <vector>

#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/ServiceRecord.h"

namespace DraxelUnified {

class ServiceDiscoveryExcludedServicesManager;

// Where a table entry's service is meant to be reached.
enum ServiceScope : int {
    SERVICE_SCOPE_EITHER = 0,  // the entry's sub-label says which
    SERVICE_SCOPE_INTERNAL = 1,
    SERVICE_SCOPE_EXTERNAL = 2,
};

// One row of the SRV table. A value.
struct ServiceQueryItem {
    ServiceRecord::Type type = ServiceRecord::ADHOC;
    ServiceScope scope = SERVICE_SCOPE_EITHER;
    int rank = 0;
    std::string label;
    std::string protocol;
    std::string subLabel;
    std::string domain;  // a fixed domain, or empty for the searched one

    // The non-empty parts label, protocol, sub-label, domain joined by ".".
    std::string getQueryString() const;
};

// The 13 rows, built once when the library is loaded; rank equals the row
// number. The fixed domains of the last two rows are deployment settings.
extern const std::vector<ServiceQueryItem> serviceQueryItemList;
extern const int countServiceQueryItemList;

// "ADHOC", "CORVIX", "CORVIX LEGACY", ..., "ALL"; "NONE" for any other value.
std::string serviceTypeLogName(ServiceRecord::Type type);

class ServiceRecordNameInfo {
public:
    ServiceRecordNameInfo(ServiceRecord::Type type, std::string name, unsigned rank)
        : type_(type), name_(std::move(name)), rank_(rank) {}

    ServiceRecord::Type getType() const { return type_; }
    std::string getName() const { return name_; }
    unsigned getRank() const { return rank_; }

private:
    ServiceRecord::Type type_;
    std::string name_;
    unsigned rank_;
};

struct ServiceLocatorQueryResult {
    // 0 nothing answered yet, 1 records found, 2 found for some names and
    // others failed, 3 counted as success by the discovery requests, 4 a
    // failure outranking 5..7, 5 no records, 6 timed out, 7 unparsable
    // answer, 8 empty domain, 9 nothing to query.
    using Code = int;

    // The code after `next` joins `current`: any success with any failure
    // gives 2; among failures 4 outranks 7, 7 outranks 6, 6 outranks 5; a
    // current value above 7 stays.
    static Code combine(Code current, Code next);
};

class ServiceLocatorResult {
public:
    ServiceLocatorResult() = default;
    ServiceLocatorResult(ServiceLocatorQueryResult::Code code, const ServiceInformation& primary,
                         std::vector<ServiceInformation> others)
        : resultCode_(code), primaryService_(primary), otherServices_(std::move(others)) {}

    ServiceLocatorQueryResult::Code getResultCode() const { return resultCode_; }
    ServiceInformation getPrimaryServiceInfo() const { return primaryService_; }
    // Every service found, in rank order, the primary one included.
    std::vector<ServiceInformation> getOtherServicesInfo() const { return otherServices_; }

private:
    ServiceLocatorQueryResult::Code resultCode_ = 0;
    ServiceInformation primaryService_;
    std::vector<ServiceInformation> otherServices_;
};

// One run of SRV queries; each run replaces the previous run's answers.
class ServiceLocatorExecutor {
public:
    // `timeoutMs`: the limit of the parallel lookup (5000 unless a test
    // passes a shorter one).
    explicit ServiceLocatorExecutor(int timeoutMs = kDefaultTimeoutMs);
    virtual ~ServiceLocatorExecutor() = default;

    static constexpr int kDefaultTimeoutMs = 5000;

    void executeDnsQueries(const std::string& domain, const std::vector<ServiceRecord::Type>& types);
    ServiceLocatorResult getResult() const;
    std::vector<ServiceQueryItem> getServiceRecordsByScope(ServiceScope scope, const std::string& domain) const;
    std::vector<ServiceQueryItem> getAllServiceRecordsForDomainName(const std::string& domain) const;

private:
    const int timeoutMs_;
    std::string domain_;
    std::vector<ServiceRecord::Type> types_;
    std::vector<SRVRecordInformation> answers_;
    ServiceLocatorQueryResult::Code resultCode_ = 0;
};

class ServiceLocatorWrapper {
public:
    virtual ~ServiceLocatorWrapper() = default;

    // Logs the domain, runs locateNetworkServicesForDomain and logs the
    // services found.
    virtual ServiceLocatorResult locateNetworkServices(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded);
    virtual ServiceLocatorResult locateNetworkServicesForDomain(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) = 0;
    // Rows of internal scope of the call-control and presence kinds:
    // ("_morvane-yelt", 1) and ("_lorviklogin", 3).
    virtual std::vector<ServiceRecordNameInfo> getInternalServiceRecordNames() = 0;
    // The same selection over rows of every scope.
    virtual std::vector<ServiceRecordNameInfo> getAllServiceRecordNames() = 0;

    // Whether the service's name is one of the internal record names.
    bool isServiceInternal(const ServiceInformation& service);
};

class ServiceLocatorWrapperImpl : public ServiceLocatorWrapper {
public:
    explicit ServiceLocatorWrapperImpl(int timeoutMs = ServiceLocatorExecutor::kDefaultTimeoutMs);

    // 8 for an empty domain, 9 when every wanted kind is excluded (neither
    // asks DNS); otherwise one run for the domain with one trailing dot.
    ServiceLocatorResult locateNetworkServicesForDomain(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) override;
    std::vector<ServiceRecordNameInfo> getInternalServiceRecordNames() override;
    std::vector<ServiceRecordNameInfo> getAllServiceRecordNames() override;

private:
    std::unique_ptr<ServiceLocatorExecutor> executor_;
};

}  // namespace DraxelUnified
