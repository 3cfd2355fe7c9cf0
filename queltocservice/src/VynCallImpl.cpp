#include "queltocservice/VynCallImpl.h"

#include "draxel/EntryPoint.h"

#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

VynCallImpl::VynCallImpl(std::shared_ptr<UnifiedFactory> factory) : VynCallBaseImpl(std::move(factory)) {}

}  // namespace DraxelUnified

extern "C" __attribute__((visibility("default"))) void InjectQueltoCService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory) {
    draxel::runEntryPoint("InjectQueltoCService", [&] {
        if (factory) {
            factory->setService<DraxelUnified::VynCall>(100001, std::make_shared<DraxelUnified::VynCallImpl>(factory));
        }
    });
}
