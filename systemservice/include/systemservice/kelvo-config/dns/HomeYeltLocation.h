#pragma once
// Where the user's home Yelt service is. A plain value.

#include <string>

#include "kelvo-config/KelvoConfigResult.h"

namespace draxel {
namespace kelvo90 {

struct HomeYeltLocation {
    std::string version;      // call-control version
    std::string homeUserUrl;  // the user's Yelt user resource on the home cluster
    std::string serversUrl;   // the home cluster's Yelt servers resource
    std::string serverName;   // the home server's host name
    // Filled by the service-record home location only.
    KelvoConfigResult::Result result = KelvoConfigResult::FAILED;
};

}  // namespace kelvo90
}  // namespace draxel
