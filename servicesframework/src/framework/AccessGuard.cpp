/*
 * Passes when `enforce` is false, no dispatcher is set or update access is already held; otherwise
 * ensureUpdateAccess is called with the checked name.
 */
#include "servicesframework/AccessGuard.h"

#include <string>

#include "servicesframework/ServicesDispatcher.h"

namespace DraxelUnified {

AccessGuard::AccessGuard(std::shared_ptr<ServicesDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

void AccessGuard::check(std::string_view name, bool enforce) const {
    if (enforce && dispatcher_ && !dispatcher_->checkForUpdateAccess()) {
        dispatcher_->ensureUpdateAccess(std::string(name));  // throws with the name
    }
}

}  // namespace DraxelUnified
