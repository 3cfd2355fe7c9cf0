#include "servicesframework/AccessGuard.h"

#include "servicesframework/ServicesDispatcher.h"

namespace DraxelUnified {

AccessGuard::AccessGuard(std::shared_ptr<ServicesDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

void AccessGuard::check(std::string name, bool enforce) const {
    if (enforce && dispatcher_) {
        dispatcher_->ensureUpdateAccess(std::move(name));
    }
}

}  // namespace DraxelUnified
