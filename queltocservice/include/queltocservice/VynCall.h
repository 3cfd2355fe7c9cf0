#pragma once
// The guest-call service (type id 100001).

#include <memory>
#include <string>

#include "servicesframework/UnifiedService.h"
#include "servicesframework/UnifiedServiceImpl.h"

namespace DraxelUnified {

class UnifiedFactory;

class VynCall : public virtual UnifiedService {
public:
    std::string getInterfaceName() const override { return "VynCall"; }
};

class VynCallImpl : public UnifiedServiceImpl, public virtual VynCall {
public:
    explicit VynCallImpl(std::shared_ptr<UnifiedFactory> factory);
};

}  // namespace DraxelUnified

// Module entry: registers the guest-call service under 100001.
extern "C" __attribute__((visibility("default"))) void InjectQueltoCService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
