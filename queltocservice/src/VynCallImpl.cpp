/*
 * Builds the call service on the shared service base and, through an exported entry point,
 * registers one instance with the factory passed in; a null factory registers nothing.
 */
#include "queltocservice/VynCall.h"

#include "draxel/EntryPoint.h"

#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

VynCallImpl::VynCallImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedServiceImpl(std::move(factory), false, "VynCallImpl") {}

}  // namespace DraxelUnified

// C linkage keeps the symbol unmangled, so it can be looked up by this exact name.
extern "C" __attribute__((visibility("default"))) void InjectQueltoCService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory) {
    draxel::runEntryPoint("InjectQueltoCService", [&] {
        if (factory) {
            factory->setService<DraxelUnified::VynCall>(100001, std::make_shared<DraxelUnified::VynCallImpl>(factory));
        }
    });
}
