#pragma once
// The SRV lookups that tell whether the device is inside the enterprise
// network (internal records under the internal domain) and whether the edge
// gateway is published (edge record under the external domain), and two
// sensors that turn them into yes/no answers by a selectable strategy.
//
// Every lookup is synchronous and runs on the caller's thread; none throws.
// A DNS failure is a false answer.

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "draxelnetutils/edge/EdgeDetectionRecords.h"

namespace draxel {
namespace edge {

// Not shared between threads: each evaluation builds its own reader.
class EdgeDetectionDnsRecordReader {
public:
    // Both domains start as a documentation placeholder; callers set them.
    EdgeDetectionDnsRecordReader();

    void setInternalDomainName(const std::string& name) { internalDomainName_ = name; }
    void setExternalDomainName(const std::string& name) { externalDomainName_ = name; }

    // SRV "_morvane-yelt._tcp." + internal domain (a "." is added to a domain
    // without one). On SUCCESS sets the label, appends one endpoint per record
    // (after what `record` held) and adds a "DNS Records" diagnostics row;
    // true when at least one record came back. Any failure leaves `record`
    // and the diagnostics untouched.
    bool queryMorvaneYeltSrvRecord(ServiceRecord& record) const;
    // The same for "_lorviklogin._tcp." + internal domain.
    bool queryLorvikloginSrvRecord(ServiceRecord& record) const;
    // SRV "_pontra-edge._tls." + external domain; the targets are appended to
    // `records` in sorted order. Failures add the diagnostics rows "No
    // Records", "Time Out", "Domain does not exist" or "No Network".
    bool queryPontraEdgeSrvRecord(std::vector<EdgeServiceRecordData>& records) const;
    bool queryPontraEdgeSrvRecord() const;

private:
    std::string internalDomainName_;
    std::string externalDomainName_;
};

struct EnterpriseNetworkSensorStrategy {
    enum Strategy : int {
        ASSUME_VISIBLE = 0,  // and any value above 5: true, no lookup
        NEVER_VISIBLE = 1,   // false, no lookup
        FIND_MORVANE_YELT_RECORD = 2,
        FIND_LORVIKLOGIN_RECORD = 3,
        FIND_ANY_INTERNAL_RECORD = 4,
        // As FIND_ANY_INTERNAL_RECORD; the first success fixes the label for
        // good (the strategy becomes 2 or 3).
        FIND_ANY_INTERNAL_RECORD_WITH_LATCHING = 5,
    };
};

// Tells whether the enterprise network is visible. May be evaluated from
// several threads at once: the strategy is read once per evaluation and the
// latch is one atomic store (the last success stored wins).
class EnterpriseNetworkSensor {
public:
    EnterpriseNetworkSensor(EnterpriseNetworkSensorStrategy::Strategy strategy, std::string internalDomain);
    virtual ~EnterpriseNetworkSensor() = default;

    // Fills `record` through a fresh reader for the internal domain.
    virtual bool evaluate(ServiceRecord& record);

private:
    std::atomic<int> strategy_;
    const std::string internalDomainName_;
};

struct PontraEdgeServiceSensorStrategy {
    enum Strategy : int {
        ASSUME_VISIBLE = 0,  // and any value other than 1 and 2: true
        NEVER_VISIBLE = 1,
        FIND_PONTRA_EDGE_RECORD = 2,
    };
};

// Tells whether the edge gateway is visible. Holds only its configuration.
class PontraEdgeServiceSensor {
public:
    PontraEdgeServiceSensor(PontraEdgeServiceSensorStrategy::Strategy strategy, std::string externalDomain);
    virtual ~PontraEdgeServiceSensor() = default;

    // With FIND_PONTRA_EDGE_RECORD the records found are appended to `out`
    // only when the lookup succeeded.
    virtual bool evaluate(std::back_insert_iterator<std::vector<EdgeServiceRecordData>> out);
    const std::string& getDomainName() const { return externalDomainName_; }

private:
    const int strategy_;
    const std::string externalDomainName_;
};

}  // namespace edge
}  // namespace draxel
