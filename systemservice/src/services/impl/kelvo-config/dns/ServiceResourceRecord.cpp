/*
 * Formats a record as one line for logs, for example "srv1:8443 [weight: 5, priority: 10]".
 */
#include "kelvo-config/dns/ServiceResourceRecord.h"

#include <sstream>

namespace draxel {
namespace kelvo90 {

std::string ServiceResourceRecord::toString() const {
    std::ostringstream out;
    out << target << ":" << port << " [weight: " << weight << ", priority: " << priority << "]";
    return out.str();
}

}  // namespace kelvo90
}  // namespace draxel
