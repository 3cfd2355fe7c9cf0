#pragma once
// The kinds of service an administrator keeps discovery from offering
// ("ServiceDiscoveryExcludedServices"), and the filter that removes them from
// every list of discovered services.
//
// Thread safety: every operation takes the manager's (recursive) mutex; the
// discovery worker and the dispatcher thread may share one manager.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "systemservice/records/ConnectionInformation.h"

namespace DraxelUnified {

struct ServiceDiscoveryExcludedServiceType {
    enum Type : std::uint32_t {
        NUBRA = 0,   // list word "nubra": the cloud service
        CORVIX = 1,  // "corvix": the call-control user-data service only
        LORVIK = 2,  // "lorvik": the presence service
    };
};

// "NUBRA", "CORVIX", "LORVIK", or the number.
std::ostream& operator<<(std::ostream& os, const ServiceDiscoveryExcludedServiceType::Type& type);

class ServiceDiscoveryExcludedServicesManager {
public:
    // Words separated by anything that is not an ASCII letter, matched
    // without regard to case; unknown words are logged and ignored.
    explicit ServiceDiscoveryExcludedServicesManager(const std::string& list);
    virtual ~ServiceDiscoveryExcludedServicesManager() = default;

    // Replaces the set by the kinds of `list`.
    virtual void setExcludedServices(const std::string& list);
    // Adds the kinds of `list`; an empty list changes nothing.
    virtual void addExcludedServices(const std::string& list);
    virtual bool isServiceExcluded(ServiceDiscoveryExcludedServiceType::Type type);
    // Removes every service of an excluded kind, keeping the order of the
    // rest; true when anything was removed.
    virtual bool transformServiceList(std::vector<ServiceInformation>& services);

    // The service kind an exclusion removes; ADHOC for an unknown value.
    static ServiceRecord::Type excludedTypeToServiceRecord(const ServiceDiscoveryExcludedServiceType::Type& type);

private:
    std::set<ServiceDiscoveryExcludedServiceType::Type> excludedServices_ GUARDED_BY(mutex_);
    draxel::Mutex mutex_;
};

}  // namespace DraxelUnified
