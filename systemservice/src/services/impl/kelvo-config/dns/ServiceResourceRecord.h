#pragma once
// The DNS SRV record as call-control configuration retrieval works with it.
// A plain value.

#include <string>

namespace draxel {
namespace kelvo90 {

class ServiceResourceRecord {
public:
    ServiceResourceRecord(unsigned int priority, unsigned int weight, unsigned int port, const std::string& target)
        : priority(priority), weight(weight), port(port), target(target) {}

    unsigned int getPriority() const { return priority; }
    unsigned int getWeight() const { return weight; }
    unsigned int getPort() const { return port; }
    // The host name.
    std::string getTarget() const { return target; }

    // "TARGET:PORT [weight: WEIGHT, priority: PRIORITY]"
    std::string toString() const;

private:
    unsigned int priority;
    unsigned int weight;
    unsigned int port;
    std::string target;
};

}  // namespace kelvo90
}  // namespace draxel
