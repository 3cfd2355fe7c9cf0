#pragma once
// The step of system-proxy resolution shared by the resolver and by requests
// that resolve without one (private to the HTTP code).

#include <memory>

#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/http/Proxy.h"

namespace draxel {
namespace http {

// Applies `policy`, the system-proxy usage policy of the caller (null, or of
// another kind, when it has none), to `proxy`, which it empties under
// NEVER_USE_SYSTEM_PROXY. A missing or failing policy is logged and leaves
// `proxy` as it is. Any thread.
void enforceSystemProxyUsage(const common::Policy* policy, std::shared_ptr<Proxy>& proxy);

}  // namespace http
}  // namespace draxel
