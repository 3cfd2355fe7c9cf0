#pragma once
// The service-event list that feature sets and authenticators fill with what
// went wrong. The framework only passes it on; the event itself belongs to the
// system service.

#include <memory>
#include <vector>

namespace DraxelUnified {

class ServiceEvent;

using ServiceEventVector = std::vector<std::shared_ptr<ServiceEvent>>;
using ServiceEventVectorPtr = std::shared_ptr<ServiceEventVector>;

}  // namespace DraxelUnified
